#!/usr/bin/env bash
# Starts the whole system on a demo site: the server and the visitor gateway on their embedded
# defaults, a demo SQLite database with the site "DEMO" (a department, one agent, the offline and
# pre-chat surveys, an offline e-mail address), a self-signed test certificate, the installation's
# DigestSalt and a local mailbox for offline messages (an SMTP sink on loopback that keeps each
# mail as a file in mail/), all kept under .qm/demo in the source tree (QM_DEMO_DIR chooses
# another folder). The gateway (isapihost with qmvc.so) listens on localhost, port
# QM_GATEWAY_PORT (default 8080), the server on QM_SERVER_PORT (default 5258). Where a display is
# present the console (Quillmere) starts signed in as the site's agent; without one the demo agent
# (quillmere-demo-agent) signs in and answers every chat, unless QM_DEMO_AGENT=0 leaves the agent
# to a console (and the visitors to the offline road). Once everything answers, the addresses to
# open are printed. Ctrl-C stops them all.
#   tools/run-demo.sh [BUILD_DIR]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DEMO="${QM_DEMO_DIR:-$ROOT/.qm/demo}"
mkdir -p "$DEMO"
chmod 700 "$DEMO"
DEMO="$(cd "$DEMO" && pwd)"

say() { printf 'qm: %s\n' "$*" >&2; }

SITE=DEMO
AGENT=demo
SERVER="$BUILD/switchboard/switchboard"
SEED="$BUILD/switchboard/seed/quillmere-seed"
HOST="$BUILD/platform/isapi/isapihost"
GATEWAY="$BUILD/qmvc/qmvc.so"
DEMO_AGENT="$BUILD/tests/quillmere-demo-agent"
CONSOLE="$BUILD/console/ui/Quillmere"
CONSOLE_SETUP="$BUILD/console/ui/quillmere-console-setup"
SINK="$ROOT/tests/support/smtp-sink.py"
GATEWAY_PORT="${QM_GATEWAY_PORT:-8080}"
SERVER_PORT="${QM_SERVER_PORT:-5258}"
GATEWAY_URL="http://localhost:$GATEWAY_PORT/quillmere/"
for program in "$SERVER" "$SEED" "$HOST" "$GATEWAY"; do
    [ -e "$program" ] || { say "$program was not built"; exit 1; }
done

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
OFFLINE_ADDRESS="offline@demo.localhost"
# The server never creates its database; the seed tool does. It also gives the site its surveys
# and settings (again on every run, which adds nothing twice) and makes the installation's salt.
seed=("$SEED" --connection "$CONNECTION" --site "$SITE" --department Sales
    --offline-email "$OFFLINE_ADDRESS" --offline-survey --prechat-survey
    --setting PrechatEnabled=1 --mail-setting "offline_subject=Offline message from the demo site"
    --mail-setting "offline_from=$OFFLINE_ADDRESS" --digest-salt-file "$DEMO/digest-salt")
if [ ! -f "$DEMO/credentials" ] || [ ! -f "$DEMO/quillmere.db" ]; then
    PASSWORD="$(openssl rand -hex 6)"
    seed+=(--agent "$AGENT" --password "$PASSWORD" --display-name "Demo Agent")
    printf 'agent id: %s@%s\npassword: %s\n' "$AGENT" "$SITE" "$PASSWORD" >"$DEMO/credentials.new"
    chmod 600 "$DEMO/credentials.new"
fi
if ! seeded="$("${seed[@]}" 2>&1)"; then
    printf '%s\n' "$seeded" >&2
    rm -f "$DEMO/credentials.new"
    exit 1
fi
[ ! -f "$DEMO/credentials.new" ] || mv "$DEMO/credentials.new" "$DEMO/credentials"
PASSWORD="$(sed -n 's/^password: //p' "$DEMO/credentials")"
SALT="$(head -n 1 "$DEMO/digest-salt")"
REPORT_TOKEN="$(printf '%s\n' "$seeded" | sed -n "s/^Report token of $SITE: //p")"

PIDS=()
AGENT_STARTED=""
stop_all() {
    trap - INT TERM EXIT
    local pid
    for pid in "${PIDS[@]}"; do
        # (A negative id stands for a process group: the console's build.)
        kill -TERM -- "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'stop_all; exit 130' INT
trap 'stop_all; exit 143' TERM

# The demo's mailbox: every offline message becomes a file in mail/.
mkdir -p "$DEMO/mail"
: >"$DEMO/smtp-port"
# Debian's own python3, which has python3-aiosmtpd (another python3 may come first in PATH).
/usr/bin/python3 "$SINK" --eml "$DEMO/mail" >"$DEMO/smtp-port" &
PIDS+=($!)
# Each wait is bounded in time, not in tries: on a busy machine a try takes longer.
until_time=$((SECONDS + 30))
while [ $SECONDS -lt $until_time ]; do
    [ -s "$DEMO/smtp-port" ] && break
    kill -0 "${PIDS[-1]}" 2>/dev/null || { say "the mail sink did not start (python3-aiosmtpd)"; exit 1; }
    sleep 0.1
done
SMTP_PORT="$(head -n 1 "$DEMO/smtp-port")"
[ -n "$SMTP_PORT" ] || { say "the mail sink gave no port"; exit 1; }

cat >"$DEMO/app.ini" <<INI
ConnectionString=$CONNECTION
Address=localhost:$SERVER_PORT
CertificateFile=$DEMO/server.der
PrivateKeyFile=$DEMO/server.key.der
PipePath=$DEMO/quillmerevcpipe
DigestSalt=$SALT
INI
chmod 600 "$DEMO/app.ini"

# The gateway's own folder: qmvc.config is read from there; the static files stay in the tree.
mkdir -p "$DEMO/gateway"
cat >"$DEMO/gateway/qmvc.config" <<XML
<?xml version="1.0" encoding="utf-8"?>
<configuration>
  <appSettings>
    <add key="ConnectionString" value="$CONNECTION" />
    <add key="PipePath" value="$DEMO/quillmerevcpipe" />
    <add key="DigestSalt" value="$SALT" />
    <add key="SMTPServer" value="127.0.0.1:$SMTP_PORT" />
    <add key="FeedbackAddress" value="feedback@demo.localhost" />
  </appSettings>
</configuration>
XML
chmod 600 "$DEMO/gateway/qmvc.config"

say "starting switchboard on localhost:$SERVER_PORT"
rm -f "$DEMO/quillmerevcpipe"
QM_MODULE_DIR="$DEMO" "$SERVER" 2>>"$DEMO/switchboard.log" &
SERVER_PID=$!
PIDS+=("$SERVER_PID")
# The server opens the gateway's pipe first and then listens for agents: an agent started before
# that would find no server, so both are waited for.
listening() {
    local port
    port="$(printf '%04X' "$SERVER_PORT")"
    awk -v port="$port" '$4 == "0A" && $2 ~ (":" port "$") { found = 1 } END { exit !found }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null
}
until_time=$((SECONDS + 60))
while [ $SECONDS -lt $until_time ]; do
    [ -S "$DEMO/quillmerevcpipe" ] && listening && break
    kill -0 "$SERVER_PID" 2>/dev/null || { say "switchboard did not start:"; tail -n 20 "$DEMO/switchboard.log" >&2; exit 1; }
    sleep 0.1
done

say "starting the gateway on localhost:$GATEWAY_PORT"
QM_MODULE_DIR="$DEMO/gateway" "$HOST" --listen="127.0.0.1:$GATEWAY_PORT" --extension="$GATEWAY" \
    --static-folder="$ROOT/qmvc/static" 2>>"$DEMO/gateway.log" &
HOST_PID=$!
PIDS+=("$HOST_PID")

# The console, set up to sign in as the demo's agent; its settings live beside the demo's other
# files.
start_console() {
    mkdir -p "$DEMO/console/config" "$DEMO/console/data"
    export XDG_CONFIG_HOME="$DEMO/console/config" XDG_DATA_HOME="$DEMO/console/data"
    QM_AGENT_PASSWORD="$PASSWORD" "$CONSOLE_SETUP" --server localhost --port "$SERVER_PORT" \
        --trust "$DEMO/server.pem" --agent "$AGENT" --site "$SITE" --gateway "$GATEWAY_URL" \
        --digest-salt "$SALT"
    AGENT_LOG="$DEMO/console.log"
    say "starting the console, signed in as $AGENT@$SITE (its output goes to $AGENT_LOG)"
    "$CONSOLE" 2>>"$AGENT_LOG" &
    PIDS+=($!)
    AGENT_STARTED=1
}

# A console that ./qm run still builds beside the demo (QM_CONSOLE_BUILD_PID, its log in
# QM_CONSOLE_BUILD_LOG and its status in the log's name with ".status"): it starts once built.
CONSOLE_BUILD_PID="${QM_CONSOLE_BUILD_PID:-}"
if [ -n "$CONSOLE_BUILD_PID" ]; then
    PIDS+=("-$CONSOLE_BUILD_PID")
    say "the console is still being built; the demo page works meanwhile, the site offline"
elif [ -n "${DISPLAY:-}" ] && [ -x "$CONSOLE" ] && [ -x "$CONSOLE_SETUP" ]; then
    start_console
elif [ "${QM_DEMO_AGENT:-1}" != 0 ] && [ -x "$DEMO_AGENT" ]; then
    say "no display: the demo agent answers the chats (QM_DEMO_AGENT=0 leaves them to a console)"
    AGENT_LOG="$DEMO/demo-agent.log"
    QM_AGENT_PASSWORD="$PASSWORD" \
        "$DEMO_AGENT" --host localhost --port "$SERVER_PORT" --trust "$DEMO/server.pem" \
        --agent "$AGENT@$SITE" --digest-salt "$SALT" 2>>"$AGENT_LOG" &
    PIDS+=($!)
    AGENT_STARTED=1
else
    say "no agent signed in: visitors find the site offline and can leave a message"
fi

# Ready once the gateway serves the demo page and answers for the server, and the agent, when one
# was started, is online.
ready=""
until_time=$((SECONDS + 120))
while [ $SECONDS -lt $until_time ]; do
    kill -0 "$SERVER_PID" 2>/dev/null || { say "switchboard ended:"; tail -n 20 "$DEMO/switchboard.log" >&2; exit 1; }
    kill -0 "$HOST_PID" 2>/dev/null || { say "the gateway ended:"; tail -n 20 "$DEMO/gateway.log" >&2; exit 1; }
    if curl -fsS -o /dev/null "${GATEWAY_URL}demo/index.html" 2>/dev/null &&
        curl -fsS "${GATEWAY_URL}?t=ver" 2>/dev/null | grep -q 'Connection to Server </td><td class="value">Passed'; then
        ready=1
        break
    fi
    sleep 0.1
done
[ -n "$ready" ] || { say "the gateway did not answer on $GATEWAY_URL"; exit 1; }
agent_online() {
    curl -fsS -o /dev/null -w '%{redirect_url}' "${GATEWAY_URL}?t=io&gid=$SITE" 2>/dev/null |
        grep -q agentonline
}
wait_for_agent() {
    local until_time=$((SECONDS + 120))
    while [ $SECONDS -lt $until_time ]; do
        agent_online && break
        sleep 0.1
    done
    agent_online || say "the agent did not come online (see $AGENT_LOG)"
}
if [ -n "${AGENT_STARTED:-}" ]; then
    wait_for_agent
fi

cat >&2 <<TEXT
qm: the demo is running (Ctrl-C stops it; logs in $DEMO):
    demo page with the chat button:  ${GATEWAY_URL}demo/index.html
    agents' report page:             ${GATEWAY_URL}?t=arpts&gid=$SITE&h=$REPORT_TOKEN
    diagnostics page:                ${GATEWAY_URL}?t=ver&gid=$SITE
    offline messages land in:        $DEMO/mail/ (one .eml file each)
    sign in to the console with:     agent id $AGENT@$SITE, password $PASSWORD
                                     (server localhost, port $SERVER_PORT; it trusts $DEMO/server.pem)
TEXT

# The console being built: its progress (ninja's last "[done/all]") every 15 seconds, then the
# console itself.
if [ -n "$CONSOLE_BUILD_PID" ]; then
    status_file="$QM_CONSOLE_BUILD_LOG.status"
    shown=0
    # (A build stopped from outside leaves no status.)
    while [ ! -f "$status_file" ] && kill -0 "$CONSOLE_BUILD_PID" 2>/dev/null; do
        kill -0 "$SERVER_PID" 2>/dev/null || { say "switchboard ended"; exit 1; }
        kill -0 "$HOST_PID" 2>/dev/null || { say "the gateway ended"; exit 1; }
        if [ $((SECONDS - shown)) -ge 15 ]; then
            step="$(tr '\r' '\n' <"$QM_CONSOLE_BUILD_LOG" 2>/dev/null | grep -o '^\[[0-9]*/[0-9]*\]' | tail -n 1)"
            say "building the console ${step:-(starting)}"
            shown=$SECONDS
        fi
        sleep 1
    done
    if [ "$(cat "$status_file" 2>/dev/null)" = 0 ] && [ -x "$CONSOLE" ] && [ -x "$CONSOLE_SETUP" ]; then
        say "the console is built"
        start_console
        wait_for_agent
        ! agent_online || say "the console is signed in: the demo page's chat reaches it"
    else
        tail -n 30 "$QM_CONSOLE_BUILD_LOG" >&2
        say "the console's build $([ -f "$status_file" ] && echo failed || echo stopped) (the log:" \
            "$QM_CONSOLE_BUILD_LOG); the demo goes on without it"
    fi
fi

# Either program ending ends the demo.
wait -n "$SERVER_PID" "$HOST_PID" || true
