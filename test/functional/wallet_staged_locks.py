#!/usr/bin/env python3
"""Staged wallets on a file system that takes no open-file lock (F_OFD_SETLK answered ENOLCK, as on a network
mount without its lock service), or no lock at all.

Where only the open-file lock is refused, the maker holds its mark by flock: createwallet and vessaro-wallet
create work and leave nothing staged, and the empty folders an earlier build left there (one per try, its
lock refused) go at the start. Where fcntl takes no lock of either kind, both formats hold their files by
flock, and a second process meets them held. Where flock is refused too, a creation is refused with a text that says why,
before anything is made, and leaves nothing; the empty leftovers still go at the start (no maker can hold
them there). The refusals are the fault library's, for the calls under the wallet directory only, so that the
node's own data-directory lock is taken as usual.
"""


from test_framework.faults import FaultPlan, call_rpc, require_library, run_tool
from test_framework.staged import ended_pid, staged_leftovers
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

NO_LOCK = "Unable to make a wallet in %s: the file system takes no file lock (No locks available)."


class WalletStagedLocksTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    @property
    def walletdir(self):
        return self.nodes[0].chain_dir / "wallets"

    def staged(self):
        return staged_leftovers(self.walletdir)

    def earlier_leftovers(self):
        """What an earlier build left on such a mount: ten folders of one create, each with an empty mark
        whose lock it could not take."""
        dead = ended_pid()
        for i in range(10):
            folder = self.walletdir / (".cw.staged-%d-%08x" % (dead, i))
            folder.mkdir()
            (folder / ".staged-wallet").write_bytes(b"")

    def plan(self, calls):
        return FaultPlan(calls=calls, action="ENOLCK", persist=True, under=self.walletdir)

    def tool(self, env, name):
        proc = run_tool(self.options.build_dir, env, ["-regtest", "-datadir=%s" % self.nodes[0].datadir,
                                                      "-wallet=%s" % name, "-descriptors", "create"])
        return proc.returncode, proc.stderr

    def run_test(self):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        self.stop_node(0)
        self.walletdir.mkdir(parents=True, exist_ok=True)

        self.log.info("open-file locks refused: the maker holds its mark by flock")
        self.earlier_leftovers()
        plan = self.plan("ofdlock")
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 1, armed=True))
        assert_equal(self.staged(), [])
        node.createwallet(wallet_name="viaflock")
        assert_equal(self.staged(), [])
        node.get_wallet_rpc("viaflock").getnewaddress()
        assert plan.fired(workdir) is not None
        self.stop_node(0)
        assert_equal(self.tool(plan.env(self.options.build_dir, workdir, 1, armed=True), "toolflock")[0], 0)
        assert (self.walletdir / "toolflock" / "wallet.dat").is_file()
        assert_equal(self.staged(), [])

        self.log.info("no fcntl lock of either kind (a network mount that takes flock only): both formats by flock")
        plan = self.plan("ofdlock,posixlock")
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 1, armed=True))
        held_texts = {True: "is it being used by another instance",
                      False: "Error initializing wallet database environment \"%s\"!" % (self.walletdir / "fl_bdb")}
        for name, descriptors in (("fl_sqlite", True), ("fl_bdb", False)):
            node.createwallet(wallet_name=name, descriptors=descriptors)
            assert_equal(self.staged(), [])
            node.get_wallet_rpc(name).getnewaddress()
            node.unloadwallet(name)
            node.loadwallet(name)
            # Held by the node: another process meets the lock.
            proc = run_tool(self.options.build_dir, plan.env(self.options.build_dir, workdir, 1, armed=True),
                            ["-regtest", "-datadir=%s" % node.datadir, "-wallet=%s" % name, "info"])
            assert_equal(proc.returncode, 1)
            assert held_texts[descriptors] in proc.stderr, proc.stderr
        assert plan.fired(workdir) is not None
        self.stop_node(0)
        for name, kind in (("fl_tool_sqlite", "-descriptors"), ("fl_tool_bdb", "-legacy")):
            proc = run_tool(self.options.build_dir, plan.env(self.options.build_dir, workdir, 1, armed=True),
                            ["-regtest", "-datadir=%s" % node.datadir, "-wallet=%s" % name, kind, "create"])
            assert_equal((proc.returncode, proc.stderr), (0, ""))
        assert_equal(self.staged(), [])

        self.log.info("no lock at all: a clear refusal, and nothing left")
        self.earlier_leftovers()
        plan = self.plan("ofdlock,flock")
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 1, armed=True))
        assert_equal(self.staged(), [])
        for name, descriptors in (("nolock", True), ("nolock_bdb", False)):
            outcome = call_rpc(node.createwallet, wallet_name=name, descriptors=descriptors)
            assert_equal(outcome[0], "error")
            assert_equal(outcome[1].error["code"], -4)
            assert_equal(outcome[1].error["message"], "Wallet file verification failed. " + NO_LOCK % self.walletdir)
            assert_equal(self.staged(), [])
            assert name not in {w["name"] for w in node.listwalletdir()["wallets"]}
            assert not (self.walletdir / name).exists()
        self.stop_node(0)
        status, err = self.tool(plan.env(self.options.build_dir, workdir, 1, armed=True), "toolnolock")
        assert_equal((status, err), (1, NO_LOCK % self.walletdir + "\n"))
        assert_equal(self.staged(), [])
        assert not (self.walletdir / "toolnolock").exists()
        # The wallets made by flock load where the locks are back.
        self.start_node(0)
        for name in ("viaflock", "toolflock", "fl_sqlite", "fl_bdb", "fl_tool_sqlite", "fl_tool_bdb"):
            node.loadwallet(name)


if __name__ == "__main__":
    WalletStagedLocksTest().main()
