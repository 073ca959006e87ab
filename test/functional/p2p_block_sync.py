#!/usr/bin/env python3
"""Block synchronisation between real nodes on loopback: a node syncs the 200 blocks another mined
over the encrypted transport, a third node joining later syncs over the plain transport, and two
nodes that mined apart both end on the longer chain once they are connected again, the shorter side keeping
its own branch as a "valid-fork" tip."""

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, witness_program_address
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, p2p_port, wait_until


# Mining to another address makes the second node's blocks differ from the first node's ones of the
# same heights, even when both are mined in the same second.
OTHER_ADDRESS = witness_program_address(0, bytes([1]) * 32)


def addnode_arg(index):
    return "-addnode=127.0.0.1:%d" % p2p_port(index)


class BlockSyncTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 3
        self.setup_clean_chain = True

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.start_node(0)

    def run_test(self):
        self.skip_if_no_node_binary()
        a, b, c = self.nodes
        a.generatetoaddress(200, ANYONE_CAN_SPEND_ADDRESS)
        assert_equal(a.getblockcount(), 200)

        self.start_node(1, [addnode_arg(0)])
        self.wait_same_tip([a, b])
        self.assert_connected_log(b, "v2")

        self.start_node(2, [addnode_arg(1), "-v2transport=0"])
        self.wait_same_tip([a, b, c])
        self.assert_connected_log(c, "v1")

        # New blocks on a synced node reach the others through announcements.
        a.generatetoaddress(3, ANYONE_CAN_SPEND_ADDRESS)
        self.wait_same_tip([a, b, c])
        assert_equal(c.getblockcount(), 203)

        # Apart, each mines its own branch; together, both end on the longer one.
        self.stop_node(2)
        self.stop_node(1)
        self.start_node(1)
        a.generatetoaddress(5, ANYONE_CAN_SPEND_ADDRESS)
        b.generatetoaddress(9, OTHER_ADDRESS)
        shorter = a.getbestblockhash()
        assert shorter != b.getbestblockhash()
        longer = b.getbestblockhash()
        self.restart_node(0, [addnode_arg(1)])
        self.wait_same_tip([a, b])
        assert_equal(a.getbestblockhash(), longer)
        assert_equal(a.getblockcount(), 212)
        # The branch the reorganisation left stays known as a fully validated fork.
        tips = {t["hash"]: t for t in a.getchaintips()}
        assert_equal((tips[longer]["status"], tips[longer]["branchlen"]), ("active", 0))
        assert_equal((tips[shorter]["status"], tips[shorter]["height"], tips[shorter]["branchlen"]),
                     ("valid-fork", 208, 5))

    def wait_same_tip(self, nodes):
        def same():
            return len({n.getbestblockhash() for n in nodes}) == 1
        wait_until(same, timeout=120, what="same tip on %s" % [n.index for n in nodes])

    def assert_connected_log(self, node, transport):
        log = (node.datadir / "regtest" / "debug.log").read_text()
        assert ("New manual %s peer connected" % transport) in log, "no manual %s connection logged" % transport


if __name__ == "__main__":
    BlockSyncTest().main()
