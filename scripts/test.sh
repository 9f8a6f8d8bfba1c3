#!/usr/bin/env bash
# Set-up and the whole test suite: installs what is missing, builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

# The window tests need an X display; start a private one when there is none.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb > /dev/null; then
    display=":$((90 + RANDOM % 900))"
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2> /dev/null || true' EXIT
    export DISPLAY="$display"
    sleep 1
fi

ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 600
