#!/usr/bin/env python3
"""A loaded legacy wallet whose file is deleted once its handle is closed (a backup closes it), and replaced by
a copy of another wallet's file that the file system puts on the freed inode, is not that copy: the copy has
the same device and inode, but it was born later. migratewallet is refused with the text of a wallet whose
file is no longer at its path and migrates nothing (the wallet does not take the other wallet's keys);
backupwallet and getnewaddress answer the same text; the copy is left as it is, and nothing else is made."""

import hashlib
import shutil

from test_framework.authproxy import JSONRPCException
from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder

WALLET_ERROR = -4
# Files made at most to find the freed inode.
INODE_TRIES = 10_000


def moved_text(path):
    return ("The wallet's file \"%s\" is no longer at its path: since the wallet was loaded it was moved, renamed, "
            "replaced or deleted, or a link on the path now leads elsewhere. Unload the wallet and load it from where "
            "its file is now." % path)


def answer(call, *args):
    try:
        return call(*args)
    except JSONRPCException as e:
        return e.error


def listing(folder):
    """Every name below `folder`, with a digest of the bytes of each data file (the environments' own files
    change as they open and close)."""
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest() if p.name == "wallet.dat" else None
            for p in sorted(folder.rglob("*"))}


class WalletFileReusedInodeTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        # No idle flush: the handle closes where the test closes it.
        self.extra_args = [WALLET_NODE_ARGS + ["-nowallet", "-flushwallet=0"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def run_test(self):
        node = self.nodes[0]
        wd = wallet_folder(node, "")
        wd.mkdir(parents=True, exist_ok=True)
        away = wd.parent / "away"
        away.mkdir()

        self.log.info("A legacy wallet's file is deleted and a copy of another wallet's file takes its inode")
        wallet = create_wallet(node, "w", descriptors=False)
        own = wallet.getnewaddress()
        other = create_wallet(node, "x", descriptors=False)
        theirs = other.getnewaddress()
        node.unloadwallet("x")
        data = wd / "w" / "wallet.dat"
        wallet.backupwallet(str(away / "before.bak"))  # closes the handle: nothing holds the inode now
        inode = data.stat().st_ino
        # ext4 gives the lowest free inode of the folder's group to the next file made in the folder: the free
        # ones below the wallet file's are taken first (the files kept aside), so that the file made right
        # after the deletion gets it before another process makes one; failing that, each file made that got
        # another inode is kept aside too until one gets it. It then takes the other wallet's bytes.
        fill = away / "fill"
        fill.mkdir()
        probe = data.with_name("probe")
        for n in range(INODE_TRIES):
            probe.touch(exist_ok=False)
            if probe.stat().st_ino > inode:
                break
            probe.rename(fill / ("below-%d" % n))
        probe.unlink(missing_ok=True)
        data.unlink()
        for n in range(INODE_TRIES):
            data.touch(exist_ok=False)
            if data.stat().st_ino == inode:
                break
            data.rename(fill / str(n))
        else:
            raise SkipTest("the file system did not give the freed inode to a new file")
        shutil.rmtree(fill)
        with open(data, "r+b") as f:
            f.write((wd / "x" / "wallet.dat").read_bytes())
        before = listing(wd)
        moved = moved_text(data)

        self.log.info("Every command that would reach the file by its path is refused with the moved text")
        assert_equal(answer(wallet.getnewaddress)["message"], moved)
        assert_raises_rpc_error(WALLET_ERROR, moved, wallet.backupwallet, str(away / "after.bak"))
        assert not (away / "after.bak").exists()
        assert_raises_rpc_error(WALLET_ERROR, moved, node.migratewallet, "w")
        assert_equal(node.listwallets(), ["w"])
        info = wallet.getwalletinfo()
        assert_equal((info["format"], info["descriptors"]), ("bdb", False))
        # It holds its own keys, not the copy's.
        assert_equal(wallet.getaddressinfo(own)["ismine"], True)
        assert_equal(wallet.getaddressinfo(theirs)["ismine"], False)
        # Nothing was migrated, backed up, made or written in the wallet directory.
        assert_equal(listing(wd), before)
        assert_equal(sorted(p.name for p in away.iterdir()), ["before.bak"])
        node.unloadwallet("w")
        assert_equal(listing(wd), before)

        self.log.info("The backup taken before holds the wallet's own keys; the copy is the other wallet's")
        node.restorewallet("w-restored", str(away / "before.bak"))
        restored = node.get_wallet_rpc("w-restored")
        assert_equal(restored.getaddressinfo(own)["ismine"], True)
        node.unloadwallet("w-restored")
        node.loadwallet("w")
        assert_equal(node.get_wallet_rpc("w").getaddressinfo(theirs)["ismine"], True)
        node.unloadwallet("w")


if __name__ == "__main__":
    WalletFileReusedInodeTest().main()
