#!/usr/bin/env bash
# Builds the Debian package with scripts/package and checks what it holds: the program, the unit,
# the manual page (rendering without a warning), the example and the service's configuration
# (a conffile), the logrotate file, copyright and changelog, and maintainer scripts that create the
# service's user and enable it; no lintian error where lintian is installed. A Release build of its own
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
for file in ./usr/bin/kestrel ./usr/lib/systemd/system/kestrel.service ./usr/share/man/man8/kestrel.8.gz \
    ./usr/share/doc/kestrel/examples/KESTREL.INI ./usr/share/doc/kestrel/copyright ./usr/share/doc/kestrel/changelog.gz \
    ./etc/kestrel/kestrel.ini ./etc/logrotate.d/kestrel ./usr/lib/sysusers.d/kestrel.conf; do
    grep -qx -- "$file" <<<"$contents" || fail "$(basename "$deb") lacks $file"
done

dpkg-deb -x "$deb" "$work/files"
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/kestrel/kestrel.ini "$work/control/conffiles" || fail "/etc/kestrel/kestrel.ini is not a conffile"
grep -qx /etc/logrotate.d/kestrel "$work/control/conffiles" || fail "/etc/logrotate.d/kestrel is not a conffile"
grep -q 'useradd\|systemd-sysusers' "$work/control/postinst" || fail "postinst does not create the user"
grep -q 'deb-systemd-helper enable kestrel.service' "$work/control/postinst" || fail "postinst does not enable the service"
grep -q 'deb-systemd-helper purge kestrel.service' "$work/control/postrm" || fail "postrm does not forget the service on purge"
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" || fail "lintian finds errors in $(basename "$deb")"
fi
grep -qx 'ExecStart=/usr/bin/kestrel -q -c /etc/kestrel/kestrel.ini' "$work/files/usr/lib/systemd/system/kestrel.service" ||
    fail "the unit does not run /usr/bin/kestrel on /etc/kestrel/kestrel.ini"
grep -qx 'ExecStartPre=/usr/bin/kestrel --check -c /etc/kestrel/kestrel.ini' \
    "$work/files/usr/lib/systemd/system/kestrel.service" || fail "the unit does not check the configuration first"
check_shipped_config "$work/files/usr/bin/kestrel" "$work/files/etc/kestrel/kestrel.ini" "$work" || failed=1
warnings=$(gzip -dc "$work/files/usr/share/man/man8/kestrel.8.gz" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"

[ "$failed" -eq 0 ] && echo "package: $(basename "$deb") holds every file"
exit "$failed"
