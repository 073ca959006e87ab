#!/usr/bin/env python3
"""Independent model of the transactions that vessaro-tx builds from its commands, standard library only.

Written from the command descriptions: inputs with their sequences, the output scripts of each command
(pay-to-pubkey, witness key hash, multisig, script hash and witness script hash wrapping, OP_RETURN data
with the minimal push), serialized with the transaction model. Prints the hex that
src/test/tools/tx_editor_tests.cpp pins for each row of its table, and is imported by the functional test
of the program.

Usage: python3 test/models/tx_editor.py
"""
import hashlib
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import key_io  # noqa: E402
import unified_sighash  # noqa: E402
from key_vectors import G, ecdsa_grind, point_mul  # noqa: E402
from txmodel import ser_tx  # noqa: E402

OP_0, OP_RETURN, OP_CHECKSIG, OP_CHECKMULTISIG = 0x00, 0x6a, 0xac, 0xae
OP_HASH160, OP_EQUAL, OP_DUP, OP_EQUALVERIFY = 0xa9, 0x87, 0x76, 0x88

TXID = "f" * 8 + "0123456789abcdef" * 3 + "e" * 8
SEQUENCE_FINAL = 0xffffffff


def hash160(b):
    return hashlib.new("ripemd160", hashlib.sha256(b).digest()).digest()


def sha256(b):
    return hashlib.sha256(b).digest()


def pubkey(secret, compressed=True):
    x, y = point_mul(secret, G)
    if compressed:
        return bytes([2 + (y & 1)]) + x.to_bytes(32, "big")
    return b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")


def push(data):
    n = len(data)
    if n < 0x4c:
        return bytes([n]) + data
    if n <= 0xff:
        return bytes([0x4c, n]) + data
    if n <= 0xffff:
        return b"\x4d" + struct.pack("<H", n) + data
    return b"\x4e" + struct.pack("<I", n) + data


def small_int(n):
    return bytes([0x50 + n]) if n else bytes([OP_0])


def p2pk(key):
    return push(key) + bytes([OP_CHECKSIG])


def p2pkh(h):
    return bytes([OP_DUP, OP_HASH160]) + push(h) + bytes([OP_EQUALVERIFY, OP_CHECKSIG])


def p2sh(script):
    return bytes([OP_HASH160]) + push(hash160(script)) + bytes([OP_EQUAL])


def p2wpkh(key):
    return bytes([OP_0]) + push(hash160(key))


def p2wsh(script):
    return bytes([OP_0]) + push(sha256(script))


def multisig(required, keys):
    return small_int(required) + b"".join(push(k) for k in keys) + small_int(len(keys)) + bytes([OP_CHECKMULTISIG])


def nulldata(data):
    return bytes([OP_RETURN]) + push(data)


def outpoint_hash(txid_text):
    return bytes.fromhex(txid_text)[::-1]


def tx_hex(version=2, ins=(), outs=(), locktime=0):
    """ins: (txid text, vout, sequence); outs: (amount in quintars, script)."""
    return ser_tx(version, [(outpoint_hash(t), n, b"", seq) for t, n, seq in ins], list(outs), locktime).hex()


COIN = 100_000_000
MAX_MONEY = 21_000_000 * COIN
K1, K2, K3 = pubkey(1), pubkey(2), pubkey(3)
K1_FULL = pubkey(1, compressed=False)
MS = multisig(2, [K1, K2, K3])


def rows():
    """(name, hex) for each row of the unit test's command table, in its order."""
    yield "create", tx_hex()
    yield "version3_locktime_max", tx_hex(version=3, locktime=0xffffffff)
    yield "version_plus1", tx_hex(version=1)
    ins = [(TXID, 0, 0xfffffffd), (TXID, 111111, 5), (TXID, 1, 0), (TXID, 2, 0xfffffffd), (TXID, 3, 0xfffffffd)]
    yield "inputs_replaceable", tx_hex(ins=ins)
    yield "replaceable_one", tx_hex(ins=[(TXID, 0, SEQUENCE_FINAL), (TXID, 1, 0xfffffffd)])
    yield "delin_delout", tx_hex(ins=[(TXID, 1, SEQUENCE_FINAL)], outs=[(0, nulldata(b"\x00"))])
    yield "outaddr", tx_hex(outs=[(150_000_000, p2wpkh(K1)), (1, p2pkh(hash160(K1)))])
    yield "outpubkey", tx_hex(outs=[(10_000_000, p2pk(K1)), (0, p2wpkh(K1)), (0, p2sh(p2wpkh(K1))),
                                    (0, p2sh(p2pk(K1_FULL)))])
    yield "outmultisig", tx_hex(outs=[(COIN, MS), (COIN, p2wsh(MS)), (COIN, p2sh(MS)), (COIN, p2sh(p2wsh(MS)))])
    yield "outscript", tx_hex(outs=[(0, bytes([0x75, 0x51])), (0, p2sh(bytes([0x75, 0x51]))),
                                    (0, p2wsh(bytes([0x75, 0x51]))), (0, bytes([0x75, 0x51]))])
    yield "outdata", tx_hex(outs=[(0, nulldata(b"\x00")), (2 * COIN, nulldata(b"\xab" * 75)),
                                  (0, nulldata(b"\xab" * 76)), (0, nulldata(b"\xab" * 80))])
    # Every output command, each amount in range and their total past the money limit.
    yield "over_money_range", tx_hex(outs=[(1, p2pkh(hash160(K1))), (MAX_MONEY, p2pkh(hash160(K1))),
                                           (MAX_MONEY, p2pk(K1)), (MAX_MONEY, multisig(1, [K1])),
                                           (MAX_MONEY, bytes([0x75, 0x51])), (MAX_MONEY, nulldata(b"\x00"))])


def wif(secret):
    return key_io.wif("regtest", secret.to_bytes(32, "big"), True)


def signed_tx_hex(version, ins, outs, locktime, spends):
    """ins: (txid text, vout, sequence); spends: per input None (left unsigned) or (kind, secret, amount,
    hash type) with kind "pkh" (legacy signature) or "wpkh" (BIP 143 signature) of the compressed key."""
    unsigned = unified_sighash.parse_tx(tx_hex(version, ins, outs, locktime))
    script_sigs, witnesses = [], []
    for i, spend in enumerate(spends):
        if spend is None:
            script_sigs.append(b"")
            witnesses.append([])
            continue
        kind, secret, amount, ht = spend
        key = pubkey(secret)
        if kind == "pkh":
            digest = unified_sighash.sighash_legacy(unsigned, i, p2pkh(hash160(key)), ht)
        else:
            digest = unified_sighash.sighash_v0(unsigned, i, p2pkh(hash160(key)), amount, ht)
        sig = ecdsa_grind(secret, digest)[0] + bytes([ht])
        if kind == "pkh":
            script_sigs.append(push(sig) + push(key))
            witnesses.append([])
        else:
            script_sigs.append(b"")
            witnesses.append([sig, key])
    full_ins = [(outpoint_hash(t), n, script_sigs[i], seq) for i, (t, n, seq) in enumerate(ins)]
    return ser_tx(version, full_ins, list(outs), locktime, witnesses).hex()


SPEND_OUT = [(49_990_000, p2wpkh(K2))]


def signed_rows():
    """(name, hex) of the signing table of the unit test."""
    one = [(TXID, 0, SEQUENCE_FINAL)]
    yield "sign_pkh_all", signed_tx_hex(2, one, SPEND_OUT, 0, [("pkh", 1, 0, 0x01)])
    yield "sign_wpkh_all_acp", signed_tx_hex(2, one, SPEND_OUT, 0, [("wpkh", 1, 50_000_000, 0x81)])
    two = [(TXID, 0, SEQUENCE_FINAL), (TXID, 1, SEQUENCE_FINAL)]
    yield "sign_single_second_unsigned", signed_tx_hex(2, two, SPEND_OUT, 0, [("pkh", 1, 0, 0x03), None])


def main():
    print("K1 %s\nK2 %s\nK3 %s\nK1_FULL %s" % (K1.hex(), K2.hex(), K3.hex(), K1_FULL.hex()))
    print("regtest p2wpkh(K1) %s" % key_io.address("regtest", "v", hash160(K1), 0))
    print("regtest p2pkh(K1) %s" % key_io.address("regtest", "pkh", hash160(K1)))
    print("wif(1) %s\nwif(2) %s" % (wif(1), wif(2)))
    for name, value in rows():
        print(name, value)
    for name, value in signed_rows():
        print(name, value)


if __name__ == "__main__":
    main()
