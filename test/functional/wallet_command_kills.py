#!/usr/bin/env python3
"""Wallet commands killed, or refused for a full disk, at the K-th file-system call of their RPC thread under
the wallet's folder (writes, syncs, renames, unlinks, truncations): the node is ended as SIGKILL would at each
sampled K, or every call from K on fails with ENOSPC, then the wallet is loaded again without the fault
library, and what is left must be the wallet as before or as after the command (as its answer said when one
came back, and never an internal text), and the command must work again.

- importdescriptors of a ranged descriptor with a timestamp, whose address was paid in an earlier block, into
  a blank descriptor wallet: the wallet holds the descriptor with the range of a whole import and the paid
  coins, found by the load without a rescan by hand, or it holds neither.
- upgradewallet of a blank legacy wallet without HD keys (killed only): the wallet has an HD seed that its
  next address comes from, or it is blank and without a seed and the next upgrade makes one.

The K are sampled with k_values (limit 12 per command and fault) from a seed printed in the log (VESSARO_FAULT_SEED
repeats a run); each K costs two starts of the node."""

from test_framework.faults import FaultPlan, k_values, require_library, run_wallet_command_faults, seed_from_env
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, wallet_folder

AMOUNT = 3_000_000
RANGE = [0, 30]
UPGRADED = "Wallet upgraded successfully from version 169900 to version 169900."
UNCHANGED = "Already at latest version. Wallet version unchanged."


class CommandKillTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")
        require_library(self.options.build_dir)

    def run_killed(self, name, command, check, full_disk=True):
        """Runs `command` under a kill, and with full_disk under every call from K on refused for a full
        disk, at sampled K, and calls `check(wallet, outcome, result)` on the wallet loaded again."""
        kill = FaultPlan(thread="httpworker", under=wallet_folder(self.node, name))
        full = FaultPlan(thread="httpworker", under=wallet_folder(self.node, name), action="ENOSPC", persist=True)
        seed = seed_from_env()
        self.log.info("%s: killing and filling the disk at sampled K (seed %d)", name, seed)
        run_wallet_command_faults(self, name, WALLET_NODE_ARGS, command, check, [kill, full] if full_disk else [kill],
                                  lambda count: k_values(count, limit=12, seed=seed))

    def run_test(self):
        self.node = self.nodes[0]
        funder = Funder(self.node)
        source = create_wallet(self.node, "source")
        funder.pay([(source.getnewaddress(address_type="bech32"), AMOUNT)])
        funder.confirm(1)
        balance = source.getbalance()
        private = next(d for d in source.listdescriptors(True)["descriptors"]
                       if d["desc"].startswith("wpkh(") and not d.get("internal", False))
        public = next(d for d in source.listdescriptors()["descriptors"]
                      if d["desc"].startswith("wpkh(") and not d.get("internal", False))["desc"]
        request = [{"desc": private["desc"], "timestamp": 0, "range": RANGE}]
        create_wallet(self.node, "dest", blank=True)
        create_wallet(self.node, "old", blank=True, descriptors=False)
        self.node.stop()

        full_range = []

        def import_left(dest, outcome, result):
            held = public in [d["desc"] for d in dest.listdescriptors()["descriptors"]]
            # A refused write is answered in the result; only a kill leaves no answer.
            if outcome == "ok":
                assert_equal(result[0]["success"], held)
            else:
                assert_equal(outcome, "gone")
            if held:
                # The range of a whole import: the one asked for, topped up to the pool size.
                ranges = [d["range"] for d in dest.listdescriptors()["descriptors"] if d["desc"] == public]
                if not full_range:
                    full_range.extend(ranges)
                assert_equal(ranges, full_range)
            assert_equal(dest.getbalance(), balance if held else 0)
            # A descriptor held already is imported again with its whole range (a smaller one is refused).
            again = dest.importdescriptors([dict(request[0], range=full_range[0] if held else RANGE)])
            assert_equal(again[0]["success"], True)
            assert_equal(dest.getbalance(), balance)

        self.run_killed("dest", lambda dest: dest.importdescriptors(request), import_left)

        def upgrade_left(old, outcome, result):
            info = old.getwalletinfo()
            hd = "hdseedid" in info
            if outcome == "ok":
                assert_equal(result.get("result"), UPGRADED if hd else None)
                if not hd:
                    assert_equal(result["error"], "Unable to write the upgraded wallet. Wallet version unchanged.")
            else:
                assert_equal(outcome, "gone")
            assert_equal(info["walletversion"], 169900)
            assert_equal(old.upgradewallet()["result"], UNCHANGED if hd else UPGRADED)
            seed = old.getwalletinfo()["hdseedid"]
            if hd:
                assert_equal(seed, info["hdseedid"])
            address = old.getnewaddress()
            assert_equal(old.getaddressinfo(address)["hdseedid"], seed)

        # A legacy wallet is a Berkeley DB file, whose environment a full disk leaves unusable until the
        # node ends; refused writes of the upgrade on both formats are the unit tests' part.
        self.run_killed("old", lambda old: old.upgradewallet(), upgrade_left, full_disk=False)


if __name__ == "__main__":
    CommandKillTest().main()
