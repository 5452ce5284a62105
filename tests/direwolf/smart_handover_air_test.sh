#!/usr/bin/env bash
# Mode SMART's two hand-overs over Dire Wolf, side by side: the session of smart_air_test.sh (three
# lines one way, two back, the console's L, the disconnect) once as the node runs without
# [SMART] HANDOVER (EAGER) and once with HANDOVER=AX25. Both must pass, AX25 with its own checks
# (no I frame twice unless T1 ran out, no REJ); the frames each frequency carried are printed for
# both, and AX25 must carry fewer of the circuit's on each frequency.
# Usage: smart_handover_air_test.sh   (BUILD_DIR, AIR_PORT_BASE as for smart_air_test.sh)
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/smart-handover.XXXXXX") || exit 1
trap 'rm -rf "$out"' EXIT

declare -A counts=()
for way in default AX25; do
    handover=$([[ $way == AX25 ]] && echo AX25)
    SMART_AIR_HANDOVER=$handover bash "$here/smart_air_test.sh" > "$out/$way.out" 2>&1
    rc=$?
    if ((rc == 77)); then
        echo "SKIP: Dire Wolf is not installed"
        exit 77
    fi
    if ((rc != 0)); then
        cat "$out/$way.out"
        echo "FAIL: the session with HANDOVER ${handover:-not set} failed" >&2
        exit 1
    fi
    line=$(grep -m1 '^frames on the air: ' "$out/$way.out")
    [[ -n $line ]] || { echo "FAIL: no frame count in the $way run" >&2; exit 1; }
    echo "$way: $line"
    counts[$way]=$(sed -E 's/.*of the circuit STAT1-STAT2: f1 ([0-9]+), f2 ([0-9]+).*/\1 \2/' <<< "$line")
done

read -r eager1 eager2 <<< "${counts[default]}"
read -r ax1 ax2 <<< "${counts[AX25]}"
((ax1 < eager1 && ax2 < eager2)) ||
    { echo "FAIL: AX25 carried the circuit in f1 $ax1, f2 $ax2 frames, not fewer than EAGER's f1 $eager1, f2 $eager2" >&2; exit 1; }
echo "PASS: the circuit's frames per frequency: EAGER f1 $eager1, f2 $eager2; AX25 f1 $ax1, f2 $ax2"
