#!/usr/bin/env bash
# Checks that every C++ file git tracks is laid out as the committed .clang-format says
# (clang-format --dry-run -Werror). CTest runs it (test clang_format); exit status 77 means
# skipped: clang-format is not installed, or the tree is not a git checkout.
#   scripts/check-format.sh [SOURCE_DIR]        to fix: clang-format -i FILE...
# The tree is formatted with Debian's clang-format 14; other major versions may lay out a few
# constructs differently.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

if ! command -v clang-format > /dev/null; then
    echo "clang-format is not installed (Debian package clang-format): the format check is skipped."
    exit 77
fi

if ! git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    echo "not a git checkout: there is no list of tracked files, the format check is skipped."
    exit 77
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.inc')
echo "$(clang-format --version): checking ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}"
echo "all ${#files[@]} files are formatted"
