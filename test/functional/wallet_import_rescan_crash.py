#!/usr/bin/env python3
"""An import's rescan cut by a kill is finished by the next load. A wallet's descriptors are
imported with timestamp 0 into a blank wallet over a chain whose payments to them lie in many
blocks; the node ends as SIGKILL would once the import's scan has written the records of a block
partway (the test-only fault point VESSARO_TEST_KILL_RESCAN_AT, read from the environment, names the
height). Loaded again, the wallet logs that the import's rescan did not finish, rescans from the
start of the import's range as the load-time rescan does, and then equals a wallet that finished
the same import: balances, listtransactions and listunspent. A later load finds nothing left to
rescan. An import whose scan the user aborted leaves nothing for a load to resume either."""

import os
import threading

from test_framework.authproxy import JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet

KILL_VAR = "VESSARO_TEST_KILL_RESCAN_AT"
PAYMENTS = 12
BLOCKS_PER_PAYMENT = 4
AMOUNT = 1_000_000
RESUMED = "An import's rescan did not finish; rescanning from block 0"


class ImportRescanCrashTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        node = self.nodes[0]
        funder = Funder(node)
        source = create_wallet(node, "source")
        first = node.getblockcount() + 1
        for i in range(PAYMENTS):
            funder.pay([(source.getnewaddress(), AMOUNT + i), (source.getrawchangeaddress(), AMOUNT)])
            funder.confirm(BLOCKS_PER_PAYMENT)
        tip = node.getblockcount()
        self.descriptors = [{"desc": d["desc"], "timestamp": 0, "active": d["active"],
                             "internal": d.get("internal", False), "range": d["range"], "next_index": d["next_index"]}
                            for d in source.listdescriptors(True)["descriptors"]]
        create_wallet(node, "cut", blank=True)

        # The node comes back with the fault point set and the wallet loaded (it is at the tip, so
        # its load scans nothing); the import's scan ends the process midway through the payments.
        kill_height = first + PAYMENTS * BLOCKS_PER_PAYMENT // 2
        node.stop()
        os.environ[KILL_VAR] = str(kill_height)
        try:
            node.start(WALLET_NODE_ARGS + ["-wallet=cut"])
            node.wait_for_rpc_connection()
        finally:
            del os.environ[KILL_VAR]
        cut = node.get_wallet_rpc("cut")
        try:
            cut.importdescriptors(self.descriptors)
            raise AssertionError("the import finished")
        except OSError:
            pass
        node.wait_until_stopped(expected_status=-9)

        node.start()
        node.wait_for_rpc_connection()
        with node.assert_debug_log(["[cut] " + RESUMED, "[cut] Rescanning last %d blocks (from block 0)..." % tip]):
            node.loadwallet("cut")
        cut = node.get_wallet_rpc("cut")
        twin = create_wallet(node, "twin", blank=True)
        assert all(r["success"] for r in twin.importdescriptors(self.descriptors))
        self.assert_same(cut, twin)
        paid = sum(AMOUNT * 2 + i for i in range(PAYMENTS))
        assert_equal(int(cut.getbalances()["mine"]["trusted"] * 100_000_000), paid)

        # Nothing is left for a later load.
        node.unloadwallet("cut")
        with node.assert_debug_log([], unexpected_msgs=[RESUMED]):
            node.loadwallet("cut")
        self.assert_same(node.get_wallet_rpc("cut"), twin)

        self.aborted_import(node)

    def assert_same(self, a, b):
        assert_equal(a.getbalances(), b.getbalances())
        assert_equal(a.listtransactions("*", 1000), b.listtransactions("*", 1000))
        # listunspent's order is not one the wallet promises.
        assert_equal(sorted(a.listunspent(), key=lambda u: (u["txid"], u["vout"])),
                     sorted(b.listunspent(), key=lambda u: (u["txid"], u["vout"])))
        assert_equal(a.getwalletinfo()["lastprocessedblock"], b.getwalletinfo()["lastprocessedblock"])

    def aborted_import(self, node):
        """abortrescan ends the import's scan: the user asked for it, so no load resumes it. The scan
        of this short chain may end before the abort arrives; such a try is repeated."""
        for attempt in range(20):
            name = "aborted%d" % attempt
            wallet = create_wallet(node, name, blank=True)
            outcome = {}

            def run():
                try:
                    outcome["result"] = node.get_wallet_rpc(name).importdescriptors(self.descriptors)
                except JSONRPCException as e:
                    outcome["error"] = (e.code, e.message)

            thread = threading.Thread(target=run)
            thread.start()
            aborted = False
            while thread.is_alive() and not aborted:
                if wallet.getwalletinfo()["scanning"]:
                    aborted = wallet.abortrescan()
            thread.join()
            if aborted and "error" in outcome:
                assert_equal(outcome["error"], (-1, "Rescan aborted by user."))
                node.unloadwallet(name)
                with node.assert_debug_log([], unexpected_msgs=[RESUMED]):
                    node.loadwallet(name)
                return
            node.unloadwallet(name)
        raise AssertionError("no import's rescan could be aborted")


if __name__ == "__main__":
    ImportRescanCrashTest().main()
