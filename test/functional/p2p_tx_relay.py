#!/usr/bin/env python3
"""Transaction relay between real nodes and Python peers on the cached chain, with time driven by mock
time: a transaction sent on one node reaches the others; a child sent before its parent is kept as an
orphan, its parent is asked for and both are accepted; a parent below the relay fee enters with its paying
child as a package; a blocks-only node drops a peer that sends a transaction; a peer's fee filter keeps a
cheap transaction from being announced to it; an unrequested local transaction is announced again."""

from test_framework.blocktools import ANYONE_CAN_SPEND_SPK, spend_anyone_can_spend
from test_framework.cache import CACHE_HEIGHT, block_time
from test_framework.messages import COutPoint, MSG_TX, MSG_WITNESS_FLAG, MSG_WTX, msg_feefilter, msg_tx
from test_framework.p2p import connect_p2p, p2p_lock, set_node_times
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, p2p_port, wait_until

FEE = 20_000


def addnode_arg(index):
    return "-addnode=127.0.0.1:%d" % p2p_port(index)


class TxRelayTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 4
        self.setup_clean_chain = False

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.skip_if_no_node_binary()
        # Mock time right after the cached tip: the nodes are out of initial block download.
        self.mocktime = block_time(CACHE_HEIGHT) + 60
        time_arg = "-mocktime=%d" % self.mocktime
        # TRUC rules enforced: a version 3 parent may pay nothing and enter with its child.
        self.start_node(0, [time_arg, "-mempooltruc=enforce"])
        self.start_node(1, [time_arg, addnode_arg(0)])
        self.start_node(2, [time_arg, addnode_arg(1)])
        self.start_node(3, [time_arg, "-blocksonly"])
        self.relay_nodes = self.nodes[:3]
        self.coins = CoinSource(self.nodes[0])

        self.check_propagation()
        self.check_orphan_then_parent()
        self.check_package_of_low_fee_parent()
        self.check_blocksonly_disconnects()
        self.check_fee_filter()
        self.check_reannouncement()

    def bump(self, seconds=2):
        """Moves every running node's clock on, so that announcement timers come due."""
        self.mocktime += seconds
        set_node_times(self.nodes, self.mocktime)

    def wait_with_time(self, predicate, what, timeout=120):
        def step():
            if predicate():
                return True
            self.bump()
            return False
        wait_until(step, timeout=timeout, interval=0.2, what=what)

    def logged(self, node, text):
        return text in node.debug_log_path.read_text(errors="replace")

    def connect_peer(self, node, **kwargs):
        return connect_p2p(node, **kwargs)

    def check_propagation(self):
        self.log.info("A transaction sent on one node reaches the others")
        tx = spend([self.coins.coinbase()], FEE, outputs=2)
        # The connections come up while time moves; then the transaction goes out.
        self.wait_with_time(lambda: all(self.logged(self.nodes[i], "New manual") for i in (1, 2)), "connections")
        # One more round each, so that every peer's announcement timer runs.
        for _ in range(5):
            self.bump()
        assert_equal(self.nodes[0].sendrawtransaction(tx.serialize().hex()), tx.txid_hex)
        self.wait_with_time(lambda: all(tx.txid_hex in n.getrawmempool() for n in self.relay_nodes), "relay to B and C")
        # The same transaction with another witness: the pool's copy stands, and the broadcast succeeds.
        variant = spend_anyone_can_spend([i.prevout for i in tx.vin], [(o.nValue, o.scriptPubKey) for o in tx.vout])
        variant.vin[0].witness = [b"\x01"] + variant.vin[0].witness
        assert variant.wtxid != tx.wtxid and variant.txid == tx.txid
        assert_equal(self.nodes[0].sendrawtransaction(variant.serialize().hex()), tx.txid_hex)
        assert_equal(self.nodes[0].getmempoolentry(tx.txid_hex)["wtxid"], tx.wtxid_hex)

    def check_orphan_then_parent(self):
        self.log.info("A child sent before its parent is kept, its parent is asked for, and both are accepted")
        node = self.nodes[0]
        peer = self.connect_peer(node)
        parent = spend([self.coins.coinbase()], FEE, outputs=2)
        child = spend(outputs_of(parent)[:1], FEE)
        peer.send_and_ping(msg_tx(child))
        assert child.txid_hex not in node.getrawmempool()
        # The orphan's sender is asked for the missing parent, by txid.
        self.wait_with_time(lambda: self.got_getdata(peer, parent.txid), "getdata for the parent")
        peer.send_and_ping(msg_tx(parent))
        self.wait_with_time(lambda: {parent.txid_hex, child.txid_hex} <= set(node.getrawmempool()), "parent and child")
        peer.peer_disconnect()

    def got_getdata(self, peer, txhash):
        with p2p_lock:
            return any(inv.hash == txhash and inv.type & ~MSG_WITNESS_FLAG == MSG_TX
                       for m in peer.received if m.msgtype == b"getdata" for inv in m.inv)

    def check_package_of_low_fee_parent(self):
        self.log.info("A parent below the relay fee enters with its paying child as a package")
        node = self.nodes[0]
        peer = self.connect_peer(node)
        # Version 3 (TRUC): its fee rate is judged with its child's, so a parent paying nothing may
        # still enter together with a child that pays for both.
        coin = self.coins.coinbase()
        parent = spend_anyone_can_spend([coin.outpoint], [(coin.value, ANYONE_CAN_SPEND_SPK)], version=3)
        child = spend_anyone_can_spend([COutPoint(parent.txid, 0)], [(coin.value - 200_000, ANYONE_CAN_SPEND_SPK)],
                                       version=3)
        peer.send_and_ping(msg_tx(child))
        peer.send_and_ping(msg_tx(parent))
        self.wait_with_time(lambda: {parent.txid_hex, child.txid_hex} <= set(node.getrawmempool()), "package accepted")
        peer.peer_disconnect()

    def check_blocksonly_disconnects(self):
        self.log.info("A blocks-only node drops a peer that sends a transaction")
        peer = self.connect_peer(self.nodes[3])
        tx = spend([self.coins.coinbase()], FEE)
        peer.send_message(msg_tx(tx))
        peer.wait_for_disconnect()
        assert tx.txid_hex not in self.nodes[3].getrawmempool()

    def check_fee_filter(self):
        self.log.info("A transaction below a peer's fee filter is not announced to it")
        node = self.nodes[0]
        filtered = self.connect_peer(node)
        plain = self.connect_peer(node)
        # Above any fee rate the transactions here pay.
        filtered.send_and_ping(msg_feefilter(100_000_000))
        tx = spend([self.coins.coinbase()], FEE)
        node.sendrawtransaction(tx.serialize().hex())
        self.wait_with_time(lambda: self.got_inv(plain, tx.wtxid), "announcement to the unfiltered peer")
        # Inbound peers on one network share one announcement timer: the other's round has passed too.
        filtered.sync_with_ping()
        assert not self.got_inv(filtered, tx.wtxid)
        filtered.peer_disconnect()
        plain.peer_disconnect()

    def got_inv(self, peer, txhash):
        with p2p_lock:
            return any(inv.hash == txhash and inv.type in (MSG_WTX, MSG_TX)
                       for m in peer.received if m.msgtype == b"inv" for inv in m.inv)

    def check_reannouncement(self):
        self.log.info("A local transaction no peer asked for is announced again")
        node = self.nodes[3]
        tx = spend([self.coins.coinbase()], FEE)
        # The blocks-only node takes local transactions and has no peer that hears of them yet.
        node.sendrawtransaction(tx.serialize().hex())
        peer = self.connect_peer(node)
        self.bump(10)
        peer.sync_with_ping()
        assert not self.got_inv(peer, tx.wtxid)
        # The re-announcement runs 10 to 15 minutes later on the node's scheduler.
        node.mockscheduler(16 * 60)
        self.wait_with_time(lambda: self.got_inv(peer, tx.wtxid), "re-announcement")
        peer.peer_disconnect()


if __name__ == "__main__":
    TxRelayTest().main()
