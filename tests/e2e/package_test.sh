#!/usr/bin/env bash
# Checks the .deb that `cpack -G DEB` made in a build folder: unpacked into
# a scratch root, it must hold the binary, its sandboxed unit (also named
# morvane.service), the man page, the default configuration as a conffile,
# and the spool and log folders that configuration names. lintian must
# report no error and no warning, and systemd-analyze must rate the unit's
# exposure at 5.0 or less; without lintian or systemd-analyze the test
# fails, saying which to install.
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
unit=$root/lib/systemd/system/Morvane.service
cmp -s "$unit" "$here/../../packaging/linux/Morvane.service" &&
  pass "unit installed as packaging/linux/Morvane.service" || fail "$unit differs or is missing"
[ "$(readlink "$root/lib/systemd/system/morvane.service")" = Morvane.service ] &&
  pass "morvane.service is an alias of Morvane.service" || fail "no alias morvane.service"
grep -qx 'Alias=morvane.service' "$unit" && grep -qx 'Restart=on-failure' "$unit" &&
  grep -q '^StartLimitBurst=' "$unit" && pass "the unit restarts on failure, within a start limit" ||
  fail "the unit lacks Alias=, Restart=on-failure or a start limit"
man=$root/usr/share/man/man8/morvane.8.gz
if [ -f "$man" ] && gzip -t "$man"; then
  warnings=$(zcat "$man" | LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null)
  [ -z "$warnings" ] && pass "man page morvane(8) renders without warnings" ||
    fail "man page warnings: $warnings"
else
  fail "no man page at /usr/share/man/man8/morvane.8.gz"
fi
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

# The packaged binary runs: its own registration writes its plain unit
# (examples/Morvane.service), naming the path it runs from.
mkdir "$tmp/units"
MORVANE_UNIT_DIR="$tmp/units" "$root/usr/sbin/morvane" -install -silent >"$tmp/install.out" 2>&1
code=$?
[ "$code" = 0 ] && pass "packaged binary ran -install -silent" || fail "-install exit code $code: $(cat "$tmp/install.out")"
sed "s|^ExecStart=\"$root/usr/sbin/morvane\"\$|ExecStart=\"/usr/sbin/morvane\"|" \
  "$tmp/units/Morvane.service" >"$tmp/unit-as-installed" 2>/dev/null
cmp -s "$tmp/unit-as-installed" "$examples/Morvane.service" &&
  pass "-install writes examples/Morvane.service" ||
  fail "unit from -install differs:$(echo; diff "$tmp/unit-as-installed" "$examples/Morvane.service")"

# The sandbox: systemd's own rating of the packaged unit, read offline.
if command -v systemd-analyze >/dev/null; then
  systemd-analyze security --offline=true --threshold=50 "$unit" >"$tmp/security.out" 2>&1
  code=$?
  score=$(sed -n 's/.*Overall exposure level for Morvane.service: \([0-9.]*\).*/\1/p' "$tmp/security.out")
  echo "systemd-analyze security --offline=true: exposure ${score:-?}"
  [ "$code" = 0 ] && [ -n "$score" ] && pass "exposure $score, at most 5.0" ||
    { grep -v '^✓' "$tmp/security.out"; fail "exposure ${score:-unknown} (exit code $code), over 5.0"; }
  # verify needs the unit's command to exist: the same unit naming the
  # unpacked binary. Unknown or misspelt settings show as warnings.
  mkdir "$tmp/verify"
  sed "s|^ExecStart=/usr/sbin/morvane|ExecStart=$root/usr/sbin/morvane|" "$unit" \
    >"$tmp/verify/Morvane.service"
  systemd-analyze verify --man=no "$tmp/verify/Morvane.service" >"$tmp/verify.out" 2>&1
  code=$?
  [ "$code" = 0 ] && ! grep -q . "$tmp/verify.out" && pass "systemd-analyze verify takes the unit" ||
    fail "systemd-analyze verify (exit code $code): $(cat "$tmp/verify.out")"
else
  fail "systemd-analyze is missing (apt-get install systemd)"
fi

# The unit's system call filter against the packaged binary at work: one
# small and one streamed spool file posted to the sample receiver, every
# system call of the service seen by strace.
if command -v strace >/dev/null && command -v python3 >/dev/null; then
  mkdir "$tmp/run" "$tmp/run/spool" "$tmp/run/received" "$tmp/run/log"
  python3 "$examples/receiver/receiver.py" --port 0 --port-file "$tmp/run/port" \
    "$tmp/run/received" 2>"$tmp/run/receiver.err" &
  receiver=$!
  for _ in $(seq 100); do [ -s "$tmp/run/port" ] && break; sleep 0.2; done
  printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Morvane]\n"path"="%s/"\n"script"="http://127.0.0.1:%s/upload"\n"timer"="1"\n"LogPath"="%s/"\n' \
    "$tmp/run/spool" "$(cat "$tmp/run/port")" "$tmp/run/log" >"$tmp/run/registry.reg"
  printf 'small\r\nfile\n' >"$tmp/run/spool/small.txt"
  head -c 6000000 /dev/zero | tr '\0' 'x' | fold -w 100 >"$tmp/run/spool/large.txt"
  set -m
  MORVANE_REGISTRY="$tmp/run/registry.reg" strace -f -qq -o "$tmp/run/trace" \
    "$root/usr/sbin/morvane" -console 2>"$tmp/run/console.err" &
  service=$!
  set +m
  for _ in $(seq 150); do [ -z "$(ls "$tmp/run/spool")" ] && break; sleep 0.2; done
  sleep 1
  kill -INT -- -"$service" 2>/dev/null
  wait "$service"
  kill "$receiver" 2>/dev/null
  wait "$receiver" 2>/dev/null
  [ -z "$(ls "$tmp/run/spool")" ] && [ -s "$tmp/run/received/large.txt" ] &&
    pass "the packaged binary posted both spool files under strace" ||
    fail "spool left: $(ls "$tmp/run/spool"); $(cat "$tmp/run/console.err")"
  python3 "$here/syscalls_check.py" "$unit" "$tmp/run/trace" &&
    pass "every system call it made passes the unit's SystemCallFilter=" ||
    fail "the unit's SystemCallFilter= would refuse system calls the service makes"
else
  fail "strace or python3 is missing (apt-get install strace python3)"
fi

# Debian's own checks of the package.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$tmp/lintian.out" 2>&1
  code=$?
  echo "lintian ($(lintian --version)): $(wc -l <"$tmp/lintian.out") line(s)"
  cat "$tmp/lintian.out"
  [ "$code" = 0 ] && ! grep -q '^[EW]:' "$tmp/lintian.out" &&
    pass "lintian: no error, no warning" || fail "lintian reports errors or warnings (exit code $code)"
else
  fail "lintian is missing (apt-get install lintian)"
fi

echo "package: $passes passed, $failures failed"
[ "$failures" = 0 ]
