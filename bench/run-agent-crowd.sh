#!/usr/bin/env bash
# Signs a crowd of agents in at once to a fresh server on loopback (bench/loopback-server.sh),
# spread over many sites, with the descriptor limits raised to fit.
# usage: bench/run-agent-crowd.sh [BUILD_DIR] [AGENTS] [SITES]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" switchboard-crowd
AGENTS="${2:-10000}"
SITES="${3:-100}"

# The driver holds a descriptor per agent and the server two (the socket and its loop's wake);
# the server raises its own soft limit to fit MaxConnections, within the hard limit raised here
# (as root, or where the hard limit already allows it).
NEEDED=$((2 * AGENTS + 500))
[ "$(ulimit -Hn)" = unlimited ] || [ "$(ulimit -Hn)" -ge "$NEEDED" ] || ulimit -Hn "$NEEDED" ||
    { echo "the descriptor limit $(ulimit -Hn) is below the $NEEDED needed" >&2; exit 1; }
ulimit -Sn "$NEEDED"

"$SEED" --connection "$CONNECTION" --site CROWDSEED >/dev/null
bench_start_server "MaxConnections=$((AGENTS + 100))"

STATUS=0
timeout 900 "$DRIVER" --connection "$CONNECTION" --address "127.0.0.1:$PORT" --pipe "$DIR/pipe" \
    --ca "$DIR/server.der" --agents "$AGENTS" --sites "$SITES" --server-pid "$SERVER_PID" || STATUS=$?
[ "$STATUS" -eq 0 ] || { echo "driver exit status $STATUS; server log tail:" >&2; tail -n 20 "$DIR/server.log" >&2; }
exit "$STATUS"
