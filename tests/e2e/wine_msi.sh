#!/usr/bin/env bash
# The Windows Installer package end to end under Wine, in a Wine prefix of
# its own: installs it silently with msiexec and the configuration as
# public properties (SCRIPT, SPOOLPATH, LOGPATH, TIMER, START=1), checks the
# files, the service registration and the event sources, the values written
# (a value set before and not given stays, one given is replaced), the
# folders made and the service started, checks that a loopback receiver
# gets a spool file byte for byte, stops it, uninstalls the package
# silently and checks that the service and its event sources are gone while
# the configuration under HKLM\Software\Morvane stays. With a second, newer
# package it also upgrades the first in place, without properties, before
# the uninstall, and the configuration must come through unchanged. Last, a
# bare install into an empty key writes the defaults and makes their
# folders. Cleans up its Wine server and receiver by process id.
#
#   tests/e2e/wine_msi.sh PACKAGE.msi [NEWER.msi]
#
# Set MORVANE_E2E_KEEP=1 to keep the work folder for a look afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] && [ $# -le 2 ] ||
  { echo "usage: wine_msi.sh PACKAGE.msi [NEWER.msi]" >&2; exit 2; }
package=$(realpath "$1")
[ -f "$package" ] || { echo "wine_msi: no package at $package" >&2; exit 2; }
newer=
if [ $# -eq 2 ]; then
  newer=$(realpath "$2")
  [ -f "$newer" ] || { echo "wine_msi: no package at $newer" >&2; exit 2; }
fi

# shellcheck source=tests/e2e/wine_lib.sh
source "$here/wine_lib.sh"
wine_setup wine_msi
# Made by the package from SPOOLPATH and LOGPATH.
spool=$c_drive/spool
logs=$c_drive/logs
cp "$package" "$c_drive/morvane.msi"
[ -z "$newer" ] || cp "$newer" "$c_drive/morvane-newer.msi"
install_dir=$c_drive/'Program Files'/Morvane
# Wine's msiexec (8.0) registers the service's image path without double
# quotes, so the settings check takes either form here and prints the one
# it found.
start_receiver

# msiexec with a verbose log in the work folder, shown when it fails. A
# fresh prefix's service manager may still be locked; the install is tried
# again then.
msiexec_run() {  # NAME ARGS...
  local name=$1 log status tries=0
  shift
  log=$work/msiexec-$name.log
  while :; do
    status=0
    w msiexec "$@" /qn /l*v 'Z:'"${log//\//\\}" >/dev/null 2>&1 || status=$?
    [ $status -eq 0 ] && return 0
    tries=$((tries + 1))
    if [ $tries -lt 10 ] && iconv -f UTF-16 -t UTF-8 "$log" 2>/dev/null |
      grep -qi 'locked'; then
      sleep 1
      continue
    fi
    iconv -f UTF-16 -t UTF-8 "$log" 2>/dev/null | tail -40 >&2 ||
      tail -40 "$log" >&2 || true
    fail "msiexec $* exited with $status"
  done
}

config_key='HKLM\Software\Morvane'
set_value() {
  w reg add "$config_key" /v "$1" /t REG_SZ /d "$2" /f >/dev/null ||
    fail "reg add $1"
}

# One value as "reg query" shows it.
value_of() {  # NAME
  w reg query "$config_key" /v "$1" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$1 \{1,\}REG_SZ \{1,\}//p"
}
expect_values() {  # NAME=VALUE...
  local pair name
  for pair in "$@"; do
    name=${pair%%=*}
    [ "$(value_of "$name")" = "${pair#*=}" ] ||
      fail "$config_key\\$name is '$(value_of "$name")', not '${pair#*=}'"
  done
  echo "values: $*"
}

step "values set before the install"
# The package must leave an administrator's values alone unless their
# property is given.
set_value LogFile activity.txt
set_value timer 7

step "install: msiexec /i morvane.msi /qn SCRIPT=... SPOOLPATH=... LOGPATH=... TIMER=1 REJECTEDPATH=... START=1"
# SPOOLPATH without its final backslash: the package adds it.
msiexec_run install /i 'C:\morvane.msi' "SCRIPT=http://127.0.0.1:$port/upload.php" \
  'SPOOLPATH=C:\spool' 'LOGPATH=C:\logs\' TIMER=1 'REJECTEDPATH=C:\rejected' START=1
for file in morvane.exe INSTALL-windows.txt; do
  [ -s "$install_dir/$file" ] || fail "$file not installed in $install_dir"
done
ls "$install_dir"/*.reg >/dev/null 2>&1 || fail "no .reg sample in $install_dir"
echo "installed: $(cd "$install_dir" && echo *)"
expect_service_settings 'C:\\Program Files\\Morvane\\morvane.exe' unquoted-too
expect_event_sources 'C:\Program Files\Morvane\morvane.exe'
expect_values 'path=C:\spool\' "script=http://127.0.0.1:$port/upload.php" \
  timer=1 'LogPath=C:\logs\' LogFile=activity.txt 'RejectedPath=C:\rejected\'
[ -d "$spool" ] && [ -d "$logs" ] && [ -d "$c_drive/rejected" ] ||
  fail "the spool, log and rejected folders were not made"
for name in CAFile timeout; do
  [ -z "$(value_of "$name")" ] || fail "$name written though not given"
done
w reg export "$config_key" 'Z:'"${work//\//\\}"'\config-before.reg' /y \
  >/dev/null || fail "reg export"

# Sends one spool file through the running service.
send_file() {  # NAME
  local name=$1 deadline
  printf 'line one\r\nline two\n\xe9\xff 8-bit\n' >"$spool/$name"
  printf 'line one\nline two\n\xe9\xff 8-bit\n\r\n' >"$work/expected-$name"
  deadline=$((SECONDS + 60))
  until [ ! -e "$spool/$name" ] && compgen -G "$work/received/*-$name" \
    >/dev/null; do
    [ $SECONDS -ge $deadline ] &&
      fail "after 60 s the spool holds: $(ls "$spool"); received: $(ls "$work/received" 2>/dev/null)"
    sleep 0.5
  done
  cmp "$work/expected-$name" "$work/received/"*-"$name" ||
    fail "$name: posted bytes differ"
  echo "$name received byte for byte; the spool is empty"
}

step "started by the package (START=1), one spool file"
wait_for_state RUNNING 60
send_file order-1.txt

if [ -n "$newer" ]; then
  step "upgrade in place while it runs: msiexec /i morvane-newer.msi /qn"
  msiexec_run upgrade /i 'C:\morvane-newer.msi'
  # Stopped to replace its file, and not started again by the package.
  [ "$(service_state)" = STOPPED ] ||
    fail "upgraded service is $(service_state), not STOPPED"
  expect_service_settings 'C:\\Program Files\\Morvane\\morvane.exe' unquoted-too
  expect_event_sources 'C:\Program Files\Morvane\morvane.exe'
  # One product: the older one was removed by the newer one's install.
  products=$(w reg query \
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | grep -cE 'DisplayName +REG_SZ +Morvane$' || true)
  [ "$products" -eq 1 ] || fail "$products Morvane products registered"
  cmp "$work/config-before.reg" <(w reg export "$config_key" 'Z:'"${work//\//\\}"'\config-upgraded.reg' /y \
    >/dev/null && cat "$work/config-upgraded.reg") ||
    fail "the upgrade changed the configuration"
  start_service || fail "net start Morvane after the upgrade"
  wait_for_state RUNNING 60
  send_file order-2.txt
fi

step "net stop Morvane"
w net stop Morvane >/dev/null || fail "net stop Morvane"
wait_for_state STOPPED 60

step "uninstall: msiexec /x /qn"
if [ -n "$newer" ]; then
  msiexec_run uninstall /x 'C:\morvane-newer.msi'
else
  msiexec_run uninstall /x 'C:\morvane.msi'
fi
[ "$(service_state)" = missing ] ||
  fail "sc query still finds the service: $(service_state)"
expect_no_event_sources
[ ! -e "$install_dir/morvane.exe" ] || fail "morvane.exe is still installed"
w reg export "$config_key" 'Z:'"${work//\//\\}"'\config-after.reg' /y \
  >/dev/null || fail "the configuration key is gone"
cmp "$work/config-before.reg" "$work/config-after.reg" ||
  fail "the configuration changed: $(iconv -f UTF-16 -t UTF-8 "$work/config-after.reg")"
echo "service and event sources gone; $config_key kept as it was"

step "a bare install into an empty key: the defaults and their folders"
w reg delete "$config_key" /f >/dev/null || fail "reg delete"
msiexec_run bare /i 'C:\morvane.msi'
expect_values 'path=C:\Morvane\spool\' script=http://127.0.0.1/morvane/receiver.php \
  timer=5 'LogPath=C:\Morvane\log\'
[ -d "$c_drive/Morvane/spool" ] && [ -d "$c_drive/Morvane/log" ] ||
  fail "C:\Morvane\spool\ and C:\Morvane\log\ were not made"
[ "$(service_state)" = STOPPED ] ||
  fail "without START=1 the service is $(service_state), not STOPPED"
msiexec_run bare-uninstall /x 'C:\morvane.msi'
[ "$(value_of timer)" = 5 ] || fail "the uninstall removed the defaults"

echo "wine_msi: PASS in $((SECONDS - started)) s"
