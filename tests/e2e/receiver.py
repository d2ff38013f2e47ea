#!/usr/bin/env python3
"""A loopback upload receiver for the end-to-end tests.

Listens on 127.0.0.1, takes multipart/form-data POSTs, and saves the value
of every field byte for byte as OUT/<n>-<field name> (n counts the fields
received, from 1; a name's unsafe bytes are written as %XX). The value is
what RFC 2046 makes of the part, as any server-side form parser would: the
bytes after the part's empty line, up to the CR LF that belongs to the next
delimiter. Answers 200 with a short text body. Standard library only.

    receiver.py --out DIR --port-file FILE [--port N]
"""
import argparse
import http.server
import os
import re
import sys
import threading

_lock = threading.Lock()
_count = 0


def safe_name(name: bytes) -> str:
    return "".join(
        chr(b) if (0x30 <= b <= 0x39 or 0x41 <= b <= 0x5A or 0x61 <= b <= 0x7A
                   or b in b"._-") else "%%%02X" % b
        for b in name)


def parse_multipart(body: bytes, boundary: bytes):
    """Yields (name, value) for each part; value is exactly the part's bytes
    between its header block and the CR LF before the next delimiter."""
    delimiter = b"--" + boundary
    if not body.startswith(delimiter):
        raise ValueError("body does not start with the boundary")
    position = len(delimiter)
    while True:
        if body.startswith(b"--", position):
            return  # the closing delimiter
        if not body.startswith(b"\r\n", position):
            raise ValueError("no line end after a delimiter")
        head_end = body.find(b"\r\n\r\n", position + 2)
        if head_end < 0:
            raise ValueError("part without a header end")
        head = body[position + 2:head_end]
        value_start = head_end + 4
        value_end = body.find(b"\r\n" + delimiter, value_start)
        if value_end < 0:
            raise ValueError("part without a closing delimiter")
        match = re.search(rb'(?i)content-disposition:[^\r\n]*\bname="([^"]*)"',
                          head)
        if not match:
            raise ValueError("part without a field name")
        yield match.group(1), body[value_start:value_end]
        position = value_end + 2 + len(delimiter)


class Handler(http.server.BaseHTTPRequestHandler):
    out_dir = "."

    def do_POST(self):
        global _count
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        content_type = self.headers.get("Content-Type", "")
        match = re.search(r'boundary="?([^";]+)"?', content_type)
        try:
            if not content_type.lower().startswith("multipart/form-data") \
                    or not match:
                raise ValueError("not multipart/form-data: " + content_type)
            fields = list(parse_multipart(body, match.group(1).encode("latin-1")))
        except ValueError as error:
            self.send_error(400, str(error))
            return
        with _lock:
            for name, value in fields:
                _count += 1
                path = os.path.join(self.out_dir,
                                    "%d-%s" % (_count, safe_name(name)))
                with open(path + ".part", "wb") as f:
                    f.write(value)
                os.replace(path + ".part", path)
        answer = b"received\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, format, *args):
        sys.stderr.write("receiver: %s\n" % (format % args))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    Handler.out_dir = options.out
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port),
                                             Handler)
    with open(options.port_file + ".part", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(options.port_file + ".part", options.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
