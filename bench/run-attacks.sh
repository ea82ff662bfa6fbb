#!/usr/bin/env bash
# Runs the attack driver once against a fresh server on loopback and prints what it measured:
#  - churn: tens of thousands of empty connect-and-close cycles from several clients while
#    consoles sign in and pipe requests go on; the server's threads, memory mappings and RSS
#    before, at their highest and after, and whether sign-in and the pipe still work;
#  - slow reader: a signed-in console stops reading while the site's visitor is tracked; how
#    long tracking requests take, whether the other console gets every notice, when the stalled
#    one is dropped;
#  - large frames before sign-in: peers declare 8 MiB payloads (or send 1 MiB lines) and trickle
#    a megabyte each; how many the server closes and how its RSS moves.
# usage: bench/run-attacks.sh [BUILD_DIR] [CYCLES] [CLIENTS] [PEERS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CYCLES="${2:-40000}"
CLIENTS="${3:-8}"
PEERS="${4:-60}"

. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" switchboard-attacks
"$SEED" --connection "$CONNECTION" --site ATTACK --agent reader --password readerpw >/dev/null
"$SEED" --connection "$CONNECTION" --site ATTACK --agent staller --password stallerpw >/dev/null
bench_start_server

STATUS=0
timeout 900 "$DRIVER" --port "$PORT" --pipe "$DIR/pipe" --site ATTACK --server-pid "$SERVER_PID" \
    --ca "$DIR/server.der" --reader READER@ATTACK --reader-password readerpw \
    --staller STALLER@ATTACK --staller-password stallerpw \
    --cycles "$CYCLES" --clients "$CLIENTS" --peers "$PEERS" || STATUS=$?
echo "server warnings:"
echo "  refusal reports: $(grep -c "WARNING: Refused a connection" "$DIR/server.log" || true)"
{ grep "WARNING: Closing the connection" "$DIR/server.log" || true; } | sed 's/^.*WARNING: /  /' | head -n 5
[ "$STATUS" -eq 0 ] || { echo "driver exit status $STATUS; server log tail:" >&2; tail -n 20 "$DIR/server.log" >&2; }
exit "$STATUS"
