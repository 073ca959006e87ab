#!/usr/bin/env python3
"""Independent model of the transaction wire format and of the figures derived from it (txid,
wtxid, size, weight, vsize), and of the address texts of the main network (bech32 with the
human-readable part "kv", base58check with version byte 0). Prints the values the conversion
unit tests pin."""
import hashlib

CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def dsha(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def cs(n):
    if n < 0xfd:
        return bytes([n])
    return b"\xfd" + n.to_bytes(2, "little")


def ser(version, vin, vout, locktime, witness=None):
    out = version.to_bytes(4, "little")
    if witness:
        out += b"\x00\x01"
    out += cs(len(vin))
    for prev_hash, n, script, seq in vin:
        out += prev_hash + n.to_bytes(4, "little") + cs(len(script)) + script + seq.to_bytes(4, "little")
    out += cs(len(vout))
    for value, script in vout:
        out += value.to_bytes(8, "little", signed=True) + cs(len(script)) + script
    if witness:
        for stack in witness:
            out += cs(len(stack)) + b"".join(cs(len(i)) + i for i in stack)
    return out + locktime.to_bytes(4, "little")


def polymod(values):
    gen = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3]
    chk = 1
    for v in values:
        b = chk >> 25
        chk = (chk & 0x1ffffff) << 5 ^ v
        for i in range(5):
            chk ^= gen[i] if ((b >> i) & 1) else 0
    return chk


def bech32(hrp, version, prog):
    acc = bits = 0
    data = [version]
    for v in prog:
        acc = (acc << 8) | v
        bits += 8
        while bits >= 5:
            bits -= 5
            data.append((acc >> bits) & 31)
    if bits:
        data.append((acc << (5 - bits)) & 31)
    exp = [ord(x) >> 5 for x in hrp] + [0] + [ord(x) & 31 for x in hrp]
    pm = polymod(exp + data + [0] * 6) ^ 1
    return hrp + "1" + "".join(CHARSET[d] for d in data + [(pm >> 5 * (5 - i)) & 31 for i in range(6)])


def base58check(payload):
    full = payload + dsha(payload)[:4]
    n = int.from_bytes(full, "big")
    s = ""
    while n:
        n, r = divmod(n, 58)
        s = B58[r] + s
    return "1" * (len(full) - len(full.lstrip(b"\0"))) + s


# A strictly DER-encoded signature (r needs its zero pad, s does not) with hash type ALL.
r = bytes([0x80] + [0x01] * 31)
s_ = bytes([0x7f] + [0x02] * 31)
der = b"\x30\x45\x02\x21\x00" + r + b"\x02\x20" + s_
sig = der + b"\x01"
pub = b"\x02" + b"\x33" * 32
p2wpkh = b"\x00\x14" + b"\x22" * 20
vin_a = [(b"\x11" * 32, 1, b"", 0xfffffffd)]
vout_a = [(50000, p2wpkh)]
tx_a_wit = ser(2, vin_a, vout_a, 0, [[sig, pub]])
tx_a_base = ser(2, vin_a, vout_a, 0)
print("sig hex", sig.hex(), len(sig))
print("A hex", tx_a_wit.hex())
print("A txid", dsha(tx_a_base)[::-1].hex())
print("A wtxid", dsha(tx_a_wit)[::-1].hex())
weight = 3 * len(tx_a_base) + len(tx_a_wit)
print("A size", len(tx_a_wit), "weight", weight, "vsize", (weight + 3) // 4)
print("A address", bech32("kv", 0, b"\x22" * 20))

p2pkh = b"\x76\xa9\x14" + b"\x44" * 20 + b"\x88\xac"
nulldata = b"\x6a\x02hi"
vin_b = [(b"\x00" * 32, 0xffffffff, b"\x03\x01\x02\x03", 0xffffffff)]
vout_b = [(5000000000, p2pkh), (0, nulldata)]
tx_b = ser(1, vin_b, vout_b, 0)
print("B hex", tx_b.hex())
print("B txid", dsha(tx_b)[::-1].hex(), "size", len(tx_b))
print("B address", base58check(b"\x00" + b"\x44" * 20))
