#!/usr/bin/env python3
"""A wallet command whose commit cannot be synced answers what its wallet file holds.

A commit's journal is synced before the file is written and again once the commit has truncated it; when
that last sync fails, the database's answer is an error although the commit is in the file. Each command
below runs once for each K of its wallet journal's syncs on the command's own RPC thread (every K up to
16 runs, else a seeded sample from k_values; the seed is logged and VESSARO_FAULT_SEED repeats it), each
time from the same saved wallets, with the K-th sync failing with EIO. The library is re-armed for each run
rather than the node restarted, except for the commands that change the pool, which start from a fresh node
with an empty pool. Then the wallet, in the session and read again from its file (unloaded and loaded),
holds what the answer said: sendtoaddress and bumpfee answered "failed" only for a payment that is neither
in the wallet nor in the pool, also once the reload has offered the wallet's transactions again, so paying
again never pays twice; lockunspent's lock, walletpassphrasechange's new passphrase and encryptwallet's
encryption are there exactly when the answer says so. Every command works again afterwards.
"""

import shutil

from test_framework.faults import FaultPlan, call_rpc, k_values, require_library, seed_from_env
from test_framework.messages import COIN
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, wallet_folder

WALLETS = ("w", "e", "p")
BASE_ARGS = WALLET_NODE_ARGS + ["-persistmempool=0", "-fallbackfee=0.0002"]
NODE_ARGS = BASE_ARGS + ["-wallet=%s" % name for name in WALLETS]
OLD, NEW = "old passphrase", "new passphrase"


class WalletCommitSyncFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [BASE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        self.seed = seed_from_env()
        self.log.info("k_values seed %d", self.seed)
        w = create_wallet(node, "w")
        create_wallet(node, "e", passphrase=OLD)
        create_wallet(node, "p")
        funder = Funder(node)
        self.coins = [funder.pay_to(w.getnewaddress(), 2 * COIN) for _ in range(3)]
        funder.confirm()
        self.to_bump = w.sendtoaddress(address=ANYONE_CAN_SPEND_ADDRESS, amount=1, replaceable=True)
        spent = {(i["txid"], i["vout"]) for i in node.getrawtransaction(self.to_bump, True)["vin"]}
        self.lock_coin = next(c for c in self.coins if (c.txid, c.vout) not in spent)
        self.stop_node(0)
        self.saved = {name: self.options.tmpdir + "/saved-" + name for name in WALLETS}
        for name in WALLETS:
            shutil.copytree(wallet_folder(node, name), self.saved[name])
        self.start_node(0, NODE_ARGS)
        self.baseline = len(node.get_wallet_rpc("w").listtransactions(count=1000))

        self.sweep("sendtoaddress", "w", self.send, self.check_send, pool_changes=True)
        self.sweep("bumpfee", "w", self.bump, self.check_bump, pool_changes=True)
        self.sweep("lockunspent", "w", self.lock, self.check_lock, pool_changes=False)
        self.sweep("walletpassphrasechange", "e", self.change_passphrase, self.check_passphrase, pool_changes=False,
                   again=self.change_passphrase_again)
        self.sweep("encryptwallet", "p", self.encrypt, self.check_encrypted, pool_changes=False)

    def restore(self, names):
        node = self.nodes[0]
        for name in names:
            shutil.rmtree(wallet_folder(node, name))
            shutil.copytree(self.saved[name], wallet_folder(node, name))

    def fresh_start(self, plan):
        """The node from the saved wallets, with an empty pool, under the library re-armed for each run."""
        if self.nodes[0].running:
            self.stop_node(0)
        self.restore(WALLETS)
        self.start_node(0, NODE_ARGS, env=plan.env(self.options.build_dir, self.options.tmpdir, 0, rearm=True))
        # The wallet offers its unconfirmed payment to the pool once loaded, on a thread of its own: the
        # checks compare the pool with what the command left, so they wait for it first.
        node = self.nodes[0]
        wait_until(lambda: self.to_bump in node.getrawmempool(), what="the wallet's payment back in the pool")

    def reload(self, name, restore=False):
        """The wallet read again from its file (after putting the saved one back, when asked)."""
        node = self.nodes[0]
        node.unloadwallet(name)
        if restore:
            self.restore([name])
        node.loadwallet(name)
        return node.get_wallet_rpc(name)

    def sweep(self, name, wallet, run, check, pool_changes, again=None):
        """Runs the command at every K; a command that changes the pool needs a fresh node each time, the
        others only their wallet put back."""
        node = self.nodes[0]
        journal = wallet_folder(node, wallet) / "wallet.dat-journal"
        plan = FaultPlan(calls="sync", action="EIO", thread="httpworker", under=journal)
        workdir = self.options.tmpdir
        self.fresh_start(plan)
        plan.rearm(workdir, 0)
        assert_equal(call_rpc(run, node.get_wallet_rpc(wallet))[0], "ok")
        total = plan.count(workdir)
        plan.disarm(workdir)
        assert total > 0, name
        ks = k_values(total, limit=16, seed=self.seed)
        self.log.info("%s: %d journal syncs, K in %s", name, total, ks)
        answers = set()
        for k in ks:
            if pool_changes:
                self.fresh_start(plan)
                rpc = node.get_wallet_rpc(wallet)
            else:
                rpc = self.reload(wallet, restore=True)
            plan.rearm(workdir, k)
            outcome, value = call_rpc(run, rpc)
            fired = plan.fired(workdir)
            plan.disarm(workdir)
            self.log.info("%s at K=%d: %s %s", name, k, outcome, value)
            assert outcome in ("ok", "error"), (name, k, outcome, value)
            assert_equal(fired is None, k == total + 1)
            # In the session, and read again from the file, the wallet holds what the answer said.
            check(rpc, outcome, value)
            check(self.reload(wallet), outcome, value)
            # The command works again.
            if outcome == "error":
                assert_equal(call_rpc(again or run, node.get_wallet_rpc(wallet))[0], "ok")
            answers.add(outcome)
        assert_equal(answers, {"ok", "error"})

    # sendtoaddress: a payment answered "failed" is nowhere, one answered with its txid is kept and sent.
    def send(self, rpc):
        return rpc.sendtoaddress(address=ANYONE_CAN_SPEND_ADDRESS, amount=1)

    def new_transactions(self, rpc):
        return [t["txid"] for t in rpc.listtransactions(count=1000)][self.baseline:]

    def check_send(self, rpc, outcome, value):
        pool = self.nodes[0].getrawmempool()
        if outcome == "ok":
            assert_equal(self.new_transactions(rpc), [value])
            assert value in pool
        else:
            assert_equal(self.new_transactions(rpc), [])
            assert_equal(pool, [self.to_bump])

    # bumpfee: the replacement is kept and sent exactly when the answer names it.
    def bump(self, rpc):
        return rpc.bumpfee(self.to_bump)["txid"]

    def check_bump(self, rpc, outcome, value):
        pool = self.nodes[0].getrawmempool()
        if outcome == "ok":
            assert_equal(self.new_transactions(rpc), [value])
            assert_equal(pool, [value])
        else:
            assert_equal(self.new_transactions(rpc), [])
            assert_equal(pool, [self.to_bump])

    # lockunspent: a lock kept in the file is one the answer reported.
    def lock(self, rpc):
        coin = self.lock_coin
        return rpc.lockunspent(False, [{"txid": coin.txid, "vout": coin.vout}], True)

    def check_lock(self, rpc, outcome, value):
        coin = self.lock_coin
        expected = [{"txid": coin.txid, "vout": coin.vout}] if outcome == "ok" else []
        assert_equal(rpc.listlockunspent(), expected)

    # walletpassphrasechange: one passphrase opens the wallet, the one the answer says (an error may say
    # that the change was made and only the rewrite that followed failed).
    def change_passphrase(self, rpc):
        return rpc.walletpassphrasechange(OLD, NEW)

    @staticmethod
    def changed(outcome, value):
        return outcome == "ok" or "Passphrase changed" in value.error["message"]

    def check_passphrase(self, rpc, outcome, value):
        good, bad = (NEW, OLD) if self.changed(outcome, value) else (OLD, NEW)
        assert_equal(call_rpc(rpc.walletpassphrase, bad, 10)[0], "error")
        assert_equal(call_rpc(rpc.walletpassphrase, good, 10)[0], "ok")
        rpc.walletlock()
        self.in_force = good

    def change_passphrase_again(self, rpc):
        return rpc.walletpassphrasechange(self.in_force, "another passphrase")

    # encryptwallet: the wallet is encrypted exactly when the answer says so.
    def encrypt(self, rpc):
        return rpc.encryptwallet(NEW)

    def check_encrypted(self, rpc, outcome, value):
        info = rpc.getwalletinfo()
        assert_equal("unlocked_until" in info, outcome == "ok")
        if outcome == "ok":
            assert_equal(call_rpc(rpc.walletpassphrase, NEW, 10)[0], "ok")
            rpc.walletlock()


if __name__ == "__main__":
    WalletCommitSyncFaultsTest().main()
