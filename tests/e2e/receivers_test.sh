#!/usr/bin/env bash
# End-to-end: runs the real service in console mode against one receiver
# recipe of examples/receiver/ under its real server or framework, posts
# the same spool files through it, and checks for each file that the
# receiver saved exactly the posted bytes under the exact name, or, where
# docs/receivers.md names a limit of that framework, that it answered with
# the documented 4xx and the service kept the file. Also checks that the
# recipe refuses names that would leave its folder, the activity log and a
# clean stop. Prints one line "row: KIND | file=outcome ..." for the table.
#
#   receivers_test.sh KIND MORVANE_BINARY
#
# KIND: python (receiver.py), php-nginx (receiver.php under php-fpm behind
# nginx), php-apache (receiver.php under Apache's mod_php), go, busboy,
# multer, formidable, flask, aiohttp (frameworks/).
# The servers and frameworks come from Debian (nginx-light php-fpm apache2
# libapache2-mod-php golang-go python3-flask python3-aiohttp) and npm
# (busboy express formidable multer, installed into MORVANE_E2E_NODE_DIR
# by tests/e2e/receivers_setup.sh). Exits 77 (skipped) with the reason when
# one is missing, unless MORVANE_E2E_REQUIRE=1 (CI) makes that a failure.
# pass/fail never fail, so "A && pass || fail" reads as if-else here; the
# printf formats are the tables of bytes below.
# shellcheck disable=SC2015,SC2059,SC2012,SC2016
set -u

kind=${1:?usage: receivers_test.sh KIND MORVANE_BINARY}
binary=${2:-${MORVANE_BINARY:-}}
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../examples/receiver" && pwd)
recipes=$examples/frameworks

# Names are bytes in any code page: grep matches them as bytes.
grep() { LC_ALL=C command grep "$@"; }

failures=0
passes=0
pass() { passes=$((passes + 1)); echo "ok: $*"; }
fail() { failures=$((failures + 1)); echo "FAILED: $*"; }

skip_or_fail() {
  if [ "${MORVANE_E2E_REQUIRE:-0}" = 1 ]; then
    echo "FAILED: $* (required here: MORVANE_E2E_REQUIRE=1)"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

[ -x "$binary" ] || { echo "FAILED: no service executable at '$binary'"; exit 1; }
command -v python3 >/dev/null || skip_or_fail "python3 is not installed"
# The interpreter itself: a python3 on PATH may be a wrapper (pyenv's shim)
# that takes a second to start on a busy machine.
python3=$(python3 -c 'import sys; print(sys.executable)')
# Debian keeps the servers in /usr/sbin, which a user's PATH may lack.
find_program() { # name pattern
  local found
  for found in /usr/sbin/$1 /usr/bin/$1; do
    [ -x "$found" ] && { echo "$found"; return; }
  done
}
# Debian's Python, which Debian's framework packages belong to.
debian_python=/usr/bin/python3
node_dir=${MORVANE_E2E_NODE_DIR:-}
need_node_module() { # module
  command -v node >/dev/null || skip_or_fail "node is not installed (apt-get install nodejs npm)"
  [ -n "$node_dir" ] && [ -d "$node_dir/node_modules/$1" ] ||
    skip_or_fail "the npm package $1 is not installed in '${node_dir:-MORVANE_E2E_NODE_DIR}' (tests/e2e/receivers_setup.sh BUILD_DIR installs it)"
}
need_python_module() { # module, Debian package
  [ -x "$debian_python" ] && "$debian_python" -c "import $1" 2>/dev/null ||
    skip_or_fail "$debian_python can't import $1 (apt-get install $2)"
}

case "$kind" in
  python) ;;
  php-nginx)
    php_fpm=$(find_program 'php-fpm*')
    nginx=$(find_program nginx)
    [ -n "$php_fpm" ] && [ -n "$nginx" ] ||
      skip_or_fail "nginx and php-fpm are not installed (apt-get install nginx-light php-fpm)"
    ;;
  php-apache)
    apache=$(find_program apache2)
    mod_php=$(ls /usr/lib/apache2/modules/libphp*.so 2>/dev/null | head -n 1)
    [ -n "$apache" ] && [ -n "$mod_php" ] ||
      skip_or_fail "Apache and mod_php are not installed (apt-get install apache2 libapache2-mod-php)"
    ;;
  go) command -v go >/dev/null || skip_or_fail "go is not installed (apt-get install golang-go)" ;;
  busboy) need_node_module busboy ;;
  multer) need_node_module multer; need_node_module express ;;
  formidable) need_node_module formidable ;;
  flask) need_python_module flask python3-flask ;;
  aiohttp) need_python_module aiohttp python3-aiohttp ;;
  *) echo "FAILED: unknown receiver kind '$kind'"; exit 2 ;;
esac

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
  local tries=$(($1 * 5)) i=0
  shift
  while ! "$@"; do
    i=$((i + 1))
    [ "$i" -ge "$tries" ] && return 1
    sleep 0.2
  done
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
  "$python3" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs "$@" with PORT in its arguments replaced by a free port, in the
# background, until it listens there: a port that another process grabs in
# between makes a server exit at once, so a few are tried. Sets $port and
# $receiver_pid.
serve_on_free_port() {
  local arg args
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    args=()
    for arg in "$@"; do args+=("${arg//@PORT@/$port}"); done
    "${args[@]}" >>"$tmp/receiver.err" 2>&1 &
    receiver_pid=$!
    if wait_for 30 port_open "$port"; then return 0; fi
    kill -TERM "$receiver_pid" 2>/dev/null
    wait "$receiver_pid" 2>/dev/null
    receiver_pid=
  done
  cat "$tmp/receiver.err"
  echo "FAILED: the $kind receiver did not start"
  exit 1
}

# The sample files with the test's paths. Each substitution must hit, or
# the test would not be running what the docs install.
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

# The web servers never run as root: as root, the test runs them as nobody,
# who may write only where they must.
as_server=()
if [ "$(id -u)" = 0 ]; then
  as_server=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi
server_owns() { [ "${#as_server[@]}" = 0 ] || chown nobody "$@"; }

# --- start the receiver -----------------------------------------------------
case "$kind" in
  python)
    serve_on_free_port "$python3" "$examples/receiver.py" --port @PORT@ "$tmp/received"
    url="http://127.0.0.1:$port/upload"
    ;;
  php-nginx)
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
    server_owns "$tmp/run" "$tmp/nginx" "$tmp/received" \
      "$tmp/plain/received" "$tmp/plain-ini/received"
    {
      printf '[global]\npid = %s\nerror_log = %s\ndaemonize = no\n\n' \
        "$tmp/run/fpm.pid" "$tmp/run/fpm.log"
      substitute "$examples/php-fpm-receiver.conf" \
        /run/php/morvane-receiver.sock "$tmp/run/receiver.sock" || exit 1
      # Far below the largest file: a script that held a value whole
      # would fail.
      printf 'php_admin_value[memory_limit] = 8M\n'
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

    "${as_server[@]}" "$php_fpm" -F -y "$tmp/fpm.conf" >"$tmp/fpm.err" 2>&1 &
    fpm_pid=$!
    fpm_ready() { [ -S "$tmp/run/receiver.sock" ] && [ -S "$tmp/run/plain.sock" ]; }
    if ! wait_for 30 fpm_ready; then
      cat "$tmp/fpm.err" "$tmp/run/fpm.log"
      echo "FAILED: php-fpm did not start"
      exit 1
    fi
    cat >"$tmp/nginx/nginx.conf.in" <<NGINX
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
    listen 127.0.0.1:__PORT__;
    include receiver.conf;
    location ~ ^/(plain|plain-ini)/receiver\.php\$ {
      include fastcgi_params;
      fastcgi_param SCRIPT_FILENAME $tmp/\$1/receiver.php;
      fastcgi_pass unix:$tmp/run/plain.sock;
    }
  }
}
NGINX
    # nginx reads its port from its configuration, written here first
    # from the template.
    serve_on_free_port bash -c 'sed "s/__PORT__/$1/" "$2.in" >"$2" && shift 2 && exec "$@"' \
      _ @PORT@ "$tmp/nginx/nginx.conf" "${as_server[@]}" "$nginx" -p "$tmp/nginx/" \
      -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" -g 'daemon off;'
    url="http://127.0.0.1:$port/morvane/receiver.php"
    ;;
  php-apache)
    chmod 755 "$tmp"
    mkdir -p "$tmp/apache/run" "$tmp/apache/htdocs"
    cp "$examples/receiver.php" "$tmp/receiver.php"
    server_owns "$tmp/apache" "$tmp/apache/run" "$tmp/received"
    substitute "$examples/apache-receiver.conf" /srv/morvane "$tmp" \
      >"$tmp/apache/receiver.conf" || exit 1
    modules=/usr/lib/apache2/modules
    cat >"$tmp/apache/apache.conf.in" <<APACHE
ServerRoot $tmp/apache
DefaultRuntimeDir $tmp/apache/run
PidFile $tmp/apache/run/apache.pid
ServerName 127.0.0.1
Listen 127.0.0.1:__PORT__
ErrorLog $tmp/apache/error.log
LoadModule mpm_prefork_module $modules/mod_mpm_prefork.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule php_module $mod_php
# Far below the largest file: a script that held a value whole would fail.
php_admin_value memory_limit 8M
StartServers 1
MinSpareServers 1
MaxSpareServers 2
DocumentRoot $tmp/apache/htdocs
Include $tmp/apache/receiver.conf
APACHE
    serve_on_free_port bash -c 'sed "s/__PORT__/$1/" "$2.in" >"$2" && shift 2 && exec "$@"' \
      _ @PORT@ "$tmp/apache/apache.conf" "${as_server[@]}" "$apache" \
      -f "$tmp/apache/apache.conf" -DFOREGROUND
    url="http://127.0.0.1:$port/morvane/receiver.php"
    ;;
  go)
    mkdir "$tmp/go"
    export GOCACHE=${MORVANE_E2E_GO_CACHE:-$tmp/go/cache}
    # Go wants a GOPATH even for a program of the standard library alone.
    [ -n "${HOME:-}" ] || export GOPATH=$tmp/go/path
    (cd "$tmp/go" && go build -o receiver "$recipes/receiver.go") >"$tmp/receiver.err" 2>&1 ||
      { cat "$tmp/receiver.err"; echo "FAILED: go build"; exit 1; }
    serve_on_free_port "$tmp/go/receiver" @PORT@ "$tmp/received"
    url="http://127.0.0.1:$port/upload"
    ;;
  busboy | multer | formidable)
    export NODE_PATH=$node_dir/node_modules
    serve_on_free_port node "$recipes/$kind.js" @PORT@ "$tmp/received"
    url="http://127.0.0.1:$port/upload"
    ;;
  flask | aiohttp)
    serve_on_free_port "$debian_python" "$recipes/${kind}_receiver.py" @PORT@ "$tmp/received"
    url="http://127.0.0.1:$port/upload"
    ;;
esac
echo "receiver ($kind) on $url"

# --- the receiver refuses names that would leave its folder -----------------
# A hand-made request, as the service never sends such a name. Prints the
# status and the answer's first line.
post_raw() { # field name [, target]
  "$python3" - "$port" "${2:-${url#http://127.0.0.1:"$port"}}" "$1" <<'EOF'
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
# A recipe refuses them with 400; aiohttp's refuses any name with a
# backslash with 422, as it can't read one.
for name in '../escaped.txt' '..' 'a\b.txt' 'sub/inner.txt'; do
  answer=$(post_raw "$name")
  expected=400
  [ "$kind" = aiohttp ] && [[ $name == *\\* ]] && expected=422
  if [ "${answer%% *}" = "$expected" ]; then pass "name '$name' refused with $expected"; else fail "name '$name' answered '$answer', expected $expected"; fi
done
if [ -e "$tmp/escaped.txt" ] || [ -n "$(ls -A "$tmp/received")" ]; then
  fail "a refused request left a file: $(ls -A "$tmp" "$tmp/received" | tr '\n' ' ')"
else
  pass "refused requests saved nothing"
fi

# The most memory the Python sample has taken so far, in KiB.
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$receiver_pid/status"; }
[ "$kind" = python ] && peak_before=$(peak_kib)

# --- PHP set up the wrong ways: 500 naming the cause, nothing saved ---------
if [ "$kind" = php-nginx ]; then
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

# --- spool files --------------------------------------------------------------
# Each: a label for the table, the spool file's name and bytes, and the
# name and bytes the receiver must save. The service turns each line end
# into LF and ends the text at a 0x1A (the rest of its line is skipped);
# the multipart rules give the field its value followed by the CR LF that
# closes the part.
labels=()
declare -A spool_name saved_name
add_file() { # label, spool name, printf text of the spool bytes, saved name, printf text of the saved bytes
  labels+=("$1")
  spool_name[$1]=$2
  saved_name[$1]=$4
  printf "$3" >"$tmp/spool/.$1.part"
  printf "$5" >"$tmp/expected/$1"
}
high=$(printf '\\x%02x' $(seq 128 255))
utf8_name="order 18.v2 Gr$(printf '\xc3\xbc\xc3\x9f')e.txt"
latin1_name="caf$(printf '\xe9') cr$(printf '\xe8')me.txt"
add_file ascii 'order-18.txt' 'order 18\nitem 4711, 2 pieces\n' \
  'order-18.txt' 'order 18\nitem 4711, 2 pieces\n\r\n'
add_file crlf 'crlf.txt' 'first line\r\nsecond line\r\n\r\nlast line without end' \
  'crlf.txt' 'first line\nsecond line\n\nlast line without end\n\r\n'
add_file bytes80ff 'high.txt' "$high\\nd\\xe9j\\xe0 vu\\r\\n" \
  'high.txt' "$high\\nd\\xe9j\\xe0 vu\\n\\r\\n"
add_file empty 'empty.txt' '' 'empty.txt' '\r\n'
add_file sub1a 'ctrl-z.txt' 'before\x1aafter, skipped\r\nnext line\r\n' \
  'ctrl-z.txt' 'before\nnext line\n\r\n'
add_file utf8name "$utf8_name" 'a blank, dots and UTF-8 in the name\n' \
  "$utf8_name" 'a blank, dots and UTF-8 in the name\n\r\n'
add_file latin1name "$latin1_name" 'a name that is not UTF-8\n' \
  "$latin1_name" 'a name that is not UTF-8\n\r\n'
if [ "$kind" = python ] || [ "${kind%-*}" = php ]; then
  # The sample receivers also save a quote as the service sends it.
  add_file quote 'say"hi".txt' 'a quote in the name\n' 'say%22hi%22.txt' 'a quote in the name\n\r\n'
fi
# 20 MB of CR LF lines: streamed by the service, more than the usual
# default limits of the frameworks.
labels+=(big20mb)
spool_name[big20mb]=big.txt
saved_name[big20mb]=big.txt
"$python3" - "$tmp/spool/.big20mb.part" "$tmp/expected/big20mb" <<'EOF'
import sys
line = b"%08d the quick brown fox jumps over the lazy dog 0123456789\r\n"
with open(sys.argv[1], "wb") as spool, open(sys.argv[2], "wb") as saved:
    n = 0
    while spool.tell() < 20_000_000:
        text = line % n
        spool.write(text)
        saved.write(text.replace(b"\r\n", b"\n"))
        n += 1
    saved.write(b"\r\n")
EOF

# Where a framework can't take a file, the status its recipe answers with
# (docs/receivers.md says why); the service must keep such a file.
declare -A limit
case "$kind" in
  flask) limit[latin1name]=422 ;;
esac

# Renamed into place as a producer should, so the service never sees half a file.
for label in "${labels[@]}"; do
  mv "$tmp/spool/.$label.part" "$tmp/spool/${spool_name[$label]}"
done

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

log_text() { cat "$tmp/log"/Log-*.txt 2>/dev/null; }
settled() { # every file saved and gone from the spool, or refused as documented
  local label
  for label in "${labels[@]}"; do
    if [ -n "${limit[$label]:-}" ]; then
      log_text | grep -qF "ERROR occured with file ${spool_name[$label]}, file not sent and kept" || return 1
    else
      [ -e "$tmp/received/${saved_name[$label]}" ] && [ ! -e "$tmp/spool/${spool_name[$label]}" ] || return 1
    fi
  done
}
if wait_for 120 settled; then
  pass "every spool file was saved, or refused as documented"
else
  fail "after 120 s the spool holds: $(cd "$tmp/spool" && ls | tr '\n' '|') received: $(cd "$tmp/received" && ls | tr '\n' '|')"
fi

# The sample streams each value to disk: the 20 MB file must not show in
# its memory (held whole, it would take that much at least).
if [ "$kind" = python ]; then
  grown=$(($(peak_kib) - peak_before))
  [ "$grown" -lt 8192 ] && pass "receiver.py's peak memory grew by $grown KiB" ||
    fail "receiver.py's peak memory grew by $grown KiB for a 20 MB file"
fi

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

# --- each file: exact, or the documented limit --------------------------------
row=()
for label in "${labels[@]}"; do
  name=${spool_name[$label]}
  saved=$tmp/received/${saved_name[$label]}
  if [ -n "${limit[$label]:-}" ]; then
    status=${limit[$label]}
    # The failure line, then the message line with the step, continued by
    # the receiver's status line, then the code line.
    message=$(log_text | grep -F -A 3 "ERROR occured with file $name, file not sent and kept" | head -n 4)
    if [ -e "$tmp/spool/$name" ] && [ ! -e "$saved" ] && grep -q "HTTP/1\.[01] $status " <<<"$message"; then
      pass "'$name': the documented limit, answered $status, the file kept"
      row+=("$label=limit($status)")
    else
      fail "'$name': expected $status and the file kept; spool: $([ -e "$tmp/spool/$name" ] && echo has it || echo lost it), saved: $([ -e "$saved" ] && echo yes || echo no), log: $message"
      row+=("$label=WRONG")
    fi
  elif cmp -s "$tmp/expected/$label" "$saved"; then
    pass "saved bytes of '$name'"
    row+=("$label=exact")
  else
    fail "saved bytes of '$name' differ:"
    cmp "$tmp/expected/$label" "$saved" 2>&1 | head -n 2
    od -c "$tmp/expected/$label" | head -n 3
    od -c "$saved" 2>&1 | head -n 3
    row+=("$label=WRONG")
  fi
done
extra=$(cd "$tmp/received" && ls -A | while read -r n; do
  known=0
  for label in "${labels[@]}"; do [ "$n" = "${saved_name[$label]}" ] && known=1; done
  [ "$known" = 1 ] || echo "$n"
done)
[ -z "$extra" ] && pass "no other file saved" || fail "unexpected files saved: $extra"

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
  sent=0
  for label in "${labels[@]}"; do
    [ -n "${limit[$label]:-}" ] && continue
    sent=$((sent + 1))
    # Past the 19-byte time stamp and its blank, a sent line is the name.
    cut -b 21- "$log" | grep -qxF -- "${spool_name[$label]}" && pass "sent line for '${spool_name[$label]}'" ||
      fail "no sent line for '${spool_name[$label]}'"
  done
  # Error lines only for the files a documented limit keeps.
  others=$(grep 'ERROR occured with file' "$log" | while read -r line; do
    ok=0
    for label in "${!limit[@]}"; do
      [[ $line == *"with file ${spool_name[$label]}, file not sent and kept" ]] && ok=1
    done
    [ "$ok" = 1 ] || echo "$line"
  done)
  [ -z "$others" ] && pass "no error line but for the documented limits" || fail "error lines: $others"
  # A file posted twice would show twice.
  lines=$(cut -b 21- "$log" | grep -cxF -f <(for l in "${labels[@]}"; do echo "${spool_name[$l]}"; done))
  [ "$lines" = "$sent" ] && pass "one sent line per saved file" ||
    fail "$lines sent lines for $sent files:$(echo; cat "$log")"
fi

echo "row: $kind | ${row[*]}"
if [ "$failures" != 0 ]; then
  echo "--- console:"; cat "$tmp/console.err"
  echo "--- receiver:"; cat "$tmp/receiver.err" 2>/dev/null
  case "$kind" in
    php-nginx) cat "$tmp/nginx/error.log" "$tmp/run/fpm.log" 2>/dev/null ;;
    php-apache) cat "$tmp/apache/error.log" 2>/dev/null ;;
  esac
  echo "--- log:"; log_text | head -c 4000
fi
echo "$kind receiver: $passes passed, $failures failed"
[ "$failures" = 0 ]
