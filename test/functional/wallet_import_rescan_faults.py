#!/usr/bin/env python3
"""importprivkey, importpubkey, importaddress and importmulti with a rescan into blank legacy (Berkeley DB)
wallets, killed or refused for a full disk at every K-th write or sync of their RPC thread under the wallet's
folder, each of an address paid in an earlier block that the wallet does not hold. After each fault the
wallet is loaded again without the fault library: the address is not the wallet's and no coin is, or it is
and its coins are found (the load finishes the rescan). An answer of success means the latter; an error the
former, unless it says that the import is stored and that the scan resumes. Each K costs two starts of the
node; the descriptor wallets' side is wallet_write_result_faults.py."""

from test_framework.faults import require_library
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.wallet_faults import import_check, run_at_every_k
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet

hd_wallet = load("hd_wallet")
key_io = load("key_io")

AMOUNT = 700_000


def secret(n):
    return (0x7a11 + n).to_bytes(32, "big")


class ImportRescanFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        funder = Funder(node)
        pubs = [hd_wallet.pubkey(int.from_bytes(secret(i), "big")) for i in range(4)]
        wifs = [key_io.wif("regtest", secret(i), True) for i in range(4)]
        addrs = [hd_wallet.address("legacy", p) for p in pubs]
        # One payment transaction per address, so that no wallet holds another's transaction.
        for i, a in enumerate(addrs):
            funder.pay([(a, AMOUNT + i)])
        funder.confirm()
        imports = [
            ("priv", lambda w: w.importprivkey(wifs[0], "p"), "mine"),
            ("pub", lambda w: w.importpubkey(pubs[1].hex(), "p"), "watchonly"),
            ("addr", lambda w: w.importaddress(addrs[2], "p"), "watchonly"),
            ("multi", lambda w: w.importmulti([{"scriptPubKey": {"address": addrs[3]}, "timestamp": 0,
                                                "keys": [wifs[3]]}]), "mine"),
        ]
        for name, _, _ in imports:
            create_wallet(node, name, descriptors=False, blank=True)
        node.stop()
        for i, (name, command, kind) in enumerate(imports):
            run_at_every_k(self, name, WALLET_NODE_ARGS, command, import_check(addrs[i], AMOUNT + i, kind))


if __name__ == "__main__":
    ImportRescanFaultsTest().main()
