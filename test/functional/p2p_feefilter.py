#!/usr/bin/env python3
"""The fee filter a node announces across the end of its initial download: while the tip is old it asks its
peers for no transactions (the largest rounded rate), and as soon as a recent block ends the download it
announces its relay floor without waiting for the filter timer.
A rate a peer announces is shown by getpeerinfo as "minfeefilter"."""

from decimal import Decimal

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.messages import COIN, msg_feefilter
from test_framework.p2p import P2PInterface, p2p_lock
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, p2p_port

DAY = 86400


class FeeFilterTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        # A tip ten days old: the node is in its initial download.
        self.extra_args = [["-mocktime=%d" % (TIME_AFTER_TIP + 10 * DAY)]]

    def filters(self, peer):
        with p2p_lock:
            return [m.feerate for m in peer.received if m.msgtype == b"feefilter"]

    def run_test(self):
        node = self.nodes[0]
        assert node.getblockchaininfo()["initialblockdownload"]
        floor = int(Decimal(str(node.getmempoolinfo()["minrelaytxfee"])) * COIN)
        peer = P2PInterface()
        peer.peer_connect("127.0.0.1", p2p_port(node.index))
        peer.wait_for_verack()
        peer.wait_for("feefilter")
        peer.sync_with_ping()
        [during] = self.filters(peer)
        # Far above anything a transaction pays: no peer should bother sending one.
        assert during > 1000 * floor, during

        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        assert not node.getblockchaininfo()["initialblockdownload"]
        peer.wait_until(lambda: len([m for m in peer.received if m.msgtype == b"feefilter"]) == 2,
                        what="filter after the download")
        assert_equal(self.filters(peer), [during, floor])
        # Not repeated while nothing changes.
        peer.sync_with_ping()
        assert_equal(len(self.filters(peer)), 2)

        # The rate this peer asks for is recorded for it.
        peer.send_and_ping(msg_feefilter(12_345))
        [info] = node.getpeerinfo()
        assert_equal(int(Decimal(str(info["minfeefilter"])) * COIN), 12_345)
        peer.peer_disconnect()


if __name__ == "__main__":
    FeeFilterTest().main()
