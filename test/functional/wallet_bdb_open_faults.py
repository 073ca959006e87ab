#!/usr/bin/env python3
"""The load of a bare legacy file, whose Berkeley DB environment opens for it, with a file-system call
refused at every K: an open refused once (EACCES, EIO), and the disk failing from the K-th write, sync or
truncation on (a full disk, a failing one). The answer never blames a newer Berkeley DB nor calls the file
data of no known format; where the environment's open failed it names the full disk or the refusal. Once
the fault is gone the wallet loads with its address."""

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder

NODE_ARGS = WALLET_NODE_ARGS + ["-keypool=2", "-nowallet"]
BARE = "bare.dat"
WRONG_TEXTS = ("newer version of Berkeley DB", "Data is not in recognized format")
ENVIRONMENT_FAILED = "Error initializing wallet database environment"
NAMED_CAUSES = ("The disk is full.", "could not be opened, read or written: ")


class WalletBdbOpenFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        wallet = create_wallet(node, "making", descriptors=False)
        self.address = wallet.getnewaddress("", "legacy")
        node.unloadwallet("making")
        (self.walletdir / "making" / "wallet.dat").rename(self.walletdir / BARE)

        for plan in (FaultPlan(calls="open", action="EACCES", thread="httpworker", under=self.walletdir),
                     FaultPlan(calls="open", action="EIO", thread="httpworker", under=self.walletdir),
                     FaultPlan(calls="write,sync,truncate", action="ENOSPC", persist=True, thread="httpworker",
                               under=self.walletdir),
                     FaultPlan(calls="write,sync,truncate", action="EIO", persist=True, thread="httpworker",
                               under=self.walletdir)):
            self.every_k(plan)

    def every_k(self, plan):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        if node.running:
            self.stop_node(0)
        self.start_node(0, NODE_ARGS, env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
        plan.rearm(workdir, 0)
        self.load_and_check()
        total = plan.count(workdir)
        plan.disarm(workdir)
        node.unloadwallet(BARE)
        self.log.info("%r: the load makes %d counted calls; each refused in turn", plan, total)
        assert total > 0
        causes = set()
        for k in range(1, total + 1):
            plan.rearm(workdir, k)
            outcome, answer = call_rpc(node.loadwallet, BARE)
            fired = plan.fired(workdir)
            plan.disarm(workdir)
            assert outcome != "gone", (k, answer)
            if outcome == "error":
                message = answer.error["message"]
                for wrong in WRONG_TEXTS:
                    assert wrong not in message, (k, fired, message)
                if ENVIRONMENT_FAILED in message:
                    assert any(cause in message for cause in NAMED_CAUSES), (k, fired, message)
                    causes.add(message.split("!", 1)[-1].strip())
            else:
                node.unloadwallet(BARE)
            self.load_and_check()
            node.unloadwallet(BARE)
        self.log.info("the environment's open answered: %s", sorted(causes))

    def load_and_check(self):
        node = self.nodes[0]
        assert_equal(node.loadwallet(BARE)["name"], BARE)
        assert_equal(node.get_wallet_rpc(BARE).getaddressinfo(self.address)["ismine"], True)


if __name__ == "__main__":
    WalletBdbOpenFaultsTest().main()
