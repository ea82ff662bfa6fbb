# Sourced by the bench scripts: a fresh server on loopback in a temporary folder with its own
# SQLite database, test certificate and app.ini; the server is stopped and the folder removed
# when the script exits.
#   bench_start_server BUILD_DIR DRIVER SITE [EXTRA_APP_INI_LINES]
# checks that the server, the seed tool and bench/DRIVER are built, and sets DRIVER, DIR,
# CONNECTION, PORT and SERVER_PID; the seed tool is "$SEED" for further agents.

bench_cleanup() {
    if [ -n "${SERVER_PID:-}" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill -TERM "$SERVER_PID"
        for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.2; done
        kill -0 "$SERVER_PID" 2>/dev/null && kill -KILL "$SERVER_PID"
    fi
    [ -n "${DIR:-}" ] && rm -rf "$DIR"
}

bench_start_server() {
    local build="$1" site="$3" extra="${4:-}"
    SERVER="$build/switchboard/switchboard"
    SEED="$build/switchboard/seed/quillmere-seed"
    DRIVER="$build/bench/$2"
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
    "$SEED" --connection "$CONNECTION" --site "$site" --department Sales >/dev/null

    # A port nobody listens on, in the ephemeral range's neighbourhood.
    PORT=""
    for _ in $(seq 50); do
        local candidate=$((20000 + RANDOM % 20000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then PORT=$candidate; break; fi
    done
    [ -n "$PORT" ] || { echo "no free port found" >&2; exit 1; }

    cat > "$DIR/app.ini" <<INI
ConnectionString=$CONNECTION
Address=127.0.0.1:$PORT
CertificateFile=$DIR/server.der
PrivateKeyFile=$DIR/server.key.der
PipePath=$DIR/pipe
$extra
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
