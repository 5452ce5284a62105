#!/usr/bin/env bash
# Builds the Debian package with scripts/package and checks what it holds: the program, the unit,
# the manual page (rendering without a warning), the example and the service's configuration
# (a conffile), and maintainer scripts that create the service's user. A Release build of its own
# (about half a minute), so ctest does not run it: tests/package_test.sh [BUILD-DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/tests/shipped_config.sh"
deb=$("$root/scripts/package" "${1:-$work/build}" | tail -n 1)
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for file in ./usr/bin/kestrel ./usr/lib/systemd/system/kestrel.service ./usr/share/man/man8/kestrel.8 \
    ./usr/share/doc/kestrel/examples/KESTREL.INI ./etc/kestrel/kestrel.ini ./usr/lib/sysusers.d/kestrel.conf; do
    grep -qx -- "$file" <<<"$contents" || fail "$(basename "$deb") lacks $file"
done

dpkg-deb -x "$deb" "$work/files"
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/kestrel/kestrel.ini "$work/control/conffiles" || fail "/etc/kestrel/kestrel.ini is not a conffile"
grep -q 'useradd\|systemd-sysusers' "$work/control/postinst" || fail "postinst does not create the user"
grep -qx 'ExecStart=/usr/bin/kestrel -q -c /etc/kestrel/kestrel.ini' "$work/files/usr/lib/systemd/system/kestrel.service" ||
    fail "the unit does not run /usr/bin/kestrel on /etc/kestrel/kestrel.ini"
grep -qx 'ExecStartPre=/usr/bin/kestrel --check -c /etc/kestrel/kestrel.ini' \
    "$work/files/usr/lib/systemd/system/kestrel.service" || fail "the unit does not check the configuration first"
check_shipped_config "$work/files/usr/bin/kestrel" "$work/files/etc/kestrel/kestrel.ini" "$work" || failed=1
warnings=$(groff -man -Tutf8 -ww -z "$work/files/usr/share/man/man8/kestrel.8" 2>&1)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

[ "$failed" -eq 0 ] && echo "package: $(basename "$deb") holds every file"
exit "$failed"
