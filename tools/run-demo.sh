#!/usr/bin/env bash
# Starts the server and the visitor gateway on their embedded defaults: a demo SQLite database with
# the site "DEMO" and one agent, a self-signed test certificate, all kept under .qm/demo in the
# source tree; the gateway (isapihost with qmvc.so) listens on localhost, port QM_GATEWAY_PORT
# (default 8080). Where a display is present the console (Quillmere) starts signed in as the
# site's agent; without one the demo agent (quillmere-demo-agent) signs in and answers every chat,
# unless QM_DEMO_AGENT=0 leaves the agent to a console. Ctrl-C stops them all.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DEMO="$ROOT/.qm/demo"
mkdir -p "$DEMO"
chmod 700 "$DEMO"

say() { printf 'qm: %s\n' "$*" >&2; }

SERVER="$BUILD/switchboard/switchboard"
HOST="$BUILD/platform/isapi/isapihost"
GATEWAY="$BUILD/qmvc/qmvc.so"
GATEWAY_PORT="${QM_GATEWAY_PORT:-8080}"
SEED="$(find "$BUILD" -name quillmere-seed -type f -perm -u+x 2>/dev/null | head -n 1)"
DEMO_AGENT="$(find "$BUILD" -name quillmere-demo-agent -type f -perm -u+x 2>/dev/null | head -n 1)"
CONSOLE="$BUILD/console/ui/Quillmere"
CONSOLE_SETUP="$BUILD/console/ui/quillmere-console-setup"
[ -x "$SERVER" ] || { say "the server was not built ($SERVER)"; exit 1; }
[ -x "$HOST" ] && [ -f "$GATEWAY" ] || { say "the gateway was not built ($HOST, $GATEWAY)"; exit 1; }

if [ ! -f "$DEMO/server.der" ] || [ ! -f "$DEMO/server.key.der" ]; then
    say "making a self-signed test certificate for localhost"
    openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj /CN=localhost \
        -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
        -keyout "$DEMO/server.key.pem" -out "$DEMO/server.pem" >/dev/null 2>&1
    openssl x509 -in "$DEMO/server.pem" -outform DER -out "$DEMO/server.der"
    openssl pkey -in "$DEMO/server.key.pem" -outform DER -out "$DEMO/server.key.der"
    chmod 600 "$DEMO"/server.key.*
fi

CONNECTION="Provider=SQLite;Data Source=$DEMO/quillmere.db"
# The server never creates its database; the seed tool does, with a new password.
if [ ! -f "$DEMO/credentials" ] || [ ! -f "$DEMO/quillmere.db" ]; then
    [ -n "$SEED" ] || { say "quillmere-seed was not built"; exit 1; }
    PASSWORD="$(openssl rand -hex 6)"
    "$SEED" --connection "$CONNECTION" --site DEMO --department Sales \
        --agent demo --password "$PASSWORD" --display-name "Demo Agent" >/dev/null
    printf 'agent id: demo@DEMO\npassword: %s\n' "$PASSWORD" > "$DEMO/credentials"
    chmod 600 "$DEMO/credentials"
fi

cat > "$DEMO/app.ini" <<INI
ConnectionString=$CONNECTION
Address=localhost:5258
CertificateFile=$DEMO/server.der
PrivateKeyFile=$DEMO/server.key.der
PipePath=$DEMO/quillmerevcpipe
INI

# The gateway's own folder: qmvc.config is read from there; the static files stay in the tree.
mkdir -p "$DEMO/gateway"
cat > "$DEMO/gateway/qmvc.config" <<XML
<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <appSettings>
    <add key="ConnectionString" value="$CONNECTION" />
    <add key="PipePath" value="$DEMO/quillmerevcpipe" />
  </appSettings>
</configuration>
XML

say "demo site DEMO, sign in with:"
sed 's/^/    /' "$DEMO/credentials" >&2
say "server certificate: $DEMO/server.pem"

SERVER_PID=""
HOST_PID=""
AGENT_PID=""
CONSOLE_PID=""
stop_all() {
    trap - INT TERM EXIT
    [ -z "$CONSOLE_PID" ] || kill -TERM "$CONSOLE_PID" 2>/dev/null || true
    [ -z "$AGENT_PID" ] || kill -TERM "$AGENT_PID" 2>/dev/null || true
    [ -z "$HOST_PID" ] || kill -TERM "$HOST_PID" 2>/dev/null || true
    [ -z "$SERVER_PID" ] || kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap stop_all INT TERM EXIT

say "starting switchboard on localhost:5258"
QM_MODULE_DIR="$DEMO" "$SERVER" &
SERVER_PID=$!
for _ in $(seq 1 100); do
    [ -S "$DEMO/quillmerevcpipe" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || { say "switchboard did not start"; exit 1; }
    sleep 0.1
done

say "starting the gateway on localhost:$GATEWAY_PORT"
QM_MODULE_DIR="$DEMO/gateway" "$HOST" --listen="127.0.0.1:$GATEWAY_PORT" --extension="$GATEWAY" \
    --static-folder="$ROOT/qmvc/static" &
HOST_PID=$!
say "gateway: http://localhost:$GATEWAY_PORT/quillmere/ (Ctrl-C stops the server and the gateway)"
PASSWORD="$(sed -n 's/^password: //p' "$DEMO/credentials")"
if [ -n "${DISPLAY:-}" ] && [ -x "$CONSOLE" ] && [ -x "$CONSOLE_SETUP" ]; then
    # The console keeps its own settings for the demo, beside the demo's other files.
    mkdir -p "$DEMO/console/config" "$DEMO/console/data"
    export XDG_CONFIG_HOME="$DEMO/console/config" XDG_DATA_HOME="$DEMO/console/data"
    QM_AGENT_PASSWORD="$PASSWORD" "$CONSOLE_SETUP" --server localhost --port 5258 \
        --trust "$DEMO/server.pem" --agent demo --site DEMO \
        --gateway "http://localhost:$GATEWAY_PORT/quillmere/"
    say "starting the console, signed in as demo@DEMO"
    "$CONSOLE" &
    CONSOLE_PID=$!
elif [ "${QM_DEMO_AGENT:-1}" != 0 ] && [ -n "$DEMO_AGENT" ]; then
    [ -n "${DISPLAY:-}" ] || say "no display: start the console with DISPLAY set to see it (build/console/ui/Quillmere)"
    say "starting the demo agent (QM_DEMO_AGENT=0 leaves the agent to a console)"
    QM_AGENT_PASSWORD="$PASSWORD" \
        "$DEMO_AGENT" --host localhost --port 5258 --trust "$DEMO/server.pem" --agent demo@DEMO &
    AGENT_PID=$!
else
    say "no demo agent: sign in as the agent above to see the button online and to chat"
fi
say "demo site page with the chat button: http://localhost:$GATEWAY_PORT/quillmere/demo/index.html"
# Either program ending ends the demo.
wait -n "$SERVER_PID" "$HOST_PID" || true
