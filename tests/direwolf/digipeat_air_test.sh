#!/usr/bin/env bash
# The node repeats across ports over real radios: its engine N has two channels, port 1 on f1 and
# port 2 on f2; station S1 is on f1 and S2 on f2; the node joins ports 1 and 2 under RELAY.
# S1 sends TEST1>APRS,RELAY:hello; S2 must hear TEST1>APRS,RELAY*:hello (RELAY's H bit set),
# exactly once, and S1 must not hear it back on f1.
# Usage: digipeat_air_test.sh   (AIR_PORT_BASE: where free ports are looked for; BUILD_DIR: the build)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"
source "$here/kestrel_node.sh"

answer_wait=15
# Two hops: S1's channel access and airtime, then the repeat (sent at once: its digipeater is
# marked) and its airtime.
relay_wait=15
# After S2 heard the repeat, a copy on the wrong frequency or a second copy would have come within this.
stray_margin=2

air_init "${AIR_PORT_BASE:-46300}"
node_find_bin
air_add N NODEN f1,f2
air_add S1 STAT1 f1
air_add S2 STAT2 f2
air_start

node_start nodeN N NODEN-10 "[LISTENER]" "RELAY=1,2,RELAY"
# The parameter answer for port 2 comes after the engine took the request for raw frames.
node_wait_log nodeN "$answer_wait" '{L2} Decode Args Port(2) Kind[g]' ||
    air_fail "the node did not come up on N within $answer_wait s"
node_has nodeN '{KESTREL} Registered <NODEN-10> rc(1)' || air_fail "the node was not registered"
node_has nodeN '{KESTREL} Listener #1 Alias(RELAY)' || air_fail "the node did not load the RELAY listener"

# S2 prints every frame it hears, so that a second copy shows too.
air_listen S2 s2.out expect 1 "$relay_wait" 'TEST1>APRS,RELAY*:hello' listen "$stray_margin"
s2_pid=$REPLY
# S1 never hears its own transmission: any TEST1 frame on f1 is the repeat on the wrong port.
air_listen S1 s1.out none any 60 TEST1
s1_pid=$REPLY

air_client S1 -T -v send 1 'TEST1>APRS,RELAY:hello' > "$AIR_DIR/s1send.out" 2>&1 ||
    air_fail "S1 could not send: $(cat "$AIR_DIR/s1send.out")"
if ! wait "$s2_pid"; then
    kill -0 "$s1_pid" 2> /dev/null || echo "S1 heard instead: $(cat "$AIR_DIR/s1.out")" >&2
    air_fail "S2 did not hear TEST1>APRS,RELAY*:hello within $relay_wait s: $(cat "$AIR_DIR/s2.out")"
fi
sent=$(awk '/#ok sent/ { print $1; exit }' "$AIR_DIR/s1send.out")
got=$(awk '/TEST1>APRS,RELAY\*:hello$/ { print $1; exit }' "$AIR_DIR/s2.out")
latency=$(awk -v a="$sent" -v b="$got" 'BEGIN { printf "%.3f", b - a }')

grep -q '^[0-9.]* \[1\] TEST1>APRS,RELAY\*:hello$' "$AIR_DIR/s2.out" ||
    air_fail "S2's frame is not the repeat as expected: $(cat "$AIR_DIR/s2.out")"
copies=$(grep -c 'TEST1>' "$AIR_DIR/s2.out")
((copies == 1)) || air_fail "S2 heard $copies TEST1 frames, not one: $(cat "$AIR_DIR/s2.out")"

if ! kill -0 "$s1_pid" 2> /dev/null; then
    wait "$s1_pid"
    air_fail "S1 heard a TEST1 frame on f1: $(cat "$AIR_DIR/s1.out")"
fi

# On the node's side: the frame came in on port 1 and went out once, on port 2.
node_has nodeN '{L2DIGI} KISS Post->Port (1) From(TEST1) To(APRS)' || air_fail "the node did not take S1's frame on port 1"
node_has nodeN '{L2} <SendKiss> Sending Frame Port(2)' || air_fail "the node logged no transmission on port 2"
sends=$(node_count nodeN '{L2} <SendKiss> Sending Frame Port(')
((sends == 1)) || air_fail "the node sent $sends frames, not one"
# Dire Wolf logs what it transmits as "[chanL] frame", or "[chanH] frame" when it goes out at once
# (a marked digipeater): channel 1 is the node's port 2.
grep -Eaq '^\[1[LH]\] TEST1>APRS,RELAY\*:hello' "$AIR_DIR/N.log" || air_fail "N's log shows no transmission of the repeat on channel 1"

air_pass "S1's frame was repeated by the node onto f2 as TEST1>APRS,RELAY*:hello, $latency s from S1's send to S2, and not back onto f1"
kill "$s1_pid" 2> /dev/null
wait "$s1_pid" 2> /dev/null
node_stop nodeN
exit 0
