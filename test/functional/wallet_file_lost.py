#!/usr/bin/env python3
"""A loaded wallet that can no longer reach its file never ends the node.

A legacy folder wallet whose handle is closed (a backup closes it) and whose folder is then renamed is
followed: it reopens its file in the folder it holds, sees the next block, writes and is copied there,
and nothing is made at the old path. A bare file of the wallet directory renamed while loaded keeps its
open handle when another bare file of the directory is encrypted or unloaded, goes on following the
chain in its renamed file, and is copied through that handle by backupwallet. A SQLite or legacy wallet
whose folder is deleted while loaded hands out no address (its writes would be lost with the unload), is
set aside by the idle flush or the next block, and backupwallet still saves it: the backup, restored,
has its keys and scans for what the wallet missed. Nothing is made at the deleted folder's path."""

import shutil

from test_framework.authproxy import JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, wait_until
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, bare_legacy_file, create_wallet, wallet_folder

PAID = 150_000_000


def moved_text(path):
    return ('The wallet\'s file "%s" is no longer at its path: since the wallet was loaded it was moved, renamed, '
            'replaced or deleted, or a link on the path now leads elsewhere. Unload the wallet and load it from where '
            'its file is now.' % path)


def deleted_text(path):
    return ('The wallet\'s file "%s" was deleted while the wallet was loaded: nothing more is written to it. Use '
            'backupwallet to save the wallet, then unloadwallet.' % path)


def answer(call, *args):
    try:
        return call(*args)
    except JSONRPCException as e:
        return e.error


class WalletFileLostTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        # Mature coins to pay the wallets with.
        self.setup_clean_chain = False
        # No idle flush: a handle closes where the test closes it.
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=5", "-nowallet", "-flushwallet=0"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def run_test(self):
        self.node = self.nodes[0]
        self.funder = Funder(self.node)
        self.wd = wallet_folder(self.node, "")
        self.wd.mkdir(parents=True, exist_ok=True)
        (self.wd / "away").mkdir()
        self.miner = create_wallet(self.node, "miner")
        self.mined = 0

        self.renamed_folder()
        self.renamed_bare_file()
        self.deleted_folder(descriptors=True, flushing=False)
        # With the idle flush running, the flush meets the deleted file before any block does.
        self.restart_node(0, extra_args=WALLET_NODE_ARGS + ["-keypool=5", "-nowallet", "-flushwallet=1"])
        self.node = self.nodes[0]
        self.node.loadwallet("miner")
        self.miner = self.node.get_wallet_rpc("miner")
        self.deleted_folder(descriptors=False, flushing=True)

    def mine(self):
        """One block paying the miner wallet; the miner sees it, whatever became of the other wallets."""
        tip = self.node.getblockcount()
        block = self.node.generatetoaddress(1, self.miner.getnewaddress())[0]
        assert_equal(self.node.getblockcount(), tip + 1)
        self.mined += 1
        coinbases = [t for t in self.miner.listtransactions("*", 1000) if t["category"] == "immature"]
        assert_equal(len(coinbases), self.mined)
        assert_equal(self.miner.getwalletinfo()["lastprocessedblock"], {"hash": block, "height": tip + 1})
        return block

    def check_set_aside(self, wallet, text, height):
        info = wallet.getwalletinfo()
        assert_equal(info["set_aside"], text)
        # It stopped at the last block it applied.
        assert_equal(info["lastprocessedblock"]["height"], height)
        assert_equal(answer(wallet.getnewaddress), {"code": -1, "message": text})

    def renamed_folder(self):
        self.log.info("A legacy folder renamed once its handle is closed is followed: the next block reaches it there")
        node, wd = self.node, self.wd
        wallet = create_wallet(node, "folder", descriptors=False)
        address = wallet.getnewaddress("", "legacy")
        wallet.backupwallet(str(wd / "away" / "folder.bak"))  # closes the handle
        (wd / "folder").rename(wd / "folder-renamed")
        payment = self.funder.pay([(address, PAID)])
        block = self.mine()

        info = wallet.getwalletinfo()
        assert "set_aside" not in info
        assert_equal(info["lastprocessedblock"]["height"], node.getblockcount())
        tx = wallet.gettransaction(payment.txid)
        assert_equal((tx["blockhash"], tx["confirmations"], tx["amount"]), (block, 1, PAID / 1e8))
        # It writes, and is copied, through the folder it holds; nothing is made at the old path.
        wallet.getnewaddress()
        backup = wd / "away" / "folder-after.bak"
        wallet.backupwallet(str(backup))
        assert backup.is_file()
        assert not (wd / "folder").exists()
        node.unloadwallet("folder")
        assert not (wd / "folder").exists()

        node.loadwallet("folder-renamed")
        renamed = node.get_wallet_rpc("folder-renamed")
        assert "set_aside" not in renamed.getwalletinfo()
        tx = renamed.gettransaction(payment.txid)
        assert_equal((tx["blockhash"], tx["confirmations"]), (block, 1))
        node.unloadwallet("folder-renamed")

    def renamed_bare_file(self):
        self.log.info("A bare file renamed while loaded keeps its handle through another bare file's encryption and unload")
        node, wd = self.node, self.wd
        address = bare_legacy_file(node, wd, "bare.dat")
        bare_legacy_file(node, wd, "other.dat")
        node.loadwallet("bare.dat")
        node.loadwallet("other.dat")
        bare = node.get_wallet_rpc("bare.dat")
        other = node.get_wallet_rpc("other.dat")
        (wd / "bare.dat").rename(wd / "bare-renamed.dat")
        # The environment of the directory is reopened, then the other file is flushed and closed.
        other.encryptwallet("pass")
        other.walletpassphrase("pass", 60)
        other.walletpassphrasechange("pass", "pass2")
        node.unloadwallet("other.dat")
        payment = self.funder.pay([(address, PAID)])
        block = self.mine()

        info = bare.getwalletinfo()
        assert "set_aside" not in info
        assert_equal(info["lastprocessedblock"], {"hash": block, "height": node.getblockcount()})
        assert_equal(bare.gettransaction(payment.txid)["blockhash"], block)
        # Copied through its handle: the copy needs nothing of this directory's log.
        backup = wd / "away" / "bare.bak"
        assert_equal(bare.backupwallet(str(backup)), None)
        assert not (wd / "bare.dat").exists()
        node.unloadwallet("bare.dat")
        node.restorewallet("bare-restored", str(backup))
        restored = node.get_wallet_rpc("bare-restored")
        assert_equal(restored.getaddressinfo(address)["ismine"], True)
        assert_equal(restored.gettransaction(payment.txid)["blockhash"], block)
        node.unloadwallet("bare-restored")
        node.loadwallet("bare-renamed.dat")
        renamed = node.get_wallet_rpc("bare-renamed.dat")
        assert_equal(renamed.gettransaction(payment.txid)["blockhash"], block)
        node.unloadwallet("bare-renamed.dat")
        node.loadwallet("other.dat")
        assert_equal(node.get_wallet_rpc("other.dat").getwalletinfo()["unlocked_until"], 0)
        node.unloadwallet("other.dat")

    def deleted_folder(self, descriptors, flushing):
        kind = "sqlite" if descriptors else "legacy"
        self.log.info("A %s wallet whose folder is deleted while loaded (%s)", kind,
                      "set aside by the flush" if flushing else "set aside by a block")
        node, wd = self.node, self.wd
        name = "deleted-" + kind
        wallet = create_wallet(node, name, descriptors=descriptors)
        address = wallet.getnewaddress()
        path = wd / name / "wallet.dat"
        shutil.rmtree(wd / name)
        deleted = deleted_text(path)
        # No address is handed out that the unload would lose.
        assert_equal(answer(wallet.getnewaddress), {"code": -1, "message": deleted})
        assert_equal(answer(wallet.keypoolrefill, 50), {"code": -4, "message": deleted})
        height = node.getblockcount()
        if flushing:
            wait_until(lambda: "set_aside" in wallet.getwalletinfo(), what="the flush to set the wallet aside")
            self.check_set_aside(wallet, deleted, height)
        else:
            assert "set_aside" not in wallet.getwalletinfo()
        payment = self.funder.pay([(address, PAID)])
        self.mine()
        self.check_set_aside(wallet, deleted, height)

        backup = wd / "away" / (name + ".bak")
        assert_equal(wallet.backupwallet(str(backup)), None)
        node.unloadwallet(name)
        assert not (wd / name).exists()
        node.restorewallet(name + "-restored", str(backup))
        restored = node.get_wallet_rpc(name + "-restored")
        assert_equal(restored.getaddressinfo(address)["ismine"], True)
        # The backup's best block is the last one the wallet applied: the load scans the rest.
        assert_equal(restored.getwalletinfo()["lastprocessedblock"]["height"], node.getblockcount())
        assert_equal(restored.gettransaction(payment.txid)["amount"], PAID / 1e8)
        node.unloadwallet(name + "-restored")


if __name__ == "__main__":
    WalletFileLostTest().main()
