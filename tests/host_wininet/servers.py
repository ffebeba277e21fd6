"""Loopback servers and certificates for the internet library's tests.

  servers.py http ROOT                 HTTP server for the files under ROOT
  servers.py https ROOT CERT KEY       the same over TLS
  servers.py ftp ROOT                  FTP server: anonymous, and alice/secret
  servers.py mkcert DIR NAME SAN       a new CA (DIR/NAME-ca.pem) and a
                                       server certificate it signed for SAN,
                                       e.g. IP:127.0.0.1 (DIR/NAME.pem, .key)

Servers listen on 127.0.0.1 on a free port, print "PORT <n>" once they
accept connections, and run until terminated.

Besides the files, the HTTP servers answer:
  /request          the request line and headers, as the body
  /short            Content-Length 100000, then 1000 bytes and a close
  /stall            Content-Length 1000, then 1 byte and silence
  /silent           no answer at all
  /endless          a chunked body that never ends, as fast as it goes
  /huge             Content-Length of 16 GiB, then bytes as fast as they go
  /drip             Content-Length 100000, then 1 byte every 0.4 s
  /slow             Content-Length of 1 GB, then 4 KiB every 0.25 s
  /status/N         status N with a short body
  /redirect/PATH    302 to /PATH
  /plain/PATH       the file PATH without a validator (no Last-Modified)
  /etag/PATH        the file PATH with the ETag that PATH.etag holds and no
                    Last-Modified; 304 to an If-None-Match of that ETag
Files are served with their Last-Modified, and 304 to an If-Modified-Since
that is not older.
  http://...        (a proxy request) "PROXIED " and the request line
"""

import http.server
import os
import socketserver
import ssl
import subprocess
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, length=None):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        path = self.path
        if path.startswith("http://") or path.startswith("ftp://"):
            self.send_body(200, ("PROXIED " + self.requestline).encode())
        elif path == "/request":
            lines = [self.requestline] + ["%s: %s" % item for item in self.headers.items()]
            self.send_body(200, ("\r\n".join(lines) + "\r\n").encode())
        elif path == "/short":
            self.send_body(200, b"s" * 1000, length=100000)
            self.close_connection = True
        elif path == "/stall":
            self.send_body(200, b"0", length=1000)
            time.sleep(3600)
        elif path == "/silent":
            time.sleep(3600)
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"%x\r\n%s\r\n" % (65536, b"e" * 65536)
            while True:
                self.wfile.write(chunk)
        elif path == "/huge":
            self.send_body(200, b"", length=16 << 30)
            while True:
                self.wfile.write(b"h" * 65536)
        elif path == "/drip":
            self.send_body(200, b"", length=100000)
            while True:
                self.wfile.write(b"d")
                self.wfile.flush()
                time.sleep(0.4)
        elif path == "/slow":
            self.send_body(200, b"", length=10**9)
            while True:
                self.wfile.write(b"s" * 4096)
                self.wfile.flush()
                time.sleep(0.25)
        elif path.startswith("/status/"):
            self.send_body(int(path[len("/status/"):]), b"status body")
        elif path.startswith("/plain/") or path.startswith("/etag/"):
            name = path.split("/", 2)[2]
            try:
                with open(name, "rb") as f:
                    body = f.read()
                etag = None
                if path.startswith("/etag/"):
                    with open(name + ".etag") as f:
                        etag = f.read().strip()
            except OSError:
                self.send_body(404, b"no such file")
                return
            if etag is not None and self.headers.get("If-None-Match") == etag:
                self.send_response(304)
                self.send_header("ETag", etag)
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            if etag is not None:
                self.send_header("ETag", etag)
            self.end_headers()
            self.wfile.write(body)
        elif path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", path[len("/redirect"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            super().do_GET()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def announce(port):
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()


def serve_http(root, tls=None):
    os.chdir(root)
    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    announce(server.server_address[1])
    server.serve_forever()


def serve_ftp(root):
    import logging
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    logging.basicConfig(level=logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm="elr")
    authorizer.add_user("alice", "secret", root, perm="elr")
    FTPHandler.authorizer = authorizer
    FTPHandler.auth_failed_timeout = 0  # a refused login answers at once
    server = FTPServer(("127.0.0.1", 0), FTPHandler)
    announce(server.socket.getsockname()[1])
    server.serve_forever()


def make_certificate(directory, name, san):
    base = os.path.join(directory, name)

    def run(*args):
        subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *key, "-days", "2", "-subj", "/CN=Test CA " + name,
        "-keyout", base + "-ca.key", "-out", base + "-ca.pem")
    run("req", *key, "-subj", "/CN=127.0.0.1", "-keyout", base + ".key", "-out", base + ".csr")
    with open(base + ".ext", "w") as ext:
        ext.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % san)
    run("x509", "-req", "-in", base + ".csr", "-CA", base + "-ca.pem", "-CAkey", base + "-ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", base + ".ext", "-out", base + ".pem")


def main(argv):
    kind = argv[1]
    if kind == "http":
        serve_http(argv[2])
    elif kind == "https":
        serve_http(argv[2], (argv[3], argv[4]))
    elif kind == "ftp":
        serve_ftp(argv[2])
    elif kind == "mkcert":
        make_certificate(argv[2], argv[3], argv[4])
    else:
        sys.exit("unknown command " + kind)


if __name__ == "__main__":
    main(sys.argv)
