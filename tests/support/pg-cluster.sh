#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the tests.
#   pg-cluster.sh start <dir>   initdb into <dir>, start on 127.0.0.1 at a free port, create a
#                               database with citext; print its connection string on stdout
#   pg-cluster.sh stop <dir>    stop the cluster started in <dir>
# PostgreSQL refuses to run as root, so as root the cluster runs as the system user qmtest.
set -euo pipefail

PG_BIN="${QM_PG_BIN:-/usr/lib/postgresql/15/bin}"
RUN_USER="qmtest"
DB_NAME="quillmere_test"

say() { printf 'pg-cluster: %s\n' "$*" >&2; }
die() { say "$*"; exit 1; }

as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u "$RUN_USER" -- "$@"
    else
        "$@"
    fi
}

owner_name() {
    if [ "$(id -u)" -eq 0 ]; then echo "$RUN_USER"; else id -un; fi
}

port_in_use() {
    ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
}

cmd_start() {
    local dir="$1"
    [ -x "$PG_BIN/initdb" ] || die "no PostgreSQL binaries in $PG_BIN (install postgresql-15)"
    mkdir -p "$dir"
    dir="$(cd "$dir" && pwd)"
    [ ! -e "$dir/data" ] || die "$dir/data exists already"

    if [ "$(id -u)" -eq 0 ]; then
        if ! getent passwd "$RUN_USER" >/dev/null; then
            useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
                "$RUN_USER" || die "cannot create the user $RUN_USER"
        fi
        chown "$RUN_USER" "$dir"
    fi
    chmod 700 "$dir"

    local user password
    user="$(owner_name)"
    password="$(od -An -N18 -tx1 /dev/urandom | tr -d ' \n')"
    (umask 077 && printf '%s\n' "$password" >"$dir/pwfile")
    [ "$(id -u)" -ne 0 ] || chown "$RUN_USER" "$dir/pwfile"

    as_owner "$PG_BIN/initdb" -D "$dir/data" -U "$user" --pwfile="$dir/pwfile" \
        --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
        >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; die "initdb failed"; }

    local port="" tries=0 candidate
    while [ $tries -lt 30 ]; do
        tries=$((tries + 1))
        candidate=$((20000 + RANDOM % 40000))
        port_in_use "$candidate" && continue
        if as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w -t 60 \
            -o "-p $candidate -c listen_addresses=127.0.0.1 -k $dir -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=200" \
            start >/dev/null 2>&1; then
            port="$candidate"
            break
        fi
    done
    [ -n "$port" ] || { tail -n 20 "$dir/postgres.log" >&2 || true; die "the cluster did not start"; }
    echo "$port" >"$dir/port"

    # Later databases copy template1, so citext is there for every database the tests create.
    local psql=(env PGPASSWORD="$password" "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$port" -U "$user")
    "${psql[@]}" -d template1 -c "CREATE EXTENSION IF NOT EXISTS citext" >/dev/null \
        || die "the citext extension is missing (install postgresql-contrib)"
    "${psql[@]}" -d postgres -c "CREATE DATABASE $DB_NAME" >/dev/null || die "cannot create $DB_NAME"

    echo "Provider=PostgreSQL;Data Source=127.0.0.1:$port;Initial Catalog=$DB_NAME;User ID=$user;Password=$password"
}

cmd_stop() {
    local dir="$1"
    [ -d "$dir/data" ] || die "no cluster in $dir"
    as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 || die "pg_ctl stop failed"
}

case "${1:-}" in
    start) [ $# -eq 2 ] || die "usage: $0 start <dir>"; cmd_start "$2" ;;
    stop) [ $# -eq 2 ] || die "usage: $0 stop <dir>"; cmd_stop "$2" ;;
    *) die "usage: $0 start|stop <dir>" ;;
esac
