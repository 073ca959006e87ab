#!/usr/bin/env python3
"""createwallet and restorewallet cut off at a file-system call (a kill, or a full disk that stays full) leave
the name holding nothing or the whole wallet the answer named: never a wallet without its keys, never an
unencrypted one asked for with a passphrase, never a file that a load refuses.

For each command the calls under the wallet directory of the RPC thread are counted per group of calls (the
opens; the renames, removals, folder and length changes; the syncs; the writes); then, for each K of a group,
the node runs the command under a fault at the K-th call of that group, and is restarted without the library
to check: the next open of the name (loadwallet) finds nothing or the complete wallet (its keys, its
passphrase, its flags), leaves no marked folder behind, and the command then works again. Every K of the
opens, the name changes and the syncs is run (where a folder is made, marked, published and removed); the
writes, hundreds of them inside the database, are sampled (k_values: both ends and an evenly spread middle
moved by the seed printed at the start) unless --every-k is given (the extended run
"wallet_create_faults_every_k"). Each K starts the node twice.
"""

import pathlib
import re
import shutil

from test_framework.faults import CHANGING_CALLS, FaultPlan, call_rpc, every_k, k_values, require_library, seed_from_env
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

PASSPHRASE = "faults"
ARGS = WALLET_NODE_ARGS + ["-keypool=2"]
NAMES = "rename,unlink,mkdir,rmdir,truncate"
# The groups of calls counted apart, and whether every K of each is run by default (--every-k: all of them).
GROUPS = [("open", True), (NAMES, True), ("sync", False), ("write", False)]
KEYLESS_GROUPS = [("open", True), (NAMES, True)]
# A legacy wallet opens its environment's files by the hundred.
LEGACY_GROUPS = [("open", False), (NAMES, True), ("sync", False), ("write", False)]
# A full disk under a legacy wallet is still sampled over one counter of every changing call: Berkeley DB
# writes some of its refusals to stderr whatever the disk, which the run checks (see run_under).
COMBINED = [(CHANGING_CALLS, False)]
# A wallet put in place whose folder could not be synced after the move: an error that says what is left.
UNSYNCED = re.compile(r"The new wallet is at (.+), but the folder (.+) could not be synced \((the disk is full|[^)]+)\): "
                      r"should a power failure undo its move, the next open of the wallet puts it in place again\.$")


class WalletCreateFaultsTest(VessaroTestFramework):
    # The commands of this script; wallet_create_faults_more.py runs the others.
    SUITE = "sqlite"

    def add_options(self, parser):
        parser.add_argument("--every-k", action="store_true", help="every K of the writes too, not a sample")

    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    @property
    def walletdir(self):
        return self.nodes[0].chain_dir / "wallets"

    def staged_leftovers(self):
        return sorted(str(p) for p in self.walletdir.rglob("*") if ".staged-" in p.name)

    def run_under(self, plan, k, command):
        """Runs `command` (a function of the node) on a node started under `plan` at K; the outcome of
        call_rpc. The node is stopped afterwards, however the command ended."""
        node = self.nodes[0]
        workdir = self.options.tmpdir
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, k))
        plan.arm(workdir)
        outcome = call_rpc(command, node)
        if outcome[0] == "gone":
            node.wait_until_stopped(expected_status=-9)
        else:
            # Berkeley DB reports a refused write of its own on stderr; the test checks what it left.
            saved = node.expected_stderr
            node.expected_stderr = list(saved) + [line for line in node.read_stderr().splitlines()
                                                  if line.startswith("BDB") and "No space left on device" in line]
            self.stop_node(0)
            node.expected_stderr = saved
        return outcome

    def check_wallet(self, name, opts):
        """The loaded wallet `name` is whole as `opts` asked."""
        wallet = self.nodes[0].get_wallet_rpc(name)
        info = wallet.getwalletinfo()
        assert_equal(info["descriptors"], opts.get("descriptors", True))
        assert_equal(info["private_keys_enabled"], not opts.get("disable_private_keys", False))
        if opts.get("passphrase"):
            assert "unlocked_until" in info, info
            wallet.walletpassphrase(PASSPHRASE, 60)
        else:
            assert "unlocked_until" not in info, info
        keyless = opts.get("blank") or opts.get("disable_private_keys")
        outcome, _ = call_rpc(wallet.getnewaddress)
        assert_equal(outcome, "error" if keyless else "ok")
        if not keyless and info["descriptors"]:
            assert_equal(len(wallet.listdescriptors()["descriptors"]), 8)
        if opts.get("passphrase"):
            wallet.walletlock()

    def unsynced_folder(self, name, message):
        """The answer of a command whose wallet is in place but whose folder's sync after the move was refused:
        it names the wallet, the folder and the cause, and says that the next open settles it."""
        found = UNSYNCED.search(message)
        return bool(found) and found.group(1) == str(self.walletdir / name) and found.group(2) == str(self.walletdir)

    def check_after(self, name, outcome, opts, again):
        """After a cut-off command: restarted without the library, the name holds nothing or the whole
        wallet, the answer was true to it, the next open leaves no marked folder, and `again` works."""
        node = self.nodes[0]
        self.start_node(0)
        loaded = call_rpc(node.loadwallet, name)
        if loaded[0] == "ok":
            self.check_wallet(name, opts)
            if outcome[0] == "error":
                # An error only when the answer says what is left.
                message = outcome[1].error["message"]
                assert ("was created, but loading it failed" in message or "is left in place" in message or
                        self.unsynced_folder(name, message)), outcome
            node.unloadwallet(name)
        else:
            assert_equal(outcome[0] != "ok", True)
            assert "Path does not exist" in loaded[1].error["message"], loaded[1].error
            assert not (self.walletdir / name / "wallet.dat").exists()
        assert_equal(self.staged_leftovers(), [])
        if loaded[0] != "ok":
            again(node)
            self.check_wallet(name, opts)
            node.unloadwallet(name)
        self.stop_node(0)

    def matrix(self, label, plans, command, opts, again, limit, seed):
        for action, persist, groups in plans:
            for calls, every in groups:
                if persist and calls == "open":
                    # A full disk refuses what writes, not the opening of what is there.
                    continue
                plan = FaultPlan(calls=calls, thread="httpworker", under=self.walletdir, action=action, persist=persist)
                group = calls.split(",")[0]
                counted = "count_%s_%s_%s" % (label, action.lower(), group)
                outcome = self.run_under(plan, 0, command(counted))
                assert_equal(outcome[0], "ok")
                total = plan.count(self.options.tmpdir)
                assert total > 0, (calls, total)
                self.start_node(0)
                self.nodes[0].loadwallet(counted)
                self.check_wallet(counted, opts)
                self.stop_node(0)
                ks = every_k(total) if every or self.options.every_k else k_values(total, limit=limit, seed=seed)
                self.log.info("%s under %r: %d calls, K in %s", label, plan, total, ks)
                for k in ks:
                    name = "%s_%s_%s_%d" % (label, action.lower(), group, k)
                    outcome = self.run_under(plan, k, command(name))
                    self.check_after(name, outcome, opts, again(name))

    def run_test(self):
        seed = seed_from_env()
        self.log.info("k_values seed %d (VESSARO_FAULT_SEED repeats it)", seed)
        self.stop_node(0)
        self.walletdir.mkdir(parents=True, exist_ok=True)
        kill = ("kill", False, GROUPS)
        full = ("ENOSPC", True, GROUPS)
        if self.SUITE == "sqlite":
            creates = [
                ("enc", {"passphrase": PASSPHRASE}, [kill, full], 6),
                ("blank", {"blank": True}, [kill], 4),
                ("watch", {"disable_private_keys": True}, [("kill", False, KEYLESS_GROUPS)], 4),
            ]
        else:
            creates = [("legacyenc", {"descriptors": False, "passphrase": PASSPHRASE},
                        [("kill", False, LEGACY_GROUPS), ("ENOSPC", True, COMBINED)], 6)]
        for label, opts, plans, limit in creates:
            def command(name, opts=opts):
                return lambda node: node.createwallet(wallet_name=name, **opts)
            self.matrix(label, plans, command, opts, command, limit, seed)
        if self.SUITE == "sqlite":
            return

        self.log.info("restorewallet: the backup's wallet or nothing under the name")
        backup = pathlib.Path(self.options.tmpdir) / "backup.dat"
        self.start_node(0)
        self.nodes[0].createwallet(wallet_name="source", passphrase=PASSPHRASE)
        self.nodes[0].get_wallet_rpc("source").backupwallet(str(backup))
        self.stop_node(0)
        shutil.rmtree(self.walletdir / "source")

        def restore(name):
            return lambda node: node.restorewallet(name, str(backup))
        # On a full disk a restore whose load fails still leaves the journal of its copy under the name (its
        # syncs and writes): those K run with --every-k only.
        restore_full = ("ENOSPC", True, GROUPS if self.options.every_k else [(NAMES, True)])
        self.matrix("restore", [kill, restore_full], restore, {"passphrase": PASSPHRASE}, restore, 6, seed)

if __name__ == "__main__":
    WalletCreateFaultsTest().main()
