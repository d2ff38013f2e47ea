// A Morvane receiver on express and multer: saves every form field it is
// posted under the field's exact name in FOLDER and answers 200 once all
// are saved; a name that could leave the folder gets 400, a field multer
// refuses gets 413 or 400, so the service keeps the file.
//
//   npm install express multer && node multer.js PORT FOLDER
//
// Both charsets are latin1 (multer 2), which maps every byte to one
// character and back: the name and the value are the posted bytes again
// with Buffer.from(text, 'latin1'). fieldSize is lifted from its 1 MiB.
// multer turns a name with "[" into nested objects (a[b] becomes
// body.a.b), which loses the file's name: such a post is refused with 422
// (use busboy.js for such names). Each value is held in memory.
'use strict';
const express = require('express');
const multer = require('multer');
const { unsafeName, saveAll, commandLine } = require('./save');

const { port, folder } = commandLine('multer.js');
const form = multer({
  defCharset: 'latin1',
  defParamCharset: 'latin1',
  limits: { fieldSize: Infinity },
}).none();

const app = express();
app.post(/.*/, form, (req, res) => {
  const fields = [];
  for (const [name, value] of Object.entries(req.body ?? {})) {
    if (typeof value !== 'string') {
      return res.status(422).type('text').send(`refused: multer made "${name}" a nested field\n`);
    }
    const bytes = Buffer.from(name, 'latin1');
    if (unsafeName(bytes)) {
      return res.status(400).type('text').send(`refused: unsafe field name ${JSON.stringify(name)}\n`);
    }
    fields.push([bytes, Buffer.from(value, 'latin1')]);
  }
  if (fields.length === 0) return res.status(400).type('text').send('refused: no form field in the body\n');
  saveAll(folder, fields);
  res.type('text').send(`saved ${fields.length} field(s)\n`);
});
// multer's refusals (a limit, a malformed body) carry no status of their own.
app.use((err, req, res, next) => {
  const status = err.name === 'MulterError' ? (err.code.startsWith('LIMIT_') ? 413 : 400)
    : err.status ?? 500;
  res.status(status).type('text').send(`refused: ${err.message}\n`);
});
app.listen(port, '127.0.0.1');
