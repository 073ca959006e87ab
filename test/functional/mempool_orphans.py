#!/usr/bin/env python3
"""getorphantxs after a Python peer sends transactions whose parent the node has not seen: the txids at
verbosity 0 (the same txid twice for two witnesses), the records at 1 and 2 with sizes and weights from
the Python transaction model, the entry time under mock time and the expiry 1200 seconds later, and the
verbosity checks."""

from test_framework.cache import TIME_AFTER_TIP
from test_framework.messages import msg_tx
from test_framework.p2p import P2PInterface
from test_framework.spending import CoinSource, outputs_of, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, p2p_port, wait_until

NOW = TIME_AFTER_TIP
FEE = 20_000


class OrphanListTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-mocktime=%d" % NOW]]

    def run_test(self):
        node = self.nodes[0]
        assert_equal(node.getorphantxs(), [])
        assert_equal(node.getorphantxs(2), [])
        for bad, code, text in ((True, -3, "Verbosity was boolean but only integer allowed"),
                                (False, -3, "Verbosity was boolean but only integer allowed"),
                                ("1", -3, None), (3, -8, "Invalid verbosity value 3"), (-1, -8, "Invalid verbosity value -1"),
                                (1.5, -1, "JSON integer out of range")):
            assert_raises_rpc_error(code, text, node.getorphantxs, bad)
        assert_equal(node.getorphantxs(None), [])

        coins = CoinSource(node)
        parent = spend([coins.coinbase()], FEE, outputs=2)
        child = spend(outputs_of(parent)[:1], FEE)
        # The same spend with another witness: another wtxid, the same txid.
        twin = spend(outputs_of(parent)[:1], FEE)
        twin.vin[0].witness = [b"\x01", bytes([0x51])]

        peer = P2PInterface()
        peer.peer_connect("127.0.0.1", p2p_port(0))
        peer.wait_for_verack()
        peer.send_and_ping(msg_tx(child))
        peer.send_and_ping(msg_tx(twin))
        wait_until(lambda: len(node.getorphantxs()) == 2, what="two orphans")
        assert_equal(node.getorphantxs(), [child.txid_hex, child.txid_hex])

        records = {r["wtxid"]: r for r in node.getorphantxs(1)}
        assert_equal(set(records), {child.wtxid_hex, twin.wtxid_hex})
        for tx in (child, twin):
            r = records[tx.wtxid_hex]
            assert_equal(r["txid"], tx.txid_hex)
            assert_equal(r["bytes"], len(tx.serialize()))
            assert_equal(r["weight"], tx.weight())
            assert_equal(r["vsize"], tx.vsize())
            assert_equal(r["entry"], NOW)
            assert_equal(r["expiration"] - r["entry"], 1200)
            assert_equal(len(r["from"]), 1)
            assert "hex" not in r
        with_hex = {r["wtxid"]: r for r in node.getorphantxs(2)}
        assert_equal(with_hex[child.wtxid_hex]["hex"], child.serialize().hex())
        assert_equal(list(with_hex[child.wtxid_hex])[-1], "hex")
        peer.peer_disconnect()


if __name__ == "__main__":
    OrphanListTest().main()
