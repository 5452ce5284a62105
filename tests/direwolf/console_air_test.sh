#!/usr/bin/env bash
# A station uses the node's console over the air: the node NODEN-10 runs on engine N (port 1 on f1,
# port 2 on f2) with [CLI] ACTIVE=YES; station S1, its own Dire Wolf on f1, connects to NODEN-10 in
# connected mode, gets the welcome, asks for the ports (P), the node info (I) and the stations heard
# on port 1 (J 1), which must list S1 itself (the node keeps that list from the raw frames it hears,
# as Dire Wolf never answers a heard-list request), then says BYE, gets the goodbye, and the node
# ends the link.
# Afterwards the engine must still deliver frames: whatever the node sent while ending the link did
# not wedge it.
# Usage: console_air_test.sh   (AIR_PORT_BASE: where free ports are looked for; BUILD_DIR: the build)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"
source "$here/kestrel_node.sh"

answer_wait=15
# Setting up the link: S1's channel access, SABM and UA, and a retry should the first one be lost.
connect_wait=30
# One exchange: S1's I frame, the node's reply and the engines' acknowledgements, a few seconds each way.
reply_wait=30
# After the link: carrier sense, channel access and the airtime of one UI frame.
frame_wait=10

welcome='** WELCOME TO KESTREL 0.97A BETA(NODEN-10)<0x0d><0x0d>'
ports='P(001) Port1 first soundcard left<0x0d>P(002) Port2 first soundcard right<0x0d>'
info='<0x0d>Digipeater Node(NODEN-10)<0x0d>Current Logged Users<0x0d>Port(1) Call(STAT1)<0x0d>Current Defined Listeners<0x0d>'
heard_head='Stations Heard on Port (001) Port1 first soundcard left<0x0d>'
goodbye='<0x0d>** GOODBYE!<0x0d>'

air_init "${AIR_PORT_BASE:-46700}"
node_find_bin
air_add N NODEN f1,f2
air_add S1 STAT1 f1
air_start

node_start nodeN N NODEN-10 "[CLI]" "ACTIVE=YES" "[LISTENER]" "RELAY=1,2,RELAY"
node_wait_log nodeN "$answer_wait" '{L2} Decode Args Port(2) Kind[g]' ||
    air_fail "the node did not come up on N within $answer_wait s"
node_has nodeN '{KESTREL} Registered <NODEN-10> rc(1)' || air_fail "the node was not registered"

# The whole session is one client, so that each command goes out only once the reply before it is in.
t0=$SECONDS
air_client S1 -T -v register STAT1 connect 1 STAT1 NODEN-10 "$connect_wait" \
    expect-data "$reply_wait" "$welcome" \
    data 1 STAT1 NODEN-10 'P<0x0d>' expect-data "$reply_wait" 'Port2 first soundcard right<0x0d>' \
    data 1 STAT1 NODEN-10 'I<0x0d>' expect-data "$reply_wait" 'Mode: NORMAL<0x0d>' \
    data 1 STAT1 NODEN-10 'J 1<0x0d>' expect-data "$reply_wait" 'Stations Heard on Port (001)' \
    data 1 STAT1 NODEN-10 'BYE<0x0d>' expect-disconnect "$reply_wait" > "$AIR_DIR/s1.out" 2>&1 ||
    air_fail "S1's session with the node failed: $(cat "$AIR_DIR/s1.out")"
session_time=$((SECONDS - t0))

# Everything the node sent S1, in one piece: the engines cut the replies into frames as they like.
transcript=$(sed -n 's/^[0-9.]* #D \[1\] NODEN-10>STAT1: //p' "$AIR_DIR/s1.out" | tr -d '\n')
printf '%s\n' "$transcript" > "$AIR_DIR/transcript.out"
expect_text() {
    [[ $transcript == *"$2"* ]] || air_fail "S1 did not get $1 ($2); it got: $transcript"
}
[[ $transcript == "$welcome"* ]] || air_fail "S1's first data is not the welcome ($welcome): $transcript"
expect_text "the port list" "$ports"
[[ $transcript != *'P(003)'* ]] || air_fail "the port list shows a port the engine does not have: $transcript"
expect_text "the node info" "$info"
expect_text "the heard list of port 1" "$heard_head"
heard=${transcript#*"$heard_head"}
[[ $heard =~ ^([^<]*<0x0d>)*STAT1\ +[0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9:]{8}\<0x0d\> ]] ||
    air_fail "the heard list of port 1 does not list STAT1: ${heard_head}${heard}"
grep -q '^[0-9.]* #d \[1\] NODEN-10>STAT1: \*\*\* DISCONNECTED From Station NODEN-10' "$AIR_DIR/s1.out" ||
    air_fail "S1's engine did not report the link ended by NODEN-10: $(cat "$AIR_DIR/s1.out")"

node_has nodeN '{KESTREL} Event <OnConnect>' || air_fail "the node logged no OnConnect event"
node_has nodeN '{KESTREL} (His) CONNECT Port(1) <STAT1>' || air_fail "the node did not log STAT1's connect on port 1"
node_wait_log nodeN 5 '{KESTREL} Link terminated' || air_fail "the node did not log the end of the link"
# Dire Wolf drops the data still queued for a link it is asked to end: the goodbye reaches S1, as the
# last data of the session, only because the node sends it before it asks for the disconnect.
[[ $transcript == *"$goodbye" ]] || air_fail "S1 did not get the goodbye ($goodbye) after BYE; it got: $transcript"
air_pass "S1 connected to NODEN-10 over the air, ran P, I and J 1 (S1 heard on port 1) and left with BYE (the goodbye received) in $session_time s"

# Dire Wolf still delivers frames to the node: nothing the node sent while ending the link wedged it.
air_client S1 send 1 'STAT1>APRS:after the session' > "$AIR_DIR/s1send.out" 2>&1 ||
    air_fail "S1 could not send: $(cat "$AIR_DIR/s1send.out")"
node_wait_log nodeN "$frame_wait" '{L2} GetHeader -> 1:Fm STAT1 To APRS <UI pid=F0' ||
    air_fail "the node heard nothing more from N after the session (S1's UI frame not delivered within $frame_wait s)"
if grep -E 'ERROR|Exception|Disconnected from AGWPE' "$(node_log nodeN)" > "$AIR_DIR/node-errors.out"; then
    air_fail "the node logged errors: $(head -5 "$AIR_DIR/node-errors.out")"
fi
air_pass "N still delivers frames to the node after the session"

node_stop nodeN
exit 0
