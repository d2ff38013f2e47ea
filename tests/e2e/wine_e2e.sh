#!/usr/bin/env bash
# The Windows service end to end under Wine, in a Wine prefix of its own:
# registers morvane.exe with the service control manager (with its event
# sources, whose entries carry the message IDs), configures it in
# the registry, starts it through the service manager, checks that a
# loopback receiver gets every spool file byte for byte and that the files
# are gone, stops it and checks the activity log, posts over https to a
# receiver whose test CA the CAFile value names, starts it once without a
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

# shellcheck source=tests/e2e/wine_lib.sh
source "$here/wine_lib.sh"
wine_setup wine_e2e
spool=$c_drive/spool
logs=$c_drive/logs
mkdir -p "$c_drive/morvane" "$spool" "$logs"
cp "$exe" "$c_drive/morvane/morvane.exe"
start_receiver

step "register: morvane.exe -install -silent"
# The exit code is 0 after a refusal too (the error box tells it), so the
# service manager is asked; a fresh prefix's locked database is waited out.
for try in $(seq 10); do
  w 'C:\morvane\morvane.exe' -install -silent || fail "install exit code $?"
  [ "$(service_state)" != missing ] && break
  sleep 1
done
[ "$(service_state)" = STOPPED ] || fail "installed service is $(service_state)"
expect_service_settings 'C:\\morvane\\morvane.exe'
expect_event_sources 'C:\morvane\morvane.exe'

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
# The dispatcher can't connect (1063): one event-log entry, an error with
# event ID 1, exit code 0, and no start, so a spool file stays where it is.
printf 'early\n' >"$spool/early.txt"
out=$(w 'C:\morvane\morvane.exe' 2>&1) || fail "exit code $? without a switch"
entries=$(event_entries <<<"$out")
[ "$(grep -c . <<<"$entries")" -eq 1 ] &&
  grep -qE '^0x0001 0x00000001 ".+"$' <<<"$entries" ||
  fail "expected one error entry with event ID 1, got: $out"
sleep 2.5  # more than two periods of the configured timer
[ -f "$spool/early.txt" ] || fail "a run without a switch took a spool file"
rm "$spool/early.txt"
echo "exit code 0; event log (type, ID, text): $entries"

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

step "https: a verified post through Schannel, trusting the CA in CAFile"
# The service starts with a CAFile that is not there yet: the post fails,
# names the file, and the spool file stays. Once the file appears, the next
# tick trusts it without a restart and the file goes out over TLS to the
# receiver's name (localhost; the certificate also names 127.0.0.1).
make_test_ca "$work/tls"
start_tls_receiver "$work/tls/server.pem" "$work/tls/server.key"
set_value script "https://localhost:$tls_port/upload.php"
set_value CAFile 'C:\morvane\ca.pem'
log_lines_before=$(wc -l <"$log")
printf 'over tls\n\xe9\n' >"$spool/secure.txt"
printf 'over tls\n\xe9\n\r\n' >"$work/expected-secure.txt"
start_service || fail "net start Morvane"
wait_for_state RUNNING 60
ca_file_message='^CAFile C:\\morvane\\ca\.pem: .+'
deadline=$((SECONDS + 30))
until tail -n +"$((log_lines_before + 1))" "$log" | grep -qE "$ca_file_message"; do
  [ $SECONDS -ge $deadline ] &&
    fail "no failure naming the missing CAFile: $(tail -n +"$((log_lines_before + 1))" "$log")"
  sleep 0.5
done
[ -f "$spool/secure.txt" ] || fail "secure.txt left the spool without a CAFile"
cp "$work/tls/ca.pem" "$c_drive/morvane/ca.pem"
deadline=$((SECONDS + 30))
until [ ! -e "$spool/secure.txt" ] && [ -n "$(ls "$work/received-tls")" ]; do
  [ $SECONDS -ge $deadline ] &&
    fail "after 30 s the spool holds: $(ls "$spool"); received over https: $(ls "$work/received-tls")"
  sleep 0.5
done
w net stop Morvane >/dev/null || fail "net stop Morvane"
wait_for_state STOPPED 60
got=("$work/received-tls/"*-secure.txt)
[ ${#got[@]} -eq 1 ] && [ -f "${got[0]}" ] ||
  fail "secure.txt received ${#got[@]} times over https: $(ls "$work/received-tls")"
cmp "$work/expected-secure.txt" "${got[0]}" ||
  fail "secure.txt: the bytes received over https differ"
new_lines=$(tail -n +"$((log_lines_before + 1))" "$log")
grep -qE "^$stamp ERROR occured with file secure\.txt, file not sent and kept$" \
  <<<"$new_lines" || fail "no failure line for secure.txt: $new_lines"
[ "$(grep -cE "^$stamp secure\.txt$" <<<"$new_lines")" -eq 1 ] ||
  fail "not one sent line for secure.txt: $new_lines"
[[ $(tail -n 1 <<<"$new_lines") =~ ^$stamp\ Morvex\ stopped$ ]] ||
  fail "the log does not end with the stop line: $new_lines"
echo "missing CAFile: $(grep -m1 -E "$ca_file_message" <<<"$new_lines")"
echo "then received over https byte for byte; sent line; the spool is empty"

step "a start without \"timer\" fails"
log_size=$(stat -c %s "$log")
w reg delete 'HKLM\Software\Morvane' /v timer /f >/dev/null || fail "reg delete"
start_service || true  # the outcome shows in the state and the event log
wait_for_state STOPPED 60
expected_event="Service failed on start: '' is not a valid integer value"
deadline=$((SECONDS + 30))
until event_entries <"$wine_log" |
  grep -qxF "0x0001 0x00000001 \"$expected_event\""; do
  [ $SECONDS -ge $deadline ] &&
    fail "no error entry with event ID 1 \"$expected_event\"; Wine log: $(grep ReportEvent "$wine_log")"
  sleep 0.5
done
[ "$(stat -c %s "$log")" -eq "$log_size" ] ||
  fail "the failed start wrote to the activity log"
echo "stopped; event log: error, event ID 1, $expected_event"

step "unregister: morvane.exe -uninstall -silent"
w 'C:\morvane\morvane.exe' -uninstall -silent || fail "uninstall exit code $?"
[ "$(service_state)" = missing ] ||
  fail "sc query still finds the service: $(service_state)"
expect_no_event_sources

echo "wine_e2e: PASS in $((SECONDS - started)) s"
