#!/usr/bin/env bash
# Set-up and the whole test suite: installs what is missing, builds, and runs every test with CTest.
# Then, in build trees of their own (clang):
#   build-fuzz  AddressSanitizer + UndefinedBehaviorSanitizer with libFuzzer: the unit tests, the
#               host stress, and each fuzzer for VARLOMO_FUZZ_SECONDS (60 by default)
#   build-tsan  ThreadSanitizer: the unit tests and the host stress
# Every stage runs even when an earlier one failed; the script fails if any did.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds="${VARLOMO_FUZZ_SECONDS:-60}"
jobs=$(nproc)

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

status=0
ctest --test-dir build --output-on-failure --parallel "$jobs" --timeout 600 || status=1

# Only what runs in-process is built with the sanitizers: the host tests load the bundles of
# the normal build into other programs (Ardour, lilv, JUCE's host), and the tools' tests
# (artwork check in Python, renderer, reference tape machines) test no plug-in code.
sanitizer_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                   -DVARLOMO_BUILD_TOOLS=OFF -DVARLOMO_BUILD_BENCHMARKS=OFF)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake -S . -B build-fuzz "${sanitizer_options[@]}" -DVARLOMO_FUZZ=ON -DVARLOMO_FUZZ_SECONDS="$fuzz_seconds"
cmake --build build-fuzz --parallel "$jobs" --target varlomo_tests fuzz_state fuzz_preset fuzz_model_json
ctest --test-dir build-fuzz -L 'unit|stress|fuzz' --output-on-failure --parallel "$jobs" --timeout 900 || status=1
# How far each fuzzer got.
grep -h -E "number_of_executed_units|no crash in" build-fuzz/Testing/Temporary/LastTest.log || true

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
cmake -S . -B build-tsan "${sanitizer_options[@]}" -DVARLOMO_SANITIZE=thread
cmake --build build-tsan --parallel "$jobs" --target varlomo_tests
ctest --test-dir build-tsan -L 'unit|stress' --output-on-failure --parallel "$jobs" --timeout 900 || status=1

exit "$status"
