"""Base class of functional tests.

A test subclasses VessaroTestFramework, sets its parameters in set_test_params() and does its work in
run_test(). The framework makes a temporary directory, starts the requested nodes, runs the test and
tears everything down. Exit status: 0 passed, 1 failed, 77 skipped.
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
        self.nodes = []
        self.options = None
        self.log = logging.getLogger(type(self).__name__)

    # Overridden by tests.
    def set_test_params(self):
        pass

    def skip_test_if_missing_module(self):
        pass

    def run_test(self):
        raise AssertionError("run_test must be overridden")

    def skip_if_no_node_binary(self):
        if not self.node_binary().is_file():
            raise SkipTest("vessarod is not built in %s" % self.options.build_dir)

    def node_binary(self):
        return pathlib.Path(self.options.build_dir) / "src" / "vessarod"

    def setup_nodes(self):
        for i in range(self.num_nodes):
            args = self.extra_args[i] if self.extra_args else []
            node = TestNode(i, self.options.tmpdir, self.node_binary(), args, log=self.log)
            self.nodes.append(node)
        for node in self.nodes:
            node.start()
        for node in self.nodes:
            node.wait_for_rpc_connection()

    def main(self):
        parser = argparse.ArgumentParser(description=type(self).__doc__)
        parser.add_argument("--build-dir", default=os.environ.get("VESSARO_BUILD_DIR", "build"))
        parser.add_argument("--tmpdir", help="directory for node data (default: a fresh temp dir)")
        parser.add_argument("--nocleanup", action="store_true", help="keep the temp dir")
        parser.add_argument("--portseed", type=int, default=os.getpid())
        self.options = parser.parse_args()
        util.PortSeed.n = self.options.portseed
        made_tmpdir = self.options.tmpdir is None
        if made_tmpdir:
            self.options.tmpdir = tempfile.mkdtemp(prefix="vessaro_func_")
        logging.basicConfig(level=logging.INFO, stream=sys.stdout,
                            format="%(asctime)s %(name)s %(levelname)s %(message)s")
        status = EXIT_FAILED
        try:
            self.set_test_params()
            self.skip_test_if_missing_module()
            if self.num_nodes:
                self.skip_if_no_node_binary()
                self.setup_nodes()
            self.run_test()
            status = EXIT_PASSED
        except SkipTest as e:
            self.log.warning("skipped: %s", e)
            status = EXIT_SKIPPED
        except Exception:
            self.log.error("test failed:\n%s", traceback.format_exc())
            status = EXIT_FAILED
        finally:
            for node in self.nodes:
                try:
                    node.stop()
                except Exception:
                    node.kill()
                    status = EXIT_FAILED
            if status == EXIT_FAILED:
                self._dump_logs()
            if made_tmpdir and not self.options.nocleanup and status != EXIT_FAILED:
                shutil.rmtree(self.options.tmpdir, ignore_errors=True)
        sys.exit(status)

    def _dump_logs(self):
        for node in self.nodes:
            path = node.debug_log_path
            if path.is_file():
                lines = path.read_text(encoding="utf-8", errors="replace").splitlines()[-40:]
                print("--- tail of %s" % path)
                print("\n".join(lines))
