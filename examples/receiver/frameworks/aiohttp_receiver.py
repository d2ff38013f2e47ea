#!/usr/bin/env python3
"""A Morvane receiver on aiohttp: saves every form field it is posted under
the field's exact name in FOLDER and answers 200 once all are saved; a name
that could leave the folder or that aiohttp can't read gets 4xx, so the
service keeps the file.

    apt-get install python3-aiohttp    # Debian 12: aiohttp 3.8
    python3 aiohttp_receiver.py PORT FOLDER

Why not request.post(): it holds the whole body (refused over
client_max_size, 1 MiB by default) and decodes each value as UTF-8, failing
with 500 on other bytes. request.multipart() hands over each part's bytes
as they come, which this recipe writes to disk as they arrive (any size,
in constant memory).
"""
import os
import sys
import tempfile

from aiohttp import web

FOLDER = b"."


def unsafe(name):
    return name in (b"", b".", b"..") or any(c in name for c in (b"/", b"\\", b"\0"))


async def upload(request):
    if not request.content_type.startswith("multipart/"):
        return web.Response(status=400, text="refused: not multipart/form-data\n")
    saved = []
    try:
        try:
            reader = await request.multipart()
            async for part in reader:
                # aiohttp reads a backslash in a quoted name as an escape
                # (a\b.txt gives ab.txt): such a name can't be kept.
                if "\\" in part.headers.get("Content-Disposition", ""):
                    return web.Response(status=422, text="refused: a backslash in a field name\n")
                # aiohttp keeps bytes that are not UTF-8 as surrogates.
                name = part.name.encode("utf-8", "surrogateescape") if part.name else b""
                if part.filename is not None:
                    return web.Response(status=400, text="refused: a file part\n")
                if unsafe(name):
                    return web.Response(status=400, text="refused: unsafe field name %r\n" % name)
                fd, temp = tempfile.mkstemp(dir=FOLDER, prefix=b".receiving-")
                saved.append((name, temp))
                with os.fdopen(fd, "wb") as out:
                    while chunk := await part.read_chunk(64 * 1024):
                        out.write(chunk)
        except (ValueError, UnicodeError) as e:
            return web.Response(status=422, text="refused: the form can't be read: %s\n" % e)
        if not saved:
            return web.Response(status=400, text="refused: no form field in the body\n")
        for name, temp in saved:
            os.chmod(temp, 0o644)
            os.replace(temp, os.path.join(FOLDER, name))
        names, saved = len(saved), []
        return web.Response(text="saved %d field(s)\n" % names)
    finally:
        for _, temp in saved:
            try:
                os.unlink(temp)
            except FileNotFoundError:
                pass


if __name__ == "__main__":
    port, folder = int(sys.argv[1]), sys.argv[2]
    FOLDER = os.fsencode(os.path.abspath(folder))
    app = web.Application()
    app.router.add_post("/{tail:.*}", upload)
    web.run_app(app, host="127.0.0.1", port=port, print=None)
