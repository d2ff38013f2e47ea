#!/usr/bin/env bash
# The Windows service end to end under Wine, in a Wine prefix of its own:
# registers morvane.exe with the service control manager, configures it in
# the registry, starts it through the service manager, checks that a
# loopback receiver gets every spool file byte for byte and that the files
# are gone, stops it and checks the activity log, starts it once without a
# "timer" value and checks the failed start and its event-log text, and
# unregisters it. Cleans up its Wine server and receiver by process id.
#
#   tests/e2e/wine_e2e.sh [path/to/morvane.exe]   (default build-win/morvane.exe)
#
# Set MORVANE_E2E_KEEP=1 to keep the work folder for a look afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-$here/../../build-win/morvane.exe}")
[ -f "$exe" ] || { echo "wine_e2e: no executable at $exe" >&2; exit 2; }

work=$(mktemp -d /tmp/morvane-wine-e2e.XXXXXX)
export WINEPREFIX=$work/prefix
# Wine writes event-log entries of the error type on its eventlog channel;
# the service inherits this from the Wine services started with the prefix.
export WINEDEBUG=-all,err+eventlog
wine_log=$work/wine.log
receiver_pid=

cleanup() {
  local status=$?
  if [ -n "$receiver_pid" ]; then
    kill "$receiver_pid" 2>/dev/null || true
    wait "$receiver_pid" 2>/dev/null || true
  fi
  wineserver -k >/dev/null 2>&1 || true
  if [ "${MORVANE_E2E_KEEP:-0}" = 1 ] || [ $status -ne 0 ]; then
    echo "wine_e2e: work folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
  exit $status
}
trap cleanup EXIT

step() { echo "== $*"; }
fail() {
  echo "wine_e2e: FAIL: $*" >&2
  exit 1
}
# Every Wine command gets a time limit and no terminal input.
w() { timeout 120 wine "$@" </dev/null; }

# The service's state number and name from "sc query", or "missing".
service_state() {
  local out
  if ! out=$(w sc query Morvane 2>/dev/null); then
    echo missing
    return
  fi
  sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p' <<<"$out"
}

wait_for_state() {  # STATE SECONDS
  local state=$1 deadline=$((SECONDS + $2)) now
  while :; do
    now=$(service_state)
    [ "$now" = "$state" ] && return 0
    [ $SECONDS -ge $deadline ] && fail "service is $now, not $state, after $2 s"
    sleep 0.5
  done
}

# A fresh prefix's service manager answers "Service database locked" for a
# moment; net start is tried again until it takes the request.
start_service() {
  local out tries=0
  while :; do
    out=$(w net start Morvane 2>&1) && return 0
    tries=$((tries + 1))
    if grep -qi locked <<<"$out" && [ $tries -lt 30 ]; then
      sleep 1
      continue
    fi
    echo "$out" >&2
    return 1
  done
}

c_drive=$WINEPREFIX/drive_c
spool=$c_drive/spool
logs=$c_drive/logs

step "Wine prefix in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
started=$SECONDS
# One server for the whole run: a fresh server would start the installed
# service by itself. Wine's background processes get a log file, never this
# script's pipes.
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot >"$wine_log" 2>&1 </dev/null
echo "prefix ready in $((SECONDS - started)) s"
mkdir -p "$c_drive/morvane" "$spool" "$logs"
cp "$exe" "$c_drive/morvane/morvane.exe"

step "receiver"
mkdir -p "$work/received"
python3 "$here/../../examples/receiver/receiver.py" --numbered --port 0 \
  --port-file "$work/port" "$work/received" 2>"$work/receiver.log" &
receiver_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "receiver did not start"
port=$(cat "$work/port")
echo "receiver on 127.0.0.1:$port (pid $receiver_pid)"

step "register: morvane.exe -install -silent"
# The exit code is 0 after a refusal too (the error box tells it), so the
# service manager is asked; a fresh prefix's locked database is waited out.
for try in $(seq 10); do
  w 'C:\morvane\morvane.exe' -install -silent || fail "install exit code $?"
  [ "$(service_state)" != missing ] && break
  sleep 1
done
[ "$(service_state)" = STOPPED ] || fail "installed service is $(service_state)"
config=$(w reg query 'HKLM\System\CurrentControlSet\Services\Morvane')
grep -q 'ImagePath.*"C:\\morvane\\morvane.exe"' <<<"$config" ||
  fail "image path is not the quoted executable: $config"
grep -qE 'Start +REG_DWORD +0x2' <<<"$config" || fail "not auto-start: $config"

step "configure HKLM\\Software\\Morvane"
set_value() {
  w reg add 'HKLM\Software\Morvane' /v "$1" /t REG_SZ /d "$2" /f >/dev/null ||
    fail "reg add $1"
}
set_value path 'C:\spool\'
set_value script "http://127.0.0.1:$port/upload.php"
set_value timer 1
set_value LogPath 'C:\logs\'
set_value LogFile activity.txt

step "started outside the service manager without a switch"
# The dispatcher can't connect (1063): one event-log entry, exit code 0, and
# no start, so a spool file stays where it is.
printf 'early\n' >"$spool/early.txt"
out=$(w 'C:\morvane\morvane.exe' 2>&1) || fail "exit code $? without a switch"
[ "$(grep -c . <<<"$out")" -eq 1 ] &&
  grep -qE 'err:eventlog:ReportEventW L".+"$' <<<"$out" ||
  fail "expected one event-log entry, got: $out"
sleep 2.5  # more than two periods of the configured timer
[ -f "$spool/early.txt" ] || fail "a run without a switch took a spool file"
rm "$spool/early.txt"
echo "exit code 0; ${out#*eventlog:}"

step "start through the service manager"
start_service || fail "net start Morvane"
wait_for_state RUNNING 60

step "spool files"
# Each file and the field value a receiver must get for it: the content
# text (lines end in LF alone, and the last line gets one), followed by the
# CR LF that the body puts before its closing delimiter over and above the
# one that belongs to the delimiter.
mkdir -p "$work/expected"
expect() { printf "$2"'\r\n' >"$work/expected/$1"; }
printf 'hello\nworld\n' >"$spool/plain.txt"
expect plain.txt 'hello\nworld\n'
printf 'alpha\r\nbeta\r\n' >"$spool/crlf.txt"
expect crlf.txt 'alpha\nbeta\n'
printf '\xc0\xe9\xff 8-bit' >"$spool/eight-bit.txt"
expect eight-bit.txt '\xc0\xe9\xff 8-bit\n'
: >"$spool/empty.txt"
expect empty.txt ''
seq 1 60000 >"$spool/large.txt"
{ seq 1 60000; printf '\r\n'; } >"$work/expected/large.txt"
expected_count=$(ls "$work/expected" | wc -l)

deadline=$((SECONDS + 60))
until [ -z "$(ls -A "$spool")" ] &&
  [ "$(ls "$work/received" 2>/dev/null | wc -l)" -ge "$expected_count" ]; do
  [ $SECONDS -ge $deadline ] &&
    fail "after 60 s the spool holds: $(ls "$spool"); received: $(ls "$work/received")"
  sleep 0.5
done
for file in "$work/expected"/*; do
  name=$(basename "$file")
  got=("$work/received/"*-"$name")
  [ ${#got[@]} -eq 1 ] && [ -f "${got[0]}" ] ||
    fail "$name received ${#got[@]} times"
  cmp "$file" "${got[0]}" || fail "$name: posted bytes differ"
done
echo "all $expected_count files received byte for byte; the spool is empty"

step "stop"
w net stop Morvane >/dev/null || fail "net stop Morvane"
wait_for_state STOPPED 60

step "activity log"
log=$logs/activity.txt
[ -f "$log" ] || fail "no activity log"
! grep -q $'\r' "$log" || fail "the log holds a CR"
[ "$(tail -c 1 "$log" | od -An -c | tr -d ' ')" = '\n' ] ||
  fail "the log does not end with LF"
stamp='[0-9]{2}\.[0-9]{2}\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}'
mapfile -t lines <"$log"
[ ${#lines[@]} -eq $((expected_count + 2)) ] ||
  fail "the log has ${#lines[@]} lines: $(cat "$log")"
[[ ${lines[0]} =~ ^$stamp\ Morvex\ started$ ]] ||
  fail "first line: ${lines[0]}"
[[ ${lines[-1]} =~ ^$stamp\ Morvex\ stopped$ ]] ||
  fail "last line: ${lines[-1]}"
for file in "$work/expected"/*; do
  name=$(basename "$file")
  count=$(grep -cE "^$stamp ${name//./\\.}$" "$log" || true)
  [ "$count" -eq 1 ] || fail "$count sent lines for $name"
done
echo "start line, ${expected_count} sent lines, stop line; LF endings"

step "a start without \"timer\" fails"
log_size=$(stat -c %s "$log")
w reg delete 'HKLM\Software\Morvane' /v timer /f >/dev/null || fail "reg delete"
start_service || true  # the outcome shows in the state and the event log
wait_for_state STOPPED 60
expected_event="Service failed on start: '' is not a valid integer value"
deadline=$((SECONDS + 30))
until grep -qF "ReportEventW L\"$expected_event\"" "$wine_log"; do
  [ $SECONDS -ge $deadline ] &&
    fail "no event-log entry \"$expected_event\"; Wine log: $(grep eventlog "$wine_log")"
  sleep 0.5
done
[ "$(stat -c %s "$log")" -eq "$log_size" ] ||
  fail "the failed start wrote to the activity log"
echo "stopped; event log: $expected_event"

step "unregister: morvane.exe -uninstall -silent"
w 'C:\morvane\morvane.exe' -uninstall -silent || fail "uninstall exit code $?"
[ "$(service_state)" = missing ] ||
  fail "sc query still finds the service: $(service_state)"

echo "wine_e2e: PASS in $((SECONDS - started)) s"
