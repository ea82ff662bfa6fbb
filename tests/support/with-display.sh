#!/usr/bin/env bash
# Runs a command on a display of its own: a fresh Xvfb server with a window manager (openbox) on
# it, for the tests that need real windows. Both are stopped when the command ends; the command's
# exit code is this script's. A run that already has a DISPLAY and asks for it
# (QM_USE_DISPLAY=1) uses that one instead.
set -u

if [ "${QM_USE_DISPLAY:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

for tool in Xvfb openbox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-display: $tool is missing (see deps/debian-packages.txt)" >&2
        exit 1
    fi
done

work="$(mktemp -d /tmp/qm-display.XXXXXX)"
xvfb_pid=""
wm_pid=""
cleanup() {
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the descriptor given.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth /dev/null >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 300); do
    if [ -s "$work/display" ]; then
        break
    fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with-display: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "with-display: Xvfb gave no display number" >&2
    exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
# A private home, so that the toolkit's caches and settings start empty as on CI.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
# Xvfb has no GL: WebKit's compositing would leave its views unpainted.
export WEBKIT_DISABLE_COMPOSITING_MODE=1

openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!

"$@"
status=$?
exit $status
