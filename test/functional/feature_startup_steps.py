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
- -prune prunes the block files at start-up ("pruneheight" moves before any new block arrives)."""

import os

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, create_block, solve
from test_framework.leveldb_log import write_batch
from test_framework.messages import hash_from_hex, msg_headers
from test_framework.p2p import connect_p2p
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal, assert_greater_than, assert_raises_rpc_error, wait_until

LEGACY_TEXT = ("Unsupported chainstate database format found. Please restart with -reindex-chainstate. This will "
               "rebuild the chainstate database.")
OWN_BLOCKS = 600
# Headers ahead of the tip, each counted as an expected megabyte of block data while the node is in
# its initial download: enough to exceed the smallest prune target (550 MiB) with the files it has.
HEADERS_AHEAD = 600


class StartupStepsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = True
        self.extra_args = [[], ["-fastprune"]]

    def run_test(self):
        node = self.nodes[0]
        self.check_post_download_flush(node)
        self.check_dns_seed(node)
        self.check_legacy_coins_database(node)
        self.check_shutdown_notify(node)
        self.check_startup_prune(self.nodes[1], node)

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
        endless = "touch '%s'; until [ -e '%s' ]; do sleep 0.1; done" % (marks / "started", marks / "release")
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
        (marks / "release").write_text("")
        self.start_node(0)

    def check_startup_prune(self, pruned, other):
        # The pruning node stores its blocks in small files (-fastprune); the other node takes the same
        # blocks and mines further, and the pruning node learns only the headers of that part.
        for _ in range(OWN_BLOCKS // 100):
            pruned.generatetoaddress(100, ANYONE_CAN_SPEND_ADDRESS)
        for height in range(1, OWN_BLOCKS + 1):
            other.submitblock(pruned.getblock(pruned.getblockhash(height), 0))
        # The other node had a block 1 of its own; it moves to the pruning node's longer chain.
        assert_equal(other.getbestblockhash(), pruned.getbestblockhash())
        ahead = other.generatetoaddress(HEADERS_AHEAD, ANYONE_CAN_SPEND_ADDRESS)
        for block_hash in ahead:
            pruned.submitheader(other.getblockheader(block_hash, False))
        assert_equal(pruned.getblockchaininfo()["headers"], OWN_BLOCKS + HEADERS_AHEAD)
        files = sorted(p.name for p in (pruned.chain_dir / "blocks").glob("blk*.dat"))
        assert_greater_than(len(files), 2)

        # Two days on, the node is in its initial download again: the prune at start-up counts the
        # headers ahead as data still to come and removes what it may.
        tip_time = pruned.getblockheader(pruned.getbestblockhash())["time"]
        with pruned.assert_debug_log(["init message: Pruning blockstore…"]):
            self.restart_node(1, ["-fastprune", "-prune=550", "-mocktime=%d" % (tip_time + 2 * 86400)])
        info = pruned.getblockchaininfo()
        assert info["pruned"] and info["initialblockdownload"]
        assert_equal(info["blocks"], OWN_BLOCKS)
        prune_height = info["pruneheight"]
        assert_greater_than(prune_height, 0)
        # Only the last 288 blocks must stay.
        assert prune_height <= OWN_BLOCKS - 288, prune_height
        assert not (pruned.chain_dir / "blocks" / files[0]).exists()
        assert_raises_rpc_error(-1, "Block not available (pruned data)", pruned.getblock, pruned.getblockhash(1))
        pruned.getblock(pruned.getblockhash(prune_height))


if __name__ == "__main__":
    StartupStepsTest().main()
