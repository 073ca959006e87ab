#!/usr/bin/env python3
"""Independent model of taproot output keys and control blocks (BIP 341): tapleaf and tapbranch
hashes, the key tweak with secp256k1 point arithmetic, and the control block of every leaf,
standard library only (the curve arithmetic is the one of key_vectors.py).

Checks itself against the script trees of the BIP 341 vectors, then prints the values that
src/test/script/taproot_tests.cpp pins for its own trees under the internal key G (the generator's
x coordinate): the tree root, the output key and the control blocks of (A, (B, C)), of (A, (H, C))
with a hidden branch H, of ((A, B), A) and of (A, A), where A, B, C are the scripts OP_1, OP_2, OP_3.

It also prints the output scripts of the tr() descriptors that src/test/script/descriptor_tests.cpp
pins.

Usage: python3 test/models/taproot.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from key_vectors import G, lift_x, point_add, point_mul, tagged_hash  # noqa: E402

TAPSCRIPT = 0xc0


def compact_size(n):
    assert n < 0xfd
    return bytes([n])


def leaf(script, version=TAPSCRIPT):
    return ("leaf", tagged_hash("TapLeaf", bytes([version]) + compact_size(len(script)) + script), script, version)


def hidden(h):
    return ("hidden", h)


def node_hash(node):
    if node[0] in ("leaf", "hidden"):
        return node[1]
    a, b = node_hash(node[1]), node_hash(node[2])
    return tagged_hash("TapBranch", min(a, b) + max(a, b))


def branch(left, right):
    return ("branch", left, right)


def paths(node, above=()):
    """(script, version, sibling hashes from the leaf upwards) for every leaf."""
    if node[0] == "leaf":
        yield node[2], node[3], list(above)
    elif node[0] == "branch":
        yield from paths(node[1], (node_hash(node[2]),) + above)
        yield from paths(node[2], (node_hash(node[1]),) + above)


def output(internal_x, tree):
    root = node_hash(tree) if tree else b""
    tweak = int.from_bytes(tagged_hash("TapTweak", internal_x + root), "big")
    q = point_add(lift_x(int.from_bytes(internal_x, "big"), 0), point_mul(tweak, G))
    return root, q[0].to_bytes(32, "big"), q[1] & 1


def control_blocks(internal_x, tree):
    _, _, parity = output(internal_x, tree)
    return [(script, (bytes([version | parity]) + internal_x + b"".join(path)).hex())
            for script, version, path in paths(tree)]


def show(name, internal_x, tree, pinned_root=True, pinned_scripts=None):
    """Prints the tree's values; those the tests do not pin on lines starting with "#"."""
    root, key, parity = output(internal_x, tree)
    print(name)
    print("%s  root %s" % ("" if pinned_root else "#", root.hex()))
    print("  output key", key.hex(), "odd" if parity else "even")
    for script, block in control_blocks(internal_x, tree):
        pinned = pinned_scripts is None or script in pinned_scripts
        print("%s  control of %s %s" % ("" if pinned else "#", script.hex(), block))


def self_check():
    # BIP 341 script-path vectors: one leaf, and two leaves of different versions.
    one = leaf(bytes.fromhex("20d85a959b0290bf19bb89ed43c916be835475d013da4b362117393e25a48229b8ac"))
    key = bytes.fromhex("187791b6f712a8ea41c8ecdd0ee77fab3e85263b37e1ec18a3651926b3a6cf27")
    root, out, _ = output(key, one)
    assert root.hex() == "5b75adecf53548f3ec6ad7d78383bf84cc57b55a3127c72b9a2481752dd88b21"
    assert out.hex() == "147c9c57132f6e7ecddba9800bb0c4449251c92a1e60371ee77557b6620f3ea3"
    assert control_blocks(key, one)[0][1] == "c1" + key.hex()
    two = branch(leaf(bytes.fromhex("20387671353e273264c495656e27e39ba899ea8fee3bb69fb2a680e22093447d48ac")),
                 leaf(bytes.fromhex("06424950333431"), 0xfa))
    key = bytes.fromhex("ee4fe085983462a184015d1f782d6a5f8b9c2b60130aff050ce221ecf3786592")
    root, out, _ = output(key, two)
    assert root.hex() == "6c2dc106ab816b73f9d07e3cd1ef2c8c1256f519748e0813e4edd2405d277bef"
    assert out.hex() == "712447206d7a5238acc7ff53fbe94a3b64539ad291c7cdbc490b7577e4b17df5"
    assert [b for _, b in control_blocks(key, two)] == [
        "c0" + key.hex() + "f224a923cd0021ab202ab139cc56802ddb92dcfc172b9212261a539df79a112a",
        "fa" + key.hex() + "8ad69ec7cf41c2a4001fd1f738bf1e505ce2277acdcaa63fe4765192497f47a7"]
    # BIP 341 key-path vectors: internal key and merkle root give the output key of the spent output.
    for internal, root, out in [
            ("93478e9488f956df2396be2ce6c5cced75f900dfa18e7dabd2428aae78451820",
             "c525714a7f49c28aedbbba78c005931a81c234b2f6c99a73e4d06082adc8bf2b",
             "e4d810fd50586274face62b8a807eb9719cef49c04177cc6b76a9a4251d5450e"),
            ("e0dfe2300b0dd746a3f8674dfd4525623639042569d829c7f0eed9602d263e6f",
             "ccbd66c6f7e8fdab47b3a486f59d28262be857f30d4773f2d5ea47f7761ce0e2",
             "91b64d5324723a985170e4dc5a0f84c041804f2cd12660fa5dec09fc21783605"),
            ("55adf4e8967fbd2e29f20ac896e60c3b0f1d5b0efa9d34941b5958c7b0a0312d",
             "2f6b2c5397b6d68ca18e09a3f05161668ffe93a988582d55c6f07bd5b3329def",
             "75169f4001aa68f15bbed28b218df1d0a62cbbcf1188c6665110c293c907b831")]:
        assert output(bytes.fromhex(internal), hidden(bytes.fromhex(root)))[1].hex() == out
    # BIP 341 key-path vector without scripts.
    key = bytes.fromhex("d6889cb081036e0faefa3a35157ad71086b123b2b144b649798b494c300a961d")
    assert output(key, None)[1].hex() == "53a1f6e454df1aa2776a2814a721372d6258050de330b3c6d10ee8f4e0dda343"


def main():
    self_check()
    g = G[0].to_bytes(32, "big")
    a, b, c = leaf(b"\x51"), leaf(b"\x52"), leaf(b"\x53")
    show("(A, (B, C))", g, branch(a, branch(b, c)))
    show("(A, (H, C)), H = 00..1f, C not tracked", g, branch(a, branch(hidden(bytes(range(32))), c)),
         pinned_scripts=[b"\x51"])
    show("((A, B), A)", g, branch(branch(a, b), a), pinned_root=False, pinned_scripts=[b"\x51"])
    show("(A, A)", g, branch(a, a), pinned_root=False, pinned_scripts=[])
    # Output scripts of tr() descriptors over the keys of the BIP 380-382 vectors: internal key K,
    # leaves pk() of A and B (x-only in tapscript) and multi_a(2, A, B).
    k = bytes.fromhex("a34b99f22c790c4e36b2b3c2c35a36db06226e41c692fc82b8b56ac1c540c5bd")
    ka = bytes.fromhex("60b2003c386519fc9eadf2b5cf124dd8eea4c4e68d5e154050a9346ea98ce600")
    kb = bytes.fromhex("79e45b3cf75f9c5f9befd8e9506fb962f6a9d185ac87001ec44a8d3df8d4a9e3")
    pk_a, pk_b = leaf(b"\x20" + ka + b"\xac"), leaf(b"\x20" + kb + b"\xac")
    multi_a = leaf(b"\x20" + ka + b"\xac\x20" + kb + b"\xba\x52\x9c")
    print("descriptor outputs")
    for tree in (None, pk_a, branch(pk_a, pk_b), branch(pk_a, branch(pk_b, multi_a))):
        print("  5120" + output(k, tree)[1].hex())


if __name__ == "__main__":
    main()
