#!/usr/bin/env python3
"""A wallet made by vessaro-wallet, loaded by a real vessarod on the cached regtest chain, receives a
payment from a mature coinbase to its first receiving address. The address is derived here from the
wallet file alone: Python's sqlite3 reads the descriptor record, the BIP 32 public derivation below
and the address model of test/models turn its extended key into the address. The node runs
-walletnotify (the txid with "unconfirmed" and -1 while the payment waits in the pool, then the block
hash and height) and the two wallet ZMQ notifiers, whose "-mempool" and "-block" topics share one
sequence counter per notifier. Restarts with -persistmempool=0 then show a second, unconfirmed
payment put back into the pool by the wallet, and not with -walletbroadcast=0."""

import hashlib
import hmac
import pathlib
import re
import sqlite3
import struct
import subprocess
import sys

import zmq

from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.cache import TIME_AFTER_TIP
from test_framework.spending import CoinSource, spend
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import allocate_port, assert_equal, wait_until
from test_framework.zmq_subscriber import Subscriber

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "models"))
import hd_wallet  # noqa: E402
import key_io  # noqa: E402

DAY = 86400
FEE = 20_000
AMOUNT = 1_000_000


def compact_size(data, pos):
    first = data[pos]
    if first < 253:
        return first, pos + 1
    width = {253: 2, 254: 4, 255: 8}[first]
    return int.from_bytes(data[pos + 1:pos + 1 + width], "little"), pos + 1 + width


def read_text(data, pos):
    size, pos = compact_size(data, pos)
    return data[pos:pos + size].decode(), pos + size


def decompress(pub):
    """The curve point of a compressed public key."""
    p = hd_wallet.P
    x = int.from_bytes(pub[1:], "big")
    y = pow((x * x * x + 7) % p, (p + 1) // 4, p)
    if y % 2 != pub[0] % 2:
        y = p - y
    return (x, y)


def compress(point):
    x, y = point
    return bytes([2 + (y & 1)]) + x.to_bytes(32, "big")


def ckd_pub(pub, chain, index):
    """BIP 32 public child derivation (non-hardened index)."""
    digest = hmac.new(chain, pub + struct.pack(">I", index), hashlib.sha512).digest()
    tweak = int.from_bytes(digest[:32], "big")
    child = hd_wallet.point_add(hd_wallet.point_mul(tweak, hd_wallet.G), decompress(pub))
    return compress(child), digest[32:]


def first_receiving_address(wallet_file):
    """The bech32 address at index 0 of the wallet's external wpkh descriptor. Its path has hardened
    steps, which a public key cannot take, so the derivation starts from the extended key the wallet
    cached for the fixed part of the path (m/84h/1h/0h/0, the "walletdescriptorcache" record of the
    descriptor's first key) and takes the one unhardened step to index 0."""
    db = sqlite3.connect(str(wallet_file))
    descriptors = {}
    parents = {}
    for key, value in db.execute("SELECT key, value FROM main"):
        key, value = bytes(key), bytes(value)
        record, pos = read_text(key, 0)
        if record == "walletdescriptor":
            descriptors[key[pos:pos + 32]] = read_text(value, 0)[0]
        elif record == "walletdescriptorcache" and len(key) == pos + 36:
            desc_id, key_index = key[pos:pos + 32], struct.unpack("<I", key[pos + 32:])[0]
            if key_index == 0:
                parents[desc_id] = value
    db.close()
    for desc_id, text in descriptors.items():
        if re.fullmatch(r"wpkh\(tpub[1-9A-HJ-NP-Za-km-z]+/84h/1h/0h/0/\*\)#[a-z0-9]{8}", text):
            size, pos = compact_size(parents[desc_id], 0)
            xpub = parents[desc_id][pos:pos + size]
            assert_equal(len(xpub), 74)
            chain, pub = xpub[9:41], xpub[41:74]
            pub, _ = ckd_pub(pub, chain, 0)
            return hd_wallet.address("bech32", pub), "0014" + hd_wallet.hash160(pub).hex()
    raise AssertionError("no external wpkh descriptor among %r" % list(descriptors.values()))


class WalletReceiveTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE", "ZMQ")

    def setup_network(self):
        self.add_nodes(self.num_nodes)

    def run_test(self):
        node = self.nodes[0]
        tool = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(tool), "-regtest", "-datadir=%s" % node.datadir, "-wallet=w1", "create"],
                              capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, proc.stderr), (0, ""))
        address, script_hex = first_receiving_address(node.chain_dir / "w1" / "wallet.dat")

        notify_file = pathlib.Path(self.options.tmpdir) / "notify.txt"
        address_zmq = "tcp://127.0.0.1:%d" % allocate_port()
        context = zmq.Context()
        sub = Subscriber(context, address_zmq)
        try:
            node.start(["-mocktime=%d" % (TIME_AFTER_TIP + 10 * DAY), "-wallet=w1",
                        "-walletnotify=echo %%s %%b %%h >> %s" % notify_file,
                        "-zmqpubhashwallettx=%s" % address_zmq, "-zmqpubrawwallettx=%s" % address_zmq])
            node.wait_for_rpc_connection()
            sub.wait_handshake()
            assert_equal(node.validateaddress(address)["scriptPubKey"], script_hex)

            coin = CoinSource(node).coinbase()
            payment = spend([coin], FEE, extra_outputs=[(AMOUNT, bytes.fromhex(script_hex))])
            node.sendrawtransaction(payment.serialize().hex())
            txid = payment.txid_hex
            wait_until(lambda: notify_file.is_file() and len(notify_file.read_text().splitlines()) >= 1,
                       what="the first -walletnotify line")
            assert_equal(notify_file.read_text().splitlines(), ["%s unconfirmed -1" % txid])
            assert_equal(sorted(sub.receive(2)), sorted([("hashwallettx-mempool", bytes.fromhex(txid)),
                                                         ("rawwallettx-mempool", payment.serialize())]))

            block_hash = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
            height = node.getblockcount()
            wait_until(lambda: len(notify_file.read_text().splitlines()) >= 2, what="the second -walletnotify line")
            assert_equal(notify_file.read_text().splitlines(),
                         ["%s unconfirmed -1" % txid, "%s %s %d" % (txid, block_hash, height)])
            # The -block topics continue their notifier's count: 1, not 0.
            assert_equal(sorted(sub.receive(2)), sorted([("hashwallettx-block", bytes.fromhex(txid)),
                                                         ("rawwallettx-block", payment.serialize())]))
            assert_equal(sub.counters, {"hashwallettx": 2, "rawwallettx": 2})
            node.stop()
        finally:
            sub.close()
            context.term()
        self.resubmission(node, script_hex)

    def resubmission(self, node, script_hex):
        """An unconfirmed payment the wallet holds goes back into a pool that was not saved, unless the
        wallet does not broadcast."""
        base = ["-mocktime=%d" % (TIME_AFTER_TIP + 10 * DAY), "-wallet=w1", "-persistmempool=0"]
        node.start(base)
        node.wait_for_rpc_connection()
        coins = CoinSource(node)
        coins.next_height = 2  # the first coinbase paid the earlier payment
        payment = spend([coins.coinbase()], FEE, extra_outputs=[(AMOUNT, bytes.fromhex(script_hex))])
        node.sendrawtransaction(payment.serialize().hex())
        node.stop()
        node.start(base + ["-walletbroadcast=0"])
        node.wait_for_rpc_connection()
        assert_equal(node.getrawmempool(), [])
        node.stop()
        node.start(base)
        node.wait_for_rpc_connection()
        assert_equal(node.getrawmempool(), [payment.txid_hex])
        node.stop()


if __name__ == "__main__":
    WalletReceiveTest().main()
