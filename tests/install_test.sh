#!/usr/bin/env bash
# cmake --install of a built tree into a temporary prefix: the program, its manual page, the
# example, the service's configuration, unit and user are there; the installed program finds
# nothing wrong in the installed configurations but the call of the examples; the unit checks that
# configuration, then runs the node on it as its own user after Dire Wolf; the manual page renders
# without a warning. Usage: install_test.sh BUILD-DIR
set -euo pipefail
build=${1:?usage: install_test.sh BUILD-DIR}
. "$(dirname "$0")/shipped_config.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
# DESTDIR as well: a tree configured for /usr puts the service's configuration in /etc, absolute.
DESTDIR=$work/root cmake --install "$build" --prefix "$prefix" >/dev/null
root=$work/root$prefix
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

for file in bin/kestrel share/man/man8/kestrel.8.gz share/doc/kestrel/examples/KESTREL.INI \
    share/doc/kestrel/copyright share/doc/kestrel/changelog.gz lib/systemd/system/kestrel.service \
    lib/sysusers.d/kestrel.conf; do
    [ -f "$root/$file" ] || fail "$file is not installed"
done
[ -x "$root/bin/kestrel" ] || fail "bin/kestrel is not executable"
config=$(find "$work/root" -path '*/kestrel/kestrel.ini' | head -n 1)
[ -n "$config" ] || fail "the service's kestrel.ini is not installed"

for ini in "$config" "$root/share/doc/kestrel/examples/KESTREL.INI"; do
    [ -f "$ini" ] || continue
    check_shipped_config "$root/bin/kestrel" "$ini" "$work" || failed=1
done
[ -n "$config" ] && ! grep -q '^LOGFILE=/var/log/kestrel/KESTREL.LOG$' "$config" && fail "the service logs elsewhere"
[ -n "$config" ] && ! grep -q '^LOGKEEP=5$' "$config" && fail "the service keeps no old logs"
[ -n "$config" ] && ! grep -q '^TRAFFICLOG=/var/log/kestrel/traffic.log$' "$config" && fail "the service keeps no traffic log"

unit=$root/lib/systemd/system/kestrel.service
if [ -f "$unit" ]; then
    grep -Eq '^ExecStart=/.*/kestrel -q -c /.*/kestrel/kestrel\.ini$' "$unit" || fail "ExecStart: $(grep ExecStart "$unit")"
    [ "$(grep '^ExecStartPre=' "$unit")" = "$(grep '^ExecStart=' "$unit" | sed 's/^ExecStart=\([^ ]*\) -q /ExecStartPre=\1 --check /')" ] ||
        fail "the unit does not check the configuration it runs on first: $(grep ExecStartPre "$unit")"
    for line in User=kestrel Restart=on-failure NoNewPrivileges=yes ProtectSystem=strict \
        ReadWritePaths=/var/log/kestrel PrivateTmp=yes; do
        grep -qx "$line" "$unit" || fail "the unit lacks $line"
    done
    grep -Eq '^After=.*direwolf\.service' "$unit" || fail "the unit does not start after direwolf.service"
    grep -q '^Wants=.*direwolf' "$unit" && fail "the unit starts Dire Wolf's: $(grep '^Wants=' "$unit")"
    grep -q '^Requires=' "$unit" && fail "the unit requires another: $(grep '^Requires=' "$unit")"
    if command -v systemd-analyze >/dev/null; then
        sed -e "s#^ExecStart=[^ ]*#ExecStart=$root/bin/kestrel#" -e "s#^ExecStartPre=[^ ]*#ExecStartPre=$root/bin/kestrel#" \
            "$unit" >"$work/kestrel.service"
        systemd-analyze verify --man=no "$work/kestrel.service" || fail "systemd-analyze verify finds fault with the unit"
    fi
fi
grep -Eq '^u kestrel ' "$root/lib/sysusers.d/kestrel.conf" || fail "sysusers.d does not create the user kestrel"

logrotate=$(find "$work/root" -path '*/logrotate.d/kestrel' | head -n 1)
[ -n "$logrotate" ] || fail "logrotate.d/kestrel is not installed"
[ -n "$logrotate" ] && ! grep -q '^/var/log/kestrel/KESTREL.LOG {$' "$logrotate" && fail "logrotate.d/kestrel rotates another file"

warnings=$(gzip -dc "$root/share/man/man8/kestrel.8.gz" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

[ "$failed" -eq 0 ] && echo "install: every file in place"
exit "$failed"
