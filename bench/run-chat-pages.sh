#!/usr/bin/env bash
# The console's user-interface thread under chat load, on a display of its own: 20 open visitor
# chats each getting a visitor line a second while 2,000 visitors are tracked. Prints a posted
# task's wait (p50, p99, maximum) and the resident memory.
# With --visitor-pages=N after them, one selected visitor in the visitor panes beside the chats
# has viewed N pages and views one more a second.
# usage: bench/run-chat-pages.sh [BUILD_DIR] [SECONDS] [CHATS] [VISITORS] [WARMUP] [--visitor-pages=N]
# Hostile lines (a colleague's or a visitor's line of SIZE bytes, 3 MB by default): the window
# thread's longest wait for each.
# usage: bench/run-chat-pages.sh [BUILD_DIR] hostile [SIZE]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
PROGRAM="$BUILD/bench/chat-pages-load"
[ -x "$PROGRAM" ] || { echo "missing: $PROGRAM (cmake --build $BUILD --target chat-pages-load)" >&2; exit 1; }
if [ "${2:-}" = hostile ]; then
    exec "$ROOT/tests/support/with-display.sh" "$PROGRAM" hostile "${3:-3000000}"
fi
exec "$ROOT/tests/support/with-display.sh" "$PROGRAM" "${2:-30}" "${3:-20}" "${4:-2000}" "${5:-10}" "${@:6}"
