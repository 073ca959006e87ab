#!/usr/bin/env python3
"""What the submission commands announce to peers: a transaction sent with sendrawtransaction reaches a
Python peer as a wtxid announcement, sending it again while it is in the pool announces it again (to a
peer that has not heard of it), and every transaction of a submitted package is announced. Time moves only
by setmocktime."""

from test_framework.cache import TIME_AFTER_TIP
from test_framework.messages import MSG_WTX
from test_framework.p2p import P2PInterface
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, p2p_port, wait_until

NOW = TIME_AFTER_TIP
FEE = 20_000


class AnnounceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-mocktime=%d" % NOW, "-mempooltruc=enforce"]]

    def connect(self):
        peer = P2PInterface()
        peer.peer_connect("127.0.0.1", p2p_port(0))
        peer.wait_for_verack()
        peer.sync_with_ping()
        return peer

    def announced(self, peer, wtxid_hex):
        wanted = bytes.fromhex(wtxid_hex)[::-1]
        return any(m.msgtype == b"inv" and any(i.type == MSG_WTX and i.hash == wanted for i in m.inv)
                   for m in list(peer.received))

    def wait_announced(self, peer, txs):
        """Moves the clock on until the peer has heard of every transaction."""
        self.clock = getattr(self, "clock", NOW)

        def all_heard():
            self.clock += 10
            self.nodes[0].setmocktime(self.clock)
            peer.sync_with_ping()
            return all(self.announced(peer, tx.wtxid_hex) for tx in txs)
        wait_until(all_heard, what="announcements", interval=0.01)

    def run_test(self):
        node = self.nodes[0]
        coins = CoinSource(node)
        first = self.connect()
        tx = spend([coins.coinbase()], FEE)
        assert_equal(node.sendrawtransaction(tx.serialize().hex()), tx.txid_hex)
        self.wait_announced(first, [tx])

        # Sent again while pooled: announced again, so a peer that missed it hears of it.
        second = self.connect()
        assert_equal(node.sendrawtransaction(tx.serialize().hex()), tx.txid_hex)
        self.wait_announced(second, [tx])

        parent = spend([coins.coinbase()], 0, version=3)
        child = spend(outputs_of(parent), 2 * FEE, version=3)
        result = node.submitpackage([parent.serialize().hex(), child.serialize().hex()])
        assert_equal(result["package_msg"], "success")
        self.wait_announced(first, [parent, child])
        first.peer_disconnect()
        second.peer_disconnect()


if __name__ == "__main__":
    AnnounceTest().main()
