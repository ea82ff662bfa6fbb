#!/usr/bin/env bash
# Checks clang's thread-safety annotations: every source under the given folders is compiled with
# clang++ -fsyntax-only -Wthread-safety, with the flags the build uses for it otherwise. In a unity
# build (the sanitizer stage's) each batch of sources is checked once: their shared headers are
# parsed once, as the build compiles them.
# usage: tools/check-thread-safety.sh CLANGXX BUILD_DIR FOLDER...
set -euo pipefail
CLANGXX="$1"
BUILD="$2"
shift 2
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
python3 - "$CLANGXX" "$BUILD/compile_commands.json" "$ROOT" "$@" <<'PY'
import json, os, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

clang, database, root, folders = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
build = os.path.dirname(os.path.abspath(database))
# The mutex's own tests take it in ways the analysis rejects on purpose (recursive holds).
skipped = {"common/tests/test_Thread.cpp"}

def folder_path(name):
    # A source's path in the tree; a unity batch's, in the build folder, names its target's folder.
    path = os.path.abspath(name)
    if path.startswith(build + os.sep) and "/Unity/" in path:
        return os.path.relpath(path, build)
    return os.path.relpath(path, root)

entries = [e for e in json.load(open(database))
           if not e["file"].endswith("cmake_pch.hxx.cxx")
           and folder_path(e["file"]) not in skipped
           and any(folder_path(e["file"]).startswith(f.rstrip("/") + "/") for f in folders)]

def check(entry):
    args = shlex.split(entry["command"])[1:]
    kept, skip = [], False
    for i, a in enumerate(args):
        if skip:
            skip = False
            continue
        # GCC's precompiled header is no header for clang: each file is checked with the headers
        # it includes itself.
        if a in ("-o", "-MF", "-MT", "-MQ") or (
                a == "-include" and i + 1 < len(args) and args[i + 1].endswith("cmake_pch.hxx")):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD", "-Winvalid-pch") or a.startswith("-Wno-restrict") or \
                a.startswith("-fsanitize"):
            continue
        kept.append(a)
    command = [clang] + kept + ["-fsyntax-only", "-Wno-everything", "-Wthread-safety",
                                "-Werror=thread-safety"]
    result = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr

failed = 0
with ThreadPoolExecutor(max_workers=4) as pool:
    for name, code, errors in pool.map(check, entries):
        if code != 0:
            failed += 1
            sys.stdout.write(errors)
print(f"{len(entries)} files checked, {failed} with thread-safety errors")
sys.exit(1 if failed or not entries else 0)
PY
