#!/usr/bin/env bash
# Runs one fuzzer for a fixed time from a scratch copy of its seed corpus and prints how many
# inputs it executed. Any crash, leak, sanitizer report or timeout fails the test; the failing
# input is then kept in fuzz-artefacts/ of the working directory (CTest's: build-fuzz/tests/fuzz),
# to be replayed with: FUZZER fuzz-artefacts/crash-...
set -euo pipefail
fuzzer="$1" seeds="$2" seconds="$3"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/corpus" "$scratch/artefacts"
cp -r "$seeds"/. "$scratch/corpus/" 2> /dev/null || true
export HOME="$scratch/home"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$HOME"

"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$scratch/artefacts/" "$scratch/corpus" > "$scratch/log.txt" 2>&1 || {
    tail -n 60 "$scratch/log.txt"
    mkdir -p fuzz-artefacts
    cp "$scratch"/artefacts/* fuzz-artefacts/ 2> /dev/null || true
    for artefact in "$scratch"/artefacts/*; do
        [ -e "$artefact" ] && { echo "failing input ($artefact):"; od -A d -t x1 "$artefact" | head -n 20; }
    done
    exit 1
}
grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$scratch/log.txt" || true
echo "$(basename "$fuzzer"): no crash in $seconds s, corpus $(ls "$scratch/corpus" | wc -l) inputs"
