"""Control of one vessarod process: start it on regtest in its own data directory, talk JSON-RPC
to it, and stop it."""

import os
import pathlib
import subprocess
import time

from .authproxy import AuthServiceProxy, JSONRPCException
from .util import read_cookie, rpc_port, initialize_datadir

# RPC error codes a node answers while it is still starting.
RPC_IN_WARMUP = -28


class FailedToStartError(Exception):
    pass


class TestNode:
    def __init__(self, index, base_dir, binary, extra_args=(), rpc_timeout=60, log=None):
        self.index = index
        self.binary = pathlib.Path(binary)
        self.datadir = initialize_datadir(base_dir, index)
        self.extra_args = list(extra_args)
        self.rpc_timeout = rpc_timeout
        self.process = None
        self.rpc = None
        self.log = log
        self.stdout = None
        self.stderr = None

    @property
    def debug_log_path(self):
        return self.datadir / "regtest" / "debug.log"

    def args(self, extra_args=None):
        return [str(self.binary), "-datadir=%s" % self.datadir] + \
            (self.extra_args if extra_args is None else list(extra_args))

    def start(self, extra_args=None):
        if not self.binary.is_file() or not os.access(self.binary, os.X_OK):
            raise FailedToStartError("node binary not found or not executable: %s" % self.binary)
        self.stdout = open(self.datadir / "stdout.txt", "w+b")
        self.stderr = open(self.datadir / "stderr.txt", "w+b")
        self.process = subprocess.Popen(self.args(extra_args), stdout=self.stdout, stderr=self.stderr,
                                        stdin=subprocess.DEVNULL)

    def wait_for_rpc_connection(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                self.stderr.seek(0)
                raise FailedToStartError("node %d exited with status %d during start-up: %s" % (
                    self.index, self.process.returncode, self.stderr.read().decode(errors="replace").strip()))
            cookie = read_cookie(self.datadir)
            if cookie is not None:
                url = "http://%s:%s@127.0.0.1:%d" % (cookie[0], cookie[1], rpc_port(self.index))
                proxy = AuthServiceProxy(url, timeout=self.rpc_timeout)
                try:
                    proxy.getblockcount()
                    self.rpc = proxy
                    return
                except JSONRPCException as e:
                    if e.error.get("code") != RPC_IN_WARMUP:
                        raise
                except OSError:
                    pass
            time.sleep(0.1)
        self.kill()
        raise FailedToStartError("node %d did not answer RPC within %ss" % (self.index, timeout))

    def __getattr__(self, name):
        if name.startswith("__") or self.__dict__.get("rpc") is None:
            raise AttributeError(name)
        return getattr(self.rpc, name)

    def stop(self, timeout=60):
        if self.process is None:
            return
        if self.process.poll() is None and self.rpc is not None:
            try:
                self.rpc.stop()
            except (JSONRPCException, OSError):
                pass
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("node %d did not stop within %ss" % (self.index, timeout))
        self._close()

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._close()

    def _close(self):
        if self.rpc is not None:
            self.rpc.close()
            self.rpc = None
        for f in (self.stdout, self.stderr):
            if f is not None:
                f.close()
        self.stdout = self.stderr = None
