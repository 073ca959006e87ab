"""Base class of functional tests.

A test subclasses VessaroTestFramework, sets its parameters in set_test_params() and does its work in
run_test(). The framework makes a temporary directory, starts the requested nodes, runs the test and
tears everything down. Exit status: 0 passed, 1 failed, 77 skipped.

Parameters a test may set in set_test_params():
    num_nodes            nodes started before run_test
    extra_args           one list of command-line arguments per node
    extra_conf           one list of extra configuration lines (in the [regtest] section) per node
    setup_clean_chain    True: nodes start on the bare genesis block; False: from a copy of the chain cache
    wait_for_rpc         False: nodes count as started once their pid file is written (no RPC needed)
"""

import argparse
import logging
import os
import pathlib
import shutil
import sys
import tempfile
import traceback

from .test_node import TestNode
from . import cache
from . import util

EXIT_PASSED = 0
EXIT_FAILED = 1
EXIT_SKIPPED = 77


class SkipTest(Exception):
    pass


class VessaroTestFramework:
    def __init__(self):
        self.num_nodes = 0
        self.extra_args = None
        self.extra_conf = None
        self.setup_clean_chain = True
        self.wait_for_rpc = True
        self.nodes = []
        self.options = None
        self.log = logging.getLogger(type(self).__name__)

    # Overridden by tests.
    def set_test_params(self):
        pass

    def skip_test_if_missing_module(self):
        pass

    def setup_network(self):
        """Starts the nodes; tests that want another topology override it."""
        self.setup_nodes()

    def run_test(self):
        raise AssertionError("run_test must be overridden")

    def add_options(self, parser):
        pass

    def skip_if_no_node_binary(self):
        if not self.node_binary().is_file():
            raise SkipTest("vessarod is not built in %s" % self.options.build_dir)

    def built_components(self):
        """What CMake recorded of the build's optional parts: {"WALLET": True, "ZMQ": False, ...}."""
        path = pathlib.Path(self.options.build_dir) / "built_components.txt"
        if not path.is_file():
            raise AssertionError("%s is missing: configure the build directory with cmake again" % path)
        components = {}
        for line in path.read_text().splitlines():
            name, _, value = line.partition("=")
            components[name] = value == "1"
        return components

    def skip_unless_built(self, *names):
        """Skips the test when the build lacks one of the parts; a test of a built part never skips."""
        components = self.built_components()
        for name in names:
            if name not in components:
                raise AssertionError("unknown build component %s" % name)
            if not components[name]:
                raise SkipTest("the build has no %s" % name.lower())

    def node_binary(self):
        # VESSAROD names another build of the daemon (a ThreadSanitizer one, say); the build directory's
        # other programs are used as they are.
        daemon = os.environ.get("VESSAROD")
        return pathlib.Path(daemon) if daemon else pathlib.Path(self.options.build_dir) / "src" / "vessarod"

    def add_nodes(self, count, extra_args=None, extra_conf=None):
        for j in range(count):
            i = len(self.nodes)
            node = TestNode(i, self.options.tmpdir, self.node_binary(), extra_args[j] if extra_args else [],
                            log=self.log, extra_conf=extra_conf[j] if extra_conf else [])
            if not self.setup_clean_chain:
                cache.copy_to(self.options.cachedir, node.datadir)
            self.nodes.append(node)

    def start_node(self, i, extra_args=None, env=None):
        node = self.nodes[i]
        node.start(extra_args, env=env)
        self._wait_ready(node)

    def _wait_ready(self, node):
        if self.wait_for_rpc:
            node.wait_for_rpc_connection()
        else:
            node.wait_for_pid_file()

    def start_nodes(self, extra_args=None):
        for i, node in enumerate(self.nodes):
            node.start(extra_args[i] if extra_args else None)
        for node in self.nodes:
            self._wait_ready(node)

    def stop_node(self, i, expected_status=0):
        self.nodes[i].stop(expected_status=expected_status)

    def stop_nodes(self):
        for node in self.nodes:
            node.stop()

    def restart_node(self, i, extra_args=None):
        self.stop_node(i)
        self.start_node(i, extra_args)

    def setup_nodes(self):
        self.add_nodes(self.num_nodes, self.extra_args, self.extra_conf)
        self.start_nodes()

    def main(self):
        parser = argparse.ArgumentParser(description=type(self).__doc__)
        parser.add_argument("--build-dir", default=os.environ.get("VESSARO_BUILD_DIR", "build"))
        parser.add_argument("--tmpdir", help="directory for node data (default: a fresh temp dir)")
        parser.add_argument("--cachedir", help="directory of the cached chain (made by the test runner)")
        parser.add_argument("--nocleanup", action="store_true", help="keep the node directories")
        parser.add_argument("--portseed", type=int, default=os.getpid())
        parser.add_argument("--timeout-factor", type=float, default=1.0, help="multiply every timeout")
        self.add_options(parser)
        self.options = parser.parse_args()
        util.PortSeed.n = self.options.portseed
        util.TIMEOUT_FACTOR = self.options.timeout_factor
        made_tmpdir = self.options.tmpdir is None
        if made_tmpdir:
            self.options.tmpdir = tempfile.mkdtemp(prefix="vessaro_func_")
        else:
            os.makedirs(self.options.tmpdir, exist_ok=True)
        logging.basicConfig(level=logging.INFO, stream=sys.stdout,
                            format="%(asctime)s %(name)s %(levelname)s %(message)s")
        status = EXIT_FAILED
        try:
            self.set_test_params()
            self.skip_test_if_missing_module()
            if self.num_nodes:
                self.skip_if_no_node_binary()
                if not self.setup_clean_chain and not cache.is_built(self.options.cachedir):
                    raise AssertionError("this test needs the chain cache, which the runner did not build")
            self.setup_network()
            self.run_test()
            status = EXIT_PASSED
        except SkipTest as e:
            self.log.warning("skipped: %s", e)
            status = EXIT_SKIPPED
        except Exception:
            self.log.error("test failed:\n%s", traceback.format_exc())
            status = EXIT_FAILED
        except KeyboardInterrupt:
            # The runner interrupts a test that ran out of time: where it hung is the first clue.
            self.log.error("test interrupted:\n%s", traceback.format_exc())
            status = EXIT_FAILED
        finally:
            for node in self.nodes:
                try:
                    node.stop()
                except Exception:
                    self.log.error("node %d did not stop cleanly:\n%s", node.index, traceback.format_exc())
                    node.kill()
                    status = EXIT_FAILED
            if status == EXIT_FAILED:
                self._dump_logs()
                self.log.error("node directories kept in %s", self.options.tmpdir)
            elif made_tmpdir and not self.options.nocleanup:
                shutil.rmtree(self.options.tmpdir, ignore_errors=True)
        sys.exit(status)

    def _dump_logs(self):
        for node in self.nodes:
            print("--- tail of %s" % node.debug_log_path)
            print("\n".join(node.debug_log_tail()))
            stderr_path = node.datadir / "stderr.txt"
            if stderr_path.is_file() and stderr_path.stat().st_size:
                print("--- %s" % stderr_path)
                print(stderr_path.read_text(errors="replace"))
