#!/usr/bin/env python3
"""migratewallet leaves none of the legacy wallet's old private keys in its folder but in the backup its answer
names. A legacy wallet of 200 addresses and a key pool of 1000 a side, dumped by dumpwallet, is migrated;
every file of its folder (walked recursively, read as bytes) but the backup is searched for each dumped key's
32 secret bytes and its WIF text: they are only in the new wallet file, and nowhere once the wallet is
encrypted and unloaded. The Berkeley DB environment that logged them ("database", "db.log") has left the
folder. Legacy files at the top of the wallet directory share its environment: migrating one (the default
wallet) keeps the environment for the others, which still work, and none of its log files holds the migrated
wallet's keys; two of them migrated at once leave none of theirs either. Of two migrations of one wallet at
once, one succeeds and the other is refused. A migration that fails after the
storage move (its "_watchonly" wallet's name is taken) restores the legacy wallet beside every environment
file it had. A copy folder that a rewrite cut off leaves ("<wallet>/wallet.dat.rewrite", with the rewrite's
mark) is not listed by listwalletdir, cannot be loaded, and goes when its wallet is loaded. While another process holds a folder's
lock the migration leaves the environment there and says so."""

import fcntl
import shutil

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, run_at_once
from test_framework.authproxy import JSONRPCException
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, dumped_keys, secrets_in_folder, wallet_folder

PASS = "migrated passphrase"
ADDRESSES = 200
POOL = 1000


class WalletMigrateLeftoversTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=10"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        self.own_folder(node)
        self.shared_environment(node)
        self.failed_migration(node)
        self.same_wallet_twice_at_once(node)
        self.environment_held_elsewhere(node)
        self.rewrite_copy_folder(node)

    def legacy_wallet(self, node, name, addresses=5, pool=None):
        """A legacy wallet with `addresses` addresses (and a key pool refilled to `pool`), unloaded; the
        {secret bytes or WIF text: what} of every key it dumps."""
        wallet = create_wallet(node, name, descriptors=False)
        if pool:
            wallet.keypoolrefill(pool)
        for i in range(addresses):
            wallet.getnewaddress("label %d" % i, "legacy")
        path = self.walletdir / ("%s-dump.txt" % (name or "default"))
        wallet.dumpwallet(str(path))
        keys = {}
        for wif, secret in dumped_keys(path).items():
            keys[secret] = "%s: key %s" % (name, wif)
            keys[wif.encode()] = "%s: key %s as text" % (name, wif)
        path.unlink()
        node.unloadwallet(name)
        return keys

    def bare_legacy_file(self, node, file):
        """A legacy wallet moved in as the file `file` at the top of the wallet directory; its keys."""
        keys = self.legacy_wallet(node, "making")
        (self.walletdir / "making" / "wallet.dat").rename(self.walletdir / file)
        shutil.rmtree(self.walletdir / "making")
        return keys

    def migrate_at_once(self, node, names):
        """migratewallet of each name at the same time, each over its own connection."""
        clients = [node.get_rpc_proxy() for _ in names]
        return run_at_once([lambda c=c, n=n: c.migratewallet(n) for c, n in zip(clients, names)])

    def leftovers(self, folder, keys, wallet_files=()):
        """(file, what) of each key found in a file of the folder other than a migration's backup and the
        given wallet files (relative to the folder)."""
        files, found = secrets_in_folder(folder, keys)
        self.log.info("searched %d files of %s for %d secrets", len(files), folder.name or "the wallet directory", len(keys))
        return [(str(p), what) for p, what in found if not p.name.endswith(".legacy.bak") and str(p) not in wallet_files]

    def assert_none_left(self, folder, keys, when, wallet_files=()):
        found = self.leftovers(folder, keys, wallet_files)
        assert not found, "%d old keys %s, first %s" % (len(found), when, found[:3])

    def own_folder(self, node):
        keys = self.legacy_wallet(node, "lw", ADDRESSES, POOL)
        assert len(keys) > 2 * 2 * POOL, len(keys)
        folder = wallet_folder(node, "lw")
        # The environment logged the keys as they were made.
        assert any(p.startswith("database/") for p, _ in self.leftovers(folder, keys)), "the fixture logs no key"

        result = node.migratewallet("lw")
        backup = folder / result["backup_path"].rsplit("/", 1)[1]
        assert_equal(result["backup_path"], str(backup))
        self.assert_none_left(folder, keys, "after the migration", wallet_files=("wallet.dat",))
        assert not (folder / "database").exists() and not (folder / "db.log").exists(), sorted(folder.iterdir())
        backup_bytes = backup.read_bytes()
        assert all(secret in backup_bytes for secret in keys if len(secret) == 32), "the backup lost a key"

        wallet = node.get_wallet_rpc("lw")
        wallet.encryptwallet(PASS)
        self.assert_none_left(folder, keys, "after the encryption")
        node.unloadwallet("lw")
        self.assert_none_left(folder, keys, "after the encryption and an unload")
        assert_equal(backup.read_bytes(), backup_bytes)

    def shared_environment(self, node):
        b1 = self.bare_legacy_file(node, "b1.dat")
        b2 = self.bare_legacy_file(node, "b2.dat")
        default = self.legacy_wallet(node, "", ADDRESSES)
        top = self.walletdir
        assert any(p.startswith("database/") for p, _ in self.leftovers(top, default)), "the fixture logs no key"
        # Loaded, b1.dat keeps the environment open through the migration.
        node.loadwallet("b1.dat")
        before = node.get_wallet_rpc("b1.dat").getnewaddress()

        assert_equal(node.migratewallet("")["wallet_name"], "")
        assert (top / "database").is_dir()
        self.assert_none_left(top, default, "beside other legacy files", wallet_files=("wallet.dat",))
        b1_wallet = node.get_wallet_rpc("b1.dat")
        assert_equal(b1_wallet.getaddressinfo(before)["ismine"], True)
        b1_wallet.getnewaddress()
        node.get_wallet_rpc("").encryptwallet(PASS)
        node.unloadwallet("")
        self.assert_none_left(top, default, "beside other legacy files, encrypted")

        # The two others at once: one is loaded, one is not.
        outcomes = self.migrate_at_once(node, ["b1.dat", "b2.dat"])
        for outcome in outcomes:
            assert not isinstance(outcome, JSONRPCException), outcome.error
        self.log.info("after both bare files: the top-level environment %s",
                      "stays" if (top / "database").exists() else "is gone")
        for name, keys in (("b1.dat", b1), ("b2.dat", b2)):
            self.assert_none_left(top, keys, "after two migrations at once",
                                  wallet_files=("b1.dat/wallet.dat", "b2.dat/wallet.dat"))
            node.get_wallet_rpc(name).encryptwallet(PASS)
            node.unloadwallet(name)
        for keys in (b1, b2, default):
            self.assert_none_left(top, keys, "after two migrations at once, encrypted")

    def failed_migration(self, node):
        name = "fw"
        wallet = create_wallet(node, name, descriptors=False)
        wallet.importaddress(self.foreign_address(node))
        node.unloadwallet(name)
        folder = wallet_folder(node, name)
        before = {p.relative_to(folder): p.read_bytes() for p in folder.rglob("*") if p.is_file()}
        assert any(str(p).startswith("database/log.") for p in before), sorted(before)
        # The "_watchonly" wallet's name is taken: the migration fails after the storage move.
        create_wallet(node, name + "_watchonly")
        node.unloadwallet(name + "_watchonly")
        assert_raises_rpc_error(-4, "Wallet file creation failed", node.migratewallet, name)
        after = {p.relative_to(folder): p.read_bytes() for p in folder.rglob("*")
                 if p.is_file() and not p.name.endswith(".legacy.bak")}
        assert_equal(after, before)
        node.loadwallet(name)
        assert_equal(node.get_wallet_rpc(name).getwalletinfo()["descriptors"], False)
        node.unloadwallet(name)

    def foreign_address(self, node):
        other = create_wallet(node, "foreign")
        address = other.getnewaddress("", "legacy")
        node.unloadwallet("foreign")
        return address

    def same_wallet_twice_at_once(self, node):
        keys = self.legacy_wallet(node, "twice")
        outcomes = self.migrate_at_once(node, ["twice", "twice"])
        errors = [o.error for o in outcomes if isinstance(o, JSONRPCException)]
        self.log.info("one wallet migrated twice at once: %d succeeded, errors %s", 2 - len(errors), errors)
        assert_equal(errors, [{"code": -4, "message": "Error: This wallet is already being migrated"}])
        folder = wallet_folder(node, "twice")
        self.assert_none_left(folder, keys, "after two migrations of one wallet at once", wallet_files=("wallet.dat",))
        assert_equal(node.get_wallet_rpc("twice").getwalletinfo()["descriptors"], True)
        node.unloadwallet("twice")

    def environment_held_elsewhere(self, node):
        """Another process holds the folder's lock: the migration still succeeds, leaves the environment's
        files to that process and logs, naming the folder, that they stay."""
        self.legacy_wallet(node, "held")
        folder = wallet_folder(node, "held")
        with open(folder / ".walletlock", "ab") as lock:
            fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with node.assert_debug_log(["Unable to remove the Berkeley DB environment files of the migrated wallet in %s" % folder]):
                assert_equal(node.migratewallet("held")["wallet_name"], "held")
        assert (folder / "database").is_dir()
        node.unloadwallet("held")

    def rewrite_copy_folder(self, node):
        self.legacy_wallet(node, "rw")
        folder = wallet_folder(node, "rw")
        copy = folder / "wallet.dat.rewrite"
        copy.mkdir()
        data = (folder / "wallet.dat").read_bytes()
        # A rewrite's mark and part of a copy, in a folder the file names as no rewrite's copy: a mark
        # is a file anyone can write, so the folder stays, though it is no wallet either.
        (copy / ".rewrite-copy").write_bytes(b"rewrite copy of wallet.dat\n")
        (copy / "wallet.dat").write_bytes(data[:len(data) // 2])
        listed = [w["name"] for w in node.listwalletdir()["wallets"]]
        assert "rw" in listed and "rw/wallet.dat.rewrite" not in listed, listed
        assert_raises_rpc_error(-18, "It is the copy folder of an interrupted rewrite, not a wallet.",
                                node.loadwallet, "rw/wallet.dat.rewrite")
        assert copy.exists()
        node.loadwallet("rw")
        assert_equal((copy / "wallet.dat").read_bytes(), data[:len(data) // 2])
        assert_equal(node.get_wallet_rpc("rw").getwalletinfo()["descriptors"], False)
        node.unloadwallet("rw")
        # What a rewrite cut off once its copy had replaced the file leaves: the marked folder alone.
        (copy / "wallet.dat").unlink()
        node.loadwallet("rw")
        assert not copy.exists()
        node.unloadwallet("rw")


if __name__ == "__main__":
    WalletMigrateLeftoversTest().main()
