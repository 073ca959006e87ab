"""Prints the merkle roots that src/test/primitives/merkle_tests.cpp pins (double SHA-256 tree, the last
entry of an odd level paired with itself, and the mutation flag for repeated pairs).

Usage: python3 test/models/gen_merkle.py
"""
import os, sys; sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import dsha, sha256
def H(a,b): return dsha(a+b)
def root(leaves):
    if not leaves: return bytes(32), False
    lv = list(leaves); mut = False
    while len(lv) > 1:
        for i in range(0, len(lv)-1, 2):
            if lv[i] == lv[i+1]: mut = True
        if len(lv) % 2: lv.append(lv[-1])
        lv = [H(lv[i], lv[i+1]) for i in range(0, len(lv), 2)]
    return lv[0], mut
def leaf(i): return sha256(bytes([i & 0xff, i >> 8]))
for n in list(range(0, 18)) + [31, 32, 33, 100, 257]:
    r, m = root([leaf(i) for i in range(n)])
    print('    {%d, "%s"},' % (n, r.hex()))
a, b, c = leaf(0), leaf(1), leaf(2)
print('abc', root([a,b,c])[0].hex(), root([a,b,c])[1], root([a,b,c,c]))
print('aa', H(a,a).hex())
print('ab', H(a,b).hex())
# duplicate at level 1
L = [leaf(i) for i in range(6)]
L8 = L + L[4:6]
print('dup level1', root(L8)[0].hex(), root(L8)[1], root(L)[0].hex(), root(L)[1])
