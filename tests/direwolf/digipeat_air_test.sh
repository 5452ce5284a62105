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

# S2 hears the repeat once; S1 never hears its own transmission, so a TEST1 frame on f1 is the
# repeat on the wrong port.
air_heard_once S1 S2 'TEST1>APRS,RELAY:hello' 'TEST1>APRS,RELAY*:hello' "$relay_wait" "$stray_margin"
latency=$REPLY

# On the node's side: the frame came in on port 1 and went out once, on port 2.
node_has nodeN '{L2DIGI} KISS Post->Port (1) From(TEST1) To(APRS)' || air_fail "the node did not take S1's frame on port 1"
node_has nodeN '{L2} <SendKiss> Sending Frame Port(2)' || air_fail "the node logged no transmission on port 2"
sends=$(node_count nodeN '{L2} <SendKiss> Sending Frame Port(')
((sends == 1)) || air_fail "the node sent $sends frames, not one"
# Dire Wolf logs what it transmits as "[chanL] frame", or "[chanH] frame" when it goes out at once
# (a marked digipeater): channel 1 is the node's port 2.
grep -Eaq '^\[1[LH]\] TEST1>APRS,RELAY\*:hello' "$AIR_DIR/N.log" || air_fail "N's log shows no transmission of the repeat on channel 1"

air_pass "S1's frame was repeated by the node onto f2 as TEST1>APRS,RELAY*:hello, $latency s from S1's send to S2, and not back onto f1"
node_stop nodeN
exit 0
