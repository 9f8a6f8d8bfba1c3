#!/usr/bin/env bash
# Runs the built Standalone with JACK chosen in its settings file:
#  1. with no JACK server: it starts and keeps running (and starts no server of its own);
#  2. on a private dummy JACK server (48 kHz, 256-sample period): it joins as client "Varlomo"
#     with two inputs and two outputs, connected to the server's system ports.
#
#   standalone_jack_test.sh STANDALONE_EXECUTABLE
#
# Skipped (exit 77) without jackd and jack_lsp (Debian package jackd2) or without an X display.

set -u

fail() { echo "FAIL: $*"; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

[ $# -eq 1 ] || fail "usage: $0 STANDALONE_EXECUTABLE"
standalone=$1
[ -x "$standalone" ] || fail "no executable at $standalone"

for tool in jackd jack_lsp; do
    command -v "$tool" > /dev/null || skip "$tool is not installed (Debian package jackd2)"
done
[ -n "${DISPLAY:-}" ] || skip "no X display (the Standalone opens a window)"

work=$(mktemp -d "${TMPDIR:-/tmp}/varlomo-standalone-XXXXXX") || fail "cannot make a temporary folder"
jackd_pid=
app_pid=

stop() {
    # SIGTERM lets each remove what it created (jackd: its sockets and shared memory).
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2> /dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    return 0
}

cleanup() {
    stop "$app_pid"
    stop "$jackd_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# The Standalone keeps its settings in ~/.config/Varlomo.settings.
mkdir -p "$work/home/.config"
cat > "$work/home/.config/Varlomo.settings" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
EOF
export HOME="$work/home"
unset XDG_CONFIG_HOME XDG_DOCUMENTS_DIR

# A server name of this run alone: libjack connects to no other test's server, nor the user's.
export JACK_DEFAULT_SERVER="varlomo-standalone-$$-$RANDOM"

# jack_lsp itself never starts a server.
lsp() { JACK_NO_START_SERVER=1 jack_lsp "$@" 2> /dev/null; }

# 1. No server.
"$standalone" > "$work/no-server.log" 2>&1 &
app_pid=$!
sleep 3
kill -0 "$app_pid" 2> /dev/null || { cat "$work/no-server.log"; fail "the Standalone did not keep running without a JACK server"; }
lsp > /dev/null && fail "a JACK server is running under $JACK_DEFAULT_SERVER: the Standalone started one"
stop "$app_pid"
app_pid=

# 2. A private dummy server.
jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jackd_pid=$!

for _ in $(seq 100); do
    lsp | grep -qx "system:playback_1" && break
    kill -0 "$jackd_pid" 2> /dev/null || { cat "$work/jackd.log"; fail "jackd stopped"; }
    sleep 0.1
done
lsp | grep -qx "system:playback_1" || fail "jackd did not come up"

"$standalone" > "$work/jack.log" 2>&1 &
app_pid=$!

# "jack_lsp -c" prints each port followed by its connections, indented: "port>connection" lines.
connections() { lsp -c | awk '/^[^ ]/ { port = $0 } /^ +/ { sub(/^ +/, ""); print port ">" $0 }'; }

expected="Varlomo:in_1>system:capture_1
Varlomo:in_2>system:capture_2
Varlomo:out_1>system:playback_1
Varlomo:out_2>system:playback_2"

for _ in $(seq 150); do
    [ "$(connections | grep '^Varlomo:' | sort)" = "$expected" ] && break
    kill -0 "$app_pid" 2> /dev/null || { cat "$work/jack.log"; fail "the Standalone stopped"; }
    sleep 0.1
done

actual=$(connections | grep '^Varlomo:' | sort)
[ "$actual" = "$expected" ] || fail "the Standalone's JACK ports are
$actual
expected
$expected"

echo "PASS: the Standalone runs without a JACK server, and on one joins it as Varlomo (2 in, 2 out)"
