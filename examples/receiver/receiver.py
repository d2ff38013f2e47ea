#!/usr/bin/env python3
"""A sample receiver for Morvane's uploads: a small HTTP server, standard
library only, that saves every multipart/form-data field it is posted into
one folder, under the field's exact name, and answers 200.

    python3 receiver.py [--host 127.0.0.1] [--port 8080] [--port-file F]
                        [--numbered] [--tls-cert FILE --tls-key FILE] FOLDER

--port 0 takes a free port; --port-file writes the port taken to a file once
the server listens, so a script can wait for it. Point the service's
"script" value at http://HOST:PORT/ (any path is accepted). --numbered saves
each field as "<n>-<name>", n counting the fields received from 1, so that
a file posted twice is kept twice (the end-to-end tests count the posts).
With --tls-cert and --tls-key (PEM files: the certificate, then any
intermediates; its private key) the server speaks https instead, TLS 1.2
or later, and the "script" value is https://HOST:PORT/.

What is saved: the field's value as the multipart rules (RFC 2046) define
it, byte for byte. Morvane's body puts one CR LF after the spool text ahead
of the closing delimiter, and those rules make it part of the value, so a
saved file is the spool file's text (lines ending in LF) followed by CR LF,
exactly what a PHP script sees in $_POST.

Names are taken as bytes, so a name with blanks, dots or bytes from 0x80
on is kept as it came. A name that could reach outside the folder is
refused with 400 and nothing of that request is saved: an empty name, "."
or "..", or a name holding "/", "\\" or a NUL byte. (The service never
sends such a name, as a file name can't be one; the check keeps the folder
safe from anyone else who can reach the port.) A refused or failed request
makes the service keep the spool file and post it again at the next cycle.

Each file is written under a temporary name and then renamed into place,
so a program watching the folder never sees half a file, and an existing
link of the same name is replaced rather than written through.
"""

import argparse
import http.server
import os
import signal
import ssl
import sys
import tempfile
import threading


class BadRequest(Exception):
    pass


def _header_params(value):
    """Splits a header value such as 'form-data; name="x"' into its first
    word and a dict of its parameters (names lower-cased, quotes removed).

    A quoted value runs to the next double quote: Morvane escapes a quote in
    a name as %22, browsers do the same, so no quote can stand inside."""
    head, _, rest = value.partition(b";")
    params = {}
    while rest:
        rest = rest.lstrip(b" \t")
        key, eq, rest = rest.partition(b"=")
        if not eq:
            break
        key = key.strip().lower()
        if rest.startswith(b'"'):
            end = rest.find(b'"', 1)
            if end < 0:
                raise BadRequest("unterminated quoted parameter")
            params[key] = rest[1:end]
            rest = rest[end + 1 :]
            rest = rest.partition(b";")[2]
        else:
            val, _, rest = rest.partition(b";")
            params[key] = val.strip()
    return head.strip().lower(), params


def parse_multipart(body, boundary):
    """Returns the (name, value) pairs of a multipart/form-data body, both
    as bytes, following RFC 2046: each delimiter is CR LF, "--" and the
    boundary, and the CR LF before it belongs to the delimiter."""
    dash = b"--" + boundary
    if body.startswith(dash):
        pos = len(dash)
    else:
        first = body.find(b"\r\n" + dash)
        if first < 0:
            raise BadRequest("no delimiter in the body")
        pos = first + 2 + len(dash)
    fields = []
    delimiter = b"\r\n" + dash
    while True:
        if body.startswith(b"--", pos):
            return fields  # the closing delimiter
        # Blanks may follow a delimiter before its line end (RFC 2046).
        line_end = body.find(b"\r\n", pos)
        if line_end < 0 or body[pos:line_end].strip(b" \t"):
            raise BadRequest("malformed delimiter line")
        part_start = line_end + 2
        part_end = body.find(delimiter, part_start)
        if part_end < 0:
            raise BadRequest("the body ends inside a part")
        fields.append(_parse_part(body[part_start:part_end]))
        pos = part_end + len(delimiter)


def _parse_part(part):
    if part.startswith(b"\r\n"):
        head, value = b"", part[2:]
    else:
        head, sep, value = part.partition(b"\r\n\r\n")
        if not sep:
            raise BadRequest("a part without an empty line after its headers")
    name = None
    for line in head.split(b"\r\n"):
        key, colon, val = line.partition(b":")
        if colon and key.strip().lower() == b"content-disposition":
            kind, params = _header_params(val)
            if kind == b"form-data" and b"name" in params:
                name = params[b"name"]
    if name is None:
        raise BadRequest("a part without a form-data name")
    return name, value


def check_name(name):
    """Raises BadRequest for a name that is not one plain file name."""
    if name in (b"", b".", b".."):
        raise BadRequest("unsafe field name %r" % name)
    for bad in (b"/", b"\\", b"\0"):
        if bad in name:
            raise BadRequest("unsafe field name %r" % name)


# mkstemp makes its files 0600; a received file gets the usual mode instead.
_UMASK = os.umask(0o22)
os.umask(_UMASK)


def save(folder, name, value):
    fd, temp = tempfile.mkstemp(dir=folder, prefix=b".receiving-")
    try:
        os.fchmod(fd, 0o666 & ~_UMASK)
        with os.fdopen(fd, "wb") as out:
            out.write(value)
        os.replace(temp, os.path.join(folder, name))
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


class Handler(http.server.BaseHTTPRequestHandler):
    folder = b"."
    numbered = False
    _count = 0
    _count_lock = threading.Lock()

    def _saved_name(self, name):
        if not self.numbered:
            return name
        with Handler._count_lock:
            Handler._count += 1
            return b"%d-%s" % (Handler._count, name)

    def do_POST(self):
        try:
            fields = self._read_fields()
            for name, _ in fields:
                check_name(name)
        except BadRequest as e:
            self._answer(400, "refused: %s\n" % e)
            return
        try:
            for name, value in fields:
                save(self.folder, self._saved_name(name), value)
                self.log_message(
                    "saved %s (%d bytes)",
                    name.decode("ascii", "backslashreplace"),
                    len(value),
                )
        except OSError as e:
            self._answer(500, "could not save: %s\n" % e)
            return
        self._answer(200, "saved %d field(s)\n" % len(fields))

    def _read_fields(self):
        kind, params = _header_params(
            self.headers.get("Content-Type", "").encode("latin-1")
        )
        if kind != b"multipart/form-data" or not params.get(b"boundary"):
            raise BadRequest("not multipart/form-data with a boundary")
        length = self.headers.get("Content-Length")
        if length is None or not length.strip().isdigit():
            raise BadRequest("no Content-Length")
        body = self.rfile.read(int(length))
        if len(body) != int(length):
            raise BadRequest("the body ended early")
        fields = parse_multipart(body, params[b"boundary"])
        if not fields:
            raise BadRequest("no form field in the body")
        return fields

    def _answer(self, code, text):
        data = text.encode("utf-8", "backslashreplace")
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        if code != 200:
            self.log_message("answered %d: %s", code, text.strip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8080)
    parser.add_argument("--port-file", help="write the port taken here")
    parser.add_argument("--numbered", action="store_true",
                        help='save fields as "<n>-<name>", n counting from 1')
    parser.add_argument("--tls-cert", help="serve https with this certificate")
    parser.add_argument("--tls-key", help="the private key of --tls-cert")
    parser.add_argument("folder", help="folder for the received fields")
    args = parser.parse_args()
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")

    folder = os.fsencode(os.path.abspath(args.folder))
    if not os.path.isdir(folder):
        parser.error("no such folder: %s" % args.folder)
    Handler.folder = folder
    Handler.numbered = args.numbered
    server = http.server.ThreadingHTTPServer((args.host, args.port), Handler)
    scheme = "http"
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake runs in each request's own thread, so a client that
        # never finishes it holds up no other.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
        scheme = "https"
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".part", "w") as out:
            out.write("%d\n" % port)
        os.replace(args.port_file + ".part", args.port_file)
    print("receiver: listening on %s://%s:%d/, saving into %s"
          % (scheme, args.host, port, args.folder), file=sys.stderr, flush=True)

    # SIGTERM ends the server as Ctrl+C does, so a script can stop it by pid.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
