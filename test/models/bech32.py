#!/usr/bin/env python3
"""Independent model of bech32 (BIP 173), bech32m (BIP 350) and the error locator of the address
decoder, standard library only.

The checksum follows the BIPs; the locator finds the one or two substituted characters that explain
a failed checksum by the syndromes of the BCH code over GF(1024) = GF(32)[v]/(v^2 + 9v + 23), the
method the address decoder's documentation describes (tables computed here from their definitions).

Prints the values that src/test/script/bech32_tests.cpp pins: the decoding of the BIP vectors, the
reason and positions the locator gives for each invalid string, and the encodings of one data part
under both checksums. Other models import the encoder and the locator from here.

Usage: python3 test/models/bech32.py
"""
CHARSET = "qpzry9x8gf2tvdw0s3jn54khce6mua7l"
GENERATOR = [0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3]
BECH32, BECH32M = 1, 2
CONST = {BECH32: 1, BECH32M: 0x2bc830a3}


def polymod(values):
    chk = 1
    for v in values:
        top = chk >> 25
        chk = (chk & 0x1ffffff) << 5 ^ v
        for i in range(5):
            if (top >> i) & 1:
                chk ^= GENERATOR[i]
    return chk


def hrp_expand(hrp):
    return [ord(c) >> 5 for c in hrp] + [0] + [ord(c) & 31 for c in hrp]


def create_checksum(encoding, hrp, data):
    m = polymod(hrp_expand(hrp) + list(data) + [0] * 6) ^ CONST[encoding]
    return [(m >> 5 * (5 - i)) & 31 for i in range(6)]


def encode(encoding, hrp, data):
    return hrp + "1" + "".join(CHARSET[v] for v in list(data) + create_checksum(encoding, hrp, data))


def decode(text, limit=90):
    """(encoding, hrp, data) as BIP 173/350 decode, or None."""
    if len(text) > limit or any(ord(c) < 33 or ord(c) > 126 for c in text):
        return None
    if text.lower() != text and text.upper() != text:
        return None
    text = text.lower()
    pos = text.rfind("1")
    if pos < 1 or pos + 7 > len(text):
        return None
    if any(c not in CHARSET for c in text[pos + 1:]):
        return None
    hrp, data = text[:pos], [CHARSET.find(c) for c in text[pos + 1:]]
    residue = polymod(hrp_expand(hrp) + data)
    for encoding, const in CONST.items():
        if residue == const:
            return encoding, hrp, data[:-6]
    return None


def convertbits(data, frombits, tobits, pad):
    acc, bits, out = 0, 0, []
    maxv = (1 << tobits) - 1
    for v in data:
        acc = (acc << frombits) | v
        bits += frombits
        while bits >= tobits:
            bits -= tobits
            out.append((acc >> bits) & maxv)
    if pad:
        if bits:
            out.append((acc << (tobits - bits)) & maxv)
    elif bits >= frombits or ((acc << (tobits - bits)) & maxv):
        return None
    return out


# GF(32): multiplication modulo x^5 + x^3 + 1.
def gf32_mul(a, b):
    r = 0
    for i in range(5):
        if (b >> i) & 1:
            r ^= a << i
    for bit in range(9, 4, -1):
        if (r >> bit) & 1:
            r ^= 0b101001 << (bit - 5)
    return r


# GF(1024) elements a*v + b stored as 32*a + b, with v^2 = 9v + 23.
def gf1024_mul(x, y):
    a1, b1, a2, b2 = x >> 5, x & 31, y >> 5, y & 31
    aa = gf32_mul(a1, a2)
    a = gf32_mul(a1, b2) ^ gf32_mul(a2, b1) ^ gf32_mul(aa, 9)
    b = gf32_mul(b1, b2) ^ gf32_mul(aa, 23)
    return 32 * a + b


EXP = [1]
for _ in range(1022):
    EXP.append(gf1024_mul(EXP[-1], 32))
assert len(set(EXP)) == 1023, "v must generate GF(1024)*"
LOG = [-1] * 1024
for i, e in enumerate(EXP):
    LOG[e] = i


def gf1024_pow(i):
    return EXP[i % 1023]


def syndrome_constant(i):
    j, c = 1 + i // 5, 1 << (i % 5)
    fields = [gf1024_mul(c, gf1024_pow(k * j)) for k in (997, 998, 999)]
    return fields[0] | fields[1] << 10 | fields[2] << 20


SYNDROME_CONSTANTS = [syndrome_constant(i) for i in range(25)]


def locate_with_residue(residue, n, length):
    s = (residue & 31) * 0x100401
    for i in range(25):
        if (residue >> (5 + i)) & 1:
            s ^= SYNDROME_CONSTANTS[i]
    s0, s1, s2 = s & 0x3ff, (s >> 10) & 0x3ff, s >> 20
    l0, l1, l2 = LOG[s0], LOG[s1], LOG[s2]
    if l0 != -1 and l1 != -1 and l2 != -1 and (2 * l1 - l2 - l0 + 2046) % 1023 == 0:
        p = (l1 - l0 + 1023) % 1023
        if p < n and (l0 + 26 * p) % 33 == 0:
            return [length - 1 - p]
        return []
    for p1 in range(n):
        t = s2 ^ (0 if s1 == 0 else EXP[(l1 + p1) % 1023])
        if t == 0:
            continue
        lt = LOG[t]
        u = s1 ^ (0 if s0 == 0 else EXP[(l0 + p1) % 1023])
        if u == 0:
            continue
        lu = LOG[u]
        p2 = (lt - lu + 1023) % 1023
        if p2 >= n or p2 == p1:
            continue
        w = s1 ^ (0 if s0 == 0 else EXP[(l0 + p2) % 1023])
        if w == 0:
            continue
        lw = LOG[w]
        inv = 1023 - LOG[EXP[p1] ^ EXP[p2]]
        if (lu + inv + 26 * p2) % 33 or (lw + inv + 26 * p1) % 33:
            continue
        return [length - 1 - max(p1, p2), length - 1 - min(p1, p2)]
    return []


def check_characters(text):
    positions, lower, upper = [], False, False
    for i, c in enumerate(text):
        o = ord(c)
        if "a" <= c <= "z":
            if upper:
                positions.append(i)
            else:
                lower = True
        elif "A" <= c <= "Z":
            if lower:
                positions.append(i)
            else:
                upper = True
        elif o < 33 or o > 126:
            positions.append(i)
    return positions


def locate_errors(text, limit=90):
    """(message, positions) for why the text is not valid bech32 or bech32m."""
    if len(text) > limit:
        return "Bech32 string too long", list(range(limit, len(text)))
    bad = check_characters(text)
    if bad:
        return "Invalid character or mixed case", bad
    pos = text.rfind("1")
    if pos == -1:
        return "Missing separator", []
    if pos == 0 or pos + 6 >= len(text):
        return "Invalid separator position", [pos]
    hrp = text[:pos].lower()
    values = []
    for i in range(pos + 1, len(text)):
        c = text[i].lower()
        if c not in CHARSET:
            return "Invalid Base 32 character", [i]
        values.append(CHARSET.find(c))
    residue_all = polymod(hrp_expand(hrp) + values)
    best, best_encoding = [], None
    for encoding in (BECH32, BECH32M):
        residue = residue_all ^ CONST[encoding]
        if residue == 0:
            return "", []
        candidates = locate_with_residue(residue, len(values), len(text))
        if not best or (candidates and len(candidates) < len(best)):
            if candidates:
                best_encoding = encoding
            best = candidates
    message = {BECH32M: "Invalid Bech32m checksum", BECH32: "Invalid Bech32 checksum"}.get(best_encoding, "Invalid checksum")
    return message, best


# BIP 173 and BIP 350 test vectors.
VALID = {
    BECH32: ["A12UEL5L", "a12uel5l",
             "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs",
             "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
             "11qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqc8247j",
             "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w", "?1ezyfcl"],
    BECH32M: ["A1LQFN3A", "a1lqfn3a",
              "an83characterlonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11sg7hg6",
              "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx",
              "11llllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllllludsr8",
              "split1checkupstagehandshakeupstreamerranterredcaperredlc445v", "?1v759aa"],
}
INVALID = [
    " 1nwldj5", "\x7f1axkwrx", "\x801eym55h",
    "an84characterslonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1569pvx",
    "pzry9x0s0muk", "1pzry9x0s0muk", "x1b4n0q5v", "li1dgmt3", "de1lg7wt\xff", "A1G7SGD8", "10a06t8", "1qzzfhee",
    " 1xj0phk", "\x7f1g6xzxy", "\x801vctc34",
    "an84characterslonghumanreadablepartthatcontainsthetheexcludedcharactersbioandnumber11d6pts4",
    "qyrz8wqd2c9m", "1qyrz8wqd2c9m", "y1b0jsk6g", "lt1igcx5c0", "in1muywd", "mm1crxm3i", "au1s5cgom", "M1VUXWEZ",
    "16plkw9", "1p2gdwpf",
]
# Valid strings with two or three characters substituted (chosen for the test).
SUBSTITUTED = [
    "abcdef1qpzry9x8gd2tvdw0s3jn44khce6mua7lmqqqxw", "abcdef1qpzmj9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
    "abcdef1qpzry9n8gf2tvdw0s3jn54kpce6mua7lmqqqxw", "abcdef1qpzry9x8gf2tvpw0s3jn54khce6mua7lzqqqxw",
    "abcdef1qpzry9x8gf2tvdw0s3jn54khcez8ua7lmqqqxw", "abcdef1qpzrywx8gf2tvdw0s3jn54khce6mua7lmqqzxw",
    "abcdef1l7aum6elhk45nj3s0wdvt2fg8x9yrzpqzd3rgx", "abcdef1l7ajm6echk45nj3s0wdvt2fg8x9yrzpqzd3ryn",
    "abcdef1l7a8m6echk45nj3s0wdvt2fg8p9yrzpqzd3ryx", "abcdef1l7aum6ecfk45nj3s0wdvt2fg8x9yrzpqzd3wyx",
    "abcdef1l7aum6echr45nj3s0wdvt2fg8x9yrzpqzdnryx", "abcdef1l7aum6echk45nj3s0wdmt2fg8x9yrzpqzd3kyx",
    "abcdef1qpzry9x8gf2tvdwys3jn54khce6mua7lmqvqx7", "abcdef1qpzr59x8gf2tvdw0s3jn54khce6muaqlmqqqx7",
    "abcdef1qpzry9x8gf2tvdw083jn54khce6muaxlmqqhxw", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua0lmqd4xw",
]


def show(text):
    return "".join(c if 32 <= ord(c) < 127 else "\\x%02x" % ord(c) for c in text)


def self_check():
    # The tables as the locator's documentation states them.
    assert EXP[:8] == [1, 32, 311, 139, 206, 553, 934, 180]
    assert LOG[:8] == [-1, 0, 99, 363, 198, 726, 462, 132]
    assert [SYNDROME_CONSTANTS[i] for i in (0, 1, 5, 24)] == [0x3d0195bd, 0x2a932b53, 0x15922369, 0x1299fb28]
    for encoding, texts in VALID.items():
        for text in texts:
            dec = decode(text)
            assert dec and dec[0] == encoding, text
            assert encode(encoding, dec[1], dec[2]) == text.lower()
    for text in INVALID:
        assert decode(text) is None, text
    # Every single substitution in the data part is located exactly.
    for valid in ("abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw", "abcdef1l7aum6echk45nj3s0wdvt2fg8x9yrzpqzd3ryx"):
        for i in range(valid.find("1") + 1, len(valid)):
            for c in CHARSET:
                if c != valid[i]:
                    assert locate_errors(valid[:i] + c + valid[i + 1:])[1] == [i]


def main():
    self_check()
    print("# valid vectors: encoding, hrp, data length")
    for encoding, texts in VALID.items():
        for text in texts:
            enc, hrp, data = decode(text)
            print("%s %s %s %d" % (text, "bech32" if enc == BECH32 else "bech32m", hrp, len(data)))
    print("# invalid vectors: reason and positions")
    for text in INVALID:
        print('"%s" "%s" %s' % (show(text), *locate_errors(text)))
    print("# length and case")
    print(locate_errors(VALID[BECH32][2], 89))
    print(locate_errors("a" * 85 + "1qqqqqqqqq"))
    print(locate_errors("abcdEf1qpZry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw"))
    print(locate_errors("ABcD1QQQQQQ"))
    print("# one data part under both checksums")
    data = [CHARSET.find(c) for c in "qpzry9x8gf2tvdw0s3jn54khce6mua7l"]
    print(encode(BECH32, "abcdef", data))
    print(encode(BECH32M, "abcdef", data))
    print(encode(BECH32, "a", []), encode(BECH32M, "a", []))
    print("# two and three substitutions")
    for text in SUBSTITUTED:
        print('"%s" "%s" %s' % (text, *locate_errors(text)))


if __name__ == "__main__":
    main()
