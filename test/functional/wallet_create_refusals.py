#!/usr/bin/env python3
"""createwallet under a disk that refuses writes (full, or failing with an I/O error) from the K-th changing
file-system call of the command on, for every K: each answer is a success or an error that names the disk,
never a damaged wallet ("Wallet corrupted") or the internal step the refused write broke (a key that could not
be added, flags that could not be written).

The node is started once per case under the library and aimed again for each K without a restart. The default
run covers SQLite wallets (blank, watch-only, with keys, encrypted) on a full disk and the encrypting and blank
ones on a failing disk; --all adds legacy Berkeley DB wallets, the restore of a legacy backup and the quota
error, which take minutes (the extended run "wallet_create_refusals_all"). The texts of the Berkeley DB environment's own open are not judged
here.
"""

import re

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

PASSPHRASE = "refusals"
CASES = [
    ("blank", {"blank": True}),
    ("watch", {"disable_private_keys": True}),
    ("keys", {}),
    ("enc", {"passphrase": PASSPHRASE}),
]
LEGACY_CASES = [
    ("legacy", {"descriptors": False}),
    ("legacyenc", {"descriptors": False, "passphrase": PASSPHRASE}),
]
# What an answer may name the disk's failure by.
NAMES_THE_DISK = re.compile(r"disk is full|No space left on device|Disk quota exceeded|Input/output error|disk I/O error|"
                            r"Unable to sync")
# The texts of faults a refused write must not be answered with.
WRONG = re.compile(r"Wallet corrupted|AddKey|AddKeypoolPubkey|writing .* failed|Cannot commit changes|"
                   r"cannot process db transaction")
# The environment's and the data file's own opens (another part of the Berkeley DB code) answer with these.
ENVIRONMENT_OPEN = re.compile(r"newer version of Berkeley DB|Failed to open database environment|Error -30973|can.t open database")


class WalletCreateRefusalsTest(VessaroTestFramework):
    def add_options(self, parser):
        parser.add_argument("--all", action="store_true", help="also legacy wallets and the quota error")

    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=2"]]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def case(self, errno_name, label, opts, command=None):
        node = self.nodes[0]
        command = command or (lambda name: node.createwallet(wallet_name=name, **opts))
        walletdir = node.chain_dir / "wallets"
        workdir = self.options.tmpdir
        plan = FaultPlan(thread="httpworker", under=walletdir, action=errno_name, persist=True)
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
        plan.rearm(workdir, 0)
        command("count_%s_%s" % (label, errno_name))
        total = plan.count(workdir)
        assert total > 0, total
        answers = {}
        for k in range(1, total + 2):
            plan.rearm(workdir, k)
            outcome = call_rpc(command, "%s_%s_%d" % (label, errno_name, k))
            plan.disarm(workdir)
            if outcome[0] == "ok":
                answers["ok"] = answers.get("ok", 0) + 1
                continue
            assert_equal(outcome[0], "error")
            message = outcome[1].error["message"]
            answers[message] = answers.get(message, 0) + 1
            if ENVIRONMENT_OPEN.search(message):
                continue
            assert not WRONG.search(message), (k, message)
            assert NAMES_THE_DISK.search(message), (k, message)
        self.log.info("%s wallet under %s: %d calls, %d answers without a wallet", label, errno_name, total,
                      total + 1 - answers.get("ok", 0))
        # Berkeley DB reports the refused writes of its own on stderr.
        node.expected_stderr = [line for line in node.read_stderr().splitlines() if line.startswith("BDB")]
        self.stop_node(0)
        node.expected_stderr = []

    def run_test(self):
        self.stop_node(0)
        (self.nodes[0].chain_dir / "wallets").mkdir(parents=True, exist_ok=True)
        for label, opts in CASES:
            self.case("ENOSPC", label, opts)
        for label, opts in CASES:
            if self.options.all or label in ("blank", "enc"):
                self.case("EIO", label, opts)
        if self.options.all:
            for label, opts in CASES:
                self.case("EDQUOT", label, opts)
            for label, opts in LEGACY_CASES:
                for errno_name in ("ENOSPC", "EIO"):
                    self.case(errno_name, label, opts)
            # A restore of a legacy wallet's backup loads it, which writes into it.
            node = self.nodes[0]
            self.start_node(0)
            node.createwallet(wallet_name="source", descriptors=False)
            backup = str(node.chain_dir / "source.bak")
            node.get_wallet_rpc("source").backupwallet(backup)
            self.stop_node(0)
            for errno_name in ("ENOSPC", "EIO"):
                self.case(errno_name, "restore", {}, lambda name: node.restorewallet(name, backup))


if __name__ == "__main__":
    WalletCreateRefusalsTest().main()
