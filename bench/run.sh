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
# the relay and the node, so the ratio stays fair.
#
# The limit line of a run names what paces it. In this closed loop a side that is busy (at least
# 90% of a core) is the one the other waits for: "limit: load generator" when the generator is
# busy and the subject's share is more than 10 points below it, so the figures are the harness's;
# "limit: subject" when the subject is busy, or both are. When neither is busy, the two mostly take
# turns (each reads the whole batch the other sent, then answers it), so frames per second follow
# the sum of both sides' work per batch and the wake-ups between them: "limit: round trip", with
# the side that holds the larger share of it named.
#
#   bench/run.sh            the full set (about a minute)
#   REPEAT=1 bench/run.sh   one try per throughput figure instead of the median of five
#   WINDOW=256 bench/run.sh frames in flight in the throughput runs (default 64)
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

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTREL_BENCH=ON >/dev/null
ninja -C "$BUILD" kestrel loadgen echorelay >/dev/null

KESTREL=$BUILD/src/kestrel
LOADGEN=$BUILD/bench/loadgen
ECHORELAY=$BUILD/bench/echorelay
WORK=$(mktemp -d /tmp/kestrel-bench.XXXXXX)
PEER_PID=
cleanup() {
    if [[ -n "$PEER_PID" ]] && kill -0 "$PEER_PID" 2>/dev/null; then
        kill -TERM "$PEER_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# With two cores or more the generator and the peer each get a core of their own, as an engine and
# the node would beside a radio. Left to the scheduler (PIN=0) both often share one core, and the
# relay's figure becomes the bare cost of a copy, which says nothing about this architecture.
GEN_CPU=()
PEER_CPU=()
if [[ "${PIN:-1}" != 0 ]] && command -v taskset >/dev/null && [[ $(nproc) -ge 2 ]]; then
    GEN_CPU=(taskset -c 0)
    PEER_CPU=(taskset -c 1)
fi
FAILED=0

# write_ini DIR PORT TRACE: a node that digipeats port 1 <-> 2 through RELAY.
write_ini() {
    cat >"$1/KESTREL.INI" <<EOF
[KESTREL]
IP_ADDRESS=127.0.0.1
TCP_PORT=$2
CALLSIGN=N0CALL-10
DEBUG=YES
TRACE=$3
LOGFILE=$1/KESTREL.LOG
MODE=NORMAL
RECONNECT=NOT
[CLI]
ACTIVE=NOT
[LISTENER]
RELAY=1,2,RELAY
EOF
}

# stop_peer: the node is told to shut down; the relay ends when the generator closes.
stop_peer() {
    local pid=$1
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        [[ "$2" == node ]] && kill -TERM "$pid" 2>/dev/null
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    PEER_PID=
}

# one_run OUT PEER TRACE LOADGEN-ARGS...: one generator run against one fresh peer
# (PEER is relay or node); the generator's figures land in OUT.
one_run() {
    local out=$1 peer=$2 trace=$3
    shift 3
    local dir
    dir=$(mktemp -d "$WORK/run.XXXXXX")
    local echo=()
    [[ "$peer" == relay ]] && echo=(--echo)
    "${GEN_CPU[@]}" "$LOADGEN" "$@" "${echo[@]}" --port-file "$dir/port" --watch-pid-file "$dir/pid" \
        --connect-timeout 20 >"$out" 2>"$dir/loadgen.err" &
    local gen=$!
    for _ in $(seq 200); do
        [[ -s "$dir/port" ]] && break
        sleep 0.05
    done
    if [[ ! -s "$dir/port" ]]; then
        echo "loadgen did not start" >&2
        wait "$gen" || true
        return 1
    fi
    local port
    port=$(cat "$dir/port")
    if [[ "$peer" == relay ]]; then
        "${PEER_CPU[@]}" "$ECHORELAY" --port "$port" --seconds 600 2>/dev/null &
    else
        write_ini "$dir" "$port" "$trace"
        "${PEER_CPU[@]}" "$KESTREL" -C "$dir" >/dev/null 2>"$dir/node.err" &
    fi
    PEER_PID=$!
    # Renamed into place so that the generator never reads a half-written pid.
    echo "$PEER_PID" >"$dir/pid.tmp"
    mv "$dir/pid.tmp" "$dir/pid"
    local status=0
    wait "$gen" || status=$?
    stop_peer "$PEER_PID" "$peer"
    if [[ $status -ne 0 ]]; then
        echo "run against $peer (trace $trace, $*) failed:" >&2
        sed 's/^/  /' "$dir/loadgen.err" "$out" >&2
        FAILED=1
    fi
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

# cpu_ratio LABEL: the node's CPU per frame over the relay's; 0 when either is missing.
cpu_ratio() {
    awk -v n="${CPU[$1]}" -v r="${CPU[relay]}" \
        'BEGIN { printf "%.2f", (r > 0 && r < 999999999 && n < 999999999 ? n / r : 0) }'
}

# Throughput: the relay and the node take turns, so that both meet the same state of the machine
# (the relay's figure follows how fast an idle core wakes, which moves with the machine's load).
echo "setup window $WINDOW cpus $(nproc) pinned $([[ ${#GEN_CPU[@]} -gt 0 ]] && echo yes || echo no)"
declare -A FPS CPU
throughput() {
    local label=$1 peer=$2 trace=$3 count=$4 i=$5
    one_run "$WORK/$label.max.$i" "$peer" "$trace" --max --count "$count" --window "$WINDOW" --limit 60
}
for i in $(seq "$REPEAT"); do
    throughput relay relay 0 "$MAX_COUNT" "$i"
    throughput node_trace1 node 1 "$MAX_COUNT" "$i"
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
    files=("$WORK/$label".max.*)
    FPS[$label]=$(median frames_per_s "${files[@]}")
    say "$label" frames_per_s "${FPS[$label]}"
    say "$label" frames_per_s_runs "$(for f in "${files[@]}"; do figure "$f" frames_per_s; done | paste -sd, -)"
    for name in cpu_us_per_frame gen_cpu_us_per_frame cpu_pct gen_cpu_pct; do
        say "$label" "$name" "$(median "$name" "${files[@]}")"
    done
    say "$label" cpu_us_per_frame_runs "$(for f in "${files[@]}"; do figure "$f" cpu_us_per_frame; done | paste -sd, -)"
    CPU[$label]=$(median cpu_us_per_frame "${files[@]}")
    echo "$label limit: $(limit "$(median gen_cpu_pct "${files[@]}")" "$(median cpu_pct "${files[@]}")")"
    if [[ "$label" != relay ]]; then
        say "$label" ratio "$(awk -v n="${FPS[$label]}" -v r="${FPS[relay]}" 'BEGIN { printf "%.3f", (r > 0 ? n / r : 0) }')"
        say "$label" cpu_ratio "$(cpu_ratio "$label")"
        say "$label" peak_rss_kb "$(median peak_rss_kb "${files[@]}")"
    fi
    for name in p50_us p99_us max_us; do
        say "$label" "$name" "$(figure "$WORK/$label.rate" "$name")"
    done
done

one_run "$WORK/long" node 1 --max --count "$LONG_COUNT" --window "$WINDOW" --limit 240
for name in frames_per_s peak_rss_kb rss_kb_at_10pct rss_kb_at_end rss_growth_kb; do
    say node_long "$name" "$(figure "$WORK/long" "$name")"
done

# The goals at trace level 1.
verdict() { if awk "BEGIN { exit !($2) }"; then echo "goal $1 met"; else echo "goal $1 MISSED"; fi; }
ratio=$(awk -v n="${FPS[node_trace1]}" -v r="${FPS[relay]}" 'BEGIN { print (r > 0 ? n / r : 0) }')
verdict "throughput_ratio>=0.8" "$ratio >= 0.8"
cpu_ratio=$(cpu_ratio node_trace1)
verdict "cpu_per_frame_ratio<=2" "$cpu_ratio > 0 && $cpu_ratio <= 2"
verdict "p99_us<1000@${RATE}/s" "$(figure "$WORK/node_trace1.rate" p99_us) < 1000"
verdict "peak_rss_kb<10240" "$(figure "$WORK/long" peak_rss_kb) < 10240"
# Growth within a few pages is the allocator's noise, not a leak.
verdict "rss_growth_kb<=64" "$(figure "$WORK/long" rss_growth_kb) <= 64"
exit "$FAILED"
