#!/usr/bin/env bash
# Runs one fuzz target of a build folder (tests/fuzz built with clang) for a bounded time, seeded
# with its checked-in corpus (tests/fuzz/corpus/NAME, only read). Fails on a crash, a sanitizer
# report or a failed check, and then prints the input that did it.
#   run_fuzz.sh DIR NAME     QM_FUZZ_SECONDS (default 5) bounds the run;
#                            QM_FUZZ_CORPUS names a folder that keeps the inputs found (default:
#                            a scratch folder, removed at the end).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -ne 2 ]; then
    echo "usage: run_fuzz.sh BUILD-DIR NAME" >&2
    exit 2
fi
BUILD="$1"
NAME="$2"
SECONDS_TO_RUN="${QM_FUZZ_SECONDS:-5}"
TARGET="$BUILD/fuzz_$NAME"
[ -x "$TARGET" ] || { echo "run_fuzz: $TARGET is not built" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
CORPUS="${QM_FUZZ_CORPUS:-$WORK/corpus}"
mkdir -p "$CORPUS" "$WORK/artifacts"

echo "run_fuzz: fuzz_$NAME for ${SECONDS_TO_RUN}s"
# The undefined-behaviour checks stop the run (the targets are built without recovery).
if ! "$TARGET" -max_total_time="$SECONDS_TO_RUN" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$WORK/artifacts/" "$CORPUS" "$HERE/corpus/$NAME" \
    2>"$WORK/log"; then
    tail -n 60 "$WORK/log" >&2
    for crash in "$WORK"/artifacts/*; do
        [ -e "$crash" ] && { echo "run_fuzz: the input (base64):" >&2; base64 -w0 "$crash" >&2; echo >&2; }
    done
    exit 1
fi
grep -E '^#[0-9]+.*DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added' \
    "$WORK/log" || tail -n 5 "$WORK/log"
