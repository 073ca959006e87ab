#!/usr/bin/env python3
"""Independent model of BIP 32 derivation from a seed, private and hardened steps included, with the
extended-key texts of every network (main "xprv"/"xpub" versions, the test networks' and regression
test's 04358394/043587cf), and the addresses of a descriptor wallet's eight default descriptors
(BIP 44 pkh, BIP 49 sh(wpkh), BIP 84 wpkh, BIP 86 tr; coin type 1h off the main network; receive
chain /0 and change chain /1), standard library only (curve arithmetic of key_vectors.py, address
texts of key_io.py).

It checks itself against the BIP 32 vectors of ../shared/vectors/hd-derivation.json, then prints
the values that src/wallet/test/descriptor_spkm_tests.cpp and legacy_keyman_tests.cpp pin: the regtest master key of the
tests' seed and the first and last address of each default descriptor over indexes 0-20, and the
legacy HD chain keys m/0'/0'/k' and m/0'/1'/k' of the same seed (a legacy wallet's seed key whose 32
secret bytes are that seed).

Usage: python3 test/models/hd_wallet.py [VECTORS_FILE]        (the pinned values)
       python3 test/models/hd_wallet.py --all SEEDHEX COUNT   (JSON: every default address)
"""
import hashlib
import hmac
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import key_io  # noqa: E402
from key_vectors import G, N, P, lift_x, tagged_hash  # noqa: E402

HARDENED = 0x80000000
VERSIONS = {
    "main": (bytes.fromhex("0488ade4"), bytes.fromhex("0488b21e")),
    "regtest": (bytes.fromhex("04358394"), bytes.fromhex("043587cf")),
}
VECTORS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "shared", "vectors",
                       "hd-derivation.json")
# The seed every key-manager test derives from.
TEST_SEED = bytes(range(1, 33))


def point_add(a, b):
    """Affine addition with inverses by the extended Euclidean algorithm (fast in Python)."""
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % P == 0:
        return None
    if a == b:
        lam = 3 * a[0] * a[0] * pow(2 * a[1], -1, P) % P
    else:
        lam = (b[1] - a[1]) * pow(b[0] - a[0], -1, P) % P
    x = (lam * lam - a[0] - b[0]) % P
    return (x, (lam * (a[0] - x) - a[1]) % P)


# G * 2^i, so that a multiple of G costs only additions.
G_POWERS = [G]
for _ in range(255):
    G_POWERS.append(point_add(G_POWERS[-1], G_POWERS[-1]))


def point_mul(k, pt):
    r = None
    if pt == G:
        for i in range(256):
            if (k >> i) & 1:
                r = point_add(r, G_POWERS[i])
        return r
    while k:
        if k & 1:
            r = point_add(r, pt)
        pt = point_add(pt, pt)
        k >>= 1
    return r


def hash160(b):
    return hashlib.new("ripemd160", hashlib.sha256(b).digest()).digest()


def pubkey(secret):
    x, y = point_mul(secret, G)
    return bytes([2 + (y & 1)]) + x.to_bytes(32, "big")


class ExtKey:
    def __init__(self, secret, chain, depth=0, parent_fp=b"\0" * 4, child=0):
        self.secret, self.chain, self.depth, self.parent_fp, self.child = secret, chain, depth, parent_fp, child

    @staticmethod
    def from_seed(seed):
        # The HMAC key BIP 32 fixes for master keys (12 ASCII bytes).
        i = hmac.new(bytes.fromhex("426974636f696e2073656564"), seed, hashlib.sha512).digest()
        return ExtKey(int.from_bytes(i[:32], "big"), i[32:])

    def pub(self):
        return pubkey(self.secret)

    def fingerprint(self):
        return hash160(self.pub())[:4]

    def derive(self, index):
        if index & HARDENED:
            data = b"\0" + self.secret.to_bytes(32, "big") + index.to_bytes(4, "big")
        else:
            data = self.pub() + index.to_bytes(4, "big")
        i = hmac.new(self.chain, data, hashlib.sha512).digest()
        tweak = int.from_bytes(i[:32], "big")
        assert tweak < N
        secret = (tweak + self.secret) % N
        assert secret != 0
        return ExtKey(secret, i[32:], self.depth + 1, self.fingerprint(), index)

    def path(self, steps):
        key = self
        for step in steps:
            key = key.derive(step)
        return key

    def body(self):
        return bytes([self.depth]) + self.parent_fp + self.child.to_bytes(4, "big") + self.chain

    def xprv(self, net):
        return key_io.b58check_encode(VERSIONS[net][0] + self.body() + b"\0" + self.secret.to_bytes(32, "big"))

    def xpub(self, net):
        return key_io.b58check_encode(VERSIONS[net][1] + self.body() + self.pub())


def parse_path(text):
    steps = []
    for part in text.split("/")[1:]:
        hardened = part[-1] in "h'"
        steps.append(int(part.rstrip("h'")) | (HARDENED if hardened else 0))
    return steps


def taproot_output(internal):
    x = internal[1:]
    tweak = int.from_bytes(tagged_hash("TapTweak", x), "big")
    q = point_add(lift_x(int.from_bytes(x, "big"), 0), point_mul(tweak, G))
    return q[0].to_bytes(32, "big")


PURPOSES = (("legacy", 44), ("p2sh-segwit", 49), ("bech32", 84), ("bech32m", 86))


def address(kind, pub, chain="regtest"):
    if kind == "legacy":
        return key_io.address(chain, "pkh", hash160(pub))
    if kind == "p2sh-segwit":
        return key_io.address(chain, "sh", hash160(b"\x00\x14" + hash160(pub)))
    if kind == "bech32":
        return key_io.address(chain, "wpkh", hash160(pub), 0)
    return key_io.address(chain, "tr", taproot_output(pub), 1)


def default_addresses(seed, count):
    """{"<type> <internal>": [address at index 0 .. count-1]} for the eight default descriptors."""
    master = ExtKey.from_seed(seed)
    out = {}
    for kind, purpose in PURPOSES:
        for internal in (0, 1):
            account = master.path([purpose | HARDENED, 1 | HARDENED, 0 | HARDENED, internal])
            out["%s %d" % (kind, internal)] = [address(kind, account.derive(i).pub()) for i in range(count)]
    return out


def self_check(path):
    if not os.path.exists(path):
        return
    with open(path) as f:
        vectors = json.load(f)
    for vector in vectors:
        master = ExtKey.from_seed(bytes.fromhex(vector["seed"]))
        for chain in vector["chains"]:
            key = master.path(parse_path(chain["path"]))
            assert key.xprv("main") == chain["xprv"], chain["path"]
            assert key.xpub("main") == chain["xpub"], chain["path"]


def main(argv):
    if argv[:1] == ["--all"]:
        print(json.dumps(default_addresses(bytes.fromhex(argv[1]), int(argv[2]))))
        return
    self_check(argv[0] if argv else VECTORS)
    master = ExtKey.from_seed(TEST_SEED)
    print("# test seed", TEST_SEED.hex())
    print("master tprv", master.xprv("regtest"))
    for name, addrs in default_addresses(TEST_SEED, 21).items():
        print("%s index 0 %s" % (name, addrs[0]))
        print("%s index 20 %s" % (name, addrs[20]))
    for chain in (0, 1):
        for k in (0, 1, 2, 5) if chain == 0 else (0, 1, 2):
            key = master.path([HARDENED, chain | HARDENED, k | HARDENED])
            print("m/0'/%d'/%d' %s" % (chain, k, key.pub().hex()))


if __name__ == "__main__":
    main(sys.argv[1:])
