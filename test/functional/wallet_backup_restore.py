#!/usr/bin/env python3
"""backupwallet, restorewallet, rescanblockchain, abortrescan, upgradewallet and migratewallet on real nodes over
the cached chain. Python's sqlite3 opens the SQLite backups; file modes, file bytes and expected balances come
from Python (its own payments). A backup restored on a fresh node has the original's coins, balances and next
addresses. A backup never overwrites another loaded wallet's data file (directly or through a directory), and
backups and restored wallet files are readable by their user only. Migration moves a multisig script the legacy
wallet could only solve into a "_solvables" side wallet, and keeps an encrypted wallet's coins spendable."""

import json
import os
import re
import shlex
import sqlite3
import stat
import threading
from decimal import Decimal

from test_framework import util
from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.models import hd_wallet, key_io
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, to_coins

RESTRICTED = ("bob", "bob-password", "b0b5a", "d")
NOT_FOR_RESTRICTED = "Method not available for wallet-restricted RPC users"
BACKUP_FAILED = "Error: Wallet backup failed!"
AMOUNTS = [2_000_000, 3_000_000, 700_000]


def wallet_dir(node):
    """The wallet directory of a node without -walletdir: "wallets" when it exists, else the chain's own."""
    wallets = node.chain_dir / "wallets"
    return wallets if wallets.is_dir() else node.chain_dir


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)

RESCANNING = "Wallet is currently rescanning. Abort existing rescan or wait."

class WalletBackupRestoreTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        auth = "-rpcauth=%s:%s" % (util.rpcauth_line(*RESTRICTED[:3]), RESTRICTED[3])
        self.extra_args = [WALLET_NODE_ARGS + [auth], WALLET_NODE_ARGS]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        node = self.nodes[0]
        self.funder = Funder(node)
        self.tmp = self.nodes[0].chain_dir.parent.parent / "files"
        self.tmp.mkdir()
        self.backup_and_restore()
        self.backup_refusals()
        self.restore_refusals()
        self.restore_help_examples()
        self.restricted_users()
        self.rescans()
        self.upgrade()
        self.migrate()
        self.migrate_solvables()
        self.migrate_encrypted_with_funds()

    def fund(self, wallet, amounts):
        addresses = [wallet.getnewaddress() for _ in amounts]
        payment = self.funder.pay(list(zip(addresses, amounts)))
        self.funder.confirm()
        return payment

    def coins(self, wallet):
        return sorted((u["txid"], u["vout"], u["amount"]) for u in wallet.listunspent())

    def backup_and_restore(self):
        node, fresh = self.nodes
        d = create_wallet(node, "d")
        legacy = create_wallet(node, "l", descriptors=False)
        payment = self.fund(d, AMOUNTS)
        self.fund(legacy, AMOUNTS[:1])
        self.coins_before_watch = self.coins(legacy)
        expected = sorted((o.txid, o.vout, to_coins(o.value)) for o in payment.outputs)
        assert_equal(self.coins(d), expected)

        target = self.tmp / "d.bak"
        assert_equal(d.backupwallet(str(target)), None)
        assert_equal(mode_of(target), 0o600)
        db = sqlite3.connect(str(target))
        assert_equal(db.execute("SELECT name FROM sqlite_master WHERE type='table'").fetchall(), [("main",)])
        assert db.execute("SELECT count(*) FROM main").fetchone()[0] > 0
        db.close()
        # A backup over an existing file of mode 0644 ends with mode 0600 too.
        over = self.tmp / "over.bak"
        over.write_bytes(b"old")
        os.chmod(over, 0o644)
        d.backupwallet(str(over))
        assert_equal(mode_of(over), 0o600)
        sqlite3.connect(str(over)).execute("SELECT count(*) FROM main").fetchone()

        # A backup into an existing directory lands under the wallet's file name there, for a SQLite and a
        # Berkeley DB wallet alike.
        into_dirs = {}
        for w, name in ((d, "descriptors"), (legacy, "legacy")):
            into_dirs[name] = self.tmp / name
            into_dirs[name].mkdir()
            assert_equal(w.backupwallet(str(into_dirs[name])), None)
            assert_equal(sorted(p.name for p in into_dirs[name].iterdir()), ["wallet.dat"])
            assert_equal(mode_of(into_dirs[name] / "wallet.dat"), 0o600)
        sqlite3.connect(str(into_dirs["descriptors"] / "wallet.dat")).execute("SELECT count(*) FROM main").fetchone()

        # The copy restored on a fresh node: same coins, balances and next addresses after its rescan.
        util.connect_nodes(fresh, node)
        util.sync_blocks(self.nodes)
        os.chmod(target, 0o644)
        restored = fresh.restorewallet("r", str(target))
        assert_equal(restored, {"name": "r"})
        r = fresh.get_wallet_rpc("r")
        assert_equal(mode_of(wallet_dir(fresh) / "r" / "wallet.dat"), 0o600)
        assert_equal(self.coins(r), expected)
        assert_equal(r.getbalances()["mine"], d.getbalances()["mine"])
        assert_equal(r.getbalances()["mine"]["trusted"], to_coins(sum(AMOUNTS)))
        assert_equal(r.getnewaddress(), d.getnewaddress())
        assert_equal(r.getrawchangeaddress(), d.getrawchangeaddress())
        fresh.restorewallet("rl", str(into_dirs["legacy"] / "wallet.dat"))
        assert_equal(fresh.get_wallet_rpc("rl").getbalances()["mine"]["trusted"], to_coins(AMOUNTS[0]))
        fresh.restorewallet("rd", str(into_dirs["descriptors"] / "wallet.dat"))
        assert_equal(self.coins(fresh.get_wallet_rpc("rd")), expected)

    def backup_refusals(self):
        node = self.nodes[0]
        d = node.get_wallet_rpc("d")
        create_wallet(node, "e")
        other = wallet_dir(node) / "e" / "wallet.dat"
        before = other.read_bytes()
        assert_raises_rpc_error(-4, '%s "%s" is the data file of the loaded wallet "e".' % (BACKUP_FAILED, other),
                                d.backupwallet, str(other))
        os.symlink(other, self.tmp / "link-to-e")
        assert_raises_rpc_error(-4, '%s "%s" is the data file of the loaded wallet "e".' % (BACKUP_FAILED, self.tmp / "link-to-e"),
                                d.backupwallet, str(self.tmp / "link-to-e"))
        assert_equal(other.read_bytes(), before)
        # The wallet's own file, under every other spelling of its path, is refused with that cause.
        own_dir = wallet_dir(node) / "d"
        own = own_dir / "wallet.dat"
        own_before = own.read_bytes()
        os.symlink(own, self.tmp / "link-to-d")
        os.symlink(own_dir, self.tmp / "link-to-d-folder")
        os.link(own, self.tmp / "hard-link-to-d")
        # (the spelling, the file it names: a folder names the wallet's file name inside it)
        spellings = [(own, own), (own_dir, own), ("%s/./wallet.dat" % own_dir, None),
                     ("%s/../d/wallet.dat" % own_dir, None), (self.tmp / "link-to-d", None),
                     (self.tmp / "link-to-d-folder" / "wallet.dat", None), (self.tmp / "hard-link-to-d", None)]
        for spelling, target in spellings:
            assert_raises_rpc_error(-4, "%s \"%s\" is this wallet's own data file." % (BACKUP_FAILED, target or spelling),
                                    d.backupwallet, str(spelling))
        (self.tmp / "hard-link-to-d").unlink()
        assert_equal(own.read_bytes(), own_before)
        # A Berkeley DB wallet backed up into another Berkeley DB wallet's directory.
        create_wallet(node, "l2", descriptors=False)
        legacy_file = wallet_dir(node) / "l" / "wallet.dat"
        legacy_before = legacy_file.read_bytes()
        assert_raises_rpc_error(-4, '%s "%s" is the data file of the loaded wallet "l".' % (BACKUP_FAILED, legacy_file),
                                node.get_wallet_rpc("l2").backupwallet, str(wallet_dir(node) / "l"))
        assert_equal(legacy_file.read_bytes(), legacy_before)
        node.get_wallet_rpc("l").backupwallet(str(self.tmp / "l-own.bak"))
        # A folder that is not there, a path through a file, and (for a user the permissions bind) a folder
        # it may not write: each named with its cause, for both kinds of database.
        (self.tmp / "a-file").write_text("x")
        causes = [(self.tmp / "missing" / "x.bak", "No such file or directory"),
                  (self.tmp / "a-file" / "x.bak", "Not a directory")]
        if os.geteuid() != 0:
            (self.tmp / "read-only").mkdir()
            os.chmod(self.tmp / "read-only", 0o500)
            causes.append((self.tmp / "read-only" / "x.bak", "Permission denied"))
        for w in (d, node.get_wallet_rpc("l")):
            for path, cause in causes:
                assert_raises_rpc_error(-4, '%s Cannot make a file in "%s": %s' % (BACKUP_FAILED, path.parent, cause),
                                        w.backupwallet, str(path))
                assert not path.exists()
        # A pipe (like a device or a socket) is not a file the copy may be renamed over, for either kind of
        # database; a link to one is itself replaced.
        fifo = self.tmp / "pipe"
        os.mkfifo(fifo)
        for w in (d, node.get_wallet_rpc("l")):
            assert_raises_rpc_error(-4, '%s "%s" is not a regular file; a backup replaces only a file or a link.' % (
                BACKUP_FAILED, fifo), w.backupwallet, str(fifo))
            assert stat.S_ISFIFO(os.lstat(fifo).st_mode)
        # ...with no copy left beside it.
        assert_equal(sorted(p.name for p in self.tmp.iterdir() if p.name.startswith("pipe")), ["pipe"])
        os.symlink(fifo, self.tmp / "link-to-pipe")
        d.backupwallet(str(self.tmp / "link-to-pipe"))
        assert stat.S_ISREG(os.lstat(self.tmp / "link-to-pipe").st_mode) and stat.S_ISFIFO(os.lstat(fifo).st_mode)
        assert_equal(d.getwalletinfo()["walletname"], "d")

    def restore_refusals(self):
        node = self.nodes[0]
        wallets = wallet_dir(node)
        assert_raises_rpc_error(-8, "Backup file does not exist", node.restorewallet, "nothing", str(self.tmp / "none"))
        assert not (wallets / "nothing").exists()
        assert_raises_rpc_error(-36, "Failed to restore wallet. Database file exists in '%s'." % (wallets / "d" / "wallet.dat"),
                                node.restorewallet, "d", str(self.tmp / "d.bak"))
        (wallets / "plainfile").write_bytes(b"x")
        assert_raises_rpc_error(-36, "Failed to restore wallet. Database file exists '%s'." % (wallets / "plainfile"),
                                node.restorewallet, "plainfile", str(self.tmp / "d.bak"))
        # A file that is no wallet: the copy and the directory made for it go.
        junk = self.tmp / "junk"
        junk.write_bytes(b"not a wallet" * 1000)
        e = assert_raises_rpc_error(None, None, node.restorewallet, "junk", str(junk))
        assert e.code in (-4, -18), e.error
        assert not (wallets / "junk").exists()
        # Into an existing empty directory: after a failed load the directory stays, the copy goes.
        (wallets / "empty").mkdir()
        assert_raises_rpc_error(None, None, node.restorewallet, "empty", str(junk))
        assert_equal(list((wallets / "empty").iterdir()), [])
        assert_equal(node.restorewallet("empty", str(self.tmp / "d.bak"), True)["name"], "empty")

    def restore_help_examples(self):
        """The named example splits, as a shell splits it, into the positional example's values."""
        lines = self.nodes[0].help("restorewallet").splitlines()
        positional = shlex.split(lines[lines.index("> vessaro-cli restorewallet \"testwallet\" "
                                                   "\"home\\backups\\backup-file.bak\"")])[3:]
        named = [line for line in lines if line.startswith("> vessaro-cli -named restorewallet ")]
        assert_equal(len(named), 1)
        assert_equal(shlex.split(named[0])[4:],
                     ["wallet_name=" + positional[0], "backup_file=" + positional[1], "load_on_startup=true"])
        # The raw JSON-RPC examples are requests with the same values, by position and by name.
        curl = [json.loads(line.split("'")[1]) for line in lines if line.startswith("> curl ")]
        assert_equal([r["params"] for r in curl],
                     [positional, {"wallet_name": positional[0], "backup_file": positional[1], "load_on_startup": True}])

    def restricted_users(self):
        bob = AuthServiceProxy("http://%s:%s@127.0.0.1:%d" % (RESTRICTED[0], RESTRICTED[1], util.rpc_port(0)))
        assert_raises_rpc_error(-32601, NOT_FOR_RESTRICTED, bob.backupwallet, str(self.tmp / "bob.bak"))
        assert_raises_rpc_error(-32601, NOT_FOR_RESTRICTED, bob.restorewallet, "bob", str(self.tmp / "d.bak"))
        assert_raises_rpc_error(-32601, NOT_FOR_RESTRICTED, bob.migratewallet, "l")
        assert not (self.tmp / "bob.bak").exists()

    def rescans(self):
        node = self.nodes[0]
        d = node.get_wallet_rpc("d")
        height = node.getblockcount()
        assert_equal(d.rescanblockchain(), {"start_height": 0, "stop_height": height})
        assert_equal(d.rescanblockchain(height - 2, height - 2), {"start_height": height - 2, "stop_height": height - 2})
        assert_equal(d.rescanblockchain(None, None), {"start_height": 0, "stop_height": height})
        assert_raises_rpc_error(-8, "Invalid start_height", d.rescanblockchain, height + 1)
        assert_raises_rpc_error(-8, "Invalid start_height", d.rescanblockchain, -1)
        assert_raises_rpc_error(-8, "Invalid stop_height", d.rescanblockchain, 0, height + 1)
        assert_raises_rpc_error(-8, "stop_height must be greater than start_height", d.rescanblockchain, 5, 4)
        assert_equal(d.abortrescan(), False)
        assert_equal(d.getbalances()["mine"]["trusted"], to_coins(sum(AMOUNTS)))
        self.abort_from_second_connection(node)

    def abort_from_second_connection(self, node):
        """abortrescan on a second connection ends a running rescanblockchain with "Rescan aborted.", and
        unloadwallet and a second rescanblockchain meanwhile are refused. The scan of the cached chain is short, so a try where the scan
        ends first is repeated."""
        for _ in range(20):
            outcome = {}

            def scan():
                try:
                    outcome["result"] = node.get_wallet_rpc("d").rescanblockchain()
                except JSONRPCException as e:
                    outcome["error"] = (e.code, e.message)

            thread = threading.Thread(target=scan)
            thread.start()
            other = node.get_wallet_rpc("d")
            aborted = False
            unload_refused = False
            second_refused = False
            while thread.is_alive() and not aborted:
                if other.getwalletinfo()["scanning"]:
                    try:
                        node.unloadwallet("d")
                        node.loadwallet("d")
                    except JSONRPCException as e:
                        unload_refused = e.code == -4
                    try:
                        other.rescanblockchain()
                    except JSONRPCException as e:
                        second_refused = (e.code, e.message) == (-4, RESCANNING)
                    aborted = other.abortrescan()
            thread.join()
            if aborted and "error" in outcome:
                assert_equal(outcome["error"], (-1, "Rescan aborted."))
                assert unload_refused and second_refused
                return
        raise AssertionError("no rescan could be aborted")

    def upgrade(self):
        node = self.nodes[0]
        d = node.get_wallet_rpc("d")
        version = d.getwalletinfo()["walletversion"]
        assert_equal(d.upgradewallet(), {"wallet_name": "d", "previous_version": version, "current_version": version,
                                         "result": "Already at latest version. Wallet version unchanged."})
        assert_equal(d.upgradewallet(0)["result"], "Already at latest version. Wallet version unchanged.")
        result = d.upgradewallet(10000)
        assert_equal(result, {"wallet_name": "d", "previous_version": version, "current_version": version,
                              "error": "Cannot downgrade wallet from version %d to version 10000. Wallet version "
                                       "unchanged." % version})

    def migrate(self):
        node = self.nodes[0]
        assert_raises_rpc_error(-4, "Error: This wallet is already a descriptor wallet", node.migratewallet, "d")
        assert_equal(node.get_wallet_rpc("d").getwalletinfo()["walletname"], "d")
        assert_raises_rpc_error(-4, "Error: Wallet does not exist", node.migratewallet, "nosuchwallet")

        legacy = node.get_wallet_rpc("l")
        # A watched address of Python's own key, paid by Python: it goes to the watch-only side wallet.
        watched = hd_wallet.address("legacy", hd_wallet.pubkey(0x4242))
        watched_payment = self.funder.pay([(watched, 654_321)])
        self.funder.confirm()
        legacy.importaddress(watched, "watchlabel")
        coins = self.coins(legacy)
        assert_equal(sorted(coins), sorted(self.coins_before_watch + [(watched_payment.txid, 0, to_coins(654_321))]))
        balance = legacy.getbalances()["mine"]["trusted"]
        assert_equal(balance, to_coins(AMOUNTS[0]))
        result = node.migratewallet("l")
        assert_equal(sorted(result), ["backup_path", "wallet_name", "watchonly_name"])
        assert_equal(result["wallet_name"], "l")
        assert_equal(result["watchonly_name"], "l_watchonly")
        side = node.get_wallet_rpc("l_watchonly")
        assert_equal(sorted(self.coins(legacy) + self.coins(side)), sorted(coins))
        assert_equal(list(side.getaddressesbylabel("watchlabel")), [watched])
        backup = result["backup_path"]
        assert re.fullmatch(r"l_[0-9]+\.legacy\.bak", os.path.basename(backup)), backup
        # The help names the file as it is written.
        assert "backup\nfile will be named <name>_<time>.legacy.bak " in node.help("migratewallet")
        assert_equal(mode_of(backup), 0o600)
        assert_equal(legacy.getwalletinfo()["descriptors"], True)
        # The backup brings the legacy wallet back.
        back = node.restorewallet("l_back", backup)
        assert_equal(back["name"], "l_back")
        restored = node.get_wallet_rpc("l_back")
        assert_equal(restored.getwalletinfo()["descriptors"], False)
        assert_equal(self.coins(restored), coins)

        create_wallet(node, "locked", descriptors=False, passphrase="pass")
        assert_raises_rpc_error(-4, "Error: Wallet decryption failed, the wallet passphrase was not provided or was "
                                    "incorrect.", node.migratewallet, "locked")
        assert_raises_rpc_error(-4, "Error: Wallet decryption failed", node.migratewallet, "locked", "wrong")
        assert_equal(node.migratewallet("locked", "pass")["wallet_name"], "locked")
        assert_equal(node.get_wallet_rpc("locked").getwalletinfo()["descriptors"], True)
        assert_equal(Decimal(node.get_wallet_rpc("locked").getbalances()["mine"]["trusted"]), Decimal("0"))

    def migrate_solvables(self):
        """A 2-of-2 multisig of one own key and one of Python's: the legacy wallet can solve it but does not
        own or watch it, so migration moves it into a "_solvables" side wallet, which then sees payments to it."""
        node = self.nodes[0]
        legacy = create_wallet(node, "ms", descriptors=False)
        own = legacy.getnewaddress("own", "legacy")
        own_pub = bytes.fromhex(legacy.getaddressinfo(own)["pubkey"])
        foreign_pub = hd_wallet.pubkey(0x5151)
        script = bytes([0x52, 0x21]) + own_pub + bytes([0x21]) + foreign_pub + bytes([0x52, 0xae])
        multisig = key_io.address("regtest", "sh", hd_wallet.hash160(script))
        assert_equal(legacy.addmultisigaddress(2, [own_pub.hex(), foreign_pub.hex()], "shared")["address"], multisig)
        first = self.funder.pay([(own, 400_000), (multisig, 500_000)])
        self.funder.confirm()
        coins = self.coins(legacy)
        assert_equal(coins, [(first.txid, 0, to_coins(400_000))])

        result = node.migratewallet("ms")
        assert_equal(sorted(result), ["backup_path", "solvables_name", "wallet_name"])
        assert_equal(result["solvables_name"], "ms_solvables")
        solvables = node.get_wallet_rpc("ms_solvables")
        info = solvables.getwalletinfo()
        assert_equal((info["descriptors"], info["private_keys_enabled"]), (True, False))
        assert_equal(self.coins(legacy), coins)
        # The side wallet receives no transactions of the legacy wallet, only the script.
        assert_equal(self.coins(solvables), [])
        address_info = solvables.getaddressinfo(multisig)
        assert_equal((address_info["solvable"], address_info["ismine"]), (True, True))
        assert_equal(list(solvables.getaddressesbylabel("shared")), [multisig])
        assert_equal(legacy.getaddressinfo(multisig)["ismine"], False)
        later = self.funder.pay([(multisig, 600_000)])
        self.funder.confirm()
        assert_equal(self.coins(solvables), [(later.txid, 0, to_coins(600_000))])
        assert_equal(self.coins(legacy), coins)

    def migrate_encrypted_with_funds(self):
        """An encrypted legacy wallet that holds coins: migrated with its pass phrase it keeps them, stays
        encrypted and can spend them after unlocking."""
        node = self.nodes[0]
        legacy = create_wallet(node, "rich", descriptors=False, passphrase="secret pass")
        amounts = [1_100_000, 900_000]
        payment = self.fund(legacy, amounts)
        coins = self.coins(legacy)
        assert_equal(coins, sorted((o.txid, o.vout, to_coins(o.value)) for o in payment.outputs))
        assert_raises_rpc_error(-4, "Error: Wallet decryption failed", node.migratewallet, "rich", "wrong")
        assert_equal(legacy.getwalletinfo()["descriptors"], False)
        assert_equal(self.coins(legacy), coins)

        assert_equal(node.migratewallet("rich", "secret pass")["wallet_name"], "rich")
        info = legacy.getwalletinfo()
        assert_equal((info["descriptors"], info["unlocked_until"]), (True, 0))
        assert_equal(self.coins(legacy), coins)
        assert_equal(Decimal(legacy.getbalances()["mine"]["trusted"]), Decimal(to_coins(sum(amounts))))
        payee = hd_wallet.address("bech32", hd_wallet.pubkey(0x77))
        assert_raises_rpc_error(-13, None, legacy.sendtoaddress, address=payee, amount=to_coins(100_000), fee_rate=5)
        legacy.walletpassphrase("secret pass", 60)
        txid = legacy.sendtoaddress(address=payee, amount=to_coins(100_000), fee_rate=5)
        assert txid in node.getrawmempool()


if __name__ == "__main__":
    WalletBackupRestoreTest().main()
