// What the Node.js receivers beside this file share: the check that a
// field name is one plain file name, and the save under a temporary name
// that is renamed into place once the whole request was taken.
//
// Names and values are Buffers (the bytes as posted): a Morvane field is
// named after its spool file, whose name may be in any 8-bit code page.
'use strict';
const fs = require('fs');
const path = require('path');

// A name that could reach outside the folder: refused, nothing saved.
function unsafeName(name) {
  const text = name.toString('latin1');
  return text === '' || text === '.' || text === '..' || /[/\\\0]/.test(text);
}

let counter = 0;

// Writes every [name, value] pair under a temporary name, then renames
// them all into place; on any failure removes what it wrote and throws.
function saveAll(folder, fields) {
  const written = [];
  try {
    for (const [name, value] of fields) {
      const temp = path.join(folder, `.receiving-${process.pid}-${++counter}`);
      fs.writeFileSync(temp, value, { flag: 'wx' });
      written.push([temp, name]);
    }
    for (const [temp, name] of written) {
      fs.renameSync(temp, Buffer.concat([Buffer.from(folder + path.sep), name]));
    }
  } catch (err) {
    for (const [temp] of written) fs.rmSync(temp, { force: true });
    throw err;
  }
}

// The port and the folder from the command line: node X.js PORT FOLDER.
function commandLine(script) {
  const [port, folder] = process.argv.slice(2);
  if (!port || !folder || !fs.statSync(folder, { throwIfNoEntry: false })?.isDirectory()) {
    console.error(`usage: node ${script} PORT FOLDER (an existing folder)`);
    process.exit(2);
  }
  return { port: Number(port), folder: path.resolve(folder) };
}

module.exports = { unsafeName, saveAll, commandLine };
