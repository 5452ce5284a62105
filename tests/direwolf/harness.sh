# Runs real Dire Wolf instances on a "virtual air" (no sound card) for end-to-end tests.
# Source it from a bash test script:
#
#   source "$(dirname "$0")/harness.sh"
#   air_init 46100                 # run dir, clean-up on exit, free loopback ports from 46100 up
#   air_add A NODEA f1             # instance A, MYCALL NODEA, one channel on frequency "f1"
#   air_add N NODEN f1,f2          # two channels: AGW port 0 on f1, AGW port 1 on f2
#   air_conf A "TXDELAY 20"        # optional extra config lines, before air_start
#   air_options A -T %T            # optional extra Dire Wolf command-line options, before air_start
#   air_start                      # virtualair, then the instances; waits for their AGW ports
#   air_client A send 1 'TEST1>APRS:hello'     # agwclient on A's AGW port
#   air_pass "what was shown"      # or air_fail "what went wrong" (exit 1 with the logs' tails)
#
# Also: air_client_bg (a client in the background), air_wait_file, air_restart NAME, air_agw NAME and
# air_kiss NAME (its ports), air_cpu_ticks / air_cpu_percent. The run dir holds NAME.conf, NAME.log,
# NAME.fifo, virtualair.log and whatever the test writes there.
# Frequencies are plain labels: channels with the same label hear each other, never themselves.
# Environment: AIR_TOOLS_DIR (holds virtualair and agwclient; else found in a build dir or compiled),
# AIR_KEEP=1 keeps the run dir also on success. Exit 77 means Dire Wolf is not installed.

AIR_RATE=48000
AIR_GAIN=0.25
AIR_START_TIMEOUT=20

declare -a AIR_NAMES=()
declare -A AIR_CALL=() AIR_FREQS=() AIR_AGW=() AIR_KISS=() AIR_UDP=() AIR_EXTRA=() AIR_OPTIONS=()
declare -a AIR_BG_PIDS=()
declare -A AIR_TAKEN_PORTS=()
AIR_DIR=""
AIR_NEXT_PORT=0
AIR_VIRTUALAIR=""
AIR_AGWCLIENT=""

air__log() { printf 'air: %s\n' "$*" >&2; }

# Ports some socket already uses on this machine (TCP or UDP, IPv4 or IPv6), one per line.
air__used_ports() {
    local f line local_addr
    for f in /proc/net/tcp /proc/net/tcp6 /proc/net/udp /proc/net/udp6; do
        [[ -r $f ]] || continue
        while read -r _ local_addr _; do
            [[ $local_addr == *:* ]] || continue
            printf '%d\n' "$((16#${local_addr##*:}))"
        done < <(tail -n +2 "$f")
    done
}

# Sets REPLY to the next port at or above the cursor that nothing uses and we have not handed out.
air__free_port() {
    local used
    used=" $(air__used_ports | sort -un | tr '\n' ' ') "
    while [[ $used == *" $AIR_NEXT_PORT "* || -n ${AIR_TAKEN_PORTS[$AIR_NEXT_PORT]:-} ]]; do
        AIR_NEXT_PORT=$((AIR_NEXT_PORT + 1))
    done
    if ((AIR_NEXT_PORT > 65535)); then
        air_fail "no free port left"
    fi
    AIR_TAKEN_PORTS[$AIR_NEXT_PORT]=1
    REPLY=$AIR_NEXT_PORT
    AIR_NEXT_PORT=$((AIR_NEXT_PORT + 1))
}

air__find_tools() {
    local here root dir
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    root=$(cd "$here/../.." && pwd)
    local candidates=()
    [[ -n ${AIR_TOOLS_DIR:-} ]] && candidates+=("$AIR_TOOLS_DIR")
    [[ -n ${KESTREL_BUILD_DIR:-} ]] && candidates+=("$KESTREL_BUILD_DIR/tools/virtualair")
    candidates+=("$root/build/tools/virtualair")
    for dir in "${candidates[@]}"; do
        if [[ -x $dir/virtualair && -x $dir/agwclient ]]; then
            AIR_VIRTUALAIR=$dir/virtualair
            AIR_AGWCLIENT=$dir/agwclient
            return 0
        fi
    done
    [[ -n ${AIR_TOOLS_DIR:-} ]] && air_fail "AIR_TOOLS_DIR=$AIR_TOOLS_DIR holds no virtualair and agwclient"
    # No build found: the two tools need only a C++20 compiler.
    local src=$root/tools/virtualair cxx=${CXX:-c++}
    command -v "$cxx" > /dev/null || air_fail "virtualair and agwclient are not built and there is no C++ compiler"
    air__log "building virtualair and agwclient into $AIR_DIR/bin"
    mkdir -p "$AIR_DIR/bin"
    "$cxx" -std=c++20 -O2 -o "$AIR_DIR/bin/virtualair" "$src/virtualair.cpp" ||
        air_fail "cannot build virtualair"
    "$cxx" -std=c++20 -O2 -o "$AIR_DIR/bin/agwclient" "$src/agwclient.cpp" "$src/AgwConnection.cpp" \
        "$root/src/ax25/FrameText.cpp" || air_fail "cannot build agwclient"
    AIR_VIRTUALAIR=$AIR_DIR/bin/virtualair
    AIR_AGWCLIENT=$AIR_DIR/bin/agwclient
}

# air_init [BASEPORT]: sets up the run dir (AIR_DIR) and the clean-up on exit.
air_init() {
    if ! command -v direwolf > /dev/null; then
        air__log "SKIP: direwolf is not installed"
        exit 77
    fi
    AIR_NEXT_PORT=${1:-46100}
    AIR_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-air.XXXXXX") || exit 1
    trap 'air__on_exit' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    air__find_tools
}

# air_add NAME CALL FREQ[,FREQ]
air_add() {
    local name=$1 call=$2 freqs=$3
    [[ $name =~ ^[A-Za-z0-9_]+$ ]] || air_fail "bad instance name '$name'"
    [[ $freqs =~ ^[^,]+(,[^,]+)?$ ]] || air_fail "instance $name: give one or two frequencies"
    [[ -z ${AIR_CALL[$name]:-} ]] || air_fail "instance $name added twice"
    AIR_NAMES+=("$name")
    AIR_CALL[$name]=$call
    AIR_FREQS[$name]=$freqs
    AIR_EXTRA[$name]=""
    AIR_OPTIONS[$name]=""
    air__free_port; AIR_AGW[$name]=$REPLY
    air__free_port; AIR_KISS[$name]=$REPLY
    air__free_port; AIR_UDP[$name]=$REPLY
}

# air_conf NAME LINE...: extra Dire Wolf configuration lines for an instance.
air_conf() { air__append AIR_EXTRA "$@"; }

# air_options NAME OPTION...: extra command-line options for an instance's direwolf, one word each.
air_options() { air__append AIR_OPTIONS "$@"; }

# air__append TABLE NAME LINE...: adds the lines to the instance's entry in TABLE.
air__append() {
    local -n table=$1
    local name=$2 line
    shift 2
    for line in "$@"; do
        table["$name"]+="$line"$'\n'
    done
}

air_agw() { printf '%s\n' "${AIR_AGW[$1]}"; }
air_kiss() { printf '%s\n' "${AIR_KISS[$1]}"; }

air__write_instance() {
    local name=$1 channels=1 ch
    [[ ${AIR_FREQS[$name]} == *,* ]] && channels=2
    mkfifo "$AIR_DIR/$name.fifo" || air_fail "mkfifo failed"
    cat >> "$AIR_DIR/.asoundrc" << EOF
pcm.air_$name {
    type file
    slave.pcm "null"
    file "$AIR_DIR/$name.fifo"
    format "raw"
}
EOF
    {
        echo "ADEVICE UDP:${AIR_UDP[$name]} air_$name"
        echo "ARATE $AIR_RATE"
        echo "ACHANNELS $channels"
        for ((ch = 0; ch < channels; ch++)); do
            echo "CHANNEL $ch"
            echo "MYCALL ${AIR_CALL[$name]}"
            echo "MODEM 1200"
        done
        echo "AGWPORT ${AIR_AGW[$name]}"
        echo "KISSPORT ${AIR_KISS[$name]}"
        printf '%s' "${AIR_EXTRA[$name]}"
    } > "$AIR_DIR/$name.conf"
}

# Starts a command in its own process group; it writes its pid (= the group id) to PIDFILE itself,
# so this holds whether or not the caller runs with job control.
air__spawn() {
    local pidfile=$1 log=$2
    shift 2
    rm -f "$pidfile"
    # shellcheck disable=SC2016 # $$ and $@ belong to the inner shell
    (cd "$AIR_DIR" && HOME=$AIR_DIR exec setsid sh -c 'echo $$ > "$0"; exec "$@"' "$pidfile" "$@") \
        >> "$log" 2>&1 < /dev/null &
    local i
    for ((i = 0; i < 50; i++)); do
        [[ -s $pidfile ]] && return 0
        sleep 0.1
    done
    air_fail "could not start $1"
}

air__alive() {
    local pidfile=$1
    [[ -s $pidfile ]] && kill -0 "$(cat "$pidfile")" 2> /dev/null
}

air_start() {
    local name args=() i
    ((${#AIR_NAMES[@]} > 0)) || air_fail "no instances"
    : > "$AIR_DIR/.asoundrc"
    for name in "${AIR_NAMES[@]}"; do
        air__write_instance "$name"
        args+=(--instance "$name" "$AIR_DIR/$name.fifo" "${AIR_UDP[$name]}" "${AIR_FREQS[$name]}")
    done
    # The mixer holds every FIFO open before any instance opens its end.
    air__spawn "$AIR_DIR/virtualair.pid" "$AIR_DIR/virtualair.log" \
        "$AIR_VIRTUALAIR" --rate "$AIR_RATE" --gain "$AIR_GAIN" --ready "$AIR_DIR/virtualair.ready" "${args[@]}"
    for ((i = 0; i < 50; i++)); do
        [[ -e $AIR_DIR/virtualair.ready ]] && break
        air__alive "$AIR_DIR/virtualair.pid" || air_fail "virtualair did not start"
        sleep 0.1
    done
    [[ -e $AIR_DIR/virtualair.ready ]] || air_fail "virtualair not ready after 5 s"

    for name in "${AIR_NAMES[@]}"; do
        air__spawn_instance "$name"
    done
    local deadline=$((SECONDS + AIR_START_TIMEOUT))
    for name in "${AIR_NAMES[@]}"; do
        air__wait_agw "$name" "$deadline"
    done
    air__log "up: ${AIR_NAMES[*]} in $AIR_DIR"
}

air__spawn_instance() {
    local options=()
    [[ -n ${AIR_OPTIONS[$1]} ]] && mapfile -t options <<< "${AIR_OPTIONS[$1]%$'\n'}"
    # Appends, so that a restarted instance's earlier output stays readable.
    echo "==== started $(date +%T)" >> "$AIR_DIR/$1.log"
    air__spawn "$AIR_DIR/$1.pid" "$AIR_DIR/$1.log" direwolf -c "$AIR_DIR/$1.conf" -t 0 "${options[@]}"
}

air__wait_agw() {
    local name=$1 deadline=$2
    while ! (exec 3<> "/dev/tcp/127.0.0.1/${AIR_AGW[$name]}") 2> /dev/null; do
        air__alive "$AIR_DIR/$name.pid" || air_fail "Dire Wolf instance $name exited during start"
        ((SECONDS < deadline)) || air_fail "AGW port ${AIR_AGW[$name]} of $name not open after ${AIR_START_TIMEOUT} s"
        sleep 0.1
    done
}

# air_restart NAME: stops one instance and starts it again on the same ports and FIFO (Dire Wolf
# has inputs after which only a restart brings it back).
air_restart() {
    local name=$1
    air__stop_group "$AIR_DIR/$name.pid"
    air__spawn_instance "$name"
    air__wait_agw "$name" $((SECONDS + AIR_START_TIMEOUT))
    air__log "restarted $name"
}

# air_client NAME ARGS...: runs agwclient against the instance's AGW port.
air_client() {
    local name=$1
    shift
    "$AIR_AGWCLIENT" --port "${AIR_AGW[$name]}" "$@"
}

# air_client_bg NAME OUTFILE ARGS...: the same in the background, stdout and stderr to OUTFILE;
# the pid is left in REPLY and killed at the end if still running.
air_client_bg() {
    local name=$1 out=$2
    shift 2
    "$AIR_AGWCLIENT" --port "${AIR_AGW[$name]}" "$@" > "$out" 2>&1 &
    REPLY=$!
    AIR_BG_PIDS+=("$REPLY")
}

# air_listen NAME OUTFILE ARGS...: an agwclient with raw frames on against the instance, in the
# background; returns once the engine has taken the k, with the pid in REPLY. OUTFILE is in the run dir.
air_listen() {
    local name=$1 out=$2
    shift 2
    air_client_bg "$name" "$AIR_DIR/$out" -T -P raw ready "$AIR_DIR/$out.ready" "$@"
    local pid=$REPLY
    air_wait_file "$AIR_DIR/$out.ready" 10 "$pid" || air_fail "listener on $name did not start: $(cat "$AIR_DIR/$out")"
    REPLY=$pid
}

# air_heard_once SENDER LISTENER SENT HEARD WAIT MARGIN: SENDER sends the UI frame SENT on its port 1
# while LISTENER listens; LISTENER must hear HEARD (H bits shown as '*') on its port 1 within WAIT
# seconds and no second frame of SENT's source in MARGIN seconds after, and SENDER, which never hears
# itself, nothing of that source on its own frequency. REPLY: seconds from the send to the hearing.
air_heard_once() {
    local sender=$1 listener=$2 sent=$3 heard=$4 wait_s=$5 margin=$6
    local source="${sent%%>*}>" tag
    tag=$(printf '%s' "$listener" | tr '[:upper:]' '[:lower:]')
    local heard_out="$AIR_DIR/$tag.out" sender_out="$AIR_DIR/${sender,,}.out" send_out="$AIR_DIR/${sender,,}send.out"
    air_listen "$listener" "$tag.out" expect 1 "$wait_s" "$heard" listen "$margin"
    local listener_pid=$REPLY
    air_listen "$sender" "${sender,,}.out" none any 60 "$source"
    local sender_pid=$REPLY
    air_client "$sender" -T -v send 1 "$sent" > "$send_out" 2>&1 || air_fail "$sender could not send: $(cat "$send_out")"
    if ! wait "$listener_pid"; then
        kill -0 "$sender_pid" 2> /dev/null || echo "$sender heard instead: $(cat "$sender_out")" >&2
        air_fail "$listener did not hear $heard within $wait_s s: $(cat "$heard_out")"
    fi
    # Lines are "TIME [PORT] FRAME".
    awk -v t="[1] $heard" '{ line = $0; sub(/^[0-9.]* /, "", line) } line == t { found = 1 } END { exit !found }' \
        "$heard_out" || air_fail "$listener's frame is not $heard as expected: $(cat "$heard_out")"
    local copies
    copies=$(grep -cF -- "$source" "$heard_out")
    ((copies == 1)) || air_fail "$listener heard $copies frames of $source, not one: $(cat "$heard_out")"
    if ! kill -0 "$sender_pid" 2> /dev/null; then
        wait "$sender_pid"
        air_fail "$sender heard a frame of $source on its own frequency: $(cat "$sender_out")"
    fi
    kill "$sender_pid" 2> /dev/null
    wait "$sender_pid" 2> /dev/null
    local sent_at heard_at
    sent_at=$(awk '/#ok sent/ { print $1; exit }' "$send_out")
    heard_at=$(awk -v t="$heard" 'index($0, t) { print $1; exit }' "$heard_out")
    REPLY=$(awk -v a="$sent_at" -v b="$heard_at" 'BEGIN { printf "%.3f", b - a }')
}

# air_wait_file PATH SECONDS [PID]: waits until PATH exists; fails early when PID has exited.
air_wait_file() {
    local path=$1 limit=$2 pid=${3:-} deadline
    deadline=$((SECONDS + limit))
    while [[ ! -e $path ]]; do
        if [[ -n $pid ]] && ! kill -0 "$pid" 2> /dev/null; then
            return 1
        fi
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

# air_cpu_ticks NAME: CPU time an instance used so far, in clock ticks.
air_cpu_ticks() {
    local pid stat fields
    pid=$(cat "$AIR_DIR/$1.pid")
    stat=$(< "/proc/$pid/stat")
    read -ra fields <<< "${stat##*) }"  # the fields after the command name: state is [0]
    echo $((fields[11] + fields[12]))   # utime + stime
}

# air_cpu_percent NAME TICKS_BEFORE SECONDS: share of one core used since TICKS_BEFORE.
air_cpu_percent() {
    local now hz
    now=$(air_cpu_ticks "$1")
    hz=$(getconf CLK_TCK)
    awk -v d="$((now - $2))" -v hz="$hz" -v s="$3" 'BEGIN { printf "%.1f\n", 100 * d / hz / s }'
}

air_pass() {
    printf 'PASS: %s\n' "$*"
}

# air_fail MESSAGE: says what went wrong and exits 1; the clean-up then shows the end of every log.
air_fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

air__stop_group() {
    local pidfile=$1 pid i
    [[ -s $pidfile ]] || return 0
    pid=$(cat "$pidfile")
    kill -TERM -- "-$pid" 2> /dev/null || return 0
    for ((i = 0; i < 30; i++)); do
        kill -0 "$pid" 2> /dev/null || return 0
        sleep 0.1
    done
    kill -KILL -- "-$pid" 2> /dev/null
}

air__on_exit() {
    local rc=$? pid f pids=()
    trap - EXIT
    set +e  # clean up everything even under a caller's errexit
    for pid in "${AIR_BG_PIDS[@]}"; do
        kill "$pid" 2> /dev/null
    done
    pids+=("${AIR_BG_PIDS[@]}")
    [[ -n $AIR_DIR ]] || exit "$rc"
    if ((rc != 0)); then
        for f in "$AIR_DIR"/*.log "$AIR_DIR"/*.out; do
            [[ -s $f ]] || continue
            printf '%s\n' "---- ${f##*/} (last lines)" >&2
            tail -n 12 "$f" >&2
        done
    fi
    for f in "${AIR_NAMES[@]/#/$AIR_DIR/}" "$AIR_DIR/virtualair"; do
        air__stop_group "$f.pid"
        [[ -s $f.pid ]] && pids+=("$(cat "$f.pid")")
    done
    # Only our own children: a caller's other background jobs are not ours to wait for.
    ((${#pids[@]} == 0)) || wait "${pids[@]}" 2> /dev/null
    if ((rc != 0)) || [[ ${AIR_KEEP:-0} == 1 ]]; then
        air__log "run dir kept: $AIR_DIR"
    else
        rm -rf "$AIR_DIR"
    fi
    exit "$rc"
}
