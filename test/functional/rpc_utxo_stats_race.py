#!/usr/bin/env python3
"""gettxoutsetinfo raced by other clients: while blocks are mined and other clients flush the coins to disk with
their own gettxoutsetinfo calls, every walk of the set answers with the block it describes, never with an
internal-bug report. Bounded in time and seeded (--seed) so that a failing run can be repeated."""

import random
import threading
import time

from test_framework.authproxy import JSONRPCException
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import INTERNAL_BUG_TEXT
from test_framework.util import add_seed_option, assert_equal, race_seed

RACE_SECONDS = 15
# (hash type, use_index): the walks of the set and the index's answers.
QUERIES = [("hash_serialized_3", True), ("muhash", False), ("none", False), ("muhash", True)]


class UtxoStatsRaceTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-coinstatsindex", "-rpcthreads=8"]]

    def add_options(self, parser):
        add_seed_option(parser)

    def run_test(self):
        node = self.nodes[0]
        seed = race_seed(self.options, self.log)
        node.generatetoaddress(10, ANYONE_CAN_SPEND_ADDRESS)
        deadline = time.monotonic() + RACE_SECONDS
        bugs = []
        answered = []

        def query(i):
            rnd = random.Random(seed * 100 + i)
            rpc = node.get_rpc_proxy()
            while time.monotonic() < deadline and not bugs:
                hash_type, use_index = rnd.choice(QUERIES)
                try:
                    stats = rpc.gettxoutsetinfo(hash_type, None, use_index)
                    answered.append(stats["height"])
                except JSONRPCException as e:
                    # The index may lag the chain for a moment; that refusal is an answer.
                    if INTERNAL_BUG_TEXT in e.message:
                        bugs.append(e.message)
            rpc.close()

        def mine():
            rpc = node.get_rpc_proxy()
            while time.monotonic() < deadline and not bugs:
                rpc.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
            rpc.close()

        threads = [threading.Thread(target=query, args=(i,)) for i in range(3)] + [threading.Thread(target=mine)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(RACE_SECONDS + 60)
            assert not t.is_alive(), "a client thread hung"
        self.log.info("%d answers", len(answered))
        assert_equal(bugs, [])
        assert answered, "no query was answered"


if __name__ == "__main__":
    UtxoStatsRaceTest().main()
