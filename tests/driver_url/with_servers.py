"""Runs a test program with the loopback servers it needs, for programs that
cannot start them themselves (the Windows build under Wine).

  with_servers.py COMMAND...

Starts an HTTP and an FTP server (tests/host_wininet/servers.py) over a new
directory in the working directory, runs COMMAND with QORPCX_TEST_SITE (that
directory, relative), QORPCX_TEST_HTTP_PORT and QORPCX_TEST_FTP_PORT set and
no proxy settings, then stops the servers, removes the directory and exits
with COMMAND's status.
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile

SERVERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host_wininet", "servers.py")
PYTHON = "/usr/bin/python3"


def start(kind, root):
    server = subprocess.Popen([PYTHON, SERVERS, kind, root], stdout=subprocess.PIPE)
    ready, _, _ = select.select([server.stdout], [], [], 20)
    line = server.stdout.readline().decode() if ready else ""
    if not line.startswith("PORT "):
        server.terminate()
        server.wait()
        sys.exit("the %s server did not start" % kind)
    return server, line.split()[1]


def main(command):
    root = tempfile.mkdtemp(prefix="driver_url_site-", dir=".")
    servers = []
    try:
        env = dict(os.environ)
        for name in ("http_proxy", "https_proxy", "ftp_proxy", "all_proxy",
                     "HTTP_PROXY", "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY"):
            env.pop(name, None)
        env["no_proxy"] = env["NO_PROXY"] = "127.0.0.1,localhost"
        env["QORPCX_TEST_SITE"] = os.path.basename(root)
        for kind in ("http", "ftp"):
            server, port = start(kind, os.path.abspath(root))
            servers.append(server)
            env["QORPCX_TEST_%s_PORT" % kind.upper()] = port
        return subprocess.call(command, env=env)
    finally:
        for server in servers:
            server.terminate()
            server.wait()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
