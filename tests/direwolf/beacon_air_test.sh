#!/usr/bin/env bash
# The node's UI beacon over the air: the node NODEN-10 runs on engine N (port 1 on f1, port 2 on f2)
# with [BEACON] EVERY=60000 and ID=BEACON WIDE1-1 (destination BEACON, via WIDE1-1). Its first cycle
# goes out as soon as the engine has told its ports: station S1 on f1 and S2 on f2 each hear
# NODEN-10>BEACON,WIDE1-1:<text> once, and no second copy follows within a margin.
# Usage: beacon_air_test.sh   (AIR_PORT_BASE: where free ports are looked for; BUILD_DIR: the build)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"
source "$here/kestrel_node.sh"

text='Kestrel node on the air'
beacon="NODEN-10>BEACON,WIDE1-1:$text"
# The node's start and the engine's answers (about a second), then the channel access and airtime
# of one frame per port; the two ports send independently.
beacon_wait=20
# A second copy on either port (a cycle started twice, or a frame sent twice) would come within
# this; the next regular cycle is a minute away.
repeat_margin=8

air_init "${AIR_PORT_BASE:-46800}"
node_find_bin
air_add N NODEN f1,f2
air_add S1 STAT1 f1
air_add S2 STAT2 f2
air_start

# Both stations listen before the node starts: the beacon leaves at once.
air_listen S1 s1.out expect 1 "$beacon_wait" "$beacon" listen "$repeat_margin"
s1_pid=$REPLY
air_listen S2 s2.out expect 1 "$beacon_wait" "$beacon" listen "$repeat_margin"
s2_pid=$REPLY

t0=$(date +%s.%N)
node_start nodeN N NODEN-10 "[BEACON]" "EVERY=60000" "TEXT=$text" "ID=BEACON WIDE1-1"

# heard_once NAME PID OUT FREQ: the station heard the beacon, exactly once and exactly as sent.
heard_once() {
    local name=$1 pid=$2 out=$AIR_DIR/$3 freq=$4 copies
    wait "$pid" || air_fail "$name did not hear $beacon on $freq within $beacon_wait s: $(cat "$out")"
    grep -qxF -- "$beacon" <(sed 's/^[0-9.]* \[1\] //' "$out") ||
        air_fail "$name heard the beacon, but not as sent ($beacon): $(cat "$out")"
    copies=$(grep -c 'NODEN-10>' "$out")
    ((copies == 1)) || air_fail "$name heard $copies frames from NODEN-10 on $freq, not one: $(cat "$out")"
}
heard_once S1 "$s1_pid" s1.out f1
heard_once S2 "$s2_pid" s2.out f2
first_heard=$(awk '/NODEN-10>BEACON/ { print $1; exit }' "$AIR_DIR/s1.out" "$AIR_DIR/s2.out" | sort -n | head -1)
after=$(awk -v a="$t0" -v b="$first_heard" 'BEGIN { printf "%.1f", b - a }')

# The engine sent one frame on each of its channels: channel 0 is port 1, channel 1 port 2.
for channel in 0 1; do
    sent=$(grep -Eac "^\[${channel}[LH]\] NODEN-10>BEACON,WIDE1-1:" "$AIR_DIR/N.log")
    ((sent == 1)) || air_fail "N logged $sent beacon transmissions on channel $channel, not one"
done
node_has nodeN '{L2Beacon} L2 BroadCast Object started' || air_fail "the node did not log the beacon's start"
air_pass "S1 on f1 and S2 on f2 each heard $beacon once, the first $after s after the node started, and no copy within $repeat_margin s"

node_stop nodeN
exit 0
