#!/usr/bin/env bash
# Pipe exchanges of repeat tracking polls against a fresh server on loopback, beside a minimal
# SOCK_SEQPACKET echo server and client measured in the same run with as many workers and clients:
# first with a connection per exchange, then with the clients sharing KEPT kept connections
# through the gateway's pool (QM_PIPE_KEPT, default 64 as the gateway's; 0 measures only the first).
# usage: bench/run-pipe-exchanges.sh [BUILD_DIR] [CLIENTS] [SECONDS] [VISITORS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" pipe-exchanges
CLIENTS="${2:-8}"
SECONDS_RUN="${3:-5}"
VISITORS="${4:-1000}"
WORKERS="${QM_PIPE_WORKERS:-8}"
KEPT="${QM_PIPE_KEPT:-64}"

"$SEED" --connection "$CONNECTION" --site LOAD --department Sales >/dev/null
bench_start_server "PipeWorkers=$WORKERS"

echo "cores: $(nproc); pipe workers: $WORKERS; clients: $CLIENTS"
# Every visitor once, so that the measured polls are repeats.
"$DRIVER" poll --path "$DIR/pipe" --clients "$CLIENTS" --seconds 1 --visitors "$VISITORS" >/dev/null || true
rate() { sed -E 's/.* ([0-9]+) exchanges\/s.*/\1/' <<<"$1"; }
# The echo pair, then the server's polls, with the same clients and connections.
measure() {
    local echo poll
    echo="$("$DRIVER" echo --path "$DIR/echo" --workers "$WORKERS" --clients "$CLIENTS" --seconds "$SECONDS_RUN" "$@")"
    poll="$("$DRIVER" poll --path "$DIR/pipe" --clients "$CLIENTS" --seconds "$SECONDS_RUN" --visitors "$VISITORS" "$@")"
    echo "$echo"
    echo "$poll"
    awk -v e="$(rate "$echo")" -v p="$(rate "$poll")" 'BEGIN { printf "polls at %.0f%% of the echo pair\n", 100 * p / e }'
}
measure
if [ "$KEPT" -gt 0 ]; then
    echo "kept connections: $KEPT"
    measure --kept "$KEPT"
fi
