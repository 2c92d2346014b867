// A static file server for the browser engine tests: serves ROOT on 127.0.0.1
// at a free port, prints the port, and runs until it is killed. A page's POST
// to /result is written to ROOT/result.txt (the test waits for that file).
// Usage: node serve.js ROOT
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const root = path.resolve(process.argv[2]);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.json': 'application/json',
                '.png': 'image/png', '.fnt': 'text/plain', '.xml': 'text/xml' };
const server = http.createServer((req, res) => {
  if (req.method === 'POST' && req.url === '/result') {
    const body = [];
    req.on('data', (chunk) => body.push(chunk));
    req.on('end', () => {
      fs.writeFileSync(path.join(root, 'result.tmp'), Buffer.concat(body));
      fs.renameSync(path.join(root, 'result.tmp'), path.join(root, 'result.txt'));
      res.writeHead(200).end();
    });
    return;
  }
  const file = path.join(root, decodeURIComponent(new URL(req.url, 'http://x').pathname));
  if (!file.startsWith(root + path.sep)) {
    res.writeHead(403).end();
    return;
  }
  fs.readFile(file, (err, data) => {
    if (err) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' }).end(data);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
