#!/usr/bin/env python3
"""Invalidating and reconsidering blocks with a side branch forking above the invalidated block:
reconsidering a block higher up must make that branch valid again, not leave it marked invalid."""

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal


class InvalidateReconsiderTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-checkblockindex=1"]]

    def statuses(self, node):
        return {t["hash"]: t["status"] for t in node.getchaintips()}

    def run_test(self):
        node = self.nodes[0]
        now = node.getblockheader(node.getbestblockhash())["time"] + 600
        node.setmocktime(now)
        a = node.generatetoaddress(5, ANYONE_CAN_SPEND_ADDRESS)

        # A side block in place of a[3], built after a[3] was set aside, then a[3] back.
        node.invalidateblock(a[3])
        node.setmocktime(now + 60)
        side = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        assert side != a[3]
        node.reconsiderblock(a[3])
        assert_equal(node.getbestblockhash(), a[4])
        assert_equal(self.statuses(node)[side], "valid-fork")

        # Invalidating below the fork taints the side branch too.
        node.invalidateblock(a[1])
        assert_equal(node.getbestblockhash(), a[0])
        assert_equal(self.statuses(node)[side], "invalid")

        # Reconsidering a[3] clears a[1] to a[4]; nothing invalid is left under the side block.
        node.reconsiderblock(a[3])
        assert_equal(node.getbestblockhash(), a[4])
        assert_equal(self.statuses(node)[side], "valid-fork")
        node.invalidateblock(a[4])
        node.invalidateblock(a[3])
        assert_equal(node.getbestblockhash(), side)


if __name__ == "__main__":
    InvalidateReconsiderTest().main()
