#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time. Fails on a crash, a
# sanitizer report or a failed build.
#   run_fuzz.sh [build-folder]      QM_FUZZ_SECONDS (default 30) bounds each run.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="${1:-$HERE/../../build/fuzz}"
SECONDS_PER_TARGET="${QM_FUZZ_SECONDS:-30}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "run_fuzz: clang++ is not installed" >&2
    exit 1
fi

cmake -S "$HERE" -B "$BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

# New inputs go to a scratch folder; the checked-in seeds are only read.
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/corpus" "$WORK/artifacts"

for target in fuzz_frames; do
    echo "run_fuzz: $target for ${SECONDS_PER_TARGET}s"
    "$BUILD/$target" -max_total_time="$SECONDS_PER_TARGET" -timeout=10 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$WORK/artifacts/" \
        "$WORK/corpus" "$HERE/corpus" 2>"$WORK/$target.log" || {
        tail -n 60 "$WORK/$target.log" >&2
        for crash in "$WORK"/artifacts/*; do
            [ -e "$crash" ] && { echo "run_fuzz: crashing input (base64):" >&2; base64 "$crash" >&2; }
        done
        exit 1
    }
    tail -n 12 "$WORK/$target.log"
done
