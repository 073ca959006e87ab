#!/usr/bin/env python3
"""encryptwallet of a legacy (Berkeley DB) wallet whose K-th sync on the command's RPC thread is refused
once (ENOSPC at every K of the command, EIO at a seeded sample of them: k_values with VESSARO_FAULT_SEED,
printed): the library reports a refused sync of its log only in
a message, and leaves the sync for the next one. The node is killed right after the answer and started
again, and the wallet read from its folder is one of two: unencrypted with every key and the answer a
failure, or encrypted under the passphrase with every key (the pool's among them) and the answer a
success. The command then works again."""

import shutil

from test_framework.faults import FaultPlan, call_rpc, k_values, require_library, seed_from_env
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, dump_wallet_keys, wallet_folder

PASS = "sync passphrase"
# Enough keys for the encryption's transaction to fill the log buffer and move on to new log files.
NODE_ARGS = WALLET_NODE_ARGS + ["-keypool=300"]
NAME = "w"


class WalletEncryptionLegacySyncFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        self.folder = wallet_folder(node, NAME)
        wallet = create_wallet(node, NAME, descriptors=False)
        self.keys = set(dump_wallet_keys(node, wallet))
        assert len(self.keys) > 600, len(self.keys)
        node.unloadwallet(NAME)
        self.saved = node.datadir / "saved"
        shutil.copytree(self.folder, self.saved)

        seed = seed_from_env()
        self.log.info("VESSARO_FAULT_SEED=%d", seed)
        for action, limit in (("ENOSPC", None), ("EIO", 10)):
            plan = FaultPlan(calls="sync", action=action, thread="httpworker", under=self.folder)
            self.encrypt(plan, 0)
            total = plan.count(self.options.tmpdir)
            assert total > 0, total
            self.log.info("encryptwallet under %s: %d syncs", action, total)
            answers = set()
            for k in range(1, total + 2) if limit is None else k_values(total, limit, seed):
                outcome, answer = self.encrypt(plan, k)
                fired = plan.fired(self.options.tmpdir)
                assert_equal(fired is None, k == total + 1)
                answers.add(outcome)
                self.check(k, action, outcome, answer)
            assert "ok" in answers, answers

    def encrypt(self, plan, k):
        """encryptwallet of the saved wallet with the K-th sync refused, then the node killed and started
        again without faults, the wallet loaded: the command's outcome and answer."""
        node = self.nodes[0]
        if node.running:
            node.kill()
        shutil.rmtree(self.folder)
        shutil.copytree(self.saved, self.folder)
        self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, k))
        node.loadwallet(NAME)
        plan.arm(self.options.tmpdir)
        outcome, answer = call_rpc(node.get_wallet_rpc(NAME).encryptwallet, PASS)
        assert outcome in ("ok", "error"), (k, outcome, answer)
        node.kill()
        self.start_node(0)
        node.loadwallet(NAME)
        return outcome, answer

    def check(self, k, action, outcome, answer):
        node = self.nodes[0]
        wallet = node.get_wallet_rpc(NAME)
        where = "K=%d %s (%s: %s)" % (k, action, outcome, answer)
        encrypted = "unlocked_until" in wallet.getwalletinfo()
        assert_equal((where, encrypted), (where, outcome == "ok"))
        if encrypted:
            wallet.walletpassphrase(PASS, 600)
        missing = self.keys - set(dump_wallet_keys(node, wallet))
        assert not missing, (where, len(missing))
        if encrypted:
            wallet.walletlock()
        else:
            assert_equal(wallet.encryptwallet(PASS).startswith("wallet encrypted;"), True)


if __name__ == "__main__":
    WalletEncryptionLegacySyncFaultsTest().main()
