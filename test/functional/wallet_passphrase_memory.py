#!/usr/bin/env python3
"""Pass phrases sent over RPC leave no copy in the node's memory once the call is over: after each of
createwallet, encryptwallet, walletpassphrase (positional, named, and inside a batch),
walletpassphrasechange and migratewallet (and the private keys of a sweepprivkeys), with the node stopped meanwhile, every writable mapping of the
vessarod process (the allocator's live and freed blocks, thread stacks, locked pages) is searched for the
pass phrases sent, long ones and one short enough to sit inside a string object, and none is found."""

import secrets
import string

from test_framework.models import key_io
from test_framework.process_memory import find_in_memory
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import create_wallet


def phrase(length):
    return "".join(secrets.choice(string.ascii_letters + string.digits) for _ in range(length))


class WalletPassphraseMemoryTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def assert_gone(self, what, *phrases):
        # A freed block's first bytes are overwritten by the allocator's own links: the ends of the
        # long pass phrases are searched for, so that a freed copy is found too.
        found = find_in_memory(self.nodes[0].process.pid, [p[-24:].encode() for p in phrases])
        left = {p.decode(): places for p, places in found.items() if places}
        assert not left, "after %s the node still holds %s" % (
            what, "; ".join("%d copies of %s (%s)" % (len(v), p, ", ".join("%s@%x" % place for place in v[:4]))
                            for p, v in left.items()))

    def run_test(self):
        node = self.nodes[0]
        created = phrase(56)
        encrypted = phrase(60)
        changed = phrase(64)
        short = phrase(12)
        migrated = phrase(52)

        self.log.info("createwallet with a pass phrase")
        wallet = create_wallet(node, "created", passphrase=created)
        self.assert_gone("createwallet", created)

        self.log.info("walletpassphrase, positional, named and in a batch")
        wallet.walletpassphrase(created, 600)
        self.assert_gone("walletpassphrase", created)
        wallet.walletlock()
        wallet.walletpassphrase(passphrase=created, timeout=600)
        self.assert_gone("walletpassphrase with named parameters", created)
        wallet.walletlock()
        replies = wallet.batch([("walletpassphrase", [created, 600]), ("getwalletinfo", [])])
        assert_equal([r.get("error") for r in replies], [None, None])
        self.assert_gone("walletpassphrase in a batch", created)

        self.log.info("walletpassphrasechange, to a long and to a short pass phrase")
        wallet.walletpassphrasechange(created, changed)
        self.assert_gone("walletpassphrasechange", created, changed)
        wallet.walletpassphrasechange(oldpassphrase=changed, newpassphrase=short)
        self.assert_gone("walletpassphrasechange with named parameters", changed, short)
        wallet.walletpassphrase(short, 600)
        self.assert_gone("walletpassphrase of a short pass phrase", short)

        self.log.info("encryptwallet")
        plain = create_wallet(node, "plain")
        plain.encryptwallet(encrypted)
        self.assert_gone("encryptwallet", encrypted)

        self.log.info("migratewallet of an encrypted legacy wallet")
        legacy = create_wallet(node, "legacy", descriptors=False)
        legacy.encryptwallet(migrated)
        self.assert_gone("encryptwallet of the legacy wallet", migrated)
        node.unloadwallet("legacy")
        result = node.migratewallet("legacy", migrated)
        assert_equal(result["wallet_name"], "legacy")
        self.assert_gone("migratewallet", migrated)

        self.log.info("sweepprivkeys: the private keys' texts go as the pass phrases do")
        wifs = [key_io.wif("regtest", secrets.token_bytes(31) + b"\x01", compressed) for compressed in (True, False)]
        assert_raises_rpc_error(-6, "No value to sweep", node.get_wallet_rpc("legacy").sweepprivkeys,
                                {"privkeys": wifs})
        self.assert_gone("sweepprivkeys", *wifs)


if __name__ == "__main__":
    WalletPassphraseMemoryTest().main()
