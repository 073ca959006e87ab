#!/usr/bin/env python3
"""Start-up and shutdown steps on real nodes:

- the post-download coins flush reschedules while a peer still delivers blocks and flushes once none does
  (driven by mockscheduler);
- the DNS-seed thread asks the chain's own seed name (regtest's, through a name proxy, so no DNS query
  leaves the machine);
- a coins database holding the per-transaction key of the legacy format is refused with the rebuild text,
  and -reindex-chainstate rebuilds it;
- a -shutdownnotify command that never ends holds shutdown for 60 seconds of the node's clock (mock time
  here), then is left behind with a log line while a quick one next to it has run;
- with -prune, start-up runs a pruning pass over the block files before any block arrives;
- a relative -datadir is warned about with the working directory it is read from, and -nologratelimit
  is logged; neither line comes with the defaults."""

import os

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, create_block, solve
from test_framework.leveldb_log import write_batch
from test_framework.messages import hash_from_hex, msg_headers
from test_framework.p2p import connect_p2p
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal, wait_until

LEGACY_TEXT = ("Unsupported chainstate database format found. Please restart with -reindex-chainstate. This will "
               "rebuild the chainstate database.")
# Above the height from which -fastprune lets a chain be pruned (100).
PRUNE_CHAIN = 300


class StartupStepsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True

    def run_test(self):
        node = self.nodes[0]
        self.check_post_download_flush(node)
        self.check_dns_seed(node)
        self.check_legacy_coins_database(node)
        self.check_shutdown_notify(node)
        self.check_startup_prune(node)
        self.check_startup_log_lines(node)

    def check_post_download_flush(self, node):
        # A fresh node is in its initial download when start-up ends, so the first check is scheduled.
        tip = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        assert not node.getblockchaininfo()["initialblockdownload"]
        with node.assert_debug_log(["Chain height updated since last check, rescheduling post-IBD chainstate disk sync"]):
            node.mockscheduler(30)
        # A peer announces a block and is asked for it, but never sends it.
        header = node.getblockheader(tip)
        block = solve(create_block(hash_from_hex(tip), 2, header["time"] + 1))
        peer = connect_p2p(node)
        peer.send_message(msg_headers([block]))
        peer.wait_for("getdata")
        with node.assert_debug_log(["Still downloading blocks from peers, rescheduling post-IBD chainstate disk sync"],
                                   unexpected_msgs=["Finished syncing to tip"]):
            node.mockscheduler(30)
        peer.peer_disconnect()
        wait_until(lambda: not node.getpeerinfo(), what="peer gone")
        with node.assert_debug_log(["Finished syncing to tip, syncing chainstate to disk"]):
            node.mockscheduler(30)

    def check_dns_seed(self, node):
        # Behind a name proxy every seed becomes an addr-fetch destination: nothing is resolved here.
        proxy = "127.0.0.1:%d" % allocate_port()
        with node.assert_debug_log(["Loading addresses from DNS seed seed.regtest.invalid."],
                                   unexpected_msgs=["This chain has no DNS seeds"]):
            self.restart_node(0, ["-dnsseed=1", "-proxy=%s" % proxy])
        self.restart_node(0)

    def check_legacy_coins_database(self, node):
        node.stop()
        write_batch(node.chain_dir / "chainstate", [(b"c" + bytes(32), b"\x00")])
        stderr = node.assert_start_raises_init_error()
        assert LEGACY_TEXT in stderr, stderr
        # Refused again: nothing was changed by the failed start.
        stderr = node.assert_start_raises_init_error()
        assert LEGACY_TEXT in stderr, stderr
        with node.assert_debug_log(["Block index and chainstate loaded"]):
            self.start_node(0, ["-reindex-chainstate"])
        assert_equal(node.getblockcount(), 1)
        self.restart_node(0)
        assert_equal(node.getblockcount(), 1)

    def check_shutdown_notify(self, node):
        marks = node.datadir
        quick = "touch '%s'" % (marks / "quick")
        # Started, then waits for a file that the test writes only once the node has gone.
        endless = "touch '%s'; until [ -e '%s' ]; do sleep 0.1; done; touch '%s'" % (
            marks / "started", marks / "release", marks / "released")
        self.restart_node(0, ["-shutdownnotify=%s" % endless, "-shutdownnotify=%s" % quick])
        now = node.getblockheader(node.getbestblockhash())["time"] + 1000
        node.setmocktime(now)
        node.rpc.stop()
        wait_until(lambda: (marks / "started").exists() and (marks / "quick").exists(), what="notify commands started")
        # The RPC server still runs while the commands do: the clock is moved through it.
        node.setmocktime(now + 59)
        assert node.running
        with node.assert_debug_log(["-shutdownnotify command still running after 60 seconds, shutdown goes on "
                                    "without it: touch"], timeout=30):
            node.setmocktime(now + 60)
            node.wait_until_stopped()
        # Left behind, the command still runs; it ends when told, not with the test's directories.
        (marks / "release").write_text("")
        wait_until(lambda: (marks / "released").exists(), what="notify command ended")
        self.start_node(0)

    def check_startup_prune(self, node):
        # Not pruned before: start-up takes no pruning step.
        node.generatetoaddress(PRUNE_CHAIN - node.getblockcount(), ANYONE_CAN_SPEND_ADDRESS)
        with node.assert_debug_log([], unexpected_msgs=["Pruning blockstore", "[prune:debug]"]):
            self.restart_node(0)
        # With -prune the block files are pruned at start-up, before any block arrives: the pass runs
        # over the blocks below the last 288 (the 550 MiB target is far from reached here).
        with node.assert_debug_log(["init message: Pruning blockstore…",
                                    "[prune:debug] [normal] target=550MiB actual=0MiB diff=549MiB min_height=0 "
                                    "max_prune_height=%d removed 0 blk/rev pairs" % (PRUNE_CHAIN - 288)]):
            self.restart_node(0, ["-prune=550", "-fastprune"])
        info = node.getblockchaininfo()
        assert info["pruned"] and info["automatic_pruning"]
        assert_equal((info["blocks"], info["pruneheight"]), (PRUNE_CHAIN, 0))
    def check_startup_log_lines(self, node):
        cwd = node.datadir.parent
        relative = node.datadir.name
        warning = ("Relative datadir option '%s' specified, which will be interpreted relative to the current working "
                   "directory '%s'. This is fragile, because if vessaro is started in the future from a different "
                   "location, it will be unable to locate the current data files. There could also be data loss if "
                   "vessaro is started while in a temporary directory." % (relative, os.path.realpath(cwd)))
        node.stop()
        with node.assert_debug_log([warning, "Log rate limiting disabled"]):
            node.start(["-datadir=%s" % relative, "-nologratelimit"], cwd=cwd)
            node.wait_for_rpc_connection()
        assert_equal(node.getblockcount(), PRUNE_CHAIN)
        # Logged once.
        assert_equal(node.debug_log_path.read_text(encoding="utf-8", errors="replace").count(warning), 1)
        with node.assert_debug_log([], unexpected_msgs=["Relative datadir option", "Log rate limiting disabled"]):
            self.restart_node(0)


if __name__ == "__main__":
    StartupStepsTest().main()
