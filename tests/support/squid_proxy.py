#!/usr/bin/env python3
"""A real HTTP proxy for the proxy tests: Debian's squid, with a
configuration of its own, on free loopback ports, its cache off and its
logs in the fixture's folder.

    squid_proxy.py start DIR   writes DIR/squid.conf and DIR/passwords,
                               starts squid and, once it takes connections,
                               writes DIR/proxy.txt
    squid_proxy.py stop DIR    ends it

DIR/proxy.txt holds "<name> <port>" lines for the three listening ports:
"open" (127.0.0.1, anyone), "auth" (127.0.0.1, Basic credentials from the
password file that htpasswd made, checked by basic_ncsa_auth) and "open6"
([::1], anyone); then "user <name>" and "password <password>" (the rest
of the line). On every port a CONNECT to the host "refused.invalid" is
denied by an ACL (403).

ctest runs both as the set-up and clean-up of its fixture. Started as
root, squid works as the user "proxy", which must reach the folder: where
it can't, squid's files go into a folder of their own under /tmp, and
DIR/logs points there. A forgotten squid is ended at the next start.
"""

import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

USER = "morvane"
# A colon and a blank: Basic carries both, and both must survive.
PASSWORD = "pa:ss word"
REFUSED_HOST = "refused.invalid"

CONFIG = """\
http_port 127.0.0.1:{open} name=open
http_port 127.0.0.1:{auth} name=auth
http_port [::1]:{open6} name=open6
pid_filename {run}/squid.pid
cache_log {run}/cache.log
access_log stdio:{run}/access.log
coredump_dir {run}
hosts_file {run}/hosts
visible_hostname morvane-test
cache deny all
cache_mem 0 MB
pinger_enable off
netdb_filename none
shutdown_lifetime 0 seconds
auth_param basic program {helper} {run}/passwords
auth_param basic children 2
auth_param basic realm Morvane test
acl open_ports myportname open open6
acl auth_port myportname auth
acl users proxy_auth REQUIRED
acl refused dstdomain {refused}
http_access deny CONNECT refused
http_access allow open_ports
http_access allow auth_port users
http_access deny all
"""


def find_program(name):
    path = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
    return shutil.which(name, path=path)


def free_port(family, address):
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def reachable_by(user, folder):
    """Whether `user` may enter every folder on the way to `folder`."""
    entry = pwd.getpwnam(user)
    path = folder
    while True:
        st = os.stat(path)
        if st.st_uid == entry.pw_uid:
            ok = st.st_mode & 0o100
        elif st.st_gid == entry.pw_gid:
            ok = st.st_mode & 0o010
        else:
            ok = st.st_mode & 0o001
        if not ok:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def wait_for_port(port, process_alive, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            if not process_alive():
                return False
            time.sleep(0.05)
    return False


def start(folder):
    stop(folder)
    squid = find_program("squid")
    htpasswd = find_program("htpasswd")
    helper = "/usr/lib/squid/basic_ncsa_auth"
    if not squid or not htpasswd or not os.path.exists(helper):
        sys.exit("squid_proxy.py: the proxy tests need squid and htpasswd "
                 "(apt-get install squid apache2-utils)")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    run = folder
    as_root = os.geteuid() == 0
    if as_root and not reachable_by("proxy", folder):
        run = tempfile.mkdtemp(prefix="morvane-squid-")
        os.symlink(run, os.path.join(folder, "logs"))
    with open(os.path.join(folder, "run"), "w") as out:
        out.write(run + "\n")
    subprocess.run([htpasswd, "-bc", os.path.join(run, "passwords"), USER,
                    PASSWORD], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    ports = {"open": free_port(socket.AF_INET, "127.0.0.1"),
             "auth": free_port(socket.AF_INET, "127.0.0.1"),
             "open6": free_port(socket.AF_INET6, "::1")}
    # "localhost" is the test servers' 127.0.0.1, whatever the machine's
    # hosts file says: Debian's names ::1 too, where they do not listen, and
    # squid tries only the address it takes first.
    with open(os.path.join(run, "hosts"), "w") as out:
        out.write("127.0.0.1 localhost\n")
    conf = os.path.join(run, "squid.conf")
    with open(conf, "w") as out:
        out.write(CONFIG.format(run=run, helper=helper,
                                refused=REFUSED_HOST, **ports))
    if as_root:
        entry = pwd.getpwnam("proxy")
        for name in [run] + [os.path.join(run, f) for f in os.listdir(run)]:
            os.chown(name, entry.pw_uid, entry.pw_gid)
    with open(os.path.join(folder, "squid.conf.path"), "w") as out:
        out.write(conf + "\n")
    # squid goes into the background by itself, cut off from ctest's pipes.
    began = time.monotonic()
    subprocess.run([squid, "-f", conf], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def alive():
        pid = read_pid(run)
        return pid is None or os.path.exists("/proc/%d" % pid)

    if not all(wait_for_port(port, alive, 30) for port in
               (ports["open"], ports["auth"])):
        log = os.path.join(run, "cache.log")
        tail = open(log).read()[-3000:] if os.path.exists(log) else ""
        stop(folder)
        sys.exit("squid_proxy.py: squid did not start; " + log + ":\n" + tail)
    lines = ["%s %d\n" % item for item in ports.items()]
    lines += ["user %s\n" % USER, "password %s\n" % PASSWORD]
    ready = os.path.join(folder, "proxy.txt")
    with open(ready + ".part", "w") as out:
        out.writelines(lines)
    os.replace(ready + ".part", ready)
    print("squid ready in %.1f s on %s" % (time.monotonic() - began, ports))


def read_pid(run):
    try:
        with open(os.path.join(run, "squid.pid")) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def stop(folder):
    try:
        with open(os.path.join(folder, "run")) as f:
            run = f.read().strip()
        with open(os.path.join(folder, "squid.conf.path")) as f:
            conf = f.read().strip()
    except OSError:
        return
    pid = read_pid(run)
    squid = find_program("squid")
    if squid and pid is not None:
        subprocess.run([squid, "-f", conf, "-k", "shutdown"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while os.path.exists("/proc/%d" % pid) and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        # Only our own squid, never a process that took over its number.
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if conf.encode() in f.read():
                    os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    if run != folder and run.startswith(tempfile.gettempdir()):
        # The logs stay with the build.
        try:
            os.unlink(os.path.join(folder, "logs"))
        except OSError:
            pass
        for log in ("cache.log", "access.log"):
            try:
                shutil.copy(os.path.join(run, log), folder)
            except OSError:
                pass
        shutil.rmtree(run, ignore_errors=True)
    for name in ("run", "proxy.txt"):
        try:
            os.unlink(os.path.join(folder, name))
        except OSError:
            pass


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    folder = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "start":
        start(folder)
    else:
        stop(folder)


if __name__ == "__main__":
    main()
