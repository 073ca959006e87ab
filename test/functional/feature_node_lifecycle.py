#!/usr/bin/env python3
"""The running daemon: its RPC server answers the control commands with the cookie, "stop" and a
signal end it through the whole shutdown sequence with the pid file and the cookie removed, the
start-up and shutdown notification commands run, and a server that cannot bind its port ends start-up
with status 1 after the same clean shutdown."""

import os
import signal

from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import STOP_REPLY
from test_framework import util
from test_framework.util import assert_equal

START_FAILURE = "Error: Unable to start HTTP server. See debug log for details.\n"


class NodeLifecycleTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.wait_for_rpc = True

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        self.skip_if_no_node_binary()
        self.check_rpc_and_stop()
        self.check_signal_stop()
        self.check_server_start_failure()

    def notify_args(self, node):
        """A start-up command that appends one line, and two shutdown commands that meet on a fifo: the
        reader only gets the line when both were started before either was waited for (each gives up after
        a bounded time so a sequential run cannot hang the node)."""
        d = node.datadir
        fifo = d / "meet.fifo"
        if not fifo.exists():
            os.mkfifo(fifo)
        return [
            "-startupnotify=echo started >> %s" % (d / "startup.txt"),
            "-shutdownnotify=timeout 30 cat %s > %s" % (fifo, d / "met.txt"),
            "-shutdownnotify=timeout 30 sh -c 'echo met > %s'" % fifo,
        ]

    def check_rpc_and_stop(self):
        node = self.nodes[0]
        node.start(self.notify_args(node))
        node.wait_for_rpc_connection()
        assert node.cookie_path.is_file()
        assert_equal(node.pid_path.read_text(), "%d\n" % node.process.pid)

        help_text = node.help()
        assert help_text.startswith("== Control ==\n"), help_text
        for name in ("getrpcinfo", "help", "stop", "uptime"):
            assert "\n%s" % name in help_text, name
        uptime = node.uptime()
        assert isinstance(uptime, int) and uptime >= 0
        info = node.getrpcinfo()
        assert_equal([c["method"] for c in info["active_commands"]], ["getrpcinfo"])
        assert_equal(info["logpath"], str(node.debug_log_path))

        # The start-up command runs once, on its own thread, after "Done loading".
        startup = node.datadir / "startup.txt"
        util.wait_until(lambda: startup.is_file() and startup.read_text() == "started\n", what="startup notify")

        assert_equal(node.rpc.stop(), STOP_REPLY)
        node.rpc.close()
        node.rpc = None
        node.wait_until_stopped()
        assert not node.pid_path.exists()
        assert not node.cookie_path.exists()
        assert_equal((node.datadir / "met.txt").read_text(), "met\n")
        assert_equal(startup.read_text(), "started\n")
        log = node.debug_log_path.read_text()
        order = ["init message: Done loading", "Shutdown: In progress...", "scheduler thread exit", "Shutdown: done"]
        positions = [log.rindex(line) for line in order]
        assert_equal(positions, sorted(positions))

    def check_signal_stop(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            node = self.nodes[0]
            node.start([])
            node.wait_for_rpc_connection()
            assert node.cookie_path.is_file()
            node.process.send_signal(sig)
            node.wait_until_stopped()
            assert not node.pid_path.exists()
            assert not node.cookie_path.exists()

    def check_server_start_failure(self):
        # The second node's RPC port is taken by the first one: the server cannot bind, start-up fails
        # after the pid file was written, and the shutdown removes it again.
        first, second = self.nodes
        first.start([])
        first.wait_for_rpc_connection()
        log_size = second.debug_log_path.stat().st_size if second.debug_log_path.is_file() else 0
        second.assert_start_raises_init_error(["-rpcport=%d" % util.rpc_port(0)], START_FAILURE)
        assert not second.pid_path.exists()
        assert not second.cookie_path.exists()
        new_log = second.debug_log_path.read_bytes()[log_size:].decode()
        assert "Shutdown: done" in new_log
        # The first node's cookie and pid file are untouched.
        assert first.cookie_path.is_file()
        assert_equal(first.uptime() >= 0, True)
        first.stop()


if __name__ == "__main__":
    NodeLifecycleTest().main()
