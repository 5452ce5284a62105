#!/usr/bin/env bash
# The usual APRS path over real radios, with the node configured by examples/KESTREL.INI: its engine
# N has two channels, port 1 on f1 and port 2 on f2; station S1 is on f1 and S2 on f2. S1 sends
# TEST1>APRS,WIDE1-1,WIDE2-1:hello twice, a few seconds apart; S2 must hear it once, as
# TEST1>APRS,NODEN-10*,WIDE2-1:hello (the node's call in place of the used-up WIDE1-1, as Dire Wolf's
# own digipeater sends it), and the second copy must be refused as a duplicate.
# The example is taken as it is, with its CALLSIGN (and the NODE listener's call) replaced by the
# node's, its TCP_PORT by N's AGW port, TRACE raised to 5 for the log checks, and its listeners
# joining the two ports as its comment says (1,2 for 1,1).
# Usage: aprs_air_test.sh   (AIR_PORT_BASE: where free ports are looked for; BUILD_DIR: the build)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"
source "$here/kestrel_node.sh"

answer_wait=15
# S1's channel access and airtime, then the repeat (sent at once: its digipeater is marked) and its airtime.
relay_wait=15
# S1's second copy goes this long after the first; well inside the example's DUPE_SECONDS=30.
copy_gap=5
# After S2 heard the repeat, the second copy and a repeat of it would have come within this.
copy_wait=$((copy_gap + 12))
frame='TEST1>APRS,WIDE1-1,WIDE2-1:hello'
repeat='TEST1>APRS,NODEN-10*,WIDE2-1:hello'

air_init "${AIR_PORT_BASE:-47100}"
node_find_bin
air_add N NODEN f1,f2
air_add S1 STAT1 f1
air_add S2 STAT2 f2
air_start

example=$here/../../examples/KESTREL.INI
[[ -r $example ]] || air_fail "no example configuration at $example"
mapfile -t ini < <(sed -e 's/N0CALL-10/NODEN-10/g' -e "s/^TCP_PORT=.*/TCP_PORT=$(air_agw N)/" \
    -e 's/^TRACE=.*/TRACE=5/' -e 's/^\([A-Z0-9]*\)=1,1,/\1=1,2,/' "$example")
node_start nodeN N NODEN-10 "${ini[@]}"
# The parameter answer for port 2 comes after the engine took the request for raw frames.
node_wait_log nodeN "$answer_wait" '{L2} Decode Args Port(2) Kind[g]' ||
    air_fail "the node did not come up on N within $answer_wait s"
node_has nodeN '{KESTREL} Registered <NODEN-10> rc(1)' || air_fail "the node was not registered"
for listener in 'Alias(NODE) Port(1)<->(2) Call(NODEN-10)' 'Alias(FILLIN) Port(1)<->(2) Call(WIDE1-1)' \
    'Alias(WIDE21) Port(1)<->(2) Call(WIDE2-1)' 'Alias(WIDE22) Port(1)<->(2) Call(WIDE2-2)'; do
    node_has nodeN "$listener" || air_fail "the node did not load the example's listener $listener"
done
node_has nodeN '{KESTREL} DUPE SECONDS=30' || air_fail "the node did not take the example's DUPE_SECONDS"

# S2 prints every frame it hears, so that a second copy shows too.
air_listen S2 s2.out expect 1 "$relay_wait" "$repeat" listen "$copy_wait"
s2_pid=$REPLY
# S1 never hears its own transmissions: any TEST1 frame on f1 is a repeat on the wrong port.
air_listen S1 s1.out none any 60 TEST1
s1_pid=$REPLY

air_client S1 -T -v send 1 "$frame" listen "$copy_gap" send 1 "$frame" > "$AIR_DIR/s1send.out" 2>&1 ||
    air_fail "S1 could not send: $(cat "$AIR_DIR/s1send.out")"
if ! wait "$s2_pid"; then
    kill -0 "$s1_pid" 2> /dev/null || echo "S1 heard instead: $(cat "$AIR_DIR/s1.out")" >&2
    air_fail "S2 did not hear $repeat within $relay_wait s: $(cat "$AIR_DIR/s2.out")"
fi
sends=$(grep -c '#ok sent' "$AIR_DIR/s1send.out")
((sends == 2)) || air_fail "S1 sent $sends copies, not two: $(cat "$AIR_DIR/s1send.out")"

grep -q "^[0-9.]* \[1\] TEST1>APRS,NODEN-10\*,WIDE2-1:hello$" "$AIR_DIR/s2.out" ||
    air_fail "S2's frame is not the repeat as expected: $(cat "$AIR_DIR/s2.out")"
copies=$(grep -c 'TEST1>' "$AIR_DIR/s2.out")
((copies == 1)) || air_fail "S2 heard $copies TEST1 frames, not one: $(cat "$AIR_DIR/s2.out")"

if ! kill -0 "$s1_pid" 2> /dev/null; then
    wait "$s1_pid"
    air_fail "S1 heard a TEST1 frame on f1: $(cat "$AIR_DIR/s1.out")"
fi

# On the node's side: both copies came in on port 1, the first went out once on port 2, and the
# second was refused as a duplicate.
heard=$(node_count nodeN '{L2DIGI} KISS Post->Port (1) From(TEST1) To(APRS)')
((heard == 2)) || air_fail "the node took $heard of S1's frames on port 1, not two"
repeats=$(node_count nodeN '{L2} <SendKiss> Sending Frame Port(')
((repeats == 1)) || air_fail "the node sent $repeats frames, not one"
node_has nodeN '{KESTREL} <OnDigi> Duplicate of a frame repeated ' ||
    air_fail "the node did not log the second copy as a duplicate"
# Dire Wolf logs what it transmits as "[chanL] frame", or "[chanH] frame" when it goes out at once
# (a marked digipeater): channel 1 is the node's port 2.
transmitted=$(grep -Eac "^\[1[LH]\] TEST1>APRS,NODEN-10\*,WIDE2-1:hello" "$AIR_DIR/N.log")
((transmitted == 1)) || air_fail "N's log shows $transmitted transmissions of the repeat on channel 1, not one"

air_pass "S1's $frame, sent twice $copy_gap s apart, was heard on f2 once as $repeat"
kill "$s1_pid" 2> /dev/null
wait "$s1_pid" 2> /dev/null
node_stop nodeN
exit 0
