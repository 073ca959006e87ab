#!/usr/bin/env python3
"""A Berkeley DB environment that the library gives up on (a panic after a refused open of a new log file)
and that is opened again costs bounded memory: fifty rounds of a keypoolrefill whose log opens are refused,
each followed by a sound call, leave the node's resident memory within a few megabytes of where it started.
Where the library may still hold a handle of the environment, its regions stay with the process at each
reopen: after three such reopens the environment is not opened again, with a text that says so, until a
restart, which opens the wallet as its last successful write left it."""

import os
import re

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, wallet_folder

ROUNDS = 50
GAVE_UP = re.compile(r"Berkeley DB gave up on the database environment of .*/w after refused writes, and it was opened "
                     r"again 3 times since the start, .*: it is not opened again until the node is restarted\. The "
                     r"wallet's files are as its last successful write left them\.")


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class WalletBdbPanicMemoryTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=1", "-flushwallet=0"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        node.createwallet(wallet_name="w", descriptors=False)
        folder = wallet_folder(node, "w")
        self.stop_node(0)
        workdir = os.path.join(self.options.tmpdir, "faults")
        plan = FaultPlan(calls="open", action="EIO", persist=True, thread="httpworker", under=folder / "database")
        self.start_node(0, env=plan.env(self.options.build_dir, workdir, 0, rearm=True))
        node.loadwallet("w")
        wallet = node.get_wallet_rpc("w")
        size = 200
        samples = []
        answers = []
        for round in range(ROUNDS):
            # Enough new keys that the log moves on to a new file, whose open is refused.
            size += 2000
            plan.rearm(workdir, 1)
            outcome = call_rpc(wallet.keypoolrefill, size)
            plan.disarm(workdir)
            assert outcome[0] in ("ok", "error"), outcome
            # A sound call after it: the environment is opened again where the library gave up on it, a
            # bounded number of times.
            answers.append(call_rpc(wallet.getnewaddress))
            samples.append(resident_kib(node.process.pid))
        self.log.info("resident memory %s KiB", [samples[i] for i in (0, 9, 19, 29, 39, 49)])
        worked = [a[0] for a in answers].count("ok")
        assert 1 <= worked <= 4, answers
        for outcome in answers[worked:]:
            assert_equal(outcome[0], "error")
            assert GAVE_UP.search(outcome[1].error["message"]), outcome[1].error
        # Bounded: a leak per panic grows the node by some megabytes each round.
        assert samples[-1] - samples[0] < 40 * 1024, samples
        # A restart opens it again, with what its last successful write left.
        self.restart_node(0)
        node.loadwallet("w")
        node.get_wallet_rpc("w").getnewaddress()


if __name__ == "__main__":
    WalletBdbPanicMemoryTest().main()
