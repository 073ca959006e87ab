#!/usr/bin/env python3
"""invalidateblock, reconsiderblock and preciousblock raced by clients that mine and submit blocks and headers of
side branches. Invalidation gives up the main lock between blocks, so blocks stored and failure marks cleared
meanwhile must leave the block index as consistent as before (the node checks it after every change on regtest
and stops on a fault). Afterwards every invalidation is undone and the tip is the best valid block. Bounded in
time and seeded (--seed) so that a failing run can be repeated."""

import random
import threading
import time

from test_framework.authproxy import JSONRPCException
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS, create_block, solve
from test_framework.messages import hash_from_hex
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import add_seed_option, assert_equal, race_seed

RACE_SECONDS = 25


class InvalidateRaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-rpcthreads=12", "-rpcworkqueue=64"]]

    def add_options(self, parser):
        add_seed_option(parser)

    def run_test(self):
        node = self.nodes[0]
        seed = race_seed(self.options, self.log)
        node.generatetoaddress(20, ANYONE_CAN_SPEND_ADDRESS)
        deadline = time.monotonic() + RACE_SECONDS
        invalidated = set()
        lock = threading.Lock()
        failures = []

        def call(rpc, method, *args):
            try:
                return getattr(rpc, method)(*args)
            except JSONRPCException:
                # Refusals (a block gone invalid meanwhile, an unknown parent) are answers.
                return None

        def run(body, i):
            rnd = random.Random(seed * 100 + i)
            rpc = node.get_rpc_proxy()
            try:
                while time.monotonic() < deadline:
                    body(rnd, rpc)
            except Exception as e:  # a dead node or a hung call ends the race
                failures.append("%s: %r" % (body.__name__, e))
            rpc.close()

        def reorg(rnd, rpc):
            tip = rpc.getblockcount()
            block = call(rpc, "getblockhash", max(1, tip - rnd.randint(0, 12)))
            if block is None:
                return
            with lock:
                invalidated.add(block)
            call(rpc, "invalidateblock", block)
            if rnd.random() < 0.7:
                call(rpc, "reconsiderblock", block)
                with lock:
                    invalidated.discard(block)
            elif rnd.random() < 0.5:
                with lock:
                    pending = list(invalidated)
                for h in pending:
                    call(rpc, "reconsiderblock", h)
                    with lock:
                        invalidated.discard(h)
            else:
                for t in rpc.getchaintips():
                    if t["status"] in ("active", "valid-fork", "valid-headers"):
                        call(rpc, "preciousblock", t["hash"])

        def side_blocks(rnd, rpc):
            tip = rpc.getblockcount()
            height = max(1, tip - rnd.randint(1, 8))
            parent = call(rpc, "getblockhash", height)
            header = parent and call(rpc, "getblockheader", parent)
            if not header:
                return
            block = create_block(hash_from_hex(parent), height + 1, header["time"] + rnd.randint(1, 60))
            block.nNonce = rnd.randrange(1 << 24)
            solve(block)
            if rnd.random() < 0.3:
                call(rpc, "submitheader", block.serialize()[:80].hex())
            call(rpc, "submitblock", block.serialize().hex())

        def mine(rnd, rpc):
            call(rpc, "generatetoaddress", rnd.randint(1, 2), ANYONE_CAN_SPEND_ADDRESS)

        bodies = [reorg, reorg, side_blocks, side_blocks, side_blocks, mine]
        threads = [threading.Thread(target=run, args=(b, i)) for i, b in enumerate(bodies)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(RACE_SECONDS + 60)
            assert not t.is_alive(), "a client thread hung"
        assert_equal(failures, [])

        for h in invalidated:
            node.reconsiderblock(h)
        for t in node.getchaintips():
            if t["status"] == "invalid":
                node.reconsiderblock(t["hash"])
        tips = node.getchaintips()
        assert_equal([t["status"] for t in tips].count("invalid"), 0)
        best = max(t["height"] for t in tips if t["status"] in ("active", "valid-fork"))
        assert_equal(node.getblockcount(), best)
        node.verifychain(4, 0)


if __name__ == "__main__":
    InvalidateRaceTest().main()
