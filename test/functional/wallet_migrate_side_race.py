#!/usr/bin/env python3
"""A migration killed after it made its "_watchonly" side wallet is settled once, whichever of the two
wallets is loaded first: `loadwallet lw` and `loadwallet lw_watchonly`, sent at the same moment from two
clients, never both recover the migration (one "Recovering the interrupted migration" line per round),
and afterwards the main wallet loads with every address it had and the side wallet exists exactly when
the migration had committed (then watching the foreign address).

The killed states come from the fault-injection library: the calls that change files under the wallet
directory made by the RPC thread of one migratewallet are counted, and the migration is killed at
sixteen K spread evenly over the later two thirds of them (where the side wallet exists); each kill that
leaves the side wallet marked and the migration's mark is raced ROUNDS times, the node started once per
round, from a copy of the killed folders. Both kinds of state must come up: a migration that committed
(finished by the load) and one that did not (undone)."""

import json
import shutil
import threading

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet

ROUNDS = 4
CANDIDATES = 16
ADDRESSES = 3
RECOVERING = "Recovering the interrupted migration of"
# What an operation refused a held claim answers: the other load holds the wallet meanwhile.
ALREADY_LOADING = "Wallet already loading."
CALL_TIMEOUT = 60


class WalletMigrateSideRaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=3"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = node.chain_dir / "wallets"
        self.settings = node.chain_dir / "settings.json"
        self.saved = self.walletdir.parent / "saved"

        self.log.info("A legacy wallet that watches a foreign address, so its migration makes a side wallet")
        lw = create_wallet(node, "lw", descriptors=False)
        self.addresses = [lw.getnewaddress("", "legacy") for _ in range(ADDRESSES)]
        other = create_wallet(node, "other")
        self.foreign = other.getnewaddress()
        node.unloadwallet("other")
        lw.importaddress(self.foreign, "foreign", False)
        node.unloadwallet("lw")
        self.stop_node(0)
        shutil.copytree(self.walletdir / "lw", self.saved / "legacy" / "lw")

        plan = FaultPlan(action="kill", thread="httpworker", under=self.walletdir)
        self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, 0))
        plan.arm(self.options.tmpdir)
        node.migratewallet("lw")
        total = plan.count(self.options.tmpdir)
        self.stop_node(0)
        self.log.info("The migration makes %d counted calls", total)

        kinds = set()
        low = total // 3
        for i in range(CANDIDATES):
            k = total - (total - low) * i // CANDIDATES
            if not self.killed_state(plan, k):
                continue
            for _ in range(ROUNDS):
                migrated = self.race_round(k)
            self.log.info("Killed at K=%d: %d rounds of both loads at once, the migration %s", k, ROUNDS,
                          "finished" if migrated else "undone")
            kinds.add(migrated)
        # Both ways of settling are raced: the finish after the commit, and the undo before it.
        assert_equal(kinds, {False, True})

    def reset(self, folder="legacy"):
        """The wallet folders as saved in `folder`."""
        for name in ("lw", "lw_watchonly"):
            shutil.rmtree(self.walletdir / name, ignore_errors=True)
            if (self.saved / folder / name).exists():
                shutil.copytree(self.saved / folder / name, self.walletdir / name)
        # No wallet is loaded at start-up: the start would settle the migration before the race.
        settings = json.loads(self.settings.read_text()) if self.settings.exists() else {}
        settings.pop("wallet", None)
        self.settings.write_text(json.dumps(settings))

    def killed_state(self, plan, k):
        """Kills the migration of the legacy copy at the k-th call; keeps what it left when the side
        wallet and the migration are both still marked."""
        node = self.nodes[0]
        self.reset()
        self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, k))
        plan.arm(self.options.tmpdir)
        outcome, _ = call_rpc(node.migratewallet, "lw")
        if outcome != "gone":
            self.stop_node(0)
            return False
        node.wait_until_stopped(expected_status=-9)
        marked = ((self.walletdir / "lw_watchonly" / ".migration-side").exists()
                  and (self.walletdir / "lw" / "wallet.dat.migration").exists())
        if marked:
            for name in ("lw", "lw_watchonly"):
                shutil.copytree(self.walletdir / name, self.saved / str(k) / name)
        return marked

    def race_round(self, k):
        node = self.nodes[0]
        self.reset(str(k))
        self.start_node(0)
        log_start = node.debug_log_path.stat().st_size
        barrier = threading.Barrier(2)
        answers = {}

        def load(name):
            client = AuthServiceProxy(node.url(), timeout=CALL_TIMEOUT)
            barrier.wait()
            try:
                answers[name] = ("ok", client.loadwallet(name))
            except JSONRPCException as e:
                answers[name] = ("error", e.error["message"])

        threads = [threading.Thread(target=load, args=(name,)) for name in ("lw", "lw_watchonly")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # A load refused because the other one held a claim it needed works once that one has ended.
        for name in ("lw", "lw_watchonly"):
            if answers[name] == ("error", ALREADY_LOADING):
                answers[name] = call_rpc(node.loadwallet, name)
                if answers[name][0] == "error":
                    answers[name] = ("error", answers[name][1].error["message"])
        with open(node.debug_log_path, "rb") as f:
            f.seek(log_start)
            log = f.read().decode(errors="replace")
        assert_equal(log.count(RECOVERING), 1)
        assert "its backup is gone" not in log, log
        assert_equal(answers["lw"][0], "ok")
        lw = node.get_wallet_rpc("lw")
        migrated = lw.getwalletinfo()["descriptors"]
        for address in self.addresses:
            assert_equal(lw.getaddressinfo(address)["ismine"], True)
        if migrated:
            # The side wallet stays: loaded by its own call, or loadable now.
            if answers["lw_watchonly"][0] != "ok":
                node.loadwallet("lw_watchonly")
            # A wallet without private keys counts what it watches as its own.
            side = node.get_wallet_rpc("lw_watchonly")
            assert_equal(side.getwalletinfo()["private_keys_enabled"], False)
            assert_equal(side.getaddressinfo(self.foreign)["ismine"], True)
            assert not (self.walletdir / "lw_watchonly" / ".migration-side").exists()
        else:
            # Undone: the side wallet went with the migration, and lw watches the address again.
            assert answers["lw_watchonly"][0] == "error", answers["lw_watchonly"]
            assert not (self.walletdir / "lw_watchonly").exists()
            assert_equal(lw.getaddressinfo(self.foreign)["iswatchonly"], True)
        assert not (self.walletdir / "lw" / "wallet.dat.migration").exists()
        assert_equal(sorted(node.listwallets()), ["lw", "lw_watchonly"] if migrated else ["lw"])
        self.stop_node(0)
        return migrated


if __name__ == "__main__":
    WalletMigrateSideRaceTest().main()
