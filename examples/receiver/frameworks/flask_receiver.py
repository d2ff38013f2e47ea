#!/usr/bin/env python3
"""A Morvane receiver on Flask: saves every form field it is posted under
the field's exact name in FOLDER and answers 200 once all are saved; a name
that could leave the folder or that the parser can't read gets 4xx, so the
service keeps the file.

    apt-get install python3-flask    # Debian 12: Flask 2.2, Werkzeug 2.2
    python3 flask_receiver.py PORT FOLDER

Why not request.form: Werkzeug decodes every value as UTF-8 and puts U+FFFD
in place of other bytes (a spool file in cp1251 or latin-1 would be saved
changed, and answered 200), and when a field's name is not UTF-8 it drops
the whole form and still answers 200. Flask 3.1 also refuses a field over
MAX_FORM_MEMORY_SIZE (500 kB). This recipe feeds request.stream through
Werkzeug's own multipart decoder instead, which hands over the value's
bytes as they came, and writes them to disk as they arrive (any size, in
constant memory). Werkzeug reads part headers as UTF-8 only, so a name
that is not UTF-8 can't be taken: such a post is answered 422 and the file
stays in the spool.
"""
import os
import sys
import tempfile

from flask import Flask, request
from werkzeug.http import parse_options_header
from werkzeug.sansio.multipart import Data, Epilogue, Field, File, MultipartDecoder, NeedData

app = Flask(__name__)
FOLDER = b"."


class Refused(Exception):
    def __init__(self, status, text):
        super().__init__(text)
        self.status = status


def unsafe(name):
    return name in (b"", b".", b"..") or any(c in name for c in (b"/", b"\\", b"\0"))


def receive(stream, boundary):
    """Writes each field to a temporary file; returns [(name, temp path)]."""
    decoder = MultipartDecoder(boundary)
    saved, out = [], None
    try:
        while True:
            chunk = stream.read(64 * 1024)
            decoder.receive_data(chunk or None)
            try:
                event = decoder.next_event()
                while not isinstance(event, (NeedData, Epilogue)):
                    if isinstance(event, File):
                        raise Refused(400, "a file part; only plain fields are taken")
                    if isinstance(event, Field):
                        name = event.name.encode("utf-8")
                        if unsafe(name):
                            raise Refused(400, "unsafe field name %r" % name)
                        fd, temp = tempfile.mkstemp(dir=FOLDER, prefix=b".receiving-")
                        out = os.fdopen(fd, "wb")
                        saved.append((name, temp))
                    elif isinstance(event, Data):
                        out.write(event.data)
                        if not event.more_data:
                            out.close()
                            out = None
                    event = decoder.next_event()
            except ValueError as e:  # Werkzeug's word for a body it can't read
                raise Refused(422, "the form can't be read (a field name that is not UTF-8?): %s" % e)
            if isinstance(event, Epilogue):
                return saved
            if not chunk:
                raise Refused(400, "the body ended early")
    except BaseException:
        if out:
            out.close()
        for _, temp in saved:
            os.unlink(temp)
        raise


@app.post("/", defaults={"path": ""})
@app.post("/<path:path>")
def upload(path):
    kind, params = parse_options_header(request.headers.get("Content-Type", ""))
    if kind != "multipart/form-data" or not params.get("boundary"):
        return "refused: not multipart/form-data\n", 400
    try:
        saved = receive(request.stream, params["boundary"].encode("latin-1"))
    except Refused as e:
        return "refused: %s\n" % e, e.status
    if not saved:
        return "refused: no form field in the body\n", 400
    for name, temp in saved:
        os.chmod(temp, 0o644)
        os.replace(temp, os.path.join(FOLDER, name))
    return "saved %d field(s)\n" % len(saved)


if __name__ == "__main__":
    port, folder = int(sys.argv[1]), sys.argv[2]
    FOLDER = os.fsencode(os.path.abspath(folder))
    app.run(host="127.0.0.1", port=port)
