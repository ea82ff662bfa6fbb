#!/usr/bin/env bash
# First visits in a closed loop against a fresh server on loopback: every pipe request a visitor
# the server has not seen, so each one takes the new-visitor path and queues a visit with the
# analytics writer. After the run the server is stopped (it writes what is queued before it ends)
# and the Visitors and VisitorSessions rows are counted against the visits sent.
# With QM_BENCH_CHURN=1 the server is left running until the sweeper has dropped the visitors,
# and its resident memory is printed before and after.
# The site's cap of live visitors (MaxVisitorsPerSite, 100,000 by default) would refuse the visits
# beyond it long before the sweeper drops the first ones, so the run raises it.
# usage: bench/run-first-visits.sh [BUILD_DIR] [CLIENTS] [SECONDS]
#   QM_BENCH_MAX_VISITORS  the site's cap for the run, 5000000 unless given
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/loopback-server.sh"
bench_prepare "${1:-$ROOT/build}" pipe-exchanges
CLIENTS="${2:-48}"
SECONDS_RUN="${3:-60}"
WORKERS="${QM_PIPE_WORKERS:-8}"

"$SEED" --connection "$CONNECTION" --site LOAD --department Sales >/dev/null
bench_start_server "PipeWorkers=$WORKERS
MaxVisitorsPerSite=${QM_BENCH_MAX_VISITORS:-5000000}"
rss() { awk '/^VmRSS/ { printf "%d MB", $2 / 1024 }' "/proc/$SERVER_PID/status"; }

echo "cores: $(nproc); pipe workers: $WORKERS; clients: $CLIENTS; load: $(uptime | sed 's/.*load/load/')"
echo "server RSS at start: $(rss)"
RESULT="$("$DRIVER" first --path "$DIR/pipe" --clients "$CLIENTS" --seconds "$SECONDS_RUN" --run "$$")" || true
echo "$RESULT"
SENT="$(sed -E 's/^first: ([0-9]+) exchanges.*/\1/' <<<"$RESULT")"
echo "server RSS after the visits: $(rss)"
if [ "${QM_BENCH_CHURN:-0}" = 1 ]; then
    # Visitors silent for more than a minute go at the next sweep.
    sleep 66
    echo "server RSS once the visitors are swept: $(rss)"
fi

STOP_START=$(date +%s.%N)
kill -TERM "$SERVER_PID"
while kill -0 "$SERVER_PID" 2>/dev/null; do sleep 0.1; done
SERVER_PID=""
echo "server stopped after $(awk -v s="$STOP_START" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
DB="$DIR/quillmere.db"
VISITORS="$(sqlite3 "$DB" "SELECT COUNT(*) FROM Visitors WHERE VisitorKey LIKE 'F%'")"
SESSIONS="$(sqlite3 "$DB" "SELECT COUNT(*) FROM VisitorSessions WHERE SiteName = 'LOAD'")"
echo "visits sent: $SENT; Visitors rows: $VISITORS; VisitorSessions rows: $SESSIONS"
grep -E "not recorded|analytics|MaxVisitorsPerSite" "$DIR/server.log" | head -5 || true
[ "$VISITORS" = "$SENT" ] && [ "$SESSIONS" = "$SENT" ] && echo "every visit written" || echo "VISITS LOST: $((SENT - SESSIONS))"
