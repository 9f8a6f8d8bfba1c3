#!/usr/bin/env bash
# The whole plug-in's share of a core at 48 kHz / 512 samples, stereo, normal and Ultra Mode, for
# two builds measured in turns on one core.
#
#   bench/compare-builds.sh OLD_BUILD NEW_BUILD [--passes N] [--core N] [--rate HZ] [--block N]
#
# A pass runs a fresh copy of OLD_BUILD/bench/varlomo_bench and then one of
# NEW_BUILD/bench/varlomo_bench on the Chain benchmark (bench/ChainBench.cpp: processBlock on
# stereo noise after the start-up sequence, CPU time of the thread over the duration of the
# audio). The table gives each build's median share over the passes with their spread, and the
# median and spread of NEW / OLD taken pass by pass. The machine's load (uptime) is printed before
# and after.
set -euo pipefail

[[ $# -ge 2 ]] || { sed -n '2,12p' "$0"; exit 2; }
old="$1"
new="$2"
shift 2
passes=5
core=""
rate=48000
block=512
while [[ $# -gt 0 ]]; do
    case "$1" in
        --passes) passes="$2"; shift 2 ;;
        --core) core="$2"; shift 2 ;;
        --rate) rate="$2"; shift 2 ;;
        --block) block="$2"; shift 2 ;;
        *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done

for build in "$old" "$new"; do
    [[ -x "$build/bench/varlomo_bench" ]] || { echo "missing $build/bench/varlomo_bench (build the target varlomo_bench)" >&2; exit 1; }
done
if [[ -z "$core" ]]; then
    core="$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')"
fi

results="$(mktemp -d)"
trap 'rm -rf "$results"' EXIT

echo "load before: $(uptime)"
echo "core $core, $passes passes, $rate Hz, $block samples, stereo"
echo "old: $old"
echo "new: $new"
for ((pass = 1; pass <= passes; ++pass)); do
    for which in old new; do
        build="$old"
        [[ "$which" == new ]] && build="$new"
        # Each pass runs a fresh copy of the program: on some machines a loop runs two to five
        # times slower in some copies of the same file than in others (it depends on where its
        # code lies in memory), and a copy per pass keeps such a copy to one pass of the median.
        program="$results/$which-$pass-bench"
        cp "$build/bench/varlomo_bench" "$program"
        taskset -c "$core" "$program" --benchmark_filter="^Chain/$rate/$block/[01]/" \
            --benchmark_format=json > "$results/$which-$pass.json" 2>/dev/null
        rm -f "$program"
    done
done
echo "load after:  $(uptime)"

/usr/bin/python3 - "$results" "$passes" <<'PYTHON'
import json, statistics, sys

folder, passes = sys.argv[1], int(sys.argv[2])
share = {}  # (build, mode) -> [core share % per pass]
for which in ("old", "new"):
    for p in range(1, passes + 1):
        for b in json.load(open(f"{folder}/{which}-{p}.json"))["benchmarks"]:
            mode = "Ultra" if b["name"].split("/")[3] == "1" else "normal"
            share.setdefault((which, mode), []).append(b["core_share_pct"])

def spread(values, digits):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f} - {max(values):.{digits}f})"

print()
print(f"{'':8} {'old % of a core':>22} {'new % of a core':>22} {'new / old':>22}")
for mode in ("normal", "Ultra"):
    old, new = share[("old", mode)], share[("new", mode)]
    ratios = [n / o for o, n in zip(old, new)]
    print(f"{mode:8} {spread(old, 2):>22} {spread(new, 2):>22} {spread(ratios, 3):>22}")
PYTHON
