#!/usr/bin/env bash
# The visitor panes with 2,000 tracked visitors, each viewing a page every 10 s, on a display of
# its own. Prints a posted task's wait (p50, p99), the CPU share and the memory per visitor.
# usage: bench/run-visitor-panes.sh [BUILD_DIR] [SECONDS] [VISITORS]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
PROGRAM="$BUILD/bench/visitor-panes-load"
[ -x "$PROGRAM" ] || { echo "missing: $PROGRAM (cmake --build $BUILD --target visitor-panes-load)" >&2; exit 1; }
exec "$ROOT/tests/support/with-display.sh" "$PROGRAM" "${2:-30}" "${3:-2000}"
