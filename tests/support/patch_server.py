#!/usr/bin/env python3
"""A small HTTP server for the updater's tests, serving the files of one folder.

  patch_server.py FOLDER      prints the port it listens on (127.0.0.1), then
                              serves until its standard input ends

The first part of the path picks how a file is sent:
  /file/NAME       whole, with Content-Length
  /missing/NAME    404 with a page of its own (an error body a client must not take)
  /half/NAME       Content-Length of the whole, half the bytes, then the connection closes
  /cut/NAME        no Content-Length, half the bytes, then the connection closes
  /damage/NAME     whole, with the byte at ?at=N (default: the middle) changed
  /slow/NAME       whole, in pieces of ?piece=N bytes (default 1000) with ?pause=MS between
  /redirect/NAME   302 to /redirect2/NAME, which is 301 to /file/NAME
"""
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    folder = "."

    def log_message(self, format, *args):  # quiet: the tests print what matters
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/", 1)
        if len(parts) != 2 or "/" in parts[1] or parts[1] in ("", ".", ".."):
            return self.page(400, "bad path")
        mode, name = parts
        if mode == "missing":
            return self.page(404, "no such patch here")
        if mode == "redirect":
            return self.moved(302, "/redirect2/" + name)
        if mode == "redirect2":
            return self.moved(301, "/file/" + name)
        try:
            with open(os.path.join(self.folder, name), "rb") as f:
                data = f.read()
        except OSError:
            return self.page(404, "not found")
        number = lambda key, default: int(query.get(key, [default])[0])
        if mode == "file":
            self.send(data, len(data))
        elif mode == "half":
            self.send(data[: len(data) // 2], len(data))
        elif mode == "cut":
            self.send(data[: len(data) // 2], None)
        elif mode == "damage":
            at = number("at", len(data) // 2)
            damaged = bytearray(data)
            damaged[at] ^= 0x5A
            self.send(bytes(damaged), len(data))
        elif mode == "slow":
            self.send(data, len(data), number("piece", 1000), number("pause", 2) / 1000.0)
        else:
            self.page(400, "unknown mode")

    def send(self, body, length, piece=None, pause=0.0):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        step = piece or max(len(body), 1)
        for start in range(0, len(body), step):
            self.wfile.write(body[start : start + step])
            self.wfile.flush()
            if pause and start + step < len(body):
                time.sleep(pause)

    def page(self, code, text):
        body = ("<html><body>%d %s</body></html>\n" % (code, text)).encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def moved(self, code, where):
        body = b"moved\n"
        self.send_response(code)
        self.send_header("Location", where)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client killed or stopped halfway is what some tests do.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def main():
    Handler.folder = sys.argv[1]
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The test holds the other end: when it goes, so does the server.
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
