#!/usr/bin/env python3
"""What a migration takes for its own is only what it made. A table of user files and folders named like the
migration's mark, its staging folder, its temporary copies and its side wallets' folders: the migration refuses
to start over each (the name in its answer) or fails before it puts anything there, leaves it byte for byte,
and the wallet stays legacy and loadable; an empty mark, what a kill leaves when it cuts the mark's first
write, goes at the next load. A table of forged marks whose backup line leads out of the wallet folder
(parent steps, an absolute path, a sub-folder, ".."), beside a wallet file that looks moved but not
committed: the load neither copies nor moves the outside file into the wallet's place, and keeps the mark. Two forged marks (one beside a legacy wallet, one in a real wallet named like its
side wallet) and a forged mark that lists a real wallet as its side wallet never make a load remove a wallet
holding private keys."""

import shutil
import sqlite3

from test_framework.authproxy import JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder

USER_BYTES = b"the user's own file\n"


class WalletMigrateMarksTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=3"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def legacy_wallet(self, name, watch=None):
        node = self.nodes[0]
        wallet = create_wallet(node, name, descriptors=False)
        address = wallet.getnewaddress("", "legacy")
        if watch:
            wallet.importaddress(watch)
        node.unloadwallet(name)
        return address

    def assert_legacy(self, name, address):
        node = self.nodes[0]
        node.loadwallet(name)
        wallet = node.get_wallet_rpc(name)
        assert_equal(wallet.getwalletinfo()["descriptors"], False)
        assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        node.unloadwallet(name)

    def user_names(self, foreign):
        """Each user file or folder named like something of the migration's: what the migration answers."""
        node = self.nodes[0]
        walletdir = self.walletdir
        rows = [
            ("wallet.dat.migration", "file", "wallet.dat.migration is in the way of the migration"),
            ("wallet.dat.migrating", "folder", "wallet.dat.migrating is in the way of the migration"),
            ("wallet.dat.migration-copy", "file", "wallet.dat.migration-copy is in the way of the migration"),
            ("wallet.dat.migrating.migration-copy", "file",
             "wallet.dat.migrating.migration-copy is in the way of the migration"),
            ("../u%d_watchonly", "folder", "Wallet file creation failed"),
        ]
        for i, (relative, kind, message) in enumerate(rows):
            name = "u%d" % i
            address = self.legacy_wallet(name, watch=foreign)
            path = walletdir / name / (relative % i if "%d" in relative else relative)
            if kind == "file":
                path.write_bytes(USER_BYTES)
                kept = path
            else:
                path.mkdir()
                kept = path / "notes.txt"
                kept.write_bytes(USER_BYTES)
            self.log.info("A user's %s named %s", kind, path.relative_to(walletdir))
            assert_raises_rpc_error(-4, message, node.migratewallet, name)
            assert_equal(kept.read_bytes(), USER_BYTES)
            self.assert_legacy(name, address)
            assert_equal(kept.read_bytes(), USER_BYTES)
            if kind == "folder":
                assert_equal([p.name for p in path.iterdir()], ["notes.txt"])

        self.log.info("An empty mark, cut off at its first write, goes at the next load")
        address = self.legacy_wallet("cut", watch=foreign)
        mark = walletdir / "cut" / "wallet.dat.migration"
        mark.write_bytes(b"")
        self.assert_legacy("cut", address)
        assert not mark.exists()
        assert_equal(node.migratewallet("cut")["watchonly_name"], "cut_watchonly")

    def forged_backup_lines(self):
        node = self.nodes[0]
        walletdir = self.walletdir
        outside_dir = walletdir.parent / "outside"
        outside_dir.mkdir()
        self.legacy_wallet("source")
        outside = outside_dir / "outside.bak"
        shutil.copyfile(walletdir / "source" / "wallet.dat", outside)
        (walletdir / "f_sub" / "sub").mkdir(parents=True, exist_ok=True)
        rows = [
            ("f_parent", "../../outside/outside.bak"),
            ("f_absolute", str(outside)),
            ("f_sub", "sub/outside.bak"),
            ("f_dots", ".."),
        ]
        shutil.copyfile(outside, walletdir / "f_sub" / "sub" / "outside.bak")
        before = outside.read_bytes()
        # An SQLite wallet file holding no record: what a moved storage looks like before the migration
        # committed, so that a load goes for the backup.
        create_wallet(node, "emptied")
        node.unloadwallet("emptied")
        emptied = walletdir / "emptied" / "wallet.dat"
        with sqlite3.connect(emptied) as db:
            db.execute("DELETE FROM main")
        moved = emptied.read_bytes()
        for name, line in rows:
            self.log.info("A forged mark naming the backup %s", line)
            folder = walletdir / name
            folder.mkdir(exist_ok=True)
            (folder / "wallet.dat").write_bytes(moved)
            (folder / "wallet.dat.migration").write_text("legacy wallet migration of wallet.dat\nbackup %s\n" % line)
            try:
                node.loadwallet(name)
                node.unloadwallet(name)
            except JSONRPCException:
                pass
            # Still the SQLite file that was there: nothing of the outside file came in.
            assert_equal((folder / "wallet.dat").read_bytes()[:16], b"SQLite format 3\0")
            assert (folder / "wallet.dat.migration").exists(), name
            assert_equal(outside.read_bytes(), before)
        assert_equal((walletdir / "f_sub" / "sub" / "outside.bak").read_bytes(), before)

    def forged_side_wallets(self):
        node = self.nodes[0]
        walletdir = self.walletdir
        rows = [
            ("side mark", "r1"),
            ("side line", "r2"),
        ]
        for kind, name in rows:
            self.log.info("A forged mark beside a legacy wallet and a forged %s over a real wallet", kind)
            address = self.legacy_wallet(name)
            real = create_wallet(node, name + "_watchonly")
            real_address = real.getnewaddress()
            node.unloadwallet(name + "_watchonly")
            text = "legacy wallet migration of wallet.dat\nbackup %s_0.legacy.bak\n" % name
            if kind == "side mark":
                (walletdir / (name + "_watchonly") / ".migration-side").write_text(
                    "side wallet of the migration of %s\n" % name)
            else:
                text += "side %s_watchonly\n" % name
            (walletdir / name / "wallet.dat.migration").write_text(text)
            self.assert_legacy(name, address)
            node.loadwallet(name + "_watchonly")
            wallet = node.get_wallet_rpc(name + "_watchonly")
            assert_equal(wallet.getaddressinfo(real_address)["ismine"], True)
            assert_equal(wallet.getwalletinfo()["private_keys_enabled"], True)
            node.unloadwallet(name + "_watchonly")

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        foreign = create_wallet(node, "foreign").getnewaddress("", "legacy")
        node.unloadwallet("foreign")
        self.user_names(foreign)
        self.forged_backup_lines()
        self.forged_side_wallets()


if __name__ == "__main__":
    WalletMigrateMarksTest().main()
