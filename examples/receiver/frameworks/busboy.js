// A Morvane receiver on busboy alone: saves every form field it is posted
// under the field's exact name in FOLDER and answers 200 once all are
// saved; a name that could leave the folder gets 400, anything the parser
// could not take whole gets 413 or 400, so the service keeps the file.
//
//   npm install busboy && node busboy.js PORT FOLDER
//
// Both charsets are latin1, which maps every byte to one character and
// back: the name and the value are the posted bytes again with
// Buffer.from(text, 'latin1'), whatever the spool file's code page.
// busboy's default fieldSize (1 MiB) cuts a longer value and only says so
// in valueTruncated: the limit is lifted, and a cut value is refused all
// the same. Each value is held in memory until it is saved.
'use strict';
const http = require('http');
const busboy = require('busboy');
const { unsafeName, saveAll, commandLine } = require('./save');

const { port, folder } = commandLine('busboy.js');

function answer(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
  res.end(text + '\n');
}

http.createServer((req, res) => {
  if (req.method !== 'POST') return answer(res, 405, 'only POST is taken here');
  let parser;
  try {
    parser = busboy({
      headers: req.headers,
      defCharset: 'latin1',
      defParamCharset: 'latin1',
      limits: { fieldSize: Infinity },
    });
  } catch (err) {
    return answer(res, 400, `refused: ${err.message}`);
  }
  const fields = [];
  let refused = null;
  parser.on('field', (name, value, info) => {
    const bytes = Buffer.from(name, 'latin1');
    if (info.nameTruncated || info.valueTruncated) refused ??= [413, 'a field was cut short'];
    else if (unsafeName(bytes)) refused ??= [400, `refused: unsafe field name ${JSON.stringify(name)}`];
    else fields.push([bytes, Buffer.from(value, 'latin1')]);
  });
  parser.on('file', (name, stream) => {
    stream.resume();
    refused ??= [400, 'refused: a file part; only plain fields are taken'];
  });
  parser.on('error', (err) => {
    refused ??= [400, `refused: ${err.message}`];
    req.unpipe(parser);
    req.resume();
    answer(res, ...refused);
  });
  parser.on('close', () => {
    if (res.headersSent) return;
    if (refused) return answer(res, ...refused);
    if (fields.length === 0) return answer(res, 400, 'refused: no form field in the body');
    try {
      saveAll(folder, fields);
    } catch (err) {
      return answer(res, 500, `could not save: ${err.message}`);
    }
    answer(res, 200, `saved ${fields.length} field(s)`);
  });
  req.pipe(parser);
}).listen(port, '127.0.0.1');
