#!/usr/bin/env bash
# Checks varlomo-packmodels from the outside: a document the loader refuses stops the build with its
# name and leaves no output behind; good documents of both widths are packed; an unchanged result
# leaves the files untouched, so that the plug-in's code is not compiled again.
set -uo pipefail
pack="$1"
fixtures="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $1"; failures=$((failures + 1)); }

check() { # description, expected status, command...
    local description="$1" expected="$2"
    shift 2
    "$@" > "$work/out.txt" 2> "$work/err.txt"
    local status=$?
    if [ "$status" -ne "$expected" ]; then
        fail "$description: exit $status, expected $expected"; cat "$work/err.txt"
    else
        echo "ok: $description"
    fi
}

head -c 2000 "$fixtures/plain.json" > "$work/truncated.json"
sed 's/"input_size": 1/"input_size": 3/' "$fixtures/plain.json" > "$work/width3.json"
for bad in truncated width3; do
    check "$bad.json is refused" 1 "$pack" "$work/$bad.h" "$work/$bad.cpp" "$fixtures/plain.json" "$work/$bad.json"
    grep -q "$bad.json" "$work/err.txt" || { fail "$bad.json: the message does not name the document"; cat "$work/err.txt"; }
    [ ! -e "$work/$bad.h" ] && [ ! -e "$work/$bad.cpp" ] || fail "$bad.json: output written"
done
check "no documents: usage" 2 "$pack" "$work/none.h" "$work/none.cpp"

check "plain and conditioned documents are packed" 0 \
    "$pack" "$work/p.h" "$work/p.cpp" "$fixtures/plain.json" "$fixtures/conditioned.json"
grep -q "numDocuments = 2;" "$work/p.h" || fail "the header does not count two documents"
grep -q '{"plain.json", 1, document0Recurrent' "$work/p.cpp" || fail "plain.json is not the first record, width 1"
grep -q '{"conditioned.json", 2, document1Recurrent' "$work/p.cpp" || fail "conditioned.json is not the second record, width 2"
grep -q "const float document1Input\[320\]" "$work/p.cpp" || fail "the conditioned input kernel is not 2 x 160 floats"

touch -d "2001-01-01" "$work/p.h" "$work/p.cpp"
check "packing again" 0 "$pack" "$work/p.h" "$work/p.cpp" "$fixtures/plain.json" "$fixtures/conditioned.json"
[ "$(find "$work" -name 'p.*' -newermt 2002-01-01 | wc -l)" -eq 0 ] || fail "an unchanged result was written again"

[ "$failures" -eq 0 ] && echo "all checks passed" || echo "$failures failures"
[ "$failures" -eq 0 ]
