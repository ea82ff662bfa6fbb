#!/usr/bin/env python3
"""The web host of the updater's tests: HTTPS on 127.0.0.1 with a certificate of the tests' own
certificate authority, serving the files of one folder by their names.

A file named "<name>.mode" beside a file changes how that file is sent:
  cut   the headers promise the whole file; half of it is sent, then the connection closes
  hold  half is sent; the rest once a file "release" appears in the folder

Every request's path is appended to "requests.log" in the folder. The chosen port is written to
the port file once the server listens.
"""
import argparse
import http.server
import os
import ssl
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        root = self.server.root
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        name = self.path.lstrip("/")
        path = os.path.join(root, name)
        if not name or "/" in name or name.endswith(".mode") or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            data = f.read()
        mode = ""
        if os.path.isfile(path + ".mode"):
            with open(path + ".mode") as f:
                mode = f.read().strip()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if mode not in ("cut", "hold"):
            self.wfile.write(data)
            return
        half = len(data) // 2
        self.wfile.write(data[:half])
        self.wfile.flush()
        if mode == "cut":
            self.close_connection = True
            return
        while not os.path.exists(os.path.join(root, "release")):
            time.sleep(0.02)
        self.wfile.write(data[half:])

    def log_message(self, format, *args):
        sys.stderr.write("update-server: " + (format % args) + "\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = args.root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(args.port_file + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(args.port_file + ".new", args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
