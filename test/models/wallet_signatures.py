#!/usr/bin/env python3
"""Independent check of the signatures in a signed transaction: for every input, the signature
hash is computed by unified_sighash.py (legacy, BIP 143, BIP 341 or the unified hash when the
hash-type byte carries 0x20) and each signature is verified with the curve arithmetic of
hd_wallet.py (ECDSA over DER signatures, BIP 340 Schnorr for taproot key paths). Handles the
input forms a wallet signs: P2PKH, P2SH-P2WPKH, P2WPKH, P2TR key path and P2WSH multisig.

Usage: python3 test/models/wallet_signatures.py TXHEX SPENT...
       each SPENT is "<amount>:<output script hex>", one per input in order.
Prints one line per input, "<index> ok <kind>" or "<index> bad <reason>", and exits 1 when any
input fails. Run without arguments it checks itself on a transaction it signs.
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unified_sighash as sh  # noqa: E402
from hd_wallet import G, N, P, lift_x, point_add, point_mul, pubkey  # noqa: E402
from key_vectors import tagged_hash  # noqa: E402


def hash160(b):
    return hashlib.new("ripemd160", hashlib.sha256(b).digest()).digest()


def point_of(pub):
    if pub[0] in (2, 3):
        return lift_x(int.from_bytes(pub[1:33], "big"), pub[0] & 1)
    return (int.from_bytes(pub[1:33], "big"), int.from_bytes(pub[33:65], "big"))


def parse_der(sig):
    assert sig[0] == 0x30 and sig[1] == len(sig) - 2
    assert sig[2] == 2
    rlen = sig[3]
    r = int.from_bytes(sig[4:4 + rlen], "big")
    assert sig[4 + rlen] == 2
    slen = sig[5 + rlen]
    s = int.from_bytes(sig[6 + rlen:6 + rlen + slen], "big")
    assert 6 + rlen + slen == len(sig)
    return r, s


def ecdsa_verify(pub, digest, der):
    r, s = parse_der(der)
    if not (0 < r < N and 0 < s < N) or s > N // 2:
        return False
    z = int.from_bytes(digest, "big")
    w = pow(s, -1, N)
    pt = point_add(point_mul(z * w % N, G), point_mul(r * w % N, point_of(pub)))
    return pt is not None and pt[0] % N == r


def schnorr_verify(xonly, digest, sig):
    r = int.from_bytes(sig[:32], "big")
    s = int.from_bytes(sig[32:64], "big")
    if r >= P or s >= N:
        return False
    pt = lift_x(int.from_bytes(xonly, "big"), 0)
    e = int.from_bytes(tagged_hash("BIP0340/challenge", sig[:32] + xonly + digest), "big") % N
    big_r = point_add(point_mul(s, G), point_mul(N - e, pt))
    return big_r is not None and big_r[1] % 2 == 0 and big_r[0] == r


def pushes(script):
    """The data pushes of a push-only script."""
    out, i = [], 0
    while i < len(script):
        op = script[i]
        i += 1
        if op == 0:
            out.append(b"")
        elif op <= 75:
            out.append(script[i:i + op])
            i += op
        elif op == 0x4c:
            n = script[i]
            out.append(script[i + 1:i + 1 + n])
            i += 1 + n
        else:
            raise ValueError("not push-only")
    return out


def ecdsa_digest(tx, i, spent, code, amount, ht, sigversion):
    if ht & 0x20:
        return sh.sighash_unified(tx, i, spent, ht, sigversion, code=code)
    if sigversion == sh.BASE:
        return sh.sighash_legacy(tx, i, code, ht)
    return sh.sighash_v0(tx, i, code, amount, ht)


def check_ecdsa(tx, i, spent, code, amount, sig, pub, sigversion):
    return ecdsa_verify(pub, ecdsa_digest(tx, i, spent, code, amount, sig[-1], sigversion), sig[:-1])


def p2pkh_code(h):
    return b"\x76\xa9\x14" + h + b"\x88\xac"


def check_input(tx, i, spent):
    amount, script = spent[i]
    vin = tx.vin[i]
    wit = vin[3]
    if len(script) == 25 and script[:3] == b"\x76\xa9\x14":
        sig, pub = pushes(vin[1])
        assert hash160(pub) == script[3:23]
        return "p2pkh", check_ecdsa(tx, i, spent, script, amount, sig, pub, sh.BASE)
    if len(script) == 23 and script[:2] == b"\xa9\x14":
        (redeem,) = pushes(vin[1])
        assert hash160(redeem) == script[2:22] and redeem[:2] == b"\x00\x14"
        sig, pub = wit
        assert hash160(pub) == redeem[2:]
        return "p2sh-p2wpkh", check_ecdsa(tx, i, spent, p2pkh_code(redeem[2:]), amount, sig, pub, sh.WITNESS_V0)
    if len(script) == 22 and script[:2] == b"\x00\x14":
        sig, pub = wit
        assert hash160(pub) == script[2:]
        return "p2wpkh", check_ecdsa(tx, i, spent, p2pkh_code(script[2:]), amount, sig, pub, sh.WITNESS_V0)
    if len(script) == 34 and script[:2] == b"\x00\x20":
        ws = wit[-1]
        assert hashlib.sha256(ws).digest() == script[2:]
        # m <keys> n OP_CHECKMULTISIG: signatures match keys in order.
        keys = pushes(ws[1:-2])
        sigs = wit[1:-1]
        assert wit[0] == b"" and len(sigs) == ws[0] - 0x50
        k = 0
        for sig in sigs:
            while k < len(keys) and not check_ecdsa(tx, i, spent, ws, amount, sig, keys[k], sh.WITNESS_V0):
                k += 1
            if k == len(keys):
                return "p2wsh-multisig", False
            k += 1
        return "p2wsh-multisig", True
    if len(script) == 34 and script[:2] == b"\x51\x20":
        (sig,) = wit
        ht = sig[64] if len(sig) == 65 else 0
        if ht & 0x20:
            digest = sh.sighash_unified(tx, i, spent, ht, sh.TAPROOT)
        else:
            digest = sh.sighash_taproot(tx, i, spent, ht)
        return "p2tr", schnorr_verify(script[2:], digest, sig[:64])
    raise ValueError("unknown output script")


def check(tx_hex, spent):
    tx = sh.parse_tx(tx_hex)
    ok = True
    for i in range(len(tx.vin)):
        try:
            kind, good = check_input(tx, i, spent)
            print("%d %s %s" % (i, "ok" if good else "bad", kind))
            ok &= good
        except (AssertionError, ValueError) as e:
            print("%d bad %r" % (i, e))
            ok = False
    return ok


def self_check():
    """Signs one P2WPKH input with the model's own ECDSA and checks it."""
    from key_vectors import ecdsa_grind
    secret = 7
    pub = pubkey(secret)
    script = b"\x00\x14" + hash160(pub)
    tx = sh.Tx(2, [[bytes(32) + b"\x00\x00\x00\x00", b"", 0xfffffffd, []]], [(1000, b"\x51")], 0)
    spent = [(5000, script)]
    digest = sh.sighash_v0(tx, 0, p2pkh_code(hash160(pub)), 5000, 1)
    sig, _ = ecdsa_grind(secret, digest)
    assert check_ecdsa(tx, 0, spent, p2pkh_code(hash160(pub)), 5000, sig + b"\x01", pub, sh.WITNESS_V0)
    assert not check_ecdsa(tx, 0, spent, p2pkh_code(hash160(pub)), 5001, sig + b"\x01", pub, sh.WITNESS_V0)


def main(argv):
    if not argv:
        self_check()
        return 0
    spent = []
    for item in argv[1:]:
        amount, script = item.split(":")
        spent.append((int(amount), bytes.fromhex(script)))
    return 0 if check(argv[0], spent) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
