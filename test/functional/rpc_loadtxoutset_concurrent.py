#!/usr/bin/env python3
"""Two loadtxoutset calls at once, on a node that holds only the headers: the first reads a named pipe that
the test feeds slowly, the second, sent while the first still waits for its coins, is refused with
"Another snapshot load is in progress" and leaves the first alone. The node stays up; a first load that
then fails on a file cut short leaves no snapshot directory behind, and a first load fed the whole file
completes, after which every further load meets the installed snapshot."""

import os
import threading

from test_framework.authproxy import JSONRPCException
from test_framework.snapshot import SNAPSHOT_HEIGHT, SnapshotSourceTest, copy_headers
from test_framework.util import assert_equal, assert_raises_rpc_error

# Magic, version, network, base block hash and coin count.
HEADER_BYTES = 51
BUSY = "Unable to load UTXO snapshot: Another snapshot load is in progress. (%s)"
TWICE = "Unable to load UTXO snapshot: Can't activate a snapshot-based chainstate more than once. (%s)"
TRUNCATED = "Unable to load UTXO snapshot: Population failed: Bad snapshot format or truncated snapshot after deserializing "
CLEAN_UP_FAILED = "Failed to remove snapshot chainstate dir"


class LoadTxoutsetConcurrentTest(SnapshotSourceTest):
    def slow_load(self, node, pipe, body, refused_path, coins, base):
        """Loads through a pipe fed with the header, then, once the load waits for its coins, sends a second
        load of refused_path and checks its refusal; then feeds body and closes the pipe. The first load's
        answer (a result, or the JSONRPCException)."""
        os.mkfifo(pipe)
        answer = []

        def first():
            rpc = node.get_rpc_proxy(timeout=600)
            try:
                answer.append(rpc.loadtxoutset(str(pipe)))
            except JSONRPCException as e:
                answer.append(e)
            finally:
                rpc.close()

        loader = threading.Thread(target=first)
        loader.start()
        try:
            # Opening the writing end waits until the node has opened the pipe.
            with open(pipe, "wb", buffering=0) as feed:
                with node.assert_debug_log(["[snapshot] loading %d coins from snapshot %s" % (coins, base)], timeout=60):
                    feed.write(self.snapshot[:HEADER_BYTES])
                assert_raises_rpc_error(-32603, BUSY % refused_path, node.loadtxoutset, refused_path)
                # The refusal left the running load's directory and the node as they were.
                assert (node.chain_dir / "chainstate_snapshot").is_dir()
                assert_equal(len(node.getchainstates()["chainstates"]), 1)
                feed.write(body)
        finally:
            loader.join()
            os.unlink(pipe)
        assert_equal(len(answer), 1)
        return answer[0]

    def run_test(self):
        source, node = self.nodes
        dumped = source.dumptxoutset("snapshot.dat", "rollback")
        assert_equal(dumped["base_height"], SNAPSHOT_HEIGHT)
        base, coins = dumped["base_hash"], dumped["coins_written"]
        snapshot_path = source.chain_dir / "snapshot.dat"
        self.snapshot = snapshot_path.read_bytes()
        refused_path = str(snapshot_path)

        copy_headers(source, node, SNAPSHOT_HEIGHT)

        with node.assert_debug_log([], unexpected_msgs=[CLEAN_UP_FAILED]):
            # A slow load that fails on its own: cut inside its coins.
            cut = self.snapshot[HEADER_BYTES:len(self.snapshot) - 5]
            failed = self.slow_load(node, node.chain_dir / "cut.pipe", cut, refused_path, coins, base)
            assert isinstance(failed, JSONRPCException), failed
            assert_equal(failed.code, -32603)
            assert failed.message.startswith(TRUNCATED), failed.message
            assert not (node.chain_dir / "chainstate_snapshot").exists()
            assert_equal(len(node.getchainstates()["chainstates"]), 1)

            # A slow load fed the whole file completes.
            pipe = node.chain_dir / "whole.pipe"
            loaded = self.slow_load(node, pipe, self.snapshot[HEADER_BYTES:], refused_path, coins, base)
            assert not isinstance(loaded, JSONRPCException), loaded
            assert_equal(loaded, {"coins_loaded": coins, "tip_hash": base, "base_height": SNAPSHOT_HEIGHT,
                                  "path": str(pipe)})
        chainstates = node.getchainstates()["chainstates"]
        assert_equal(len(chainstates), 2)
        assert_equal(chainstates[1]["snapshot_blockhash"], base)
        assert_raises_rpc_error(-32603, TWICE % refused_path, node.loadtxoutset, refused_path)
        assert_equal(node.getblockchaininfo()["headers"], SNAPSHOT_HEIGHT)


if __name__ == "__main__":
    LoadTxoutsetConcurrentTest().main()
