#!/usr/bin/env bash
# lilv, with its search path at the built bundle's folder only, lists the plug-in and reads its
# name, author and presets from the bundle's metadata.
#
#   lv2_metadata_test.sh BUNDLE.lv2 URI AUTHOR

set -u

fail() { echo "FAIL: $*"; exit 1; }

[ $# -eq 3 ] || fail "usage: $0 BUNDLE.lv2 URI AUTHOR"
bundle=$1
uri=$2
author=$3

for tool in lv2ls lv2info; do
    command -v "$tool" > /dev/null || fail "$tool is not installed (Debian package lilv-utils)"
done
[ -d "$bundle" ] || fail "no bundle at $bundle"

export LV2_PATH
LV2_PATH=$(realpath "$(dirname "$bundle")")

listed=$(timeout 20 lv2ls) || fail "lv2ls failed"
echo "lv2ls: $listed"
grep -qxF "$uri" <<< "$listed" || fail "lv2ls does not list $uri"

info=$(timeout 20 lv2info "$uri") || fail "lv2info $uri failed"
echo "$info" | sed -n '1,12p'
name=$(sed -n 's/^[[:space:]]*Name:[[:space:]]*//p' <<< "$info" | head -n 1)
found_author=$(sed -n 's/^[[:space:]]*Author:[[:space:]]*//p' <<< "$info" | head -n 1)
[ "$name" = "Varlomo" ] || fail "lv2info names the plug-in '$name', expected 'Varlomo'"
[ "$found_author" = "$author" ] || fail "lv2info names the author '$found_author', expected '$author'"
bundle_uri="file://$(realpath "$bundle")/"
grep -qF "$bundle_uri" <<< "$info" || fail "lv2info does not find the plug-in in $bundle_uri"

# The one program is the bundle's one preset, and hosts list it by its label.
presets=$(awk '/^[[:space:]]*Presets:/ { listing = 1; next }
               listing && /^[[:space:]]*$/ { exit }
               listing { sub(/^[[:space:]]+/, ""); print }' <<< "$info")
echo "presets: ${presets:-(none)}"
[ "$presets" = "Default" ] || fail "lv2info lists the presets '${presets}', expected the one preset 'Default'"

echo "PASS: $uri by $found_author in $bundle_uri, preset \"$presets\""
