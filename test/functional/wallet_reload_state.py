#!/usr/bin/env python3
"""A wallet's view after what happens around it while it is closed, and after changes that alter its
cached amounts, on a real vessarod: a wallet loaded again (loadwallet), restored from a backup
(restorewallet) or migrated (migratewallet) sees the pool's payments to it and its own sends in the pool
as Python made them; a payment confirmed before the unload, whose block the node leaves (invalidateblock)
while the wallet is closed, is unconfirmed after the load, with no block, out of the pool that the node
restarted empty and in it again once a load may broadcast; an avoid-reuse wallet moves a coin at an address it has just spent from to "used"
at once, and getwalletinfo "balance" equals getbalances "trusted"; removeprunedfunds gives the freed coin
back to the balance without a reload; a copy of a wallet file whose "tx" record key Python damaged loads
with the balance of its coins, each once; an encrypted legacy wallet whose "version" record Python set to
40000 is rewritten by its first load, loads on the second, and keeps every encrypted key, stored as a
Berkeley DB file (read by the small page reader below) and as a SQLite file (read by Python's sqlite3)."""

import shutil
import sqlite3
import struct
import subprocess
import pathlib
from decimal import Decimal

from test_framework.models import key_io, load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (WALLET_NODE_ARGS, Funder, SwitchableSigner, create_wallet,
                                        decode_transaction, script_of_address, to_coins)
from tool_vessaro_wallet import with_checksum

hd = load("hd_wallet")
FOREIGN = key_io.address("regtest", "v", bytes(range(20)), 0)
REWRITE_ERROR = "Wallet needed to be rewritten: restart Vessaro Tolvy Zund to complete"
VERSION_KEY = (b"\x07version").hex()


def bdb_records(path):
    """Every (key, value) of a Berkeley DB btree file, read from its leaf pages: page size at offset 20
    of the metadata page; a page header of 26 bytes whose entry count is at 20, type at 25 (5 = btree
    leaf, 7 = overflow); the item offsets after it; an item is a 16-bit length, a type (1 = data,
    3 = overflow: page number at 4 and total length at 8 of the item) and the bytes. Overflow pages keep
    their byte count at 22 and the next page at 16. Deleted items (type bit 0x80) are skipped."""
    data = pathlib.Path(path).read_bytes()
    size = struct.unpack_from("<I", data, 20)[0]
    pages = [data[i:i + size] for i in range(0, len(data), size)]

    def item(page, off):
        length, kind = struct.unpack_from("<HB", page, off)
        if kind & 0x7f == 1:
            return kind, page[off + 3:off + 3 + length]
        assert_equal(kind & 0x7f, 3)
        pgno, total = struct.unpack_from("<II", page, off + 4)
        out = b""
        while pgno:
            chunk = pages[pgno]
            out += chunk[26:26 + struct.unpack_from("<H", chunk, 22)[0]]
            pgno = struct.unpack_from("<I", chunk, 16)[0]
        assert_equal(len(out), total)
        return kind, out

    result = []
    for page in pages[1:]:
        if len(page) < 26 or page[25] != 5:
            continue
        count = struct.unpack_from("<H", page, 20)[0]
        offsets = struct.unpack_from("<%dH" % count, page, 26)
        for k, v in zip(offsets[0::2], offsets[1::2]):
            (kind_k, key), (kind_v, value) = item(page, k), item(page, v)
            if not (kind_k | kind_v) & 0x80:
                result.append((key, value))
    return result


def sqlite_records(path):
    db = sqlite3.connect(str(path))
    try:
        return [(bytes(k), bytes(v)) for k, v in db.execute("SELECT key, value FROM main")]
    finally:
        db.close()


def record_type(key):
    return key[1:1 + key[0]]


class WalletReloadStateTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def setup_network(self):
        # The fake signer device (test/functional/data/fake_signer.py) gives createwallet its descriptors.
        self.add_nodes(1)
        signer = SwitchableSigner(self.nodes[0].datadir, "FAKE_SIGNER_SIGN", "sign_mode")
        self.node_args = WALLET_NODE_ARGS + [signer.option]
        self.start_node(0, self.node_args)

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE", "BDB")

    def run_test(self):
        self.node = self.nodes[0]
        self.funder = Funder(self.node)
        self.wallet_dir = self.node.chain_dir / "wallets"
        if not self.wallet_dir.is_dir():
            self.wallet_dir = self.node.chain_dir
        self.loadwallet_sees_the_pool()
        self.block_left_while_closed()
        self.createwallet_sees_the_pool()
        self.restorewallet_sees_the_pool()
        self.migratewallet_sees_the_pool()
        self.avoid_reuse_spend()
        self.removeprunedfunds_frees_the_coin()
        self.damaged_tx_key()
        self.legacy_rewrite("bdb")
        self.legacy_rewrite("sqlite")

    def mine(self, wallet):
        """getbalances "mine" without "used" (for wallets without avoid_reuse)."""
        return {k: v for k, v in wallet.getbalances()["mine"].items() if k != "used"}

    def loadwallet_sees_the_pool(self):
        node, funder = self.node, self.funder
        e = create_wallet(node, "e")
        address = e.getnewaddress()
        node.unloadwallet("e")
        payment = funder.pay_to(address, 150_000_000)
        node.loadwallet("e")
        assert_equal(self.mine(e), {"trusted": 0, "untrusted_pending": to_coins(payment.value), "immature": 0})
        assert_equal(e.gettransaction(payment.txid)["in_mempool"], True)
        funder.confirm()

        # Its own send, in the pool while the wallet is closed, is in the pool again after the load.
        txid = e.sendtoaddress(address=FOREIGN, amount=Decimal("0.5"), fee_rate=10)
        assert_raises_rpc_error(-5, "Transaction not eligible for abandonment", e.abandontransaction, txid)
        node.unloadwallet("e")
        node.loadwallet("e")
        assert_equal(e.gettransaction(txid)["in_mempool"], True)
        assert_raises_rpc_error(-5, "Transaction not eligible for abandonment", e.abandontransaction, txid)
        send = decode_transaction(node.getrawtransaction(txid))
        change = sum(out.nValue for out in send.vout if out.scriptPubKey != script_of_address(FOREIGN))
        assert_equal(self.mine(e), {"trusted": to_coins(change), "untrusted_pending": 0, "immature": 0})
        funder.confirm()

    def block_left_while_closed(self):
        node, funder = self.node, self.funder
        g = create_wallet(node, "g")
        payment = funder.pay_to(g.getnewaddress(), 150_000_000)
        block = funder.confirm()[0]
        confirmed = g.gettransaction(payment.txid)
        assert_equal((confirmed["confirmations"], confirmed["blockhash"]), (1, block))
        block_fields = ("blockhash", "blockheight", "blockindex", "blocktime")

        def unconfirmed(in_mempool):
            # A new client each time: a restart ends the connections of the old one.
            tx = node.get_wallet_rpc("g").gettransaction(payment.txid)
            assert_equal((tx["confirmations"], tx["in_mempool"], tx["trusted"]), (0, in_mempool, False))
            for field in block_fields:
                assert field not in tx, field

        # The node leaves the block while the wallet is closed and then starts with an empty pool,
        # offering none of the wallet's transactions: only the load's own look at the record's block
        # can take the confirmation back.
        node.unloadwallet("g")
        node.invalidateblock(block)
        self.restart_with_wallets(self.node_args + ["-persistmempool=0", "-walletbroadcast=0"])
        assert_equal(node.getrawmempool(), [])
        node.loadwallet("g")
        unconfirmed(in_mempool=False)
        # Loaded by a node that may broadcast, the wallet offers the payment to the pool again.
        node.unloadwallet("g")
        self.restart_with_wallets(self.node_args)
        node.loadwallet("g")
        unconfirmed(in_mempool=True)
        assert_equal(self.mine(node.get_wallet_rpc("g")),
                     {"trusted": 0, "untrusted_pending": to_coins(payment.value), "immature": 0})

        # The block back on the chain confirms it again, now that the wallet is open.
        g = node.get_wallet_rpc("g")
        node.reconsiderblock(block)
        assert_equal(g.gettransaction(payment.txid)["confirmations"], 1)
        assert_equal(self.mine(g), {"trusted": to_coins(payment.value), "untrusted_pending": 0, "immature": 0})

    def restart_with_wallets(self, args):
        """Restarts the node with `args` and loads again the wallets it had loaded."""
        loaded = self.node.listwallets()
        self.restart_node(0, args)
        for name in loaded:
            if name not in self.node.listwallets():
                self.node.loadwallet(name)

    def createwallet_sees_the_pool(self):
        """The device's first receiving address, derived by the BIP 32 model, is paid before the wallet
        that imports the device's descriptors exists."""
        node, funder = self.node, self.funder
        H = hd.HARDENED
        key = hd.ExtKey.from_seed(bytes(range(101, 133))).path([84 | H, 1 | H, 0 | H, 0, 0])
        payment = funder.pay_to(hd.address("bech32", key.pub()), 90_000_000)
        hww = create_wallet(node, "hww", disable_private_keys=True, external_signer=True)
        assert_equal(hww.gettransaction(payment.txid)["in_mempool"], True)
        assert_equal(self.mine(hww), {"trusted": 0, "untrusted_pending": to_coins(payment.value), "immature": 0})
        funder.confirm()

    def restorewallet_sees_the_pool(self):
        node, funder = self.node, self.funder
        b = create_wallet(node, "b")
        address = b.getnewaddress()
        backup = self.node.datadir / "b.bak"
        b.backupwallet(str(backup))
        payment = funder.pay_to(address, 120_000_000)
        node.unloadwallet("b")
        node.restorewallet("b2", str(backup))
        b2 = node.get_wallet_rpc("b2")
        assert_equal(self.mine(b2), {"trusted": 0, "untrusted_pending": to_coins(payment.value), "immature": 0})
        assert_equal(b2.gettransaction(payment.txid)["in_mempool"], True)
        funder.confirm()

    def migratewallet_sees_the_pool(self):
        node, funder = self.node, self.funder
        legacy = create_wallet(node, "m", descriptors=False)
        payment = funder.pay_to(legacy.getnewaddress(), 300_000_000)
        assert_equal(node.migratewallet("m")["wallet_name"], "m")
        m = node.get_wallet_rpc("m")
        assert_equal(m.getwalletinfo()["descriptors"], True)
        assert_equal(m.gettransaction(payment.txid)["in_mempool"], True)
        assert_equal(self.mine(m), {"trusted": 0, "untrusted_pending": to_coins(payment.value), "immature": 0})
        funder.confirm()

    def avoid_reuse_spend(self):
        """Two coins at one address; spending one of them makes the other "used" at once."""
        node, funder = self.node, self.funder
        r = create_wallet(node, "r", avoid_reuse=True)
        address = r.getnewaddress()
        spent = funder.pay_to(address, 50_000_000)
        kept = funder.pay_to(address, 200_000_000)
        funder.confirm()
        # The amounts are cached now.
        assert_equal(r.getbalances()["mine"]["trusted"], to_coins(spent.value + kept.value))
        fee = 10_000
        raw = r.createrawtransaction([{"txid": spent.txid, "vout": spent.vout}],
                                     [{FOREIGN: str(to_coins(spent.value - fee))}])
        signed = r.signrawtransactionwithwallet(raw)
        assert_equal(signed["complete"], True)
        node.sendrawtransaction(signed["hex"])
        mine = r.getbalances()["mine"]
        assert_equal(mine, {"trusted": 0, "untrusted_pending": 0, "immature": 0, "used": to_coins(kept.value)})
        assert_equal(r.getwalletinfo()["balance"], mine["trusted"])
        assert_equal([(u["txid"], u["vout"], u["reused"]) for u in r.listunspent()], [(kept.txid, kept.vout, True)])
        funder.confirm()

    def removeprunedfunds_frees_the_coin(self):
        node, funder = self.node, self.funder
        p = create_wallet(node, "p")
        coin = funder.pay_to(p.getnewaddress(), 70_000_000)
        funder.confirm()
        txid = p.sendall(recipients=[FOREIGN], fee_rate=10)["txid"]
        funder.confirm()
        assert_equal(self.mine(p)["trusted"], 0)
        p.removeprunedfunds(txid)
        assert_equal([(u["txid"], u["vout"]) for u in p.listunspent()], [(coin.txid, coin.vout)])
        assert_equal(self.mine(p), {"trusted": to_coins(coin.value), "untrusted_pending": 0, "immature": 0})

    def damaged_tx_key(self):
        """A "tx" record whose key is not its value's txid is refused and leaves nothing in memory; the
        rescan the load starts finds the transaction once."""
        node, funder = self.node, self.funder
        d = create_wallet(node, "d")
        coin = funder.pay_to(d.getnewaddress(), 100_000_000)
        funder.confirm()
        node.unloadwallet("d")
        shutil.copytree(self.wallet_dir / "d", self.wallet_dir / "d2")
        db = sqlite3.connect(str(self.wallet_dir / "d2" / "wallet.dat"))
        prefix = b"\x02tx"
        [key] = [bytes(k) for (k,) in db.execute("SELECT key FROM main") if bytes(k).startswith(prefix)]
        assert_equal(key[len(prefix):], bytes.fromhex(coin.txid)[::-1])
        damaged = bytearray(key)
        damaged[len(prefix)] ^= 1
        db.execute("UPDATE main SET key = ? WHERE key = ?", (bytes(damaged), key))
        db.commit()
        db.close()
        warnings = node.loadwallet("d2")["warnings"]
        assert_equal(len(warnings), 1)
        assert "Rescanning wallet." in warnings[0], warnings
        d2 = node.get_wallet_rpc("d2")
        assert_equal(self.mine(d2), {"trusted": to_coins(coin.value), "untrusted_pending": 0, "immature": 0})
        assert_equal([(u["txid"], u["vout"]) for u in d2.listunspent()], [(coin.txid, coin.vout)])
        assert_equal(sorted(t["txid"] for t in d2.listtransactions()), [coin.txid])
        send = d2.sendtoaddress(address=FOREIGN, amount=Decimal("0.5"), fee_rate=10)
        assert send in node.getrawmempool()
        funder.confirm()

    def tool(self, *args):
        binary = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(binary), "-regtest", "-datadir=%s" % self.node.datadir] + list(args),
                              capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
        return proc.stdout

    def legacy_rewrite(self, fmt):
        node = self.node
        name = "enc_" + fmt
        create_wallet(node, name, descriptors=False, passphrase="pw")
        node.unloadwallet(name)
        dump = self.node.datadir / (name + ".dump")
        self.tool("-wallet=" + name, "-dumpfile=%s" % dump, "dump")
        lines = dump.read_text().splitlines()[:-1]
        rows = [line.split(",") for line in lines]
        assert VERSION_KEY in [k for k, _ in rows[1:]]
        lines = [line if not line.startswith(VERSION_KEY + ",") else VERSION_KEY + "," + struct.pack("<i", 40000).hex()
                 for line in lines]
        dump.write_text(with_checksum(lines))
        old = name + "_40k"
        self.tool("-wallet=" + old, "-dumpfile=%s" % dump, "-format=" + fmt, "createfromdump")
        path = self.wallet_dir / old / "wallet.dat"

        def kinds():
            records = bdb_records(path) if fmt == "bdb" else sqlite_records(path)
            ckeys = {k for k, _ in records if record_type(k) == b"ckey"}
            pool = [k for k, _ in records if record_type(k) == b"pool"]
            [version] = [struct.unpack("<i", v)[0] for k, v in records if k.hex() == VERSION_KEY]
            return ckeys, len(pool), version

        ckeys, pool, version = kinds()
        assert_equal((version, pool > 0, len(ckeys) > 0), (40000, True, True))
        assert_raises_rpc_error(-4, REWRITE_ERROR, node.loadwallet, old)
        rewritten, pool_after, version_after = kinds()
        assert_equal(pool_after, 0)
        assert rewritten == ckeys, "keys lost or added by the rewrite"
        assert version_after > 40000
        node.loadwallet(old)
        enc = node.get_wallet_rpc(old)
        enc.walletpassphrase("pw", 60)
        enc.keypoolrefill(1)
        enc.walletlock()
        node.unloadwallet(old)
        assert ckeys <= kinds()[0], "keys lost after the reload"

if __name__ == "__main__":
    WalletReloadStateTest().main()
