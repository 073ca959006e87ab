#!/usr/bin/env python3
"""JSON-RPC over HTTP on the real daemon: the authentication challenge and the delayed refusal of a wrong
password, the methods and paths the server refuses, parse errors, both dialects and batches, notifications,
-rpcauth with a hash computed here, per-user whitelists and the caller's whitelist report, bare replies
without a content type, keep-alive across calls and the work-queue limit."""

import base64
import http.client
import json
import threading
import time

from test_framework.test_framework import VessaroTestFramework
from test_framework.authproxy import V2
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework import util
from test_framework.process_memory import find_in_memory, resident_mib
from test_framework.util import assert_equal, wait_until

CHALLENGE = 'Basic realm="jsonrpc"'
ALICE = ("alice", "correct horse")
BOB = ("bob", "battery staple")


def assert_no_content_type(headers):
    """The bare replies (204, 401, 403, 405) name no content type, not even the HTTP library's HTML default."""
    assert_equal(headers.get_all("Content-Type"), None)


def basic(user, password):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


class HTTPRPCTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.start_node(0, [
            "-rpcauth=" + util.rpcauth_line(ALICE[0], ALICE[1], "c0ffee"),
            "-rpcauth=" + util.rpcauth_line(BOB[0], BOB[1], "b0b5a1t"),
            # Two lists of one user intersect; the cookie user has none and stays unrestricted.
            "-rpcwhitelist=alice:getblockcount,generatetoaddress,getblock",
            "-rpcwhitelist=alice:getblockcount,generatetoaddress,getbestblockhash",
            "-rpcwhitelist=bob",
            "-rpcwhitelistdefault=0",
        ])

    def request(self, method, path="/", body=None, headers=None):
        """One request on a fresh connection; returns (status, headers, body bytes)."""
        conn = http.client.HTTPConnection("127.0.0.1", util.rpc_port(0), timeout=30)
        try:
            conn.request(method, path, body, headers or {})
            reply = conn.getresponse()
            return reply.status, reply.headers, reply.read()
        finally:
            conn.close()

    def cookie_auth(self):
        return basic(*util.read_cookie(self.nodes[0].datadir))

    def post(self, payload, auth=None):
        body = payload if isinstance(payload, (bytes, str)) else json.dumps(payload)
        return self.request("POST", "/", body, {"Authorization": auth or self.cookie_auth(),
                                                "Content-Type": "application/json"})

    def run_test(self):
        self.check_authentication()
        self.check_methods_and_paths()
        self.check_parse_errors()
        self.check_dialects()
        self.check_batches_and_notifications()
        self.check_rpcauth_and_whitelists()
        self.check_whitelist_report()
        self.check_keep_alive()
        self.check_credentials_wiped()
        self.check_large_bodies_give_memory_back()
        self.check_work_queue()

    def check_authentication(self):
        status, headers, body = self.request("POST", "/", "{}")
        assert_equal((status, body), (401, b""))
        assert_equal(headers["WWW-Authenticate"], CHALLENGE)
        assert_no_content_type(headers)

        log_before = self.nodes[0].debug_log_path.read_text()
        start = time.monotonic()
        status, headers, body = self.post({"method": "getblockcount", "params": [], "id": 1},
                                          auth=basic("__cookie__", "wrong"))
        assert time.monotonic() - start >= 0.25, "a wrong password is answered after a delay"
        assert_equal((status, body, headers["WWW-Authenticate"]), (401, b"", CHALLENGE))
        assert_no_content_type(headers)
        wait_until(lambda: "ThreadRPCServer incorrect password attempt from 127.0.0.1:" in
                   self.nodes[0].debug_log_path.read_text()[len(log_before):], what="the warning line")
        # The scheme is case-sensitive; white space around the Base64 text is allowed.
        status, _, _ = self.post({"method": "getblockcount", "params": [], "id": 1},
                                 auth="basic" + self.cookie_auth()[5:])
        assert_equal(status, 401)
        status, _, body = self.post({"method": "getblockcount", "params": [], "id": 1},
                                    auth="Basic  " + self.cookie_auth()[6:] + " \t")
        assert_equal((status, json.loads(body)["result"]), (200, 0))

    def check_methods_and_paths(self):
        status, headers, body = self.request("GET", "/", headers={"Authorization": self.cookie_auth()})
        assert_equal((status, body), (405, b"JSONRPC server handles only POST requests"))
        assert_no_content_type(headers)
        status, headers, body = self.request("DELETE", "/", headers={"Authorization": self.cookie_auth()})
        assert_equal((status, body), (405, b""))
        assert_no_content_type(headers)
        status, _, _ = self.request("GET", "/no/such/path", headers={"Authorization": self.cookie_auth()})
        assert_equal(status, 404)
        status, _, body = self.request("POST", "/wallet/w1", "{}", {"Authorization": self.cookie_auth()})
        if self.built_components().get("WALLET"):
            # The wallet path is served by the same handler as the root path.
            root = self.request("POST", "/", "{}", {"Authorization": self.cookie_auth()})
            assert_equal((status, body), (root[0], root[2]))
            assert status != 404
        else:
            # Without wallet support nothing serves the wallet path.
            assert_equal(status, 404)

    def check_parse_errors(self):
        status, headers, body = self.post("{not json")
        assert_equal(status, 500)
        assert_equal(headers["Content-Type"], "application/json")
        reply = json.loads(body)
        assert_equal((reply["result"], reply["id"]), (None, None))
        assert_equal(reply["error"], {"code": -32700, "message": "Parse error"})
        status, _, body = self.post("42")
        assert_equal(status, 500)
        assert_equal(json.loads(body)["error"], {"code": -32700, "message": "Top-level object parse error"})

    def check_dialects(self):
        status, _, body = self.post({"method": "nosuchmethod", "params": [], "id": 7})
        assert_equal(status, 404)
        reply = json.loads(body)
        assert_equal((reply["error"]["code"], reply["id"]), (-32601, 7))
        assert "jsonrpc" not in reply
        status, _, body = self.post({"jsonrpc": "2.0", "method": "nosuchmethod", "params": [], "id": 8})
        assert_equal(status, 200)
        reply = json.loads(body)
        assert_equal((reply["jsonrpc"], reply["error"]["code"], reply["id"]), ("2.0", -32601, 8))
        assert "result" not in reply
        status, _, body = self.post({"jsonrpc": "2.0", "method": "getblockcount", "params": [], "id": "x"})
        reply = json.loads(body)
        assert_equal((status, reply["result"], reply["id"]), (200, 0, "x"))
        assert "error" not in reply
        status, _, body = self.post({"method": "getblockcount", "params": [], "id": 9})
        assert_equal(json.loads(body), {"result": 0, "error": None, "id": 9})
        # A failing legacy call takes its status from the error code: invalid parameters are 500.
        status, _, body = self.post({"method": "getblockhash", "params": [5], "id": 10})
        assert_equal((status, json.loads(body)["error"]["code"]), (500, -8))

    def check_batches_and_notifications(self):
        node = self.nodes[0]
        status, _, body = self.post([])
        assert_equal((status, json.loads(body)), (200, []))
        # A notification is executed and answered 204 without a body.
        status, headers, body = self.post({"jsonrpc": "2.0", "method": "generatetoaddress",
                                           "params": [1, ANYONE_CAN_SPEND_ADDRESS]})
        assert_equal((status, body), (204, b""))
        assert_no_content_type(headers)
        assert_equal(node.getblockcount(), 1)
        status, headers, body = self.post([{"jsonrpc": "2.0", "method": "getblockcount", "params": []},
                                           {"jsonrpc": "2.0", "method": "getbestblockhash", "params": []}])
        assert_equal((status, body), (204, b""))
        assert_no_content_type(headers)
        # A first element that is not an object gets a legacy error reply with a null id; a
        # notification gets no reply at all.
        status, _, body = self.post(["not an object",
                                     {"jsonrpc": "2.0", "method": "getblockcount", "params": []},
                                     {"jsonrpc": "2.0", "method": "getblockcount", "params": [], "id": 3},
                                     {"method": "nosuchmethod", "params": [], "id": 4}])
        assert_equal(status, 200)
        replies = json.loads(body)
        assert_equal(len(replies), 3)
        assert_equal((replies[0]["id"], replies[0]["error"]["code"]), (None, -32600))
        assert "jsonrpc" not in replies[0]
        assert_equal((replies[1]["result"], replies[1]["id"], replies[1]["jsonrpc"]), (1, 3, "2.0"))
        assert_equal((replies[2]["error"]["code"], replies[2]["id"]), (-32601, 4))
        # An element that fails to parse answers with a null id of its own, whatever came before it.
        status, _, body = self.post([{"method": "getblockcount", "params": [], "id": 5}, "bad",
                                     {"jsonrpc": "2.0", "method": "getblockcount", "params": []}, 7])
        replies = json.loads(body)
        assert_equal([(r["id"], "error" in r and r["error"] is not None) for r in replies],
                     [(5, False), (None, True), (None, True)])
        # The client's batch helper keeps request order.
        assert_equal(node.rpc.batch_results([("getblockcount", []), ("getblockhash", [0])]),
                     [1, node.getblockhash(0)])

    def check_rpcauth_and_whitelists(self):
        node = self.nodes[0]
        alice = basic(*ALICE)
        status, _, body = self.post({"method": "getblockcount", "params": [], "id": 1}, auth=alice)
        assert_equal((status, json.loads(body)["result"]), (200, 1))
        status, _, _ = self.post({"method": "getblockcount", "params": [], "id": 1}, auth=basic("alice", "wrong"))
        assert_equal(status, 401)
        for method in ("getblock", "getbestblockhash", "uptime"):
            status, headers, body = self.post({"method": method, "params": [], "id": 1}, auth=alice)
            assert_equal((status, body), (403, b""))
            assert_no_content_type(headers)
        # One forbidden element refuses the whole batch before anything runs.
        status, _, body = self.post([{"method": "generatetoaddress", "params": [1, ANYONE_CAN_SPEND_ADDRESS], "id": 1},
                                     {"method": "getbestblockhash", "params": [], "id": 2}], auth=alice)
        assert_equal((status, body), (403, b""))
        assert_equal(node.getblockcount(), 1)
        status, headers, body = self.post([{"method": "getblockcount", "params": [], "id": 1}, 5], auth=alice)
        assert_equal(status, 400)
        assert_equal(json.loads(body)["error"], {"code": -32600, "message": "Invalid Request object"})
        assert_equal(headers.get_all("Content-Type"), ["application/json"])
        # An empty whitelist refuses everything.
        status, headers, body = self.post({"method": "getblockcount", "params": [], "id": 1}, auth=basic(*BOB))
        assert_equal((status, body), (403, b""))
        assert_no_content_type(headers)
        log = node.debug_log_path.read_text()
        assert "RPC User alice not allowed to call method getblock" in log
        assert "RPC User bob not allowed to call method getblockcount" in log

    def check_whitelist_report(self):
        node = self.nodes[0]
        report = node.getrpcwhitelist()
        assert "getrpcwhitelist" in report["methods"] and "getblockcount" in report["methods"]
        assert_equal(report["wallets"], {})
        if not self.built_components().get("WALLET"):
            return
        # An unrestricted caller may use every loaded wallet, and the report names them.
        node.createwallet(wallet_name="w1")
        node.createwallet(wallet_name="w2")
        assert_equal(node.getrpcwhitelist()["wallets"], {"w1": None, "w2": None})
        node.unloadwallet(wallet_name="w2")
        assert_equal(node.getrpcwhitelist()["wallets"], {"w1": None})

    def check_keep_alive(self):
        proxy = self.nodes[0].get_rpc_proxy()
        proxy.getblockcount()
        conn = proxy._channel.conn
        assert conn is not None and conn.sock is not None, "the connection stays open after a call"
        sock = conn.sock
        proxy.getbestblockhash()
        proxy.with_dialect(V2).getblockcount()
        assert proxy._channel.conn is conn and conn.sock is sock, "later calls reuse the connection"
        proxy.close()

    def check_credentials_wiped(self):
        """After requests, on fresh and kept-alive connections, accepted and refused, no copy of the
        Base64 text of the Authorization header is left anywhere in the node's writable memory, the
        freed blocks of libevent and the server included."""
        alice = basic(*ALICE).split(" ", 1)[1]
        wrong = basic(ALICE[0], "not the password").split(" ", 1)[1]
        cookie = self.cookie_auth().split(" ", 1)[1]
        for auth in (basic(*ALICE), self.cookie_auth()):
            assert_equal(self.post({"method": "getblockcount", "params": [], "id": 1}, auth=auth)[0], 200)
        assert_equal(self.post({"method": "getblockcount", "params": [], "id": 1}, auth="Basic " + wrong)[0], 401)
        # Refused by the whitelist after the check.
        assert_equal(self.post({"method": "uptime", "params": [], "id": 1}, auth=basic(*ALICE))[0], 403)
        conn = http.client.HTTPConnection("127.0.0.1", util.rpc_port(0), timeout=30)
        for _ in range(3):
            conn.request("POST", "/", json.dumps({"method": "getblockcount", "params": [], "id": 1}),
                         {"Authorization": basic(*ALICE)})
            assert_equal(json.loads(conn.getresponse().read())["error"], None)
        # A freed block's first bytes hold the allocator's links: the ends of the texts are searched for.
        needles = {text: text[-12:].encode() for text in (alice, wrong, cookie)}
        found = find_in_memory(self.nodes[0].process.pid, list(needles.values()))
        conn.close()
        for text, needle in needles.items():
            assert_equal((text, found[needle]), (text, []))
        # libevent's debug lines (the node runs with every category) name the header, never its value.
        log = self.nodes[0].debug_log_path.read_text()
        assert "key: Authorization (value not shown)" in log
        for text in needles:
            assert text[-12:] not in log, "the log shows a credential"

    def check_large_bodies_give_memory_back(self):
        """Bodies of millions of values, a parameters object of one name, an array and a batch of
        values nested to the depth limit: the node's resident memory is back where it started once
        each has been answered."""
        size = 4 << 20
        nest = "[" * 511 + "]" * 511
        bodies = {
            "object": '{"method":"getblockcount","id":1,"params":{' + ",".join(['"k":1'] * (size // 6)) + "}}",
            "array": '{"method":"getblockcount","id":1,"params":[' + ",".join(["1"] * (size // 2)) + "]}",
            "nests": "[" + ",".join([nest] * (size // len(nest))) + "]",
        }
        pid = self.nodes[0].process.pid
        # The first large request sets up the allocator's arenas for large requests.
        self.post(bodies["array"])
        for name, body in bodies.items():
            before = resident_mib(pid)
            status, _, _ = self.post(body)
            assert status in (200, 500), (name, status)
            after = resident_mib(pid)
            assert after <= before + 16, "%s: %d MiB resident before, %d MiB after" % (name, before, after)

    def check_work_queue(self):
        node = self.nodes[0]
        node.stop()
        node.start(["-rpcworkqueue=1", "-rpcthreads=1"])
        node.wait_for_rpc_connection()
        log_start = len(node.debug_log_path.read_text())
        tip = node.getbestblockhash()
        # The only worker waits for a block that does not come until its timeout.
        waiter = node.get_rpc_proxy()
        waited = {}
        blocker = threading.Thread(target=lambda: waited.update(waiter.waitfornewblock(4000)))
        blocker.start()
        wait_until(lambda: "method=waitfornewblock" in node.debug_log_path.read_text()[log_start:],
                   what="the waiting call on the worker")
        # Two more requests: one fits into the queue, the other is refused.
        results = []

        def call():
            status, _, body = self.post({"method": "getblockcount", "params": [], "id": 1})
            results.append((status, body))
        others = [threading.Thread(target=call) for _ in range(2)]
        for t in others:
            t.start()
        for t in others:
            t.join()
        blocker.join()
        waiter.close()
        assert_equal(waited["hash"], tip)
        assert_equal(sorted(status for status, _ in results), [200, 503])
        assert_equal([body for status, body in results if status == 503], [b"Work queue depth exceeded"])
        assert ("Request rejected because http work queue depth exceeded, it can be increased with the "
                "-rpcworkqueue= setting") in node.debug_log_path.read_text()[log_start:]


if __name__ == "__main__":
    HTTPRPCTest().main()
