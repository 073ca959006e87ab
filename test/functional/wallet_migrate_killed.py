#!/usr/bin/env python3
"""A migratewallet that the end of its process cuts off, at any of its steps, is finished or undone by the next
load of the wallet, at start-up or by loadwallet. The node is started with VESSARO_TEST_MIGRATION_STOP=k in its environment, which ends the
process at the k-th step of the migration (as a kill there would), for k = 1, 2, ... until a migration runs to
its end (and a folder of the staging folder's name that no migration marked stays, refusing the migration).
After each stop the node starts again and loads the wallet: it loads, with every address it had,
either migrated (descriptors) or legacy, and then migratewallet succeeds. No staging folder, mark or half-done
side wallet stays, no file but the new wallet file and the migration's backup holds an old private key, and
once the wallet is encrypted and unloaded none but the backup does. Two cases: a wallet in a folder of its own
that watches a foreign address (so the migration makes a "_watchonly" side wallet), and a bare legacy file at
the top of the wallet directory whose Berkeley DB environment another loaded legacy file shares."""

import os
import shutil

from test_framework.authproxy import JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (WALLET_NODE_ARGS, create_wallet, dumped_keys, secret_counts_in_files,
                                        wallet_folder)

STOP = "VESSARO_TEST_MIGRATION_STOP"
ADDRESSES = 10
PASS = "killed migration passphrase"


class WalletMigrateKilledTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=5"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def legacy_wallet(self, node, name):
        """A legacy wallet `name` with ADDRESSES addresses, unloaded: (its addresses, its keys' secret bytes)."""
        wallet = create_wallet(node, name, descriptors=False)
        addresses = [wallet.getnewaddress("label %d" % i, "legacy") for i in range(ADDRESSES)]
        dump = self.walletdir / ("%s-dump.txt" % name)
        wallet.dumpwallet(str(dump))
        secrets = set(dumped_keys(dump).values())
        dump.unlink()
        node.unloadwallet(name)
        return addresses, secrets

    def stopped_migration(self, node, k, name, before=None):
        """Starts the node to stop at step k of the migration of `name` (after `before(node)`); False when
        the migration ran to its end instead."""
        os.environ[STOP] = str(k)
        try:
            self.start_node(0)
        finally:
            del os.environ[STOP]
        if before:
            before(node)
        try:
            node.migratewallet(name)
        except (JSONRPCException, OSError, ConnectionError) as e:
            if isinstance(e, JSONRPCException):
                raise
            node.wait_until_stopped(expected_status=1)
            return True
        self.stop_node(0)
        return False

    def check_recovered(self, node, name, addresses, secrets, folder, wallet_file):
        """Loads `name` after a stop (unless the start did) and migrates it if it is legacy again; checks what
        is on disk."""
        if name not in node.listwallets():
            node.loadwallet(name)
        wallet = node.get_wallet_rpc(name)
        migrated = wallet.getwalletinfo()["descriptors"]
        for address in addresses:
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        if not migrated:
            node.migratewallet(name)
            wallet = node.get_wallet_rpc(name)
        assert_equal(wallet.getwalletinfo()["descriptors"], True)
        for address in addresses:
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        leftovers = [p for p in self.walletdir.rglob("*")
                     if p.name.endswith((".migrating", ".migration", ".migration-staging", ".migration-side"))]
        assert not leftovers, leftovers
        found = {p: n for p, n in secret_counts_in_files(folder, secrets).items()
                 if p != wallet_file and not p.endswith(".legacy.bak")}
        assert not found, found
        wallet.encryptwallet(PASS)
        node.unloadwallet(name)
        found = {p: n for p, n in secret_counts_in_files(folder, secrets).items() if not p.endswith(".legacy.bak")}
        assert not found, found
        return migrated

    def run_case(self, node, name, folder, wallet_file, template, addresses, secrets, restore, before=None, after=None):
        outcomes = []
        k = 1
        while True:
            restore(template)
            # The wallets that a run loaded at start-up are not there any more.
            (self.walletdir.parent / "settings.json").unlink(missing_ok=True)
            if not self.stopped_migration(node, k, name, before):
                break
            # Every other time the start-up loads the wallet.
            self.start_node(0, self.extra_args[0] + ["-wallet=%s" % name] if k % 2 else None)
            outcomes.append("finished" if self.check_recovered(node, name, addresses, secrets, folder, wallet_file)
                            else "undone")
            if after:
                after(node)
            self.stop_node(0)
            k += 1
        self.log.info("%s: stopped at %d steps: %s", name, len(outcomes), outcomes)
        assert len(outcomes) >= 8, outcomes
        assert "finished" in outcomes and "undone" in outcomes, outcomes

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        saved = self.walletdir.parent / "saved"

        self.log.info("A wallet in its own folder, with a side wallet")
        foreign = create_wallet(node, "foreign").getnewaddress("", "legacy")
        node.unloadwallet("foreign")
        addresses, secrets = self.legacy_wallet(node, "k")
        node.loadwallet("k")
        node.get_wallet_rpc("k").importaddress(foreign)
        node.unloadwallet("k")
        self.stop_node(0)
        shutil.copytree(self.walletdir / "k", saved / "k")

        def restore_folder(template):
            for path in (self.walletdir / "k", self.walletdir / "k_watchonly"):
                shutil.rmtree(path, ignore_errors=True)
            shutil.copytree(template, self.walletdir / "k")

        def side_wallet(node):
            if "k_watchonly" not in node.listwallets():
                node.loadwallet("k_watchonly")
            info = node.get_wallet_rpc("k_watchonly").getaddressinfo(foreign)
            assert info["ismine"] or info["iswatchonly"], info
            node.unloadwallet("k_watchonly")

        # A start-up that undoes a migration lists the side wallet it removed once more.
        node.expected_stderr.append("Warning: Skipping -wallet path that doesn't exist. Failed to load database path "
                                    "'%s'. Path does not exist." % (self.walletdir / "k_watchonly"))
        self.run_case(node, "k", self.walletdir / "k", "wallet.dat", saved / "k", addresses, secrets,
                      restore_folder, after=side_wallet)

        self.log.info("A folder of the staging folder's name that no migration marked is never removed")
        restore_folder(saved / "k")
        (self.walletdir.parent / "settings.json").unlink(missing_ok=True)
        user = self.walletdir / "k" / "wallet.dat.migrating"
        user.mkdir()
        (user / "wallet.dat").write_bytes((saved / "k" / "wallet.dat").read_bytes())
        self.start_node(0)
        node.loadwallet("k")
        node.unloadwallet("k")
        assert_raises_rpc_error(-4, "wallet.dat.migrating is in the way of the migration", node.migratewallet, "k")
        assert_equal((user / "wallet.dat").read_bytes(), (saved / "k" / "wallet.dat").read_bytes())
        node.loadwallet("k")
        assert_equal(node.get_wallet_rpc("k").getwalletinfo()["descriptors"], False)
        node.unloadwallet("k")
        self.stop_node(0)
        shutil.rmtree(user)

        self.log.info("A bare legacy file in a shared environment")
        self.start_node(0)
        b_addresses, b_secrets = self.legacy_wallet(node, "making_b")
        o_addresses, _ = self.legacy_wallet(node, "making_o")
        for made, file in (("making_b", "b.dat"), ("making_o", "o.dat")):
            (self.walletdir / made / "wallet.dat").rename(self.walletdir / file)
            shutil.rmtree(self.walletdir / made)
        node.loadwallet("o.dat")
        node.loadwallet("b.dat")
        node.get_wallet_rpc("b.dat").getnewaddress()
        node.unloadwallet("b.dat")
        node.unloadwallet("o.dat")
        self.stop_node(0)
        shutil.rmtree(saved / "k")
        shutil.copytree(self.walletdir, saved / "top")

        def restore_top(template):
            shutil.rmtree(self.walletdir)
            shutil.copytree(template, self.walletdir)

        def other_loaded(node):
            node.loadwallet("o.dat")

        def other_works(node):
            if "o.dat" not in node.listwallets():
                node.loadwallet("o.dat")
            other = node.get_wallet_rpc("o.dat")
            assert_equal(other.getaddressinfo(o_addresses[0])["ismine"], True)
            other.getnewaddress()
            node.unloadwallet("o.dat")

        self.run_case(node, "b.dat", self.walletdir, "b.dat/wallet.dat", saved / "top", b_addresses, b_secrets,
                      restore_top, before=other_loaded, after=other_works)
        self.start_node(0)


if __name__ == "__main__":
    WalletMigrateKilledTest().main()
