#!/usr/bin/env bash
# Loads the built plug-in into a headless Ardour 7 session (Dummy backend, -18 dBFS sines), opens
# the saved session again with ardour_reopen.lua (beside the session script) and judges what both
# scripts print.
#
#   ardour_host_test.sh vst3 BUNDLE.vst3 SESSION_SCRIPT MANUFACTURER_CODE PLUGIN_CODE
#   ardour_host_test.sh lv2  BUNDLE.lv2  SESSION_SCRIPT URI
#
# The VST3 class id is read from Ardour's own scan of the bundle and must be the one the framework
# derives from the manufacturer and plug-in codes, since saved projects refer to it.

set -u

fail() { echo "FAIL: $*"; exit 1; }

[ $# -ge 4 ] || fail "usage: $0 vst3|lv2 BUNDLE SESSION_SCRIPT (MANUFACTURER_CODE PLUGIN_CODE | URI)"
format=$1
bundle=$2
script=$3

ardour_lib=/usr/lib/ardour7
scanner=$ardour_lib/ardour-vst3-scanner
command -v ardour7-lua > /dev/null || fail "ardour7-lua is not installed (Debian package ardour)"
[ -e "$bundle" ] || fail "no bundle at $bundle"
[ -f "$script" ] || fail "no session script at $script"
# Ardour keys its scan cache by the bundle's absolute path and fails on relative search paths.
bundle=$(realpath "$bundle")
script=$(realpath "$script")

work=$(mktemp -d "${TMPDIR:-/tmp}/varlomo-ardour-XXXXXX") || fail "cannot make a temporary folder"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME LV2_PATH VST3_PATH

case "$format" in
    vst3)
        [ $# -eq 5 ] || fail "vst3 needs the manufacturer and plug-in codes"
        [ -x "$scanner" ] || fail "no $scanner"
        # Ardour trusts a cache entry only when it is newer than the module, counted in whole
        # seconds: right after a build the scan must wait for the next second.
        newest=$(find "$bundle" -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1)
        for _ in $(seq 30); do
            [ "$(date +%s)" -gt "$newest" ] && break
            sleep 0.1
        done

        scan_log="$work/scan.log"
        LD_LIBRARY_PATH="$ardour_lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
            timeout 60 "$scanner" -f "$bundle" > "$scan_log" 2>&1
        status=$?
        cat "$scan_log"
        [ $status -eq 0 ] || fail "the VST3 scanner exited with $status"

        cache=$(find "$HOME/.cache/ardour7/vst" -name '*.v3i' 2> /dev/null | head -n 1)
        [ -n "$cache" ] || fail "the VST3 scanner wrote no cache file"
        plugin_id=$(sed -n 's/.*<VST3Info uid="\([0-9A-Fa-f]\{32\}\)".*/\1/p' "$cache" | head -n 1)
        [ -n "$plugin_id" ] || fail "no class id in $cache"

        # The framework's VST3 component id: two fixed words, then the two four-character codes.
        expected_id="ABCDEF019182FAEB$(printf '%s%s' "$4" "$5" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)"
        echo "VST3 class id: $plugin_id"
        [ "${plugin_id^^}" = "$expected_id" ] || fail "class id $plugin_id, expected $expected_id"

        # Ardour lists the cached plug-ins of the bundles on its VST3 search path.
        export VST3_PATH
        VST3_PATH=$(dirname "$bundle")
        plugin_type=VST3
        ;;
    lv2)
        [ $# -eq 4 ] || fail "lv2 needs the plug-in URI"
        plugin_id=$4
        export LV2_PATH
        LV2_PATH=$(dirname "$bundle")
        plugin_type=LV2
        ;;
    *)
        fail "unknown format $format"
        ;;
esac

output="$work/ardour.log"
timeout 90 ardour7-lua "$script" "$work/session" "$plugin_type" "$plugin_id" > "$output" 2>&1
status=$?
cat "$output"
[ $status -ne 124 ] || fail "ardour7-lua did not finish within 90 s"

grep -q '^VARLOMO ERROR' "$output" && fail "the session script stopped: $(grep '^VARLOMO ERROR' "$output")"
grep -q '^VARLOMO DONE' "$output" || fail "the session script did not finish (ardour7-lua exit status $status)"

# The saved session, opened again by a second run of the tool.
reopen_script="$(dirname "$script")/ardour_reopen.lua"
[ -f "$reopen_script" ] || fail "no reopening script at $reopen_script"
reopen_output="$work/ardour-reopen.log"
timeout 90 ardour7-lua "$reopen_script" "$work/session" "$plugin_type" > "$reopen_output" 2>&1
status=$?
cat "$reopen_output"
[ $status -ne 124 ] || fail "ardour7-lua did not reopen the session within 90 s"
grep -q '^VARLOMO ERROR' "$reopen_output" && fail "the reopening script stopped: $(grep '^VARLOMO ERROR' "$reopen_output")"
grep -q '^VARLOMO REOPENED' "$reopen_output" || fail "the reopening script did not finish (exit status $status)"
cat "$reopen_output" >> "$output"
grep -qx 'VARLOMO ROLLING true' "$output" || fail "the transport was not rolling"

# The fourteen parameters, in host order; the framework's wrappers may list controls of their own.
expected_params=("Input Adj" "Output Adj" "Dry Mix" "Bias" "Output" "Enhancer" "Headroom"
                 "Tape Spactial Effect" "Tape Selector" "Tone Selector" "Low Pass Filter"
                 "High Pass Filter" "Ultra Mode" "Power Switch")
mapfile -t params < <(sed -n 's/^VARLOMO PARAM //p' "$output")
next=0
for name in "${params[@]}"; do
    if [ $next -lt ${#expected_params[@]} ] && [ "$name" = "${expected_params[$next]}" ]; then
        next=$((next + 1))
    fi
done
[ $next -eq ${#expected_params[@]} ] || fail "parameter \"${expected_params[$next]}\" missing or out of order"

latency_default=$(sed -n 's/^VARLOMO LATENCY default //p' "$output")
latency_ultra=$(sed -n 's/^VARLOMO LATENCY ultra //p' "$output")
[ "$latency_default" = 4 ] || fail "latency at the defaults is '$latency_default', expected 4 samples"
[ "$latency_ultra" = 39 ] || fail "latency in Ultra Mode is '$latency_ultra', expected 39 samples at 48 kHz"

# Levels in dBFS, left and right. The input is the backend's -18 dBFS sines at fixed mid-band
# frequencies (about 397 Hz left, 500 Hz right), far above the chain's 20 Hz high-passes.
levels() { sed -n "s/^VARLOMO LEVEL $1 //p" "$output"; }
read -r in_l in_r <<< "$(levels input)"
read -r on_l on_r <<< "$(levels power_on)"
read -r off_l off_r <<< "$(levels power_off)"

# within VALUE LOW HIGH: true when VALUE is a finite number in [LOW, HIGH].
within() {
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN {
        if (v !~ /^-?[0-9]+(\.[0-9]+)?$/) exit 1
        exit !((v + 0) >= lo && (v + 0) <= hi) }'
}

within "${in_l:-x}" -19 -17 || fail "input level on the left is '${in_l:-}' dBFS, expected about -18"
within "${in_r:-x}" -19 -17 || fail "input level on the right is '${in_r:-}' dBFS, expected about -18"

check_after() { # NAME CHANNEL INPUT OUTPUT TOLERANCE_DB
    local lo hi
    lo=$(awk -v x="$3" -v t="$5" 'BEGIN { print x - t }')
    hi=$(awk -v x="$3" -v t="$5" 'BEGIN { print x + t }')
    within "${4:-x}" "$lo" "$hi" \
        || fail "$1: $2 level '${4:-}' dBFS is not within $5 dB of the input's $3 dBFS"
}

# At the defaults the tape colour may change the level a little, but not by much.
check_after "Power on" left "$in_l" "${on_l:-}" 3
check_after "Power on" right "$in_r" "${on_r:-}" 3
# Switched off the plug-in passes its input through.
check_after "Power off" left "$in_l" "${off_l:-}" 0.01
check_after "Power off" right "$in_r" "${off_r:-}" 0.01

# What Ardour's own controls read (its generic controls and automation lanes), in three
# situations: on insertion, after the plug-in changed a value itself (LV2: a preset restored Bias
# 2.5 while the control held 0.5 from the host) and in the session opened again (saved with Ultra
# Mode on, which the plug-in restored: the latency above). VST3 controls read normalised values
# and follow the plug-in. Ardour 7.3 shows the LV2's values in plain units but never learns them:
# it starts every property control at 0, takes no patch:Set that the plug-in sends and keeps no
# property value in the session. These checks record that, so that a change on either side shows.
value_of() { sed -n "s/^VARLOMO VALUE $1 $2=//p" "$output" | head -n 1; }
expect_value() { # SITUATION LABEL EXPECTED WHY
    local found
    found=$(value_of "$1" "$2")
    within "${found:-x}" "$(awk -v x="$3" 'BEGIN { print x - 0.0005 }')" "$(awk -v x="$3" 'BEGIN { print x + 0.0005 }')" \
        || fail "$1: Ardour's control \"$2\" reads '${found:-}', expected $3 ($4)"
}

latency_reopened=$(sed -n 's/^VARLOMO LATENCY reopened //p' "$output")
[ "$latency_reopened" = 39 ] \
    || fail "latency in the reopened session is '$latency_reopened', expected Ultra Mode's 39 samples"

# Normalised defaults of the fourteen, in host order; the VST3 session was saved with Ultra Mode on.
vst3_defaults=(0.5 0.5 1 0.4931 0.5 0 1 0.5 0 0 1 0 0 1)
for i in "${!expected_params[@]}"; do
    label=${expected_params[$i]}
    case "$format" in
        vst3)
            expect_value inserted "$label" "${vst3_defaults[$i]}" "its default"
            reopened=${vst3_defaults[$i]}
            [ "$label" = "Ultra Mode" ] && reopened=1
            expect_value reopened "$label" "$reopened" "as saved"
            ;;
        lv2)
            known="Ardour 7.3 starts LV2 property controls at 0; if it now reads the plug-in's values, update the README"
            expect_value inserted "$label" 0 "$known"
            expect_value reopened "$label" 0 "$known"
            ;;
    esac
done
if [ "$format" = lv2 ]; then
    grep -qx 'VARLOMO PRESET LOADED true' "$output" || fail "Ardour did not load the preset it saved"
    expect_value preset Bias 0.5 "Ardour 7.3 ignores the patch:Set the plug-in sends after the preset restored 2.5"
    expect_value preset "Power Switch" 1 "set from the host"
    # The plug-in's one program, listed by Ardour as a factory preset.
    grep -qx 'VARLOMO PRESET Default' "$output" || fail "Ardour does not list the preset \"Default\""
fi

echo "PASS: $format in Ardour: input $in_l/$in_r dBFS, power on $on_l/$on_r, power off $off_l/$off_r," \
     "latency $latency_default (Ultra Mode $latency_ultra)"
