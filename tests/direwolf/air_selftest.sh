#!/usr/bin/env bash
# Shows that real Dire Wolf instances hear each other over the virtual air, and only where they should:
#   mono:   A and B share frequency "a"; a UI frame sent on A's port 1 arrives at B as a raw frame,
#           and A does not hear its own transmission.
#   stereo: N has two channels, port 1 on f1 and port 2 on f2; S1 is on f1 and S2 on f2. S1 and S2
#           transmit at the same time: S1's frame reaches N's port 1 only, S2's N's port 2 only, and
#           neither reaches the other side. Then N sends on port 2: S2 hears it, S1 does not.
#   connected: USER-1 on B connects to NODEA registered on A, data goes both ways, B disconnects.
# Usage: air_selftest.sh [mono|stereo|connected|all]   (AIR_PORT_BASE: where free ports are looked for)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"

which=${1:-all}
case $which in mono | stereo | connected | all) ;; *) echo "usage: $0 [mono|stereo|connected|all]" >&2; exit 2 ;; esac
want() { [[ $which == all || $which == "$1" ]]; }

# Longest wait for one frame: carrier sense and the random channel access wait, plus about 0.6 s
# of airtime at 1200 bd.
frame_wait=10
# After the frame reached its listener, a station that wrongly shares the frequency would have
# decoded it within milliseconds; this bounds how long it may still show up.
stray_margin=1

air_init "${AIR_PORT_BASE:-46100}"
if want mono || want connected; then
    air_add A NODEA a
    air_add B NODEB a
fi
if want stereo; then
    air_add N NODEN f1,f2
    air_add S1 STAT1 f1
    air_add S2 STAT2 f2
fi
air_start

# A "none" listener must still be running (it exits 1 the moment it sees the stray frame).
expect_quiet() {
    local pid=$1 name=$2 out=$3
    if ! kill -0 "$pid" 2> /dev/null; then
        wait "$pid"
        air_fail "$name heard what was not on its frequency: $(cat "$AIR_DIR/$out")"
    fi
    kill "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
}

if want mono; then
    air_listen B b.out expect 1 "$frame_wait" 'TEST1>APRS:hello'
    b_pid=$REPLY
    air_client A -T -v send 1 'TEST1>APRS:hello' > "$AIR_DIR/a.out" 2>&1 || air_fail "A could not send: $(cat "$AIR_DIR/a.out")"
    wait "$b_pid" || air_fail "B did not receive TEST1>APRS:hello within $frame_wait s"
    grep -q '^[0-9.]* \[1\] TEST1>APRS:hello$' "$AIR_DIR/b.out" || air_fail "B's frame is not as sent: $(cat "$AIR_DIR/b.out")"
    sent=$(awk '/#ok sent/ { print $1; exit }' "$AIR_DIR/a.out")
    got=$(awk '/TEST1>APRS:hello$/ { print $1; exit }' "$AIR_DIR/b.out")
    latency=$(awk -v a="$sent" -v b="$got" 'BEGIN { printf "%.3f", b - a }')
    # Dire Wolf logs what it decodes as "[chan.slicer] frame" and what it sends as "[chanL] frame".
    if grep -Eq '^\[0(\.[0-9]+)?\] TEST1>APRS:hello' "$AIR_DIR/A.log"; then
        air_fail "A heard its own transmission"
    fi
    air_pass "mono: A's frame reached B in $latency s (K sent to K received)"
fi

if want stereo; then
    air_listen N n.out expect 1 "$frame_wait" 'TEST2>APRS:on f1' expect 2 "$frame_wait" 'TEST3>APRS:on f2'
    n_pid=$REPLY
    air_listen S1 s1.out none any 30 TEST3
    s1_pid=$REPLY
    air_listen S2 s2.out none any 30 TEST2
    s2_pid=$REPLY
    air_client S1 send 1 'TEST2>APRS:on f1' || air_fail "S1 could not send"
    air_client S2 send 1 'TEST3>APRS:on f2' || air_fail "S2 could not send"
    wait "$n_pid" || air_fail "N did not receive S1's frame on port 1 and S2's on port 2"
    sleep "$stray_margin"
    expect_quiet "$s1_pid" S1 s1.out
    expect_quiet "$s2_pid" S2 s2.out
    air_pass "stereo: S1 reached only N's port 1 and S2 only N's port 2, at the same time"

    air_listen S2 s2b.out expect 1 "$frame_wait" 'TEST4>APRS:from N port 2'
    s2_pid=$REPLY
    air_listen S1 s1b.out none any 30 TEST4
    s1_pid=$REPLY
    air_client N send 2 'TEST4>APRS:from N port 2' || air_fail "N could not send on port 2"
    wait "$s2_pid" || air_fail "S2 did not receive what N sent on port 2"
    sleep "$stray_margin"
    expect_quiet "$s1_pid" S1 s1b.out
    air_pass "stereo: N's port 2 reached S2 and not S1"
fi

if want connected; then
    # One frame each way takes a few seconds with the engine's acknowledgement timing.
    link_wait=30
    air_client_bg A "$AIR_DIR/node.out" -T register NODEA ready "$AIR_DIR/node.out.ready" accept "$link_wait" \
        expect-data "$link_wait" 'hello node' data 1 NODEA USER-1 'hi user<0x0d>' expect-disconnect "$link_wait"
    node_pid=$REPLY
    air_wait_file "$AIR_DIR/node.out.ready" 10 "$node_pid" || air_fail "NODEA could not register: $(cat "$AIR_DIR/node.out")"
    air_client B -T register USER-1 connect 1 USER-1 NODEA "$link_wait" data 1 USER-1 NODEA 'hello node<0x0d>' \
        expect-data "$link_wait" 'hi user' disconnect 1 USER-1 NODEA "$link_wait" > "$AIR_DIR/user.out" 2>&1 ||
        air_fail "USER-1's side of the link failed: $(cat "$AIR_DIR/user.out")"
    wait "$node_pid" || air_fail "NODEA's side of the link failed: $(cat "$AIR_DIR/node.out")"
    grep -q 'CONNECTED To Station USER-1' "$AIR_DIR/node.out" || air_fail "NODEA was not told who connected"
    air_pass "connected: USER-1 connected to NODEA, data both ways, disconnected"
fi
exit 0
