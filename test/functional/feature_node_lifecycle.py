#!/usr/bin/env python3
"""The running daemon: its RPC server answers the control commands with the cookie, "stop" and a
signal end it through the whole shutdown sequence with the pid file and the cookie removed, the
start-up and shutdown notification commands run, a negated -rpcbind or -rpcallowip keeps the server on
loopback, and a server that cannot bind its port ends start-up with status 1 after the same clean
shutdown."""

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
        self.check_negated_rpc_options()
        self.check_server_start_failure()
        self.check_start_failures()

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
        # Categories come in name order: the blockchain commands stand before the control ones.
        assert help_text.startswith("== Blockchain ==\n"), help_text
        assert "\n== Control ==\n" in help_text, help_text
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

    def check_negated_rpc_options(self):
        # The configuration gives -rpcbind=127.0.0.1 and -rpcallowip=127.0.0.1; a negation on the command
        # line takes the option's values away, and without them the server listens on loopback.
        node = self.nodes[0]
        port = util.rpc_port(0)
        allowip_alone = "Option -rpcallowip was specified without -rpcbind; this doesn't usually make sense"
        bind_ignored = ("Option -rpcbind was ignored because -rpcallowip was not specified, refusing to allow "
                        "everyone to connect")
        cases = [
            (["-norpcbind"], allowip_alone, bind_ignored, []),
            # The init warning is shown on the console too.
            (["-norpcallowip", "-rpcbind=0.0.0.0"], bind_ignored, allowip_alone, ["Warning: " + bind_ignored]),
        ]
        for args, warning, other_warning, stderr in cases:
            node.expected_stderr = stderr
            with node.assert_debug_log([warning, "Binding RPC on address ::1 port %d" % port,
                                        "Binding RPC on address 127.0.0.1 port %d" % port],
                                       [other_warning, "Binding RPC on address 0.0.0.0", "not safe to expose"]):
                node.start(args)
                node.wait_for_rpc_connection()
                assert_equal(node.uptime() >= 0, True)
                node.stop()
            node.expected_stderr = []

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

    def check_start_failures(self):
        """Refusals at several steps of the start-up sequence, before and after the servers started: each
        ends with status 1 after the shutdown sequence, which leaves neither the pid file nor the cookie."""
        node = self.nodes[1]
        long_comment = "c" * 226
        cases = [
            (["-rpcbind=127.0.0.1:99999"], "Invalid port specified in -rpcbind: '127.0.0.1:99999'"),
            (["-onlynet=nowhere"], "Unknown network specified in -onlynet: 'nowhere'"),
            (["-asmap=nothere.map"], 'Could not find asmap file "%s"' % (node.chain_dir / "nothere.map")),
            (["-uacomment=a/b"], "User Agent comment (a/b) contains unsafe characters."),
            (["-uacomment=%s" % long_comment],
             "Total length of network version string (257) exceeds maximum length (256). Reduce the number or size "
             "of uacomments."),
            (["-maxuploadtarget=12x"], "Unable to parse -maxuploadtarget: '12x'"),
        ]
        for args, message in cases:
            log_size = node.debug_log_path.stat().st_size if node.debug_log_path.is_file() else 0
            node.assert_start_raises_init_error(args, "Error: %s\n" % message)
            assert not node.pid_path.exists(), args
            assert not node.cookie_path.exists(), args
            new_log = node.debug_log_path.read_bytes()[log_size:].decode()
            if args[0].startswith("-maxuploadtarget"):
                # Refused before the pid file and the log: the shutdown has nothing to undo.
                assert "Shutdown: done" not in new_log
            else:
                assert "Shutdown: In progress..." in new_log and "Shutdown: done" in new_log, args


if __name__ == "__main__":
    NodeLifecycleTest().main()
