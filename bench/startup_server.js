// Serves the start-up benchmark's page on 127.0.0.1:3000. The page reports its load event back, and the
// server appends the wall-clock time of that report (ms since the epoch) to the file in LOADED_LOG.
"use strict";

const fs = require("fs");
const http = require("http");

const page = `<!doctype html><html><head><meta charset="utf-8"><title>bench</title></head>
<body style="background:#1d4ed8;color:#fff"><h1>Arvelle</h1>
<script>addEventListener("load", () => { fetch("/loaded", { method: "POST" }); });</script>
</body></html>`;

http.createServer((request, response) => {
  if (request.url === "/loaded") {
    fs.appendFileSync(process.env.LOADED_LOG, `${Date.now()}\n`);
    response.end();
    return;
  }
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  response.end(page);
}).listen(3000, "127.0.0.1");
