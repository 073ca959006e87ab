#!/usr/bin/env python3
"""A node killed (SIGKILL, as a power cut would) at seeded random moments after each kind of coins flush
starts again without a reindex, at a height at or above that of the last flush, and its UTXO set
(gettxoutsetinfo muhash) equals that of a twin that is never killed, at the same height (the twin's
coinstatsindex answers for any height). The flushes:

- the post-download flush, its 30-second checks driven by mockscheduler, on a fresh start and again after
  the node has been down for two days;
- the periodic write, the mock clock moved past its time;
- a flush forced by the size of the coins cache (-dbcache=4 and -maxmempool=5, blocks whose coinbases hold
  thousands of outputs);
- a manual prune (-prune=1 -fastprune, pruneblockchain);
- a UTXO snapshot loaded with loadtxoutset (the kill comes with the background chain state partway
  through its blocks), then its background validation completed;
- a manual prune on a node whose coins on disk stand far below its tip, cut off in its coins write
  (-dbcrashratio=1 with one-byte batches ends the process after the first batch): the files it chose
  are still there at the restart. Coins that need pruned blocks (none at all, or a copy of the coins
  from before the prune) stop the start at once with an error that asks for -reindex.

Every block comes from the twin, handed over with submitblock; no peers are connected. --seed repeats the
kill moments of an earlier run (the seed is logged)."""

import random
import re
import shutil

from test_framework import cache
from test_framework.blocktools import (ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SCRIPT, create_block,
                                       create_coinbase, solve)
from test_framework.messages import CTxOut, hash_from_hex
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until

# One of the regtest snapshot entries of the chain parameters: block 299 of the cached chain.
SNAPSHOT_HEIGHT = 299
# Zero-valued coinbase outputs of one fat block: about 3 MB of coins cache each.
FAT_OUTPUTS = 25_000
# Most blocks a kill waits for after a flush.
MAX_BLOCKS_BEFORE_KILL = 6
DAY = 24 * 60 * 60
SIZE_ARGS = ["-dbcache=4", "-maxmempool=5", "-prune=1", "-fastprune"]
COINS_WRITE = "write coins cache to disk"
# A node that syncs from nothing prunes to PRUNE_HEIGHT at PRUNE_TIP; its coins on disk stand at
# OLD_COINS_HEIGHT, which the prune takes.
PRUNE_ARGS = ["-prune=1", "-fastprune"]
OLD_COINS_HEIGHT = 600
PRUNE_HEIGHT = 1000
PRUNE_TIP = 1300
# The start-up question's text as the daemon prints it (with the question's empty caption).
PRUNED_COINS_ERROR = ": Block data the chainstate needs has been pruned.\nPlease restart with -reindex to recover.\n"


class FlushCrashTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 4
        self.setup_clean_chain = False

    def add_options(self, parser):
        parser.add_argument("--seed", type=int, help="seed of the kill moments (default: random)")

    def setup_nodes(self):
        # The twin (with the index that answers for past heights) and the crashing node start from the
        # cached chain; the snapshot node and the pruning node (started by its check) start empty.
        self.add_nodes(2)
        self.setup_clean_chain = True
        self.add_nodes(2)
        # The cached chain's tip is two days old on the crashing node's clock: it starts in its initial
        # download, so the post-download flush is scheduled.
        self.now = cache.block_time(cache.CACHE_HEIGHT) + 2 * DAY
        self.nodes[0].start(["-coinstatsindex", "-mocktime=%d" % self.now])
        self.nodes[1].start(["-mocktime=%d" % self.now])
        self.nodes[2].start()
        for node in self.nodes[:3]:
            node.wait_for_rpc_connection()

    def run_test(self):
        seed = self.options.seed if self.options.seed is not None else random.randrange(1 << 32)
        self.log.info("kill moments from --seed=%d", seed)
        self.rng = random.Random(seed)
        self.twin, node, snap, pruning = self.nodes
        # The crashing node's options beside its clock.
        self.crash_args = []

        self.check_post_download_flush(node)
        # Down for two days: the node starts in its initial download again and flushes once caught up.
        node.stop()
        self.advance(2 * DAY)
        self.start(node)
        self.check_post_download_flush(node)
        self.check_periodic_flush(node)
        self.crash_args = SIZE_ARGS
        node.stop()
        self.start(node)
        self.check_size_flush(node)
        self.check_prune_flush(node)
        self.check_snapshot_flushes(snap)
        self.check_prune_cut_off_in_coins_write(pruning)

    # --- the clock and the blocks ---

    def advance(self, seconds):
        """Moves the shared mock clock of the twin and the crashing node."""
        self.now += seconds
        self.twin.setmocktime(self.now)
        if self.nodes[1].running:
            self.nodes[1].setmocktime(self.now)

    def start(self, node):
        node.start(self.crash_args + ["-mocktime=%d" % self.now] if node is self.nodes[1] else [])
        node.wait_for_rpc_connection()

    def mine(self, n):
        """n ordinary blocks on the twin, ten minutes apart."""
        for _ in range(n):
            self.advance(600)
            self.twin.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)

    def mine_fat(self):
        """A block on the twin whose coinbase adds FAT_OUTPUTS coins."""
        tip = self.twin.getbestblockhash()
        height = self.twin.getblockcount() + 1
        self.advance(600)
        coinbase = create_coinbase(height)
        coinbase.vout += [CTxOut(0, ANYONE_CAN_SPEND_SCRIPT) for _ in range(FAT_OUTPUTS)]
        block = solve(create_block(hash_from_hex(tip), height, self.now, coinbase=coinbase))
        assert_equal(self.twin.submitblock(block.serialize().hex()), None)

    def hand_over(self, node, heights, all_new=True):
        """Submits the twin's blocks at the heights to the node, each accepted as new unless not all_new."""
        results = [node.submitblock(self.twin.getblock(self.twin.getblockhash(h), 0)) for h in heights]
        if all_new:
            assert_equal(results, [None] * len(results))

    def feed(self, node, height=None):
        """Hands the twin's blocks above the node's tip to it, up to the height (default: the twin's tip)."""
        top = self.twin.getblockcount() if height is None else height
        self.hand_over(node, range(node.getblockcount() + 1, top + 1))

    def twin_muhash(self, height):
        wait_until(lambda: self.twin.getindexinfo()["coinstatsindex"]["best_block_height"] >= height,
                   what="twin's coinstatsindex at height %d" % height)
        return self.twin.gettxoutsetinfo("muhash", height)["muhash"]

    def coins_writes(self, node):
        return node.debug_log_path.read_text(encoding="utf-8", errors="replace").count(COINS_WRITE)

    # --- the crash ---

    def kill_and_restart(self, node, flushed, what):
        """After a flush at height `flushed`: up to MAX_BLOCKS_BEFORE_KILL more blocks (seeded), SIGKILL,
        restart; the restarted node must stand at or above the flush with the twin's UTXO set there.
        Returns the height it restarted at."""
        extra = self.rng.randrange(MAX_BLOCKS_BEFORE_KILL + 1)
        target = node.getblockcount() + extra
        if self.twin.getblockcount() < target:
            self.mine(target - self.twin.getblockcount())
        self.feed(node, target)
        self.log.info("%s at height %d: killed at height %d", what, flushed, target)
        node.kill()
        with node.assert_debug_log([], unexpected_msgs=["Reindexing block file", "Wiping LevelDB"]):
            self.start(node)
        height = node.getblockcount()
        assert flushed <= height <= target, (what, flushed, height, target)
        # The digest is computed over the coins database after a full flush of the restarted node.
        assert_equal(node.gettxoutsetinfo("muhash")["muhash"], self.twin_muhash(height))
        return height

    # --- the flushes ---

    def check_post_download_flush(self, node):
        assert node.getblockchaininfo()["initialblockdownload"]
        self.mine(3)
        self.feed(node)
        assert not node.getblockchaininfo()["initialblockdownload"]
        with node.assert_debug_log(["Chain height updated since last check, rescheduling post-IBD chainstate disk sync"]):
            node.mockscheduler(30)
        with node.assert_debug_log(["Finished syncing to tip, syncing chainstate to disk"]):
            node.mockscheduler(30)
        self.kill_and_restart(node, node.getblockcount(), "post-download flush")
        self.feed(node)

    def check_periodic_flush(self, node):
        # The restart's gettxoutsetinfo wrote everything and scheduled the next write 50 to 70 minutes on.
        self.advance(71 * 60)
        self.mine(1)
        with node.assert_debug_log([COINS_WRITE]):
            self.feed(node)
        self.kill_and_restart(node, node.getblockcount(), "periodic flush")
        self.feed(node)

    def check_size_flush(self, node):
        # Four blocks take 40 minutes of the clock, less than the 50 before the next periodic write
        # at the earliest: a write among them is the cache's size at work.
        before = self.coins_writes(node)
        for _ in range(4):
            self.mine_fat()
            self.feed(node)
            if self.coins_writes(node) > before:
                break
        else:
            raise AssertionError("no flush of the coins cache after four fat blocks")
        self.fat_height = node.getblockcount()
        self.kill_and_restart(node, self.fat_height, "size-triggered flush")
        self.feed(node)

    def check_prune_flush(self, node):
        # Each fat block fills a block file of its own; manual pruning keeps the last 288 blocks.
        self.mine(self.fat_height + 290 - self.twin.getblockcount())
        self.feed(node)
        with node.assert_debug_log([COINS_WRITE]):
            node.pruneblockchain(self.fat_height)
        assert node.getblockchaininfo()["pruneheight"] > 0
        self.kill_and_restart(node, node.getblockcount(), "manual prune")
        assert node.getblockchaininfo()["pruneheight"] > 0

    def check_snapshot_flushes(self, node):
        # The snapshot is made on this node from the twin's first blocks; then it starts empty again.
        self.feed(node, SNAPSHOT_HEIGHT)
        node.dumptxoutset("snapshot.dat", "latest")
        path = node.datadir / "snapshot.dat"
        shutil.move(node.chain_dir / "snapshot.dat", path)
        node.stop()
        for name in ("blocks", "chainstate"):
            shutil.rmtree(node.chain_dir / name)
        self.start(node)

        for height in range(1, SNAPSHOT_HEIGHT + 11):
            node.submitheader(self.twin.getblockheader(self.twin.getblockhash(height), False))
        node.loadtxoutset(str(path))
        assert_equal(len(node.getchainstates()["chainstates"]), 2)
        # The background chain state is partway through its blocks when the kill comes.
        self.hand_over(node, range(1, self.rng.randrange(SNAPSHOT_HEIGHT) + 1))
        height = self.kill_and_restart(node, SNAPSHOT_HEIGHT, "snapshot load")
        assert_equal(len(node.getchainstates()["chainstates"]), 2)

        # The blocks below the base reach the background chain state, which validates the snapshot.
        self.hand_over(node, range(1, SNAPSHOT_HEIGHT + 11), all_new=False)
        wait_until(lambda: len(node.getchainstates()["chainstates"]) == 1, what="background validation done")
        assert_equal(node.getchainstates()["chainstates"][0]["validated"], True)
        # The completion wrote the background chain state; the snapshot chain state's coins were last
        # written by the restart's gettxoutsetinfo.
        self.kill_and_restart(node, height, "snapshot validated")
        chainstates = node.getchainstates()["chainstates"]
        assert_equal((len(chainstates), chainstates[0]["validated"]), (1, True))

    def check_prune_cut_off_in_coins_write(self, node):
        prune_args = PRUNE_ARGS + ["-mocktime=%d" % self.now]
        node.start(prune_args)
        node.wait_for_rpc_connection()
        # The coins on disk stand far below the tip at the prune: those a stop writes at this height.
        self.feed(node, OLD_COINS_HEIGHT)
        node.stop()
        old_coins = node.datadir / "old-chainstate"
        shutil.copytree(node.chain_dir / "chainstate", old_coins)

        # -dbcrashratio=1 with one-byte batches: the process ends after the first batch of a coins
        # write. Nothing but the prune writes coins here (the clock stands still, the cache is small).
        node.start(prune_args + ["-dbcrashratio=1", "-dbbatchsize=1"])
        node.wait_for_rpc_connection()
        self.feed(node, PRUNE_TIP)
        log_start = node.debug_log_path.stat().st_size
        try:
            node.pruneblockchain(PRUNE_HEIGHT)
        except OSError:
            pass
        else:
            raise AssertionError("the prune wrote its coins without the simulated crash")
        node.rpc = None
        node.wait_until_stopped()
        with open(node.debug_log_path, "rb") as f:
            f.seek(log_start)
            log = f.read().decode(errors="replace")
        crash = log.index("Simulating a crash. Goodbye.")
        removed = re.findall(r"Prune \(Manual\): prune_height=\d+ removed (\d+) blk/rev pairs", log[:crash])
        assert removed and int(removed[-1]) > 0, "the crash came before the prune chose its files"
        self.log.info("prune to height %d: killed in its coins write", PRUNE_HEIGHT)

        # The files the prune chose are still there for the coins to catch up from.
        with node.assert_debug_log([], unexpected_msgs=["Reindexing block file", "Wiping LevelDB"]):
            node.start(prune_args)
            node.wait_for_rpc_connection()
        assert_equal(node.getblockcount(), PRUNE_TIP)
        assert_equal(node.gettxoutsetinfo("muhash")["muhash"], self.twin_muhash(PRUNE_TIP))
        node.pruneblockchain(PRUNE_HEIGHT)
        assert node.getblockchaininfo()["pruneheight"] > OLD_COINS_HEIGHT
        node.stop()

        # Coins that need pruned blocks: the start stops at once instead of waiting for a tip.
        coins = node.chain_dir / "chainstate"
        kept = node.datadir / "kept-chainstate"
        shutil.move(coins, kept)
        for what, replacement in (("no coins", None), ("coins from before the prune", old_coins)):
            if replacement is not None:
                shutil.copytree(replacement, coins)
            node.assert_start_raises_init_error(prune_args, PRUNED_COINS_ERROR, timeout=30)
            self.log.info("%s: start-up refused", what)
            shutil.rmtree(coins)
        shutil.move(kept, coins)
        node.start(prune_args)
        node.wait_for_rpc_connection()
        assert_equal(node.getblockcount(), PRUNE_TIP)

if __name__ == "__main__":
    FlushCrashTest().main()
