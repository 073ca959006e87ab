#!/usr/bin/env python3
"""A migratewallet killed, or failed by a full disk, at any of its file-system calls is finished or undone by
the next load of the wallet, at start-up or by loadwallet, and that recovery may itself be killed at any of its
calls. The kills and refused writes come from the preloaded fault library (test_framework/faults.py), counted
on the RPC thread (the migration) or the main thread (the recovery at start-up) and only under the wallet
directory.

Three wallets: one in a folder of its own that watches a foreign address and can solve a 2-of-2 multisig
(so the migration makes both a "_watchonly" and a "_solvables" side wallet), an encrypted one migrated with
its passphrase, and a bare legacy file at the top of the wallet directory whose Berkeley DB environment
another legacy file shares (whose killed migration's new wallet folder also gets a probe file of the node's
own, ".tmp_<n>", before the next start). For each, the calls of one whole migration are counted; the K
tried are k_values(count, LIMIT, seed): every K when the calls are few, else the first and last few (where
the marks and the copies are made and removed) and a seeded spread over the middle; the seed is printed and
taken from VESSARO_FAULT_SEED to repeat a run. A migration killed at one of its syncs (a sample of them, from
the first on) and asked for again at once after the next start, the wallet not loaded first, migrates: the
undo of the kill, which puts the legacy file back, comes before the file is claimed. After each kill the node
starts without the library and loads the wallet: it loads with every address it had, migrated or legacy, and migratewallet succeeds; no mark,
staging folder, temporary copy or side wallet of a migration that did not commit stays; no file but the
wallet file and the migration's backups holds an old private key, and once the wallet is encrypted and
unloaded none but the backups does. A full disk (every write from K on refused) answers an error only with
the wallet legacy and whole, success only with it migrated; so does one refused opening of the first
wallet's file or of a file named after it (among them the reopening of its converted file and the reading of
its marks). Every K of one refused opening under the first wallet's folder (its old environment's lock and
log among them, opened last, in the retirement of that environment) answers success only with no key of the
legacy wallet in any file but the new wallet and the backup, or with the migration's mark left for the next
load, which retires the environment and removes the mark; this runs on one node, the plan aimed again for
each K. The start-ups that recover a killed migration of the first and the third wallet are then killed
at a sample of their own calls, and the start after that recovers."""

import shutil

from test_framework.faults import CHANGING_CALLS, FaultPlan, call_rpc, k_values, require_library, seed_from_env
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import FailedToStartError
from test_framework.util import assert_equal
from test_framework.wallet_util import (WALLET_NODE_ARGS, create_wallet, dumped_keys, secret_counts_in_files,
                                        wallet_folder)

ADDRESSES = 6
PASS = "killed migration passphrase"
LIMIT = 14
SYNC_LIMIT = 24
FULL_DISK_LIMIT = 8
FOLDER_OPEN_LIMIT = 80
RECOVERY_POINTS = (0.2, 0.5, 0.9)
RECOVERY_LIMIT = 8
FULL_DISK_CALLS = "write,sync,rename,mkdir,truncate"
LEFTOVER_SUFFIXES = (".migrating", ".migration", ".migration-staging", ".migration-side", ".migration-copy", ".tmp")


class WalletMigrateKilledTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=3"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")
        require_library(self.options.build_dir)

    def legacy_wallet(self, node, name, encrypted=False):
        """A legacy wallet `name` with ADDRESSES addresses, unloaded: (its addresses, its keys' secret bytes)."""
        wallet = create_wallet(node, name, descriptors=False)
        addresses = [wallet.getnewaddress("label %d" % i, "legacy") for i in range(ADDRESSES)]
        dump = self.walletdir / ("%s-dump.txt" % name)
        wallet.dumpwallet(str(dump))
        secrets = set(dumped_keys(dump).values())
        dump.unlink()
        if encrypted:
            wallet.encryptwallet(PASS)
            wallet.walletpassphrase(PASS, 100)
        return wallet, addresses, secrets

    def restore(self):
        shutil.rmtree(self.walletdir)
        shutil.copytree(self.saved, self.walletdir)
        (self.walletdir.parent / "settings.json").unlink(missing_ok=True)

    def start_under(self, plan, at, args=None, armed=False):
        node = self.nodes[0]
        env = plan.env(self.options.build_dir, self.options.tmpdir, at)
        if armed:
            plan.arm(self.options.tmpdir)
        node.start(args, env=env)

    def migrate_under(self, plan, at, case):
        """Migrates the case's wallet under `plan` at K=`at`: ("ok"|"error"|"gone", result)."""
        node = self.nodes[0]
        self.restore()
        self.start_under(plan, at)
        node.wait_for_rpc_connection()
        if case.get("before"):
            case["before"](node)
        plan.arm(self.options.tmpdir)
        outcome, result = call_rpc(node.migratewallet, case["name"], *case["args"])
        if outcome == "gone":
            node.wait_until_stopped(expected_status=-9)
        else:
            self.stop_node(0)
        return outcome, result

    def left_in_place(self, case):
        """The marks, staging folders and temporary copies under the wallet directory."""
        return sorted(str(p.relative_to(self.walletdir)) for p in self.walletdir.rglob("*")
                      if p.name.endswith(LEFTOVER_SUFFIXES) and not p.name.startswith(".tmp_"))

    def check_recovered(self, case, startup, expect=None):
        """Starts the node without the library, loads the case's wallet (at start-up or by loadwallet), checks
        it and the folder, migrates it if it is legacy again, checks the folder once more and stops."""
        node = self.nodes[0]
        name = case["name"]
        self.start_node(0, self.extra_args[0] + (["-wallet=%s" % name] if startup else []))
        if name not in node.listwallets():
            node.loadwallet(name)
        wallet = node.get_wallet_rpc(name)
        migrated = wallet.getwalletinfo()["descriptors"]
        if expect is not None:
            assert_equal(migrated, expect)
        for address in case["addresses"]:
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        left = self.left_in_place(case)
        assert not left, left
        if not migrated:
            for side in ("_watchonly", "_solvables"):
                assert not (self.walletdir / (name + side)).exists(), name + side
            node.migratewallet(name, *case["args"])
            wallet = node.get_wallet_rpc(name)
        assert_equal(wallet.getwalletinfo()["descriptors"], True)
        for address in case["addresses"]:
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        for side in case["sides"]:
            if side not in node.listwallets():
                node.loadwallet(side)
            assert_equal(node.get_wallet_rpc(side).getwalletinfo()["private_keys_enabled"], False)
        left = self.left_in_place(case)
        assert not left, left
        folder = case["folder"]
        found = {p: n for p, n in secret_counts_in_files(folder, case["secrets"]).items()
                 if p != case["file"] and not p.endswith(".legacy.bak")}
        assert not found, found
        if not case["args"]:
            wallet.encryptwallet(PASS)
        node.unloadwallet(name)
        found = {p: n for p, n in secret_counts_in_files(folder, case["secrets"]).items()
                 if not p.endswith(".legacy.bak")}
        assert not found, found
        if case.get("after"):
            case["after"](node)
        self.stop_node(0)
        return migrated

    def kill_matrix(self, case, seed):
        plan = FaultPlan(calls=CHANGING_CALLS, action="kill", thread="httpworker", under=self.walletdir)
        outcome, _ = self.migrate_under(plan, 0, case)
        assert_equal(outcome, "ok")
        count = plan.count(self.options.tmpdir)
        ks = k_values(count, LIMIT, seed)
        outcomes = []
        for i, k in enumerate(ks):
            outcome, result = self.migrate_under(plan, k, case)
            fired = plan.fired(self.options.tmpdir)
            if fired is None:
                assert_equal(outcome, "ok")
            else:
                assert_equal(outcome, "gone")
            if case.get("killed"):
                case["killed"]()
            outcomes.append("finished" if self.check_recovered(case, startup=i % 2 == 0) else "undone")
        self.log.info("%s: %d calls, killed at %s: %s", case["name"], count, ks, outcomes)
        assert "undone" in outcomes and "finished" in outcomes, outcomes

    def sync_kill_rerun_matrix(self, case, seed):
        """The migration killed at its syncs (k_values(count, SYNC_LIMIT, seed) of them), and migratewallet asked
        again at once after the start (the wallet not loaded first): it migrates, or, where the settling of the
        kill finished the migration, answers that the wallet is a descriptor wallet already."""
        node = self.nodes[0]
        plan = FaultPlan(calls="sync", action="kill", thread="httpworker", under=self.walletdir)
        outcome, _ = self.migrate_under(plan, 0, case)
        assert_equal(outcome, "ok")
        count = plan.count(self.options.tmpdir)
        outcomes = []
        for k in k_values(count, SYNC_LIMIT, seed):
            outcome, result = self.migrate_under(plan, k, case)
            if plan.fired(self.options.tmpdir) is None:
                assert_equal(outcome, "ok")
                continue
            assert_equal(outcome, "gone")
            if case.get("killed"):
                case["killed"]()
            self.start_node(0)
            assert case["name"] not in node.listwallets()
            outcome, result = call_rpc(node.migratewallet, case["name"], *case["args"])
            if outcome == "ok":
                outcomes.append("migrated")
            else:
                assert_equal((outcome, result.error["message"]), ("error", "Error: This wallet is already a descriptor wallet"))
                outcomes.append("finished")
                node.loadwallet(case["name"])
            wallet = node.get_wallet_rpc(case["name"])
            assert_equal(wallet.getwalletinfo()["descriptors"], True)
            for address in case["addresses"]:
                assert_equal(wallet.getaddressinfo(address)["ismine"], True)
            left = self.left_in_place(case)
            assert not left, (k, left)
            self.stop_node(0)
        self.log.info("%s: %d syncs, killed at a sample and migrated again at once: %s", case["name"], count, outcomes)
        assert "migrated" in outcomes, outcomes

    def refused_matrix(self, case, plan, seed):
        outcome, _ = self.migrate_under(plan, 0, case)
        assert_equal(outcome, "ok")
        answers = []
        for i, k in enumerate(k_values(plan.count(self.options.tmpdir), FULL_DISK_LIMIT, seed)):
            outcome, result = self.migrate_under(plan, k, case)
            assert outcome in ("ok", "error"), (k, outcome, result)
            answers.append(outcome)
            self.check_recovered(case, startup=i % 2 == 1, expect=outcome == "ok")
        self.log.info("%s under %r: %s", case["name"], plan, answers)

    def refused_open_matrix(self, case, seed):
        """One refused opening at every K of the opens under the case's folder (some fifty: k_values(count,
        FOLDER_OPEN_LIMIT, seed) takes every one), on one node started once."""
        node = self.nodes[0]
        workdir = self.options.tmpdir
        folder = case["folder"]
        mark = folder / (case["file"] + ".migration")

        def keys_outside():
            return {p: n for p, n in secret_counts_in_files(folder, case["secrets"]).items()
                    if p != case["file"] and not p.endswith(".legacy.bak")}

        plan = FaultPlan(calls="open", action="EACCES", thread="httpworker", under=folder)
        self.restore()
        node.start(env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
        node.wait_for_rpc_connection()
        assert keys_outside(), "the legacy environment's log holds the keys before the migration"
        plan.rearm(workdir, 0)
        assert_equal(call_rpc(node.migratewallet, case["name"], *case["args"])[0], "ok")
        count = plan.count(workdir)
        plan.disarm(workdir)
        answers = []
        for k in k_values(count, FOLDER_OPEN_LIMIT, seed):
            for loaded in node.listwallets():
                node.unloadwallet(loaded)
            self.restore()
            plan.rearm(workdir, k)
            outcome, result = call_rpc(node.migratewallet, case["name"], *case["args"])
            fired = plan.fired(workdir)
            plan.disarm(workdir)
            assert outcome in ("ok", "error"), (k, outcome, result)
            answers.append(outcome)
            if outcome == "ok":
                assert mark.exists() or not keys_outside(), (k, fired, keys_outside())
            for loaded in node.listwallets():
                node.unloadwallet(loaded)
            node.loadwallet(case["name"])
            wallet = node.get_wallet_rpc(case["name"])
            assert_equal(wallet.getwalletinfo()["descriptors"], outcome == "ok")
            for address in case["addresses"]:
                assert_equal(wallet.getaddressinfo(address)["ismine"], True)
            node.unloadwallet(case["name"])
            assert not mark.exists(), (k, fired)
            if outcome == "ok":
                assert not keys_outside(), (k, fired, keys_outside())
        self.log.info("%s: %d opens under its folder, one refused at each of %d: %s", case["name"], count,
                      len(answers), answers)
        self.stop_node(0)

    def recovery_matrix(self, case, seed):
        """Kills of the start-up recovery of the case's migration killed early, half-way and late (at the first K
        from each point whose kill left a mark), at a sample of the start-up's calls: k_values(calls,
        RECOVERY_LIMIT, seed), the recovery's own calls coming first."""
        migrate_plan = FaultPlan(calls=CHANGING_CALLS, action="kill", thread="httpworker", under=self.walletdir)
        # The start-up loads its wallets on the main thread, which keeps the program's name.
        recover_plan = FaultPlan(calls=CHANGING_CALLS, action="kill", thread="vessarod", under=self.walletdir)
        startup = self.extra_args[0] + ["-wallet=%s" % case["name"]]
        node = self.nodes[0]
        outcome, _ = self.migrate_under(migrate_plan, 0, case)
        count = migrate_plan.count(self.options.tmpdir)
        tried = 0
        for point in RECOVERY_POINTS:
            # The first K from that point of the migration on whose kill left something to recover.
            k = max(1, int(count * point))
            while k <= count:
                self.migrate_under(migrate_plan, k, case)
                if self.left_in_place(case):
                    break
                k += max(1, count // 50)
            if k > count:
                continue
            tried += 1
            killed = self.walletdir.parent / "killed"
            shutil.rmtree(killed, ignore_errors=True)
            shutil.copytree(self.walletdir, killed)
            self.start_under(recover_plan, 0, startup, armed=True)
            node.wait_for_rpc_connection()
            self.stop_node(0)
            recovery_calls = recover_plan.count(self.options.tmpdir)
            for j in k_values(recovery_calls, RECOVERY_LIMIT, seed)[:-1]:
                shutil.rmtree(self.walletdir)
                shutil.copytree(killed, self.walletdir)
                (self.walletdir.parent / "settings.json").unlink(missing_ok=True)
                self.start_under(recover_plan, j, startup, armed=True)
                try:
                    # A start-up may make a few calls fewer than the counted one: then it comes up whole.
                    node.wait_for_rpc_connection()
                    self.stop_node(0)
                except FailedToStartError as e:
                    assert "status -9" in str(e), e
                self.check_recovered(case, startup=j % 2 == 0)
            self.log.info("%s killed at %d: its recovery of %d calls killed at each of a sample", case["name"], k,
                          recovery_calls)
        assert tried > 0

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        self.saved = self.walletdir.parent / "saved"
        seed = seed_from_env()
        self.log.info("seed %d (VESSARO_FAULT_SEED repeats it)", seed)

        foreign = create_wallet(node, "foreign", descriptors=False)
        foreign_address = foreign.getnewaddress("", "legacy")
        foreign_pub = foreign.getaddressinfo(foreign.getnewaddress("", "legacy"))["pubkey"]
        node.unloadwallet("foreign")

        wallet, k_addresses, k_secrets = self.legacy_wallet(node, "k")
        wallet.importaddress(foreign_address)
        own_pub = wallet.getaddressinfo(k_addresses[0])["pubkey"]
        wallet.addmultisigaddress(2, [own_pub, foreign_pub], "shared")
        node.unloadwallet("k")
        _, e_addresses, e_secrets = self.legacy_wallet(node, "e", encrypted=True)
        node.unloadwallet("e")
        _, b_addresses, b_secrets = self.legacy_wallet(node, "making_b")
        node.unloadwallet("making_b")
        _, o_addresses, _ = self.legacy_wallet(node, "making_o")
        node.unloadwallet("making_o")
        for made, file in (("making_b", "b.dat"), ("making_o", "o.dat")):
            (self.walletdir / made / "wallet.dat").rename(self.walletdir / file)
            shutil.rmtree(self.walletdir / made)
        node.loadwallet("o.dat")
        node.loadwallet("b.dat")
        node.get_wallet_rpc("b.dat").getnewaddress()
        node.unloadwallet("b.dat")
        node.unloadwallet("o.dat")
        self.stop_node(0)
        shutil.copytree(self.walletdir, self.saved)

        def other_loaded(node):
            node.loadwallet("o.dat")

        def other_works(node):
            if "o.dat" not in node.listwallets():
                node.loadwallet("o.dat")
            other = node.get_wallet_rpc("o.dat")
            assert_equal(other.getaddressinfo(o_addresses[0])["ismine"], True)
            other.getnewaddress()
            node.unloadwallet("o.dat")

        def node_probe():
            # What the node's own check of a writable folder leaves when it is killed: not the migration's,
            # and no reason to leave a wallet half-undone.
            if (self.walletdir / "b.dat").is_dir():
                (self.walletdir / "b.dat" / ".tmp_1234567").write_bytes(b"")

        cases = [
            dict(name="k", args=(), folder=self.walletdir / "k", file="wallet.dat", addresses=k_addresses,
                 secrets=k_secrets, sides=["k_watchonly", "k_solvables"]),
            dict(name="e", args=(PASS,), folder=self.walletdir / "e", file="wallet.dat", addresses=e_addresses,
                 secrets=e_secrets, sides=[]),
            dict(name="b.dat", args=(), folder=self.walletdir, file="b.dat/wallet.dat", addresses=b_addresses,
                 secrets=b_secrets, sides=[], before=other_loaded, after=other_works, killed=node_probe),
        ]
        # A start-up that undoes a migration lists the side wallets it removed no more; one that loads a side
        # wallet whose migration it undid first says so.
        for side in ("k_watchonly", "k_solvables"):
            node.expected_stderr.append("Warning: Skipping -wallet path that doesn't exist. Failed to load database "
                                        "path '%s'. Path does not exist." % (self.walletdir / side))
        for case in cases:
            self.log.info("Migrations of %s killed at each sync and asked again at once", case["name"])
            self.sync_kill_rerun_matrix(case, seed)
        for case in cases:
            self.log.info("Killed migrations of %s", case["name"])
            self.kill_matrix(case, seed)
        for case in cases:
            self.log.info("Migrations of %s on a full disk", case["name"])
            # A full disk refuses what takes space; removing a file or a folder still works.
            self.refused_matrix(case, FaultPlan(calls=FULL_DISK_CALLS, action="ENOSPC", persist=True, thread="httpworker",
                                                under=self.walletdir), seed)
        self.log.info("Migrations of k whose opening of its wallet file, or of a file named after it, is refused once")
        # Paths that begin with the wallet file's: the file and its journal, the staging folder, the marks and the
        # temporary copies.
        self.refused_matrix(cases[0], FaultPlan(calls="open", action="EACCES", thread="httpworker",
                                                under=self.walletdir / "k" / "wallet.dat"), seed)
        self.log.info("Migrations of k whose opening of any file under its folder is refused once")
        self.refused_open_matrix(cases[0], seed)
        for case in (cases[0], cases[2]):
            self.log.info("Killed recoveries of killed migrations of %s", case["name"])
            self.recovery_matrix(case, seed)
        self.start_node(0)


if __name__ == "__main__":
    WalletMigrateKilledTest().main()
