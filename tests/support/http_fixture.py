#!/usr/bin/env python3
"""A small HTTP(S) server for the HTTP client tests, on 127.0.0.1 only.

Prints "PORT <n>" once it listens (port 0 = any free port), then serves
until stdin closes or it is killed. Modes by path:

  /echo              200, JSON {"method", "path", "headers": [[k, v]...], "body_hex"}
  /status/N          status N, body "status N"
  /redirect/N        302 to /redirect/N-1 (headers X-Hop-N and X-Same: N); /redirect/0 is 200
  /slow/MS           waits MS milliseconds, then 200 "slow"
  /raw/lf            a response whose header lines end in LF only
  /raw/odd           header lines with two blanks, twice, in two cases
  /raw/nocolon       a header line without a colon
  /to-file           302 to a file:// URL

With --cert FILE --key FILE it speaks TLS.
"""

import argparse
import http.server
import json
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # answers "Expect: 100-continue"

    def log_message(self, *args):
        pass

    def _body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _raw(self, text):
        self.wfile.write(text)
        self.wfile.flush()
        self.close_connection = True

    def _handle(self):
        body = self._body()
        parts = self.path.split("/")
        mode = parts[1] if len(parts) > 1 else ""
        arg = parts[2] if len(parts) > 2 else ""
        if mode == "echo":
            doc = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_hex": body.hex(),
            }
            self._send(200, json.dumps(doc).encode(), [("Content-Type", "application/json")])
        elif mode == "status":
            n = int(arg)
            self._send(n, ("status %d" % n).encode())
        elif mode == "redirect":
            n = int(arg)
            if n > 0:
                self._send(302, b"", [("Location", "/redirect/%d" % (n - 1)), ("X-Hop-%d" % n, str(n)), ("X-Same", str(n))])
            else:
                self._send(200, b"arrived", [("X-Same", "0")])
        elif mode == "to-file":
            self._send(302, b"", [("Location", "file:///etc/hostname")])
        elif mode == "slow":
            time.sleep(int(arg) / 1000.0)
            self._send(200, b"slow")
        elif mode == "raw" and arg == "lf":
            self._raw(b"HTTP/1.1 200 OK\nContent-Length: 2\nX-Lf: yes\nConnection: close\n\nok")
        elif mode == "raw" and arg == "odd":
            self._raw(b"HTTP/1.1 200 OK\r\nX-Two:  b\r\nX-Dup: 1\r\nX-Dup: 2\r\nx-dup: lower\r\n"
                      b"Content-Length: 3\r\nConnection: close\r\n\r\nodd")
        elif mode == "raw" and arg == "nocolon":
            self._raw(b"HTTP/1.1 200 OK\r\nNoColonLine\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok")
        else:
            self._send(404, b"no such mode")

    do_GET = do_PUT = do_POST = do_DELETE = do_PATCH = _handle


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    a = ap.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    server.daemon_threads = True
    server.handle_error = lambda *args: None  # clients that give up early are part of the tests
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()  # ends when the test closes our stdin or exits


if __name__ == "__main__":
    main()
