#!/usr/bin/env bash
# The LSTM kernels against the straightforward Eigen reference, built for baseline x86-64 and built
# with AVX2 and FMA, all pinned to one core and run in turns.
#
#   bench/lstm-yardstick.sh [BUILD_DIR] [--passes N] [--rounds N] [--core N] [--model DOCUMENT]
#
# A pass runs a fresh copy of build/bench/varlomo_lstm_yardstick (every kernel as one chain, two
# chains and four chains, and the baseline reference, in turns, --rounds times) and then one of
# build/bench/varlomo_lstm_reference_avx2 (the AVX2+FMA reference, as often). Each prints the
# median ns per channel-step of its rounds. The ratios of a pass divide the references' figures of
# that pass by the kernel's; the table gives the median over the passes and their spread. The
# machine's load (uptime) is printed before and after.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"
passes=5
rounds=3
core=""
model="$repo/tests/fixtures/lstm/plain.json"

while [[ $# -gt 0 ]]; do
    case "$1" in
        --passes) passes="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        --core) core="$2"; shift 2 ;;
        --model) model="$2"; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) build="$1"; shift ;;
    esac
done

kernels="$build/bench/varlomo_lstm_yardstick"
avx2Reference="$build/bench/varlomo_lstm_reference_avx2"
for program in "$kernels" "$avx2Reference"; do
    [[ -x "$program" ]] || { echo "missing $program (build the targets varlomo_lstm_yardstick and varlomo_lstm_reference_avx2)" >&2; exit 1; }
done

# The last core this process may run on, unless one is given.
if [[ -z "$core" ]]; then
    core="$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')"
fi

results="$(mktemp)"
copies="$(mktemp -d)"
trap 'rm -f "$results"; rm -rf "$copies"' EXIT

# Runs a fresh copy of a program: on some machines a loop runs two to five times slower in some
# copies of the same file than in others (it depends on where its code lies in memory), and a
# copy per pass keeps such a copy to one pass of the medians.
runCopy()
{
    local program="$copies/$(basename "$1")-$2"
    cp "$1" "$program"
    taskset -c "$core" "$program" --model "$model" --rounds "$rounds" 2>/dev/null | sed "s/^/$2 /" >> "$results"
    rm -f "$program"
}

echo "load before: $(uptime)"
echo "core $core, $passes passes of $rounds rounds, model $(basename "$model")"
for ((pass = 1; pass <= passes; ++pass)); do
    runCopy "$kernels" "$pass"
    runCopy "$avx2Reference" "$pass"
done
echo "load after:  $(uptime)"

/usr/bin/python3 - "$results" <<'EOF'
import collections, statistics, sys

medians = collections.defaultdict(dict)  # name -> pass -> median ns per channel-step of the pass
for line in open(sys.argv[1]):
    pass_, name, median, fastest = line.split()
    medians[name][int(pass_)] = float(median)

def spread(values, digits=1):
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f} - {max(values):.{digits}f})"

baseline, avx2 = medians["reference/baseline"], medians["reference/avx2fma"]
print()
print(f"{'':22} {'ns per channel-step':>27}  {'baseline ref / kernel':>27}  {'avx2fma ref / kernel':>27}")
print(f"{'':22} {'median (min - max)':>27}  {'median (min - max)':>27}  {'median (min - max)':>27}")
for name, byPass in medians.items():
    times = list(byPass.values())
    row = f"{name:22} {spread(times):>27}"
    if not name.startswith("reference/"):
        toBaseline = [baseline[p] / t for p, t in byPass.items()]
        toAvx2 = [avx2[p] / t for p, t in byPass.items()]
        row += f"  {spread(toBaseline, 2):>27}  {spread(toAvx2, 2):>27}"
    print(row)
EOF
