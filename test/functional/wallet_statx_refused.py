#!/usr/bin/env python3
"""Wallets where statx is refused (a seccomp filter answers EPERM, or an old kernel ENOSYS) while stat passes:
a legacy and a descriptor wallet are created, written, unloaded and loaded again, and backed up, with their
files told apart by device and inode alone, which the log says once."""

import pathlib

from test_framework.faults import FaultPlan, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

SAID = "statx is refused here (%s): files are told apart by their device and inode only, without their birth time"


class WalletStatxRefusedTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-nowallet"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        for errno_name, text in (("EPERM", "Operation not permitted (1)"), ("ENOSYS", "Function not implemented (38)")):
            self.stop_node(0)
            plan = FaultPlan(calls="statx", refuse="statx:%s" % errno_name)
            self.start_node(0, env=plan.env(self.options.build_dir, self.options.tmpdir, 0))
            for descriptors in (False, True):
                name = "%s_%s" % ("desc" if descriptors else "legacy", errno_name)
                node.createwallet(wallet_name=name, descriptors=descriptors)
                wallet = node.get_wallet_rpc(name)
                address = wallet.getnewaddress()
                backup = pathlib.Path(self.options.tmpdir) / (name + ".bak")
                wallet.backupwallet(str(backup))
                assert backup.is_file()
                node.unloadwallet(name)
                node.loadwallet(name)
                assert_equal(wallet.getaddressinfo(address)["ismine"], True)
                node.unloadwallet(name)
            log = (node.chain_dir / "debug.log").read_text()
            assert_equal(log.count(SAID % text), 1)


if __name__ == "__main__":
    WalletStatxRefusedTest().main()
