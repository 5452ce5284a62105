#!/usr/bin/env bash
# The node's AGWPE link never hands Dire Wolf data or a disconnect for a link the engine does not
# hold on the current connection (Dire Wolf 1.6 then stops delivering frames until restarted).
# link_safety drives the engine link against N; the station USER-1 on S connects to NODEN-10 over
# the air, gets a line and leaves; the link's connection is closed and opened again; USER-1
# connects again and the link's connection drops while USER-1 is still connected. Data and a
# disconnect for USER-1 are refused after it left, on the second connection and on the third; then
# N still answers R and still delivers the station's UI frame as a raw frame.
# Usage: link_safety_test.sh   (AIR_PORT_BASE: where free ports are looked for; BUILD_DIR: the build)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/harness.sh"
source "$here/kestrel_node.sh"

# Connecting, one data frame and disconnecting take a few seconds each with the engine's timing.
link_wait=30
# Everything link_safety waits for, added up, is below this.
program_wait=120

air_init "${AIR_PORT_BASE:-46400}"
program=$NODE_BUILD_DIR/tests/direwolf/link_safety
[[ -n $NODE_BUILD_DIR && -x $program ]] ||
    air_fail "no link_safety program in ${NODE_BUILD_DIR:-<no build dir>}/tests/direwolf (build the tests/direwolf targets)"
air_add N NODEN a
air_add S STATS a
air_start

mkdir -p "$AIR_DIR/sync"
"$program" --port "$(air_agw N)" --call NODEN-10 --station USER-1 --sync "$AIR_DIR/sync" --log "$AIR_DIR/link.log" \
    > "$AIR_DIR/link.out" 2>&1 < /dev/null &
link_pid=$!
AIR_BG_PIDS+=("$link_pid")
t0=$SECONDS

air_wait_file "$AIR_DIR/sync/registered" 20 "$link_pid" || air_fail "the link did not register NODEN-10: $(cat "$AIR_DIR/link.out")"
air_client_bg S "$AIR_DIR/station.out" -T register USER-1 connect 1 USER-1 NODEN-10 "$link_wait" \
    expect-data "$link_wait" 'hello user' disconnect 1 USER-1 NODEN-10 "$link_wait"
station_pid=$REPLY
wait "$station_pid" || air_fail "USER-1's connection to NODEN-10 failed: $(cat "$AIR_DIR/station.out")"
first_for=$((SECONDS - t0))

# The second time the station stays connected: the link's connection drops under its standing
# link. Dire Wolf then answers nothing more on that link (not even its DISC), so the station's
# engine would retry for about 40 s; the station just stays until the end.
air_wait_file "$AIR_DIR/sync/reconnected" 20 "$link_pid" ||
    air_fail "the link did not come back after the first drop: $(cat "$AIR_DIR/link.out")"
air_client_bg S "$AIR_DIR/station2.out" -T register USER-1 connect 1 USER-1 NODEN-10 "$link_wait" listen "$program_wait"

air_wait_file "$AIR_DIR/sync/listening" 30 "$link_pid" ||
    air_fail "the link did not come back and get its answer to R: $(cat "$AIR_DIR/link.out")"
air_client S send 1 'USER-1>APRS:after reconnect' > "$AIR_DIR/send.out" 2>&1 ||
    air_fail "S could not send: $(cat "$AIR_DIR/send.out")"

deadline=$((SECONDS + program_wait))
while kill -0 "$link_pid" 2> /dev/null && ((SECONDS < deadline)); do
    sleep 0.1
done
kill -0 "$link_pid" 2> /dev/null && air_fail "link_safety still running after $program_wait s"
wait "$link_pid" || air_fail "the link scenario failed: $(grep FAIL "$AIR_DIR/link.out")"

# Each refusal is the link's level-1 line; the four refused messages never went out.
refusals=$(grep -cF '{L2} ERROR No connected link Port(1) Call(USER-1), message not sent' "$AIR_DIR/link.log")
((refusals == 6)) || air_fail "expected 6 refusals in the link's log (data and disconnect, three times), found $refusals"
data_sent=$(grep -cF '{L2} <L2 Send> Port(1) DK[D]' "$AIR_DIR/link.log")
((data_sent == 1)) || air_fail "expected the one D on the standing link, the log shows $data_sent"
if grep -qF '{L2} <L2 Send> Port(1) DK[d]' "$AIR_DIR/link.log"; then
    air_fail "the link sent a disconnect for a link that was gone"
fi
# The new connection started clean: registered again and asked for raw frames again.
registrations=$(grep -cF '{L2} <L2 Send> Port(0) DK[X]' "$AIR_DIR/link.log")
((registrations == 3)) || air_fail "expected a registration on each of the three connections, found $registrations"

air_pass "USER-1 connected, got data and left ($first_for s); data and disconnect for it were refused after it" \
    "left, on the next connection and on one more that came after a drop under its standing link;" \
    "N still answered R and delivered a frame ($((SECONDS - t0)) s in all)"
exit 0
