#!/usr/bin/env bash
# Runs the chat load once against a fresh server on loopback (bench/loopback-server.sh).
# usage: bench/run-chat-load.sh [BUILD_DIR] [AGENTS] [VISITORS] [CHATS] [SECONDS]
# (QM_LOAD_WORKERS sets the driver's number of tracking workers.)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" switchboard-load
AGENTS="${2:-50}"
VISITORS="${3:-10000}"
CHATS="${4:-500}"
SECONDS_RUN="${5:-45}"

"$SEED" --connection "$CONNECTION" --site LOAD --department Sales >/dev/null
bench_start_server

STATUS=0
timeout $((SECONDS_RUN + 120)) "$DRIVER" --connection "$CONNECTION" --address "127.0.0.1:$PORT" \
    --pipe "$DIR/pipe" --site LOAD --agents "$AGENTS" --visitors "$VISITORS" --chats "$CHATS" \
    --seconds "$SECONDS_RUN" ${QM_LOAD_WORKERS:+--workers "$QM_LOAD_WORKERS"} --server-pid "$SERVER_PID" --ca "$DIR/server.der" || STATUS=$?
[ "$STATUS" -eq 0 ] || { echo "driver exit status $STATUS; server log tail:" >&2; tail -n 20 "$DIR/server.log" >&2; }
# The server's end writes what its analytics writer still holds: every visitor's visit is a row.
kill -TERM "$SERVER_PID"
while kill -0 "$SERVER_PID" 2>/dev/null; do sleep 0.2; done
SERVER_PID=""
ROWS="$(sqlite3 "$DIR/quillmere.db" "SELECT COUNT(*) FROM VisitorSessions")"
echo "visit rows            $ROWS of $VISITORS visitors"
[ "$ROWS" -ge "$VISITORS" ] || STATUS=4
exit "$STATUS"
