#!/usr/bin/env bash
# Builds the module into build/<name> (default: dev) without installing it.
# Use it with: PYTHONPATH=build/<name> python3 -m pytest tests
# Optional second argument "asan" builds with the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
name="${1:-dev}"
extra=()
if [[ "${2:-}" == "asan" ]]; then extra+=(-DTRELVAN_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo); else extra+=(-DCMAKE_BUILD_TYPE=Release); fi
cmake -S . -B "build/$name" -G Ninja -DPython_EXECUTABLE="$(command -v python3)" "${extra[@]}" >/dev/null
cmake --build "build/$name" -j "$(nproc)"
