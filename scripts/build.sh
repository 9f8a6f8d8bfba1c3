#!/usr/bin/env bash
# Configures and builds everything (plug-in formats, renderer, tools, tests, benchmarks) in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --parallel "$jobs"
