# Sourced by the bench scripts after bench/loopback-server.sh's bench_prepare: the real server
# with one site LOAD, and the gateway in both hosts on loopback, each on a free port:
#   isapihost with qmvc.so (ISAPI_PORT, ISAPI_PID; QM_BENCH_ISAPIHOST_ARGS adds options),
#   fcgihost with qmvc.so behind nginx with the tree's sample site (NGINX_PORT, NGINX_PID,
#   FCGI_PID; QM_BENCH_FCGIHOST_ARGS adds options), nginx also serving a static 43-byte GIF at
#   /quillmere/dot.gif.
# Everything is stopped and removed when the script exits.
#   hosts_start [SERVER_SETTINGS]

ISAPIHOST="$BUILD/platform/isapi/isapihost"
FCGIHOST="$BUILD/platform/isapi/fcgihost"
QMVC="$BUILD/qmvc/qmvc.so"
NGINX="${QM_NGINX:-/usr/sbin/nginx}"
for program in "$ISAPIHOST" "$FCGIHOST" "$QMVC" "$NGINX"; do
    [ -x "$program" ] || [ -f "$program" ] || { echo "missing: $program" >&2; exit 1; }
done

wait_for() {  # wait_for FILE TEXT
    for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.05; done
    cat "$1" >&2; exit 1
}

hosts_start() {
    "$SEED" --connection "$CONNECTION" --site LOAD >/dev/null
    bench_start_server "${1:-}"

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
        --static-folder="$GW" ${QM_BENCH_ISAPIHOST_ARGS:-} 2>"$DIR/isapihost.log" &
    ISAPI_PID=$!
    FCGI_PORT=$(free_port)
    QM_MODULE_DIR="$GW" "$FCGIHOST" --listen="127.0.0.1:$FCGI_PORT" --extension="$QMVC" \
        --threads=256 ${QM_BENCH_FCGIHOST_ARGS:-} 2>"$DIR/fcgihost.log" &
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
worker_rlimit_nofile $(ulimit -Hn);
events { worker_connections 19000; }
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

}
