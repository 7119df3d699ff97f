// The local web server that the desktop host starts beside itself. It serves one page on HOSTNAME:PORT.
"use strict";

const http = require("http");

const port = Number(process.env.PORT || 3000);
const hostname = process.env.HOSTNAME || "127.0.0.1";

const page = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Arvelle</title>
<style>
  html, body { margin: 0; height: 100%; }
  body { display: flex; align-items: center; justify-content: center; background: #1d4ed8;
         color: #ffffff; font: 600 48px system-ui, sans-serif; }
</style>
</head>
<body><h1>Arvelle</h1></body>
</html>
`;

const server = http.createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" });
  response.end(request.method === "HEAD" ? undefined : page);
});

server.listen(port, hostname);
