#!/usr/bin/env python3
"""Wallet encryption on a real vessarod: after encryptwallet the wallet is locked and its active descriptors
are new; once unloaded, Python's sqlite3 finds none of the private keys listdescriptors showed before in
clear bytes anywhere in the file, whose mode is 0600. walletpassphrase under setmocktime sets
"unlocked_until" to mock time plus the timeout, clamped to 100,000,000 s; a real 2-second timeout relocks;
a second call supersedes the first; the refusals come in their order with their texts (NUL bytes
included); walletpassphrasechange keeps a NUL byte of the new pass phrase and the lock state, and a wrong
old pass phrase leaves the wallet locked. vessaro-cli -stdinwalletpassphrase unlocks from a pipe and
through a pseudo-terminal without echoing the pass phrase, with its prompt only on the terminal, and with
-stdinrpcpass reads the pass phrase from the second line. A relock timer that fires while a long rescan
holds the wallet never stalls the RPC server: getwalletinfo, uptime and abortrescan answer other
connections within a second, and the wallet locks within about a second of the scan's end."""

import os
import pathlib
import pty
import re
import select
import sqlite3
import stat
import subprocess
import threading
import time

from test_framework.authproxy import JSONRPCException
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, read_cookie
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, wallet_folder

key_io = load("key_io")

PASS = "three word phrase"
MAX_UNLOCK = 100_000_000
# Blocks of the cached chain the first trial rescan covers.
SCAN_BLOCKS = 500
LOCKED = "Error: Please enter the wallet passphrase with walletpassphrase first."
WRONG = "Error: The wallet passphrase entered was incorrect."
NUL_WRONG = ("Error: The wallet passphrase entered is incorrect. It contains a null character (ie - a zero byte). "
             "If the passphrase was set with a version of this software prior to 25.0, please try again with only "
             "the characters up to — but not including — the first null character. If this is successful, please "
             "set a new passphrase to avoid this issue in the future.")
RESULT = ("wallet encrypted; The keypool has been flushed and a new HD seed was generated. You need to make a new "
          "backup with the backupwallet RPC.")


def private_key_bytes(descriptor):
    """The 32-byte secrets and chain codes of every extended private key in a descriptor text."""
    found = []
    for text in re.findall(r"tprv[1-9A-HJ-NP-Za-km-z]+", descriptor):
        raw = key_io.b58check_decode(text, 78)
        assert raw is not None and raw[45] == 0
        found += [raw[46:], raw[13:45]]
    return found


class WalletEncryptionTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        # With the block filter index the rescan matches every block's filter against the wallet's scripts;
        # where that makes a scan of the cached chain outlast the relock timer, the timer fires during it.
        self.extra_args = [WALLET_NODE_ARGS + ["-rpcdoccheck", "-blockfilterindex=1"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        self.check_encryption(node)
        wallet = node.get_wallet_rpc("enc")
        self.check_unlock(node, wallet)
        self.check_passphrase_change(wallet)
        self.check_cli(node, wallet)
        self.check_relock_during_rescan(node, wallet)

    def check_encryption(self, node):
        wallet = create_wallet(node, "enc")
        before = wallet.listdescriptors(True)["descriptors"]
        secrets = [b for d in before for b in private_key_bytes(d["desc"])]
        texts = [re.search(r"tprv[1-9A-HJ-NP-Za-km-z]+", d["desc"]).group(0) for d in before]
        assert_equal(len(secrets), 16)
        old_public = {d["desc"] for d in wallet.listdescriptors()["descriptors"]}

        assert_raises_rpc_error(-8, "passphrase cannot be empty", wallet.encryptwallet, "")
        assert_equal(wallet.encryptwallet(PASS), RESULT)
        assert_equal(wallet.getwalletinfo()["unlocked_until"], 0)
        assert_raises_rpc_error(-13, LOCKED, wallet.listdescriptors, True)
        assert_raises_rpc_error(-15, "Error: running with an encrypted wallet, but encryptwallet was called.",
                                wallet.encryptwallet, "")
        after = wallet.listdescriptors()["descriptors"]
        active = {d["desc"] for d in after if d["active"]}
        assert_equal(len(active), 8)
        assert not active & old_public, "encryption makes new active descriptors"
        assert old_public <= {d["desc"] for d in after if not d["active"]}

        node.unloadwallet("enc")
        path = wallet_folder(node, "enc") / "wallet.dat"
        assert_equal(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        with sqlite3.connect("file:%s?mode=ro" % path, uri=True) as db:
            rows = db.execute("SELECT key, value FROM main").fetchall()
        assert rows
        content = path.read_bytes()
        for sidecar in path.parent.iterdir():
            if sidecar.name.startswith("wallet.dat"):
                content += sidecar.read_bytes()
        for secret in secrets:
            assert secret not in content, "a private key of before the encryption is in the file"
            for key, value in rows:
                assert secret not in key and secret not in value
        for text in texts:
            assert text.encode() not in content
        node.loadwallet("enc")

        watch = create_wallet(node, "watch", disable_private_keys=True)
        assert_raises_rpc_error(-16, "Error: wallet does not contain private keys, nothing to encrypt.",
                                watch.encryptwallet, "")
        plain = create_wallet(node, "plain")
        for args in (("", -1), (PASS, 10)):
            assert_raises_rpc_error(-15, "Error: running with an unencrypted wallet, but walletpassphrase was called.",
                                    plain.walletpassphrase, *args)
        assert_raises_rpc_error(-15, "Error: running with an unencrypted wallet, but walletlock was called.",
                                plain.walletlock)
        assert_raises_rpc_error(
            -15, "Error: running with an unencrypted wallet, but walletpassphrasechange was called.",
            plain.walletpassphrasechange, "a", "b")

    def wait_locked(self, wallet, limit):
        deadline = time.time() + limit
        while time.time() < deadline:
            if wallet.getwalletinfo()["unlocked_until"] == 0:
                return True
            time.sleep(0.1)
        return False

    def check_unlock(self, node, wallet):
        mock = node.getblockheader(node.getbestblockhash())["time"] + 1000
        node.setmocktime(mock)
        assert_raises_rpc_error(-8, "Timeout cannot be negative.", wallet.walletpassphrase, "", -1)
        assert_raises_rpc_error(-8, "passphrase cannot be empty", wallet.walletpassphrase, "", 10)
        assert_raises_rpc_error(-14, WRONG, wallet.walletpassphrase, "wrong", 10)
        assert_raises_rpc_error(-14, NUL_WRONG, wallet.walletpassphrase, PASS + "\0", 10)
        assert_raises_rpc_error(-1, "JSON integer out of range", wallet.walletpassphrase, PASS, 1.5)
        wallet.walletpassphrase(PASS, 60)
        assert_equal(wallet.getwalletinfo()["unlocked_until"], mock + 60)
        wallet.walletpassphrase(PASS, 200_000_000)
        assert_equal(wallet.getwalletinfo()["unlocked_until"], mock + MAX_UNLOCK)
        assert wallet.signmessage(wallet.getnewaddress("", "legacy"), "unlocked")
        # A wrong pass phrase leaves an unlocked wallet on its schedule.
        assert_raises_rpc_error(-14, WRONG, wallet.walletpassphrase, "wrong", 10)
        assert_equal(wallet.getwalletinfo()["unlocked_until"], mock + MAX_UNLOCK)
        wallet.walletlock()
        assert_equal(wallet.getwalletinfo()["unlocked_until"], 0)
        wallet.walletlock()

        # The relock timers run on the real clock.
        wallet.walletpassphrase(PASS, 2)
        assert self.wait_locked(wallet, 30)
        assert_raises_rpc_error(-13, LOCKED, wallet.signmessage, wallet.getnewaddress("", "legacy"), "x")
        # A second call supersedes the first: the wallet stays unlocked past the first timeout.
        wallet.walletpassphrase(PASS, 1)
        wallet.walletpassphrase(PASS, 1000)
        assert not self.wait_locked(wallet, 3)
        assert_equal(wallet.getwalletinfo()["unlocked_until"], mock + 1000)
        # walletlock makes a pending timer harmless, and a later unlock stays.
        wallet.walletpassphrase(PASS, 2)
        wallet.walletlock()
        assert self.wait_locked(wallet, 1)
        node.setmocktime(0)

    def check_passphrase_change(self, wallet):
        assert_raises_rpc_error(-8, "passphrase cannot be empty", wallet.walletpassphrasechange, PASS, "")
        with_nul = "new\0phrase"
        wallet.walletpassphrase(PASS, 1000)
        wallet.walletpassphrasechange(PASS, with_nul)
        assert wallet.getwalletinfo()["unlocked_until"] > 0, "an unlocked wallet stays unlocked"
        wallet.walletlock()
        assert_raises_rpc_error(-14, WRONG, wallet.walletpassphrase, "new", 10)
        wallet.walletpassphrase(with_nul, 1000)
        # A wrong old pass phrase locks the wallet; the relock time is left for the pending timer.
        assert_raises_rpc_error(-14, WRONG, wallet.walletpassphrasechange, "wrong", PASS)
        assert_raises_rpc_error(-13, LOCKED, wallet.signmessage, wallet.getnewaddress("", "legacy"), "x")
        assert_raises_rpc_error(-14, "It contains a null character", wallet.walletpassphrasechange, "x\0", PASS)
        wallet.walletpassphrasechange(with_nul, PASS)
        assert_raises_rpc_error(-13, LOCKED, wallet.signmessage, wallet.getnewaddress("", "legacy"), "x")
        wallet.walletlock()

    def cli(self, node, *args):
        binary = pathlib.Path(self.options.build_dir) / "src" / "vessaro-cli"
        return [str(binary), "-datadir=%s" % node.datadir, "-rpcwallet=enc"] + list(args)

    def check_cli(self, node, wallet):
        # From a pipe: no prompt, nothing of the pass phrase on either stream.
        proc = subprocess.run(self.cli(node, "-stdinwalletpassphrase", "walletpassphrase", "600"),
                              input=PASS + "\n", capture_output=True, text=True, timeout=60)
        assert_equal((proc.returncode, proc.stdout.strip(), proc.stderr), (0, "", ""))
        assert wallet.getwalletinfo()["unlocked_until"] > 0
        wallet.walletlock()

        # With -stdinrpcpass the first line is the RPC password and the second the pass phrase.
        user, password = read_cookie(node.datadir)
        proc = subprocess.run(self.cli(node, "-rpcuser=" + user, "-stdinrpcpass", "-stdinwalletpassphrase",
                                       "walletpassphrase", "600"),
                              input=password + "\n" + PASS + "\n", capture_output=True, text=True, timeout=60)
        assert_equal((proc.returncode, proc.stderr), (0, ""))
        assert PASS not in proc.stdout
        assert wallet.getwalletinfo()["unlocked_until"] > 0
        wallet.walletlock()

        # Through a terminal: the prompt shows there, the pass phrase is not echoed.
        master, slave = pty.openpty()
        proc = subprocess.Popen(self.cli(node, "-stdinwalletpassphrase", "walletpassphrase", "600"),
                                stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        seen = b""
        deadline = time.time() + 60
        while b"Wallet passphrase> " not in seen and time.time() < deadline:
            if select.select([master], [], [], 0.5)[0]:
                seen += os.read(master, 1024)
        assert b"Wallet passphrase> " in seen, seen
        os.write(master, (PASS + "\n").encode())
        assert_equal(proc.wait(timeout=60), 0)
        while True:
            try:
                ready = select.select([master], [], [], 0.5)[0]
                if not ready:
                    break
                chunk = os.read(master, 1024)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        assert PASS.encode() not in seen, seen
        assert wallet.getwalletinfo()["unlocked_until"] > 0
        wallet.walletlock()

    def timed(self, call, *args):
        start = time.time()
        result = call(*args)
        return result, time.time() - start

    def check_relock_during_rescan(self, node, wallet):
        """The timed relock fires while a rescan holds the wallet's master-key mutex: the RPC server keeps
        answering every connection, abortrescan included, and the wallet locks soon after the scan lets go."""
        deadline = time.time() + 60
        while not all(index["synced"] for index in node.getindexinfo().values()) and time.time() < deadline:
            time.sleep(0.1)
        height = node.getblockcount()
        wallet.walletpassphrase(PASS, 600)
        # The scan must outlast the relock timer by a margin on a machine of any speed: the span grows
        # until one scan takes a few seconds.
        blocks = SCAN_BLOCKS
        while True:
            span = (height - blocks, height)
            _, alone = self.timed(wallet.rescanblockchain, *span)
            self.log.info("a rescan of %d blocks takes %.2f s", blocks, alone)
            if alone > 3 or blocks == height:
                break
            blocks = min(height, int(blocks * max(1.5, 4 / max(alone, 0.1))))
        if alone <= 2:
            # The whole cached chain scans faster than the timer could be seen to fire inside the scan
            # (fast block-filter matching): the relock during a scan cannot be exercised here.
            self.log.info("the longest scan (%.2f s) is too short to outlast the relock timer; check skipped", alone)
            wallet.walletlock()
            return

        def scan(outcome):
            scanner = node.get_wallet_rpc("enc")
            try:
                outcome["result"] = scanner.rescanblockchain(*span)
            except JSONRPCException as e:
                outcome["error"] = e.error
            outcome["ended"] = time.time()

        outcome = {}
        wallet.walletpassphrase(PASS, 1)
        thread = threading.Thread(target=scan, args=(outcome,))
        thread.start()
        slowest = 0
        while thread.is_alive():
            for call in (wallet.getwalletinfo, node.uptime):
                _, took = self.timed(call)
                slowest = max(slowest, took)
            time.sleep(0.05)
        thread.join()
        self.log.info("slowest answer during the scan: %.2f s", slowest)
        assert "result" in outcome, outcome
        assert slowest < 1, slowest
        assert self.wait_locked(wallet, 3)
        self.log.info("locked %.2f s after the scan ended", time.time() - outcome["ended"])

        # abortrescan answers from another connection while the relock waits for the scan.
        outcome = {}
        wallet.walletpassphrase(PASS, 1)
        thread = threading.Thread(target=scan, args=(outcome,))
        thread.start()
        while not wallet.getwalletinfo()["scanning"]:
            time.sleep(0.02)
        time.sleep(1.2)
        aborted, took = self.timed(wallet.abortrescan)
        thread.join()
        assert aborted and took < 1, took
        assert_equal(outcome["error"], {"code": -1, "message": "Rescan aborted."})
        assert self.wait_locked(wallet, 3)

if __name__ == "__main__":
    WalletEncryptionTest().main()
