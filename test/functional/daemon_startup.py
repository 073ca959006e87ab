#!/usr/bin/env python3
"""Start-up and stop of vessarod: -version and -help, the refusals that end the process with status 1
and their exact "Error: " lines, the data-directory lock against a second daemon, configuration
sections, software expiry, and orderly exits on SIGTERM and SIGINT that remove the pid file."""

import os
import pathlib
import signal
import subprocess
import time

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until

CONF = "vessarotolvyzund.conf"
LOCK_LINE = "Error: Cannot obtain a lock on directory %s. Vessaro Tolvy Zund is probably already running.\n"


class DaemonStartupTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        self.skip_if_no_node_binary()
        self.count = 0
        self.check_early_commands()
        self.check_refusals()
        self.check_config_sections()
        self.check_second_daemon()
        self.check_signals()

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

    def start(self, datadir, args=()):
        cmd = [str(self.node_binary()), "-datadir=%s" % datadir, "-printtoconsole=0"] + list(args)
        err = open(datadir / "stderr.txt", "w+b")
        proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        pid_file = datadir / "regtest" / "vessarod.pid"
        wait_until(lambda: pid_file.is_file() and pid_file.read_text() == "%d\n" % proc.pid or proc.poll() is not None,
                   timeout=30, what="pid file")
        assert proc.poll() is None, "daemon ended during start-up"
        return proc, pid_file, err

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
        ]
        for args, line in cases:
            datadir = self.new_datadir()
            status, out, err = self.run(args, datadir)
            assert_equal(status, 1)
            assert_equal(err, line)
            assert "hunter2" not in err
            assert not (datadir / "regtest" / "vessarod.pid").exists()

    def check_config_sections(self):
        # A network-only option outside its network's section does not apply on regtest: refused.
        datadir = self.new_datadir(["regtest=1", "port=12345"])
        status, _, err = self.run([], datadir)
        assert_equal(status, 1)
        assert_equal(err, "Error: Config setting for -port only applied on regtest network when in [regtest] section.\n\n")

        # An unknown section warns and start-up goes on.
        datadir = self.new_datadir(["regtest=1", "[nosuchnet]", "listen=0"])
        proc, pid_file, err = self.start(datadir)
        proc.send_signal(signal.SIGTERM)
        assert_equal(proc.wait(timeout=60), 0)
        err.seek(0)
        assert_equal(err.read().decode(),
                     "Warning: %s:2 Section [nosuchnet] is not recognized.\n\n" % (datadir / CONF))
        err.close()

    def check_second_daemon(self):
        datadir = self.new_datadir()
        first, pid_file, err = self.start(datadir)
        try:
            status, _, second_err = self.run([], datadir)
            assert_equal(status, 1)
            assert_equal(second_err, LOCK_LINE % (datadir / "regtest"))
            # The first daemon's pid file and lock are left alone.
            assert_equal(pid_file.read_text(), "%d\n" % first.pid)
            assert (datadir / "regtest" / ".lock").is_file()
            assert first.poll() is None
            status, _, second_err = self.run([], datadir)
            assert_equal(status, 1)
        finally:
            first.send_signal(signal.SIGTERM)
            assert_equal(first.wait(timeout=60), 0)
            err.close()
        assert not pid_file.exists()

    def check_signals(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            datadir = self.new_datadir()
            proc, pid_file, err = self.start(datadir)
            # A hang-up only reopens the log.
            proc.send_signal(signal.SIGHUP)
            time.sleep(0.2)
            assert proc.poll() is None
            proc.send_signal(sig)
            assert_equal(proc.wait(timeout=60), 0)
            assert not pid_file.exists()
            log = (datadir / "regtest" / "debug.log").read_text()
            assert "Shutdown: In progress...\n" in log and "Shutdown: done\n" in log
            err.close()


if __name__ == "__main__":
    DaemonStartupTest().main()
