#!/usr/bin/env python3
"""A migration is that of the wallet, whatever the spelling of its name, and so is the undo of one that was
killed.

- `migratewallet "wallet.dat"` of the unloaded default legacy wallet migrates the default wallet in place
  (the data file stays a file of the wallet directory, its side wallet is "default_wallet_watchonly"), and a
  `migratewallet ""` killed at every rename it makes is recovered by a start with `-wallet=wallet.dat`: the
  start comes up, the default wallet is whole (legacy or migrated) and no "wallet.dat.migrating" stays; so
  does a load of its side wallet "default_wallet_watchonly" before the default wallet after the same kills.
- Migrations of `lw` spelled "./lw", by its absolute path and "lw/", killed at every `ftruncate` and every
  `fdatasync` of its side wallets' creation, are undone by a load under another spelling (or by a start
  that names a side wallet "lw_watchonly/"): the side wallets, half-made or whole, go with the marks, and
  the next migration under the spelling makes them as "lw_watchonly" and "lw_solvables" beside the wallet.
- A keyless wallet named "lw_watchonly" that a user makes between a killed migration and the next load stays.
- A bare legacy file "s1.dat" whose migration fails after its storage moved (its side wallet's folder
  refused) comes back as the bare file it was."""

import shutil

from test_framework.faults import FaultPlan, call_rpc, k_values, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder

LEFTOVER_SUFFIXES = (".migrating", ".migration", ".migration-staging", ".migration-side", ".migration-copy")
SIDES = ("lw_watchonly", "lw_solvables")
BASE_ARGS = WALLET_NODE_ARGS + ["-keypool=2"]


class WalletMigrateSpellingsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        # The default wallet is loaded only where a test names it.
        self.extra_args = [BASE_ARGS + ["-nowallet"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")
        require_library(self.options.build_dir)

    def restore(self):
        shutil.rmtree(self.walletdir)
        shutil.copytree(self.saved, self.walletdir)
        (self.walletdir.parent / "settings.json").unlink(missing_ok=True)

    def leftovers(self):
        return sorted(str(p.relative_to(self.walletdir)) for p in self.walletdir.rglob("*")
                      if p.name.endswith(LEFTOVER_SUFFIXES))

    def killed_migration(self, plan, k, name):
        """Restores the saved wallets and migrates `name` under `plan` at K=`k`: the outcome."""
        node = self.nodes[0]
        self.restore()
        node.start(self.extra_args[0], env=plan.env(self.options.build_dir, self.options.tmpdir, k))
        node.wait_for_rpc_connection()
        plan.arm(self.options.tmpdir)
        outcome, result = call_rpc(node.migratewallet, name)
        if outcome == "gone":
            node.wait_until_stopped(expected_status=-9)
        else:
            assert_equal(outcome, "ok")
            self.stop_node(0)
        return outcome

    def count_calls(self, plan, name):
        assert_equal(self.killed_migration(plan, 0, name), "ok")
        return plan.count(self.options.tmpdir)

    def assert_wallet(self, name, addresses, descriptors=None):
        wallet = self.nodes[0].get_wallet_rpc(name)
        info = wallet.getwalletinfo()
        if descriptors is not None:
            assert_equal(info["descriptors"], descriptors)
        for address in addresses:
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        return info["descriptors"]

    def default_wallet_names(self):
        node = self.nodes[0]
        walletdir = self.walletdir
        self.log.info('migratewallet "wallet.dat" migrates the default wallet in place')
        self.restore()
        self.start_node(0)
        result = node.migratewallet("wallet.dat")
        assert_equal(result["wallet_name"], "")
        assert_equal(result["watchonly_name"], "default_wallet_watchonly")
        assert (walletdir / "wallet.dat").is_file()
        assert_equal((walletdir / "wallet.dat").read_bytes()[:16], b"SQLite format 3\0")
        self.assert_wallet("", self.default_addresses, descriptors=True)
        node.unloadwallet("")
        node.loadwallet("")
        self.assert_wallet("", self.default_addresses, descriptors=True)
        assert not self.leftovers(), self.leftovers()
        self.stop_node(0)
        self.start_node(0, BASE_ARGS + ["-wallet="])
        self.assert_wallet("", self.default_addresses, descriptors=True)
        self.stop_node(0)

        self.log.info('migratewallet "" killed at every rename, removal and making of a folder, then a start with -wallet=wallet.dat')
        plan = FaultPlan(calls="rename,unlink,rmdir,mkdir", action="kill", thread="httpworker", under=str(walletdir))
        count = self.count_calls(plan, "")
        outcomes = []
        for k in range(1, count + 1):
            assert_equal(self.killed_migration(plan, k, ""), "gone")
            self.start_node(0, BASE_ARGS + ["-wallet=wallet.dat"])
            loaded = node.listwallets()
            # The side wallet of a finished migration is in the start-up list.
            assert set(loaded) - {"default_wallet_watchonly"} == {"wallet.dat"}, loaded
            outcomes.append(self.assert_wallet("wallet.dat", self.default_addresses))
            assert not (walletdir / "wallet.dat.migrating").exists(), k
            assert not self.leftovers(), (k, self.leftovers())
            assert (walletdir / "wallet.dat").is_file()
            if not outcomes[-1]:
                assert not (walletdir / "default_wallet_watchonly").exists(), k
                assert_equal(loaded, ["wallet.dat"])
                assert_equal(node.migratewallet("")["wallet_name"], "")
                self.assert_wallet("", self.default_addresses, descriptors=True)
            self.stop_node(0)
        self.log.info("%d calls, killed at each: migrated %s", count, outcomes)
        assert False in outcomes and True in outcomes, outcomes

        self.log.info("The same kills, then the side wallet default_wallet_watchonly loaded before the default wallet")
        for k in range(1, count + 1):
            assert_equal(self.killed_migration(plan, k, ""), "gone")
            self.start_node(0)
            side_outcome, _ = call_rpc(node.loadwallet, "default_wallet_watchonly")
            node.loadwallet("")
            migrated = self.assert_wallet("", self.default_addresses)
            assert_equal(migrated, outcomes[k - 1])
            # The side wallet's load settled the default wallet's migration first: whole with it, or gone.
            assert_equal(side_outcome, "ok" if migrated else "error")
            assert not self.leftovers(), (k, self.leftovers())
            if not migrated:
                assert not (walletdir / "default_wallet_watchonly").exists(), k
                assert_equal(node.migratewallet("")["watchonly_name"], "default_wallet_watchonly")
            self.stop_node(0)

    def spelled_kills(self):
        node = self.nodes[0]
        walletdir = self.walletdir
        # The side wallets' folders: every call under a path beginning with "lw_".
        under = str(walletdir / "lw_")
        rows = [
            ("./lw", "lw/", "truncate"),
            (str(walletdir / "lw"), "./lw", "truncate"),
            ("lw/", str(walletdir / "lw"), "truncate"),
            ("./lw", "lw_watchonly/", "sync"),
        ]
        # A start that names a side wallet whose migration it undid says that the wallet is gone.
        node.expected_stderr.append("Warning: Skipping -wallet path that doesn't exist. Failed to load database path "
                                    "'%s/'. Path does not exist." % (walletdir / "lw_watchonly"))
        # The migration put the side wallets in the start-up list before it was killed.
        node.expected_stderr.append("Warning: Ignoring duplicate -wallet lw_watchonly.")
        for side in SIDES:
            node.expected_stderr.append("Warning: Skipping -wallet path that doesn't exist. Failed to load database path "
                                        "'%s'. Path does not exist." % (walletdir / side))
        for spelling, undo, calls in rows:
            plan = FaultPlan(calls=calls, action="kill", thread="httpworker", under=under)
            count = self.count_calls(plan, spelling)
            assert count > 0, (spelling, calls)
            outcomes = []
            for k in k_values(count, count + 1):
                if self.killed_migration(plan, k, spelling) == "ok":
                    # The last K: the migration ended before it.
                    assert_equal(k, count + 1)
                    continue
                if undo.startswith("lw_"):
                    # A start that names a side wallet settles its main migration first.
                    self.start_node(0, BASE_ARGS + ["-wallet=" + undo])
                    node.loadwallet("lw")
                    loaded = "lw"
                else:
                    self.start_node(0)
                    node.loadwallet(undo)
                    loaded = undo
                loaded_sides = {w.rstrip("/"): w for w in node.listwallets() if w.rstrip("/") in SIDES}
                migrated = self.assert_wallet(loaded, self.lw_addresses)
                outcomes.append(migrated)
                assert not self.leftovers(), (spelling, k, self.leftovers())
                if migrated:
                    # Killed after the commit: finished, with both side wallets whole.
                    for side in SIDES:
                        if side not in loaded_sides:
                            node.loadwallet(side)
                            loaded_sides[side] = side
                        info = node.get_wallet_rpc(loaded_sides[side]).getwalletinfo()
                        assert_equal(info["private_keys_enabled"], False)
                else:
                    assert not loaded_sides, (spelling, k, loaded_sides)
                    for side in SIDES:
                        assert not (walletdir / side).exists(), (spelling, k, side)
                    node.unloadwallet(loaded)
                    result = node.migratewallet(spelling)
                    assert_equal(result["wallet_name"], "lw")
                    assert_equal((result["watchonly_name"], result["solvables_name"]), SIDES)
                    self.assert_wallet("lw", self.lw_addresses, descriptors=True)
                assert not [p for p in (walletdir / "lw").iterdir() if p.name.endswith(("_watchonly", "_solvables"))], spelling
                self.stop_node(0)
            self.log.info("%s killed at each of %d %s calls of its side wallets, then %s: migrated %s", spelling,
                          count, calls, undo, outcomes)
            assert False in outcomes, outcomes

    def users_keyless_watchonly(self):
        node = self.nodes[0]
        walletdir = self.walletdir
        self.log.info("A user's keyless lw_watchonly made after a killed migration stays")
        # Killed at the making of the first side wallet's folder: the mark lists the name as free.
        plan = FaultPlan(calls="mkdir", action="kill", thread="httpworker", under=str(walletdir / "lw_"))
        assert_equal(self.killed_migration(plan, 1, "./lw"), "gone")
        assert (walletdir / "lw" / "wallet.dat.migration").exists()
        self.start_node(0)
        user = create_wallet(node, "lw_watchonly", disable_private_keys=True, blank=True)
        user.importdescriptors([{"desc": self.foreign_desc, "timestamp": "now", "label": "user's"}])
        node.unloadwallet("lw_watchonly")
        node.loadwallet("lw")
        self.assert_wallet("lw", self.lw_addresses, descriptors=False)
        node.loadwallet("lw_watchonly")
        user = node.get_wallet_rpc("lw_watchonly")
        assert_equal(user.getaddressinfo(self.foreign_address)["labels"], ["user's"])
        node.unloadwallet("lw_watchonly")
        node.unloadwallet("lw")
        assert_raises_rpc_error(-4, "already exists", node.migratewallet, "lw")
        self.assert_wallet_after_reload("lw")
        self.stop_node(0)

    def assert_wallet_after_reload(self, name):
        node = self.nodes[0]
        if name not in node.listwallets():
            node.loadwallet(name)
        self.assert_wallet(name, self.lw_addresses, descriptors=False)
        node.unloadwallet(name)

    def bare_file_rollback(self):
        node = self.nodes[0]
        walletdir = self.walletdir
        self.log.info("A failed migration of the bare file s1.dat puts it back as the bare file")
        self.restore()
        before = (walletdir / "s1.dat").read_bytes()
        plan = FaultPlan(calls="mkdir", action="EACCES", thread="httpworker", under=str(walletdir / "s1.dat_"))
        for loaded in (False, True):
            self.restore()
            node.start(self.extra_args[0], env=plan.env(self.options.build_dir, self.options.tmpdir, 1))
            node.wait_for_rpc_connection()
            if loaded:
                node.loadwallet("s1.dat")
            plan.arm(self.options.tmpdir)
            outcome, result = call_rpc(node.migratewallet, "s1.dat")
            assert_equal(outcome, "error")
            assert plan.fired(self.options.tmpdir), "the side wallet's folder was refused"
            assert (walletdir / "s1.dat").is_file(), result
            assert (walletdir / "s1.dat").read_bytes()[12:16] == before[12:16], "a Berkeley DB file again"
            assert_equal(node.listwallets(), ["s1.dat"] if loaded else [])
            assert not self.leftovers(), self.leftovers()
            assert not (walletdir / "s1.dat_watchonly").exists()
            assert len(list(walletdir.glob("s1.dat_*.legacy.bak"))) == 1
            if not loaded:
                node.loadwallet("s1.dat")
            self.assert_wallet("s1.dat", [self.s1_address], descriptors=False)
            self.stop_node(0)
            for backup in walletdir.glob("s1.dat_*.legacy.bak"):
                backup.unlink()

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        self.saved = self.walletdir.parent / "saved"

        foreign = create_wallet(node, "foreign", descriptors=False)
        self.foreign_address = foreign.getnewaddress("", "legacy")
        foreign_pub = foreign.getaddressinfo(foreign.getnewaddress("", "legacy"))["pubkey"]
        self.foreign_desc = node.getdescriptorinfo("addr(%s)" % self.foreign_address)["descriptor"]
        node.unloadwallet("foreign")

        lw = create_wallet(node, "lw", descriptors=False)
        self.lw_addresses = [lw.getnewaddress("", "legacy") for _ in range(2)]
        lw.importaddress(self.foreign_address)
        lw.addmultisigaddress(2, [lw.getaddressinfo(self.lw_addresses[0])["pubkey"], foreign_pub], "shared")
        node.unloadwallet("lw")

        default = create_wallet(node, "", descriptors=False)
        self.default_addresses = [default.getnewaddress("", "legacy") for _ in range(2)]
        default.importaddress(self.foreign_address)
        node.unloadwallet("")

        s1 = create_wallet(node, "making_s1", descriptors=False)
        self.s1_address = s1.getnewaddress("", "legacy")
        s1.importaddress(self.foreign_address)
        node.unloadwallet("making_s1")
        self.stop_node(0)
        (self.walletdir / "making_s1" / "wallet.dat").rename(self.walletdir / "s1.dat")
        shutil.rmtree(self.walletdir / "making_s1")
        shutil.copytree(self.walletdir, self.saved)

        self.bare_file_rollback()
        self.users_keyless_watchonly()
        self.default_wallet_names()
        self.spelled_kills()
        self.restore()
        self.start_node(0)


if __name__ == "__main__":
    WalletMigrateSpellingsTest().main()
