#!/usr/bin/env python3
"""Start-up and stop of vessarod: -version and -help, the refusals that end the process with status 1
and their exact "Error: " lines, the data-directory lock against a second daemon and
a lock file that cannot be made, configuration
sections, software expiry, the pid file ("<pid>\n") and orderly exits on SIGTERM and SIGINT that remove
it, also while start-up still waits for its first tip (a -loadblock file that is a pipe kept open without
data holds the import, and with it the first tip, back). Started daemons run under the framework's node handling, which requires exit status 0, no
unexpected stderr line and no internal-bug report in the debug log."""

import os
import pathlib
import signal
import subprocess

from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, wait_until

CONF = "vessarotolvyzund.conf"
TOR_ONLY_WITHOUT_PROXY = ("Error: Outbound connections restricted to Tor (-onlynet=onion) but the proxy for reaching the "
                          "Tor network is not provided: none of -proxy, -onion or -listenonion is given\n")
LOCK_LINE = "Error: Cannot obtain a lock on directory %s. Vessaro Tolvy Zund is probably already running.\n"


class DaemonStartupTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.wait_for_rpc = False

    def run_test(self):
        self.skip_if_no_node_binary()
        self.count = 0
        self.check_early_commands()
        self.check_refusals()
        self.check_config_sections()
        self.check_second_daemon()
        self.check_lock_file_that_cannot_be_made()
        self.check_signals()
        self.check_signals_while_waiting_for_first_tip()

    def new_datadir(self, conf_lines=("regtest=1",)):
        self.count += 1
        datadir = pathlib.Path(self.options.tmpdir) / ("d%d" % self.count)
        datadir.mkdir(parents=True)
        (datadir / CONF).write_text("\n".join(conf_lines) + "\n", encoding="utf-8")
        return datadir

    def run(self, args, datadir=None):
        if datadir is None:
            datadir = self.new_datadir()
        cmd = [str(self.node_binary()), "-datadir=%s" % datadir] + list(args)
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()

    def new_node(self, extra_conf=(), expected_stderr=()):
        """A node under the framework's handling, in a directory of its own."""
        index = len(self.nodes)
        node = TestNode(index, self.options.tmpdir, self.node_binary(), log=self.log, extra_conf=extra_conf,
                        expected_stderr=expected_stderr)
        self.nodes.append(node)
        return node

    def start(self, node):
        node.start()
        node.wait_for_pid_file(timeout=30)
        assert node.running, "daemon ended during start-up"

    def check_early_commands(self):
        status, out, err = self.run(["-version"])
        assert_equal(status, 0)
        assert out.startswith("Vessaro Tolvy Zund daemon version v"), out
        assert "Usage:" not in out
        status, out, _ = self.run(["-help", "-version"])
        assert_equal(status, 0)
        assert "Usage:" not in out
        for flag in ("-help", "-h", "-?"):
            status, out, _ = self.run([flag])
            assert_equal(status, 0)
            assert "Usage: vessarod [options]\n" in out
            assert "\n  -fastprune\n" not in out
            assert "IPC interprocess connection options:" not in out
        status, out, _ = self.run(["-help-debug"])
        assert_equal(status, 0)
        assert "\n  -fastprune\n" in out
        assert "\n  -daemon" not in out

    def check_refusals(self):
        missing = pathlib.Path(self.options.tmpdir) / "missing"
        cases = [
            (["-nosuchoption"], "Error: Error parsing command line arguments: Invalid parameter -nosuchoption\n"),
            (["-datadir=%s" % missing],
             'Error: Specified data directory "%s" does not exist.\n' % missing),
            (["foo"], "Error: Command line contains unexpected token 'foo', see vessarod -h for a list of options.\n"),
            (["-rpcpassword", "hunter2"],
             "Error: Command line contains unexpected token '****', see vessarod -h for a list of options.\n"),
            (["/foo"], "Error: Command line contains unexpected token '/foo', see vessarod -h for a list of options.\n"),
            (["-daemon"], "Error: -daemon is not supported on this operating system\n"),
            (["-daemonwait"], "Error: -daemon is not supported on this operating system\n"),
            (["-softwareexpiry=1"],
             "Error: This software is expired, and may be out of consensus. You must choose to upgrade or override "
             "this expiration.\n"),
            (["-maxconnections=-1"], "Error: -maxconnections must be greater or equal than zero\n"),
            (["-stopatheight=-1"], "Error: Invalid value for -stopatheight: -1 (must be between 0 and 2147483647)\n"),
            # Once cut to its 32-bit field this value would read as 10.
            (["-datacarriersize=4294967306"], "Error: Value out of range for -datacarriersize: 4294967306\n"),
            # No Tor control port means no onion service, whose Tor would have lent its proxy.
            (["-listenonion=1", "-onlynet=onion", "-notorcontrol"], TOR_ONLY_WITHOUT_PROXY),
            (["-listenonion=0", "-onlynet=onion"], TOR_ONLY_WITHOUT_PROXY),
        ]
        # Each refusal through the framework's start-failure helper, on a node with the full test configuration.
        node = self.new_node()
        for args, line in cases:
            log_size = node.debug_log_path.stat().st_size if node.debug_log_path.is_file() else 0
            stderr = node.assert_start_raises_init_error(args, line)
            assert "hunter2" not in stderr
            assert not node.pid_path.exists()
            new_log = node.debug_log_path.read_bytes()[log_size:].decode() if node.debug_log_path.is_file() else ""
            assert "hunter2" not in new_log
            if args[0] in ("-nosuchoption", "foo", "/foo"):
                # Refused while parsing: nothing was started, nothing is logged.
                assert_equal(new_log, "")
        # The fee estimator exists before the user agent is built: a start refused there still writes the
        # estimates at shutdown.
        datadir = self.new_datadir()
        status, _, err = self.run(["-uacomment=a<b", "-listen=0", "-server=0", "-dnsseed=0", "-fixedseeds=0", "-natpmp=0",
                                   "-upnp=0", "-listenonion=0", "-discover=0"], datadir)
        assert_equal(status, 1)
        assert_equal(err, "Error: User Agent comment (a<b) contains unsafe characters.\n")
        assert (datadir / "regtest" / "fee_estimates.dat").is_file()
        # After all of them the same node still starts, and starts again after an orderly stop, on the same
        # ports and with a new pid in its pid file.
        conf = (node.datadir / CONF).read_text()
        self.start(node)
        first_pid = node.process.pid
        node.stop()
        self.start(node)
        assert node.process.pid != first_pid
        assert_equal(node.pid_path.read_text(), "%d\n" % node.process.pid)
        assert_equal((node.datadir / CONF).read_text(), conf)
        node.stop()

    def check_config_sections(self):
        # A network-only option outside its network's section does not apply on regtest: refused.
        datadir = self.new_datadir(["regtest=1", "port=12345"])
        status, _, err = self.run([], datadir)
        assert_equal(status, 1)
        assert_equal(err, "Error: Config setting for -port only applied on regtest network when in [regtest] section.\n\n")

        # An unknown section warns and start-up goes on.
        node = self.new_node(["[nosuchnet]", "listen=0"])
        conf = node.datadir / CONF
        line = len(conf.read_text().splitlines())
        node.expected_stderr = ["Warning: %s:%d Section [nosuchnet] is not recognized." % (conf, line - 1)]
        self.start(node)
        node.process.send_signal(signal.SIGTERM)
        stderr = node.read_stderr()
        node.wait_until_stopped()
        assert_equal(stderr, "Warning: %s:%d Section [nosuchnet] is not recognized.\n\n" % (conf, line - 1))

    def check_second_daemon(self):
        first = self.new_node()
        self.start(first)
        pid = first.process.pid
        for _ in range(2):
            status, _, second_err = self.run([], first.datadir)
            assert_equal(status, 1)
            assert_equal(second_err, LOCK_LINE % first.chain_dir)
            # The first daemon's pid file and lock are left alone.
            assert_equal(first.pid_path.read_text(), "%d\n" % pid)
            assert (first.chain_dir / ".lock").is_file()
            assert first.running
        first.stop()
        assert not first.pid_path.exists()

    def check_lock_file_that_cannot_be_made(self):
        node = self.new_node()
        blocks_dir = node.chain_dir / "blocks"
        # A directory where the lock file should be stops its creation, whoever the user is (root too).
        for locked in (node.chain_dir, blocks_dir):
            obstacle = locked / ".lock"
            obstacle.mkdir(parents=True)
            node.assert_start_raises_init_error(
                [], "Error: Cannot write to directory '%s'; check permissions.\n" % locked)
            assert obstacle.is_dir()
            assert not node.pid_path.exists()
            obstacle.rmdir()
        # Permission bits stop root from nothing: that variant runs only for other users.
        if os.geteuid() != 0:
            node.chain_dir.chmod(0o500)
            try:
                node.assert_start_raises_init_error(
                    [], "Error: Cannot write to directory '%s'; check permissions.\n" % node.chain_dir)
            finally:
                node.chain_dir.chmod(0o700)
        # Nothing was lost: with the obstacles gone the same directory starts, and holds both locks.
        self.start(node)
        assert (node.chain_dir / ".lock").is_file() and (blocks_dir / ".lock").is_file()
        node.stop()

    def check_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            node = self.new_node()
            self.start(node)
            assert_equal(node.pid_path.read_text(), "%d\n" % node.process.pid)
            # A hang-up only reopens the log; the daemon then logs to the same file again.
            node.process.send_signal(signal.SIGHUP)
            node.process.send_signal(sig)
            node.wait_until_stopped()
            assert not node.pid_path.exists()
            # No RPC server ran, so no cookie may be left behind either.
            assert not node.cookie_path.exists()
            log = node.debug_log_path.read_text()
            assert "Shutdown: In progress...\n" in log and "Shutdown: done\n" in log
            assert log.index("Shutdown: In progress...") < log.index("Shutdown: done")

    def check_signals_while_waiting_for_first_tip(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            node = self.new_node()
            pipe = node.datadir / "blocks.pipe"
            os.mkfifo(pipe)
            # Held for reading and writing: the node's open does not block, and its reads wait for data.
            holder = os.open(pipe, os.O_RDWR)
            node.extra_args = ["-loadblock=%s" % pipe]
            try:
                self.start(node)
                importing = "Importing blocks file %s..." % pipe
                wait_until(lambda: importing in node.debug_log_path.read_text(), what="import from the pipe")
                node.process.send_signal(sig)
                # The shutdown starts although the import (and the first tip) never came.
                wait_until(lambda: "Shutdown: In progress..." in node.debug_log_path.read_text(), timeout=10,
                           what="shutdown after signal %d" % sig)
            finally:
                # Only then does the import see the end of its file and let the shutdown finish.
                os.close(holder)
            node.wait_until_stopped()
            log = node.debug_log_path.read_text()
            assert "Shutdown requested. Exiting.\n" in log
            assert log.index("Shutdown requested. Exiting.") < log.index("Shutdown: done")
            assert not node.pid_path.exists()


if __name__ == "__main__":
    DaemonStartupTest().main()
