#!/usr/bin/env python3
"""Checks the functional-test framework itself, without a node: the JSON-RPC client against a local HTTP
server (dialects, errors, batches, notifications, exact amounts, keep-alive, timeout, credentials), port
allocation, configuration files, the Python models (serialization, headers of both versions, the genesis
block, merkle roots, witness commitment, bech32 vectors, the "kvrt" addresses), the P2P framing of known
messages byte for byte, and the P2P client's handshake against a peer written here on raw sockets."""

import base64
import contextlib
import decimal
import hashlib
import http.server
import json
import pathlib
import socket
import struct
import subprocess
import sys
import threading
import time

from test_framework import authproxy, blocktools, messages, p2p, util
from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode, FailedToStartError

D = decimal.Decimal


def vectors_dir():
    """The known-answer vectors of public standards the self-test needs, kept in the tree (copied unchanged
    from the BIP 173/350 vector set) so that a bare checkout can run them."""
    return pathlib.Path(__file__).resolve().parent / "data"


class _Handler(http.server.BaseHTTPRequestHandler):
    """A JSON-RPC server of the node's two dialects, enough to exercise the client."""
    protocol_version = "HTTP/1.1"
    expected_auth = "Basic " + base64.b64encode(b"__cookie__:s3cr:et").decode()
    seen = []
    client_ports = []

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", content_type="application/json", close=False):
        self.send_response(status)
        if content_type and body:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self._send(405, b"JSONRPC server handles only POST requests", "text/html")

    def _reply(self, req, result=None, error=None):
        out = {}
        if req.get("jsonrpc") == "2.0":
            out["jsonrpc"] = "2.0"
            out.update({"result": result} if error is None else {"error": error})
        else:
            out.update({"result": result, "error": error})
        if "id" in req:
            out["id"] = req["id"]
        return out

    def _execute(self, req, raw_body):
        method, params = req["method"], req.get("params", [])
        if method == "echo":
            return params, None
        if method == "body":
            return raw_body.decode(), None
        if method == "sleep":
            time.sleep(params[0])
            return None, None
        if method == "wrongid":
            return None, "wrongid"
        return None, {"code": -32601, "message": "Method not found"}

    def do_POST(self):
        type(self).client_ports.append(self.client_address[1])
        body = self.rfile.read(int(self.headers["Content-Length"]))
        if self.headers.get("Authorization") != self.expected_auth:
            self._send(401)
            return
        if self.path == "/amount":
            # Amounts as the node writes them: JSON numbers with eight decimals.
            self._send(200, b'{"result":[20999999.99999999,0.00000001,1],"error":null,"id":%d}\n'
                       % json.loads(body)["id"])
            return
        req = json.loads(body)
        type(self).seen.append(req)
        if isinstance(req, list):
            replies = []
            for r in req:
                result, error = self._execute(r, body)
                if r.get("jsonrpc") == "2.0" and "id" not in r:
                    continue
                replies.append(self._reply(r, result, error))
            if not replies and req:
                self._send(204)
            else:
                self._send(200, json.dumps(replies).encode())
            return
        result, error = self._execute(req, body)
        if error == "wrongid":
            self._send(200, json.dumps({"result": 1, "error": None, "id": -5}).encode())
            return
        if req.get("jsonrpc") == "2.0" and "id" not in req:
            self._send(204)
        elif error is not None and req.get("jsonrpc") != "2.0":
            self._send(404 if error["code"] == -32601 else 500, json.dumps(self._reply(req, None, error)).encode())
        else:
            self._send(200, json.dumps(self._reply(req, result, error)).encode(),
                       close=req.get("method") == "echo" and params_say_close(req))


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # The timeout check drops a connection while the server still works on it.
        pass


def params_say_close(req):
    return isinstance(req.get("params"), list) and req["params"] == ["close"]


class _RawPeer:
    """The other end of a P2P connection on a bare socket: whole messages, in arrival order."""

    def __init__(self, conn):
        self.conn = conn
        self.reader = p2p.FrameReader()
        self.pending = []

    def take(self, count):
        while len(self.pending) < count:
            data = self.conn.recv(4096)
            if not data:
                raise AssertionError("connection closed with %d of %d messages" % (len(self.pending), count))
            self.pending += self.reader.feed(data)
        out, self.pending = self.pending[:count], self.pending[count:]
        return out


# Known header cases of the primitives tests: fields, the wire bytes and the block hash.
HEADER_CASES = [
    ("key, 12 cleared bits", dict(
        is_v2=True, nVersion=0x20000000, prev="1111111111111111111111111111111111111111111111111111111111111100",
        merkle="000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nTime=1758009600,
        nBits=0x1d00ffff, nNonce=0xdeadbeef, nonce2=7, nonce3=16909060, extranonce="a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
        header_flags=0, time_offset=0, xor_key_mask_clear_bits=12, xor_key="0102030405060708090a0b0c0d0e0f10",
        txcount=4000, height=123456),
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f10"
     "1112131415161718191a1b1c1d1e1f0019c968ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaf0000"
     "0000a00f000c0102030405060708090a0b0c0d0e0f1040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
     "5a5a5a5a5a",
     "acf57b7a39eccabbdd396527dd4634b18884a1b6131f8e4e0006cde20b15cc39"),
    ("time offset above time (wraps)", dict(
        is_v2=True, nVersion=0x20000000, prev="1111111111111111111111111111111111111111111111111111111111111100",
        merkle="000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nTime=5,
        nBits=0x1d00ffff, nNonce=0xdeadbeef, nonce2=7, nonce3=16909060, extranonce="a0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
        header_flags=0x07, time_offset=4294967280, xor_key_mask_clear_bits=0, xor_key="00" * 16,
        txcount=4000, height=123456),
     "000000a01111111111111111111111111111111111111111111111111111111111111100000102030405060708090a0b0c0d0e0f10"
     "1112131415161718191a1b1c1d1e1f15000000ffff001defbeadde0700000004030201a0a1a2a3a4a5a6a7a8a9aaabacadaeaff0ff"
     "ffffa00f07000000000000000000000000000000000040e201005a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"
     "5a5a5a5a5a",
     "1bc8c7a0755c3ebe304c3efcb56deccf7767ab335cd9b5aedae553ff97428c96"),
    ("v1 largest version", dict(
        is_v2=False, nVersion=0x7fffffff, prev="8abf823ad2ba5b0482874d7bfbfd707f917ab6c88656f0dcf8d4fd2253faa3bc",
        merkle="7d6f22f2b8fd06b6a81a9d947b78050baee649924aa62d3b2eb7f107148adc81", nTime=4294967295,
        nBits=0x207fffff, nNonce=1),
     "ffffff7f8abf823ad2ba5b0482874d7bfbfd707f917ab6c88656f0dcf8d4fd2253faa3bc7d6f22f2b8fd06b6a81a9d947b78050baee6"
     "49924aa62d3b2eb7f107148adc81ffffffffffff7f2001000000",
     "c54519312149af97ad95ce3d5b03db30be838b25289a5005d41d3afe17ce2b16"),
]


def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


class FrameworkSelfTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        server = _Server(("127.0.0.1", 0), _Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        try:
            self.check_rpc(port)
            self.check_rpc_connection(port)
        finally:
            server.shutdown()
            server.server_close()
        self.check_ports()
        self.check_config_and_cookie()
        self.check_missing_binary()
        self.check_node_handling()
        self.check_rpcauth()
        self.check_runner()
        self.check_cache_copy()
        self.check_sync_helpers()
        self.check_debug_log()
        self.check_wait_until()
        self.check_models()
        self.check_transactions()
        self.check_headers()
        self.check_blocks()
        self.check_addresses()
        self.check_framing()
        self.check_p2p_client()

    # JSON-RPC client.
    def check_rpc(self, port):
        # A password with a colon must survive URL quoting and Basic authentication.
        proxy = AuthServiceProxy("http://__cookie__:s3cr%%3Aet@127.0.0.1:%d" % port)
        util.assert_equal(proxy.echo(1, "two", [3]), [1, "two", [3]])
        util.assert_equal(proxy.echo(a=1), {"a": 1})
        req = _Handler.seen[-1]
        util.assert_equal(req["method"], "echo")
        assert "jsonrpc" not in req
        # Legacy errors travel with an HTTP error status, 2.0 errors with 200; both raise code and message.
        e = util.assert_raises_rpc_error(-32601, "Method not found", proxy.nosuchmethod)
        util.assert_equal((e.code, e.message, e.http_status), (-32601, "Method not found", 404))
        v2 = proxy.with_dialect(authproxy.V2)
        util.assert_equal(v2.echo("x"), ["x"])
        util.assert_equal(_Handler.seen[-1]["jsonrpc"], "2.0")
        e = util.assert_raises_rpc_error(-32601, "Method not found", v2.nosuchmethod)
        util.assert_equal(e.http_status, 200)
        # A reply to another id is a broken server, never taken as the answer.
        util.assert_raises_rpc_error(authproxy.MALFORMED_REPLY, "reply id", proxy.wrongid)
        # Amounts are read as Decimals with all their digits, and Decimals are sent exactly.
        amount_proxy = AuthServiceProxy("http://__cookie__:s3cr%%3Aet@127.0.0.1:%d/amount" % port)
        amounts = amount_proxy.getbalances()
        amount_proxy.close()
        util.assert_equal(amounts, [D("20999999.99999999"), D("0.00000001"), 1])
        assert isinstance(amounts[2], int)
        body = proxy.body(D("0.00000001"), D("20999999.99999999"), D("1E+2"), 0.5)
        assert body.endswith('"params":[0.00000001,20999999.99999999,100,0.5],"id":%d}' % _Handler.seen[-1]["id"]), body
        util.assert_raises_message(ValueError, "cannot be sent", proxy.echo, D("NaN"))
        # Batches keep request order; notifications get no reply; a batch of notifications gets 204.
        replies = proxy.batch([("echo", [1]), ("echo", [2], False), ("nosuch", [])])
        util.assert_equal([r.get("result") for r in replies], [[1], None])
        util.assert_equal(replies[1]["error"]["code"], -32601)
        assert all(r["jsonrpc"] == "2.0" for r in replies)
        util.assert_equal(proxy.batch_results([("echo", ["a"]), ("echo", ["b"])]), [["a"], ["b"]])
        util.assert_raises_rpc_error(-32601, None, proxy.batch_results, [("echo", [1]), ("nosuch", [])])
        proxy.echo.notify(5)
        util.assert_equal(_Handler.seen[-1], {"jsonrpc": "2.0", "method": "echo", "params": [5]})
        util.assert_raises_message(JSONRPCException, "non-JSON HTTP response", proxy.batch,
                                   [("echo", [1], False), ("echo", [2], False)])
        # Wrong credentials: a 401 without a JSON body.
        bad = AuthServiceProxy("http://__cookie__:wrong@127.0.0.1:%d" % port)
        e = util.assert_raises_message(JSONRPCException, "non-JSON HTTP response", bad.echo)
        util.assert_equal(e.http_status, 401)
        # Raw HTTP requests on the same connection, for tests of the HTTP layer.
        reply = proxy.raw("GET")
        util.assert_equal((reply.status, reply.body), (405, b"JSONRPC server handles only POST requests"))
        proxy.close()
        bad.close()

    def check_rpc_connection(self, port):
        url = "http://__cookie__:s3cr%%3Aet@127.0.0.1:%d" % port
        proxy = AuthServiceProxy(url, timeout=5)
        del _Handler.client_ports[:]
        for i in range(5):
            proxy.echo(i)
        # One connection carries every call.
        util.assert_equal(len(set(_Handler.client_ports)), 1)
        # A server that closes the connection after a reply: the next call opens a new one.
        proxy.echo("close")
        proxy.echo(1)
        util.assert_equal(len(set(_Handler.client_ports)), 2)
        # A call that outlasts the timeout raises, and the proxy works again afterwards.
        short = AuthServiceProxy(url, timeout=0.3)
        start = time.monotonic()
        util.assert_raises_message(TimeoutError, None, short.sleep, 1.5)
        assert time.monotonic() - start < 1.4
        util.assert_equal(short.echo(7), [7])
        short.set_timeout(5)
        util.assert_equal(short.timeout, 5)
        short.sleep(0.5)
        short.close()
        proxy.close()
        # Nothing listens on a closed port: the error surfaces as an OSError at once.
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            closed_port = s.getsockname()[1]
        util.assert_raises_message(ConnectionRefusedError, None,
                                   AuthServiceProxy("http://u:p@127.0.0.1:%d" % closed_port).echo)

    # Ports, configuration, node handling.
    def check_ports(self):
        ports = {util.p2p_port(i) for i in range(util.MAX_NODES)} | {util.rpc_port(i) for i in range(util.MAX_NODES)}
        util.assert_equal(len(ports), 2 * util.MAX_NODES)
        base = util.PORT_MIN + (util.PortSeed.n % (util.PORT_RANGE // util.PORT_BLOCK)) * util.PORT_BLOCK
        assert all(base <= p < base + util.PORT_BLOCK for p in ports)
        # Fixed once chosen: a restarted node keeps its ports.
        util.assert_equal(util.p2p_port(3), util.p2p_port(3))
        # A port something else listens on is skipped.
        busy = util._Ports.next_offset + base
        with socket.socket() as s:
            s.bind(("127.0.0.1", busy))
            s.listen(1)
            assert not util.port_is_free(busy)
            got = util.allocate_port()
        util.assert_equal(got, busy + 1)
        assert got not in ports

    def check_config_and_cookie(self):
        node = TestNode(0, self.options.tmpdir, "/nonexistent/vessarod", extra_conf=["blockversion=5"])
        lines = (node.datadir / util.CONFIG_FILE_NAME).read_text().splitlines()
        util.assert_equal(lines[:2], ["regtest=1", "[regtest]"])
        for line in ("port=%d" % util.p2p_port(0), "rpcport=%d" % util.rpc_port(0), "bind=127.0.0.1", "dnsseed=0",
                     "fixedseeds=0", "upnp=0", "natpmp=0", "listenonion=0", "rpcdoccheck=1", "softwareexpiry=0",
                     "debug=1", "printtoconsole=0", "blockversion=5"):
            assert line in lines[2:], line
        # The cookie: user, colon, password; the password may itself hold colons; a hand-added line end is ignored.
        util.assert_equal(util.read_cookie(node.datadir), None)
        node.chain_dir.mkdir()
        node.cookie_path.write_text("__cookie__:ab:cd\n")
        util.assert_equal(util.read_cookie(node.datadir), ("__cookie__", "ab:cd"))
        assert node.url().startswith("http://__cookie__:ab%3Acd@127.0.0.1:")
        node.cookie_path.write_text("nocolon")
        util.assert_raises_message(AssertionError, "malformed cookie", util.read_cookie, node.datadir)
        # stderr lines the test expects pass, others fail the node's check; so does an internal-bug report.
        node.expected_stderr = ["Warning: expected"]
        node.check_clean_output("Warning: expected\n")
        util.assert_raises_message(AssertionError, "unexpected lines", node.check_clean_output, "Error: x\n")
        node.debug_log_path.write_text("2026-12-17T00:00:00Z Internal bug detected: x\n")
        util.assert_raises_message(AssertionError, "internal bug", node.check_clean_output, "")

    def check_sync_helpers(self):
        # Stand-ins answering the chain and network calls the helpers make.
        class Fake:
            def __init__(self, index, tips, pool):
                self.index, self.tips, self.pool, self.peers, self.calls = index, list(tips), pool, [], []

            def getbestblockhash(self):
                return self.tips.pop(0) if len(self.tips) > 1 else self.tips[0]

            def getrawmempool(self):
                return self.pool

            def getpeerinfo(self):
                return self.peers

            def addnode(self, address, command):
                self.calls.append(("addnode", address, command))
                target = nodes[1]
                self.peers.append({"id": 5, "addr": address, "inbound": False, "version": 70016})
                target.peers.append({"id": 9, "addr": "127.0.0.1:40000", "inbound": True, "version": 70016})

            def disconnectnode(self, nodeid):
                self.calls.append(("disconnectnode", nodeid))
                self.peers = [p for p in self.peers if p["id"] != nodeid]

        nodes = [Fake(0, ["a", "a", "b"], ["t1", "t2"]), Fake(1, ["b"], ["t2", "t1"])]
        util.sync_blocks(nodes, timeout=5)
        util.sync_mempools(nodes, timeout=5)
        nodes[1].tips = ["c"]
        util.assert_raises_message(AssertionError, "block sync timed out: b\nc", util.sync_blocks, nodes, timeout=0.1)
        nodes[1].pool = ["t3"]
        util.assert_raises_message(AssertionError, "mempool sync timed out", util.sync_mempools, nodes, timeout=0.1)
        util.connect_nodes(nodes[0], nodes[1], timeout=5)
        address = "127.0.0.1:%d" % util.p2p_port(1)
        util.assert_equal(nodes[0].calls, [("addnode", address, "onetry")])
        util.disconnect_nodes(nodes[0], nodes[1], timeout=5)
        util.assert_equal(nodes[0].calls[1:], [("disconnectnode", 5)])

    def check_cache_copy(self):
        # Only the chain's blocks and state are copied from the cache; its settings, cookie and locks are not.
        from test_framework import cache
        cachedir = pathlib.Path(self.options.tmpdir) / "cache"
        chain = cachedir / "node0" / util.CHAIN_DIR
        for name in ("blocks/blk00000.dat", "chainstate/CURRENT", ".cookie", ".lock", "settings.json"):
            (chain / name).parent.mkdir(parents=True, exist_ok=True)
            (chain / name).write_text(name)
        assert not cache.is_built(cachedir) and not cache.is_built(None)
        (cachedir / cache.READY_MARK).write_text("4420\n")
        assert cache.is_built(cachedir)
        target = pathlib.Path(self.options.tmpdir) / "copy"
        cache.copy_to(cachedir, target)
        copied = sorted(str(p.relative_to(target)) for p in target.rglob("*") if p.is_file())
        util.assert_equal(copied, ["regtest/blocks/blk00000.dat", "regtest/chainstate/CURRENT"])
        util.assert_equal((cache.CACHE_HEIGHT, cache.block_time(1) - cache.block_time(0)), (4420, 600))

    def check_runner(self):
        runner = pathlib.Path(__file__).resolve().parent / "test_runner.py"
        listed = subprocess.run([sys.executable, str(runner), "--list"], stdout=subprocess.PIPE, check=True,
                                timeout=60).stdout.decode().split()
        assert "framework_selftest.py" in listed and "test_runner.py" not in listed, listed
        assert all(name.endswith(".py") and not name.startswith("_") for name in listed)
        util.assert_equal(listed, sorted(set(listed)))
        # Names with or without ".py", given twice, run once.
        one = subprocess.run([sys.executable, str(runner), "--list", "framework_selftest", "framework_selftest.py"],
                             stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode().split()
        util.assert_equal(one, ["framework_selftest.py"])
        unknown = subprocess.run([sys.executable, str(runner), "nosuchtest"], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, timeout=60)
        assert unknown.returncode != 0 and b"unknown test: nosuchtest.py" in unknown.stdout, unknown
        # The long runs stay out of the default set; --extended adds them after it, and each can be named.
        extended = subprocess.run([sys.executable, str(runner), "--list", "--extended"], stdout=subprocess.PIPE,
                                  check=True, timeout=60).stdout.decode().split()
        assert "wallet_race_long" not in listed and "wallet_race.py" in listed, listed
        util.assert_equal(extended[:len(listed)], listed)
        assert "wallet_race_long" in extended[len(listed):], extended
        named = subprocess.run([sys.executable, str(runner), "--list", "wallet_race_long"], stdout=subprocess.PIPE,
                               check=True, timeout=60).stdout.decode().split()
        util.assert_equal(named, ["wallet_race_long"])

    def check_rpcauth(self):
        # RFC 4231 test case 2: key "Jefe", data "what do ya want for nothing?".
        util.assert_equal(util.rpcauth_line("u", "what do ya want for nothing?", "Jefe"),
                          "u:Jefe$5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")

    def check_debug_log(self):
        node = TestNode(2, self.options.tmpdir, "/nonexistent/vessarod")
        node.chain_dir.mkdir()
        node.debug_log_path.write_text("old line\n")
        with node.assert_debug_log(["new line"], ["old line"], timeout=0):
            with open(node.debug_log_path, "a") as f:
                f.write("a new line\n")
        with self.assert_raises_in_block(AssertionError, "did not log ['absent']"):
            with node.assert_debug_log(["absent"], timeout=0):
                pass
        with self.assert_raises_in_block(AssertionError, "logged unexpected 'bad'"):
            with node.assert_debug_log([], ["bad"], timeout=0):
                with open(node.debug_log_path, "a") as f:
                    f.write("bad\n")

    @staticmethod
    @contextlib.contextmanager
    def assert_raises_in_block(exc_type, text):
        try:
            yield
        except exc_type as e:
            assert text in str(e), str(e)
            return
        raise AssertionError("%s not raised" % exc_type.__name__)

    def check_node_handling(self):
        """The node handling against a stand-in process that speaks JSON-RPC like the daemon."""
        stub = pathlib.Path(__file__).resolve().parent / "data" / "stub_vessarod.py"
        node = TestNode(3, self.options.tmpdir, stub, rpc_timeout=10)
        # A cookie left by a killed earlier run is not read as the new one.
        node.chain_dir.mkdir(parents=True)
        node.cookie_path.write_text("__cookie__:stale")
        node.start(["-stub-warmup=3"])
        node.wait_for_rpc_connection(timeout=20)
        util.assert_equal(node.getblockcount(), 0)
        util.assert_raises_rpc_error(-32601, "Method not found", node.nosuchmethod)
        # Restart keeps the port; stop answers with the stop text, and the exit is checked.
        port = util.rpc_port(3)
        node.restart()
        util.assert_equal(util.rpc_port(3), port)
        node.stop()
        assert not node.cookie_path.exists() and not node.pid_path.exists()
        # Stopped without RPC (before the cookie is read): SIGTERM.
        node.start()
        node.wait_for_pid_file()
        node.stop()
        # A bad exit status, an unexpected stderr line and an internal-bug report each fail the stop.
        for args, text in ((["-stub-exit=3"], "exited with status 3, expected 0"),
                           (["-stub-stderr=Error: surprise"], "unexpected lines to stderr: ['Error: surprise']"),
                           (["-stub-bug"], "reported an internal bug")):
            node.debug_log_path.unlink()
            node.start(args)
            node.wait_for_rpc_connection(timeout=20)
            util.assert_raises_message(AssertionError, text, node.stop)
            util.assert_equal(node.process, None)
        node.expected_stderr = ["Warning: expected"]
        node.debug_log_path.unlink()
        node.start(["-stub-stderr=Warning: expected"])
        node.wait_for_rpc_connection(timeout=20)
        node.stop()
        # Start-up failures: the exact stderr text and status 1, or the start-up error of the waiting helper.
        node.assert_start_raises_init_error(["-stub-fail=Error: no\n"], "Error: no\n")
        util.assert_raises_message(AssertionError, "stderr 'Error: no\\n', expected 'Error: yes\\n'",
                                   node.assert_start_raises_init_error, ["-stub-fail=Error: no\n"], "Error: yes\n")
        node.start(["-stub-fail=Error: early\n"])
        util.assert_raises_message(FailedToStartError, "exited with status 1 during start-up: Error: early",
                                   node.wait_for_rpc_connection)
        util.assert_equal(node.process, None)

    def check_missing_binary(self):
        node = TestNode(1, self.options.tmpdir, "/nonexistent/vessarod")
        util.assert_raises_message(FailedToStartError, "not found", node.start)

    def check_wait_until(self):
        util.wait_until(lambda: True, timeout=0)
        factor, util.TIMEOUT_FACTOR = util.TIMEOUT_FACTOR, 2.0
        try:
            start = time.monotonic()
            util.assert_raises_message(AssertionError, "timed out after 0.2s waiting for never",
                                       util.wait_until, lambda: False, timeout=0.1, what="never")
            assert time.monotonic() - start >= 0.2
        finally:
            util.TIMEOUT_FACTOR = factor

    # Models.
    def check_models(self):
        # The models of test/models are importable from here; BIP 173 and BIP 380 give the values.
        from test_framework.models import bech32, descriptor_checksum
        encoding, hrp, data = bech32.decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw")
        util.assert_equal((encoding, hrp, len(data)), (bech32.BECH32, "abcdef", 32))
        util.assert_equal(descriptor_checksum.checksum("raw(deadbeef)"), "89f8spxm")
        vectors = json.loads((vectors_dir() / "bech32-checksums.json").read_text())
        for entry in vectors["bech32_valid"]:
            util.assert_equal(bech32.decode(entry["s"])[0], bech32.BECH32)
        for entry in vectors["bech32m_valid"]:
            util.assert_equal(bech32.decode(entry["s"])[0], bech32.BECH32M)
        for key in vectors:
            if key.endswith("_invalid"):
                for entry in vectors[key]:
                    util.assert_equal(bech32.decode(entry["s"]), None)

    def check_transactions(self):
        # Hand-assembled: version 2, marker and flag, one input, one output, one witness item, lock time.
        prev = bytes(range(32))
        spk = bytes.fromhex("0014") + bytes([0x22]) * 20
        no_witness = (struct.pack("<I", 2) + b"\x01" + prev + struct.pack("<I", 5) + b"\x02\x51\x00"
                      + struct.pack("<I", 0xfffffffd) + b"\x01" + struct.pack("<q", 99999) + bytes([len(spk)]) + spk
                      + struct.pack("<I", 0x12345678))
        with_witness = (no_witness[:4] + b"\x00\x01" + no_witness[4:-4] + b"\x01\x03abc" + no_witness[-4:])
        tx = messages.from_bytes(messages.CTransaction, with_witness)
        util.assert_equal((tx.version, len(tx.vin), len(tx.vout), tx.nLockTime), (2, 1, 1, 0x12345678))
        util.assert_equal((tx.vin[0].prevout.hash, tx.vin[0].prevout.n, tx.vin[0].scriptSig, tx.vin[0].nSequence),
                          (prev, 5, b"\x51\x00", 0xfffffffd))
        util.assert_equal((tx.vout[0].nValue, tx.vout[0].scriptPubKey, tx.vin[0].witness), (99999, spk, [b"abc"]))
        util.assert_equal(tx.serialize(), with_witness)
        util.assert_equal(tx.serialize(with_witness=False), no_witness)
        util.assert_equal(tx.txid, dsha(no_witness))
        util.assert_equal(tx.wtxid, dsha(with_witness))
        util.assert_equal(tx.txid_hex, dsha(no_witness)[::-1].hex())
        util.assert_equal(tx.weight(), 3 * len(no_witness) + len(with_witness))
        # Without witness data both forms are the same bytes and the ids agree.
        plain = messages.from_bytes(messages.CTransaction, no_witness)
        util.assert_equal((plain.serialize(), plain.txid), (no_witness, plain.wtxid))
        # The reader's refusals.
        empty_witness = no_witness[:4] + b"\x00\x01" + no_witness[4:-4] + b"\x00" + no_witness[-4:]
        for data, text in ((empty_witness, "Superfluous witness record"),
                           (no_witness[:4] + b"\x00\x02" + no_witness[4:], "Unknown transaction optional data"),
                           (no_witness[:-1], "end of data"),
                           (no_witness[:4] + b"\xfd\x01\x00", "non-canonical ReadCompactSize()"),
                           (no_witness[:4] + b"\xfe\x00\x00\x00\x03", "ReadCompactSize(): size too large"),
                           (no_witness + b"\x00", "trailing bytes")):
            util.assert_raises_message(messages.DeserializationError, text, messages.from_bytes,
                                       messages.CTransaction, data)

    def check_headers(self):
        for name, f, wire, block_hash in HEADER_CASES:
            header = messages.from_bytes(messages.CBlockHeader, bytes.fromhex(wire))
            util.assert_equal(len(wire) // 2, 164 if f["is_v2"] else 80)
            for key, value in f.items():
                if key in ("prev", "merkle"):
                    value = bytes.fromhex(value)
                    key = "hashPrevBlock" if key == "prev" else "hashMerkleRoot"
                elif key in ("extranonce", "xor_key"):
                    value = bytes.fromhex(value)
                util.assert_equal(getattr(header, key), value)
            util.assert_equal(header.serialize().hex(), wire)
            util.assert_equal(header.hash_hex, block_hash)

    def check_blocks(self):
        genesis = blocktools.regtest_genesis()
        util.assert_equal(genesis.hash_hex, blocktools.REGTEST_GENESIS_HASH)
        util.assert_equal(messages.hash_hex(genesis.hashMerkleRoot), blocktools.GENESIS_MERKLE_ROOT)
        search = load("genesis_search")
        util.assert_equal(genesis.vtx[0].serialize(),
                          search.coinbase_tx(search.DEFAULT_TEXT, search.DEFAULT_OUTPUT_SCRIPT, search.REWARD))
        util.assert_equal(len(genesis.vtx[0].vin[0].scriptSig), 74)
        block = messages.from_bytes(messages.CBlock, genesis.serialize())
        util.assert_equal((block.hash_hex, block.vtx[0].txid), (genesis.hash_hex, genesis.vtx[0].txid))
        assert int.from_bytes(genesis.hash(), "little") <= messages.bits_to_target(blocktools.REGTEST_BITS)

        # Merkle roots: one leaf is itself; an odd level pairs its last hash with itself.
        a, b, c = (hashlib.sha256(bytes([i])).digest() for i in range(3))
        util.assert_equal(blocktools.merkle_root([]), bytes(32))
        util.assert_equal(blocktools.merkle_root([a]), a)
        util.assert_equal(blocktools.merkle_root([a, b, c]), dsha(dsha(a + b) + dsha(c + c)))

        # Coinbase layout: height push (OP_1..OP_16 below 17), OP_0, the headline only when given.
        for height, script_sig in ((1, "5100"), (16, "6000"), (17, "011100"), (128, "02800000"), (4420, "02441100")):
            util.assert_equal(blocktools.create_coinbase(height).vin[0].scriptSig.hex(), script_sig)
        util.assert_equal(blocktools.create_coinbase(200, headline=b"hi").vin[0].scriptSig, b"\x02\xc8\x00\x00hi")
        util.assert_equal([blocktools.block_subsidy(h) for h in (0, 149, 150, 300, 64 * 150)],
                          [5000000000, 5000000000, 2500000000, 1250000000, 0])

        # A block on the genesis: commitment over the witness root with the reserved value, solved.
        prev = genesis.hash()
        spend = blocktools.spend_anyone_can_spend([messages.COutPoint(bytes([7]) * 32, 0)], [(1000, b"\x51")])
        block = blocktools.create_block(prev, 1, blocktools.REGTEST_GENESIS_TIME + 600, txs=[spend])
        coinbase = block.vtx[0]
        util.assert_equal(blocktools.find_witness_commitment(coinbase), 1)
        root = dsha(bytes(32) + spend.wtxid)
        util.assert_equal(coinbase.vout[1].scriptPubKey.hex(), "6a24aa21a9ed" + dsha(root + bytes(32)).hex())
        util.assert_equal((coinbase.vout[1].nValue, coinbase.vin[0].witness), (0, [bytes(32)]))
        util.assert_equal(block.hashMerkleRoot, dsha(coinbase.txid + spend.txid))
        blocktools.solve(block)
        assert int.from_bytes(block.hash(), "little") <= messages.bits_to_target(block.nBits)
        again = messages.from_bytes(messages.CBlock, block.serialize())
        util.assert_equal((again.hash_hex, again.serialize()), (block.hash_hex, block.serialize()))
        # A version-2 block commits to its height and transaction count.
        v2 = blocktools.create_block(prev, 1, blocktools.REGTEST_GENESIS_TIME + 600, txs=[spend], v2=True)
        util.assert_equal((v2.height, v2.txcount, len(v2.serialize()) - len(block.serialize())), (1, 2, 84))
        blocktools.solve(v2)
        util.assert_equal(messages.from_bytes(messages.CBlock, v2.serialize()).hash_hex, v2.hash_hex)
        # Compact targets.
        util.assert_equal(messages.bits_to_target(0x207fffff), 0x7fffff << (8 * 29))
        util.assert_equal(messages.bits_to_target(0x1d00ffff), 0xffff << (8 * 26))
        util.assert_equal(messages.bits_to_target(0x04923456), 0)

    def check_addresses(self):
        # The anyone-can-spend output: version 0, program SHA-256 of the one-byte script OP_TRUE.
        util.assert_equal(blocktools.ANYONE_CAN_SPEND_PROGRAM, hashlib.sha256(b"\x51").digest())
        util.assert_equal(blocktools.ANYONE_CAN_SPEND_SPK, b"\x00\x20" + hashlib.sha256(b"\x51").digest())
        address = blocktools.ANYONE_CAN_SPEND_ADDRESS
        assert address.startswith("kvrt1q") and len(address) == 4 + 1 + 1 + 52 + 6, address
        util.assert_equal(blocktools.decode_witness_address(address), (0, blocktools.ANYONE_CAN_SPEND_PROGRAM))
        util.assert_equal(blocktools.decode_witness_address(address.upper()), (0, blocktools.ANYONE_CAN_SPEND_PROGRAM))
        # Another network's prefix, a flipped character, and version 1 under the bech32 checksum are refused.
        program = bytes(range(32))
        util.assert_equal(blocktools.decode_witness_address(blocktools.witness_program_address(0, program, "vz")), None)
        flipped = address[:-1] + ("q" if address[-1] != "q" else "p")
        util.assert_equal(blocktools.decode_witness_address(flipped), None)
        bech32 = load("bech32")
        wrong = bech32.encode(bech32.BECH32, "kvrt", [1] + bech32.convertbits(program, 8, 5, True))
        util.assert_equal(blocktools.decode_witness_address(wrong), None)
        taproot = blocktools.witness_program_address(1, program)
        util.assert_equal(blocktools.decode_witness_address(taproot), (1, program))

    # P2P.
    def check_framing(self):
        magic = "fabfb5da"
        # verack: empty payload, checksum 5df6e0e2 (the first bytes of SHA-256d of nothing).
        util.assert_equal(p2p.frame(b"verack", b"").hex(), magic + b"verack".hex() + "00" * 6 + "00000000" + "5df6e0e2")
        ping_payload = bytes.fromhex("0807060504030201")
        util.assert_equal(p2p.frame(b"ping", messages.msg_ping(0x0102030405060708).serialize()).hex(),
                          magic + b"ping".hex() + "00" * 8 + "08000000" + dsha(ping_payload)[:4].hex()
                          + ping_payload.hex())
        # version, field by field.
        version = messages.msg_version(services=messages.NODE_NETWORK | messages.NODE_WITNESS | messages.NODE_BLAKE2B,
                                       nTime=1758009600, nonce=0x1122334455667788, user_agent=b"/t:1/",
                                       start_height=7, relay=False, receiver=("127.0.0.1", 18444), receiver_services=9)
        expected = ("80110100" + "0900001000000000" + "0019c96800000000" + "0900000000000000"
                    + "00000000000000000000ffff7f000001" + "480c" + "0900001000000000" + "00" * 16 + "0000"
                    + "8877665544332211" + "05" + b"/t:1/".hex() + "07000000" + "00")
        util.assert_equal(version.serialize().hex(), expected)
        back = messages.from_bytes(messages.msg_version, bytes.fromhex(expected))
        util.assert_equal((back.version, back.services, back.nTime, back.receiver, back.nonce, back.user_agent,
                           back.start_height, back.relay),
                          (70016, 0x10000009, 1758009600, ("127.0.0.1", 18444), 0x1122334455667788, b"/t:1/", 7, False))
        # A version that stops after the receiver fields takes the defaults of the optional ones.
        short = messages.from_bytes(messages.msg_version, bytes.fromhex(expected[:(4 + 8 + 8 + 8 + 16 + 2 + 26) * 2]))
        util.assert_equal((short.nonce, short.user_agent, short.start_height, short.relay), (1, b"", -1, True))
        # A user agent longer than 256 bytes is refused before it is read.
        util.assert_raises_message(messages.DeserializationError, "String length limit exceeded", messages.from_bytes,
                                   messages.msg_version, bytes.fromhex(expected[:(4 + 8 + 8 + 8 + 16 + 2 + 26 + 8) * 2])
                                   + b"\xfd\x01\x01" + b"x" * 257)
        h = bytes(range(32))
        util.assert_equal(messages.msg_inv([messages.CInv(messages.MSG_WTX, h)]).serialize().hex(),
                          "01" + "05000000" + h.hex())
        util.assert_equal(messages.msg_getheaders([h], bytes(32)).serialize().hex(),
                          "80110100" + "01" + h.hex() + "00" * 32)
        header = messages.from_bytes(messages.CBlockHeader, bytes.fromhex(HEADER_CASES[0][2]))
        v1 = messages.from_bytes(messages.CBlockHeader, bytes.fromhex(HEADER_CASES[2][2]))
        headers = messages.msg_headers([v1, header]).serialize()
        util.assert_equal(headers.hex(), "02" + HEADER_CASES[2][2] + "00" + HEADER_CASES[0][2] + "00")
        back = messages.from_bytes(messages.msg_headers, headers)
        util.assert_equal([x.hash_hex for x in back.headers], [HEADER_CASES[2][3], HEADER_CASES[0][3]])
        util.assert_equal(messages.msg_sendcmpct(False, 2).serialize().hex(), "00" + "0200000000000000")
        util.assert_equal(messages.msg_feefilter(1000).serialize().hex(), "e803000000000000")

        # Every message type the client decodes reads back what it writes.
        block = blocktools.create_block(blocktools.genesis_hash(), 1, 1758010200, v2=True)
        samples = [version, messages.msg_verack(), messages.msg_sendheaders(), messages.msg_wtxidrelay(),
                   messages.msg_sendaddrv2(), messages.msg_getaddr(), messages.msg_ping(5), messages.msg_pong(6),
                   messages.msg_feefilter(-1), messages.msg_sendcmpct(True, 2),
                   messages.msg_inv([messages.CInv(messages.MSG_BLOCK | messages.MSG_WITNESS_FLAG, h)]),
                   messages.msg_getdata([messages.CInv(messages.MSG_TX, h)] * 2), messages.msg_notfound(),
                   messages.msg_getheaders([h, bytes(32)], h), messages.msg_getblocks([h]),
                   messages.msg_headers([v1, header]), messages.msg_block(block), messages.msg_tx(block.vtx[0]),
                   messages.msg_addr([messages.CAddress(time=1758009600, addr=bytes([127, 0, 0, 1]), port=18444)]),
                   messages.msg_addrv2([messages.CAddress(time=1758009600, addr=bytes([10, 0, 0, 1]), port=18444)]),
                   messages.msg_mempool(), messages.msg_filterclear(),
                   messages.msg_merkleblock(header, 1, [h], b"\x01"),
                   messages.msg_getblocktxn(h, [0, 3]), messages.msg_blocktxn(h, [block.vtx[0]]),
                   messages.msg_cmpctblock(header, 7, [1, 0xffffffffffff], [(0, block.vtx[0])])]
        util.assert_equal(sorted(m.msgtype for m in samples), sorted(messages.MESSAGE_TYPES))
        for m in samples:
            data = m.serialize()
            decoded = p2p.decode_message(m.msgtype, data)
            util.assert_equal((type(decoded), decoded.serialize()), (type(m), data))
        util.assert_equal(p2p.decode_message(b"nosuchtype", b"\x00").payload, b"\x00")
        util.assert_raises_message(messages.DeserializationError, "trailing bytes", p2p.decode_message, b"ping",
                                   bytes(9))

        # The reader: messages cut at any byte boundary come out whole.
        stream = p2p.frame(b"verack", b"") + p2p.frame(b"ping", ping_payload)
        reader = p2p.FrameReader()
        got = []
        for i in range(len(stream)):
            got += reader.feed(stream[i:i + 1])
        util.assert_equal(got, [(b"verack", b""), (b"ping", ping_payload)])
        bad_size = bytes.fromhex(magic) + b"block" + bytes(7) + struct.pack("<I", 4_000_001) + bytes(4)
        for data, text in ((bytes.fromhex("0b110907") + stream[4:], "wrong message start 0b110907"),
                           (bad_size, "payload size 4000001 too large"),
                           (stream[:-1] + bytes([stream[-1] ^ 1]), "wrong checksum"),
                           (p2p.frame(b"pi\x00g", b""), "invalid message type"),
                           (p2p.frame(b"p\x7fng", b""), "invalid message type")):
            util.assert_raises_message(p2p.FramingError, text, p2p.FrameReader().feed, data)
        # Exactly the largest payload is announced without complaint.
        util.assert_equal(p2p.FrameReader().feed(bad_size[:16] + struct.pack("<I", 4_000_000) + bytes(4)), [])

    def check_p2p_client(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(2)
        port = listener.getsockname()[1]
        stub = {}

        def peer_side():
            conn, _ = listener.accept()
            conn.settimeout(10)
            peer = _RawPeer(conn)
            stub["first"] = peer.take(1)
            version = messages.msg_version(services=messages.NODE_NETWORK | messages.NODE_WITNESS | messages.NODE_BLAKE2B,
                                           nTime=1758009600, nonce=42, start_height=3)
            conn.sendall(p2p.frame(b"version", version.serialize()) + p2p.frame(b"verack", b""))
            stub["after_version"] = peer.take(3)
            conn.sendall(p2p.frame(b"ping", struct.pack("<Q", 77)) + p2p.frame(b"sendheaders", b"")
                         + p2p.frame(b"xyz", b"\x01\x02"))
            # The client's answer to our ping and its own ping (to synchronise) come in either order.
            for msgtype, payload in peer.take(2):
                if msgtype == b"pong":
                    stub["pong"] = (msgtype, payload)
                else:
                    util.assert_equal(msgtype, b"ping")
                    conn.sendall(p2p.frame(b"pong", payload))
            stub["done"] = peer.take(1)
            # Bytes with another network's message start end the connection.
            conn.sendall(bytes.fromhex("0b110907") + p2p.frame(b"verack", b"")[4:])
            stub["closed"] = conn.recv(1) == b""
            conn.close()

        thread = threading.Thread(target=peer_side, daemon=True)
        thread.start()
        peer = p2p.P2PInterface()
        peer.peer_connect("127.0.0.1", port)
        peer.wait_for_verack(timeout=10)
        peer.sync_with_ping(timeout=10)
        with p2p.p2p_lock:
            util.assert_equal(peer.version_received.nonce, 42)
            util.assert_equal(peer.message_count.get("sendheaders"), 1)
            generic = peer.last_message["xyz"]
            util.assert_equal((generic.msgtype, generic.payload), (b"xyz", b"\x01\x02"))
        peer.send_message(messages.msg_getaddr())
        util.wait_until(lambda: peer.framing_error is not None, timeout=10)
        peer.wait_for_disconnect(timeout=10)
        thread.join(10)
        util.assert_equal(peer.framing_error, "wrong message start 0b110907")
        # What the stub saw: our version first, then wtxidrelay, sendaddrv2 and verack; pong with its nonce.
        msgtype, payload = stub["first"][0]
        util.assert_equal(msgtype, b"version")
        ours = messages.from_bytes(messages.msg_version, payload)
        util.assert_equal(ours.version, 70016)
        assert ours.services & messages.NODE_BLAKE2B and ours.services & messages.NODE_WITNESS
        util.assert_equal([m[0] for m in stub["after_version"]], [b"wtxidrelay", b"sendaddrv2", b"verack"])
        util.assert_equal(stub["pong"], (b"pong", struct.pack("<Q", 77)))
        util.assert_equal(stub["done"], [(b"getaddr", b"")])
        assert stub["closed"]

        # A failing callback surfaces in the next wait instead of a silent time-out.
        class Faulty(p2p.P2PInterface):
            def on_verack(self, message):
                raise ValueError("callback fault")
        faulty_listener = socket.socket()
        faulty_listener.bind(("127.0.0.1", 0))
        faulty_listener.listen(1)
        faulty = Faulty()
        faulty.peer_connect("127.0.0.1", faulty_listener.getsockname()[1])
        conn, _ = faulty_listener.accept()
        conn.sendall(p2p.frame(b"verack", b""))
        util.assert_raises_message(AssertionError, "ValueError: callback fault", faulty.wait_for_verack, timeout=10)
        conn.close()
        faulty_listener.close()

        # The other direction: the node connects to the framework, which answers the node's version.
        incoming = p2p.P2PListener()
        dialer = socket.create_connection(("127.0.0.1", incoming.port), timeout=10)
        version = messages.msg_version(nTime=1758009600, nonce=9, version=70015)
        dialer.sendall(p2p.frame(b"version", version.serialize()))
        accepted = incoming.accept(p2p.P2PInterface(), timeout=10)
        replies = _RawPeer(dialer).take(2)
        # An older peer (70015) gets no wtxidrelay or sendaddrv2.
        util.assert_equal([m[0] for m in replies], [b"version", b"verack"])
        dialer.sendall(p2p.frame(b"verack", b""))
        accepted.wait_for_verack(timeout=10)
        dialer.close()
        accepted.wait_for_disconnect(timeout=10)
        incoming.close()
        listener.close()

    def check_models(self):
        # The models of test/models are importable from here; BIP 173 and BIP 380 give the values.
        from test_framework.models import bech32, descriptor_checksum
        encoding, hrp, data = bech32.decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw")
        util.assert_equal((encoding, hrp, len(data)), (bech32.BECH32, "abcdef", 32))
        util.assert_equal(descriptor_checksum.checksum("raw(deadbeef)"), "89f8spxm")


if __name__ == "__main__":
    FrameworkSelfTest().main()
