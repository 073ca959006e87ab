#!/usr/bin/env python3
"""vessaro-cli run as a program against a scripted JSON-RPC server written here with the standard library's
http.server: what the client sends (path, the headers in their order, Basic credentials from the cookie or from
-rpcuser/-rpcpassword, the compact body with its line feed, converted and -named parameters, wallet endpoints),
how it reads standard input (-stdin, -stdinrpcpass, -stdinwalletpassphrase and their order), how it prints results
and errors with their exit statuses, how it treats HTTP statuses, unreachable servers and -rpcwait, and the
-getinfo, -addrinfo and -generate reports."""

import base64
import http.server
import json
import pathlib
import re
import subprocess
import threading
import time

from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.util import allocate_port, assert_equal

COOKIE = "__cookie__:c00k1e"
HASH = "ab" * 32


def num(text):
    """A JSON number sent with exactly these digits (Python's floats would reformat them)."""
    return "__num__" + text


def dumps(value):
    return re.sub(r'"__num__([^"]*)"', r"\1", json.dumps(value))


class Script:
    """What the server answers, and what it saw."""

    def __init__(self):
        self.lock = threading.Lock()
        self.seen = []
        self.queue = []  # (status, body bytes) answered in order before the method table
        self.wallets = ["", "savings", "my wallet"]

    def answer(self, path, request):
        method = request.get("method") if isinstance(request, dict) else None
        if isinstance(request, list):
            return 200, [self.batch_member(r) for r in request]
        result, error = self.call(path, method, request.get("params"))
        reply = {"result": result, "error": error, "id": request.get("id")}
        return (200 if error is None else 500), reply

    def batch_member(self, r):
        result, error = self.call("/", r["method"], r.get("params"))
        return {"result": result, "error": error, "id": r["id"]}

    def call(self, path, method, params):
        if method == "getnetworkinfo":
            return {"version": 20100, "timeoffset": -1, "connections": 3, "connections_in": 1, "connections_out": 2,
                    "networks": [{"name": "ipv4", "proxy": ""}, {"name": "onion", "proxy": "127.0.0.1:9050"}],
                    "relayfee": num("0.00001000"), "warnings": ""}, None
        if method == "getblockchaininfo":
            return {"chain": "regtest", "blocks": 200, "headers": 200, "verificationprogress": 1,
                    "difficulty": 4.656542373906925e-10}, None
        if method in ("getwalletinfo", "getbalances") and path == "/":
            if method == "getbalances":
                return None, {"code": -19, "message": "Wallet file not specified (must request wallet RPC through "
                              "/wallet/<filename> uri-path)."}
            return None, {"code": -19, "message": "Wallet file not specified."}
        if method == "getbalances":
            amounts = {"/wallet/": "1.00000000", "/wallet/savings": "20.50000000",
                       "/wallet/my%20wallet": "0.00000001"}
            return {"mine": {"trusted": num(amounts[path])}}, None
        if method == "listwallets":
            return self.wallets, None
        if method == "getnodeaddresses":
            return [{"network": "ipv4"}, {"network": "ipv6"}, {"network": "ipv4"}, {"network": "i2p"},
                    {"network": "internal"}], None
        if method == "getpeerinfo":
            return [], None
        if method == "getnewaddress":
            return None, {"code": -18, "message": "No wallet is loaded."}
        if method == "echo":
            return params, None
        if method == "null":
            return None, None
        if method == "text":
            return "plain text", None
        if method == "fail8":
            return None, {"code": -8, "message": "bad parameter"}
        if method == "fail256":
            return None, {"code": -256, "message": "low bits zero"}
        return None, {"code": -32601, "message": "Method not found"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    script = None

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        s = self.script
        with s.lock:
            s.seen.append({"path": self.path, "headers": list(self.headers.items()), "body": body})
            scripted = s.queue.pop(0) if s.queue else None
        if scripted is not None:
            status, out = scripted
        else:
            status, reply = s.answer(self.path, json.loads(body))
            out = dumps(reply).encode()
            if isinstance(reply, dict) and reply.get("error") and reply["error"]["code"] == -32601:
                status = 404
        self.send_response(status)
        self.send_header("Content-Length", str(len(out)))
        self.send_header("Connection", "close")
        self.close_connection = True
        self.end_headers()
        self.wfile.write(out)


class VessaroCliHttpTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def binary(self):
        return pathlib.Path(self.options.build_dir) / "src" / "vessaro-cli"

    def cli(self, *args, stdin=None, port=None, datadir=None, bare=False):
        base = [str(self.binary())]
        if not bare:
            base += ["-regtest", "-datadir=%s" % (datadir or self.datadir), "-rpcport=%d" % (port or self.port)]
        proc = subprocess.run(base + list(args), input=stdin, capture_output=True, text=True, timeout=60)
        return proc.returncode, proc.stdout, proc.stderr

    def last(self):
        with self.script.lock:
            return self.script.seen[-1]

    def run_test(self):
        if not self.binary().is_file():
            raise SkipTest("vessaro-cli is not built")
        self.datadir = pathlib.Path(self.options.tmpdir) / "cli"
        (self.datadir / "regtest").mkdir(parents=True)
        (self.datadir / "regtest" / ".cookie").write_text(COOKIE + "\n")
        self.empty_datadir = pathlib.Path(self.options.tmpdir) / "empty"
        self.empty_datadir.mkdir()
        self.script = Script()
        Handler.script = self.script
        self.port = allocate_port()
        server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            self.start_up()
            self.request_layout()
            self.credentials_and_statuses()
            self.output_and_exit_statuses()
            self.standard_input()
            self.reports()
            self.unreachable_and_wait()
        finally:
            server.shutdown()
            server.server_close()

    def start_up(self):
        status, out, err = self.cli(bare=True)
        assert_equal((status, err), (1, "Error: too few parameters\n"))
        assert out.startswith("Vessaro Tolvy Zund RPC client version ")
        assert "\nUsage: vessaro-cli [options] <command> [params]\n" in out
        status, out, err = self.cli("-version", "-help", bare=True)
        assert_equal((status, err), (0, ""))
        assert "Usage:" not in out
        missing = pathlib.Path(self.options.tmpdir) / "missing"
        assert_equal(self.cli("-datadir=%s" % missing, "null", bare=True),
                     (1, "", "Error: Specified data directory \"%s\" does not exist.\n" % missing))
        status, out, err = self.cli("-nocolor", "null", bare=True)
        assert_equal((status, out), (1, ""))
        assert err.startswith("Error parsing command line arguments: ")
        # The configuration file selects the chain (and so the cookie's directory) and the port;
        # keys the client does not know are ignored.
        confdir = pathlib.Path(self.options.tmpdir) / "conf"
        (confdir / "regtest").mkdir(parents=True)
        (confdir / "regtest" / ".cookie").write_text(COOKIE + "\n")
        (confdir / "vessarotolvyzund.conf").write_text("regtest=1\nnosuchkey=5\n[regtest]\nrpcport=%d\n" % self.port)
        assert_equal(self.cli("-datadir=%s" % confdir, "text", bare=True), (0, "plain text\n", ""))
        assert_equal(dict(self.last()["headers"])["Authorization"], "Basic " + base64.b64encode(COOKIE.encode()).decode())
        # -netinfo help contacts nobody.
        before = len(self.script.seen)
        status, out, err = self.cli("-netinfo", "help")
        assert_equal((status, err), (0, ""))
        assert out.startswith("-netinfo (level [outonly]) | help\n\n")
        assert out.endswith("See this help\n> vessaro-cli -netinfo help\n\n")
        assert_equal(len(self.script.seen), before)

    def request_layout(self):
        assert_equal(self.cli("echo", "a", "1"), (0, '[\n  "a",\n  "1"\n]\n', ""))
        seen = self.last()
        assert_equal(seen["path"], "/")
        names = [k for k, _ in seen["headers"]]
        assert_equal([n for n in names if n in ("Host", "Connection", "Content-Type", "Authorization")],
                     ["Host", "Connection", "Content-Type", "Authorization"])
        headers = dict(seen["headers"])
        assert_equal(headers["Host"], "127.0.0.1")
        assert_equal(headers["Connection"], "close")
        assert_equal(headers["Content-Type"], "application/json")
        assert_equal(headers["Authorization"], "Basic " + base64.b64encode(COOKIE.encode()).decode())
        assert seen["body"].endswith(b"}\n") and b" " not in seen["body"]
        assert_equal(json.loads(seen["body"]), {"jsonrpc": "2.0", "method": "echo", "params": ["a", "1"], "id": 1})
        # echojson converts where echo sends strings; -named with leftovers.
        self.cli("echojson", "1", "[true]", '"s"')
        assert_equal(json.loads(self.last()["body"])["params"], [1, [True], "s"])
        self.cli("-named", "getblock", HASH, "verbosity=2")
        assert_equal(json.loads(self.last()["body"])["params"], {"verbosity": 2, "args": [HASH]})
        self.cli("getblock", HASH, "2")
        assert_equal(json.loads(self.last()["body"])["params"], [HASH, 2])
        assert_equal(self.cli("getblock", HASH, "two"), (1, "", "error: Error parsing JSON: two\n"))
        # Wallet endpoints.
        for option, path in (("-rpcwallet=my wallet", "/wallet/my%20wallet"), ("-rpcwallet=", "/wallet/"),
                             ("-norpcwallet", "/")):
            self.cli(option, "echo")
            assert_equal(self.last()["path"], path)
        # A word starting with "/" begins the command instead of being dropped with the options.
        self.cli("/x", "y")
        assert_equal(json.loads(self.last()["body"])["method"], "/x")
        # -rpcconnect's port, overridden by -rpcport with a warning.
        status, out, err = self.cli("-rpcconnect=127.0.0.1:1", "null")
        assert_equal((status, out, err), (0, "", "Warning: Port specified in both -rpcconnect and -rpcport. Using "
                                                  "-rpcport %d\n" % self.port))
        status, _, err = self.cli("-rpcport=+1", "null")
        assert_equal((status, err), (1, "error: Invalid port provided in -rpcport: +1\n"))

    def credentials_and_statuses(self):
        self.cli("-rpcuser=alice", "-rpcpassword=pw:1", "null")
        assert_equal(dict(self.last()["headers"])["Authorization"],
                     "Basic " + base64.b64encode(b"alice:pw:1").decode())
        s = self.script
        s.queue.append((401, b""))
        conf = self.empty_datadir / "vessarotolvyzund.conf"
        assert_equal(self.cli("null", datadir=self.empty_datadir),
                     (1, "", "error: Could not locate RPC credentials. No authentication cookie could be found, and "
                             "RPC password is not set.  See -rpcpassword and -stdinrpcpass.  Configuration file: "
                             "(%s)\n" % conf))
        assert_equal(dict(self.last()["headers"])["Authorization"], "Basic ")
        s.queue.append((401, b""))
        assert_equal(self.cli("-rpcpassword=wrong", "null"),
                     (1, "", "error: Authorization failed: Incorrect rpcuser or rpcpassword\n"))
        s.queue.append((503, b"Work queue depth exceeded"))
        assert_equal(self.cli("null"), (1, "", "error: Server response: Work queue depth exceeded\n"))
        s.queue.append((418, b"{}"))
        assert_equal(self.cli("null"), (1, "", "error: server returned HTTP error 418\n"))
        s.queue.append((200, b""))
        assert_equal(self.cli("null"), (1, "", "error: no response from server\n"))
        s.queue.append((200, b"{not json"))
        assert_equal(self.cli("null"), (1, "", "error: couldn't parse reply from server\n"))
        s.queue.append((200, b"{}"))
        assert_equal(self.cli("null"), (1, "", "error: expected reply to have result, error and id properties\n"))

    def output_and_exit_statuses(self):
        assert_equal(self.cli("null"), (0, "", ""))
        assert_equal(self.cli("text"), (0, "plain text\n", ""))
        assert_equal(self.cli("nosuchmethod"),
                     (32601 & 0xff, "", "error code: -32601\nerror message:\nMethod not found\n"))
        assert_equal(self.cli("fail8"), (8, "", "error code: -8\nerror message:\nbad parameter\n"))
        # The low 8 bits of 256 are 0: the status must still report the failure.
        assert_equal(self.cli("fail256")[0], 1)
        assert_equal(self.cli(), (1, "", "error: too few parameters (need at least command)\n"))
        status, out, err = self.cli("-getinfo", "-noaddrinfo")
        assert_equal((status, out, err), (1, "", "error: Only one of -addrinfo, -getinfo may be specified.\n"))

    def standard_input(self):
        self.cli("-stdin", "echo", "a", stdin="b\nc d\n")
        assert_equal(json.loads(self.last()["body"])["params"], ["a", "b", "c d"])
        self.cli("-stdinrpcpass", "echo", stdin="s3cret\nignored\n")
        assert_equal(dict(self.last()["headers"])["Authorization"], "Basic " + base64.b64encode(b":s3cret").decode())
        assert_equal(json.loads(self.last()["body"])["params"], [])
        self.cli("-stdinrpcpass", "-stdinwalletpassphrase", "-stdin", "walletpassphrase", "60",
                 stdin="pw\nphrase\nextra\n")
        assert_equal(dict(self.last()["headers"])["Authorization"], "Basic " + base64.b64encode(b":pw").decode())
        assert_equal(json.loads(self.last()["body"])["params"], ["phrase", 60, "extra"])
        assert_equal(self.cli("-stdinwalletpassphrase", "echo", stdin="x\n"),
                     (1, "", "error: -stdinwalletpassphrase is only applicable for walletpassphrase(change)\n"))
        assert_equal(self.cli("-stdinrpcpass", "echo", stdin=""),
                     (1, "", "error: -stdinrpcpass specified but failed to read from standard input\n"))

    def reports(self):
        before = len(self.script.seen)
        status, out, err = self.cli("-getinfo")
        assert_equal((status, err), (0, ""))
        assert_equal(out, "Chain: regtest\nBlocks: 200\nHeaders: 200\nVerification progress: 100.0000%\n"
                          "Difficulty: 4.656542373906925e-10\n\nNetwork: in 1, out 2, total 3\nVersion: 20100\n"
                          "Time offset (s): -1\nProxies: 127.0.0.1:9050 (onion)\n"
                          "Min tx relay fee rate (VSR/kvB): 0.00001000\n\n"
                          "Balances\n"
                          "1.00000000 \"\"\n"
                          "20.50000000 savings\n"
                          "0.00000001 my wallet\n\n"
                          "Total balance: 21.50000001\n\nWarnings: (none)\n".replace(
                              "1.00000000 \"\"", " 1.00000000 \"\"").replace("0.00000001 my", " 0.00000001 my"))
        paths = [s["path"] for s in self.script.seen[before:]]
        assert_equal(paths, ["/", "/", "/wallet/", "/wallet/savings", "/wallet/my%20wallet"])
        # "auto" colours only a terminal; the output here is a pipe.
        assert "\x1b" not in self.cli("-getinfo", "-color=auto")[1]
        status, out, _ = self.cli("-getinfo", "-color=always")
        assert out.startswith("\x1b[34mChain: regtest\x1b[0m\n")
        assert "\x1b[33mWarnings:\x1b[0m (none)" in out
        assert_equal(self.cli("-getinfo", "-color=sometimes"),
                     (1, "", "error: Invalid value for -color option. Valid values: always, auto, never.\n"))
        assert_equal(self.cli("-getinfo", "x"), (1, "", "error: -getinfo takes no arguments\n"))
        status, out, _ = self.cli("-addrinfo")
        assert_equal(json.loads(out), {"addresses_known": {"ipv4": 2, "ipv6": 1, "onion": 0, "i2p": 1, "cjdns": 0,
                                                           "total": 4}})
        # The stub's version is below what -netinfo reads.
        assert_equal(self.cli("-netinfo"),
                     (1, "", "error: -netinfo requires vessarod server to be running v0.21.0 and up\n"))
        before = len(self.script.seen)
        assert_equal(self.cli("-generate"), (18, "", "error code: -18\nerror message:\nNo wallet is loaded.\n"))
        assert_equal([json.loads(s["body"])["method"] for s in self.script.seen[before:]], ["getnewaddress"])

    def unreachable_and_wait(self):
        closed = allocate_port()
        status, out, err = self.cli("null", port=closed)
        assert_equal((status, out), (1, ""))
        assert err.startswith("error: timeout on transient error: Could not connect to the server 127.0.0.1:%d"
                              % closed), err
        assert err.endswith("\n\nMake sure the vessarod server is running and that you are connecting to the "
                            "correct RPC port.\nUse \"vessaro-cli -help\" for more info.\n"), err
        start = time.monotonic()
        status, _, err = self.cli("-rpcwait", "-rpcwaittimeout=1", "null", port=closed)
        assert_equal(status, 1)
        assert err.startswith("error: timeout on transient error: Could not connect"), err
        assert time.monotonic() - start >= 1
        # Warm-up answers are retried until the server is ready.
        warmup = json.dumps({"result": None, "error": {"code": -28, "message": "Loading"}, "id": 1}).encode()
        self.script.queue += [(500, warmup)]
        assert_equal(self.cli("-rpcwait", "text"), (0, "plain text\n", ""))
        self.script.queue += [(500, warmup)]
        assert_equal(self.cli("text")[0], 28)


if __name__ == "__main__":
    VessaroCliHttpTest().main()
