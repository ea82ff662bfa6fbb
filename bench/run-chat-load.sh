#!/usr/bin/env bash
# Runs the chat load once against a fresh server on loopback: a temporary folder with its own
# SQLite database, test certificate and app.ini; the server is stopped and the folder removed
# at the end.
# usage: bench/run-chat-load.sh [BUILD_DIR] [AGENTS] [VISITORS] [CHATS] [SECONDS]
# (QM_LOAD_WORKERS sets the driver's number of tracking workers.)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
AGENTS="${2:-50}"
VISITORS="${3:-10000}"
CHATS="${4:-500}"
SECONDS_RUN="${5:-45}"

# shellcheck source=bench/bench-server.sh
. "$ROOT/bench/bench-server.sh"
bench_start_server "$BUILD" switchboard-load LOAD

STATUS=0
timeout $((SECONDS_RUN + 120)) "$DRIVER" --connection "$CONNECTION" --address "127.0.0.1:$PORT" \
    --pipe "$DIR/pipe" --site LOAD --agents "$AGENTS" --visitors "$VISITORS" --chats "$CHATS" \
    --seconds "$SECONDS_RUN" ${QM_LOAD_WORKERS:+--workers "$QM_LOAD_WORKERS"} --server-pid "$SERVER_PID" --ca "$DIR/server.der" || STATUS=$?
[ "$STATUS" -eq 0 ] || { echo "driver exit status $STATUS; server log tail:" >&2; tail -n 20 "$DIR/server.log" >&2; }
exit "$STATUS"
