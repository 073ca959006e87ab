#!/usr/bin/env python3
"""The daemon's fee estimator: a node that accepts transactions keeps one, answers estimatesmartfee on a
fresh chain with the "insufficient data" error list, writes fee_estimates.dat on savefeeestimates and at
shutdown; a -blocksonly node keeps none and says so."""

from test_framework.test_framework import VessaroTestFramework
from test_framework.authproxy import JSONRPCException
from test_framework.util import assert_equal


class FeeEstimationFilesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.wait_for_rpc = True

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.skip_if_no_node_binary()
        node = self.nodes[0]
        estimates = node.datadir / "regtest" / "fee_estimates.dat"
        node.start([])
        node.wait_for_rpc_connection()
        answer = node.estimatesmartfee(2)
        assert_equal(answer["errors"], ["Insufficient data or no feerate found"])
        assert "feerate" not in answer
        assert not estimates.exists()
        assert_equal(node.savefeeestimates(), None)
        assert estimates.is_file()
        estimates.unlink()
        node.stop()
        # Shutdown writes the estimates again.
        assert estimates.is_file()

        node.start(["-blocksonly"])
        node.wait_for_rpc_connection()
        try:
            node.estimatesmartfee(2)
            raise AssertionError("estimatesmartfee answered without an estimator")
        except JSONRPCException as e:
            assert "Fee estimation disabled" in str(e), e
        node.stop()


if __name__ == "__main__":
    FeeEstimationFilesTest().main()
