#!/usr/bin/env python3
"""Loopback TLS echo servers for the TLS tests, one per certificate case,
with a test CA and certificates made at start with the `openssl` tool.

    tls_servers.py start DIR   makes DIR/ca.pem, the certificates and
                               DIR/servers.txt ("<name> <port>" lines), and
                               leaves the servers running in the background
    tls_servers.py stop DIR    ends them

ctest runs both as the set-up and clean-up of its fixture. The servers run
outside Wine on purpose: the Windows test program reaches them over
loopback like any other server. Each server echoes every byte it receives
until the client ends the stream, then sends close_notify and closes; the
"http" and "http6" servers instead read one HTTP request, store its bytes
in DIR/http-received and answer "200 OK"; the "kept" server answers every
request on a connection with keep-alive and notes each in DIR/kept-log; the
"forged" server reads one request and answers with a record that no key
made. A forgotten server ends by itself after two hours.
"""

import datetime
import itertools
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Morvane test
[ca]
default_ca = ca_default
[ca_default]
dir = {dir}
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
[policy_any]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf_dns]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost
[leaf_ip]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
[leaf_both]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1
"""

# name: (certificate, TLS versions at most); each certificate is
# (issuing CA, extensions, days from now it starts, days it ends).
CERTIFICATES = {
    "localhost": ("ca", "leaf_dns", -1, 30),
    "ip": ("ca", "leaf_ip", -1, 30),
    "untrusted": ("rogue", "leaf_dns", -1, 30),
    "expired": ("ca", "leaf_dns", -5, -1),
    "notyet": ("ca", "leaf_dns", 1, 30),
    "both": ("ca", "leaf_both", -1, 30),
}
# name: (certificate, TLS versions at most, what the server does: "echo";
# "reuse", which first says "reused\n" or "new\n" for the client's session,
# then echoes; "http", which takes one request; "kept", which takes every
# request of a connection; "forged", which takes one request and answers
# with a forged record; the address it listens on)
SERVERS = {
    "localhost": ("localhost", None, "echo", "127.0.0.1"),
    "ip": ("ip", None, "echo", "127.0.0.1"),
    "untrusted": ("untrusted", None, "echo", "127.0.0.1"),
    "expired": ("expired", None, "echo", "127.0.0.1"),
    "notyet": ("notyet", None, "echo", "127.0.0.1"),
    "tls11": ("localhost", ssl.TLSVersion.TLSv1_1, "echo", "127.0.0.1"),
    "reuse": ("localhost", None, "reuse", "127.0.0.1"),
    "http": ("both", None, "http", "127.0.0.1"),
    "kept": ("both", None, "kept", "127.0.0.1"),
    "forged": ("both", None, "forged", "127.0.0.1"),
    # Over IPv6: a certificate that names ::1, and one that names only
    # 127.0.0.1.
    "http6": ("both", None, "http", "::1"),
    "ip6": ("ip", None, "echo", "::1"),
}
LIFETIME_S = 2 * 3600


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def stamp(days):
    when = datetime.datetime.now(datetime.timezone.utc) + \
        datetime.timedelta(days=days)
    return when.strftime("%Y%m%d%H%M%SZ")


def make_pki(folder):
    os.makedirs(os.path.join(folder, "issued"), exist_ok=True)
    with open(os.path.join(folder, "openssl.cnf"), "w") as out:
        out.write(CONFIG.format(dir=folder))
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as out:
        out.write("1000\n")
    common = ["-config", "openssl.cnf", "-batch", "-notext"]
    # Two CAs: the test CA that CAFile names, and one nobody trusts.
    for ca in ("ca", "rogue"):
        openssl("req", "-config", "openssl.cnf", "-new", "-newkey", "rsa:2048",
                "-nodes", "-keyout", ca + ".key", "-subj",
                "/CN=Morvane test " + ca, "-out", ca + ".csr", cwd=folder)
        openssl("ca", *common, "-selfsign", "-keyfile", ca + ".key", "-in",
                ca + ".csr", "-out", ca + ".pem", "-extensions", "ca_ext",
                "-startdate", stamp(-10), "-enddate", stamp(100), cwd=folder)
    openssl("req", "-config", "openssl.cnf", "-new", "-newkey", "rsa:2048",
            "-nodes", "-keyout", "leaf.key", "-subj", "/CN=Morvane server",
            "-out", "leaf.csr", cwd=folder)
    for name, (ca, extensions, start, end) in CERTIFICATES.items():
        openssl("ca", *common, "-cert", ca + ".pem", "-keyfile", ca + ".key",
                "-in", "leaf.csr", "-out", name + ".pem", "-extensions",
                extensions, "-startdate", stamp(start), "-enddate", stamp(end),
                cwd=folder)
    # A CAFile whose test CA comes last, after a PEM block of another kind
    # and more than one read's worth of other certificates.
    with open(os.path.join(folder, "bundle.pem"), "wb") as out:
        for name in ["leaf.csr"] + ["rogue.pem"] * 20 + ["ca.pem"]:
            with open(os.path.join(folder, name), "rb") as part:
                out.write(part.read())


def read_request(tls):
    """Reads one request (head and Content-Length body); None when the
    client ends the stream before its head is whole."""
    received = b""
    while b"\r\n\r\n" not in received:
        data = tls.recv(65536)
        if not data:
            return None
        received += data
    head = received.split(b"\r\n\r\n", 1)[0]
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(received) < len(head) + 4 + length:
        data = tls.recv(65536)
        if not data:
            break
        received += data
    return received


def take_request(tls, folder):
    """Reads one request, stores its bytes and answers, so that a test can
    compare what went inside TLS."""
    received = read_request(tls)
    if received is None:
        return
    path = os.path.join(folder, "http-received")
    with open(path + ".part", "wb") as out:
        out.write(received)
    os.replace(path + ".part", path)
    tls.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")


CONNECTION_NUMBERS = itertools.count(1)
KEPT_LOG_LOCK = threading.Lock()


def take_requests(tls, folder):
    """Answers every request on the connection with keep-alive until the
    client ends it, and appends "<connection> <request> <resumed>" for each
    to DIR/kept-log before the answer goes, so that a test can tell which
    connection carried which post."""
    number = next(CONNECTION_NUMBERS)
    for count in itertools.count(1):
        if read_request(tls) is None:
            return
        with KEPT_LOG_LOCK:
            with open(os.path.join(folder, "kept-log"), "a") as log:
                log.write("%d %d %d\n" % (number, count,
                                          int(tls.session_reused)))
        tls.sendall(b"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n"
                    b"Content-Length: 2\r\n\r\nok")


def answer_forged(tls):
    """Reads one request, then answers with an application data record of
    the right form that no key encrypted, written beside TLS, so that the
    client's decryption (not its framing) refuses it."""
    if read_request(tls) is None:
        return
    raw = socket.socket(fileno=os.dup(tls.fileno()))
    try:
        raw.sendall(bytes([0x17, 0x03, 0x03, 0x00, 0x40]) + b"\x55" * 0x40)
        # Until the client gives up and closes: a reset must not overtake
        # the record.
        raw.settimeout(30)
        while raw.recv(65536):
            pass
    except OSError:
        pass
    finally:
        raw.close()


def echo(context, conn, mode, folder):
    try:
        with context.wrap_socket(conn, server_side=True) as tls:
            if mode == "forged":
                answer_forged(tls)
                return
            if mode == "http":
                take_request(tls, folder)
            if mode == "kept":
                take_requests(tls, folder)
                return
            if mode == "reuse":
                tls.sendall(b"reused\n" if tls.session_reused else b"new\n")
            while mode != "http":
                data = tls.recv(65536)
                if not data:
                    break
                tls.sendall(data)
            try:
                tls.unwrap()
            except (OSError, ValueError):
                pass
    except (OSError, ssl.SSLError):
        pass  # a client that refused the server is what several cases test
    finally:
        conn.close()


def serve(listener, context, mode, folder):
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=echo, args=(context, conn, mode, folder),
                         daemon=True).start()


def server_context(folder, cert, max_version):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, cert + ".pem"),
                            os.path.join(folder, "leaf.key"))
    if max_version is not None:
        # Security level 0 lets OpenSSL 3 still speak TLS 1.0 and 1.1.
        context.set_ciphers("DEFAULT:@SECLEVEL=0")
        context.minimum_version = ssl.TLSVersion.TLSv1
        context.maximum_version = max_version
    return context


def run_servers(folder):
    lines = []
    for name, (cert, max_version, mode, address) in SERVERS.items():
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        listener = socket.socket(family, socket.SOCK_STREAM)
        listener.bind((address, 0))
        listener.listen(64)
        context = server_context(folder, cert, max_version)
        threading.Thread(target=serve,
                         args=(listener, context, mode, folder),
                         daemon=True).start()
        lines.append("%s %d\n" % (name, listener.getsockname()[1]))
    ready = os.path.join(folder, "servers.txt")
    with open(ready + ".part", "w") as out:
        out.writelines(lines)
    os.replace(ready + ".part", ready)
    time.sleep(LIFETIME_S)


def start(folder):
    stop(folder)
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            os.unlink(path)
    os.makedirs(folder, exist_ok=True)
    make_pki(folder)
    pid = os.fork()
    if pid == 0:
        # The servers outlive this command: cut them off from ctest's pipes.
        os.setsid()
        log = os.open(os.path.join(folder, "servers.log"),
                      os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        try:
            run_servers(folder)
        finally:
            os._exit(0)
    with open(os.path.join(folder, "pid"), "w") as out:
        out.write("%d\n" % pid)
    ready = os.path.join(folder, "servers.txt")
    deadline = time.monotonic() + 60
    while not os.path.exists(ready):
        finished, status = os.waitpid(pid, os.WNOHANG)
        if finished or time.monotonic() > deadline:
            sys.exit("tls_servers.py: the servers did not start; see " +
                     os.path.join(folder, "servers.log"))
        time.sleep(0.05)
    print(open(ready).read(), end="")


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as f:
            pid = int(f.read())
        # Only our own server, never a process that took over its number.
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            if b"tls_servers.py" not in f.read():
                return
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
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
