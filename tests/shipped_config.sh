# Sourced by install_test.sh and package_test.sh. check_shipped_config KESTREL INI WORK: a shipped
# configuration carries the call of the examples, so the check refuses it (and the service does not
# start on it) for that call, as CALLSIGN and as the node's listener; with the operator's call
# written in, and the log beside the copy, it finds nothing. Says FAIL: for each fault, ends 1 then.
check_shipped_config() {
    local kestrel=$1 ini=$2 work=$3 status=0 report faults=0
    report=$("$kestrel" --check -c "$ini") || status=$?
    if [ "$status" -ne 1 ]; then
        echo "FAIL: kestrel --check -c $ini ends with $status, not 1 for the call of the examples"
        faults=1
    fi
    if [ "$(grep -c ': .*N0CALL-10 is the call of the examples' <<<"$report")" -ne 2 ]; then
        echo "FAIL: $ini: the call of the examples is not found twice: $report"
        faults=1
    fi
    sed -e 's/N0CALL-10/N1ABC-10/g' -e "s#^LOGFILE=.*#LOGFILE=$work/KESTREL.LOG#" "$ini" >"$work/own.ini"
    status=0
    report=$("$kestrel" --check -c "$work/own.ini") || status=$?
    if [ "$status" -ne 0 ] || [[ $(tail -n 1 <<<"$report") != *": 0 errors, 0 warnings" ]]; then
        echo "FAIL: $ini with the operator's call: $(tail -n 1 <<<"$report")"
        faults=1
    fi
    return "$faults"
}
