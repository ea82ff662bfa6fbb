#!/usr/bin/env bash
# Slow and idle clients against isapihost (with qmvc.so, answering its blank page, which needs no
# server): for each mode (idle: connections that send nothing; drip: a request head that never
# ends, one header line a second) and each count of connections, from one client address and from
# many, how many connections the host holds and how long a visitor waits meanwhile (one request
# every 100 ms on a new connection). Prints the machine's core count and load with each figure.
# usage: bench/run-slowloris.sh [BUILD_DIR] [SECONDS] [COUNTS]
#   COUNTS: the numbers of slow connections, "300 1000 5000 15000" unless given
#   QM_BENCH_HOST_ARGS: more isapihost options
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
SECONDS_RUN="${2:-20}"
COUNTS="${3:-300 1000 5000 15000}"
ISAPIHOST="$BUILD/platform/isapi/isapihost"
QMVC="$BUILD/qmvc/qmvc.so"
DRIVER="$BUILD/bench/slowloris"
for program in "$ISAPIHOST" "$QMVC" "$DRIVER"; do
    [ -f "$program" ] || { echo "missing: $program" >&2; exit 1; }
done
DIR="$(mktemp -d "${TMPDIR:-/tmp}/qm-slowloris.XXXXXX")"
mkdir -p "$DIR/static"
. "$ROOT/bench/loopback-server.sh"  # for free_port
PORT=$(free_port)
QM_MODULE_DIR="$DIR" "$ISAPIHOST" --listen="127.0.0.1:$PORT" --extension="$QMVC" \
    --static-folder="$DIR/static" ${QM_BENCH_HOST_ARGS:-} 2>"$DIR/host.log" &
HOST_PID=$!
trap 'kill "$HOST_PID" 2>/dev/null; wait "$HOST_PID" 2>/dev/null; rm -rf "$DIR"' EXIT
for _ in $(seq 200); do grep -q "on port" "$DIR/host.log" 2>/dev/null && break; sleep 0.05; done
grep "on port" "$DIR/host.log" || { cat "$DIR/host.log" >&2; exit 1; }

echo "slowloris against isapihost: $(nproc) cores, $SECONDS_RUN s per run"
for MODE in idle drip; do
    for COUNT in $COUNTS; do
        for SOURCES in 1 250; do
            printf 'load %s  threads %s  ' "$(cut -d' ' -f1-3 /proc/loadavg)" \
                "$(grep Threads "/proc/$HOST_PID/status" | cut -f2)"
            "$DRIVER" --url="http://127.0.0.1:$PORT/quillmere/?t=bnk" --mode="$MODE" \
                --connections="$COUNT" --sources="$SOURCES" --seconds="$SECONDS_RUN"
            kill -0 "$HOST_PID" || { echo "the host ended" >&2; cat "$DIR/host.log" >&2; exit 1; }
        done
    done
done
