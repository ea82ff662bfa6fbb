#!/usr/bin/env bash
# The password-guessing attack against a fresh server on loopback (bench/loopback-server.sh):
# the time to refuse a known agent's wrong password against an unknown agent, and the wrong
# passwords per second that parallel guessers from one address get answered. The agent's hash
# has the server's default rounds, as a real account would.
# usage: bench/run-signin-guessing.sh [BUILD_DIR] [GUESSERS] [SECONDS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" switchboard-signin-guess
GUESSERS="${2:-48}"
SECONDS_RUN="${3:-20}"

"$SEED" --connection "$CONNECTION" --site GUESS --agent alice --password 'right horse' >/dev/null
bench_start_server

STATUS=0
timeout $((SECONDS_RUN + 300)) "$DRIVER" --address "127.0.0.1:$PORT" --ca "$DIR/server.der" \
    --agent ALICE@GUESS --password 'right horse' --guessers "$GUESSERS" --seconds "$SECONDS_RUN" || STATUS=$?
echo "WARNING lines in the server log: $(grep -c 'WARNING: Failed sign-in' "$DIR/server.log" || true)"
[ "$STATUS" -eq 0 ] || { echo "driver exit status $STATUS; server log tail:" >&2; tail -n 20 "$DIR/server.log" >&2; }
exit "$STATUS"
