# Sourced by the bench scripts: a fresh server on loopback in a temporary folder with its own
# SQLite database, test certificate and app.ini; the server is stopped and the folder removed
# when the script exits.
#   bench_prepare BUILD_DIR DRIVER   sets BUILD, SERVER, SEED, DRIVER (bench/DRIVER), DIR,
#                                    CONNECTION, PORT; makes the certificate
#   bench_start_server [LINES]       writes app.ini (with the extra lines) and starts the server;
#                                    sets SERVER_PID
#   free_port                        prints a loopback port nobody listens on

# Below the system's range of ephemeral ports (32768 and up), which the drivers' many connections
# use.
free_port() {
    local candidate
    for _ in $(seq 50); do
        candidate=$((20000 + RANDOM % 12000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then echo "$candidate"; return; fi
    done
    echo "no free port found" >&2; exit 1
}

bench_prepare() {
    BUILD="$(cd "$1" && pwd)"
    SERVER="$BUILD/switchboard/switchboard"
    SEED="$BUILD/switchboard/seed/quillmere-seed"
    DRIVER="$BUILD/bench/$2"
    for program in "$SERVER" "$SEED" "$DRIVER"; do
        [ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }
    done
    DIR="$(mktemp -d "${TMPDIR:-/tmp}/qm-bench.XXXXXX")"
    SERVER_PID=""
    trap bench_cleanup EXIT

    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
        -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
        -keyout "$DIR/server.key.pem" -out "$DIR/server.pem" >/dev/null 2>&1
    openssl x509 -in "$DIR/server.pem" -outform DER -out "$DIR/server.der"
    openssl pkey -in "$DIR/server.key.pem" -outform DER -out "$DIR/server.key.der"

    CONNECTION="Provider=SQLite;Data Source=$DIR/quillmere.db"

    PORT=$(free_port)
}

bench_cleanup() {
    if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill -TERM "$SERVER_PID"
        for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.2; done
        kill -0 "$SERVER_PID" 2>/dev/null && kill -KILL "$SERVER_PID"
    fi
    rm -rf "$DIR"
}

bench_start_server() {
    cat > "$DIR/app.ini" <<INI
ConnectionString=$CONNECTION
Address=127.0.0.1:$PORT
CertificateFile=$DIR/server.der
PrivateKeyFile=$DIR/server.key.der
PipePath=$DIR/pipe
${1:-}
INI
    QM_MODULE_DIR="$DIR" "$SERVER" 2>"$DIR/server.log" >/dev/null &
    SERVER_PID=$!
    for _ in $(seq 100); do
        grep -q "Listening on port $PORT" "$DIR/server.log" 2>/dev/null && break
        kill -0 "$SERVER_PID" 2>/dev/null || { cat "$DIR/server.log" >&2; exit 1; }
        sleep 0.1
    done
    grep -q "Listening on port $PORT" "$DIR/server.log" || { cat "$DIR/server.log" >&2; exit 1; }
}
