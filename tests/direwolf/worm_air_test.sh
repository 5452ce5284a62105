#!/usr/bin/env bash
# Two nodes joined by the worm tunnel, each on its own radio: node A runs on engine NA (one channel,
# f1), node B on engine NB (one channel, f2); station S1 is on f1 and S2 on f2. Node A's TCP
# listener LA tunnels to node B (route LB, worm address 127.0.0.3), whose TCP listener LB transmits
# on its port 1. S1 sends S1>APRS,LA,LB:hello; S2 must hear it once as S1>APRS,LA*,LB*:hello (both
# H bits: A marks LA, B marks LB), and nothing of it may go out on f1.
# Usage: worm_air_test.sh   (AIR_PORT_BASE: where free ports are looked for; BUILD_DIR: the build)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"
source "$here/kestrel_node.sh"

answer_wait=15
# S1's channel access and airtime, the tunnel (connect, announcement, frame) and NB's airtime.
relay_wait=15
# After S2 heard the frame, a second copy would have come within this.
stray_margin=2
address_a=127.0.0.2
address_b=127.0.0.3

air_init "${AIR_PORT_BASE:-47000}"
node_find_bin
air_add NA NODEA f1
air_add NB NODEB f2
air_add S1 STAT1 f1
air_add S2 STAT2 f2
node_free_port
worm_a=$REPLY
node_free_port
worm_b=$REPLY
air_start

node_start nodeB NB NODEB "[L2WORM]" "BIND=$address_b" "[LISTENER]" "LB=1,1,LB,TCP:$worm_b"
node_start nodeA NA NODEA "[L2WORM]" "BIND=$address_a" "[LISTENER]" "LA=1,1,LA,TCP:$worm_a" \
    "[ROUTES]" "LB=$address_b:$worm_b"
# The parameter answer for port 1 comes after the engine took the request for raw frames.
for node in nodeA nodeB; do
    node_wait_log "$node" "$answer_wait" '{L2} Decode Args Port(1) Kind[g]' ||
        air_fail "$node did not come up on its engine within $answer_wait s"
done
node_has nodeA "{L2WS} Listener Active at TCP(*.$worm_a) Port(1) Call(LA)" || air_fail "node A's worm server is not up"
node_has nodeB "{L2WS} Listener Active at TCP(*.$worm_b) Port(1) Call(LB)" || air_fail "node B's worm server is not up"
node_has nodeA "{L2WORM} New Route Entry Added Call(LB) Addr($address_b:$worm_b)" || air_fail "node A has no route to LB"

# S2 hears the tunnelled frame once, with every H bit shown; S1 never hears its own transmission,
# so an S1 frame on f1 is node A repeating it on its own radio.
air_heard_once S1 S2 'S1>APRS,LA,LB:hello' 'S1>APRS,LA*,LB*:hello' "$relay_wait" "$stray_margin"
latency=$REPLY

# Node A took the frame on port 1 and sent it through the tunnel, never on its radio.
node_has nodeA '{L2DIGI} KISS Post->Port (1) From(S1) To(APRS)' || air_fail "node A did not take S1's frame on port 1"
node_has nodeA '{L2WORM} Sending Frame thru the Worm Tunnel with Digi(LB)' || air_fail "node A did not tunnel the frame"
node_has nodeA '{L2WORM} <OnL2WCConnect> Route Found, now marked as active' || air_fail "node A's route to LB never connected"
sends=$(node_count nodeA '{L2} <SendKiss> Sending Frame Port(')
((sends == 0)) || air_fail "node A sent $sends frames on its radio"
# Node B took it from 127.0.0.2 and transmitted it once on its port 1.
node_has nodeB "{L2WS} Routing Frame from Addr($address_a:" || air_fail "node B got no announcement from $address_a"
node_has nodeB '{L2WORM} <OnL2WSData> Sent thru Port(1)' || air_fail "node B did not transmit the tunnelled frame"
sends=$(node_count nodeB '{L2} <SendKiss> Sending Frame Port(')
((sends == 1)) || air_fail "node B sent $sends frames, not one"
# Dire Wolf logs what it transmits as "[0L] frame", or "[0H]" when it goes out at once (a marked
# digipeater), with '*' after the last digipeater whose H bit is set only.
grep -Eaq '^\[0[LH]\] S1>APRS,LA,LB\*:hello' "$AIR_DIR/NB.log" || air_fail "NB's log shows no transmission of the frame"
if grep -Eaq '^\[0[LH]\] S1>' "$AIR_DIR/NA.log"; then
    air_fail "NA transmitted an S1 frame: $(grep -Ea '^\[0[LH]\] S1>' "$AIR_DIR/NA.log")"
fi

air_pass "S1's frame crossed the tunnel from node A to node B and was heard on f2 as S1>APRS,LA*,LB*:hello, $latency s from S1's send to S2, and not on f1"
node_stop nodeA
node_stop nodeB
exit 0
