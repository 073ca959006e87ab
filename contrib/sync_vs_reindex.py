#!/usr/bin/env python3
"""Block connection through the network against the same work from local files.

Builds a regtest chain on one node, then times a second node that downloads and connects the chain
from the first against the same node rebuilding its chain state from its own block files
(-reindex-chainstate), and prints both times and their ratio (sync over reindex: 1 means the
network path adds nothing to connecting the blocks). Each phase counts wall time from the node's
start until it reports the chain's height.

    /usr/bin/python3 contrib/sync_vs_reindex.py --build-dir build --blocks 6444

Coinbase-only blocks measure the serial path (download, storage, coins, index); --par sets the
script workers of the timed node. A measurement, not a test: run it on an otherwise idle machine.

Each phase lasts well under a second, and on a shared or virtual machine the speed of consecutive
phases can differ by a fifth either way, so the pair is timed --repeat times (default 3), alternating
a sync into an empty data directory with the reindex of what it stored; every pair is printed, and
the summary gives the median of each phase and the ratio of the medians.
"""

import os
import pathlib
import shutil
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "test" / "functional"))

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS  # noqa: E402
from test_framework.test_framework import VessaroTestFramework  # noqa: E402
from test_framework.util import p2p_port  # noqa: E402


class SyncVsReindex(VessaroTestFramework):
    """Times a block download from a peer against -reindex-chainstate of the same chain."""

    def add_options(self, parser):
        parser.add_argument("--blocks", type=int, default=6444, help="length of the chain (default 6444)")
        parser.add_argument("--par", type=int, default=0, help="-par of the timed node (default 0: one per core)")
        parser.add_argument("--repeat", type=int, default=3, help="sync and reindex pairs timed (default 3)")
        parser.add_argument("--poll", type=float, default=0.005,
                            help="seconds between height checks (default 0.005: the wait adds up to one interval to each phase)")

    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = True
        # Result documentation checks and the full debug log cost time that is not the node's own.
        # Regtest checks the whole block tree after every block by default: a walk over the chain per
        # block makes a download quadratic in its length and would measure nothing else.
        conf = ["rpcdoccheck=0", "debug=0", "checkblockindex=0"]
        self.extra_conf = [conf, list(conf)]

    def setup_network(self):
        self.add_nodes(self.num_nodes, extra_conf=self.extra_conf)
        self.start_node(0)

    def wait_height(self, node, height):
        start = time.monotonic()
        while node.getblockcount() < height:
            time.sleep(self.options.poll)
        return time.monotonic() - start

    def run_test(self):
        source, timed = self.nodes
        blocks = self.options.blocks
        mined = 0
        while mined < blocks:
            batch = min(1000, blocks - mined)
            source.generatetoaddress(batch, ANYONE_CAN_SPEND_ADDRESS)
            mined += batch
        self.log.info("chain of %d blocks built", blocks)

        par = "-par=%d" % self.options.par
        # The timed node connects to the source on its own as it starts, as the reindex below starts
        # connecting blocks at once: a connection made by RPC once the node answers would add the
        # framework's polling for the RPC server and the handshake to the sync alone.
        source_address = "-connect=127.0.0.1:%d" % p2p_port(source.index)
        syncs = []
        reindexes = []
        for _ in range(max(1, self.options.repeat)):
            # Each sync starts from nothing, as the first one does.
            shutil.rmtree(timed.chain_dir, ignore_errors=True)
            start = time.monotonic()
            self.start_node(1, [par, source_address])
            self.wait_height(timed, blocks)
            syncs.append(time.monotonic() - start)
            timed.stop()

            start = time.monotonic()
            self.start_node(1, [par, "-reindex-chainstate", "-connect=0"])
            self.wait_height(timed, blocks)
            reindexes.append(time.monotonic() - start)
            timed.stop()
            self.log.info("sync from a peer %.2f s (%.0f blocks/s), -reindex-chainstate %.2f s, ratio %.3f",
                          syncs[-1], blocks / syncs[-1], reindexes[-1], syncs[-1] / reindexes[-1])

        sync = statistics.median(syncs)
        reindex = statistics.median(reindexes)
        print("blocks %d  sync %.2f s (%.0f blocks/s)  reindex-chainstate %.2f s  ratio %.3f  (medians of %d; pairs: %s)" % (
            blocks, sync, blocks / sync, reindex, sync / reindex, len(syncs),
            ", ".join("%.3f" % (a / b) for a, b in zip(syncs, reindexes))))


if __name__ == "__main__":
    if not os.environ.get("PYTHONDONTWRITEBYTECODE"):
        sys.dont_write_bytecode = True
    SyncVsReindex().main()
