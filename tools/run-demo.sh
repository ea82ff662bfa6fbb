#!/usr/bin/env bash
# Starts the server on its embedded defaults: a demo SQLite database with the site "DEMO" and one
# agent, a self-signed test certificate, all kept under .qm/demo in the source tree.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DEMO="$ROOT/.qm/demo"
mkdir -p "$DEMO"
chmod 700 "$DEMO"

say() { printf 'qm: %s\n' "$*" >&2; }

SERVER="$BUILD/switchboard/switchboard"
SEED="$(find "$BUILD" -name quillmere-seed -type f -perm -u+x 2>/dev/null | head -n 1)"
[ -x "$SERVER" ] || { say "the server was not built ($SERVER)"; exit 1; }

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

say "demo site DEMO, sign in with:"
sed 's/^/    /' "$DEMO/credentials" >&2
say "server certificate: $DEMO/server.pem"
say "starting switchboard on localhost:5258 (Ctrl-C stops it)"
export QM_MODULE_DIR="$DEMO"
exec "$SERVER"
