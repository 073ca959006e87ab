#!/usr/bin/env python3
"""Independent model of the bit buffer of the fast random context, standard library only: 64 fresh
bits at a time from the ChaCha20 keystream (here the deterministic context's all-zero key and
nonce, RFC 8439), k-bit draws taken from the low end of the buffer, and uniform draws below n by
rejection of (bit width of n - 1)-bit draws.

Prints the draws that src/test/util/random_tests.cpp pins.

Usage: python3 test/models/fast_random.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from muhash import chacha20_block  # noqa: E402


class FastRandom:
    def __init__(self):
        self.words, self.block = [], 0
        self.buffer, self.held = 0, 0

    def fresh(self):
        if not self.words:
            data = chacha20_block(bytes(32), self.block, bytes(12))
            self.block += 1
            self.words = [int.from_bytes(data[i:i + 8], "little") for i in range(0, 64, 8)]
        return self.words.pop(0)

    def bits(self, k):
        if self.held >= k:
            out = self.buffer & ((1 << k) - 1)
            self.buffer >>= k
            self.held -= k
            return out
        g = self.fresh()
        out = (self.buffer | g << self.held) & ((1 << k) - 1)
        self.buffer = g >> (k - self.held)
        self.held += 64 - k
        return out

    def bit_run(self, n):
        """n one-bit draws at once, in draw order: what n calls of bits(1) return."""
        out = []
        while n > 0:
            if self.held == 0:
                self.buffer, self.held = self.fresh(), 64
            take = min(n, self.held)
            chunk = self.buffer
            out += [(chunk >> k) & 1 for k in range(take)]
            self.buffer >>= take
            self.held -= take
            n -= take
        return out

    def below(self, n):
        if n == 1:
            return 0
        width = (n - 1).bit_length()
        while True:
            v = self.bits(width)
            if v < n:
                return v


def main():
    ctx = FastRandom()
    print("# first keystream words", " ".join("0x%016x" % ctx.fresh() for _ in range(4)))
    ctx = FastRandom()
    ranges = [10, 100, 1, 10, 100, 2, 300000, 378, 950000, (1 << 63) + 1, 2**64 - 1, 10, 100]
    print("# draws below", ", ".join("%d: 0x%x" % (n, ctx.below(n)) for n in ranges))
    print("0x%016x" % ctx.bits(64))
    # one-bit runs drawn at once: {bits drawn before, run length, the run packed lowest first, next 64-bit draw}
    for before, n in [(0, 128), (0, 130), (5, 3), (5, 59), (5, 60), (5, 200), (63, 1), (63, 65), (1, 64)]:
        run = FastRandom()
        if before:
            run.bits(before)
        flat = run.bit_run(n)
        words = [sum(b << k for k, b in enumerate(flat[i:i + 64])) for i in range(0, n, 64)]
        print("{%d, %d, {%s}, 0x%x}," % (before, n, ", ".join("0x%x" % w for w in words), run.bits(64)))
    tens = FastRandom()
    print("# ten draws below 10", [tens.below(10) for _ in range(10)])
    print("# ten draws below 100", [tens.below(100) for _ in range(10)])


if __name__ == "__main__":
    main()
