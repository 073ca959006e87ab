#!/usr/bin/env python3
"""Wallet commands whose answer must be true to the disk, killed or refused for a full disk at every K-th write
or sync of their RPC thread under the wallet's folder; after each fault the wallet is loaded again without
the fault library.

- importaddress with a rescan into a descriptor (SQLite) wallet without private keys, of an address paid in
  an earlier block that the wallet does not hold: the address is not the wallet's and no coin is, or it is
  and its coins are found (the load finishes the rescan), as the answer said.
- importprunedfunds of a paid transaction the wallet had removed, on both formats, under refused writes:
  success and the transaction is held after the restart, or an error and it is not.
- getnewaddress under refused writes, on both formats: the address it handed out is not handed out again
  after the restart, nor is any address handed out before.

Each K costs two starts of the node."""

from test_framework.faults import require_library
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.wallet_faults import address_check, import_check, pruned_check, run_at_every_k
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet

hd_wallet = load("hd_wallet")

# A small key pool: each getnewaddress refills one key, which the faults meet too.
ARGS = WALLET_NODE_ARGS + ["-keypool=3"]
AMOUNT = 800_000


class WriteResultFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE", "BDB")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        funder = Funder(node)
        watched = hd_wallet.address("legacy", hd_wallet.pubkey(0x5eed))
        funder.pay([(watched, AMOUNT)])
        create_wallet(node, "watch", disable_private_keys=True, blank=True)

        pruned = {}
        for name, legacy in (("pruned_legacy", True), ("pruned_desc", False)):
            w = create_wallet(node, name, descriptors=not legacy)
            pruned[name] = funder.pay([(w.getnewaddress(), AMOUNT)])
        funder.confirm()
        for name, payment in pruned.items():
            # The wallet forgets the transaction: only the proof brings it back.
            w = node.get_wallet_rpc(name)
            proof = node.gettxoutproof([payment.txid], w.gettransaction(payment.txid)["blockhash"])
            w.removeprunedfunds(payment.txid)
            pruned[name] = (payment.txid, payment.tx.serialize().hex(), proof)

        handed = {}
        for name, legacy in (("addresses_legacy", True), ("addresses_desc", False)):
            w = create_wallet(node, name, descriptors=not legacy)
            handed[name] = {w.getnewaddress() for _ in range(3)}
        node.stop()

        run_at_every_k(self, "watch", ARGS, lambda w: w.importaddress(watched, "p"), import_check(watched, AMOUNT, "mine"))
        for name, (txid, raw, proof) in pruned.items():
            run_at_every_k(self, name, ARGS, lambda w, raw=raw, proof=proof: w.importprunedfunds(raw, proof),
                           pruned_check(txid), kill=False)
        for name, before in handed.items():
            run_at_every_k(self, name, ARGS, lambda w: w.getnewaddress(), address_check(before), kill=False)


if __name__ == "__main__":
    WriteResultFaultsTest().main()
