"""Wallets for functional tests: one wallet per test made through the node's own RPC, funded by payments
that Python builds from the cached chain's mature coinbases, and the decoding a test needs to check what a
wallet hands out (address kinds, output scripts, descriptor checksums) without asking the node under test,
and the reading of a wallet's folder and of its dump files for tests that look for secrets left behind.

Typical use, on a node started from the chain cache with WALLET_NODE_ARGS:

    wallet = create_wallet(node, "w")
    funder = Funder(node)
    address = wallet.getnewaddress()
    payment = funder.pay([(address, 5 * COIN)])
    funder.confirm()

Amounts are quintars (integers) on the Python side; `to_coins` gives the Decimal VSR the RPC prints.
Every payment's outputs come from this module's own transaction model, so the sums a test compares the
wallet's answers with are Python's, never the node's.
"""

import pathlib
import re
import subprocess
import sys

from .blocktools import (ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, OP_CHECKSIG, OP_RETURN,
                         spend_anyone_can_spend, witness_script_pubkey)
from .cache import TIME_AFTER_TIP
from .messages import CTransaction, from_bytes
from .models import load
from .spending import Coin, CoinSource, to_coins  # noqa: F401 (to_coins is part of this module's interface)

_key_io = load("key_io")
_hd_wallet = load("hd_wallet")
_descriptor_checksum = load("descriptor_checksum")
_sighash = load("unified_sighash")
_signatures = load("wallet_signatures")

# Options for a node that runs wallets on the cached chain: no outside network, and a clock just after
# the cached tip so the node is out of the initial download at once.
WALLET_NODE_ARGS = ["-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-upnp=0", "-listenonion=0", "-discover=0",
                    "-mocktime=%d" % TIME_AFTER_TIP]

# What a funding payment leaves for the miners unless a test asks for another fee (quintars).
FUNDING_FEE = 20_000
# Change below this goes to the fee instead of a tiny anyone-can-spend output.
MIN_CHANGE = 10_000
# The pool refuses chains of more than 25 unconfirmed transactions; change is reused until this depth.
MAX_CHANGE_DEPTH = 20

OP_DUP = 0x76
OP_HASH160 = 0xa9
OP_EQUAL = 0x87
OP_EQUALVERIFY = 0x88


def create_wallet(node, name, **options):
    """Creates a wallet by `createwallet` (named options as the RPC takes them) and returns a client for
    its endpoint "/wallet/<name>"."""
    node.createwallet(wallet_name=name, **options)
    return node.get_wallet_rpc(name)


def wallet_folder(node, name):
    """The folder of the wallet `name` on a node. Without a "wallets" folder the chain's own folder is the
    wallet directory."""
    chain = node.chain_dir
    base = chain / "wallets" if (chain / "wallets").is_dir() else chain
    return base / name


def bare_legacy_file(node, walletdir, file):
    """A legacy wallet moved in as `file` at the top of the wallet directory `walletdir`; an address
    of it. The wallet is made in a folder of its own first, and the folder goes once its file is out."""
    wallet = create_wallet(node, "making", descriptors=False)
    address = wallet.getnewaddress("", "legacy")
    node.unloadwallet("making")
    (walletdir / "making" / "wallet.dat").rename(walletdir / file)
    for leftover in sorted((walletdir / "making").rglob("*"), reverse=True):
        leftover.rmdir() if leftover.is_dir() else leftover.unlink()
    (walletdir / "making").rmdir()
    return address


def dumped_keys(path):
    """{WIF text: 32 secret bytes} of every key line of a dumpwallet file."""
    keys = {}
    for line in pathlib.Path(path).read_text().split("\n"):
        if not line or line.startswith("#"):
            continue
        wif = line.split(" ", 1)[0]
        payload = _key_io.b58check_decode(wif, 38)
        assert len(wif) == 52 and payload is not None and payload[0:1] == _key_io.CHAINS["regtest"]["wif"], line
        keys[wif] = payload[1:33]
    return keys


def secrets_in_folder(folder, secrets):
    """Searches every file of a wallet's folder (walked recursively, read as bytes: the wallet file, journals,
    log files) at every offset for each of `secrets` ({bytes: what it is}). Returns the files searched and
    the (path relative to the folder, what) of each secret found, sorted by what within a file."""
    folder = pathlib.Path(folder)
    files = [p for p in folder.rglob("*") if p.is_file()]
    assert folder / "wallet.dat" in files, files
    # One window per secret length slid over each file: thousands of keys are found in one pass each.
    lengths = sorted({len(s) for s in secrets})
    found = []
    for path in files:
        content = path.read_bytes()
        hits = {secrets[content[i:i + n]] for n in lengths for i in range(len(content) - n + 1)
                if content[i:i + n] in secrets}
        found += [(path.relative_to(folder), what) for what in sorted(hits)]
    return files, found


def dump_wallet_keys(node, wallet):
    """{WIF text: 32 secret bytes} of every key the wallet `wallet` of `node` dumps."""
    path = node.chain_dir / "dump.txt"
    wallet.dumpwallet(str(path))
    keys = dumped_keys(path)
    path.unlink()
    return keys


def master_key_secrets(wallet_file):
    """The encrypted master key (48 bytes) of every master key record in a detached legacy wallet file, found
    as the record's value on its page: the item's length (67) and type (1), then the serialized record (the
    key's length 48 and bytes, the salt's length 8 and bytes, derivation method 0, iterations, no other
    parameters)."""
    content = pathlib.Path(wallet_file).read_bytes()
    pattern = re.compile(rb"\x43\x00\x01\x30(.{48})\x08.{8}\x00\x00\x00\x00.{4}\x00", re.DOTALL)
    return {m.group(1) for m in pattern.finditer(content)}


def secret_counts_in_files(folder, secrets):
    """{path relative to folder (text): how many of `secrets` (bytes) it holds} for every file under the
    folder, read as bytes; files holding none are left out."""
    found = {}
    for path in sorted(p for p in pathlib.Path(folder).rglob("*") if p.is_file()):
        content = path.read_bytes()
        hits = sum(1 for s in secrets if s in content)
        if hits:
            found[str(path.relative_to(folder))] = hits
    return found


def decode_xprv(text):
    """The BIP 32 extended private key of a regtest "tprv" text (dumpmasterprivkey's answer), by the models."""
    raw = _key_io.b58check_decode(text, 78)
    assert raw is not None and raw[45] == 0
    return _hd_wallet.ExtKey(int.from_bytes(raw[46:], "big"), raw[13:45])


def run_wallet_tool(build_dir, datadir, *args):
    """Runs vessaro-wallet on regtest over a node's data directory; asserts success and returns its stderr."""
    binary = pathlib.Path(build_dir) / "src" / "vessaro-wallet"
    proc = subprocess.run([str(binary), "-regtest", "-datadir=%s" % datadir] + list(args),
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    return proc.stderr


def decode_address(address):
    """(kind, program) of a regtest address by the independent address model: kind is "pkh" or "sh"
    (program the 20-byte hash) or "v<N>" for a witness program of version N. Raises on an invalid text."""
    decoded = _key_io.decode_address(address, "regtest")
    if isinstance(decoded, tuple):
        raise AssertionError("%r is no regtest address: %s" % (address, decoded[1]))
    kind, _, program = decoded.partition(":")
    return kind, bytes.fromhex(program)


# The address type names of the wallet RPC, with the kind and program length each must decode to.
ADDRESS_KINDS = {
    "legacy": ("pkh", 20),
    "p2sh-segwit": ("sh", 20),
    "bech32": ("v0", 20),
    "bech32m": ("v1", 32),
}


def address_type(address):
    """The wallet RPC's type name of a regtest address ("legacy", "p2sh-segwit", "bech32", "bech32m"), or
    None for any other destination."""
    kind, program = decode_address(address)
    for name, (want_kind, size) in ADDRESS_KINDS.items():
        if kind == want_kind and len(program) == size:
            return name
    return None


def script_of_address(address):
    """The output script an address pays to, built from its decoded form."""
    kind, program = decode_address(address)
    if kind == "pkh":
        return bytes([OP_DUP, OP_HASH160, 20]) + program + bytes([OP_EQUALVERIFY, OP_CHECKSIG])
    if kind == "sh":
        return bytes([OP_HASH160, 20]) + program + bytes([OP_EQUAL])
    return witness_script_pubkey(int(kind[1:]), program)


def data_script(data):
    """A null-data output script carrying up to 75 bytes."""
    assert len(data) <= 75
    return bytes([OP_RETURN, len(data)]) + data


def descriptor_checksum_valid(descriptor):
    """Whether a descriptor text carries a checksum ("#" and eight characters) that the BIP 380 model
    computes for the text before it."""
    body, sep, check = descriptor.rpartition("#")
    return bool(sep) and len(check) == 8 and _descriptor_checksum.checksum(body) == check


def with_checksum(body):
    """The descriptor text with the checksum the BIP 380 model computes for it."""
    return body + "#" + _descriptor_checksum.checksum(body)


def decode_transaction(hex_text):
    """A transaction of the node's hex (getrawtransaction, gettransaction "hex") as the Python model."""
    return from_bytes(CTransaction, bytes.fromhex(hex_text))


class Output:
    """One output of a payment made by Funder: where it is and what it pays."""

    def __init__(self, txid, vout, value, script):
        self.txid = txid
        self.vout = vout
        self.value = value
        self.script = script

    def __repr__(self):
        return "Output(%s:%d, %d, %s)" % (self.txid, self.vout, self.value, self.script.hex())


class Payment:
    """A transaction made by Funder: the model, its id, the fee it pays (quintars) and the requested outputs
    in the order given (the anyone-can-spend change, when there is any, is the last output and not among
    them)."""

    def __init__(self, tx, count, fee):
        self.tx = tx
        self.fee = fee
        self.txid = tx.txid_hex
        self.outputs = [Output(self.txid, n, out.nValue, out.scriptPubKey) for n, out in enumerate(tx.vout[:count])]
        # The change as a coin a later payment can spend, or None.
        self.change = None
        if len(tx.vout) > count and tx.vout[-1].scriptPubKey == ANYONE_CAN_SPEND_SPK:
            self.change = Coin(self.txid, len(tx.vout) - 1, tx.vout[-1].nValue)


class Funder:
    """Pays addresses from the mature anyone-can-spend coinbases of a node's cached chain, reusing the change
    of its own earlier payments. Use one Funder per node and test: each hands out the coinbases from the
    lowest height, so two of them would spend the same coins."""

    def __init__(self, node, fee=FUNDING_FEE):
        self.node = node
        self.fee = fee
        self.source = CoinSource(node)
        # (coin, unconfirmed depth) of the change outputs not spent yet.
        self.change = []

    def _gather(self, need):
        picked, total, depth = [], 0, 0
        while total < need:
            if self.change and self.change[0][1] < MAX_CHANGE_DEPTH:
                coin, coin_depth = self.change.pop(0)
                depth = max(depth, coin_depth)
            else:
                coin = self.source.coinbase()
            picked.append(coin)
            total += coin.value
        return picked, total, depth

    def build(self, payments, fee=None, coins=None):
        """The transaction paying each (address or output script, quintars) of `payments` in order, then the
        change to the anyone-can-spend output; not broadcast. It spends `coins` (spending.Coin, e.g. a
        Payment's `change`) when given, else what the Funder holds; either way the Funder counts them as
        spent."""
        return self._make(payments, fee, coins)[0]

    def _make(self, payments, fee, coins):
        """(transaction, its depth among the Funder's unconfirmed payments, the fee it pays)."""
        fee = self.fee if fee is None else fee
        outputs = [(value, script_of_address(to) if isinstance(to, str) else bytes(to)) for to, value in payments]
        need = sum(value for value, _ in outputs) + fee
        if coins is None:
            coins, total, depth = self._gather(need)
        else:
            total, depth = sum(c.value for c in coins), self._forget(coins)
            assert total >= need, "the coins given do not cover the payment"
        if total - need >= MIN_CHANGE:
            outputs.append((total - need, ANYONE_CAN_SPEND_SPK))
        tx = spend_anyone_can_spend([c.outpoint for c in coins], outputs)
        return tx, depth, total - sum(value for value, _ in outputs)

    def pay(self, payments, fee=None, coins=None):
        """Builds and broadcasts a payment (see build) and returns it as a Payment. The fee is `fee`
        quintars plus any change too small to keep."""
        tx, depth, paid_fee = self._make(payments, fee, coins)
        self.node.sendrawtransaction(tx.serialize().hex())
        self._keep_change(tx, len(payments), depth + 1)
        return Payment(tx, len(payments), paid_fee)

    def pay_to(self, address, value, fee=None):
        """One output of `value` quintars to an address; returns that Output."""
        return self.pay([(address, value)], fee).outputs[0]

    def _forget(self, coins):
        """Takes the given coins out of the kept change; the deepest unconfirmed depth among them."""
        depth = 0
        for coin in coins:
            for i, (kept, kept_depth) in enumerate(self.change):
                if kept.outpoint == coin.outpoint:
                    depth = max(depth, kept_depth)
                    del self.change[i]
                    break
        return depth

    def _keep_change(self, tx, count, depth):
        for n in range(count, len(tx.vout)):
            if tx.vout[n].scriptPubKey == ANYONE_CAN_SPEND_SPK:
                self.change.append((Coin(tx.txid_hex, n, tx.vout[n].nValue), depth))

    def confirm(self, blocks=1):
        """Mines blocks paying the anyone-can-spend address (so no wallet gains a coinbase) and returns their
        hashes; the change kept so far counts as confirmed after it."""
        hashes = self.node.generatetoaddress(blocks, ANYONE_CAN_SPEND_ADDRESS)
        self.change = [(coin, 0) for coin, _ in self.change]
        return hashes


_SIGNER_WRAPPER = '''import os, pathlib, sys
here = pathlib.Path(__file__).parent
os.environ[%r] = (here / %r).read_text().strip()
os.execv(sys.executable, [sys.executable, %r] + sys.argv[1:])
'''


class SwitchableSigner:
    """The fake signer (data/fake_signer.py) behind a wrapper that reads one of its answer modes, the
    environment variable `variable`, from a file next to it: one running node meets every case.

    `option` is the node's -signer argument; set_mode() changes the answer of the next call."""

    def __init__(self, datadir, variable, mode_file_name):
        fake = pathlib.Path(__file__).resolve().parent.parent / "data" / "fake_signer.py"
        self.mode_file = pathlib.Path(datadir) / mode_file_name
        wrapper = pathlib.Path(datadir) / "signer_wrapper.py"
        wrapper.write_text(_SIGNER_WRAPPER % (variable, mode_file_name, str(fake)))
        self.option = "-signer=%s %s" % (sys.executable, wrapper)
        self.set_mode("ok")

    def set_mode(self, mode):
        self.mode_file.write_text(mode + "\n")


def check_input_signatures(hex_text, spent):
    """Asserts that every input of a transaction (hex) is signed validly for the output it spends, given
    as (quintars, output script) in input order, by the independent signature models; returns the kinds of
    the inputs in order."""
    parsed = _sighash.parse_tx(hex_text)
    kinds = []
    for n in range(len(spent)):
        kind, good = _signatures.check_input(parsed, n, spent)
        assert good, (n, kind)
        kinds.append(kind)
    return kinds
