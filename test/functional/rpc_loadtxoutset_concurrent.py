#!/usr/bin/env python3
"""Two loadtxoutset calls at once, on a node that holds only the headers: the first reads a named pipe that
the test feeds slowly, the second, sent while the first still waits for its coins, is refused with
"Another snapshot load is in progress" and leaves the first alone. The node stays up; a first load that
then fails on a file cut short leaves no snapshot directory behind, and a first load fed the whole file
completes, after which every further load meets the installed snapshot."""

import errno
import fcntl
import os
import threading

from test_framework.authproxy import JSONRPCException
from test_framework.snapshot import SNAPSHOT_HEIGHT, SnapshotSourceTest, copy_headers
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

# Magic, version, network, base block hash and coin count.
HEADER_BYTES = 51
BUSY = "Unable to load UTXO snapshot: Another snapshot load is in progress. (%s)"
TWICE = "Unable to load UTXO snapshot: Can't activate a snapshot-based chainstate more than once. (%s)"
TRUNCATED = "Unable to load UTXO snapshot: Population failed: Bad snapshot format or truncated snapshot after deserializing "
CLEAN_UP_FAILED = "Failed to remove snapshot chainstate dir"
# Seconds the first load may take after its pipe is closed, and the node to open the pipe.
LOAD_TIMEOUT = 120
OPEN_TIMEOUT = 60


def open_writing_end(pipe, reader):
    """The writing end of a named pipe, blocking, once the node has opened the reading end. A blocking open
    would wait for that reader forever, even after a load that failed before opening its file; a
    non-blocking one fails (ENXIO) while there is no reader, so it is retried while the thread whose call
    opens the pipe still runs, and for OPEN_TIMEOUT seconds at most. Only writing ends are open, so the
    node reads the end of its file once this one is closed."""
    opened = []

    def try_open():
        try:
            opened.append(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
            return True
        except OSError as e:
            if e.errno != errno.ENXIO:
                raise
        assert reader.is_alive(), "the load ended without opening %s" % pipe
        return False
    wait_until(try_open, timeout=OPEN_TIMEOUT, what="the node to open %s" % pipe)
    fd = opened[0]
    # Blocking again: a write of the whole body waits for the node to read it.
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
    return os.fdopen(fd, "wb", buffering=0)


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

        loader = threading.Thread(target=first, daemon=True)
        loader.start()
        try:
            with open_writing_end(pipe, loader) as feed:
                with node.assert_debug_log(["[snapshot] loading %d coins from snapshot %s" % (coins, base)], timeout=60):
                    feed.write(self.snapshot[:HEADER_BYTES])
                assert_raises_rpc_error(-32603, BUSY % refused_path, node.loadtxoutset, refused_path)
                # The refusal left the running load's directory and the node as they were.
                assert (node.chain_dir / "chainstate_snapshot").is_dir()
                assert_equal(len(node.getchainstates()["chainstates"]), 1)
                feed.write(body)
        finally:
            # With the writing end closed the load meets the end of its file and answers.
            loader.join(LOAD_TIMEOUT)
            os.unlink(pipe)
        assert not loader.is_alive(), "the first load hung"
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
