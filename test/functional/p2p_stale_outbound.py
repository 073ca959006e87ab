#!/usr/bin/env python3
"""Outbound peers without the BLAKE2b service bit: kept as stale outbound peers up to
-maxstaleoutbound and refused beyond it; a manual connection is never refused for it."""

from test_framework.messages import NODE_NETWORK, NODE_WITNESS
from test_framework.p2p import P2PInterface, P2PListener
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until

STALE_SERVICES = NODE_NETWORK | NODE_WITNESS


class StaleOutboundTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        # The Python peers speak the plaintext transport only.
        self.extra_args = [["-maxstaleoutbound=1", "-debug=net", "-v2transport=0"]]

    def run_test(self):
        self.skip_if_no_node_binary()
        node = self.nodes[0]
        listeners = []

        def open_stale(conn_type):
            listener = P2PListener()
            listeners.append(listener)
            node.addconnection("127.0.0.1:%d" % listener.port, conn_type, False)
            return listener.accept(P2PInterface(services=STALE_SERVICES))

        kept = open_stale("outbound-full-relay")
        kept.wait_for_verack()
        wait_until(lambda: len(node.getpeerinfo()) == 1, what="stale peer listed")
        assert kept.is_connected

        refused = open_stale("block-relay-only")
        refused.wait_for_disconnect()
        log = (node.datadir / "regtest" / "debug.log").read_text()
        assert "peer lacks NODE_BLAKE2B and already have 1 stale outbound peers (limit 1)" in log
        assert_equal(len(node.getpeerinfo()), 1)

        # The same services on an added node: kept, and not counted as stale.
        listener = P2PListener()
        listeners.append(listener)
        node.addnode("127.0.0.1:%d" % listener.port, "onetry")
        manual = listener.accept(P2PInterface(services=STALE_SERVICES))
        manual.wait_for_verack()
        wait_until(lambda: len(node.getpeerinfo()) == 2, what="manual peer listed")
        for listener in listeners:
            listener.close()


if __name__ == "__main__":
    StaleOutboundTest().main()
