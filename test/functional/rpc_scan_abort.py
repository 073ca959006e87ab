#!/usr/bin/env python3
"""Scans overtaken by events while they are still expanding their descriptors. Aborting the coin-set scan and
the filter scan from a second connection: "status" reports the running scan and never blocks a start, "abort"
answers true and the scan it was answered for ends without completing. A reorganisation under a filter scan:
the scan fixed its range on the active chain before the expansion, and it still walks the branch it started on
afterwards, reporting the invalidated tip (whose filter the index now reads by block hash) at that tip's height,
with and without the false-positive check."""

import threading

from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until

descriptor_checksum = load("descriptor_checksum")
key_io = load("key_io")

WATCHED = bytes([0x51] * 25)

# BIP 32 test vector 1, master public key, given the test-network version bytes.
XPUB = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"


def tpub():
    payload = key_io.b58check_decode(XPUB, 78)
    assert len(payload) == 78
    return key_io.b58check_encode(bytes.fromhex("043587cf") + payload[4:])


def with_checksum(desc):
    return desc + "#" + descriptor_checksum.checksum(desc)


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
        for check_false_positives in (True, False):
            self.check_reorg_during_setup(node, scan_object, check_false_positives)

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

    def check_reorg_during_setup(self, node, slow_object, check_false_positives):
        watched = with_checksum("raw(%s)" % WATCHED.hex())
        old_tip = node.generateblock(watched, [])["hash"]
        old_height = node.getblockcount()
        wait_until(lambda: node.getindexinfo()["basic block filter index"]["best_block_height"] == old_height,
                   what="filter index at the new tip")
        results = []
        scanner = node.get_rpc_proxy(timeout=600)
        thread = threading.Thread(target=lambda: results.append(scanner.scanblocks(
            "start", [slow_object, watched], old_height, None, "basic", {"filter_false_positives": check_false_positives})))
        thread.start()
        wait_until(lambda: node.scanblocks("status") is not None, what="scanblocks running")
        node.invalidateblock(old_tip)
        other = with_checksum("raw(%s)" % bytes([0x52] * 25).hex())
        branch = [node.generateblock(other, [])["hash"] for _ in range(2)]
        assert_equal(node.getbestblockhash(), branch[-1])
        # The branch took over while the scan was still expanding its scan objects.
        assert node.scanblocks("status") is not None
        thread.join()
        assert_equal(results[0], {"from_height": old_height, "to_height": old_height, "relevant_blocks": [old_tip],
                                  "completed": True})
        # The active chain at that height no longer pays the watched script.
        assert_equal(node.scanblocks("start", [watched], old_height)["relevant_blocks"], [])


if __name__ == "__main__":
    ScanAbortTest().main()
