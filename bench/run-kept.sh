#!/usr/bin/env bash
# Browser-like visitors through both hosts, against the real server (bench/loopback-server.sh):
# each visitor keeps a connection of its own and sends a tracking poll every 10 seconds, as the
# monitoring script does, (b) to isapihost with qmvc.so and (c) to nginx with fcgihost and qmvc.so,
# for each count of visitors. Prints how many polls were answered, failed or left unanswered, how
# often a connection had been closed between two polls, how many polls went once more because
# their kept connection closed before any of the answer came (as a browser sends them again), the
# latencies, and the host's threads and memory, with the machine's core count and load.
# usage: bench/run-kept.sh [BUILD_DIR] [SECONDS] [COUNTS]
#   COUNTS: the numbers of visitors, "2000 20000" unless given; a process may hold at most
#   `ulimit -Hn` descriptors, so isapihost holds somewhat fewer connections than that (the driver
#   splits its own over two processes).
#   QM_BENCH_ISAPIHOST_ARGS: isapihost's options ("--threads=64" unless given: its workers'
#   descriptors come off what it may hold)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" tracking-load
SECONDS_RUN="${2:-40}"
COUNTS="${3:-2000 20000}"
QM_BENCH_ISAPIHOST_ARGS="${QM_BENCH_ISAPIHOST_ARGS:---threads=64}"
. "$ROOT/bench/gateway-hosts.sh"
hosts_start ""

echo "browser-like visitors on loopback: $(nproc) cores, $SECONDS_RUN s per run, a poll every 10 s" \
    "on a kept connection each; descriptors per process: $(ulimit -Hn)"
grep -o "at most [0-9]* connections" "$DIR/isapihost.log" | sed 's|^|isapihost holds |' || true
for COUNT in $COUNTS; do
    processes=$((COUNT > 10000 ? 2 : 1))
    for target in "(b) isapihost        |$ISAPI_PORT|$ISAPI_PID|$ISAPI_PID" \
        "(c) nginx + fcgihost |$NGINX_PORT|$FCGI_PID|$NGINX_PID $FCGI_PID"; do
        IFS='|' read -r label port pid pids <<<"$target"
        printf '%s  %s visitors; load %s  ' "$label" "$COUNT" "$(cut -d' ' -f1-3 /proc/loadavg)"
        "$DRIVER" --url="http://127.0.0.1:$port/quillmere/" --gid=LOAD --kept="$COUNT" --interval=10 \
            --seconds="$SECONDS_RUN" --sources="$COUNT" --processes="$processes" --connections=64 \
            --cpu="web:${pids// /,}" --cpu="server:$SERVER_PID" 2>&1 |
            grep -v '^tracking-load: first polls' | tr '\n' ' '
        echo " host threads $(grep Threads "/proc/$pid/status" | cut -f2), RSS $(grep VmRSS "/proc/$pid/status" | tr -s ' ' | cut -d' ' -f2-)"
    done
done
