#!/usr/bin/env bash
# The node against real Dire Wolf engines: it registers its callsign and gets result 1, takes the
# port list and the version, asks each port it was told about for its parameters, and gets the
# raw frames the engine hears.
#   mono:   node NODEN-10 on N (one channel); station A on the same frequency sends a UI frame.
#   stereo: node NODEM-10 on M (ACHANNELS 2): two ports, and no requests for the four "INVALID
#           CHANNEL" entries that follow them in the engine's list.
# Usage: node_connect_test.sh   (AIR_PORT_BASE: where free ports are looked for; BUILD_DIR: the build)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"
source "$here/kestrel_node.sh"

# From start to the last answer takes about a second: Dire Wolf reads a new client up to a second late.
answer_wait=15
# Carrier sense, the random channel-access wait and about 0.6 s of airtime.
frame_wait=10

air_init "${AIR_PORT_BASE:-46200}"
node_find_bin
air_add N NODEN a
air_add A STATA a
air_add M NODEM f1,f2
air_start

# What the engine itself says its version is, asked by a plain client.
engine_version=$(air_client N version) || air_fail "Dire Wolf N does not answer R"
engine_version=${engine_version#\#version }
[[ $engine_version =~ ^[0-9]+\.[0-9]+$ ]] || air_fail "unexpected version answer from Dire Wolf: $engine_version"

node_start nodeN N NODEN-10
node_start nodeM M NODEM-10
t0=$SECONDS

# The parameters of the last port come last: everything else has been answered by then.
node_wait_log nodeN "$answer_wait" '{L2} Decode Args Port(1) Kind[g]' ||
    air_fail "node on N: no parameter answer for port 1 within $answer_wait s"
node_wait_log nodeM "$answer_wait" '{L2} Decode Args Port(2) Kind[g]' ||
    air_fail "node on M: no parameter answer for port 2 within $answer_wait s"
ready_after=$((SECONDS - t0))

for node in nodeN nodeM; do
    call=${node#node}
    call=NODE$call-10
    node_has "$node" '{L2} Connected with AGWPE' || air_fail "$node never connected"
    node_has "$node" "{KESTREL} Event <OnAGWUp> AGWPE($call)" || air_fail "$node: no OnAGWUp event"
    node_has "$node" "{KESTREL} Registered <$call> rc(1)" ||
        air_fail "$node: registration of $call not answered with 1: $(grep -F 'Registered' "$(node_log "$node")")"
    node_has "$node" "{KESTREL} Version=$engine_version" ||
        air_fail "$node: version not logged as $engine_version: $(grep -F 'Version=' "$(node_log "$node")")"
    node_has "$node" "{KESTREL} Event <OnPort> AGWPE($call)" || air_fail "$node: no OnPort event"
    node_has "$node" '{L2} Decode Args Port(1) Kind[G] {00} <> <> Len(' || air_fail "$node: the port list was not decoded"
    # The registration goes out before anything else the node asks.
    x_at=$(node_line_no "$node" '{L2} <L2 Send> Port(0) DK[X]')
    g_at=$(node_line_no "$node" '{L2} <L2 Send> Port(0) DK[G]')
    if [[ -z $x_at || -z $g_at ]] || ((x_at > g_at)); then
        air_fail "$node: X was not sent before G"
    fi
    for kind in R k m; do
        node_has "$node" "{L2} <L2 Send> Port(0) DK[$kind]" || air_fail "$node: did not ask for $kind"
    done
    if grep -E 'ERROR|Exception|Disconnected from AGWPE' "$(node_log "$node")" > "$AIR_DIR/$node-errors.out"; then
        air_fail "$node logged errors: $(head -5 "$AIR_DIR/$node-errors.out")"
    fi
done

# Ports are asked for as far as the leading count of the list goes, and no further.
ports_asked() {
    local node=$1 count=$2 port
    for ((port = 1; port <= count; port++)); do
        for kind in H g; do
            node_has "$node" "{L2} <L2 Send> Port($port) DK[$kind]" || air_fail "$node: no $kind request for port $port"
        done
        node_has "$node" "{L2} Decode Args Port($port) Kind[g] {00} <> <> Len(" ||
            air_fail "$node: no parameter answer decoded for port $port"
    done
    for ((port = count + 1; port <= 16; port++)); do
        if node_has "$node" "{L2} <L2 Send> Port($port) DK[g]" || node_has "$node" "{L2} <L2 Send> Port($port) DK[H]"; then
            air_fail "$node asked for port $port, which the engine lists as an invalid channel"
        fi
    done
}
ports_asked nodeN 1
ports_asked nodeM 2
if node_has nodeN 'Kind[H]' || node_has nodeM 'Kind[H]'; then
    echo "note: Dire Wolf now answers H (heard lists)"
fi
air_pass "the node registered, got the version $engine_version and the port lists (1 and 2 ports) in ${ready_after} s"

# Raw frames were asked for: a frame on the air reaches the node as K on its port 1.
air_client A send 1 'TEST1>APRS:hello node' > "$AIR_DIR/a.out" 2>&1 || air_fail "A could not send: $(cat "$AIR_DIR/a.out")"
t0=$SECONDS
node_wait_log nodeN "$frame_wait" '{L2} Decode KISS Port(1) Kind[K]' ||
    air_fail "node on N got no raw frame within $frame_wait s of A's transmission"
# Monitoring is on as well: the same frame also comes as U (monitor text), which the link reads.
node_wait_log nodeN 2 '{L2} GetHeader -> 1:Fm TEST1 To APRS <UI pid=F0 Len=10' ||
    air_fail "node on N got no monitored copy (U) of A's frame"
air_pass "a frame A sent reached the node as a raw frame within $((SECONDS - t0)) s"

node_stop nodeN
node_stop nodeM
air_pass "both nodes ended cleanly on SIGTERM"
exit 0
