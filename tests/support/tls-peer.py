#!/usr/bin/env python3
"""A scripted server peer for console tests, on Python's own TLS (independent of ours).

Listens on a free loopback port and prints "port N". Then reads commands on stdin, one per
line, and answers each with one line on stdout:
  accept            take the next connection; it becomes the current one   -> ok INDEX
  use INDEX         make an earlier connection the current one             -> ok
  line              read one line up to CR LF                               -> ok HEX
  frame             read one "MSG ..." line and the payload its length says -> ok HEX
  send HEX          write the bytes                                         -> ok
  tls               switch the connection to TLS in the server role         -> ok
  eof               read until the other side closes                        -> ok HEX
Failures answer "error WHAT"; every wait ends after 20 seconds.
Arguments: the DER certificate and the DER (PKCS#8) private key.
"""
import base64
import os
import socket
import ssl
import sys
import tempfile

TIMEOUT = 20


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(TIMEOUT)
        self.buffer = b""

    def fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("closed")
        self.buffer += chunk

    def read_line(self):
        while b"\r\n" not in self.buffer:
            self.fill()
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line + b"\r\n"

    def read_bytes(self, count):
        while len(self.buffer) < count:
            self.fill()
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data


def load_identity(context, cert_der, key_der):
    """Loads the DER certificate and key; the key may be PKCS#8 or a traditional RSA key."""
    with open(cert_der, "rb") as f:
        cert = ssl.DER_cert_to_PEM_cert(f.read())
    with open(key_der, "rb") as f:
        text = base64.b64encode(f.read()).decode("ascii")
    body = "".join(text[i:i + 64] + "\n" for i in range(0, len(text), 64))
    with tempfile.TemporaryDirectory(prefix="tls-peer") as folder:
        cert_pem = os.path.join(folder, "cert.pem")
        key_pem = os.path.join(folder, "key.pem")
        with open(cert_pem, "w") as f:
            f.write(cert)
        for label in ("PRIVATE KEY", "RSA PRIVATE KEY"):
            with open(key_pem, "w") as f:
                f.write("-----BEGIN %s-----\n%s-----END %s-----\n" % (label, body, label))
            try:
                context.load_cert_chain(cert_pem, key_pem)
                return
            except ssl.SSLError:
                continue
    raise ValueError("the key could not be read")


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    load_identity(context, sys.argv[1], sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(TIMEOUT)
    print("port %d" % listener.getsockname()[1], flush=True)

    connections = []
    current = None
    for command in sys.stdin:
        words = command.split()
        if not words:
            continue
        verb = words[0]
        try:
            if verb == "accept":
                sock, _ = listener.accept()
                current = Connection(sock)
                connections.append(current)
                reply = "ok %d" % (len(connections) - 1)
            elif verb == "use":
                current = connections[int(words[1])]
                reply = "ok"
            elif verb == "line":
                reply = "ok " + current.read_line().hex()
            elif verb == "frame":
                line = current.read_line()
                tokens = line.split()
                if len(tokens) != 5 or tokens[0] != b"MSG":
                    raise ValueError("not a frame: %r" % line)
                payload = current.read_bytes(int(tokens[3]))
                reply = "ok " + (line + payload).hex()
            elif verb == "send":
                current.sock.sendall(bytes.fromhex(words[1]) if len(words) > 1 else b"")
                reply = "ok"
            elif verb == "tls":
                if current.buffer:
                    raise ValueError("plain bytes wait behind the switch")
                current.sock = context.wrap_socket(current.sock, server_side=True)
                current.sock.settimeout(TIMEOUT)
                reply = "ok"
            elif verb == "eof":
                data = b""
                try:
                    while True:
                        current.fill()
                except (EOFError, ssl.SSLError, ConnectionResetError):
                    data, current.buffer = current.buffer, b""
                reply = "ok " + data.hex()
            else:
                reply = "error unknown command"
        except (OSError, EOFError, ValueError, IndexError) as e:
            reply = "error " + str(e).replace("\n", " ")
        print(reply, flush=True)


if __name__ == "__main__":
    main()
