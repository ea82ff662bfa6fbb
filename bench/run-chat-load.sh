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

SERVER="$BUILD/switchboard/switchboard"
SEED="$BUILD/switchboard/seed/quillmere-seed"
DRIVER="$BUILD/bench/switchboard-load"
for program in "$SERVER" "$SEED" "$DRIVER"; do
    [ -x "$program" ] || { echo "not built: $program" >&2; exit 1; }
done

DIR="$(mktemp -d "${TMPDIR:-/tmp}/qm-load.XXXXXX")"
SERVER_PID=""
cleanup() {
    if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill -TERM "$SERVER_PID"
        for _ in $(seq 50); do kill -0 "$SERVER_PID" 2>/dev/null || break; sleep 0.2; done
        kill -0 "$SERVER_PID" 2>/dev/null && kill -KILL "$SERVER_PID"
    fi
    rm -rf "$DIR"
}
trap cleanup EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
    -keyout "$DIR/server.key.pem" -out "$DIR/server.pem" >/dev/null 2>&1
openssl x509 -in "$DIR/server.pem" -outform DER -out "$DIR/server.der"
openssl pkey -in "$DIR/server.key.pem" -outform DER -out "$DIR/server.key.der"

CONNECTION="Provider=SQLite;Data Source=$DIR/quillmere.db"
"$SEED" --connection "$CONNECTION" --site LOAD --department Sales >/dev/null

# A port nobody listens on, in the ephemeral range's neighbourhood.
PORT=""
for _ in $(seq 50); do
    candidate=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then PORT=$candidate; break; fi
done
[ -n "$PORT" ] || { echo "no free port found" >&2; exit 1; }

cat > "$DIR/app.ini" <<INI
ConnectionString=$CONNECTION
Address=127.0.0.1:$PORT
CertificateFile=$DIR/server.der
PrivateKeyFile=$DIR/server.key.der
PipePath=$DIR/pipe
INI

QM_MODULE_DIR="$DIR" "$SERVER" 2>"$DIR/server.log" >/dev/null &
SERVER_PID=$!
for _ in $(seq 100); do
    grep -q "Listening on port $PORT" "$DIR/server.log" 2>/dev/null && break
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$DIR/server.log" >&2; exit 1; }
    sleep 0.1
done
grep -q "Listening on port $PORT" "$DIR/server.log" || { cat "$DIR/server.log" >&2; exit 1; }

STATUS=0
timeout $((SECONDS_RUN + 120)) "$DRIVER" --connection "$CONNECTION" --address "127.0.0.1:$PORT" \
    --pipe "$DIR/pipe" --site LOAD --agents "$AGENTS" --visitors "$VISITORS" --chats "$CHATS" \
    --seconds "$SECONDS_RUN" ${QM_LOAD_WORKERS:+--workers "$QM_LOAD_WORKERS"} --server-pid "$SERVER_PID" --ca "$DIR/server.der" || STATUS=$?
[ "$STATUS" -eq 0 ] || { echo "driver exit status $STATUS; server log tail:" >&2; tail -n 20 "$DIR/server.log" >&2; }
exit "$STATUS"
