#!/usr/bin/env python3
"""Independent model of the key and address texts: base58 and base58check, addresses of every
destination kind (base58check, bech32 and bech32m), address decoding with its error texts, and
private keys in wallet import format, standard library only.

The prefixes and human-readable parts are the chain parameters': main network 00, 05, 80 and "kv";
the test networks 6f, c4, ef and "zk"; regression test the test networks' prefixes and "kvrt".

Prints the values that src/test/script/key_io_tests.cpp pins: the address of each destination of
its table on every chain, the error text (and bech32 positions) of each string of its error table,
and the wallet import texts of its keys.

Usage: python3 test/models/key_io.py
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bech32  # noqa: E402

B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141

CHAINS = {
    "main": {"pkh": b"\x00", "sh": b"\x05", "wif": b"\x80", "hrp": "kv"},
    "test": {"pkh": b"\x6f", "sh": b"\xc4", "wif": b"\xef", "hrp": "zk"},
    "regtest": {"pkh": b"\x6f", "sh": b"\xc4", "wif": b"\xef", "hrp": "kvrt"},
}


def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def b58encode(data):
    n = int.from_bytes(data, "big")
    out = ""
    while n:
        n, r = divmod(n, 58)
        out = B58[r] + out
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + out


def b58decode(text, max_len):
    """The bytes of a base58 text (white space around it allowed), or None."""
    text = text.strip(" \t\n\v\f\r")
    if any(c not in B58 for c in text):
        return None
    zeros = len(text) - len(text.lstrip("1"))
    n = 0
    for c in text:
        n = n * 58 + B58.index(c)
    body = n.to_bytes((n.bit_length() + 7) // 8, "big") if n else b""
    out = b"\0" * zeros + body
    return out if len(out) <= max_len else None


def b58check_encode(data):
    return b58encode(data + dsha(data)[:4])


def b58check_decode(text, max_len):
    if "\0" in text:
        return None
    raw = b58decode(text, max_len + 4)
    if raw is None or len(raw) < 4 or dsha(raw[:-4])[:4] != raw[-4:]:
        return None
    return raw[:-4]


def segwit_address(hrp, version, program):
    encoding = bech32.BECH32 if version == 0 else bech32.BECH32M
    return bech32.encode(encoding, hrp, [version] + bech32.convertbits(program, 8, 5, True))


def address(chain, kind, payload=b"", version=None):
    p = CHAINS[chain]
    if kind == "pkh":
        return b58check_encode(p["pkh"] + payload)
    if kind == "sh":
        return b58check_encode(p["sh"] + payload)
    return segwit_address(p["hrp"], version, payload)


def unit(size):
    return "byte" if size == 1 else "bytes"


def decode_address(text, chain):
    """The decoded destination as text, or ("", error, positions or None)."""
    p = CHAINS[chain]
    hrp = p["hrp"]
    if not (len(text) >= len(hrp) and text[:len(hrp)].lower() == hrp):
        d = b58check_decode(text, 21)
        if d is not None:
            for kind in ("pkh", "sh"):
                if len(d) == len(p[kind]) + 20 and d.startswith(p[kind]):
                    return kind + ":" + d[len(p[kind]):].hex()
            if d.startswith(p["sh"]) or d.startswith(p["pkh"]):
                return "", "Invalid length for Base58 address (P2PKH or P2SH)", None
            return "", "Invalid or unsupported Base58-encoded address.", None
        if b58decode(text, 100) is not None:
            return "", "Invalid checksum or length of Base58 address (P2PKH or P2SH)", None
        return "", "Invalid or unsupported Segwit (Bech32) or Base58 encoding.", None
    dec = bech32.decode(text, 90)
    if dec is None:
        message, positions = bech32.locate_errors(text, 90)
        return "", message, positions
    encoding, got, data = dec
    if not data:
        return "", "Empty Bech32 data section", None
    if got != hrp:
        return "", "Invalid or unsupported prefix for Segwit (Bech32) address (expected %s, got %s)." % (hrp, got), None
    version = data[0]
    if version == 0 and encoding == bech32.BECH32M:
        return "", "Version 0 witness address must use Bech32 checksum", None
    if version > 0 and encoding == bech32.BECH32:
        return "", "Version 1+ witness address must use Bech32m checksum", None
    program = bech32.convertbits(data[1:], 5, 8, False)
    if program is None:
        return "", "Invalid padding in Bech32 data section", None
    program = bytes(program)
    s = len(program)
    if version == 0:
        if s in (20, 32):
            return "v0:" + program.hex()
        return "", "Invalid Bech32 v0 address program size (%d %s), per BIP141" % (s, unit(s)), None
    if version == 1 and (s == 32 or program == b"\x4e\x73"):
        return "v1:" + program.hex()
    if version > 16:
        return "", "Invalid Bech32 address witness version", None
    if s < 2 or s > 40:
        return "", "Invalid Bech32 address program size (%d %s)" % (s, unit(s)), None
    return "v%d:%s" % (version, program.hex())


def wif(chain, secret, compressed):
    return b58check_encode(CHAINS[chain]["wif"] + secret + (b"\x01" if compressed else b""))


H20A = bytes.fromhex("751e76e8199196d454941c45d1b3a323f1433bd6")
H20B = bytes.fromhex("da1745e9b549bd0bfa1a569971c77eba30cd5a4b")
H32 = bytes.fromhex("4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260")
K32 = bytes.fromhex("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")
DESTINATIONS = [("pkh", H20A, None), ("sh", H20B, None), ("v", H20A, 0), ("v", H32, 0), ("v", K32, 1),
                ("v", b"\x4e\x73", 1), ("v", b"\xab\xcd", 2), ("v", b"\x11" * 40, 16), ("v", H20A, 3)]

ERROR_TEXTS = [
    "13RJa7YdZQz3JHotw6gx1sco2AAPDrMZM",
    "XweBWnxHwAUWScPN3UTzpjbJdRr31Fsk",
    "dDc8z6",
    "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r",
    "b1sYGBu5FKdxkL5FCSeJygmkchViYCqAq",
    "1p8KevEo5z2dqhHVZQ6v6D6s8PRnAmsr6yG",
    "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMh",
    "",
    "1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAM0",
    "zk1qw508d6qejxtdg4y5r3zarvary0c5xw7kfj3rvr",
    "l",
    "kv1qw508d6pejxtdg4y5r3zarvary0c5xw7k2krkf7",
    "kv1QW508D6qejxtdg4y5r3zarvary0c5xw7k2krkf7",
    "kv1zq5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zsaccyue",
    "kvqw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7",
    "kv1qw508",
    "kv1qw5o8d6qejxtdg4y5r3zarvary0c5xw7k2krkf7",
    "kv1r9ymzc",
    "kv1ke5h86",
    "kvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kdy78u6",
    "kv1qw508d6qejxtdg4y5r3zarvary0c5xw7kl2n6vu",
    "kv1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqtztktc",
    "kv1zqypqjfqqsn",
    "kv1qw508d6qejxtdg4y5r3zarvary0c5xw7kqmjnxj3",
    "kv1p40xpfakusn",
    "kv1qquvr5d8s",
    "kv1qw508d6qejxtdg4y5r3zarvary0c5xw7kqyclak62",
    "kv1qthw5h7",
    "kv13qypqexpacz",
    "kv1l0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqunh8ex",
    "kv1zq5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q5zs2pg9q584jjs3",
    "kv1zq5r0j28k",
    "kv1pq59ff69h",
    "kv1pra2d0w",
]

ONE = (1).to_bytes(32, "big")
ORDER_MINUS_ONE = (N - 1).to_bytes(32, "big")


def main():
    print("# addresses of the destinations, by chain")
    for chain in ("main", "test", "regtest"):
        texts = [address(chain, kind, payload, version) for kind, payload, version in DESTINATIONS]
        for text in texts:
            assert not isinstance(decode_address(text, chain), tuple), text
        print(chain, " ".join(texts))
    print("# error texts on the main network")
    for text in ERROR_TEXTS:
        result = decode_address(text, "main")
        assert isinstance(result, tuple), text
        print('"%s" "%s"%s' % (text, result[1], "" if result[2] is None else " %s" % result[2]))
    print("# case")
    upper = decode_address("KV1SZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3ZYG3QXAC3E", "main")
    print(upper == "v16:" + "11" * 40)
    mixed = decode_address("Kv1qw508d6qejxtdg4y5r3zarvary0c5xw7k2krkf7", "main")
    print(mixed[1], len(mixed[2]), mixed[2][0])
    print("# wallet import format")
    print(wif("main", ONE, False), wif("main", ONE, True), wif("main", ORDER_MINUS_ONE, True))
    print(wif("test", ONE, False), wif("regtest", ONE, True), wif("test", ORDER_MINUS_ONE, True))
    print("# invalid keys")
    print(wif("main", bytes(32), True), b58check_encode(b"\x80" + N.to_bytes(32, "big")),
          b58check_encode(b"\x80" + ONE + b"\x02"), b58check_encode(b"\x80" + ONE[:31]),
          b58check_encode(b"\x80" + ONE + b"\x01\x01"), b58check_encode(b"\x81" + ONE + b"\x01"))


if __name__ == "__main__":
    main()
