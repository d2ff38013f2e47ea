// A Morvane receiver on formidable: saves every form field it is posted
// under the field's exact name in FOLDER and answers 200 once all are
// saved; a name that could leave the folder gets 400, a field formidable
// refuses gets its own status (413 for a limit), so the service keeps the
// file.
//
//   npm install formidable && node formidable.js PORT FOLDER
//
// encoding 'binary' (latin1) maps every byte to one character and back:
// the name and the value are the posted bytes again with
// Buffer.from(text, 'binary'). 'latin1' is no encoding formidable knows
// (every post then fails). maxFieldsSize, 20 MiB of fields per request
// by default, is lifted. Each value is held in memory.
'use strict';
const http = require('http');
const { formidable } = require('formidable');
const { unsafeName, saveAll, commandLine } = require('./save');

const { port, folder } = commandLine('formidable.js');

function answer(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/plain; charset=utf-8', Connection: 'close' });
  res.end(text + '\n');
}

http.createServer((req, res) => {
  if (req.method !== 'POST') return answer(res, 405, 'only POST is taken here');
  const form = formidable({ encoding: 'binary', maxFieldsSize: Infinity, maxFiles: 0 });
  const fields = [];
  form.on('field', (name, value) => fields.push([Buffer.from(name, 'binary'), Buffer.from(value, 'binary')]));
  form.parse(req, (err) => {
    if (err) return answer(res, err.httpCode ?? 400, `refused: ${err.message}`);
    const unsafe = fields.find(([name]) => unsafeName(name));
    if (unsafe) return answer(res, 400, `refused: unsafe field name ${JSON.stringify(unsafe[0].toString('binary'))}`);
    if (fields.length === 0) return answer(res, 400, 'refused: no form field in the body');
    try {
      saveAll(folder, fields);
    } catch (saveErr) {
      return answer(res, 500, `could not save: ${saveErr.message}`);
    }
    answer(res, 200, `saved ${fields.length} field(s)`);
  });
}).listen(port, '127.0.0.1');
