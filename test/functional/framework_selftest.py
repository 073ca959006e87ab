#!/usr/bin/env python3
"""Checks the functional-test framework itself against a local JSON-RPC server: request layout,
authentication, results and errors, batches, port allocation, node start-up errors and the import of
the Python models."""

import base64
import http.server
import json
import threading

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode, FailedToStartError
from test_framework import util


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    expected_auth = "Basic " + base64.b64encode(b"__cookie__:s3cr:et").decode()
    seen = []

    def log_message(self, *args):
        pass

    def _reply(self, status, obj, content_type="application/json"):
        body = json.dumps(obj).encode() if content_type == "application/json" else obj
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        if self.headers.get("Authorization") != self.expected_auth:
            self._reply(401, b"", content_type="text/html")
            return
        req = json.loads(body)
        type(self).seen.append(req)
        if isinstance(req, list):
            self._reply(200, [{"result": r["params"][0], "error": None, "id": r["id"]} for r in req])
        elif req["method"] == "echo":
            self._reply(200, {"result": req["params"], "error": None, "id": req["id"]})
        else:
            self._reply(500, {"result": None, "error": {"code": -32601, "message": "Method not found"},
                              "id": req["id"]})


class FrameworkSelfTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        port = server.server_address[1]
        try:
            self.check_rpc(port)
        finally:
            server.shutdown()
        self.check_ports()
        self.check_missing_binary()
        self.check_models()

    def check_rpc(self, port):
        # A password with a colon must survive URL quoting and Basic authentication.
        proxy = AuthServiceProxy("http://__cookie__:s3cr%%3Aet@127.0.0.1:%d" % port)
        util.assert_equal(proxy.echo(1, "two", [3]), [1, "two", [3]])
        util.assert_equal(proxy.echo(a=1), {"a": 1})
        req = _Handler.seen[-1]
        util.assert_equal(req["method"], "echo")
        util.assert_raises_rpc_error(-32601, "Method not found", proxy.nosuchmethod)
        replies = proxy.batch([("echo", [1]), ("echo", [2])])
        util.assert_equal([r["result"] for r in replies], [1, 2])
        bad = AuthServiceProxy("http://__cookie__:wrong@127.0.0.1:%d" % port)
        e = util.assert_raises_message(JSONRPCException, "non-JSON HTTP response", bad.echo)
        util.assert_equal(e.http_status, 401)

    def check_ports(self):
        ports = {util.p2p_port(i) for i in range(util.MAX_NODES)} | {util.rpc_port(i) for i in range(util.MAX_NODES)}
        util.assert_equal(len(ports), 2 * util.MAX_NODES)
        assert all(util.PORT_MIN <= p < util.PORT_MIN + util.PORT_RANGE for p in ports)

    def check_missing_binary(self):
        node = TestNode(0, self.options.tmpdir, "/nonexistent/vessarod")
        util.assert_raises_message(FailedToStartError, "not found", node.start)
        conf = (node.datadir / util.CONFIG_FILE_NAME).read_text()
        assert "rpcport=%d" % util.rpc_port(0) in conf

    def check_models(self):
        # The models of test/models are importable from here; BIP 173 and BIP 380 give the values.
        from test_framework.models import bech32, descriptor_checksum
        encoding, hrp, data = bech32.decode("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw")
        util.assert_equal((encoding, hrp, len(data)), (bech32.BECH32, "abcdef", 32))
        util.assert_equal(descriptor_checksum.checksum("raw(deadbeef)"), "89f8spxm")


if __name__ == "__main__":
    FrameworkSelfTest().main()
