#!/usr/bin/env bash
# Checks the .deb that `cpack -G DEB` made in a build folder: unpacked into
# a scratch root, it must hold the binary, the unit that the binary itself
# writes on -install, the default configuration as a conffile, and the
# spool and log folders that configuration names.
#   package_test.sh BUILD_DIR
# shellcheck disable=SC2015
set -u

build=${1:?usage: package_test.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples" && pwd)

failures=0
passes=0
pass() { passes=$((passes + 1)); echo "ok: $*"; }
fail() { failures=$((failures + 1)); echo "FAILED: $*"; }

debs=("$build"/morvane_*.deb)
if [ "${#debs[@]}" != 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAILED: expected one morvane_*.deb in $build, found: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
echo "package: $deb"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvane-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
dpkg-deb -x "$deb" "$root" || { echo "FAILED: dpkg-deb -x"; exit 1; }
dpkg-deb -e "$deb" "$tmp/control" || { echo "FAILED: dpkg-deb -e"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" = morvane ] && pass "package name" || fail "package name"
[ -n "$(dpkg-deb -f "$deb" Depends)" ] && pass "depends: $(dpkg-deb -f "$deb" Depends)" ||
  fail "no Depends field"
dpkg-deb -f "$deb" Depends | grep -qw libssl3 && pass "depends on libssl3" ||
  fail "no dependency on libssl3 (https needs OpenSSL 3)"
dpkg-deb -f "$deb" Recommends | grep -qw ca-certificates &&
  pass "recommends ca-certificates" ||
  fail "no recommendation of ca-certificates (https trusts the system's store)"

[ -x "$root/usr/sbin/morvane" ] && [ -f "$root/usr/sbin/morvane" ] &&
  pass "/usr/sbin/morvane is an executable file" || fail "/usr/sbin/morvane missing"
cmp -s "$root/lib/systemd/system/Morvane.service" "$examples/Morvane.service" &&
  pass "unit installed as examples/Morvane.service" || fail "/lib/systemd/system/Morvane.service differs or is missing"
cmp -s "$root/etc/morvane/registry.reg" "$examples/registry-linux.reg" &&
  pass "default configuration installed" || fail "/etc/morvane/registry.reg differs or is missing"
# The configuration may hold the proxy's password: root alone reads it.
dpkg-deb -c "$deb" | grep -Eq '^-rw------- root/root .* \./etc/morvane/registry\.reg$' &&
  pass "/etc/morvane/registry.reg is 0600 root" ||
  fail "/etc/morvane/registry.reg: $(dpkg-deb -c "$deb" | grep registry.reg)"
for dir in var/spool/morvane var/log/morvane; do
  [ -d "$root/$dir" ] && pass "/$dir/ created" || fail "/$dir/ missing"
done
grep -qx '/etc/morvane/registry.reg' "$tmp/control/conffiles" 2>/dev/null &&
  pass "conffiles lists /etc/morvane/registry.reg" || fail "conffiles: $(cat "$tmp/control/conffiles" 2>&1)"
for script in postinst prerm postrm; do
  [ -x "$tmp/control/$script" ] && sh -n "$tmp/control/$script" && pass "$script present and parses" ||
    fail "$script missing or broken"
done
# The package must not enable or start the service by itself.
grep -Eq 'systemctl +(enable|start)' "$tmp/control/postinst" && fail "postinst enables or starts the service" ||
  pass "postinst leaves the service disabled"

# The default configuration names the folders the package creates.
grep -qx '"path"="/var/spool/morvane/"' "$root/etc/morvane/registry.reg" &&
  grep -qx '"LogPath"="/var/log/morvane/"' "$root/etc/morvane/registry.reg" &&
  pass "default configuration points at the packaged folders" || fail "default path or LogPath"

# The packaged binary runs: its own registration writes the unit the package
# ships, but for the path it runs from.
mkdir "$tmp/units"
MORVANE_UNIT_DIR="$tmp/units" "$root/usr/sbin/morvane" -install -silent >"$tmp/install.out" 2>&1
code=$?
[ "$code" = 0 ] && pass "packaged binary ran -install -silent" || fail "-install exit code $code: $(cat "$tmp/install.out")"
sed "s|^ExecStart=\"$root/usr/sbin/morvane\"\$|ExecStart=\"/usr/sbin/morvane\"|" \
  "$tmp/units/Morvane.service" >"$tmp/unit-as-packaged" 2>/dev/null
cmp -s "$tmp/unit-as-packaged" "$root/lib/systemd/system/Morvane.service" &&
  pass "-install writes the unit the package ships" ||
  fail "unit from -install differs:$(echo; diff "$tmp/unit-as-packaged" "$root/lib/systemd/system/Morvane.service")"

echo "package: $passes passed, $failures failed"
[ "$failures" = 0 ]
