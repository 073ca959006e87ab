#!/usr/bin/env python3
"""The files the daemon keeps across restarts besides the chain: the fee estimator (kept unless
-blocksonly) answers estimatesmartfee on a fresh chain with the "insufficient data" error list and writes
fee_estimates.dat on savefeeestimates and at shutdown; the memory pool, once its file was loaded at
start-up, is written to mempool.dat at shutdown unless -persistmempool=0."""

from test_framework.test_framework import VessaroTestFramework
from test_framework.authproxy import JSONRPCException
from test_framework.util import assert_equal, wait_until


def wait_for_initload(node):
    """The pool file is read on the "initload" thread; only a finished load is written back."""
    wait_until(lambda: "initload thread exit" in node.debug_log_path.read_text(), what="initload exit")


class PersistedFilesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.wait_for_rpc = True

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.skip_if_no_node_binary()
        node = self.nodes[0]
        estimates = node.datadir / "regtest" / "fee_estimates.dat"
        pool_file = node.datadir / "regtest" / "mempool.dat"
        node.start([])
        node.wait_for_rpc_connection()
        answer = node.estimatesmartfee(2)
        assert_equal(answer["errors"], ["Insufficient data or no feerate found"])
        assert "feerate" not in answer
        assert not estimates.exists()
        assert_equal(node.savefeeestimates(), None)
        assert estimates.is_file()
        estimates.unlink()
        wait_for_initload(node)
        node.stop()
        # Shutdown writes the estimates again, and the pool whose (absent) file was read at start-up.
        assert estimates.is_file()
        assert pool_file.is_file()
        pool_file.unlink()

        node.start(["-persistmempool=0"])
        node.wait_for_rpc_connection()
        wait_for_initload(node)
        node.stop()
        assert not pool_file.exists()

        node.start(["-blocksonly"])
        node.wait_for_rpc_connection()
        try:
            node.estimatesmartfee(2)
            raise AssertionError("estimatesmartfee answered without an estimator")
        except JSONRPCException as e:
            assert "Fee estimation disabled" in str(e), e
        node.stop()


if __name__ == "__main__":
    PersistedFilesTest().main()
