#!/usr/bin/env python3
"""A stop that comes while migratewallet loads the migrated wallet (its last step) is answered with the stop:
the migration is undone and the wallet is left as it was, a legacy wallet with its keys, whether it was
loaded or not; never with the bare "Error loading" of the load the stop cut short. A migration that gives up
early (a wrong passphrase) loads the legacy wallet again as it was, a stop meanwhile or not (a legacy load has
no step a stop cuts short): its answer is what made it give up, and nothing else.

The stop is timed by the fault library: a first run of the migration, only counted, finds the last open of the
migrated wallet's file (the load that ends it); a second run from the same state holds that open until the
test has asked the node to stop, and then lets it go on."""

import shutil
import threading

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.faults import FaultPlan, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet

STOPPED = ("Error: the migration was stopped by a shutdown request while its wallets were being loaded; it was undone, "
           "and the wallet is left as it was, a legacy wallet. The node is shutting down.")
WRONG_PASSPHRASE = "Error: Wallet decryption failed, the wallet passphrase was not provided or was incorrect."


class WalletMigrateStoppedReloadTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")
        require_library(self.options.build_dir)

    @property
    def walletdir(self):
        return self.nodes[0].chain_dir / "wallets"

    def start(self, plan, at, name, loaded):
        node = self.nodes[0]
        self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, at))
        if loaded and name not in node.listwallets():
            node.loadwallet(name)
        plan.arm(self.options.tmpdir)

    def run_test(self):
        for loaded in (True, False):
            self.log.info("A stop during the final load of the migration of a%s wallet is answered with the stop",
                          " loaded" if loaded else "n unloaded")
            self.stopped_reload("w_loaded" if loaded else "w_unloaded", loaded)
        self.log.info("A stop while a migration that gave up loads the wallet again leaves the answer the cause")
        self.stopped_reload("w_given_up", True, passphrase="right", wrong="wrong")

    def stopped_reload(self, name, loaded, passphrase=None, wrong=None):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        options = {"passphrase": passphrase} if passphrase else {}
        wallet = create_wallet(node, name, descriptors=False, **options)
        if passphrase:
            wallet.walletpassphrase(passphrase, 600)
        address = wallet.getnewaddress()
        migrate_args = [name] + ([wrong] if wrong else [])
        node.unloadwallet(name)
        self.stop_node(0)
        saved = "%s/%s.saved" % (workdir, name)
        shutil.copytree(self.walletdir / name, saved)
        data_file = str(self.walletdir / name / "wallet.dat")
        plan = FaultPlan(calls="open", action="pause", thread="httpworker", under=self.walletdir)

        # Counted: the last open of the migrated file is the load that ends the migration.
        self.start(plan, 0, name, loaded)
        if wrong:
            assert_raises_rpc_error(-4, WRONG_PASSPHRASE, node.migratewallet, *migrate_args)
        else:
            assert_equal(node.migratewallet(*migrate_args)["wallet_name"], name)
        opens = [k for k, function, path in plan.traced(workdir) if function in ("open", "open64") and path == data_file]
        assert opens
        self.stop_node(0)
        shutil.rmtree(self.walletdir / name)
        shutil.copytree(saved, self.walletdir / name)

        self.start(plan, opens[-1], name, loaded)
        answer = {}

        def migrate():
            try:
                answer["result"] = AuthServiceProxy(node.url(), timeout=120).migratewallet(*migrate_args)
            except JSONRPCException as e:
                answer["error"] = e.error

        thread = threading.Thread(target=migrate)
        thread.start()
        wait_until(lambda: plan.fired(workdir) is not None)
        assert_equal(plan.fired(workdir)[0], opens[-1])
        assert_equal(plan.fired(workdir)[2], data_file)
        node.rpc.stop()
        plan.release(workdir)
        thread.join(timeout=60)
        assert not thread.is_alive()
        node.wait_until_stopped()
        assert_equal(answer, {"error": {"code": -4, "message": WRONG_PASSPHRASE if wrong else STOPPED}})

        # As it was: a legacy wallet with its address, and nothing of the migration but its backup.
        self.start_node(0)
        if name not in node.listwallets():
            node.loadwallet(name)
        info = node.get_wallet_rpc(name).getwalletinfo()
        assert_equal((info["format"], info["descriptors"]), ("bdb", False))
        assert_equal(node.get_wallet_rpc(name).getaddressinfo(address)["ismine"], True)
        node.unloadwallet(name)
        assert_equal(sorted(p.name for p in self.walletdir.iterdir() if p.name.startswith(name)), [name])
        left = sorted(p.name for p in (self.walletdir / name).iterdir() if p.name.endswith(".legacy.bak"))
        assert_equal(len(left), 1)


if __name__ == "__main__":
    WalletMigrateStoppedReloadTest().main()
