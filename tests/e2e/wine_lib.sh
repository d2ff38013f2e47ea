# Shared by the Wine end-to-end scripts (source it; bash only): a work
# folder with a Wine prefix of its own and one Wine server for the whole
# run, a loopback receiver, the service manager's view of Morvane, and a
# cleanup that ends the server and the receiver by process id.
#
#   wine_setup NAME   makes $work, $WINEPREFIX, $wine_log and $c_drive,
#                     boots the prefix and installs the cleanup trap
#   start_receiver    sets $port, $receiver_pid; files land in $work/received
#   start_tls_receiver CERT KEY
#                     the same over https: sets $tls_port, $tls_receiver_pid;
#                     files land in $work/received-tls
#   make_test_ca DIR  a test CA (DIR/ca.pem) and a receiver certificate for
#                     localhost and 127.0.0.1 (DIR/server.pem, server.key)
#
# Set MORVANE_E2E_KEEP=1 to keep the work folder for a look afterwards.

wine_lib_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
receiver_pid=
tls_receiver_pid=

wine_cleanup() {
  local status=$? pid
  for pid in $receiver_pid $tls_receiver_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true
  if [ "${MORVANE_E2E_KEEP:-0}" = 1 ] || [ $status -ne 0 ]; then
    echo "$wine_name: work folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
  exit $status
}

step() { echo "== $*"; }
fail() {
  echo "$wine_name: FAIL: $*" >&2
  exit 1
}
# Every Wine command gets a time limit and no terminal input.
w() { timeout 120 wine "$@" </dev/null; }

wine_setup() {
  wine_name=$1
  work=$(mktemp -d "/tmp/morvane-$wine_name.XXXXXX")
  export WINEPREFIX=$work/prefix
  # Wine writes event-log entries of the error type on its eventlog channel,
  # and every ReportEvent call with its type and event ID on the advapi
  # channel; the service inherits this from the Wine services started with
  # the prefix.
  export WINEDEBUG=-all,err+eventlog,fixme+advapi
  wine_log=$work/wine.log
  c_drive=$WINEPREFIX/drive_c
  trap wine_cleanup EXIT

  step "Wine prefix in $WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  started=$SECONDS
  # One server for the whole run: a fresh server would start an installed
  # auto-start service by itself. Wine's background processes get a log
  # file, never this script's pipes.
  wineserver -p >/dev/null 2>&1 </dev/null
  wine wineboot >"$wine_log" 2>&1 </dev/null
  echo "prefix ready in $((SECONDS - started)) s"
}

# Starts the sample receiver saving into $work/$1 with the options $3...,
# waits for its port and prints it; its pid goes into the variable $2.
run_receiver() {
  local name=$1 pid_variable=$2
  shift 2
  mkdir -p "$work/$name"
  python3 "$wine_lib_here/../../examples/receiver/receiver.py" --numbered \
    --port 0 --port-file "$work/$name.port" "$@" "$work/$name" \
    2>"$work/$name.log" &
  printf -v "$pid_variable" %s $!
  for _ in $(seq 100); do [ -s "$work/$name.port" ] && break; sleep 0.1; done
  [ -s "$work/$name.port" ] || fail "receiver $name did not start"
}

start_receiver() {
  step "receiver"
  run_receiver received receiver_pid
  port=$(cat "$work/received.port")
  echo "receiver on 127.0.0.1:$port (pid $receiver_pid)"
}

start_tls_receiver() {  # CERT KEY
  step "https receiver"
  run_receiver received-tls tls_receiver_pid --tls-cert "$1" --tls-key "$2"
  tls_port=$(cat "$work/received-tls.port")
  echo "https receiver on 127.0.0.1:$tls_port (pid $tls_receiver_pid)"
}

make_test_ca() {  # DIR
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir" &&
      openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem \
        -days 2 -subj "/CN=Morvane e2e CA" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" &&
      openssl req -newkey rsa:2048 -nodes -keyout server.key \
        -out server.csr -subj "/CN=localhost" &&
      printf '%s\n' "basicConstraints=CA:FALSE" \
        "keyUsage=critical,digitalSignature,keyEncipherment" \
        "extendedKeyUsage=serverAuth" \
        "subjectAltName=DNS:localhost,IP:127.0.0.1" >server.ext &&
      openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key \
        -CAcreateserial -out server.pem -days 1 -extfile server.ext
  ) >"$dir/openssl.log" 2>&1 || fail "openssl: $(cat "$dir/openssl.log")"
}

# The service's state name from "sc query", or "missing".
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

# A registry key as "reg export" writes it (UTF-16) turned into UTF-8 on
# stdout; empty when the key doesn't exist.
reg_export() {
  local file="$work/export-$$.reg"
  rm -f "$file"
  w reg export "$1" 'Z:'"${file//\//\\}" /y >/dev/null 2>&1 || return 0
  iconv -f UTF-16 -t UTF-8 "$file" | tr -d '\r'
  rm -f "$file"
}

# Checks the settings of a service registration: own process, automatic
# start, normal error control, LocalSystem, the display name, and the image
# path $1 (as the registry export writes it, backslashes doubled) enclosed
# in double quotes. With $2 = "unquoted-too" an image path without the
# quotes passes as well, and the form found is printed.
expect_service_settings() {
  local image=$1 quoting=${2:-quoted} key line form=quoted
  key=$(reg_export 'HKLM\System\CurrentControlSet\Services\Morvane')
  [ -n "$key" ] || fail "no service key"
  local expected=(
    '"Type"=dword:00000010'
    '"Start"=dword:00000002'
    '"ErrorControl"=dword:00000001'
    '"DisplayName"="QUELT: Транспортная служба"'
  )
  for line in "${expected[@]}"; do
    grep -qxF "$line" <<<"$key" || fail "service key lacks $line: $key"
  done
  if ! grep -qxF "\"ImagePath\"=\"\\\"$image\\\"\"" <<<"$key"; then
    form=unquoted
    [ "$quoting" = unquoted-too ] &&
      grep -qxF "\"ImagePath\"=\"$image\"" <<<"$key" ||
      fail "image path is not \"$image\": $(grep '^"ImagePath"=' <<<"$key")"
  fi
  # LocalSystem: no account, or the account named as such.
  if grep -q '^"ObjectName"=' <<<"$key"; then
    grep -qxiF '"ObjectName"="LocalSystem"' <<<"$key" ||
      fail "service account: $(grep '^"ObjectName"=' <<<"$key")"
  fi
  echo "service settings: own process, auto start, normal errors, LocalSystem, $form $image"
}

# Checks the event sources Morvane and morvane.exe: both name the message
# file $1 (REG_SZ or REG_EXPAND_SZ) and admit the three entry types.
event_source_key() {
  echo "HKLM\\System\\CurrentControlSet\\Services\\EventLog\\Application\\$1"
}

expect_event_sources() {
  local file=$1 source out
  for source in Morvane morvane.exe; do
    out=$(w reg query "$(event_source_key "$source")" 2>/dev/null) ||
      fail "no event source $source"
    out=$(tr -d '\r' <<<"$out")
    grep -qxE " *EventMessageFile +REG_(EXPAND_)?SZ +${file//\\/\\\\}" <<<"$out" ||
      fail "event source $source does not name $file: $out"
    grep -qxE ' *TypesSupported +REG_DWORD +0x7' <<<"$out" ||
      fail "event source $source: TypesSupported is not 7: $out"
  done
  echo "event sources Morvane and morvane.exe name $file"
}

expect_no_event_sources() {
  local source
  for source in Morvane morvane.exe; do
    ! w reg query "$(event_source_key "$source")" >/dev/null 2>&1 ||
      fail "event source $source is still registered"
  done
  echo "event sources Morvane and morvane.exe are gone"
}

# The event-log entries in Wine's debug output on stdin, one line each:
# "<type> <event ID> <text>", such as
#   0x0001 0x00000001 "Service failed on start: ..."
# Wine prints each ReportEventW call with its type and event ID on the
# advapi channel, then its text, line by line, on the eventlog channel (the
# error type only, as WINEDEBUG asks); both lines carry the thread's id.
event_entries() {
  awk '
    /:fixme:advapi:ReportEventW \(/ {
      tid = substr($0, 1, index($0, ":") - 1)
      args = substr($0, index($0, "(") + 1)
      split(args, field, ",")
      last[tid] = field[2] " " field[4]
      next
    }
    /:eventlog:ReportEventW L"/ {
      tid = substr($0, 1, index($0, ":") - 1)
      text = substr($0, index($0, "L\"") + 1)
      print last[tid] " " text
    }'
}
