# shellcheck shell=bash
# Runs the kestrel node beside the Dire Wolf instances of harness.sh. Source it after harness.sh has
# been sourced and before air_init:
#
#   source "$here/harness.sh"
#   source "$here/kestrel_node.sh"     # finds the build (BUILD_DIR, else <repo>/build)
#   air_init 46200
#   ...
#   node_start nodeN N NODEN-10 "[LISTENER]" "RELAY=1,2,RELAY"   # node dir $AIR_DIR/nodeN, engine N
#   node_wait_log nodeN 10 '{KESTREL} Registered <NODEN-10> rc(1)' || air_fail "..."
#   node_stop nodeN                                    # SIGTERM; fails unless it ends cleanly
#   node_free_port                                     # REPLY: a free port for a node's TCP server
#
# The node runs with DEBUG=YES, TRACE=5 and RECONNECT=NOT unless the extra INI lines say otherwise
# (a later key of the same name wins). Its log is DIR/KESTREL.LOG; a link $AIR_DIR/NAME.log points
# at it so that the harness shows its end when a test fails.

# The build holding kestrel and the test tools: BUILD_DIR as scripts/test sets it, else <repo>/build.
node__here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
NODE_BUILD_DIR=${BUILD_DIR:-$node__here/../../build}
NODE_BUILD_DIR=$(cd "$NODE_BUILD_DIR" 2> /dev/null && pwd) || NODE_BUILD_DIR=""
# The harness finds virtualair and agwclient in the same build.
if [[ -n $NODE_BUILD_DIR && -z ${KESTREL_BUILD_DIR:-} ]]; then
    KESTREL_BUILD_DIR=$NODE_BUILD_DIR
fi
NODE_BIN=""
declare -A NODE_PID=()

# node_find_bin: sets NODE_BIN or fails the test (a missing build is a fault, not a skip).
node_find_bin() {
    local candidate
    for candidate in "$NODE_BUILD_DIR/src/kestrel" "$NODE_BUILD_DIR/kestrel"; do
        if [[ -n $NODE_BUILD_DIR && -x $candidate ]]; then
            NODE_BIN=$candidate
            return 0
        fi
    done
    air_fail "no kestrel program in ${NODE_BUILD_DIR:-<no build dir>} (build it first: scripts/build, or set BUILD_DIR)"
}

# node_start NAME ENGINE CALL [INI LINE...]: writes $AIR_DIR/NAME/KESTREL.INI for a node with
# callsign CALL against the AGW port of the Dire Wolf instance ENGINE and starts it in the background.
node_start() {
    local name=$1 engine=$2 call=$3 dir
    shift 3
    [[ -n $NODE_BIN ]] || node_find_bin
    dir=$AIR_DIR/$name
    mkdir -p "$dir" || air_fail "cannot make $dir"
    {
        echo "[KESTREL]"
        echo "IP_ADDRESS=127.0.0.1"
        echo "TCP_PORT=$(air_agw "$engine")"
        echo "CALLSIGN=$call"
        echo "DEBUG=YES"
        echo "TRACE=5"
        echo "RECONNECT=NOT"
        printf '%s\n' "$@"
    } > "$dir/KESTREL.INI"
    ln -sf "$dir/KESTREL.LOG" "$AIR_DIR/$name.log"
    "$NODE_BIN" -C "$dir" > "$dir/stderr.out" 2>&1 < /dev/null &
    NODE_PID[$name]=$!
    AIR_BG_PIDS+=("$!")  # the harness ends it if the test stops early
}

node_log() { printf '%s\n' "$AIR_DIR/$1/KESTREL.LOG"; }

# node_free_port: sets REPLY to a port nothing uses yet, for a TCP server of a node (a worm listener).
node_free_port() {
    air__free_port
}

# node_wait_log NAME SECONDS TEXT: waits until a line of the node's log holds TEXT (fixed string);
# false on time-out or when the node has exited.
node_wait_log() {
    local name=$1 limit=$2 text=$3 log deadline
    log=$(node_log "$name")
    deadline=$((SECONDS + limit))
    until [[ -e $log ]] && grep -qF -- "$text" "$log"; do
        kill -0 "${NODE_PID[$name]}" 2> /dev/null || return 1
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# node_has NAME TEXT: whether a line of the node's log holds TEXT.
node_has() {
    grep -qF -- "$2" "$(node_log "$1")"
}

# node_count NAME TEXT: how many lines of the node's log hold TEXT.
node_count() {
    grep -cF -- "$2" "$(node_log "$1")"
}

# node_line_no NAME TEXT: number of the first log line holding TEXT (empty when none).
node_line_no() {
    grep -nF -m1 -- "$2" "$(node_log "$1")" | cut -d: -f1
}

# node_stop NAME: SIGTERM, then at most 5 s for a clean end (exit 0 and its last log line).
node_stop() {
    local name=$1 pid i rc
    pid=${NODE_PID[$name]}
    kill -TERM "$pid" 2> /dev/null || air_fail "node $name exited before it was stopped: $(cat "$AIR_DIR/$name/stderr.out")"
    for ((i = 0; i < 50; i++)); do
        kill -0 "$pid" 2> /dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2> /dev/null; then
        kill -KILL "$pid" 2> /dev/null
        air_fail "node $name did not end within 5 s of SIGTERM"
    fi
    wait "$pid"
    rc=$?
    ((rc == 0)) || air_fail "node $name ended with status $rc on SIGTERM"
    node_has "$name" "{KESTREL} AX.25 L2 Digipeater Terminated" || air_fail "node $name did not log its shutdown"
}
