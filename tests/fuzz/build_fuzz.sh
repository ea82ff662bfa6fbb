#!/usr/bin/env bash
# Configures (the first time) and builds the fuzz targets with clang into a folder.
#   build_fuzz.sh DIR
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -eq 1 ] || { echo "usage: build_fuzz.sh BUILD-DIR" >&2; exit 2; }
BUILD="$1"
command -v clang++ >/dev/null 2>&1 || { echo "build_fuzz: clang++ is not installed" >&2; exit 1; }

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    command -v ninja >/dev/null 2>&1 && args+=(-G Ninja)
    if command -v ccache >/dev/null 2>&1; then
        args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S "$HERE" -B "$BUILD" "${args[@]}" >/dev/null
fi
# Beside the other tests: half the processors.
jobs=$(($(nproc 2>/dev/null || echo 2) / 2))
cmake --build "$BUILD" -j "$((jobs > 0 ? jobs : 1))"
