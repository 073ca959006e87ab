#!/usr/bin/env python3
"""backupwallet to a symbolic link, for each back end: the copy replaces the link with a user-only backup
file, and the file the link pointed to keeps its mode and its bytes. Modes and bytes are read by Python's
os.stat and open."""

import os
import pathlib
import stat

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS


def mode_of(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class WalletBackupLinksTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        node.createwallet(wallet_name="sqlite_wallet")
        node.createwallet(wallet_name="bdb_wallet", descriptors=False)
        tmp = pathlib.Path(self.options.tmpdir)
        for name in ("sqlite_wallet", "bdb_wallet"):
            self.log.info("Backup of %s through a link", name)
            victim = tmp / ("%s.victim" % name)
            victim.write_bytes(b"not a wallet\n")
            os.chmod(victim, 0o644)
            link = tmp / ("%s.link" % name)
            os.symlink(victim, link)
            node.get_wallet_rpc(name).backupwallet(str(link))
            assert_equal((mode_of(victim), victim.read_bytes()), (0o644, b"not a wallet\n"))
            assert not link.is_symlink()
            assert_equal(mode_of(link), 0o600)
            assert link.stat().st_size > 0


if __name__ == "__main__":
    WalletBackupLinksTest().main()
