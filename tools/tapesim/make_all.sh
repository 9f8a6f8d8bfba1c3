#!/bin/sh
# Builds the reference machines, renders the material and writes the verification page.
set -e
cd "$(dirname "$0")/../.."
cmake -S tools/tapesim -B build-tapesim -DCMAKE_BUILD_TYPE=Release
cmake --build build-tapesim -j4
/usr/bin/python3 tools/tapesim/make_material.py --jobs "${JOBS:-4}"
/usr/bin/python3 tools/tapesim/make_report.py --jobs "${JOBS:-4}"
