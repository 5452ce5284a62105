#!/usr/bin/env bash
# Mode SMART over real radios: the node NODEN-10 runs on engine N (port 1 on f1, port 2 on f2) with
# MODE=SMART and joins ports 1 and 2 under RELAY. Station S1 (STAT1, on f1) connects in connected
# mode to S2 (STAT2, on f2) via RELAY; both Dire Wolf instances talk AX.25 v2.0 with each other,
# since the node follows only SABM connections. Once STAT2 has accepted, the node acknowledges the
# frames of each hop itself. S1 sends three lines; S2 must get them once and in order and answers
# with two, which S1 must get once and in order. While the link is up, an operator on S1's engine
# (f1 is port 1 of the node) lists the node's circuits with the console command L. Then S1
# disconnects and both sides see the end. The node's log must show the circuit made, established,
# carrying frames both ways and destroyed, and neither station's link layer may report an error.
# Before judging, the script shows each frequency's traffic as N heard and sent it and what each
# station's link layer did: retries, REJ, RNR, polls after T1 time-outs, duplicate and
# out-of-sequence frames, and the times of the session.
# Usage: smart_air_test.sh   (AIR_PORT_BASE: where free ports are looked for; BUILD_DIR: the build;
#        SMART_AIR_HOLD: seconds the link then stays idle before S1 disconnects, for the timers;
#        SMART_AIR_CROSS=SECONDS: S2 sends its lines that long after it has accepted, without waiting
#        for S1's; about 2 makes them cross S1's on the air;
#        SMART_AIR_HANDOVER=EAGER|AX25: the node's [SMART] HANDOVER, unset: not written. With AX25
#        no frame may go on the air twice unless the node's T1 ran out, and nobody may send a REJ)
# The frames each frequency carried, all and the circuit's, are counted on the line "frames on the air: ...".
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"
source "$here/kestrel_node.sh"

answer_wait=15
# SABM and UA over two hops, and a few retries of the SABM should one be lost.
connect_wait=60
# Lines over two hops, with the stations' and the node's acknowledgements in between.
data_wait=60
# The operator's connect, welcome, L and BYE on f1, beside the circuit's own traffic.
console_wait=120
# DISC and UA over two hops.
end_wait=60

s1_lines=('STAT1 line 1 of 3<0x0d>' 'STAT1 line 2 of 3<0x0d>' 'STAT1 line 3 of 3<0x0d>')
s2_lines=('STAT2 reply 1 of 2<0x0d>' 'STAT2 reply 2 of 2<0x0d>')
operator=OPER1
# After three frames one way and two the other, each acknowledged on its hop.
circuit_line='Pid(1) (1:STAT1)->(2:STAT2) St(4) From[S2 R3-FALSE) To[S3 R2-FALSE) '
hold=${SMART_AIR_HOLD:-0}
[[ $hold =~ ^[0-9]+$ ]] || air_fail "SMART_AIR_HOLD must be a number of seconds"
cross=${SMART_AIR_CROSS:-}
[[ -z $cross || $cross =~ ^[0-9]+$ ]] || air_fail "SMART_AIR_CROSS must be a number of seconds"
handover=${SMART_AIR_HANDOVER:-}
[[ -z $handover || $handover == EAGER || $handover == AX25 ]] || air_fail "SMART_AIR_HANDOVER must be EAGER or AX25"
handover_lines=()
[[ -z $handover ]] || handover_lines=("[SMART]" "HANDOVER=$handover")

air_init "${AIR_PORT_BASE:-46900}"
node_find_bin
air_add N NODEN f1,f2
air_add S1 STAT1 f1
air_add S2 STAT2 f2
# Dire Wolf opens with SABME (v2.2) unless told that the other station knows only v2.0.
air_conf S1 "V20 STAT2"
air_conf S2 "V20 STAT1"
# A time of day on every frame each instance sends or hears, for the time line of the session.
for name in N S1 S2; do
    air_options "$name" -T %T
done
air_start

node_start nodeN N NODEN-10 "MODE=SMART" "TRACE=3" "[CLI]" "ACTIVE=YES" "[LISTENER]" "RELAY=1,2,RELAY" \
    "${handover_lines[@]}"
node_wait_log nodeN "$answer_wait" '{L2} Decode Args Port(2) Kind[g]' ||
    air_fail "the node did not come up on N within $answer_wait s"
node_has nodeN '{KESTREL} Registered <NODEN-10> rc(1)' || air_fail "the node was not registered"
node_has nodeN '{KESTREL} SMART       =TRUE' || air_fail "the node is not in mode SMART"
node_has nodeN '{L2D} Table Initialized' || air_fail "the node did not set up its circuit table"
if [[ $handover == AX25 ]]; then
    node_has nodeN '{KESTREL} HANDOVER    =AX25' || air_fail "the node does not hand over as AX25"
fi

# Each line goes as its own data message.
s1_data=() s2_data=()
for line in "${s1_lines[@]}"; do s1_data+=(data 1 STAT1 STAT2 "$line"); done
for line in "${s2_lines[@]}"; do s2_data+=(data 1 STAT2 STAT1 "$line"); done
# expect-data waits for a station's last line: what came before it is checked in the transcript.
s1_last=${s1_lines[-1]%<0x0d>}
s2_last=${s2_lines[-1]%<0x0d>}
if [[ -n $cross ]]; then
    s2_session=(listen "$cross" "${s2_data[@]}" expect-data "$data_wait" "$s1_last")
else
    s2_session=(expect-data "$data_wait" "$s1_last" "${s2_data[@]}")
fi

air_client_bg S2 "$AIR_DIR/s2.out" -T -v register STAT2 ready "$AIR_DIR/s2.ready" accept "$connect_wait" \
    "${s2_session[@]}" expect-disconnect $((console_wait + hold + end_wait))
s2_pid=$REPLY
air_wait_file "$AIR_DIR/s2.ready" 10 "$s2_pid" || air_fail "S2 could not register STAT2: $(cat "$AIR_DIR/s2.out")"

# S1 holds the link while the operator looks at the circuit, and disconnects once the operator is done.
t0=$SECONDS
air_client_bg S1 "$AIR_DIR/s1.out" -T -v register STAT1 connect 1 STAT1 STAT2,RELAY "$connect_wait" \
    "${s1_data[@]}" expect-data "$data_wait" "$s2_last" ready "$AIR_DIR/s1.replied" \
    wait-file "$AIR_DIR/console.done" "$console_wait" listen "$hold" disconnect 1 STAT1 STAT2 "$end_wait"
s1_pid=$REPLY
console_rc=1
if air_wait_file "$AIR_DIR/s1.replied" $((connect_wait + 2 * data_wait)) "$s1_pid"; then
    air_client S1 -T -v register "$operator" connect 1 "$operator" NODEN-10 "$connect_wait" \
        expect-data "$data_wait" 'WELCOME TO KESTREL' \
        data 1 "$operator" NODEN-10 'L<0x0d>' expect-data "$data_wait" 'Pid(1)' \
        data 1 "$operator" NODEN-10 'BYE<0x0d>' expect-disconnect "$data_wait" > "$AIR_DIR/console.out" 2>&1
    console_rc=$?
fi
: > "$AIR_DIR/console.done"
wait "$s1_pid"
s1_rc=$?
wait "$s2_pid"
s2_rc=$?
session_time=$((SECONDS - t0))

# Dire Wolf's frame lines as "TIME DIR CHANNEL SRC DST KIND CR NS NR PF": DIR is tx or rx; NS and
# NR are - where the kind has none.
frames_of() {  # frames_of LOG
    sed -nE 's/^\[([0-9][LH]|[0-9]\.[0-9]) ([0-9:]+)\] ([A-Z0-9-]+)>([A-Z0-9-]+)[^:]*:\(([A-Za-z]+) (cmd|res)(, n\(s\)=[0-7])?(, n\(r\)=[0-7])?, [pf]=([01]).*/\2|\1|\3|\4|\5|\6|\7|\8|\9/p' "$1" |
        awk -F'|' '{ ns = $7 == "" ? "-" : substr($7, length($7)); nr = $8 == "" ? "-" : substr($8, length($8))
                     print $1, (index($2, ".") ? "rx" : "tx"), substr($2, 1, 1), $3, $4, $5, $6, ns, nr, $9 }'
}

# What a station's link layer did on the circuit, counted from the frames it sent and heard. An
# I frame heard is in sequence when its N(S) is the one expected next, a duplicate when it is one
# of the last few taken (Dire Wolf answers both of the others with REJ in v2.0), else out of sequence.
link_report() {  # link_report NAME CALL PEER
    frames_of "$AIR_DIR/$1.log" | awk -v me="$2" -v peer="$3" -v name="$1" '
        ($4 == me && $5 == peer) || ($4 == peer && $5 == me) {
            kind = $6; cr = $7; ns = $8; pf = $10
            if ($2 == "tx") {
                if (kind == "I") {
                    if (ns == next_new) { n["i_new"]++; next_new = (next_new + 1) % 8 } else n["i_again"]++
                } else n["tx_" kind]++
                if (cr == "cmd" && pf == 1 && (kind == "RR" || kind == "RNR" || kind == "REJ")) n["polls"]++
            } else {
                if (kind == "I") {
                    back = (vr - 1 - ns + 16) % 8
                    if (ns == vr) { n["i_in_seq"]++; vr = (vr + 1) % 8; taken++ }
                    else if (back < taken && back < 4) n["i_dup"]++
                    else n["i_out_of_seq"]++
                } else n["rx_" kind]++
                if (cr == "res" && pf == 1 && kind != "UA" && kind != "DM") n["finals"]++
            }
        }
        END {
            printf "%s (%s): sent I %d new + %d again; heard I %d in sequence, %d duplicate, %d out of sequence\n",
                name, me, n["i_new"], n["i_again"], n["i_in_seq"], n["i_dup"], n["i_out_of_seq"]
            printf "%s (%s): sent SABM %d RR %d RNR %d REJ %d DISC %d UA %d DM %d; polls (RR/RNR/REJ cmd P=1) %d\n",
                name, me, n["tx_SABM"], n["tx_RR"], n["tx_RNR"], n["tx_REJ"], n["tx_DISC"], n["tx_UA"], n["tx_DM"], n["polls"]
            printf "%s (%s): heard SABM %d UA %d RR %d RNR %d REJ %d DISC %d DM %d FRMR %d; F=1 supervisory responses %d\n",
                name, me, n["rx_SABM"], n["rx_UA"], n["rx_RR"], n["rx_RNR"], n["rx_REJ"], n["rx_DISC"], n["rx_DM"], n["rx_FRMR"], n["finals"]
        }'
    grep -aE 'Protocol Error|timeouts|RETRYOUT' "$AIR_DIR/$1.log" > "$AIR_DIR/$1.errors"
    printf '%s (%s): link-layer error lines %d\n' "$1" "$2" "$(wc -l < "$AIR_DIR/$1.errors")"
    sed "s/^/$1: /" "$AIR_DIR/$1.errors"
}

# Each frequency as N heard and sent it: N hears every other transmission there.
for ch in 0 1; do
    frames_of "$AIR_DIR/N.log" | awk -v ch="$ch" '$3 == ch' > "$AIR_DIR/f$((ch + 1)).air"
    echo "---- f$((ch + 1)) (N's channel $ch; tx = sent by the node)"
    cat "$AIR_DIR/f$((ch + 1)).air"
done
echo "---- link layers"
link_report S1 STAT1 STAT2
link_report S2 STAT2 STAT1
declare -A sent_again=()
for ch in 0 1; do
    sent_again[$ch]=$(awk '$2 == "tx" && $6 == "I" && seen[$4 ">" $5 " " $8]++ { again++ } END { print again + 0 }' \
        "$AIR_DIR/f$((ch + 1)).air")
    printf 'node on f%d: I frames sent again with an N(S) already sent: %d\n' $((ch + 1)) "${sent_again[$ch]}"
done
circuit_frames() { awk '($4 == "STAT1" && $5 == "STAT2") || ($4 == "STAT2" && $5 == "STAT1")' "$1" | wc -l; }
printf 'frames on the air: f1 %d, f2 %d; of the circuit STAT1-STAT2: f1 %d, f2 %d (HANDOVER %s)\n' \
    "$(wc -l < "$AIR_DIR/f1.air")" "$(wc -l < "$AIR_DIR/f2.air")" "$(circuit_frames "$AIR_DIR/f1.air")" \
    "$(circuit_frames "$AIR_DIR/f2.air")" "${handover:-not set}"
# Times from S1's client: the connect, the exchange, the operator's part, the idle time, the disconnect.
stamp() { awk -v t="$1" 'index($0, t) { print $1; exit }' "$AIR_DIR/s1.out"; }
awk -v a="$(stamp '#ok registered STAT1')" -v b="$(stamp '#ok connected STAT1 to STAT2')" \
    -v c="$(stamp '#ok data from STAT2')" -v d="$(stamp "#ok found $AIR_DIR/console.done")" \
    -v e="$(stamp '#ok disconnected from STAT2')" -v h="$hold" -v total="$session_time" 'BEGIN {
    if (a == "" || b == "" || c == "" || d == "" || e == "") { printf "times: session %d s (not all steps done)\n", total; exit }
    printf "times: connect %.1f s, three lines and two back %.1f s, console %.1f s, idle %d s, disconnect %.1f s, session %.1f s (%.1f s without console and idle)\n",
        b - a, c - b, d - c, h, e - d - h, e - a, (e - a) - (d - c) - h }'

((s1_rc == 0)) || air_fail "S1's session with S2 through the node failed: $(cat "$AIR_DIR/s1.out")"
((s2_rc == 0)) || air_fail "S2's side of the session failed: $(cat "$AIR_DIR/s2.out")"
((console_rc == 0)) || air_fail "the operator's console session failed: $(cat "$AIR_DIR/console.out")"

# What each side's engine delivered on the link, in one piece: it must be every line once, in order.
transcript() {  # transcript FILE FROM TO
    sed -n "s/^[0-9.]* #D \[1\] $2>$3: //p" "$1" | tr -d '\n'
}
joined() { local IFS=; printf '%s' "$*"; }
got=$(transcript "$AIR_DIR/s2.out" STAT1 STAT2)
[[ $got == "$(joined "${s1_lines[@]}")" ]] || air_fail "S2 did not get S1's lines once and in order: $got"
got=$(transcript "$AIR_DIR/s1.out" STAT2 STAT1)
[[ $got == "$(joined "${s2_lines[@]}")" ]] || air_fail "S1 did not get S2's lines once and in order: $got"
grep -q '^[0-9.]* #d \[1\] STAT2>STAT1: \*\*\* DISCONNECTED From Station STAT2' "$AIR_DIR/s1.out" ||
    air_fail "S1's engine did not report the link ended: $(cat "$AIR_DIR/s1.out")"
grep -q '^[0-9.]* #d \[1\] STAT1>STAT2: \*\*\* DISCONNECTED From Station STAT1' "$AIR_DIR/s2.out" ||
    air_fail "S2's engine did not report the link ended by STAT1: $(cat "$AIR_DIR/s2.out")"
# A second CONNECTED on a side means a link reset (a SABM in the middle of the session).
for side in s1 s2; do
    connects=$(grep -c '^[0-9.]* #C \[1\] STAT' "$AIR_DIR/$side.out")
    ((connects == 1)) || air_fail "${side^^}'s engine reported $connects connects of the link, not one: $(cat "$AIR_DIR/$side.out")"
done
for name in S1 S2; do
    [[ ! -s $AIR_DIR/$name.errors ]] || air_fail "$name's link layer reported errors: $(head -3 "$AIR_DIR/$name.errors")"
done

# The AX.25 way sends a frame again only after its T1, and gives the stations nothing to reject.
if [[ $handover == AX25 ]]; then
    if ((sent_again[0] + sent_again[1] > 0)) && ! grep -a -q -F '{VL2TNC} <T1Tick> T1 Timer Tick' "$(node_log nodeN)"; then
        air_fail "the node sent I frames again (f1 ${sent_again[0]}, f2 ${sent_again[1]}) though its T1 never ran out"
    fi
    rejects=$(cat "$AIR_DIR/f1.air" "$AIR_DIR/f2.air" | awk '$6 == "REJ"' | wc -l)
    ((rejects == 0)) || air_fail "$rejects REJ frames went on the air"
fi

listing=$(transcript "$AIR_DIR/console.out" NODEN-10 "$operator")
[[ $listing == *"$circuit_line<0x0d>"* ]] ||
    air_fail "the console's L did not list the circuit as '$circuit_line': $listing"

# The node's side, in the order a circuit lives; frames go both ways while it is established. The
# log holds the engine's monitor texts, whose bytes above 0x7F make grep take it for binary unless
# told otherwise.
line_of() { grep -a -n -F -m1 -- "$1" "$(node_log nodeN)" | cut -d: -f1; }
previous=0
for text in '{L2D} <SABM> Detected' '{L2D} AX.25 not found, creating it' '{L2D} To->From with UA Starting' \
    '{L2D} DISC/DM/FRMR Detected Destroying Hop-To-Hop Link'; do
    at=$(line_of "$text")
    [[ -n $at ]] || air_fail "the node did not log '$text'"
    ((at > previous)) || air_fail "the node logged '$text' before the step ahead of it"
    previous=$at
done
established=$(line_of '{L2D} To->From with UA Starting')
for text in '{L2D} From->To Frame, Posted at lpFrom' '{L2D} To->From Frame, Posted at lpTo'; do
    at=$(line_of "$text")
    [[ -n $at ]] || air_fail "the node did not log '$text'"
    ((at > established && at < previous)) || air_fail "the node logged '$text' outside the established circuit"
done
if grep -a -E 'Exception|ERROR|Disconnected from AGWPE' "$(node_log nodeN)" > "$AIR_DIR/node-errors.out"; then
    air_fail "the node logged errors: $(head -5 "$AIR_DIR/node-errors.out")"
fi

air_pass "STAT1 and STAT2 talked through the node's circuit (listed as '$circuit_line'): every line arrived once and in order, with no link-layer error, and both saw the end"
node_stop nodeN
exit 0
