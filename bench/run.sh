#!/usr/bin/env bash
# Measures the node's digipeat path over loopback TCP against the floor of this architecture
# (the echo relay, an AGWPE client that sends every raw frame straight back). Builds Release with
# the benchmarks into build-bench, then prints one "name figure value" line per figure and a
# verdict line per goal. Every run is bounded in frames and in time and ends by itself.
#
# Frames per second alone measure whichever side is slower, and the generator can be it. So each
# throughput run also tells, between the end of the warm-up and the last return, the CPU time per
# frame of the subject (the relay or the node: user plus system of all its threads) and of the
# generator, and the share of one core each kept busy (cpu_pct, gen_cpu_pct). The node's CPU per
# frame over the relay's (cpu_ratio) is the figure that compares the node with its floor whatever
# paces the run. Loopback TCP charges part of the receiving side's work to the sender, alike for
# the relay and the node, so the ratio stays fair. The relay and the node take turns, and the
# ratio is taken turn by turn, then the median of the turns' ratios: the two runs of a turn follow
# each other, while the speed of a shared machine drifts over a whole bench run (a ratio of the
# two sides' medians, cpu_ratio_of_medians, can pair a run in a slow minute with one in a fast one).
#
# The limit line of a run names what paces it. In this closed loop a side that is busy (at least
# 90% of a core) is the one the other waits for: "limit: load generator" when the generator is
# busy and the subject's share is more than 10 points below it, so the figures are the harness's;
# "limit: subject" when the subject is busy, or both are. When neither is busy, the two mostly take
# turns (each reads the whole batch the other sent, then answers it), so frames per second follow
# the sum of both sides' work per batch and the wake-ups between them: "limit: round trip", with
# the side that holds the larger share of it named.
#
# The SMART set runs connections through the node in mode SMART, one circuit and then 100 at
# once (A1..A100 on port 1 calling B1..B100 on port 2): the generator plays the engine and both
# stations of each, sets every circuit up (SABM, UA) and sends the same number of I-frames both
# ways. A station sends its next I-frame once the node has acknowledged the one before, and
# acknowledges what it receives with one RR per read. Window 1 is the steady case: the node never
# refuses during the flow and its answers to one read stay small. The node re-sends from the first
# frame not acknowledged on every hand-over, so each frame outstanding beyond the first adds
# copies, and at 100 circuits a window of 6 or 7 makes the answers to one read overflow the
# node's output bound (frames dropped, circuits waiting for the node's FRACK).
# The echo relay does the same I/O with the same frames, a frame "delivered" when it comes back.
# Every frame's text must arrive once and in order at the far station; the copies that go-back-N
# sends again are counted apart (duplicates_per_frame). Then the node's memory is read twice: at
# the end of the flow (peak_rss_kb) and once every circuit's queue is full (full_rss_kb): the
# called stations refuse (RNR) while the calling ones go on until the node refuses them, and
# finally take all the node held.
#
# The tunnel set runs frames through two nodes joined by the worm tunnel: node A's TCP listener
# LA (worm server on 127.0.0.2) sends every frame heard on its port 1 with the path LA,LB to node
# B (worm server on 127.0.0.3, the same port number), whose listener LB transmits it on its port
# 1. The generator plays both engines; a frame must leave B once, in order, with LA and LB marked.
# Its floor is two relay processes doing the same I/O: one an AGW client of engine A that sends
# every raw frame over one TCP connection to the other, an AGW client of engine B that hands it
# on as K. CPU per frame is both nodes' together against both relays' together, and a side's
# share of a core (cpu_pct, for the limit line) is its busier process's, each on a core of its own.
#
# The brutus set offers BRUTUS_RATE frames a second (2,000) for RATE_SECONDS to the node in mode
# BRUTUS with KEEP 5 and its cache ticking every BRUTUS_TIMEOUT ms (200, the shortest, so that a
# run holds many ticks), beside the same run against the echo relay. Every frame comes from a
# station of its own, so each is a station pair the cache keeps: every tick sends again as many
# frames as the cache holds (1,000 at most, its bound). The copies are the frames' own bytes,
# counted apart (resends_per_frame), not as duplicates; more than KEEP copies of a frame fail the
# run. The frames still in flight when a tick's copies begin to come back are the ones the tick
# may hold up (tick_frames), and their latency is told apart (tick_p99_us). CPU per frame is of
# these rate runs, the node's over the relay's turn by turn (cpu_ratio), the ticks' CPU included.
#
#   bench/run.sh             every set (about three minutes)
#   RUNS=smart bench/run.sh  some sets only: digi (the digipeat path), smart, tunnel, brutus
#   REPEAT=1 bench/run.sh    one try per throughput or brutus figure instead of the median of five
#                            (SMART, tunnel and brutus: three)
#   WINDOW=256 bench/run.sh  frames in flight in the digipeat throughput runs (default 64)
#   SMART_WINDOW=3 bench/run.sh  a SMART station's unacknowledged I-frames at most (default 1)
#   TUNNEL_COUNT=200000 bench/run.sh  frames per tunnel throughput run (default 100000)
#   BRUTUS_RATE=4000 bench/run.sh  frames per second of the brutus runs (default 2000); BRUTUS_KEEP
#                            and BRUTUS_TIMEOUT set the node's [BRUTUS] KEEP and TIMEOUT (5, 200)
#
# Exit status: 0 when every run returned every frame intact, 1 otherwise (goals only print).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
REPEAT=${REPEAT:-5}
MAX_COUNT=${MAX_COUNT:-200000}      # frames per throughput run at trace level 1
TRACE5_COUNT=${TRACE5_COUNT:-20000} # trace level 5 writes kilobytes of log per frame
LONG_COUNT=${LONG_COUNT:-1000000}
RATE=${RATE:-1000}
RATE_SECONDS=${RATE_SECONDS:-5}
WINDOW=${WINDOW:-64}
RUNS=${RUNS:-digi smart tunnel brutus}
SMART_REPEAT=${SMART_REPEAT:-$((REPEAT < 3 ? REPEAT : 3))}
SMART_COUNT=${SMART_COUNT:-20000}   # I-frames delivered per SMART run, both ways and all circuits
SMART_CIRCUITS=${SMART_CIRCUITS:-1 100}
SMART_WINDOW=${SMART_WINDOW:-1}
TUNNEL_REPEAT=${TUNNEL_REPEAT:-$((REPEAT < 3 ? REPEAT : 3))}
TUNNEL_COUNT=${TUNNEL_COUNT:-100000}
BRUTUS_REPEAT=${BRUTUS_REPEAT:-$((REPEAT < 3 ? REPEAT : 3))}
BRUTUS_RATE=${BRUTUS_RATE:-2000}
BRUTUS_KEEP=${BRUTUS_KEEP:-5}
BRUTUS_TIMEOUT=${BRUTUS_TIMEOUT:-200}
for set in $RUNS; do
    [[ "$set" == digi || "$set" == smart || "$set" == tunnel || "$set" == brutus ]] ||
        { echo "RUNS takes digi, smart, tunnel and brutus, not $set" >&2; exit 2; }
done
runs() { [[ " $RUNS " == *" $1 "* ]]; }

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON >/dev/null
if ! built=$(ninja -C "$BUILD" kestrel loadgen echorelay tunnelrelay 2>&1); then
    echo "$built" | tail -20 >&2
    exit 2
fi

KESTREL=$BUILD/src/kestrel
LOADGEN=$BUILD/bench/loadgen
ECHORELAY=$BUILD/bench/echorelay
TUNNELRELAY=$BUILD/bench/tunnelrelay
WORK=$(mktemp -d /tmp/kestrel-bench.XXXXXX)
PEER_PIDS=()
cleanup() {
    for pid in "${PEER_PIDS[@]}"; do
        kill -0 "$pid" 2>/dev/null && kill -TERM "$pid" 2>/dev/null
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# With two cores or more the generator and the peer each get a core of their own, as an engine and
# the node would beside a radio. Left to the scheduler (PIN=0) both often share one core, and the
# relay's figure becomes the bare cost of a copy, which says nothing about this architecture.
# The far end of a tunnel gets a third core where there is one.
GEN_CPU=()
PEER_CPU=()
FAR_CPU=()
if [[ "${PIN:-1}" != 0 ]] && command -v taskset >/dev/null && [[ $(nproc) -ge 2 ]]; then
    GEN_CPU=(taskset -c 0)
    PEER_CPU=(taskset -c 1)
    FAR_CPU=(taskset -c "$([[ $(nproc) -ge 3 ]] && echo 2 || echo 1)")
fi
FAILED=0

# write_ini DIR PORT TRACE MODE [LINES]: a node that digipeats port 1 <-> 2 through RELAY, with
# LINES (further sections) at the end.
write_ini() {
    cat >"$1/KESTREL.INI" <<EOF
[KESTREL]
IP_ADDRESS=127.0.0.1
TCP_PORT=$2
CALLSIGN=N0CALL-10
DEBUG=YES
TRACE=$3
LOGFILE=$1/KESTREL.LOG
MODE=$4
RECONNECT=NOT
[CLI]
ACTIVE=NOT
[LISTENER]
RELAY=1,2,RELAY
${5:-}
EOF
}

# write_tunnel_ini DIR PORT CALLSIGN ADDRESS LISTENER WORM-PORT [ROUTE]: a node whose TCP
# listener LISTENER on port 1 has its worm server at ADDRESS:WORM-PORT, with ROUTE=HOST:PORT.
write_tunnel_ini() {
    cat >"$1/KESTREL.INI" <<EOF
[KESTREL]
IP_ADDRESS=127.0.0.1
TCP_PORT=$2
CALLSIGN=$3
DEBUG=YES
TRACE=1
LOGFILE=$1/KESTREL.LOG
MODE=NORMAL
RECONNECT=NOT
[CLI]
ACTIVE=NOT
[L2WORM]
BIND=$4
[LISTENER]
$5=1,1,$5,TCP:$6
[ROUTES]
${7:-}
EOF
}

# stop_peers KIND PID...: a node is told to shut down; a relay ends when the generator closes.
stop_peers() {
    local kind=$1
    shift
    for _ in $(seq 50); do
        local running=0
        for pid in "$@"; do
            kill -0 "$pid" 2>/dev/null || continue
            running=1
            [[ "$kind" == node ]] && kill -TERM "$pid" 2>/dev/null
        done
        [[ $running == 0 ]] && break
        sleep 0.1
    done
    for pid in "$@"; do
        kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null || true
    done
    PEER_PIDS=()
}

# wait_for FILE: true once the file is there and not empty (at most 10 s).
wait_for() {
    for _ in $(seq 200); do
        [[ -s "$1" ]] && return 0
        sleep 0.05
    done
    return 1
}

# set_pid FILE PID: renamed into place so that the generator never reads a half-written pid.
set_pid() {
    echo "$2" >"$1.tmp"
    mv "$1.tmp" "$1"
}

# failed_run DIR OUT WHAT: says why a generator run failed, with what the nodes logged as wrong
# (an output they could not hand on, an exception), if anything.
failed_run() {
    echo "run against $3 failed:" >&2
    sed 's/^/  /' "$1/loadgen.err" "$2" >&2
    for log in "$1"/KESTREL.LOG "$1"/*/KESTREL.LOG; do
        [[ -f "$log" ]] || continue
        grep -E "ERROR|Exception" "$log" | tail -5 | sed "s|^|  node ${log#"$1"/}: |" >&2 || true
    done
    FAILED=1
}

# one_run OUT PEER TRACE LOADGEN-ARGS...: one generator run against one fresh peer (PEER is
# relay, node, node-view or node-brutus: the node in mode BRUTUS; a node is in mode SMART for a
# --smart run); the generator's figures land in OUT.
one_run() {
    local out=$1 peer=$2 trace=$3
    shift 3
    local mode=NORMAL lines=
    [[ " $* " == *" --smart "* ]] && mode=SMART
    if [[ "$peer" == node-brutus ]]; then
        peer=node
        mode=BRUTUS
        lines=$(printf '[BRUTUS]\nTIMEOUT=%s\nKEEP=%s' "$BRUTUS_TIMEOUT" "$BRUTUS_KEEP")
    fi
    local dir
    dir=$(mktemp -d "$WORK/run.XXXXXX")
    local echo=()
    [[ "$peer" == relay ]] && echo=(--echo)
    # node-view: the node as a user starts it, the traffic view on and going to a file (as a
    # service's standard output goes to the journal); node alone sends it to /dev/null, where the
    # view switches itself off.
    local stdout=/dev/null
    if [[ "$peer" == node-view ]]; then
        peer=node
        stdout=$dir/view.txt
    fi
    "${GEN_CPU[@]}" "$LOADGEN" "$@" "${echo[@]}" --port-file "$dir/port" --watch-pid-file "$dir/pid" \
        --connect-timeout 20 >"$out" 2>"$dir/loadgen.err" &
    local gen=$!
    if ! wait_for "$dir/port"; then
        echo "loadgen did not start" >&2
        wait "$gen" || true
        return 1
    fi
    local port
    port=$(cat "$dir/port")
    if [[ "$peer" == relay ]]; then
        "${PEER_CPU[@]}" "$ECHORELAY" --port "$port" --seconds 600 2>/dev/null &
    else
        write_ini "$dir" "$port" "$trace" "$mode" "$lines"
        "${PEER_CPU[@]}" "$KESTREL" -C "$dir" >"$stdout" 2>"$dir/node.err" &
    fi
    PEER_PIDS=($!)
    set_pid "$dir/pid" "${PEER_PIDS[0]}"
    local status=0
    wait "$gen" || status=$?
    stop_peers "$peer" "${PEER_PIDS[@]}"
    [[ $status -eq 0 ]] || failed_run "$dir" "$out" "$peer (trace $trace, $*)"
    rm -rf "$dir"
    return 0
}

# free_worm_port: a port that no socket listens on, for both nodes' worm servers. Below the
# kernel's range for outgoing connections, so that none of those takes it meanwhile.
free_worm_port() {
    local port
    for _ in $(seq 50); do
        port=$((20000 + RANDOM % 12000))
        if ! command -v ss >/dev/null || ! ss -Htln "sport = :$port" | grep -q .; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# tunnel_run OUT PEER LOADGEN-ARGS...: one generator run, playing both engines, against a fresh
# pair of peers (PEER is relay: the two relay processes; or node: nodes A and B at trace level 1).
tunnel_run() {
    local out=$1 peer=$2
    shift 2
    local dir
    dir=$(mktemp -d "$WORK/tunnel.XXXXXX")
    local echo=()
    [[ "$peer" == relay ]] && echo=(--echo)
    "${GEN_CPU[@]}" "$LOADGEN" "$@" "${echo[@]}" --port-file "$dir/port" --far-port-file "$dir/far-port" \
        --watch-pid-file "$dir/pid" --far-pid-file "$dir/far-pid" --connect-timeout 20 \
        >"$out" 2>"$dir/loadgen.err" &
    local gen=$!
    if ! wait_for "$dir/far-port"; then
        echo "loadgen did not start" >&2
        wait "$gen" || true
        return 1
    fi
    local near far
    if [[ "$peer" == relay ]]; then
        "${FAR_CPU[@]}" "$TUNNELRELAY" --engine "$(cat "$dir/far-port")" --hop-port-file "$dir/hop" \
            --seconds 600 2>/dev/null &
        far=$!
        PEER_PIDS=("$far")
        wait_for "$dir/hop" || echo "the far relay did not start" >&2
        "${PEER_CPU[@]}" "$TUNNELRELAY" --engine "$(cat "$dir/port")" --hop-port "$(cat "$dir/hop" 2>/dev/null)" \
            --seconds 600 2>/dev/null &
        near=$!
    else
        local worm
        worm=$(free_worm_port) || worm=28022
        mkdir "$dir/a" "$dir/b"
        write_tunnel_ini "$dir/a" "$(cat "$dir/port")" N0CALL-10 127.0.0.2 LA "$worm" "LB=127.0.0.3:$worm"
        write_tunnel_ini "$dir/b" "$(cat "$dir/far-port")" N0CALL-11 127.0.0.3 LB "$worm"
        "${FAR_CPU[@]}" "$KESTREL" -C "$dir/b" >/dev/null 2>"$dir/b/node.err" &
        far=$!
        "${PEER_CPU[@]}" "$KESTREL" -C "$dir/a" >/dev/null 2>"$dir/a/node.err" &
        near=$!
    fi
    PEER_PIDS=("$near" "$far")
    set_pid "$dir/pid" "$near"
    set_pid "$dir/far-pid" "$far"
    local status=0
    wait "$gen" || status=$?
    stop_peers "$peer" "$near" "$far"
    [[ $status -eq 0 ]] || failed_run "$dir" "$out" "tunnel $peer ($*)"
    rm -rf "$dir"
    return 0
}

# figure FILE NAME: the value, or a huge number when the run left none (so no goal reads as met).
figure() { awk -v name="$2" '$1 == name { print $2; found = 1 } END { if (!found) print 999999999 }' "$1" 2>/dev/null || echo 999999999; }

# median of the figure NAME over the files given
median() {
    local name=$1
    shift
    for file in "$@"; do figure "$file" "$name"; done | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}

say() { echo "$1 $2 $3"; }

# limit GEN_PCT SUBJECT_PCT: what paced a throughput run (the rule is in the header).
limit() {
    awk -v g="$1" -v s="$2" 'BEGIN {
        if (g >= 999999999 || s >= 999999999) { printf "unknown (no CPU figures)"; exit }
        if (g >= 90 && s < g - 10) side = "load generator"
        else if (s >= 90 || g >= 90) side = "subject"
        else side = "round trip, mostly the " (g > s ? "load generator" : "subject")
        printf "%s (gen %.0f%% of a core, subject %.0f%%)", side, g, s
    }'
}

# ratio LABEL FLOOR: the node's frames per second over its floor's; 0 when either is missing.
ratio() { awk -v n="${FPS[$1]}" -v r="${FPS[$2]}" 'BEGIN { printf "%.3f", (r > 0 ? n / r : 0) }'; }
# cpu_ratio_of_medians LABEL FLOOR: the median CPU per frame of LABEL's runs over FLOOR's.
cpu_ratio_of_medians() {
    awk -v n="${CPU[$1]}" -v r="${CPU[$2]}" \
        'BEGIN { printf "%.2f", (r > 0 && r < 999999999 && n < 999999999 ? n / r : 0) }'
}
# turn_ratios LABEL FLOOR [KIND]: for each turn, LABEL's CPU per frame over FLOOR's in the same
# turn (0 for a turn that left either figure out), in the order of the turns; of the throughput
# runs, or of the runs of KIND (rate).
turn_ratios() {
    local file turn kind=${3:-max}
    for file in "$WORK/$1".$kind.*; do
        turn=${file##*.}
        awk -v n="$(figure "$file" cpu_us_per_frame)" -v r="$(figure "$WORK/$2.$kind.$turn" cpu_us_per_frame)" \
            'BEGIN { printf "%.2f\n", (r > 0 && r < 999999999 && n < 999999999 ? n / r : 0) }'
    done
}
# cpu_ratio LABEL FLOOR [KIND]: the median of the turns' ratios; 0 when there is none.
cpu_ratio() { turn_ratios "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : 0) }'; }

# summary LABEL [FLOOR [RSS-FIGURES]]: the throughput figures of LABEL's runs (medians, and every
# run's for the two that move most), what paced them, and for a node its ratios to FLOOR and its
# peak RSS (peak_rss_kb, or the figures named).
declare -A FPS CPU
summary() {
    local label=$1 floor=${2:-} rss=${3:-peak_rss_kb}
    local files=("$WORK/$label".max.*)
    FPS[$label]=$(median frames_per_s "${files[@]}")
    say "$label" frames_per_s "${FPS[$label]}"
    say "$label" frames_per_s_runs "$(for f in "${files[@]}"; do figure "$f" frames_per_s; done | paste -sd, -)"
    for name in cpu_us_per_frame gen_cpu_us_per_frame cpu_pct gen_cpu_pct; do
        say "$label" "$name" "$(median "$name" "${files[@]}")"
    done
    say "$label" cpu_us_per_frame_runs "$(for f in "${files[@]}"; do figure "$f" cpu_us_per_frame; done | paste -sd, -)"
    CPU[$label]=$(median cpu_us_per_frame "${files[@]}")
    echo "$label limit: $(limit "$(median gen_cpu_pct "${files[@]}")" "$(median cpu_pct "${files[@]}")")"
    if [[ -n "$floor" ]]; then
        say "$label" ratio "$(ratio "$label" "$floor")"
        say "$label" cpu_ratio "$(cpu_ratio "$label" "$floor")"
        say "$label" cpu_ratio_runs "$(turn_ratios "$label" "$floor" | paste -sd, -)"
        say "$label" cpu_ratio_of_medians "$(cpu_ratio_of_medians "$label" "$floor")"
        for name in $rss; do
            say "$label" "$name" "$(median "$name" "${files[@]}")"
        done
    fi
}

echo "setup window $WINDOW cpus $(nproc) pinned $([[ ${#GEN_CPU[@]} -gt 0 ]] && echo yes || echo no)" \
    "load $(cut -d' ' -f1-3 /proc/loadavg)"

if runs digi; then
    # Throughput: the relay and the node take turns, so that both meet the same state of the
    # machine (the relay's figure follows how fast an idle core wakes, which moves with its load).
    throughput() {
        local label=$1 peer=$2 trace=$3 count=$4 i=$5
        one_run "$WORK/$label.max.$i" "$peer" "$trace" --max --count "$count" --window "$WINDOW" --limit 60
    }
    for i in $(seq "$REPEAT"); do
        throughput relay relay 0 "$MAX_COUNT" "$i"
        throughput node_trace1 node 1 "$MAX_COUNT" "$i"
        throughput node_view node-view 1 "$MAX_COUNT" "$i"
        throughput node_trace5 node 5 "$TRACE5_COUNT" "$i"
    done

    # latency LABEL PEER TRACE: one run at the fixed offered rate.
    latency() {
        one_run "$WORK/$1.rate" "$2" "$3" --rate "$RATE" --seconds "$RATE_SECONDS"
    }
    latency relay relay 0
    latency node_trace1 node 1
    latency node_trace5 node 5

    for label in relay node_trace1 node_trace5; do
        summary "$label" "$([[ "$label" != relay ]] && echo relay)"
        for name in p50_us p99_us max_us; do
            say "$label" "$name" "$(figure "$WORK/$label.rate" "$name")"
        done
    done
    # The node with the traffic view on, its lines into a file.
    summary node_view relay

    one_run "$WORK/long" node 1 --max --count "$LONG_COUNT" --window "$WINDOW" --limit 240
    for name in frames_per_s peak_rss_kb rss_kb_at_10pct rss_kb_at_end rss_growth_kb; do
        say node_long "$name" "$(figure "$WORK/long" "$name")"
    done
fi

if runs smart; then
    # The relay and the node take turns here too. Each node run ends with the fill phase.
    echo "setup smart window $SMART_WINDOW frames $SMART_COUNT circuits ${SMART_CIRCUITS// /,}"
    for i in $(seq "$SMART_REPEAT"); do
        for n in $SMART_CIRCUITS; do
            one_run "$WORK/smart${n}_relay.max.$i" relay 0 --smart "$n" --count "$SMART_COUNT" \
                --window "$SMART_WINDOW" --limit 60
            one_run "$WORK/smart${n}_node.max.$i" node 1 --smart "$n" --count "$SMART_COUNT" \
                --window "$SMART_WINDOW" --fill --limit 60
        done
    done
    for n in $SMART_CIRCUITS; do
        summary "smart${n}_relay"
        # The relay's messages per frame are the floor's I/O for the same frames.
        say "smart${n}_relay" msgs_from_peer_per_frame \
            "$(median msgs_from_peer_per_frame "$WORK/smart${n}_relay".max.*)"
        summary "smart${n}_node" "smart${n}_relay"
        files=("$WORK/smart${n}_node".max.*)
        for name in duplicates duplicates_per_frame msgs_from_peer_per_frame msgs_to_peer_per_frame setup_ms \
            rss_kb_after_flow full_circuits full_queued_frames full_rss_kb full_peak_rss_kb; do
            say "smart${n}_node" "$name" "$(median "$name" "${files[@]}")"
        done
    done
fi

if runs tunnel; then
    # The relays and the nodes take turns here too, at trace level 1.
    echo "setup tunnel window $WINDOW frames $TUNNEL_COUNT"
    for i in $(seq "$TUNNEL_REPEAT"); do
        for peer in relay node; do
            tunnel_run "$WORK/tunnel_$peer.max.$i" "$peer" --max --count "$TUNNEL_COUNT" --window "$WINDOW" \
                --limit 30
        done
    done
    for peer in relay node; do
        tunnel_run "$WORK/tunnel_$peer.rate" "$peer" --rate "$RATE" --seconds "$RATE_SECONDS"
    done
    # tunnel_figures LABEL: each end's share of a core (A's or the near relay's, then B's) and the
    # latency from A's engine to B's.
    tunnel_figures() {
        for name in cpu_pct_a cpu_pct_b; do
            say "$1" "$name" "$(median "$name" "$WORK/$1".max.*)"
        done
        for name in p50_us p99_us max_us; do
            say "$1" "$name" "$(figure "$WORK/$1.rate" "$name")"
        done
    }
    summary tunnel_relay
    tunnel_figures tunnel_relay
    summary tunnel_node tunnel_relay "peak_rss_kb_a peak_rss_kb_b"
    tunnel_figures tunnel_node
fi

if runs brutus; then
    # The relay and the node take turns here too; the node at trace level 1.
    echo "setup brutus rate $BRUTUS_RATE seconds $RATE_SECONDS keep $BRUTUS_KEEP tick_ms $BRUTUS_TIMEOUT"
    brutus_args=(--rate "$BRUTUS_RATE" --seconds "$RATE_SECONDS" --resends "$BRUTUS_KEEP"
        --stations "$((BRUTUS_RATE * RATE_SECONDS))")
    for i in $(seq "$BRUTUS_REPEAT"); do
        one_run "$WORK/brutus_relay.rate.$i" relay 0 "${brutus_args[@]}"
        one_run "$WORK/brutus_node.rate.$i" node-brutus 1 "${brutus_args[@]}"
    done
    for label in brutus_relay brutus_node; do
        files=("$WORK/$label".rate.*)
        names=(p50_us p99_us max_us cpu_us_per_frame gen_cpu_us_per_frame cpu_pct gen_cpu_pct)
        [[ "$label" == brutus_node ]] &&
            names+=(resends_per_frame ticks tick_frames tick_p50_us tick_p99_us tick_max_us)
        for name in "${names[@]}"; do
            say "$label" "$name" "$(median "$name" "${files[@]}")"
        done
        say "$label" p99_us_runs "$(for f in "${files[@]}"; do figure "$f" p99_us; done | paste -sd, -)"
    done
    say brutus_node tick_p99_us_runs \
        "$(for f in "$WORK"/brutus_node.rate.*; do figure "$f" tick_p99_us; done | paste -sd, -)"
    say brutus_node cpu_ratio "$(cpu_ratio brutus_node brutus_relay rate)"
    say brutus_node cpu_ratio_runs "$(turn_ratios brutus_node brutus_relay rate | paste -sd, -)"
fi

verdict() { if awk "BEGIN { exit !($2) }"; then echo "goal $1 met"; else echo "goal $1 MISSED"; fi; }
if runs digi; then
    # The goals at trace level 1.
    verdict "throughput_ratio>=0.8" "$(ratio node_trace1 relay) >= 0.8"
    cpu_ratio=$(cpu_ratio node_trace1 relay)
    verdict "cpu_per_frame_ratio<=2" "$cpu_ratio > 0 && $cpu_ratio <= 2"
    verdict "p99_us<1000@${RATE}/s" "$(figure "$WORK/node_trace1.rate" p99_us) < 1000"
    verdict "peak_rss_kb<10240" "$(figure "$WORK/long" peak_rss_kb) < 10240"
    # Growth within a few pages is the allocator's noise, not a leak.
    verdict "rss_growth_kb<=64" "$(figure "$WORK/long" rss_growth_kb) <= 64"
fi
if runs brutus; then
    # The ticks must have fallen inside the runs and held up neither the frames in flight at them
    # nor the run as a whole.
    files=("$WORK"/brutus_node.rate.*)
    verdict "p99_us<2000@brutus_tick" "$(median ticks "${files[@]}") > 0 &&
        $(median tick_p99_us "${files[@]}") < 2000 && $(median p99_us "${files[@]}") < 2000"
fi
exit "$FAILED"
