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

Each value is written to disk as it arrives, under a temporary name, and
renamed into place once the whole request was read, so a program watching
the folder never sees half a file, an existing link of the same name is
replaced rather than written through, and a value of any size takes the
same little memory.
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


class _Body:
    """Reads a request body of a known length in pieces, keeping at most one
    piece and a delimiter's length in memory."""

    PIECE = 64 * 1024

    def __init__(self, stream, length):
        self._stream = stream
        self._left = length
        # A CR LF ahead of the body lets the first delimiter, which may
        # open the body without one, be found like every other.
        self.buffer = b"\r\n"

    def more(self):
        """Appends the next piece to buffer; False at the body's end."""
        if self._left == 0:
            return False
        piece = self._stream.read(min(self.PIECE, self._left))
        if not piece:
            raise BadRequest("the body ended early")
        self._left -= len(piece)
        self.buffer += piece
        return True

    def take_until(self, marker, limit, what):
        """Returns the bytes before the next marker and drops both; holds
        at most `limit` bytes before it."""
        while True:
            at = self.buffer.find(marker)
            if at >= 0:
                head, self.buffer = self.buffer[:at], self.buffer[at + len(marker) :]
                return head
            if len(self.buffer) > limit + len(marker):
                raise BadRequest(what + " too long")
            if not self.more():
                raise BadRequest("the body ends inside " + what)


def receive_multipart(body, boundary, open_value):
    """Reads a multipart/form-data body by RFC 2046 (each delimiter is CR LF,
    "--" and the boundary; the CR LF before it belongs to the delimiter)
    and streams each field's value into open_value(name), a file opened for
    writing. Returns the number of fields."""
    delimiter = b"\r\n--" + boundary
    body.take_until(delimiter, 64 * 1024, "the preamble")
    count = 0
    while True:
        while len(body.buffer) < 2 and body.more():
            pass
        if body.buffer.startswith(b"--"):
            return count  # the closing delimiter; the epilogue is ignored
        # Blanks may follow a delimiter before its line end.
        if body.take_until(b"\r\n", 1024, "a delimiter line").strip(b" \t"):
            raise BadRequest("malformed delimiter line")
        while len(body.buffer) < 2 and body.more():
            pass
        if body.buffer.startswith(b"\r\n"):  # a part without headers
            head, body.buffer = b"", body.buffer[2:]
        else:
            head = body.take_until(b"\r\n\r\n", 64 * 1024, "a part's headers")
        out = open_value(_part_name(head))
        count += 1
        # The value runs to the next delimiter; all but its last bytes,
        # which may begin one, are written as they come.
        keep = len(delimiter) - 1
        while True:
            at = body.buffer.find(delimiter)
            if at >= 0:
                out.write(body.buffer[:at])
                body.buffer = body.buffer[at + len(delimiter) :]
                break
            if len(body.buffer) > keep:
                out.write(body.buffer[:-keep])
                body.buffer = body.buffer[-keep:]
            if not body.more():
                raise BadRequest("the body ends inside a part")


def _part_name(head):
    name = None
    for line in head.split(b"\r\n"):
        key, colon, val = line.partition(b":")
        if colon and key.strip().lower() == b"content-disposition":
            kind, params = _header_params(val)
            if kind == b"form-data" and b"name" in params:
                name = params[b"name"]
    if name is None:
        raise BadRequest("a part without a form-data name")
    check_name(name)
    return name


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


class _Received:
    """The fields of one request, each in a temporary file of the folder
    until the whole body was read; then renamed into place together, or
    removed together."""

    def __init__(self, folder):
        self.folder = folder
        self.files = []  # [name, temporary path, open file]

    def open_value(self, name):
        fd, temp = tempfile.mkstemp(dir=self.folder, prefix=b".receiving-")
        self.files.append([name, temp, None])
        os.fchmod(fd, 0o666 & ~_UMASK)
        self.files[-1][2] = os.fdopen(fd, "wb")
        return self.files[-1][2]

    def commit(self, saved_name):
        """Renames every value into place; returns [(name, size)]."""
        for _, _, out in self.files:
            out.close()
        done = []
        while self.files:
            name, temp, _ = self.files[0]
            size = os.path.getsize(temp)
            os.replace(temp, os.path.join(self.folder, saved_name(name)))
            self.files.pop(0)
            done.append((name, size))
        return done

    def discard(self):
        for _, temp, out in self.files:
            if out:
                out.close()
            try:
                os.unlink(temp)
            except OSError:
                pass
        self.files = []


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
        received = _Received(self.folder)
        try:
            try:
                body = self._body()
                if receive_multipart(body, self._boundary, received.open_value) == 0:
                    raise BadRequest("no form field in the body")
            except BadRequest as e:
                self._drain()
                self._answer(400, "refused: %s\n" % e)
                return
            try:
                saved = received.commit(self._saved_name)
            except OSError as e:
                self._answer(500, "could not save: %s\n" % e)
                return
        except OSError as e:  # writing a value: a full disk, say
            self._drain()
            self._answer(500, "could not save: %s\n" % e)
            return
        finally:
            received.discard()
        for name, size in saved:
            self.log_message("saved %s (%d bytes)",
                             name.decode("ascii", "backslashreplace"), size)
        self._answer(200, "saved %d field(s)\n" % len(saved))

    def _body(self):
        kind, params = _header_params(
            self.headers.get("Content-Type", "").encode("latin-1")
        )
        if kind != b"multipart/form-data" or not params.get(b"boundary"):
            raise BadRequest("not multipart/form-data with a boundary")
        self._boundary = params[b"boundary"]
        length = self.headers.get("Content-Length")
        if length is None or not length.strip().isdigit():
            raise BadRequest("no Content-Length")
        self._body_stream = _Body(self.rfile, int(length))
        return self._body_stream

    def _drain(self):
        """Reads what is left of the body, so that the client, still
        sending, gets to read the answer."""
        body = getattr(self, "_body_stream", None)
        try:
            while body and body.more():
                body.buffer = b""
        except (BadRequest, OSError):
            pass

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
