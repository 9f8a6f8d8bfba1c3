#!/usr/bin/env bash
# usage: tools/tour/make_tour.sh OUT_DIR  -- the tour of the sixteen slots and a few factory presets
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/make_tour.py" --render "${VARLOMO_RENDER:-$here/../../build/bin/varlomo-render}" "$@"
