#!/usr/bin/env python3
"""Wallet imports and rescans on a pruned node (-prune=1 -fastprune) beside an archival one, over the cached
chain. rescanblockchain below the prune height answers the pruned-data text and scans from it; importprunedfunds
takes the proofs gettxoutproof gives on the archival node (a proof Python alters is refused, trailing bytes are
accepted, a block the wallet has not processed is refused) and removeprunedfunds takes the transaction out
again; importwallet refuses with the height Python expects; single imports refuse to rescan; importmulti
rewrites only the results whose timestamps the failed rescan covers."""

import pathlib
import sys

from test_framework import util
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, to_coins

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "models"))
import hd_wallet  # noqa: E402
import key_io  # noqa: E402

AMOUNT = 800_000
LATER = TIME_AFTER_TIP + 6 * 3600
PRUNED_TEXT = "Can't rescan beyond pruned data. Use RPC call getblockchaininfo to determine your pruned height."


def node_args(extra=()):
    return [a for a in WALLET_NODE_ARGS if not a.startswith("-mocktime")] + ["-mocktime=%d" % TIME_AFTER_TIP] + list(extra)


class WalletPrunedImportsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        self.extra_args = [node_args(), node_args(["-prune=1", "-fastprune"])]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        archival, pruned = self.nodes
        funder = Funder(archival)
        secrets = [(0x7070 + i).to_bytes(32, "big") for i in range(3)]
        self.wifs = [key_io.wif("regtest", s, True) for s in secrets]
        self.addrs = [hd_wallet.address("legacy", hd_wallet.pubkey(int.from_bytes(s, "big"))) for s in secrets]
        self.payment = funder.pay([(a, AMOUNT + i) for i, a in enumerate(self.addrs)])
        self.payment_block = funder.confirm()[0]
        # Blocks hours later, so that times after the payment lie well past the rescan window.
        for node in self.nodes:
            node.setmocktime(LATER)
        funder.confirm(1000)
        # Connected only now: the clock jump would have timed out an earlier connection.
        util.connect_nodes(pruned, archival)
        util.sync_blocks(self.nodes)
        self.payment_height = archival.getblock(self.payment_block)["height"]
        # The wallets exist before the node prunes, so that their rescans reach into the pruned blocks.
        for name, options in [("rescan", {}), ("funds", {"descriptors": False}), ("empty", {"descriptors": False}),
                              ("coinbase", {"descriptors": False}), ("legacy", {"descriptors": False}),
                              ("multi", {"descriptors": False, "disable_private_keys": True})]:
            create_wallet(pruned, name, **options)
        pruned.pruneblockchain(self.payment_height + 400)
        self.prune_height = pruned.getblockchaininfo()["pruneheight"]
        assert self.prune_height > self.payment_height, self.prune_height
        self.rescans(pruned)
        self.pruned_funds(archival, pruned)
        self.refusals(pruned)
        self.importmulti_rewrite(pruned)

    def rescans(self, node):
        w = node.get_wallet_rpc("rescan")
        assert_raises_rpc_error(-1, PRUNED_TEXT, w.rescanblockchain)
        assert_raises_rpc_error(-1, PRUNED_TEXT, w.rescanblockchain, self.prune_height - 1)
        tip = node.getblockcount()
        assert_equal(w.rescanblockchain(self.prune_height), {"start_height": self.prune_height, "stop_height": tip})

    def pruned_funds(self, archival, node):
        w = node.get_wallet_rpc("funds")
        w.importaddress(self.addrs[0], "", False)
        txid = self.payment.txid
        raw = archival.getrawtransaction(txid, False, self.payment_block)
        proof = archival.gettxoutproof([txid], self.payment_block)
        assert_raises_rpc_error(-5, "No addresses in wallet correspond to included transaction",
                                node.get_wallet_rpc("empty").importprunedfunds, raw, proof)
        # Python flips one byte of the header's merkle root (after the 4-byte version and 32-byte previous hash).
        data = bytearray.fromhex(proof)
        data[36] ^= 1
        assert_raises_rpc_error(-5, "Something wrong with merkleblock", w.importprunedfunds, raw, data.hex())
        assert_raises_rpc_error(-1, "DataStream::read(): end of data", w.importprunedfunds, raw, proof[:100])
        assert_raises_rpc_error(-22, "TX decode failed. Make sure the tx has at least one input.", w.importprunedfunds,
                                "00", proof)
        w.importprunedfunds(raw, proof + "00ff")
        assert_equal(w.getbalances()["watchonly"]["trusted"], to_coins(AMOUNT))
        w.importprunedfunds(raw, proof)
        assert_equal(w.getbalances()["watchonly"]["trusted"], to_coins(AMOUNT))
        w.removeprunedfunds(txid)
        assert_equal(w.getbalances()["watchonly"]["trusted"], to_coins(0))
        assert_raises_rpc_error(-4, "Transaction %s does not belong to this wallet" % txid, w.removeprunedfunds, txid)
        assert_raises_rpc_error(-8, None, w.removeprunedfunds, txid[:-1])

        # A block the pruned node has not seen yet: the wallet has not processed it.
        util.disconnect_nodes(node, archival)
        newer = archival.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        coinbase = archival.getblock(newer)["tx"][0]
        newer_proof = archival.gettxoutproof([coinbase], newer)
        watch = node.get_wallet_rpc("coinbase")
        watch.importaddress(ANYONE_CAN_SPEND_ADDRESS, "", False)
        newer_raw = archival.getrawtransaction(coinbase, False, newer)
        assert_raises_rpc_error(-5, "Block not found in chain", watch.importprunedfunds, newer_raw, newer_proof)
        util.connect_nodes(node, archival)
        util.sync_blocks(self.nodes)
        util.wait_until(lambda: watch.getwalletinfo()["lastprocessedblock"]["hash"] == newer)
        watch.importprunedfunds(newer_raw, newer_proof)

    def refusals(self, node):
        legacy = node.get_wallet_rpc("legacy")
        assert_raises_rpc_error(-4, "Rescan is disabled when blocks are pruned", legacy.importprivkey, self.wifs[1])
        assert_raises_rpc_error(-4, "Rescan is disabled when blocks are pruned", legacy.importaddress, self.addrs[1])
        legacy.importprivkey(self.wifs[1], "", False)
        dump = pathlib.Path(self.options.tmpdir) / "keys.txt"
        dump.write_text("%s 1970-01-01T00:00:00Z label=x\n" % self.wifs[2])
        # The earliest time is 0: the first block at or after 0 - 7200 seconds is the genesis block.
        assert_raises_rpc_error(-4, "Pruned blocks from height 0 required to import keys. Use RPC call getblockchaininfo "
                                    "to determine your pruned height.", legacy.importwallet, str(dump))
        assert_raises_rpc_error(-11, None, legacy.getaddressesbylabel, "x")

    def importmulti_rewrite(self, node):
        # Blocks three hours after the last pruned one: "now" then lies beyond the failed block's window.
        # The clock moves in five-minute steps, so the connection never times out.
        archival = self.nodes[0]
        for step in range(1, 41):
            for n in self.nodes:
                n.setmocktime(LATER + step * 300)
            archival.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
            util.sync_blocks(self.nodes)
        w = node.get_wallet_rpc("multi")
        util.wait_until(lambda: w.getwalletinfo()["lastprocessedblock"]["height"] == node.getblockcount())
        result = w.importmulti([{"scriptPubKey": {"address": self.addrs[0]}, "timestamp": 0, "watchonly": True},
                                {"scriptPubKey": {"address": self.addrs[1]}, "timestamp": "now", "watchonly": True}])
        assert_equal(result[0]["success"], False)
        assert_equal(result[0]["error"]["code"], -1)
        assert result[0]["error"]["message"].startswith("Rescan failed for key with creation timestamp 0. There was an "
                                                        "error reading a block from time "), result[0]
        assert result[0]["error"]["message"].endswith("(see -reindex option and rescanblockchain RPC)."), result[0]
        assert_equal(result[1], {"success": True})


if __name__ == "__main__":
    WalletPrunedImportsTest().main()
