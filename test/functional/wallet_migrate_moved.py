#!/usr/bin/env python3
"""migratewallet migrates the loaded wallet's own file, or nothing.

- A folder link `L` -> `A` (a legacy wallet), `loadwallet L`, the link repointed to `B` (a legacy or a
  descriptor wallet, never loaded): `migratewallet L` migrates the loaded wallet, whose file is still at `A`,
  and answers "A"; `B` is untouched (its bytes, no backup, no mark) and not loaded. With `A` renamed as well,
  the migration is refused with the text of a wallet whose file is no longer at its path, `L` still loaded.
- The same with `loadwallet B` at the same moment: both succeed, and B keeps its file: it answers, and loads
  again after a restart.
- A loaded legacy wallet whose folder is renamed, moved out of the wallet directory or deleted: refused the
  same way, the wallet still loaded; a loaded descriptor wallet so changed is refused as a descriptor wallet.
- `migratewallet "lw1/wallet.dat"`, or a link to "lw2/wallet.dat", with the wallet loaded, migrates that wallet
  under its folder's name.
- A refused migration of a loaded wallet whose folder is swapped with another's meanwhile loads the wallet again
  only from its own file, and never the other one under its name.
- A data file with more than one name (a hard link) is not migrated under any of them.
"""

import hashlib
import os
import random
import shutil
import threading
import time

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, bare_legacy_file, wallet_folder

WALLET_ERROR = -4
SQLITE_HEADER = b"SQLite format 3\x00"
MIGRATION_FILES = (".legacy.bak", ".migration", ".migrating", ".migration-copy")
SWAP_ROUNDS = 40
SWAP_SEED = 20270102
# Seconds: a little longer than a refused migration of the test wallet takes.
SWAP_WITHIN = 0.4


def moved_text(path):
    return ("The wallet's file \"%s\" is no longer at its path: since the wallet was loaded it was moved, renamed, "
            "replaced or deleted, or a link on the path now leads elsewhere. Unload the wallet and load it from where "
            "its file is now." % path)


def digest(folder):
    """The bytes of every file in `folder`, by name."""
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in sorted(folder.iterdir()) if p.is_file()}


class WalletMigrateMovedTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-nowallet"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def make_wallet(self, name, descriptors=False, unload=True):
        node = self.nodes[0]
        node.createwallet(wallet_name=name, descriptors=descriptors)
        node.get_wallet_rpc(name).getnewaddress()
        if unload:
            node.unloadwallet(name)
        return self.walletdir / name

    def assert_untouched(self, folder, before):
        assert_equal(digest(folder), before)
        assert not [p for p in folder.iterdir() if p.name.endswith(MIGRATION_FILES)]

    def assert_still_loaded(self, name, fmt):
        assert_equal(self.nodes[0].listwallets().count(name), 1)
        info = self.nodes[0].get_wallet_rpc(name).getwalletinfo()
        assert_equal((info["format"], info["descriptors"]), (fmt, fmt == "sqlite"))

    def run_test(self):
        self.walletdir = wallet_folder(self.nodes[0], "")
        self.repointed_link()
        self.beside_a_load_of_the_new_target()
        self.changed_folder()
        self.data_file_spellings()
        self.refused_while_swapped()
        self.hard_linked_file()

    def repoint(self, link, target):
        os.remove(link)
        os.symlink(target, link)

    def repointed_link(self):
        node = self.nodes[0]
        for target_descriptors in (False, True):
            suffix = "sqlite" if target_descriptors else "bdb"
            self.log.info("migratewallet through a link repointed to a %s wallet" % suffix)
            a = self.make_wallet("A_" + suffix)
            b = self.make_wallet("B_" + suffix, descriptors=target_descriptors)
            link = self.walletdir / ("L_" + suffix)
            os.symlink(a, link)
            node.loadwallet(link.name)
            self.repoint(link, b)
            before_b = digest(b)
            assert_equal(node.migratewallet(link.name)["wallet_name"], a.name)
            self.assert_migrated(a.name, link.name)
            self.assert_untouched(b, before_b)
            assert b.name not in node.listwallets()
            node.unloadwallet(a.name)
        self.log.info("migratewallet through a repointed link whose first target was renamed too")
        a = self.make_wallet("A_gone")
        b = self.make_wallet("B_gone")
        link = self.walletdir / "L_gone"
        os.symlink(a, link)
        node.loadwallet(link.name)
        self.repoint(link, b)
        a.rename(a.with_name("A_gone_renamed"))
        before_b = digest(b)
        assert_raises_rpc_error(WALLET_ERROR, moved_text(a / "wallet.dat"), node.migratewallet, link.name)
        self.assert_still_loaded(link.name, "bdb")
        self.assert_untouched(b, before_b)
        node.unloadwallet(link.name)

    def assert_migrated(self, name, old_name):
        wallets = self.nodes[0].listwallets()
        assert old_name not in wallets
        self.assert_still_loaded(name, "sqlite")
        assert (self.walletdir / name / "wallet.dat").read_bytes().startswith(SQLITE_HEADER)

    def beside_a_load_of_the_new_target(self):
        node = self.nodes[0]
        self.log.info("migratewallet through a repointed link beside a loadwallet of its new target")
        a = self.make_wallet("A_race")
        b = self.make_wallet("B_race")
        link = self.walletdir / "L_race"
        os.symlink(a, link)
        node.loadwallet(link.name)
        self.repoint(link, b)
        barrier = threading.Barrier(2)
        answers = {}

        def call(what, method, name):
            client = AuthServiceProxy(node.url(), timeout=60)
            barrier.wait()
            try:
                answers[what] = ("ok", getattr(client, method)(name))
            except JSONRPCException as e:
                answers[what] = ("error", e.error["message"])

        threads = [threading.Thread(target=call, args=("migrate", "migratewallet", link.name)),
                   threading.Thread(target=call, args=("load", "loadwallet", b.name))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert_equal(answers["migrate"][0], "ok")
        assert_equal(answers["migrate"][1]["wallet_name"], a.name)
        assert_equal(answers["load"][0], "ok")
        self.assert_migrated(a.name, link.name)
        self.assert_still_loaded(b.name, "bdb")
        assert not [p for p in b.iterdir() if p.name.endswith(MIGRATION_FILES)]
        address = node.get_wallet_rpc(b.name).getnewaddress()
        self.restart_node(0, self.extra_args[0] + ["-wallet=" + b.name])
        wallet = node.get_wallet_rpc(b.name)
        assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        assert_equal(wallet.getwalletinfo()["format"], "bdb")
        node.unloadwallet(b.name)

    def changed_folder(self):
        node = self.nodes[0]
        elsewhere = self.walletdir.parent / "elsewhere"
        elsewhere.mkdir()
        changes = {
            "renamed": lambda folder: folder.rename(folder.with_name(folder.name + "_renamed")),
            "moved": lambda folder: shutil.move(str(folder), str(elsewhere / folder.name)),
            "deleted": lambda folder: shutil.rmtree(folder),
        }
        for descriptors in (False, True):
            fmt = "sqlite" if descriptors else "bdb"
            for how, change in changes.items():
                name = "f_%s_%s" % (fmt, how)
                self.log.info("migratewallet of %s" % name)
                folder = self.make_wallet(name, descriptors=descriptors, unload=False)
                change(folder)
                expected = ("Error: This wallet is already a descriptor wallet" if descriptors
                            else moved_text(folder / "wallet.dat"))
                assert_raises_rpc_error(WALLET_ERROR, expected, node.migratewallet, name)
                self.assert_still_loaded(name, fmt)
                assert not folder.exists()
                node.unloadwallet(name)

    def refused_while_swapped(self):
        """A refused migration (a wrong passphrase) of a loaded legacy wallet whose folder is swapped with another
        legacy wallet's and back meanwhile: the wallet comes back under its name only with its own file, else
        the answer says that it was left unloaded; the other wallet is never loaded in its place."""
        node = self.nodes[0]
        node.createwallet(wallet_name="SA", descriptors=False, passphrase="right")
        own_address = node.get_wallet_rpc("SA").getnewaddress()
        node.unloadwallet("SA")
        self.make_wallet("SB", descriptors=False)
        a, b, between = self.walletdir / "SA", self.walletdir / "SB", self.walletdir / "S_between"
        rng = random.Random(SWAP_SEED)

        def swap():
            a.rename(between)
            b.rename(a)
            between.rename(b)

        answers = {"reloaded": 0, "left unloaded": 0}
        rpc = node.get_rpc_proxy()
        for _ in range(SWAP_ROUNDS):
            node.loadwallet("SA")
            answer = []

            def migrate():
                try:
                    rpc.migratewallet("SA", "wrong")
                    answer.append("migrated with a wrong passphrase")
                except JSONRPCException as e:
                    answer.append(e.error["message"])

            migration = threading.Thread(target=migrate)
            migration.start()
            # One swap at some moment of the migration (from its start to past its refusal).
            time.sleep(rng.uniform(0, SWAP_WITHIN))
            swap()
            migration.join()
            swap()
            message = answer[0]
            assert message != "migrated with a wrong passphrase"
            if "SA" in node.listwallets():
                wallet = node.get_wallet_rpc("SA")
                assert_equal(wallet.getaddressinfo(own_address)["ismine"], True)
                assert_equal(wallet.getwalletinfo()["descriptors"], False)
                node.unloadwallet("SA")
                answers["reloaded"] += 1
            else:
                assert ("was left unloaded" in message or "is not loaded again" in message
                        or "loading it again failed" in message), message
                answers["left unloaded"] += 1
                self.log.debug("left unloaded: %s", message)
            for folder in (a, b):
                for leftover in folder.iterdir():
                    if leftover.name.endswith(MIGRATION_FILES):
                        leftover.unlink()
        self.log.info("refused migrations with the folder swapped meanwhile: %s", answers)
        assert "SA" not in node.listwallets() and "SB" not in node.listwallets()
        # Both are whole, each under its own name.
        node.loadwallet("SA")
        assert_equal(node.get_wallet_rpc("SA").getaddressinfo(own_address)["ismine"], True)
        node.loadwallet("SB")
        assert_equal(node.get_wallet_rpc("SB").getaddressinfo(own_address)["ismine"], False)
        node.unloadwallet("SA")
        node.unloadwallet("SB")

    def hard_linked_file(self):
        """A bare legacy file with a second name (a hard link), and a folder wallet's file linked elsewhere: the
        migration of either name, loaded or not, is refused before anything is made, and every name stays the
        legacy wallet it was."""
        node = self.nodes[0]
        address = bare_legacy_file(node, self.walletdir, "HB.dat")
        os.link(self.walletdir / "HB.dat", self.walletdir / "HB2.dat")
        folder = self.make_wallet("HF")
        os.link(folder / "wallet.dat", self.walletdir / "HF_link.dat")
        cases = (("HB.dat", self.walletdir / "HB.dat"), ("HB2.dat", self.walletdir / "HB2.dat"),
                 ("HF", folder / "wallet.dat"), ("HF_link.dat", self.walletdir / "HF_link.dat"))
        for loaded in (False, True):
            for name, file in cases:
                self.log.info("migratewallet of the hard-linked %s%s", name, " loaded" if loaded else "")
                if loaded:
                    node.loadwallet(name)
                before = sorted(os.listdir(self.walletdir))
                assert_raises_rpc_error(WALLET_ERROR, 'Error: The wallet file "%s" has 2 names (hard links): migrating '
                                        "it would leave each other name a legacy wallet with every old key. Remove the "
                                        "other names first; nothing was migrated." % file, node.migratewallet, name)
                assert_equal(sorted(os.listdir(self.walletdir)), before)
                assert not [p for p in folder.iterdir() if p.name.endswith(MIGRATION_FILES)]
                if loaded:
                    self.assert_still_loaded(name, "bdb")
                    node.unloadwallet(name)
        node.loadwallet("HB2.dat")
        assert_equal(node.get_wallet_rpc("HB2.dat").getaddressinfo(address)["ismine"], True)
        node.unloadwallet("HB2.dat")

    def data_file_spellings(self):
        node = self.nodes[0]
        for name, spelling in (("lw1", "lw1/wallet.dat"), ("lw2", "lw2_file")):
            self.log.info("migratewallet %s of the loaded %s" % (spelling, name))
            folder = self.make_wallet(name, unload=False)
            if spelling == "lw2_file":
                os.symlink(folder / "wallet.dat", self.walletdir / spelling)
            result = node.migratewallet(spelling)
            assert_equal(result["wallet_name"], name)
            self.assert_still_loaded(name, "sqlite")
            assert (folder / "wallet.dat").read_bytes().startswith(SQLITE_HEADER)


if __name__ == "__main__":
    WalletMigrateMovedTest().main()
