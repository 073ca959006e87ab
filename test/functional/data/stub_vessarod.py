#!/usr/bin/env python3
"""A stand-in for vessarod that the framework self-test starts as a real process: it reads the port from the
configuration file, writes the pid file and debug log, writes the RPC cookie and answers JSON-RPC calls
(warm-up first, then getblockcount, uptime and stop), and on stop or SIGTERM removes its cookie and pid file.

Options beside -datadir, for the failure cases of the node handling:
    -stub-warmup=N      answer the first N calls with the warm-up error
    -stub-exit=N        exit with status N when stopped
    -stub-stderr=TEXT   write TEXT as a line to stderr at start
    -stub-bug           report an internal bug in the debug log
    -stub-fail=TEXT     write TEXT to stderr and exit with status 1 at once
"""

import base64
import http.server
import json
import os
import pathlib
import secrets
import signal
import sys
import threading

STOP_REPLY = "Vessaro Tolvy Zund stopping"


def main():
    opts = {}
    for arg in sys.argv[1:]:
        name, _, value = arg.lstrip("-").partition("=")
        opts[name] = value
    if "stub-fail" in opts:
        sys.stderr.write(opts["stub-fail"])
        return 1
    # Like the daemon, a termination signal at any point after start-up is an orderly stop.
    stopping = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stopping.set())
    datadir = pathlib.Path(opts["datadir"])
    conf = (datadir / "vessarotolvyzund.conf").read_text().splitlines()
    port = int(next(line.split("=", 1)[1] for line in conf if line.startswith("rpcport=")))
    chain = datadir / "regtest"
    chain.mkdir(exist_ok=True)
    pid_file, cookie_file, log = chain / "vessarod.pid", chain / ".cookie", chain / "debug.log"
    pid_file.write_text("%d\n" % os.getpid())
    with open(log, "a") as f:
        f.write("stub started\n")
        if "stub-bug" in opts:
            f.write("Internal bug detected: stub\n")
    if "stub-stderr" in opts:
        sys.stderr.write(opts["stub-stderr"] + "\n")
        sys.stderr.flush()
    password = secrets.token_hex(32)
    state = {"warmup": int(opts.get("stub-warmup", "0"))}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            expected = "Basic " + base64.b64encode(("__cookie__:" + password).encode()).decode()
            if self.headers.get("Authorization") != expected:
                self.send_response(401)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status, reply = 200, {"result": None, "error": None, "id": body.get("id")}
            if state["warmup"] > 0:
                state["warmup"] -= 1
                status, reply["error"] = 500, {"code": -28, "message": "Loading block index…"}
            elif body["method"] in ("getblockcount", "uptime"):
                reply["result"] = 0
            elif body["method"] == "stop":
                reply["result"] = STOP_REPLY
                stopping.set()
            else:
                status, reply["error"] = 404, {"code": -32601, "message": "Method not found"}
            data = json.dumps(reply).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    threading.Thread(target=server.serve_forever, args=(0.05,), daemon=True).start()
    # Written through a temporary file and a rename, so a reader never sees half a cookie.
    tmp = chain / ".cookie.tmp"
    tmp.write_text("__cookie__:" + password)
    tmp.rename(cookie_file)
    stopping.wait()
    server.shutdown()
    cookie_file.unlink()
    pid_file.unlink()
    with open(log, "a") as f:
        f.write("Shutdown: done\n")
    return int(opts.get("stub-exit", "0"))


if __name__ == "__main__":
    sys.exit(main())
