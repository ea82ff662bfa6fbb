#!/usr/bin/env bash
# A real agent signs in again and again while idle connections, each of which opens a sign-in and
# then says nothing, flood a fresh server on loopback (bench/loopback-server.sh): first all from
# one address, then spread over many.
# usage: bench/run-signin-flood.sh [BUILD_DIR] [IDLE] [RATE] [ADDRESSES]
# QM_FLOOD_INI: further app.ini lines for the server (such as MaxPendingSignIns=N).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" switchboard-signin-flood
IDLE="${2:-3000}"
RATE="${3:-1000}"
ADDRESSES="${4:-100}"

NEEDED=$((IDLE + 1000))
[ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge "$NEEDED" ] || ulimit -Hn "$NEEDED" ||
    { echo "the descriptor limit $(ulimit -Hn) is below the $NEEDED needed" >&2; exit 1; }
ulimit -Sn "$NEEDED"

"$SEED" --connection "$CONNECTION" --site FLOOD --agent alice --password 'right horse' >/dev/null
bench_start_server "${QM_FLOOD_INI:-}"

echo "cores: $(nproc); load: $(cut -d' ' -f1-3 /proc/loadavg)"
STATUS=0
for from in 1 "$ADDRESSES"; do
    echo "flood from $from address(es):"
    timeout 300 "$DRIVER" --address "127.0.0.1:$PORT" --ca "$DIR/server.der" --agent ALICE@FLOOD \
        --password 'right horse' --idle "$IDLE" --rate "$RATE" --addresses "$from" \
        --server-pid "$SERVER_PID" || STATUS=$?
done
[ "$STATUS" -eq 0 ] || { echo "driver exit status $STATUS; server log tail:" >&2; tail -n 20 "$DIR/server.log" >&2; }
exit "$STATUS"
