#!/usr/bin/env python3
"""Chain-state loading at start-up on a real data directory: a restart finds the chain it left, -reindex
and -reindex-chainstate rebuild to the same tip, -stopafterblockimport ends the node by itself, and a tip
from the future (under mock time) is refused with the headless rebuild hint unless the rebuild is
automatic."""

from test_framework.test_framework import VessaroTestFramework

GENESIS_TIME = 1758009600
GENESIS_HASH = "3143d19c5337f79258f244a469d34d283d917a2451a1b1309208042174b049d5"
FUTURE = ("The block database contains a block which appears to be from the future. This may be due to your "
          "computer's date and time being set incorrectly. Only rebuild the block database if you are sure that your "
          "computer's date and time are correct")


class ChainstateLoadTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        self.check_restart_and_rebuilds(node)
        self.check_stop_after_import(node)
        self.check_future_tip(node)

    def restart(self, node, args=()):
        node.stop()
        with node.assert_debug_log(["Block index and chainstate loaded", "nBestHeight = 0"]):
            node.start(list(args))
            node.wait_for_rpc_connection()

    def check_restart_and_rebuilds(self, node):
        with node.assert_debug_log(["Loaded best chain: hashBestChain=%s height=0" % GENESIS_HASH]):
            self.restart(node)
        with node.assert_debug_log(["Initializing chainstate"], ["Loaded best chain"]):
            self.restart(node, ["-reindex"])
        with node.assert_debug_log(["UpdateTip: new best=%s height=0" % GENESIS_HASH]):
            self.restart(node, ["-reindex-chainstate"])
        self.restart(node)
        node.stop()

    def check_stop_after_import(self, node):
        with node.assert_debug_log(["Stopping after block import", "Shutdown: done"]):
            node.start(["-stopafterblockimport"])
            node.wait_until_stopped()

    def check_future_tip(self, node):
        # Exactly two hours ahead of the node's clock passes.
        with node.assert_debug_log(["Block index and chainstate loaded"]):
            node.start(["-mocktime=%d" % (GENESIS_TIME - 7200)])
            node.wait_for_rpc_connection()
        node.stop()
        # One second more is refused; the daemon has nobody to ask and prints the hint.
        hint = ": %s.\nPlease restart with -reindex or -reindex-chainstate to recover.\n" % FUTURE
        node.assert_start_raises_init_error(["-mocktime=%d" % (GENESIS_TIME - 7201)], hint)
        assert not node.pid_path.exists()
        assert not node.cookie_path.exists()
        # Rebuilt without a question: automatically, or by the test switch.
        for args in (["-reindex=auto"], ["-test=reindex_after_failure_noninteractive_yes"]):
            with node.assert_debug_log(["Block index and chainstate loaded", "nBestHeight = 0"]):
                node.start(["-mocktime=%d" % (GENESIS_TIME - 7201)] + args)
                node.wait_for_rpc_connection()
            node.stop()


if __name__ == "__main__":
    ChainstateLoadTest().main()
