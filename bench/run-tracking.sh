#!/usr/bin/env bash
# Tracking polls on loopback, in one go, against the real server (bench/loopback-server.sh):
#   (a) nginx serving a static 43-byte GIF,
#   (b) isapihost with qmvc.so,
#   (c) nginx with fcgihost and qmvc.so,
# each at 1,000, 5,000 and 20,000 simulated visitors: the most it serves (as fast as the
# connections allow, "most") and its latency at fixed rates (2,000 and 20,000 polls/s). Prints the
# figures side by side with the machine's core count and load, and the processor time per poll of
# the web side (nginx, the host) and of the server in the measured part of each run.
# Each run first sends every visitor's first poll, unmeasured (tracking-load says how long that
# took); the visitors are the same in every run, so later runs find them known.
# usage: bench/run-tracking.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [PACED_CONNECTIONS]
#   CONNECTIONS drive the closed loop (64), PACED_CONNECTIONS the fixed rates (256)
#   QM_BENCH_SERVER_SETTINGS  extra app.ini lines for the server, e.g. "DisableAnalytics=1"
#   QM_BENCH_RATES            the fixed rates, "2000 20000" unless given
#   QM_BENCH_VISITORS         the visitor counts, "1000 5000 20000" unless given
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" tracking-load
SECONDS_RUN="${2:-10}"
CONNECTIONS="${3:-64}"
PACED_CONNECTIONS="${4:-256}"
RATES="${QM_BENCH_RATES:-2000 20000}"
VISITOR_COUNTS="${QM_BENCH_VISITORS:-1000 5000 20000}"
. "$ROOT/bench/gateway-hosts.sh"
hosts_start "${QM_BENCH_SERVER_SETTINGS:-}"

run() {  # run LABEL URL VISITORS RATE CONNECTIONS "WEB_PIDS" [--static]
    local pids="$6"
    "$DRIVER" --url="$2" --gid=LOAD --visitors="$3" --rate="$4" --seconds="$SECONDS_RUN" \
        --connections="$5" --sources="$5" --cpu="web:${pids// /,}" --cpu="server:$SERVER_PID" \
        ${7:-} 2>&1 | sed "s|^|$1  |"
}

echo "tracking polls on loopback: $(nproc) cores, $SECONDS_RUN s per run, $CONNECTIONS connections" \
    "(closed loop), $PACED_CONNECTIONS (fixed rates), server settings: ${QM_BENCH_SERVER_SETTINGS:-defaults}"
for VISITORS in $VISITOR_COUNTS; do
    echo "== $VISITORS visitors; load: $(cut -d' ' -f1-3 /proc/loadavg)"
    for RATE in 0 $RATES; do
        if [ "$RATE" = 0 ]; then label="most   "; conns=$CONNECTIONS; else label="$RATE/s"; conns=$PACED_CONNECTIONS; fi
        run "(a) nginx static GIF  $label" "http://127.0.0.1:$NGINX_PORT/quillmere/dot.gif" "$VISITORS" "$RATE" "$conns" "$NGINX_PID" --static
        run "(b) isapihost         $label" "http://127.0.0.1:$ISAPI_PORT/quillmere/" "$VISITORS" "$RATE" "$conns" "$ISAPI_PID"
        run "(c) nginx + fcgihost  $label" "http://127.0.0.1:$NGINX_PORT/quillmere/" "$VISITORS" "$RATE" "$conns" "$NGINX_PID $FCGI_PID"
    done
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
