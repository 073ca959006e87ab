#!/usr/bin/env python3
"""Aborting the coin-set scan and the filter scan from a second connection while the scan is still expanding
its descriptors: "status" reports the running scan and never blocks a start, "abort" answers true and the
scan it was answered for ends without completing."""

import hashlib
import threading

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until

# BIP 32 test vector 1, master public key, with the test-network version bytes.
XPUB = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def b58decode_check(text):
    n = 0
    for c in text:
        n = n * 58 + B58.index(c)
    raw = n.to_bytes(82, "big")  # 78 bytes of key data and the 4-byte checksum
    payload, checksum = raw[:-4], raw[-4:]
    assert hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4] == checksum
    return payload


def b58encode_check(payload):
    data = payload + hashlib.sha256(hashlib.sha256(payload).digest()).digest()[:4]
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = B58[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def tpub():
    payload = b58decode_check(XPUB)
    assert len(payload) == 78
    return b58encode_check(bytes.fromhex("043587cf") + payload[4:])


class ScanAbortTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-blockfilterindex"]]

    def run_test(self):
        node = self.nodes[0]
        wait_until(lambda: node.getindexinfo()["basic block filter index"]["synced"], what="filter index sync")
        # Deriving 60,000 keys takes seconds: long enough for the other connection to act meanwhile.
        scan_object = {"desc": "wpkh(%s/0/*)" % tpub(), "range": [0, 59_999]}
        for method, args in (("scantxoutset", ["start", [scan_object]]), ("scanblocks", ["start", [scan_object]])):
            self.check_abort_during_setup(node, method, args)

    def check_abort_during_setup(self, node, method, args):
        results = []
        scanner = node.get_rpc_proxy(timeout=600)
        thread = threading.Thread(target=lambda: results.append(getattr(scanner, method)(*args)))
        thread.start()
        wait_until(lambda: getattr(node, method)("status") is not None, what="%s running" % method)
        status = getattr(node, method)("status")
        assert status["progress"] == 0
        assert_equal(getattr(node, method)("abort"), True)
        thread.join()
        result = results[0]
        if method == "scantxoutset":
            assert_equal((result["success"], result["txouts"], result["unspents"]), (False, 0, []))
        else:
            assert_equal((result["completed"], result["relevant_blocks"], result["to_height"]), (False, [], 0))
        # Nothing is left reserved.
        assert_equal(getattr(node, method)("status"), None)
        assert_equal(getattr(node, method)("abort"), False)


if __name__ == "__main__":
    ScanAbortTest().main()
