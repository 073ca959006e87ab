#!/usr/bin/env python3
"""No old secret stays in any file of a wallet's folder once encryptwallet or walletpassphrasechange
returns, for a descriptor (SQLite) wallet and a legacy (Berkeley DB) wallet, while the wallet is loaded
and after it is unloaded.

The descriptor wallet imports 300 single keys that Python made (and has its own seed's keys, read from
listdescriptors before); the legacy wallet's keys come from dumpwallet. Every file of the folder (walked
recursively, read as bytes: wallet.dat, SQLite's journal, Berkeley DB's log files) is searched for each
key's 32 secret bytes and its WIF text. Before the passphrase is changed, the master-key record's ciphertext under the
old passphrase is read from the unloaded file; afterwards no file holds it, and the old passphrase no
longer unlocks. Both commands also run twice at once: exactly one call of each pair succeeds, and the
search holds for what the winner left. A later write and a kill of the node bring nothing back."""

import hashlib
import re
import struct

from test_framework.authproxy import JSONRPCException
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, run_at_once
from test_framework.wallet_file import records
from test_framework.wallet_util import (WALLET_NODE_ARGS, create_wallet, decode_xprv, dumped_keys, secrets_in_folder,
                                        wallet_folder, with_checksum)

key_io = load("key_io")

PASS = "first passphrase"
NEW_PASS = "second passphrase"
IMPORTED = 300
TPRV = re.compile(r"tprv[1-9A-HJ-NP-Za-km-z]+")
# A master-key record's value: the 48-byte ciphertext, the 8-byte salt, method 0, the iteration count
# and empty other parameters.
MKEY_VALUE = re.compile(rb"\x30(.{48})\x08.{8}\x00\x00\x00\x00.{4}\x00", re.DOTALL)


def secret_of(i):
    return hashlib.sha256(b"leftover key %d" % i).digest()


class WalletEncryptionLeftoversTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=10"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE", "BDB")

    def run_test(self):
        node = self.nodes[0]
        for descriptors in (True, False):
            name = "desc" if descriptors else "legacy"
            keys = self.descriptor_keys(node, name) if descriptors else self.legacy_keys(node, name)
            self.encrypt_twice_at_once(node, name)
            self.assert_absent(node, name, keys, "when encryptwallet returns")
            node.unloadwallet(name)
            self.assert_absent(node, name, keys, "after encryptwallet and an unload")

            old_record = self.master_key_ciphertext(node, name)
            keys[old_record] = "the master key under the old passphrase"
            node.loadwallet(name)
            self.change_twice_at_once(node, name)
            self.assert_absent(node, name, keys, "when walletpassphrasechange returns")
            node.unloadwallet(name)
            self.assert_absent(node, name, keys, "after walletpassphrasechange and an unload")
            assert self.master_key_ciphertext(node, name) != old_record

            node.loadwallet(name)
            self.check_usable(node, name)
            self.assert_absent(node, name, keys, "after later writes")
            node.kill()
            self.start_node(0)
            node.loadwallet(name)
            self.assert_absent(node, name, keys, "after a kill and a load")
            self.check_usable(node, name)

    def descriptor_keys(self, node, name):
        """{secret bytes: what it is} of a descriptor wallet with its own seed and 300 imported keys."""
        wallet = create_wallet(node, name)
        keys = {}
        for entry in wallet.listdescriptors(True)["descriptors"]:
            for text in TPRV.findall(entry["desc"]):
                keys[decode_xprv(text).secret.to_bytes(32, "big")] = "seed key %s" % text[:12]
        assert keys
        requests = []
        for i in range(IMPORTED):
            wif = key_io.wif("regtest", secret_of(i), True)
            requests.append({"desc": with_checksum("wpkh(%s)" % wif), "timestamp": "now"})
            keys[secret_of(i)] = "imported key %d" % i
            keys[wif.encode()] = "imported key %d as text" % i
        assert all(r["success"] for r in wallet.importdescriptors(requests))
        return keys

    def legacy_keys(self, node, name):
        wallet = create_wallet(node, name, descriptors=False)
        for i in range(20):
            wallet.getnewaddress("label %d" % i, "legacy")
        path = wallet_folder(node, name).parent / ("%s-dump.txt" % name)
        wallet.dumpwallet(str(path))
        keys = {}
        for wif, secret in dumped_keys(path).items():
            keys[secret] = "dumped key %s" % wif
            keys[wif.encode()] = "dumped key %s as text" % wif
        path.unlink()
        assert len(keys) > 20, len(keys)
        return keys

    def at_once(self, name, calls):
        """Runs the calls on one wallet at the same time, each over its own connection; returns, in
        order, None for a call that succeeded and the error for one that failed."""
        node = self.nodes[0]
        clients = [node.get_wallet_rpc(name) for _ in calls]
        runs = [lambda c=c, m=m, a=a: getattr(c, m)(*a) for c, (m, a) in zip(clients, calls)]
        return [o.error if isinstance(o, JSONRPCException) else None for o in run_at_once(runs)]

    def encrypt_twice_at_once(self, node, name):
        outcomes = self.at_once(name, [("encryptwallet", [PASS]), ("encryptwallet", [PASS])])
        assert_equal(sorted(o is None for o in outcomes), [False, True])
        failed = [o for o in outcomes if o is not None][0]
        assert failed["code"] in (-15, -16), failed
        # Encrypted once, and locked.
        assert_equal(node.get_wallet_rpc(name).getwalletinfo()["unlocked_until"], 0)

    def change_twice_at_once(self, node, name):
        outcomes = self.at_once(name, [("walletpassphrasechange", [PASS, NEW_PASS]),
                                       ("walletpassphrasechange", [PASS, NEW_PASS])])
        assert_equal(sorted(o is None for o in outcomes), [False, True])
        failed = [o for o in outcomes if o is not None][0]
        assert_equal(failed["code"], -14)
        wallet = node.get_wallet_rpc(name)
        assert_raises_rpc_error(-14, "The wallet passphrase entered was incorrect", wallet.walletpassphrase, PASS, 60)

    def master_key_ciphertext(self, node, name):
        """The master-key record's ciphertext, read from the unloaded wallet file."""
        data = (wallet_folder(node, name) / "wallet.dat").read_bytes()
        found = {m.group(1) for m in MKEY_VALUE.finditer(data)}
        if name == "desc":
            key = b"\x04mkey" + struct.pack("<I", 1)
            (value,) = [v for k, v in records(wallet_folder(node, name) / "wallet.dat") if k == key]
            assert value[1:49] in found
            found = {value[1:49]}
        assert_equal(len(found), 1)
        return found.pop()

    def assert_absent(self, node, name, secrets, when):
        folder = wallet_folder(node, name)
        files, found = secrets_in_folder(folder, secrets)
        self.log.info("%s: %s searched for %d secrets: %s", name, when, len(secrets),
                      sorted(str(p.relative_to(folder)) for p in files))
        assert not found, "%d old secrets %s, first %s" % (len(found), when, found[:3])

    def check_usable(self, node, name):
        wallet = node.get_wallet_rpc(name)
        assert_raises_rpc_error(-14, "The wallet passphrase entered was incorrect", wallet.walletpassphrase, PASS, 60)
        wallet.walletpassphrase(NEW_PASS, 600)
        address = wallet.getnewaddress("", "legacy")
        assert node.verifymessage(address, wallet.signmessage(address, "still mine"), "still mine")
        wallet.walletlock()


if __name__ == "__main__":
    WalletEncryptionLeftoversTest().main()
