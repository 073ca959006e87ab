#!/usr/bin/env python3
"""A loaded legacy wallet whose file no longer is at its path. Its handle closed (a backup closes it),
the file is moved, renamed, replaced by another wallet's file or deleted, or the link it was loaded
through is repointed; folder wallets and bare files of the shared wallet directory. A folder wallet
whose folder is moved or renamed, or whose link is repointed, goes on in the folder it holds. For the
others, every command that would open the file by its path again (setlabel, getnewaddress, keypoolrefill, backupwallet) is
refused with the text that says so, and nothing is made, written or copied at the path: the other
wallet's file stays as it was, no new wallet appears, the moved wallet loads from its new place with
its own records, and the other bare files of the directory go on being detached (a passphrase change
retires the log). Then the scrub of the root folder's environment after an unclean end leaves alone a
loaded wallet's file renamed into it, and that file, moved out of its folder while its handle was
open, is refused elsewhere with a text saying what it is, and loads again once put back."""

import hashlib
import os
import shutil

from test_framework.authproxy import JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder


def moved_text(path):
    return ('The wallet\'s file "%s" is no longer at its path: since the wallet was loaded it was moved, renamed, '
            'replaced or deleted, or a link on the path now leads elsewhere. Unload the wallet and load it from where '
            'its file is now.' % path)


def detached_text(path):
    return ('Wallet file verification failed. "%s" was moved out of the folder of the Berkeley DB environment it was '
            'used in while it was loaded, before it was detached from that environment\'s log: its pages still refer to '
            'records of that log, which this folder does not have. The file is whole. Put it back in the folder it was '
            'used in, beside that folder\'s "database" folder, and load it there; once it has been unloaded there, it '
            'can be moved.' % path)


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def answer(call, *args):
    try:
        return call(*args)
    except JSONRPCException as e:
        return e.error


class WalletBdbMovedFileTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        # No idle flush: the handle closes where the test closes it.
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=5", "-nowallet", "-flushwallet=0"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def legacy(self, name):
        """A legacy folder wallet, unloaded again; an address of it."""
        wallet = create_wallet(self.node, name, descriptors=False)
        address = wallet.getnewaddress("", "legacy")
        wallet.setlabel(address, "before")
        self.node.unloadwallet(name)
        return address

    def bare(self, file):
        """A legacy wallet moved in as the bare file `file` at the top of the wallet directory."""
        address = self.legacy("making")
        (self.wd / "making" / "wallet.dat").rename(self.wd / file)
        shutil.rmtree(self.wd / "making")
        return address

    def run_test(self):
        self.node = self.nodes[0]
        self.wd = wallet_folder(self.node, "")
        self.wd.mkdir(parents=True, exist_ok=True)
        (self.wd / "away").mkdir()
        self.other_address = self.legacy("other")
        self.other_file = self.wd / "other" / "wallet.dat"

        self.log.info("Folder wallets")
        for how in ("move", "rename", "replace", "delete", "link"):
            self.folder_case(how)
        self.log.info("Bare files of the shared environment")
        self.bare("keep.dat")
        keep = self.node.get_wallet_rpc("keep.dat")
        self.node.loadwallet("keep.dat")
        keep.encryptwallet("pass")
        # (A link is no bare file: the directory takes only its own files as such.)
        for how in ("move", "rename", "replace", "delete"):
            self.bare_case(how, keep)
        self.node.unloadwallet("keep.dat")
        self.root_scrub()

    def refused(self, wallet, address, path, keypool):
        """Every command that would open the file again answers that it is not at its path."""
        moved = moved_text(path)
        assert_equal(answer(wallet.setlabel, address, "after"), {"code": -1, "message": moved})
        assert_equal(answer(wallet.getnewaddress), {"code": -1, "message": moved})
        assert_equal(answer(wallet.keypoolrefill, keypool + 20), {"code": -4, "message": moved})
        backup = self.wd / "away" / "refused.bak"
        assert_equal(answer(wallet.backupwallet, str(backup)), {"code": -4, "message": moved})
        assert not backup.exists()

    def check_other_untouched(self, before):
        assert_equal(digest(self.other_file), before)
        self.node.loadwallet("other")
        other = self.node.get_wallet_rpc("other")
        assert_equal(other.getaddressinfo(self.other_address)["labels"], ["before"])
        assert_equal(other.getwalletinfo()["keypoolsize"], 5)
        self.node.unloadwallet("other")

    def folder_case(self, how):
        name = "f-" + how
        node, wd = self.node, self.wd
        address = self.legacy(name)
        target = name + "-b" if how == "link" else None
        if target:
            self.legacy(target)
        loaded_as = name + "-link" if how == "link" else name
        if how == "link":
            os.symlink(wd / name, wd / loaded_as)
        node.loadwallet(loaded_as)
        wallet = node.get_wallet_rpc(loaded_as)
        keypool = wallet.getwalletinfo()["keypoolsize"]
        wallet.backupwallet(str(wd / "away" / (name + ".bak")))  # closes the handle
        path = wd / name / "wallet.dat"
        new_place = {"move": wd / "away" / name, "rename": wd / (name + "-renamed")}.get(how)
        other_before = digest(self.other_file)
        self.log.info("  %s", how)
        if new_place:
            (wd / name).rename(new_place)
        elif how == "replace":
            (wd / name / "wallet.dat").rename(wd / "away" / (name + ".dat"))
            shutil.copyfile(self.other_file, path)
            other_before = digest(path)
        elif how == "delete":
            (wd / name / "wallet.dat").unlink()
        else:
            (wd / loaded_as).unlink()
            os.symlink(wd / target, wd / loaded_as)

        if how in ("move", "rename", "link"):
            # The folder's environment is the folder itself, held since the load (the one the link led to
            # then): the wallet goes on in its own file wherever that folder is now, and neither its old
            # path nor the link's new target is touched.
            target_before = digest(wd / target / "wallet.dat") if target else None
            wallet.setlabel(address, "after")
            wallet.getnewaddress()
            wallet.keypoolrefill(keypool + 20)
            reload_as = os.path.relpath(new_place, wd) if new_place else name
            if new_place:
                assert not (wd / name).exists()
                # Still loaded: its file under the new name is the loaded one, named as it was loaded.
                assert_equal(answer(node.loadwallet, reload_as),
                             {"code": -35, "message": "Refusing to load database. Data file '%s' is already loaded." % path})
            node.unloadwallet(loaded_as)
            if target:
                assert_equal(digest(wd / target / "wallet.dat"), target_before)
            else:
                assert not (wd / name).exists()
            node.loadwallet(reload_as)
            wallet = node.get_wallet_rpc(reload_as)
            assert_equal(wallet.getaddressinfo(address)["labels"], ["after"])
            assert_equal(wallet.getwalletinfo()["keypoolsize"], keypool + 20)
            node.unloadwallet(reload_as)
            if new_place:
                self.check_other_untouched(other_before)
            return

        self.refused(wallet, address, path, keypool)
        if how == "replace":
            assert_equal(digest(path), other_before)
        else:
            assert not path.exists()
        node.unloadwallet(name)
        assert not (wd / name / "wallet.dat").exists() or how == "replace"
        if how == "replace":
            # What stands at the path is the other wallet, with nothing of the first one's commands.
            node.loadwallet(name)
            there = node.get_wallet_rpc(name)
            assert_equal(there.getaddressinfo(address)["ismine"], False)
            assert_equal(there.getaddressinfo(self.other_address)["labels"], ["before"])
            assert_equal(there.getwalletinfo()["keypoolsize"], 5)
            node.unloadwallet(name)
        self.check_other_untouched(digest(self.other_file))

    def bare_case(self, how, keep):
        node, wd = self.node, self.wd
        file = "b-%s.dat" % how
        address = self.bare(file)
        loaded_as = file
        node.loadwallet(loaded_as)
        wallet = node.get_wallet_rpc(loaded_as)
        keypool = wallet.getwalletinfo()["keypoolsize"]
        wallet.backupwallet(str(wd / "away" / (file + ".bak")))  # closes the handle
        path = wd / loaded_as
        # A bare file is one only at the top of the directory: moved, it becomes a folder's wallet.dat.
        new_place = {"move": wd / ("moved-" + how), "rename": wd / ("renamed-" + file)}.get(how)
        self.log.info("  %s", how)
        if how == "move":
            new_place.mkdir()
            (wd / file).rename(new_place / "wallet.dat")
        elif new_place:
            (wd / file).rename(new_place)
        elif how == "replace":
            (wd / file).rename(wd / "away" / file)
            shutil.copyfile(self.other_file, wd / file)
        else:
            (wd / file).unlink()
        there_before = digest(path) if path.exists() else None

        self.refused(wallet, address, path, keypool)
        assert_equal(digest(path) if path.exists() else None, there_before)
        if new_place:
            assert_equal(answer(node.loadwallet, os.path.relpath(new_place, wd)),
                         {"code": -35, "message": "Refusing to load database. Data file '%s' is already loaded." % path})
        # The other files of the directory are detached all the same: the passphrase change retires the
        # log that held the old one.
        keep.walletpassphrase("pass", 60)
        assert_equal(keep.walletpassphrasechange("pass", "pass2"), None)
        assert_equal(keep.walletpassphrasechange("pass2", "pass"), None)
        keep.walletlock()
        node.unloadwallet(loaded_as)
        if new_place:
            assert not (wd / file).exists()
            node.loadwallet(os.path.relpath(new_place, wd))
            moved = node.get_wallet_rpc(os.path.relpath(new_place, wd))
            assert_equal(moved.getaddressinfo(address)["labels"], ["before"])
            assert_equal(moved.getwalletinfo()["keypoolsize"], keypool)
            node.unloadwallet(os.path.relpath(new_place, wd))
        elif how == "delete":
            assert not (wd / file).exists()
        self.check_other_untouched(digest(self.other_file))

    def root_scrub(self):
        node, wd = self.node, self.wd
        self.log.info("The root folder's scrub leaves a loaded wallet's file renamed into it alone")
        node.createwallet(wallet_name="", descriptors=False)
        node.unloadwallet("")
        address = self.legacy("live")
        node.loadwallet("live")
        live = node.get_wallet_rpc("live")
        # Erased pool records leave bytes in the pages' unused space that only a detach clears.
        for _ in range(20):
            live.getnewaddress()
        live.keypoolrefill(300)
        renamed = wd / "renamed.dat"
        (wd / "live" / "wallet.dat").rename(renamed)
        before = digest(renamed)
        # As a kill leaves it: no mark of a clean end, so the open clears the folder's files.
        (wd / ".walletlock").write_bytes(b"")
        node.loadwallet("")
        assert_equal(digest(renamed), before)
        node.unloadwallet("")
        # Its handle is still open: the wallet goes on in its file, wherever that is.
        assert_equal(live.getaddressinfo(address)["labels"], ["before"])
        live.setlabel(address, "renamed")
        node.unloadwallet("live")

        self.log.info("A file moved out of its folder while its handle was open is refused elsewhere as what it is")
        (wd / "elsewhere").mkdir()
        shutil.copyfile(renamed, wd / "elsewhere" / "wallet.dat")
        assert_equal(answer(node.loadwallet, "elsewhere"),
                     {"code": -4, "message": detached_text(wd / "elsewhere" / "wallet.dat")})
        renamed.rename(wd / "live" / "wallet.dat")
        node.loadwallet("live")
        assert_equal(live.getaddressinfo(address)["labels"], ["renamed"])
        node.unloadwallet("live")


if __name__ == "__main__":
    WalletBdbMovedFileTest().main()
