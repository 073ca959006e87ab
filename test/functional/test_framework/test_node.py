"""Control of one vessarod process: start it on regtest in its own data directory, talk JSON-RPC
to it, and stop it, checking that it ended cleanly."""

import contextlib
import os
import pathlib
import signal
import subprocess
import time

from .authproxy import AuthServiceProxy, JSONRPCException
from . import util

# RPC error code of a node that is still starting.
RPC_IN_WARMUP = -28
# A daemon that hit an internal inconsistency says so in its log with this text.
INTERNAL_BUG_TEXT = "Internal bug detected"
STOP_REPLY = "Vessaro Tolvy Zund stopping"


class FailedToStartError(Exception):
    pass


class TestNode:
    def __init__(self, index, base_dir, binary, extra_args=(), rpc_timeout=60, log=None, extra_conf=(),
                 expected_stderr=(), conf_lines=None, chain_dir_name=util.CHAIN_DIR, rpc_port=None):
        """conf_lines replaces the whole configuration file; a node on another network than regtest
        names its directory below the data directory (chain_dir_name, "" for main) and its RPC port."""
        self.index = index
        self.binary = pathlib.Path(binary)
        self.datadir = util.initialize_datadir(base_dir, index, extra_conf, conf_lines)
        self.chain_dir_name = chain_dir_name
        self.rpc_port = util.rpc_port(index) if rpc_port is None else rpc_port
        self.extra_args = list(extra_args)
        self.rpc_timeout = rpc_timeout
        self.expected_stderr = list(expected_stderr)
        self.process = None
        self.rpc = None
        self.log = log
        self.stdout = None
        self.stderr = None

    @property
    def chain_dir(self):
        return self.datadir / self.chain_dir_name

    @property
    def debug_log_path(self):
        return self.chain_dir / "debug.log"

    @property
    def pid_path(self):
        return self.chain_dir / "vessarod.pid"

    @property
    def cookie_path(self):
        return self.chain_dir / ".cookie"

    @property
    def running(self):
        return self.process is not None and self.process.poll() is None

    def run_cli(self, *args, timeout=120):
        """Runs the vessaro-cli built beside the node's binary against this node with the given
        arguments; returns (exit status, standard output, standard error)."""
        command = [str(self.binary.parent / "vessaro-cli"), "-regtest", "-datadir=%s" % self.datadir,
                   "-rpcport=%d" % self.rpc_port] + list(args)
        proc = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
        return proc.returncode, proc.stdout, proc.stderr

    def args(self, extra_args=None):
        return [str(self.binary), "-datadir=%s" % self.datadir] + \
            (self.extra_args if extra_args is None else list(extra_args))

    def start(self, extra_args=None, cwd=None, env=None):
        """Starts the process (in the working directory cwd when given, with the variables of env added to
        the test's environment); wait_for_rpc_connection (or wait_for_pid_file, before the node has an RPC
        server) waits for it to be ready."""
        if not self.binary.is_file() or not os.access(self.binary, os.X_OK):
            raise FailedToStartError("node binary not found or not executable: %s" % self.binary)
        if self.running:
            raise AssertionError("node %d is already running" % self.index)
        # A cookie left by a killed earlier run would be read before the new one replaces it.
        if self.cookie_path.exists():
            self.cookie_path.unlink()
        self.stdout = open(self.datadir / "stdout.txt", "w+b")
        self.stderr = open(self.datadir / "stderr.txt", "w+b")
        self.process = subprocess.Popen(self.args(extra_args), stdout=self.stdout, stderr=self.stderr,
                                        stdin=subprocess.DEVNULL, cwd=cwd,
                                        env=dict(os.environ, **env) if env else None)

    def read_stderr(self):
        if self.stderr is None:
            return ""
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def _exited_error(self, during):
        """The error for a process that ended on its own; the node is left stopped."""
        error = FailedToStartError("node %d exited with status %d %s: %s" % (
            self.index, self.process.returncode, during, self.read_stderr().strip()))
        self._close()
        self.process = None
        return error

    def wait_for_pid_file(self, timeout=60):
        """Waits until the pid file holds this process's pid (the node has taken its locks)."""
        expected = "%d\n" % self.process.pid

        def ready():
            if self.process.poll() is not None:
                raise self._exited_error("during start-up")
            try:
                return self.pid_path.read_text() == expected
            except FileNotFoundError:
                return False
        util.wait_until(ready, timeout=timeout, what="pid file of node %d" % self.index)

    def url(self, cookie=None):
        user, password = cookie or util.read_cookie(self.datadir, self.chain_dir_name)
        from urllib.parse import quote
        return "http://%s:%s@127.0.0.1:%d" % (quote(user, safe=""), quote(password, safe=""), self.rpc_port)

    def wait_for_rpc_connection(self, timeout=60):
        """Waits for the cookie, then until the RPC server leaves warm-up."""
        deadline = time.monotonic() + timeout * util.TIMEOUT_FACTOR
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise self._exited_error("during start-up")
            cookie = util.read_cookie(self.datadir, self.chain_dir_name)
            if cookie is not None:
                proxy = AuthServiceProxy(self.url(cookie), timeout=self.rpc_timeout * util.TIMEOUT_FACTOR)
                try:
                    proxy.uptime()
                    self.rpc = proxy
                    return
                except JSONRPCException as e:
                    proxy.close()
                    if e.code != RPC_IN_WARMUP:
                        raise
                except OSError:
                    proxy.close()
            time.sleep(0.1)
        self.kill()
        raise FailedToStartError("node %d did not answer RPC within %ss" % (self.index, timeout))

    def get_rpc_proxy(self, **kwargs):
        """A new client with its own connection, for tests of the HTTP layer."""
        return AuthServiceProxy(self.url(), timeout=kwargs.pop("timeout", self.rpc_timeout), **kwargs)

    def get_wallet_rpc(self, wallet_name, url=None):
        """A client for the wallet endpoint "/wallet/<name>", the name percent-encoded; `url` gives
        other credentials than the cookie's."""
        from urllib.parse import quote
        base = url or self.url()
        return AuthServiceProxy(base + "/wallet/" + quote(wallet_name, safe=""),
                                timeout=self.rpc_timeout * util.TIMEOUT_FACTOR)

    def __getattr__(self, name):
        if name.startswith("__") or self.__dict__.get("rpc") is None:
            raise AttributeError(name)
        return getattr(self.rpc, name)

    def stop(self, timeout=60, expected_status=0):
        """Stops the node (by the stop command when RPC is up, else SIGTERM), waits for the exit and checks
        the status, stderr and the debug log."""
        if self.process is None:
            return
        if self.running:
            if self.rpc is not None:
                reply = self.rpc.stop()
                if reply != STOP_REPLY:
                    raise AssertionError("unexpected stop reply %r" % reply)
            else:
                self.process.send_signal(signal.SIGTERM)
        self.wait_until_stopped(timeout, expected_status)

    def wait_until_stopped(self, timeout=60, expected_status=0):
        try:
            status = self.process.wait(timeout=timeout * util.TIMEOUT_FACTOR)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("node %d did not stop within %ss" % (self.index, timeout))
        stderr = self.read_stderr()
        self._close()
        self.process = None
        if status != expected_status:
            raise AssertionError("node %d exited with status %d, expected %d; stderr: %s" % (
                self.index, status, expected_status, stderr.strip()))
        self.check_clean_output(stderr)

    def check_clean_output(self, stderr):
        unexpected = [line for line in stderr.splitlines() if line and line not in self.expected_stderr]
        if unexpected:
            raise AssertionError("node %d wrote unexpected lines to stderr: %r" % (self.index, unexpected))
        if self.debug_log_path.is_file():
            text = self.debug_log_path.read_text(encoding="utf-8", errors="replace")
            if INTERNAL_BUG_TEXT in text:
                raise AssertionError("node %d reported an internal bug in its debug log" % self.index)

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._close()

    def restart(self, extra_args=None, wait_for_rpc=True):
        self.stop()
        self.start(extra_args)
        if wait_for_rpc:
            self.wait_for_rpc_connection()

    def assert_start_raises_init_error(self, extra_args=None, expected_msg=None, timeout=60):
        """Starts the node with the arguments and expects it to exit with status 1 and, when given, the
        exact stderr text expected_msg."""
        self.start(extra_args)
        try:
            status = self.process.wait(timeout=timeout * util.TIMEOUT_FACTOR)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("node %d kept running; expected a start-up failure" % self.index)
        stderr = self.read_stderr()
        self._close()
        self.process = None
        if status != 1:
            raise AssertionError("node %d exited with status %d, expected 1; stderr: %r" % (self.index, status, stderr))
        if expected_msg is not None and stderr != expected_msg:
            raise AssertionError("node %d stderr %r, expected %r" % (self.index, stderr, expected_msg))
        return stderr

    @contextlib.contextmanager
    def assert_debug_log(self, expected_msgs, unexpected_msgs=(), timeout=5):
        """Checks that the lines the node logs while the block runs contain every expected text (waiting up
        to timeout for them after the block) and none of the unexpected ones."""
        start = self.debug_log_path.stat().st_size if self.debug_log_path.is_file() else 0

        def new_text():
            with open(self.debug_log_path, "rb") as f:
                f.seek(start)
                return f.read().decode(errors="replace")
        yield
        found = []

        def all_there():
            text = new_text()
            found[:] = [m for m in expected_msgs if m in text]
            return len(found) == len(expected_msgs)
        try:
            util.wait_until(all_there, timeout=timeout, what="log lines")
        except AssertionError:
            missing = [m for m in expected_msgs if m not in found]
            raise AssertionError("node %d did not log %r" % (self.index, missing))
        text = new_text()
        for m in unexpected_msgs:
            if m in text:
                raise AssertionError("node %d logged unexpected %r" % (self.index, m))

    def debug_log_tail(self, lines=40):
        if not self.debug_log_path.is_file():
            return []
        return self.debug_log_path.read_text(encoding="utf-8", errors="replace").splitlines()[-lines:]

    def _close(self):
        if self.rpc is not None:
            self.rpc.close()
            self.rpc = None
        for f in (self.stdout, self.stderr):
            if f is not None:
                f.close()
        self.stdout = self.stderr = None
