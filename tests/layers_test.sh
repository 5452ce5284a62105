#!/usr/bin/env bash
# Each folder of src/ may include only the folders below it: a header of a higher layer (the host
# above all) pulled in from below would tie the lower layer to it. Usage: layers_test.sh SRC-DIR
set -euo pipefail
src=${1:?usage: layers_test.sh SRC-DIR}
declare -A allowed=(
    [text]=""
    [platform]="text"
    [log]="platform text"
    [ax25]="text"
    [node]="platform text"
    [agw]="ax25 log platform text"
    [digi]="agw ax25 log node platform text"
    [console]="digi agw ax25 log node platform text"
    [smart]="digi agw ax25 log node platform text"
    [worm]="digi agw ax25 log node platform text"
    [beacon]="agw ax25 log node platform text"
    [view]="digi agw ax25 log node platform text"
    [host]="agw ax25 beacon console digi log node platform smart text view worm"
)
passed=0
failed=0
for folder in "$src"/*/; do
    name=$(basename "$folder")
    if [[ -z ${allowed[$name]+set} ]]; then
        echo "src/$name: a folder this test does not know; give it its layer"
        failed=$((failed + 1))
        continue
    fi
    bad=$(grep -HnoE '#include "[A-Za-z_]+/' "$folder"* 2>/dev/null | while IFS= read -r hit; do
        included=${hit##*#include \"}
        included=${included%/}
        [[ $included == "$name" || " ${allowed[$name]} " == *" $included "* ]] || echo "$hit"
    done)
    if [[ -n $bad ]]; then
        echo "src/$name includes what its layer may not:"
        echo "$bad"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
