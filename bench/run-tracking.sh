#!/usr/bin/env bash
# Tracking polls on loopback, in one go, against the real server (bench/loopback-server.sh):
#   (a) nginx serving a static 43-byte GIF,
#   (b) isapihost with qmvc.so,
#   (c) nginx with fcgihost and qmvc.so,
# each at 1,000, 5,000 and 20,000 simulated visitors: the most it serves (as fast as the
# connections allow, "most") and its latency at fixed rates (2,000 and 20,000 polls/s). Prints the
# figures side by side with the machine's core count and load.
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
ISAPIHOST="$BUILD/platform/isapi/isapihost"
FCGIHOST="$BUILD/platform/isapi/fcgihost"
QMVC="$BUILD/qmvc/qmvc.so"
NGINX="${QM_NGINX:-/usr/sbin/nginx}"
for program in "$ISAPIHOST" "$FCGIHOST" "$QMVC" "$NGINX"; do
    [ -x "$program" ] || [ -f "$program" ] || { echo "missing: $program" >&2; exit 1; }
done

free_port() {
    local candidate
    for _ in $(seq 50); do
        candidate=$((20000 + RANDOM % 20000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
    done
    echo "no free port" >&2; exit 1
}

wait_for() {  # wait_for FILE TEXT
    for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    cat "$1" >&2; exit 1
}

"$SEED" --connection "$CONNECTION" --site LOAD >/dev/null
bench_start_server "${QM_BENCH_SERVER_SETTINGS:-}"

# The gateway's folder: its configuration and static files, readable by nginx's workers.
GW="$DIR/gateway"
mkdir -p "$GW"
cp -r "$ROOT/qmvc/static/." "$GW/"
cat > "$GW/qmvc.config" <<XML
<?xml version="1.0"?>
<configuration><appSettings>
  <add key="ConnectionString" value="$CONNECTION" />
  <add key="PipePath" value="$DIR/pipe" />
</appSettings></configuration>
XML
# The width-1 result image, 43 bytes, as a static file.
printf 'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b' > "$GW/dot.gif"
[ "$(stat -c %s "$GW/dot.gif")" -eq 43 ] || { echo "dot.gif is not 43 bytes" >&2; exit 1; }
chmod -R a+rX "$DIR"

ISAPI_PORT=$(free_port)
QM_MODULE_DIR="$GW" "$ISAPIHOST" --listen="127.0.0.1:$ISAPI_PORT" --extension="$QMVC" \
    --static-folder="$GW" 2>"$DIR/isapihost.log" &
ISAPI_PID=$!
FCGI_PORT=$(free_port)
QM_MODULE_DIR="$GW" "$FCGIHOST" --listen="127.0.0.1:$FCGI_PORT" --extension="$QMVC" \
    --threads=256 2>"$DIR/fcgihost.log" &
FCGI_PID=$!
NGINX_PORT=$(free_port)
mkdir -p "$DIR/nginx"
SITE="$(sed -e "s|listen 80;|listen 127.0.0.1:$NGINX_PORT backlog=4096;|" \
    -e "s|server 127.0.0.1:9000;|server 127.0.0.1:$FCGI_PORT;|" \
    -e "s|keepalive 16;|keepalive 128;|" \
    -e "s|alias /usr/share/quillmere/static/;|alias $GW/;|" \
    "$ROOT/platform/isapi/fcgi/nginx-quillmere.conf")"
cat > "$DIR/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $DIR/nginx/nginx.pid;
error_log $DIR/nginx/error.log warn;
worker_rlimit_nofile 65536;
events { worker_connections 16384; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $DIR/nginx/body;
  fastcgi_temp_path $DIR/nginx/fastcgi;
  proxy_temp_path $DIR/nginx/proxy;
  uwsgi_temp_path $DIR/nginx/uwsgi;
  scgi_temp_path $DIR/nginx/scgi;
$SITE
}
CONF
"$NGINX" -p "$DIR/nginx" -c "$DIR/nginx/nginx.conf" -e "$DIR/nginx/error.log" -g 'daemon off;' &
NGINX_PID=$!
stop_all() {
    kill "$NGINX_PID" "$FCGI_PID" "$ISAPI_PID" 2>/dev/null || true
    wait "$NGINX_PID" "$FCGI_PID" "$ISAPI_PID" 2>/dev/null || true
    bench_cleanup
}
trap stop_all EXIT
wait_for "$DIR/isapihost.log" "on port"
wait_for "$DIR/fcgihost.log" "on port"
for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$NGINX_PORT") 2>/dev/null && break; sleep 0.05; done

# The processor time (user and system, in clock ticks) of the processes and their children.
cpu_ticks() {
    local total=0 pid
    for pid in "$@" $(for p in "$@"; do pgrep -P "$p" || true; done); do
        [ -r "/proc/$pid/stat" ] || continue
        total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
    done
    echo "$total"
}

run() {  # run LABEL URL VISITORS RATE CONNECTIONS HOST_PIDS [--static]
    local before server_before out requests host_us server_us
    before=$(cpu_ticks $6)
    server_before=$(cpu_ticks "$SERVER_PID")
    out=$("$DRIVER" --url="$2" --gid=LOAD --visitors="$3" --rate="$4" --seconds="$SECONDS_RUN" \
        --connections="$5" --sources="$5" ${7:-} 2>&1)
    requests=$(echo "$out" | sed -n 's/^requests \([0-9]*\).*/\1/p')
    host_us=$(( ($(cpu_ticks $6) - before) * 1000000 / $(getconf CLK_TCK) / ${requests:-1} ))
    server_us=$(( ($(cpu_ticks "$SERVER_PID") - server_before) * 1000000 / $(getconf CLK_TCK) / ${requests:-1} ))
    echo "$out" | sed "s|^requests|cpu/request: web ${host_us} us, server ${server_us} us  requests|" |
        sed "s|^|$1  |"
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
