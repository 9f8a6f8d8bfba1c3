#!/usr/bin/env bash
# Checks varlomo-render's command line from the outside: the demo renders, formats and rates are
# honoured, and every failure exits non-zero with one line on standard error.
set -uo pipefail
render="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Every processor writes its default preset into the documents folder under HOME: keep it in $work.
export HOME="$work/home"
mkdir -p "$HOME"
failures=0

check() { # description, expected status, command...
    local description="$1" expected="$2"
    shift 2
    "$@" > "$work/out.txt" 2> "$work/err.txt"
    local status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAIL: $description: exit $status, expected $expected"; cat "$work/err.txt"; failures=$((failures + 1))
    elif [ "$expected" -ne 0 ] && [ "$(wc -l < "$work/err.txt")" -ne 1 ]; then
        echo "FAIL: $description: expected one line on stderr, got:"; cat "$work/err.txt"; failures=$((failures + 1))
    else
        echo "ok: $description"
    fi
}

expect_eq() { # description, actual, expected
    if [ "$2" != "$3" ]; then echo "FAIL: $1: '$2' != '$3'"; failures=$((failures + 1)); else echo "ok: $1"; fi
}

check "demo renders" 0 "$render" --demo "$work/demo.wav"
expect_eq "demo is stereo" "$(soxi -c "$work/demo.wav" 2> /dev/null)" 2
expect_eq "demo is at 48 kHz" "$(soxi -r "$work/demo.wav" 2> /dev/null)" 48000
expect_eq "demo is 32-bit float" "$(soxi -e "$work/demo.wav" 2> /dev/null)" "Floating Point PCM"
grep -q "compensated 4 samples of latency" "$work/out.txt" && echo "ok: latency reported" \
    || { echo "FAIL: latency line missing"; cat "$work/out.txt"; failures=$((failures + 1)); }

check "a file at another rate, 16-bit, odd blocks" 0 "$render" --rate 44100 --block 333 --format int16 \
    --set tapeKnob=3 --set ultraButton=1 "$work/demo.wav" "$work/ultra.wav"
expect_eq "resampled to 44.1 kHz" "$(soxi -r "$work/ultra.wav" 2> /dev/null)" 44100
expect_eq "16-bit output" "$(soxi -b "$work/ultra.wav" 2> /dev/null)" 16
expect_eq "same duration" "$(soxi -s "$work/ultra.wav" 2> /dev/null)" "$(( $(soxi -s "$work/demo.wav" 2> /dev/null) * 44100 / 48000 ))"
grep -q "compensated 38 samples of latency" "$work/out.txt" && echo "ok: ultra latency reported (38 samples at 44.1 kHz)" \
    || { echo "FAIL: ultra latency line missing"; cat "$work/out.txt"; failures=$((failures + 1)); }

sox -n -r 48000 -c 1 -b 24 "$work/mono.flac" synth 0.5 sine 1000 vol 0.1
check "mono FLAC input" 0 "$render" "$work/mono.flac" "$work/mono.wav"
expect_eq "mono stays mono" "$(soxi -c "$work/mono.wav" 2> /dev/null)" 1
sox -n -r 44100 -c 2 "$work/stereo.ogg" synth 0.5 sine 440 vol 0.1
check "Ogg Vorbis input" 0 "$render" "$work/stereo.ogg" "$work/ogg.wav"
expect_eq "Ogg input keeps its rate" "$(soxi -r "$work/ogg.wav" 2> /dev/null)" 44100
sox -n -r 48000 -c 2 -b 16 "$work/stereo.aiff" synth 0.5 sine 440 vol 0.1
check "AIFF input" 0 "$render" "$work/stereo.aiff" "$work/aiff.wav"
expect_eq "AIFF input keeps its length" "$(soxi -s "$work/aiff.wav" 2> /dev/null)" 24000

printf 'not audio' > "$work/junk.wav"
check "unknown parameter" 2 "$render" --set fooKnob=1 "$work/demo.wav" "$work/x.wav"
check "value out of range" 2 "$render" --set driveKnob=5 "$work/demo.wav" "$work/x.wav"
check "switch value that is no switch" 2 "$render" --set powerButton=maybe "$work/demo.wav" "$work/x.wav"
check "unknown option" 2 "$render" --frobnicate "$work/demo.wav" "$work/x.wav"
check "bad block size" 2 "$render" --block 0 "$work/demo.wav" "$work/x.wav"
check "bad format" 2 "$render" --format mp3 "$work/demo.wav" "$work/x.wav"
check "missing output" 2 "$render" "$work/demo.wav"
check "missing input file" 1 "$render" "$work/none.wav" "$work/x.wav"
check "input that is not audio" 1 "$render" "$work/junk.wav" "$work/x.wav"
check "output folder missing" 1 "$render" "$work/demo.wav" "$work/no/such/folder/x.wav"
check "state file missing" 1 "$render" --state "$work/none.rcp" "$work/demo.wav" "$work/x.wav"

cp "$work/demo.wav" "$work/keep.wav"
check "a failed render leaves an existing output alone" 1 "$render" "$work/junk.wav" "$work/keep.wav"
cmp -s "$work/demo.wav" "$work/keep.wav" && echo "ok: existing output kept" \
    || { echo "FAIL: existing output changed"; failures=$((failures + 1)); }

# Batch rendering: one unreadable input among good ones fails alone, and every other file comes
# out exactly as a single render of it, whichever processor and job it ran on.
cp "$work/mono.flac" "$work/second.flac"
check "batch with one unreadable input" 1 "$render" --out-dir "$work/batch" --jobs 2 \
    "$work/demo.wav" "$work/junk.wav" "$work/mono.flac" "$work/second.flac"
grep -q "junk.wav" "$work/err.txt" && echo "ok: the failed file is named" \
    || { echo "FAIL: the failure does not name junk.wav"; cat "$work/err.txt"; failures=$((failures + 1)); }
grep -q "3 of 4 files rendered" "$work/out.txt" && echo "ok: the summary counts the files" \
    || { echo "FAIL: summary line"; cat "$work/out.txt"; failures=$((failures + 1)); }
expect_eq "no output for the unreadable input" "$(ls "$work/batch")" "$(printf 'demo.wav\nmono.wav\nsecond.wav')"
"$render" "$work/demo.wav" "$work/demo-single.wav" > /dev/null
for pair in "demo-single.wav batch/demo.wav" "mono.wav batch/mono.wav" "mono.wav batch/second.wav"; do
    set -- $pair
    cmp -s "$work/$1" "$work/$2" && echo "ok: $2 equals a single render" \
        || { echo "FAIL: $2 differs from a single render"; failures=$((failures + 1)); }
done
check "batch, one job for all files" 0 "$render" --out-dir "$work/batch1" --jobs 1 "$work/mono.flac" "$work/second.flac" "$work/demo.wav"
for name in mono second demo; do
    cmp -s "$work/batch/$name.wav" "$work/batch1/$name.wav" && echo "ok: $name.wav the same with one job" \
        || { echo "FAIL: $name.wav differs with one job"; failures=$((failures + 1)); }
done
check "two inputs with one output name" 1 "$render" --out-dir "$work/batch2" "$work/mono.flac" "$work/mono.wav"
expect_eq "the first of them is rendered" "$(ls "$work/batch2")" "mono.wav"
check "--jobs without --out-dir" 2 "$render" --jobs 2 "$work/demo.wav" "$work/x.wav"
check "--out-dir without inputs" 2 "$render" --out-dir "$work/batch3"
check "--out-dir with --demo" 2 "$render" --demo --out-dir "$work/batch3" "$work/x.wav"
cp "$work/batch/mono.wav" "$work/mono-kept.wav"
check "an input that would be replaced by its output" 1 "$render" --out-dir "$work/batch" "$work/batch/mono.wav"
cmp -s "$work/batch/mono.wav" "$work/mono-kept.wav" && echo "ok: that input is kept" \
    || { echo "FAIL: the input was replaced"; failures=$((failures + 1)); }

# A preset named by its place in the preset folder renders as the same settings given by --set.
presets="$HOME/Documents/Kestrovane/Presets/Varlomo"
check "write a preset" 0 "$render" --set tapeKnob=2 --set toneKnob=3 --set spatialKnob=0.5 \
    --write-preset "$presets/Mine/Wide Two.rcp"
check "render with a preset by name" 0 "$render" --preset "Mine/Wide Two" "$work/mono.flac" "$work/named.wav"
"$render" --set tapeKnob=2 --set toneKnob=3 --set spatialKnob=0.5 "$work/mono.flac" "$work/set.wav" > /dev/null
cmp -s "$work/named.wav" "$work/set.wav" && echo "ok: the named preset sounds as its settings" \
    || { echo "FAIL: the named preset renders differently"; failures=$((failures + 1)); }
cmp -s "$work/named.wav" "$work/mono.wav" && { echo "FAIL: the preset had no effect"; failures=$((failures + 1)); } \
    || echo "ok: the preset changes the sound"
check "a preset by its path" 0 "$render" --preset "$presets/Mine/Wide Two.rcp" "$work/mono.flac" "$work/path.wav"
cmp -s "$work/path.wav" "$work/set.wav" && echo "ok: by path the same" || { echo "FAIL: by path differs"; failures=$((failures + 1)); }
check "an unknown preset name" 1 "$render" --preset "Mine/Nothing" "$work/mono.flac" "$work/x.wav"

echo "varlomo-render checks: $failures failed"
exit $((failures > 0))
