#!/usr/bin/env python3
"""Every wallet command whose write the disk refuses names the cause in its answer, in both formats:
getnewaddress and getrawchangeaddress, a payment (its change address, or its commit), keypoolrefill, newkeypool,
sethdseed, encryptwallet, walletpassphrasechange, setlabel and lockunspent, each with every write and sync of
the command under the wallet directory refused (EIO) from the first on. Each runs on a wallet of its own, paid
from the cached chain, so that no refusal meets what an earlier one left; the node is aimed again for each.
Then migratewallet with the one rename that puts the new database in place refused (EIO): the answer names
it, and the wallet stays a legacy wallet with its address. Last, a legacy wallet whose key pool erase is refused
hands the key out later, once, and never again after it is loaded anew."""

import os

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, wallet_folder

CAUSE = " Unable to write to the wallet file: Input/output error."
NO_ADDRESS = "Error: the new address could not be written to the wallet." + CAUSE
CHANGE = "Transaction needs a change address, but we can't generate it. " + NO_ADDRESS
COMMIT = "CommitTransaction: Wallet db error, transaction commit failed." + CAUSE

# (command, formats it runs on, {descriptors: expected message}): the commands take (wallet, address, coin).
CASES = [
    ("getnewaddress", (True, False), {d: NO_ADDRESS for d in (True, False)},
     lambda w, a, c: w.getnewaddress()),
    ("getrawchangeaddress", (True, False), {d: NO_ADDRESS for d in (True, False)},
     lambda w, a, c: w.getrawchangeaddress()),
    ("sendtoaddress", (True, False), {True: CHANGE, False: COMMIT},
     lambda w, a, c: w.sendtoaddress(a, 0.1)),
    ("send to a change address given", (True,), {True: COMMIT},
     lambda w, a, c: w.send(outputs={a: 0.1}, options={"change_address": a})),
    ("keypoolrefill", (True, False), {d: "Error refreshing keypool." + CAUSE for d in (True, False)},
     lambda w, a, c: w.keypoolrefill(50)),
    ("newkeypool", (False,), {False: "Error: the key pool could not be renewed; the wallet keeps the old one." + CAUSE},
     lambda w, a, c: w.newkeypool()),
    ("sethdseed", (False,), {False: "Error: the new HD seed could not be stored; the wallet keeps its old one." + CAUSE},
     lambda w, a, c: w.sethdseed()),
    ("encryptwallet", (True, False), {d: "Error: Failed to encrypt the wallet." + CAUSE for d in (True, False)},
     lambda w, a, c: w.encryptwallet("pass")),
    ("walletpassphrasechange", (True, False),
     {d: "Error: the new passphrase could not be stored; the old passphrase stays in force." + CAUSE for d in (True, False)},
     lambda w, a, c: w.walletpassphrasechange("pass", "new")),
    ("setlabel", (True, False), {d: "Error: the label could not be written to the wallet." + CAUSE for d in (True, False)},
     lambda w, a, c: w.setlabel(a, "label")),
    ("lockunspent", (True, False), {d: "Locking coin failed." + CAUSE for d in (True, False)},
     lambda w, a, c: w.lockunspent(False, [c], True)),
]


class WalletRefusedWriteTextsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=3", "-fallbackfee=0.0001"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        funder = Funder(node)
        runs = []
        for label, formats, expected, command in CASES:
            for descriptors in formats:
                name = "%s_%s" % (label.replace(" ", "_"), "descriptor" if descriptors else "legacy")
                wallet = create_wallet(node, name, descriptors=descriptors)
                address = wallet.getnewaddress()
                funder.pay_to(address, 100_000_000)
                if label == "walletpassphrasechange":
                    wallet.encryptwallet("pass")
                runs.append((name, address, expected[descriptors], command))
        funder.confirm()
        folder = wallet_folder(node, runs[0][0]).parent
        self.stop_node(0)

        workdir = os.path.join(self.options.tmpdir, "faults")
        plan = FaultPlan(calls="write,sync", thread="httpworker", under=folder, action="EIO", persist=True)
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
        for name, address, expected, command in runs:
            self.log.info("%s: the refused write is named", name)
            if name not in node.listwallets():
                node.loadwallet(name)
            wallet = node.get_wallet_rpc(name)
            if name.startswith("walletpassphrasechange"):
                wallet.walletpassphrase("pass", 100)
            coin = wallet.listunspent()[0]
            plan.rearm(workdir, 1)
            outcome = call_rpc(command, wallet, address, {"txid": coin["txid"], "vout": coin["vout"]})
            fired = plan.fired(workdir)
            plan.disarm(workdir)
            assert fired is not None, name
            assert_equal(outcome[0], "error")
            assert_equal(outcome[1].error["message"], expected)
            # The wallet goes on once the disk takes its writes again.
            assert_equal(wallet.getaddressinfo(wallet.getnewaddress())["ismine"], True)
        self.stop_node(0)
        self.refused_move(folder)
        self.stop_node(0)
        self.refused_keep(folder)

    def refused_move(self, folder):
        node = self.nodes[0]
        workdir = os.path.join(self.options.tmpdir, "moves")
        plan = FaultPlan(calls="rename", thread="httpworker", under=folder, action="EIO")
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
        addresses = {}
        for name in ("counted", "moved"):
            addresses[name] = create_wallet(node, name, descriptors=False).getnewaddress()
        # Both wallets make the same renames: the one that puts the new database of the first in place
        # is the K to refuse in the second.
        plan.rearm(workdir, 0)
        node.migratewallet("counted")
        # Traced by the name it gives: the legacy file's.
        staged = [k for k, _, path in plan.traced(workdir) if path == str(folder / "counted" / "wallet.dat")]
        assert_equal(len(staged), 1)
        self.log.info("migratewallet with its new database's rename refused names the refusal")
        plan.rearm(workdir, staged[0])
        outcome = call_rpc(node.migratewallet, "moved")
        fired = plan.fired(workdir)
        plan.disarm(workdir)
        assert_equal(fired[2], str(folder / "moved" / "wallet.dat"))
        assert_equal(outcome[0], "error")
        assert_equal(outcome[1].error["message"],
                     "Error: Unable to move the new SQLite database into place: Input/output error")
        wallet = node.get_wallet_rpc("moved")
        assert_equal((wallet.getwalletinfo()["format"], wallet.getaddressinfo(addresses["moved"])["ismine"]), ("bdb", True))
        assert not (folder / "moved" / "wallet.dat.migrating").exists()


    def refused_keep(self, folder):
        """A legacy key leaves the pool with one write that the file must take: when it is refused (an I/O
        error, a full disk) the address is not handed out, the answer names the cause (also where the pool's
        refill before it was refused), the key stays in the pool (in memory as in the file), and no address
        handed out with success comes back after the wallet is loaded again."""
        node = self.nodes[0]
        # Every write from the first on: the library tries a refused write again (by another call), so
        # that one refused call alone is no refusal of the command's.
        for action, cause in (("EIO", CAUSE), ("ENOSPC", " Unable to write to the wallet file: the disk is full.")):
            workdir = os.path.join(self.options.tmpdir, "keeps_" + action)
            # Only the wallets' own files: a refused write of the node's log would be the first one.
            plan = FaultPlan(calls="write,sync", thread="httpworker", under=str(folder / "keep_"), action=action,
                             persist=True)
            self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
            # With a full pool, and with one to refill first (whose refill is refused too).
            for command, pool, drawn in [(c, p, d) for c, p in (("getnewaddress", "keypoolsize"),
                                                                  ("getrawchangeaddress", "keypoolsize_hd_internal"))
                                         for d in (0, 1)]:
                self.log.info("%s with its key pool erase refused (%s, %d drawn before) hands the key out once, later",
                              command, action, drawn)
                name = "keep_%s_%s_%d" % (command, action, drawn)
                wallet = create_wallet(node, name, descriptors=False)
                handed = [getattr(wallet, command)() for _ in range(drawn)]
                size = wallet.getwalletinfo()[pool]
                plan.rearm(workdir, 1)
                outcome = call_rpc(getattr(wallet, command))
                fired = plan.fired(workdir)
                plan.disarm(workdir)
                assert fired is not None, name
                assert_equal(outcome[0], "error")
                assert_equal(outcome[1].error["message"], "Error: the new address could not be written to the wallet." + cause)
                assert_equal(wallet.getwalletinfo()[pool], size)
                handed += [getattr(wallet, command)() for _ in range(2)]
                wallet.unloadwallet()
                node.loadwallet(name)
                later = [getattr(wallet, command)() for _ in range(2)]
                assert_equal(len(set(handed + later)), len(handed + later))
            self.stop_node(0)

if __name__ == "__main__":
    WalletRefusedWriteTextsTest().main()
