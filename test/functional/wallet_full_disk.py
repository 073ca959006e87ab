#!/usr/bin/env python3
"""A full disk is named, and never ends the node by a crash.

- createwallet (both formats) and vessaro-wallet's create on a disk that takes no more data (every write,
  sync and truncation of the new wallet's folder failing with ENOSPC from the K-th on, K = 1..3: the first
  calls of the open) answer a text that says the write failed, and leave no empty data file.
- A wallet that cannot record a block paying it (every write under its folder failing with EIO) ends the
  node in order: the fatal-error message, exit status 1, a clean shutdown; restarted on a sound disk it has
  lost nothing (the payment is there, confirmed).
- A send on a Berkeley DB wallet whose every write fails answers an error, and a stop afterwards shuts the
  node down cleanly; the wallet is whole at the next start.
"""

import re

from test_framework.faults import FaultPlan, call_rpc, require_library, run_tool
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.messages import COIN
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, wallet_folder

NODE_ARGS = WALLET_NODE_ARGS + ["-fallbackfee=0.0002"]
DATA_CALLS = "write,sync,truncate"
WRITE_FAILED = re.compile("disk is full|Unable to write to the database")


class WalletFullDiskTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [NODE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def run_test(self):
        self.funder = Funder(self.nodes[0])
        self.create_on_a_full_disk()
        self.record_on_a_failing_disk()
        self.send_on_a_failing_berkeley_wallet()

    def assert_no_empty_data_file(self, name):
        folder = wallet_folder(self.nodes[0], name)
        for data in ("wallet.dat", "wallet.dat-journal"):
            path = folder / data
            assert not path.exists() or path.stat().st_size > 0, path

    def create_on_a_full_disk(self):
        node = self.nodes[0]
        walletdir = wallet_folder(node, "x").parent
        workdir = self.options.tmpdir
        plan = FaultPlan(calls=DATA_CALLS, action="ENOSPC", persist=True, thread="httpworker", under=walletdir)
        self.restart_node_under(plan)
        for descriptors in (True, False):
            for k in (1, 2, 3):
                name = "full-%s-%d" % ("sqlite" if descriptors else "bdb", k)
                self.log.info("createwallet %s with the disk full from the %d. data call", name, k)
                plan.rearm(workdir, k)
                outcome, error = call_rpc(node.createwallet, wallet_name=name, descriptors=descriptors)
                assert plan.fired(workdir) is not None
                plan.disarm(workdir)
                assert_equal(outcome, "error")
                assert WRITE_FAILED.search(error.error["message"]), error.error["message"]
                self.assert_no_empty_data_file(name)
        self.stop_node(0)

        for k in (1, 2, 3):
            name = "tool-full-%d" % k
            self.log.info("vessaro-wallet create %s with the disk full from the %d. data call", name, k)
            env = plan.env(self.options.build_dir, workdir, k, armed=True)
            env.pop("VESSARO_FAULT_THREAD")
            proc = run_tool(self.options.build_dir, env,
                            ["-regtest", "-datadir=%s" % node.datadir, "-wallet=" + name, "create"])
            assert plan.fired(workdir) is not None
            assert proc.returncode != 0, proc.stdout
            assert WRITE_FAILED.search(proc.stderr), proc.stderr
            self.assert_no_empty_data_file(name)
        self.start_node(0, NODE_ARGS)

    def restart_node_under(self, plan, args=NODE_ARGS):
        if self.nodes[0].running:
            self.stop_node(0)
        self.start_node(0, args, env=plan.env(self.options.build_dir, self.options.tmpdir, 0, rearm=True))

    def record_on_a_failing_disk(self):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        create_wallet(node, "paid")
        address = node.get_wallet_rpc("paid").getnewaddress()
        args = NODE_ARGS + ["-wallet=paid"]
        # Every thread: the block reaches the wallet on the node's scheduler thread.
        plan = FaultPlan(calls=DATA_CALLS, action="EIO", persist=True, under=wallet_folder(node, "paid"))
        self.restart_node_under(plan, args)
        payment = self.funder.pay_to(address, COIN)
        assert_equal(node.get_wallet_rpc("paid").gettransaction(payment.txid)["confirmations"], 0)
        self.log.info("A block paying the wallet, which cannot write it, ends the node in order")
        plan.rearm(workdir, 1)
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        # The message, and nothing else, on standard error: the first write the block needs fails, the
        # transaction's record or the key pool's top-up for the address it used, whichever comes first.
        fatal = ["Error: A fatal internal error occurred, see debug.log for details: " + text
                 for text in ("DB error adding transaction to wallet, write failed. Unable to write to the wallet file: "
                              "Input/output error.",
                              "TopUpWithDB: writing descriptor failed: Input/output error")]
        node.expected_stderr.extend(fatal)
        node.wait_until_stopped(expected_status=1)
        del node.expected_stderr[-len(fatal):]
        self.start_node(0, args)
        assert_equal(node.get_wallet_rpc("paid").gettransaction(payment.txid)["confirmations"], 1)

    def send_on_a_failing_berkeley_wallet(self):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        legacy = create_wallet(node, "legacy", descriptors=False)
        payment = self.funder.pay_to(legacy.getnewaddress(), COIN)
        self.funder.confirm()
        args = NODE_ARGS + ["-wallet=legacy"]
        plan = FaultPlan(calls=DATA_CALLS, action="EIO", persist=True, under=wallet_folder(node, "legacy"))
        self.restart_node_under(plan, args)
        self.log.info("A send on a Berkeley DB wallet whose writes all fail answers an error; stop still works")
        plan.rearm(workdir, 1)
        outcome, _ = call_rpc(node.get_wallet_rpc("legacy").sendtoaddress, ANYONE_CAN_SPEND_ADDRESS, 0.1)
        assert_equal(outcome, "error")
        # A clean exit, with nothing on standard error.
        node.stop()
        self.start_node(0, args)
        legacy = node.get_wallet_rpc("legacy")
        assert_equal(legacy.gettransaction(payment.txid)["confirmations"], 1)
        assert_equal(call_rpc(legacy.sendtoaddress, ANYONE_CAN_SPEND_ADDRESS, 0.1)[0], "ok")


if __name__ == "__main__":
    WalletFullDiskTest().main()
