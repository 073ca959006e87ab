#!/usr/bin/env python3
"""encryptwallet and walletpassphrasechange on a legacy (Berkeley DB) wallet, cut off at the K-th file-system
call of the command by a kill, or by a disk that is full from that call on (ENOSPC on every later call, the
node then killed): restarted without the fault library, the wallet loads with every key it had, with one
passphrase (the old or the new, or none), and no file of its folder (the environment's log files under
"database" and anything a rewrite left included) holds an old secret once the command took effect: no
dumped private key (its 32 secret bytes or its WIF text) after an encryption, no master key record under
the old passphrase after a change. No rewrite copy folder is left (also when the kill comes right after
the rewrite made it, before its mark is in it), the answer is true to what the wallet
holds (success only when the command took effect without a warning; an error only when it did not, or
when it says what is left), and the command then works again.

Each command's calls are counted once (the node's RPC threads, under the wallet's folder); the K tried
are sampled by k_values with the seed VESSARO_FAULT_SEED (printed; a new one each run): up to KILLS
kills and FULL_DISKS full disks per command, both ends of the command always in."""

import shutil

from test_framework.faults import FaultPlan, call_rpc, k_values, require_library, seed_from_env
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import (WALLET_NODE_ARGS, create_wallet, dump_wallet_keys, master_key_secrets,
                                         secret_counts_in_files, wallet_folder)

PASS = "first passphrase"
NEW = "second passphrase"
OTHER = "third passphrase"
NODE_ARGS = WALLET_NODE_ARGS + ["-keypool=3"]
KILLS = 16
FULL_DISKS = 6
NAME = "w"


class WalletEncryptionLegacyFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        seed = seed_from_env()
        self.log.info("VESSARO_FAULT_SEED=%d", seed)
        self.folder = wallet_folder(node, NAME)
        wallet = create_wallet(node, NAME, descriptors=False)
        for i in range(3):
            wallet.setlabel(wallet.getnewaddress("", "legacy"), "label %d" % i)
        self.keys = self.dump(wallet)
        assert len(self.keys) > 6, len(self.keys)
        self.key_secrets = set(self.keys.values()) | {wif.encode() for wif in self.keys}
        node.unloadwallet(NAME)
        saved = node.datadir / "saved"
        plain = saved / "plain"
        shutil.copytree(self.folder, plain)
        node.loadwallet(NAME)
        wallet.encryptwallet(PASS)
        node.unloadwallet(NAME)
        encrypted = saved / "encrypted"
        shutil.copytree(self.folder, encrypted)
        self.old_master_keys = master_key_secrets(encrypted / "wallet.dat")
        assert_equal(len(self.old_master_keys), 1)

        for command, start in (("encryptwallet", plain), ("walletpassphrasechange", encrypted)):
            for plan, limit in ((FaultPlan(thread="httpworker", under=self.folder), KILLS),
                                (FaultPlan(action="ENOSPC", persist=True, thread="httpworker", under=self.folder), FULL_DISKS)):
                self.run_command(command, start, plan, 0)
                total = plan.count(self.options.tmpdir)
                assert total > 0, total
                ks = k_values(total, limit, seed)
                self.log.info("%s under %s: %d calls, K %s", command, plan.action, total, ks)
                for k in ks:
                    self.check(command, k, *self.run_command(command, start, plan, k))
            # The rewrite's first call in its copy folder is the opening of the folder's mark: killed
            # there, the folder is made and still empty.
            plan = FaultPlan(calls="open,write", thread="httpworker", under=self.folder / "wallet.dat.rewrite")
            self.log.info("%s killed with its copy folder made and not yet marked", command)
            outcome = self.run_command(command, start, plan, 1)
            assert_equal(outcome[0], "gone")
            self.check(command, 1, *outcome)

    def dump(self, wallet):
        return dump_wallet_keys(self.nodes[0], wallet)

    def run_command(self, command, start, plan, k):
        """The command from the saved state `start` under the plan at K, then a restart without the library
        with the wallet loaded: the command's outcome and answer."""
        node = self.nodes[0]
        self.stop_node(0)
        shutil.rmtree(self.folder)
        shutil.copytree(start, self.folder)
        self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, k))
        node.loadwallet(NAME)
        wallet = node.get_wallet_rpc(NAME)
        plan.arm(self.options.tmpdir)
        params = [PASS] if command == "encryptwallet" else [PASS, NEW]
        outcome, answer = call_rpc(getattr(wallet, command), *params)
        # A plain success says that no old secret is left: while the wallet stays loaded, too.
        plain_success = outcome == "ok" and (answer is None or "Warning" not in answer)
        found = self.old_secrets_in_folder(command) if plain_success else {}
        if outcome == "gone":
            node.wait_until_stopped(expected_status=-9)
        else:
            node.kill()
        self.start_node(0)
        node.loadwallet(NAME)
        return outcome, answer, found

    def old_secrets_in_folder(self, command):
        secrets = self.key_secrets if command == "encryptwallet" else self.old_master_keys
        return secret_counts_in_files(self.folder, secrets)

    def unlocks(self, wallet, passphrase):
        try:
            wallet.walletpassphrase(passphrase, 600)
        except Exception:
            return False
        wallet.walletlock()
        return True

    def check(self, command, k, outcome, answer, found_at_answer):
        node = self.nodes[0]
        wallet = node.get_wallet_rpc(NAME)
        where = "%s K=%d (%s: %s)" % (command, k, outcome, answer)
        assert not found_at_answer, (where, "when it answered", found_at_answer)
        encrypted = "unlocked_until" in wallet.getwalletinfo()
        passphrases = [p for p in (PASS, NEW) if encrypted and self.unlocks(wallet, p)]
        if command == "encryptwallet":
            assert_equal((encrypted, passphrases) in ((False, []), (True, [PASS])), True)
            took_effect = encrypted
            if outcome == "ok":
                assert took_effect, where
            elif outcome == "error":
                assert not took_effect, where
        else:
            assert encrypted, where
            assert len(passphrases) == 1, (where, passphrases)
            took_effect = passphrases == [NEW]
            if outcome == "ok":
                assert took_effect, where
            elif outcome == "error":
                assert_equal(took_effect, "Passphrase changed" in answer.error["message"])

        found = self.old_secrets_in_folder(command) if took_effect else {}
        assert not found, (where, found)
        leftovers = [p.name for p in self.folder.iterdir() if ".rewrite" in p.name]
        assert not leftovers, (where, leftovers)

        current = passphrases[0] if passphrases else None
        if current:
            wallet.walletpassphrase(current, 600)
        missing = set(self.keys) - set(self.dump(wallet))
        assert not missing, (where, len(missing))
        if current:
            wallet.walletlock()
        # The command works again, and leaves no old secret either.
        if not encrypted:
            assert_equal(wallet.encryptwallet(PASS).startswith("wallet encrypted;"), True)
        else:
            assert_equal(wallet.walletpassphrasechange(current, OTHER), None)
        assert not self.old_secrets_in_folder(command), where
        self.log.debug("%s: took effect %s", where, took_effect)


if __name__ == "__main__":
    WalletEncryptionLegacyFaultsTest().main()
