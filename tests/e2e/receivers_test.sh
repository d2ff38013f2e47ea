#!/usr/bin/env bash
# End-to-end: runs the real service in console mode against one of the
# sample receivers and checks the exact bytes and names the receiver saved,
# the activity log and a clean stop. The PHP sample runs under php-fpm
# behind nginx, configured with the sample files nginx-receiver.conf and
# php-fpm-receiver.conf as the README installs them (only the paths differ):
# a test instance of each, with its own configuration, sockets and loopback
# port in a temporary folder, run as nobody when the test runs as root.
#   receivers_test.sh python|php MORVANE_BINARY
# Exits 77 (skipped) when the receiver's interpreter or servers are
# missing, unless MORVANE_E2E_REQUIRE=1 (CI) makes that a failure.
# pass/fail never fail, so "A && pass || fail" reads as if-else here; the
# printf formats are the tables of bytes below.
# shellcheck disable=SC2015,SC2059,SC2012
set -u

receiver=${1:?usage: receivers_test.sh python|php MORVANE_BINARY}
binary=${2:-${MORVANE_BINARY:-}}
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples/receiver" && pwd)

failures=0
passes=0
pass() { passes=$((passes + 1)); echo "ok: $*"; }
fail() { failures=$((failures + 1)); echo "FAILED: $*"; }

skip_or_fail() {
  if [ "${MORVANE_E2E_REQUIRE:-0}" = 1 ]; then
    echo "FAILED: $*"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

[ -x "$binary" ] || { echo "FAILED: no service executable at '$binary'"; exit 1; }
command -v python3 >/dev/null || skip_or_fail "python3 is not installed"
# Debian keeps both servers in /usr/sbin, which a user's PATH may lack.
find_server() { # name pattern
  local found
  for found in /usr/sbin/$1 /usr/bin/$1; do
    [ -x "$found" ] && { echo "$found"; return; }
  done
}
if [ "$receiver" = php ]; then
  php_fpm=$(find_server 'php-fpm*')
  nginx=$(find_server nginx)
  [ -n "$php_fpm" ] && [ -n "$nginx" ] ||
    skip_or_fail "nginx and php-fpm are not installed (apt-get install nginx-light php-fpm)"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/morvane-e2e.XXXXXX")
mkdir "$tmp/spool" "$tmp/received" "$tmp/log" "$tmp/expected"
receiver_pid=
fpm_pid=
service_pid=
cleanup() {
  # Only the processes this script started, by their ids.
  [ -n "$service_pid" ] && kill -KILL "$service_pid" 2>/dev/null
  [ -n "$receiver_pid" ] && kill -TERM "$receiver_pid" 2>/dev/null
  [ -n "$fpm_pid" ] && kill -TERM "$fpm_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$(($1 * 5)) i=0
  shift
  while ! "$@"; do
    i=$((i + 1))
    [ "$i" -ge "$limit" ] && return 1
    sleep 0.2
  done
}

port_open() {
  python3 - "$1" <<'EOF' 2>/dev/null
import socket, sys
socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
EOF
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- start the receiver -----------------------------------------------------
if [ "$receiver" = python ]; then
  python3 "$examples/receiver.py" --port 0 --port-file "$tmp/port" \
    "$tmp/received" 2>"$tmp/receiver.err" &
  receiver_pid=$!
  wait_for 30 test -s "$tmp/port" || { cat "$tmp/receiver.err"; echo "FAILED: the receiver did not start"; exit 1; }
  port=$(cat "$tmp/port")
  url="http://127.0.0.1:$port/upload"
else
  # The servers never run as root: as root, the test runs them as nobody,
  # who may write only where they must.
  as_server=()
  if [ "$(id -u)" = 0 ]; then
    as_server=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
  fi
  chmod 755 "$tmp"
  mkdir "$tmp/run" "$tmp/nginx"
  # The sample as installed: the script beside its folder received/.
  cp "$examples/receiver.php" "$tmp/receiver.php"
  # Two misconfigured copies, in a pool without the setting: one with it in
  # a .user.ini (read too late), one without it at all.
  for d in plain plain-ini; do
    mkdir -p "$tmp/$d/received"
    cp "$examples/receiver.php" "$tmp/$d/receiver.php"
  done
  printf 'enable_post_data_reading = Off\n' >"$tmp/plain-ini/.user.ini"
  if [ "${#as_server[@]}" != 0 ]; then
    chown nobody "$tmp/run" "$tmp/nginx" "$tmp/received" \
      "$tmp/plain/received" "$tmp/plain-ini/received"
  fi

  # The sample files with the test's paths. Each substitution must hit, or
  # the test would not be running what the README installs.
  substitute() { # file, then pairs of (installed text, test text)
    local text from
    text=$(cat "$1")
    shift
    while [ "$#" -gt 0 ]; do
      from=$1
      [[ $text == *"$from"* ]] || { echo "FAILED: '$from' is no longer in $1" >&2; return 1; }
      text=${text//"$from"/"$2"}
      shift 2
    done
    printf '%s\n' "$text"
  }
  {
    printf '[global]\npid = %s\nerror_log = %s\ndaemonize = no\n\n' \
      "$tmp/run/fpm.pid" "$tmp/run/fpm.log"
    substitute "$examples/php-fpm-receiver.conf" \
      /run/php/morvane-receiver.sock "$tmp/run/receiver.sock" || exit 1
    # A pool as php-fpm comes, without the setting.
    printf '\n[plain]\nlisten = %s\npm = static\npm.max_children = 1\n' \
      "$tmp/run/plain.sock"
  } >"$tmp/fpm.conf"
  # Owners to switch to: only root can, and the test instance runs as the
  # user it was started as.
  sed -i '/^\(user\|group\|listen\.owner\|listen\.group\) = /d' "$tmp/fpm.conf"
  substitute "$examples/nginx-receiver.conf" \
    /srv/morvane/ "$tmp/" \
    unix:/run/php/morvane-receiver.sock "unix:$tmp/run/receiver.sock" \
    >"$tmp/nginx/receiver.conf" || exit 1
  cp /etc/nginx/fastcgi_params "$tmp/nginx/"

  "${as_server[@]}" "$php_fpm" -F -y "$tmp/fpm.conf" >"$tmp/receiver.err" 2>&1 &
  fpm_pid=$!
  fpm_ready() { [ -S "$tmp/run/receiver.sock" ] && [ -S "$tmp/run/plain.sock" ]; }
  if ! wait_for 30 fpm_ready; then
    cat "$tmp/receiver.err" "$tmp/run/fpm.log"
    echo "FAILED: php-fpm did not start"
    exit 1
  fi

  # A port that another process grabs in between makes nginx exit at once,
  # so try a few.
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    cat >"$tmp/nginx/nginx.conf" <<NGINX
worker_processes 1;
pid $tmp/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  proxy_temp_path $tmp/nginx/proxy;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$port;
    include receiver.conf;
    location ~ ^/(plain|plain-ini)/receiver\.php\$ {
      include fastcgi_params;
      fastcgi_param SCRIPT_FILENAME $tmp/\$1/receiver.php;
      fastcgi_pass unix:$tmp/run/plain.sock;
    }
  }
}
NGINX
    "${as_server[@]}" "$nginx" -p "$tmp/nginx/" -c "$tmp/nginx/nginx.conf" \
      -e "$tmp/nginx/error.log" -g 'daemon off;' >>"$tmp/receiver.err" 2>&1 &
    receiver_pid=$!
    if wait_for 30 port_open "$port"; then break; fi
    kill -TERM "$receiver_pid" 2>/dev/null
    wait "$receiver_pid" 2>/dev/null
    receiver_pid=
  done
  if [ -z "$receiver_pid" ]; then
    cat "$tmp/receiver.err" "$tmp/nginx/error.log"
    echo "FAILED: nginx did not start"
    exit 1
  fi
  url="http://127.0.0.1:$port/morvane/receiver.php"
fi
echo "receiver ($receiver) on $url"

# --- the receiver refuses names that would leave its folder -----------------
# A hand-made request, as the service never sends such a name. Prints the
# status and the answer's first line.
post_raw() { # field name [, target]
  python3 - "$port" "${2:-${url#http://127.0.0.1:"$port"}}" "$1" <<'EOF'
import http.client, sys
port, target, name = int(sys.argv[1]), sys.argv[2], sys.argv[3].encode()
b = b"--------121299235959999"
body = (b"--" + b + b'\r\nContent-Disposition: form-data; name="' + name +
        b'"\r\n\r\nplanted\r\n\r\n--' + b + b"--\r\n")
c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
c.request("POST", target, body,
          {"Content-Type": "multipart/form-data; boundary=" + b.decode()})
r = c.getresponse()
print(r.status, r.read().decode("utf-8", "replace").split("\n")[0])
EOF
}
for name in '../escaped.txt' '..' 'a\b.txt' 'sub/inner.txt'; do
  answer=$(post_raw "$name")
  if [ "${answer%% *}" = 400 ]; then pass "name '$name' refused with 400"; else fail "name '$name' answered '$answer', expected 400"; fi
done
if [ -e "$tmp/escaped.txt" ] || [ -n "$(ls -A "$tmp/received")" ]; then
  fail "a refused request left a file: $(ls -A "$tmp" "$tmp/received" | tr '\n' ' ')"
else
  pass "refused requests saved nothing"
fi

# --- PHP set up the wrong ways: 500 naming the cause, nothing saved ---------
if [ "$receiver" = php ]; then
  # target|words the answer must hold
  while IFS='|' read -r target words; do
    answer=$(post_raw 'wrong.txt' "$target")
    if [ "${answer%% *}" = 500 ] && [[ $answer == *"$words"* ]]; then
      pass "$target answered 500 naming the cause"
    else
      fail "$target answered '$answer', expected 500 with '$words'"
    fi
  done <<'EOF'
/plain/receiver.php|enable_post_data_reading is on
/plain-ini/receiver.php|PHP passed on no body
EOF
  saved=$(find "$tmp/plain/received" "$tmp/plain-ini/received" -mindepth 1)
  [ -z "$saved" ] && pass "misconfigured receivers saved nothing" ||
    fail "a misconfigured receiver saved: $saved"
fi

# --- spool files: (file name, spool bytes, saved name, saved bytes) ---------
# The service turns each line end into LF; the multipart rules give the
# field its value followed by the CR LF that closes the part.
spool() { # name, printf text of the spool bytes
  printf "$2" >"$tmp/spool/.$1.part" && mv "$tmp/spool/.$1.part" "$tmp/spool/$1"
}
expect() { # saved name, printf text of the saved bytes
  printf "$2" >"$tmp/expected/$1"
}
high=$(printf '\\x%02x' $(seq 128 255))
spool 'crlf.txt' 'first line\r\nsecond line\r\n\r\nlast line without end'
expect 'crlf.txt' 'first line\nsecond line\n\nlast line without end\n\r\n'
spool 'high.txt' "$high\\nd\\xe9j\\xe0 vu\\r\\n"
expect 'high.txt' "$high\\nd\\xe9j\\xe0 vu\\n\\r\\n"
spool 'order 18.v2.txt' 'dots and a blank in the name\n'
expect 'order 18.v2.txt' 'dots and a blank in the name\n\r\n'
spool "caf$(printf '\xe9').txt" 'a name with a byte from 0x80\n'
expect "caf$(printf '\xe9').txt" 'a name with a byte from 0x80\n\r\n'
spool 'say"hi".txt' 'a quote in the name\n'
expect 'say%22hi%22.txt' 'a quote in the name\n\r\n'
spool 'empty.txt' ''
expect 'empty.txt' '\r\n'

cat >"$tmp/registry.reg" <<EOF
REGEDIT4

[HKEY_LOCAL_MACHINE\\Software\\Morvane]
"path"="$tmp/spool/"
"script"="$url"
"timer"="1"
"LogPath"="$tmp/log/"
EOF

# A job of its own (set -m), so it doesn't begin with SIGINT ignored as a
# script's background command would.
set -m
MORVANE_REGISTRY="$tmp/registry.reg" "$binary" -console 2>"$tmp/console.err" &
service_pid=$!
set +m

spool_empty() { [ -z "$(find "$tmp/spool" -name '*.txt')" ]; }
all_saved() {
  local f
  for f in "$tmp/expected"/*; do [ -e "$tmp/received/${f##*/}" ] || return 1; done
}
if wait_for 60 spool_empty && wait_for 30 all_saved; then
  pass "every spool file was posted and deleted"
else
  fail "spool still holds: $(cd "$tmp/spool" && ls) / received: $(cd "$tmp/received" && ls)"
fi

for f in "$tmp/expected"/*; do
  name=${f##*/}
  if cmp -s "$f" "$tmp/received/$name"; then
    pass "saved bytes of '$name'"
  else
    fail "saved bytes of '$name' differ:"
    od -c "$f" | head -5
    od -c "$tmp/received/$name" 2>&1 | head -5
  fi
done
extra=$(cd "$tmp/received" && ls -A | while read -r n; do [ -e "$tmp/expected/$n" ] || echo "$n"; done)
[ -z "$extra" ] && pass "no other file saved" || fail "unexpected files saved: $extra"

# --- clean stop ---------------------------------------------------------------
kill -INT "$service_pid"
exited() { ! kill -0 "$service_pid" 2>/dev/null; }
if wait_for 30 exited; then
  wait "$service_pid"
  code=$?
  service_pid=
  [ "$code" = 0 ] && pass "SIGINT stopped the service with exit code 0" || fail "exit code $code after SIGINT"
else
  fail "the service did not stop within 30 s of SIGINT"
fi
grep -q '^status: SERVICE_STOPPED' "$tmp/console.err" && pass "console reported SERVICE_STOPPED" ||
  fail "no SERVICE_STOPPED status line"

# --- the activity log ---------------------------------------------------------
logs=("$tmp/log"/Log-*.txt)
if [ "${#logs[@]}" != 1 ] || [ ! -f "${logs[0]}" ]; then
  fail "expected one time-stamped log, found: $(ls "$tmp/log")"
else
  log=${logs[0]}
  stamp='[0-9][0-9]\.[0-9][0-9]\.[0-9]\{4\} [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'
  head -n 1 "$log" | grep -q "^$stamp Morvex started\$" && pass "log opens with the start line" ||
    fail "first log line: $(head -n 1 "$log")"
  tail -n 1 "$log" | grep -q "^$stamp Morvex stopped\$" && pass "log ends with the stop line" ||
    fail "last log line: $(tail -n 1 "$log")"
  grep -v -q "^$stamp " "$log" && fail "a log line without its time stamp: $(grep -v "^$stamp " "$log")"
  for name in 'crlf.txt' 'high.txt' 'order 18.v2.txt' "caf$(printf '\xe9').txt" 'say"hi".txt' 'empty.txt'; do
    # Past the 19-byte time stamp and its blank, a sent line is the name.
    cut -b 21- "$log" | grep -qxF -- "$name" && pass "sent line for '$name'" || fail "no sent line for '$name'"
  done
  grep -q 'ERROR' "$log" && fail "error lines in the log: $(grep -A2 ERROR "$log")" || pass "no error line in the log"
  [ "$(wc -l <"$log")" = 8 ] && pass "log holds exactly start, six sent lines and stop" ||
    fail "log has $(wc -l <"$log") lines:$(echo; cat "$log")"
fi

if [ "$failures" != 0 ]; then
  echo "--- console:"; cat "$tmp/console.err"
  echo "--- receiver:"; cat "$tmp/receiver.err"
  if [ "$receiver" = php ]; then cat "$tmp/nginx/error.log" "$tmp/run/fpm.log" 2>/dev/null; fi
  echo "--- log:"; cat "$tmp/log"/* 2>/dev/null
fi
echo "$receiver receiver: $passes passed, $failures failed"
[ "$failures" = 0 ]
