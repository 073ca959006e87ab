#!/usr/bin/env python3
"""Writes the program seeds of the mempool_file fuzz target into src/test/fuzz/corpus/mempool_file/: pools of
parent-child chains, zero-fee version-3 parents with their paying children, replacements (one leaving a zero-fee
parent with nothing paying for it), fee deltas, and a replacement of a transaction whose children's deltas take the
sum of what it replaces past the 64-bit range, each followed by the order and the repeated record of the
second load; files of zero-fee pairs larger than the small pool they are loaded into; files of far more
zero-fee parents first, then their children, than a small pool's budget keeps; and such files behind more records
refused at once than the loader's memory of gone txids is made for. The byte layout is the one the target reads
(see RunProgram, RunFill and RunCrowd there)."""

import os
import random
import struct
import sys

BUILD_MODE = 0xB0
FILL_MODE = 0xB1
CROWD_MODE = 0xB2
FLOOD_MODE = 0xB3
PAYING_FEES = [1_000, 5_000, 20_000]
SHORT_FEES = [0, 100, 245]
PARENTS_FIRST, CHILDREN_FIRST, EACH_CHILD_FIRST, SHUFFLED = range(4)
FEES = [0, 10, 96, 200, 1_000, 5_000, 20_000, 50_000]
FRESH, SPEND, PAIR, REPLACE, PRIORITISE, TIME, REPLACE_ACROSS = range(7)
# The deltas ReplaceAcrossTheRange draws (its ExtremeDelta), and where it puts the replacement's modified fee.
DELTA_MAX, DELTA_MAX_LESS, DELTA_MIN, DELTA_MIN_MORE, DELTA_THREE_EIGHTHS, DELTA_SMALL = range(6)
JUST_UNDER, AT, UNDER_RELAY, AT_RELAY, PAST_RELAY, FAR_UNDER, FAR_PAST = range(7)


def below(n):
    """Two bytes that the target's ByteReader::Below reads as n."""
    return struct.pack("<H", n)


def fee(amount):
    return bytes([FEES.index(amount)])


class Seed:
    def __init__(self):
        self.steps = []
        self.made = 0  # transactions the program has made (its Pick indices)

    def fresh(self, amount, version=2):
        self.steps.append(bytes([FRESH]) + fee(amount) + bytes([1 if version == 3 else 0]))
        self.made += 1
        return self.made - 1

    def spend(self, tx, n, amount, extra=False):
        self.steps.append(bytes([SPEND]) + below(tx) + below(n) + bytes([int(extra)]) + fee(amount))
        self.made += 1
        return self.made - 1

    def pair(self, amount, extra=False):
        self.steps.append(bytes([PAIR, int(extra)]) + fee(amount))
        self.made += 2
        return self.made - 2, self.made - 1

    def replace(self, tx, amount):
        self.steps.append(bytes([REPLACE]) + below(tx) + fee(amount))
        self.made += 1
        return self.made - 1

    def prioritise(self, tx, units, scale_index):
        self.steps.append(bytes([PRIORITISE]) + below(tx) + struct.pack("<h", units) + bytes([scale_index]))

    def time(self, steps_of_7):
        self.steps.append(bytes([TIME, steps_of_7]))

    def replace_across(self, parent_fee, child_fees, child_deltas, replacement_fee, where):
        """A fresh transaction, its two children (fees `child_fees`, each given the deltas of its list of
        `child_deltas`, one or two drawn with no extra byte), and a replacement of the first paying
        `replacement_fee` with a delta that puts its modified fee `where` against the exact sum."""
        step = bytes([REPLACE_ACROSS]) + fee(parent_fee)
        for amount, deltas in zip(child_fees, child_deltas):
            assert len(deltas) in (1, 2) and all(d in (DELTA_MAX, DELTA_MIN, DELTA_THREE_EIGHTHS) for d in deltas)
            step += fee(amount) + below(len(deltas) - 1) + bytes(deltas)
        # Past what it needs by a further drawn byte, here none.
        self.steps.append(step + fee(replacement_fee) + bytes([where]) + (bytes([0]) if where == PAST_RELAY else b""))
        self.made += 4

    def encode(self, records, order, v1=False, repeat=None, moved_back=(), with_delta=()):
        """The program, then the second load: `order` lists the positions of the own file's `records`
        records in the order wanted; `moved_back` the seconds each record's entry time moves back, in the
        own file's order; `with_delta` the own file's positions of the records that carry a fee delta;
        `repeat` is (position in order of the record written twice, where the copy goes). The record
        written twice must carry no delta: the target draws it from the records without one, in the new
        order, since a repeated delta would count twice."""
        out = bytes([BUILD_MODE]) + below(len(self.steps) - 1) + b"".join(self.steps) + bytes([int(v1)])
        out += b"".join(below(s) for s in list(moved_back) + [0] * (records - len(moved_back)))
        current = list(range(records))
        for i in range(records, 1, -1):
            j = current.index(order[i - 1])
            out += below(j)
            current[i - 1], current[j] = current[j], current[i - 1]
        assert current[:records] == order, (current, order)
        if repeat is None:
            return out + bytes([0])
        twice = order[repeat[0]]
        assert twice not in with_delta, (twice, with_delta)
        repeatable = [r for r in order if r not in with_delta]
        return out + bytes([1]) + below(repeatable.index(twice)) + below(repeat[1])


def seeds():
    # A chain of four, its file read backwards with the middle written twice.
    s = Seed()
    a = s.fresh(1_000)
    s.time(3)
    b = s.spend(a, 0, 1_000)
    s.time(5)
    c = s.spend(b, 0, 5_000)
    s.spend(c, 1, 1_000, extra=True)
    yield "chain_backwards", s.encode(4, [3, 2, 1, 0], repeat=(1, 3), moved_back=(5, 0, 700, 1))

    # Two zero-fee pairs, one child spending a coin of its own; the children first.
    s = Seed()
    s.pair(5_000)
    s.time(10)
    s.pair(20_000, extra=True)
    yield "zero_fee_pairs_children_first", s.encode(4, [1, 3, 0, 2], moved_back=(100, 3000, 1, 2))

    # A zero-fee pair whose child is replaced by a spend of its own coin alone: the parent is left
    # below the floor; a fee-paying transaction beside it.
    s = Seed()
    parent, child = s.pair(5_000, extra=True)
    s.time(20)
    s.replace(child, 50_000)
    s.fresh(1_000)
    yield "zero_fee_parent_left_by_replacement", s.encode(3, [2, 0, 1], v1=True, repeat=(0, 0))

    # A version-3 transaction replaced by one paying more, and a child of the replacement.
    s = Seed()
    t = s.fresh(1_000, version=3)
    s.time(2)
    r = s.replace(t, 20_000)
    s.spend(r, 1, 5_000)
    yield "replacement_with_child", s.encode(2, [1, 0])

    # Deltas: a transaction lowered to nothing stays out, a zero-fee parent raised to its floor comes
    # back alone, and a child paying too little for its parent keeps both out.
    s = Seed()
    lone = s.fresh(1_000)
    s.prioritise(lone, -1, 1)  # -1,000
    parent, _ = s.pair(20_000)
    s.prioritise(parent, 1, 1)  # +1,000
    s.time(1)
    s.pair(200)
    # The file holds the two transactions with a delta first and the paying child last (the pair
    # paying too little never entered the pool): the child, first in the new order, is the one
    # record that can be written twice.
    yield "deltas_and_a_child_paying_too_little", s.encode(3, [2, 1, 0], repeat=(0, 1), moved_back=(60, 120, 180),
                                                           with_delta=(0, 1))


def range_seeds():
    # Children whose deltas reach the top of the range twice each: what the replacement replaces is
    # past 2^64, and its own modified fee one quintar under that (refused: the file holds the three);
    # then one that pays for it all (taken: the file holds it alone).
    s = Seed()
    s.replace_across(1_000, [1_000, 5_000], [[DELTA_MAX, DELTA_MAX], [DELTA_MAX]], 20_000, JUST_UNDER)
    s.replace_across(1_000, [1_000, 1_000], [[DELTA_THREE_EIGHTHS], [DELTA_MAX, DELTA_THREE_EIGHTHS]], 50_000, AT_RELAY)
    yield "replacement_across_the_range", s.encode(4, [3, 2, 1, 0])
    # One child at the bottom of the range: the sum below -2^63, the replacement just past what it needs,
    # which leaves it far below the parent's feerate (refused: the file holds the three).
    s = Seed()
    s.replace_across(5_000, [1_000, 1_000], [[DELTA_MIN, DELTA_MIN], [DELTA_THREE_EIGHTHS]], 5_000, PAST_RELAY)
    yield "replacement_across_the_bottom_of_the_range", s.encode(3, [2, 0, 1])


def fill(pairs, paying_fee, short_fees, shape, limit_sixteenths, swaps=(), short_places=(), lone=0, lone_places=None):
    """A small-pool file: `pairs` zero-fee pairs whose children pay `paying_fee`, but for the pairs that
    `short_fees` maps to a fee below the floor; the paying pairs' records in `shape` order (with the
    shuffle's draws `swaps`, one per position from the last down), then each short pair's two records
    inserted together at the (position, child first) of `short_places`; a pool limit of the empty pool's
    memory plus 16 bytes times `limit_sixteenths` (below the records' memory); then `lone` zero-fee
    parents whose children never come, in front of every other record, or each inserted at its position
    of `lone_places` in turn when given."""
    out = bytes([FILL_MODE]) + below(pairs - 1) + bytes([PAYING_FEES.index(paying_fee)])
    for i in range(pairs):
        out += bytes([4 * SHORT_FEES.index(short_fees[i])]) if i in short_fees else bytes([1])
    out += bytes([shape])
    if shape == SHUFFLED:
        assert len(swaps) == 2 * (pairs - len(short_fees)) - 1
        out += b"".join(below(j) for j in swaps)
    assert len(short_places) == len(short_fees)
    out += b"".join(below(at) + bytes([int(child_first)]) for at, child_first in short_places)
    out += below(limit_sixteenths)
    if lone_places is None:
        # The target reads the missing bytes as zeros: no lone parent, or all in front.
        return out + (below(lone) if lone else b"")
    out += below(lone)
    assert len(lone_places) == lone
    return out + bytes([1]) + b"".join(below(at) for at in lone_places)


def fill_seeds():
    # The node's own order: every parent before every child, in a pool that holds a tenth of them.
    yield "parents_first", fill(160, 1_000, {}, PARENTS_FIRST, 1_000)
    # Children first, every fifth pair paying too little for its parent, placed among the others.
    short = {i: SHORT_FEES[i % 3] for i in range(0, 150, 5)}
    yield "children_first", fill(150, 5_000, short, CHILDREN_FIRST, 1_500,
                                 short_places=[(7 * n, n % 2) for n in range(len(short))])
    yield "each_child_first", fill(100, 20_000, {7: 245, 8: 0}, EACH_CHILD_FIRST, 600, short_places=[(20, 1), (0, 0)])
    # Shuffled by a fixed linear congruential draw.
    swaps, state = [], 12345
    for i in range(2 * 118, 1, -1):
        state = (state * 1103515245 + 12345) % 2**31
        swaps.append(state % i)
    yield "shuffled", fill(120, 1_000, {3: 100, 50: 0}, SHUFFLED, 2_000, swaps, short_places=[(100, 0), (5, 1)])
    # Parents that nothing pays for in front of the pairs, more than the budget holds set aside: a
    # child read after them must still be kept for its parent.
    yield "each_child_first_behind_lone_parents", fill(100, 20_000, {7: 245, 8: 0}, EACH_CHILD_FIRST, 600,
                                                       short_places=[(20, 1), (0, 0)], lone=120)
    yield "children_first_behind_lone_parents", fill(60, 5_000, {}, CHILDREN_FIRST, 400, lone=400)
    # And scattered among the pairs, a parent now and then between a child and its parent.
    yield "each_child_first_lone_parents_scattered", fill(80, 1_000, {}, EACH_CHILD_FIRST, 500, lone=60,
                                                          lone_places=[(7 * n + 3) % (160 + n) for n in range(60)])


def crowd(pairs, lone, child_order, limit_sixteenths, unpaid_every=0, seed=1, flood=None):
    """A parents-first file: `pairs` zero-fee pairs (every `unpaid_every`-th child paying too little), the
    paying pairs' parents first with `lone` zero-fee parents whose children never come and the pairs paying
    too little (parent, then child) each at a place drawn from `seed`, then the paying children in
    `child_order` (0 the parents' order, 1 reversed, 2 shuffled by draws from `seed`, 3 by txid); a pool
    limit of the empty pool's memory plus 16 bytes times `limit_sixteenths`. With `flood` (of 65,536), behind
    the design of the loader's memory of gone txids plus that part of three of its last layers in refused
    records."""
    draw = random.Random(seed)
    pays = [0 if unpaid_every and i % unpaid_every == unpaid_every - 1 else 1 for i in range(pairs)]
    out = bytes([CROWD_MODE if flood is None else FLOOD_MODE]) + below(pairs - 1) + below(lone) + bytes([child_order])
    out += below(limit_sixteenths - 1)
    if flood is not None:
        out += below(flood)
    out += bytes(pays)
    size = sum(pays)
    for _ in range(lone):
        out += below(draw.randrange(size + 1))
        size += 1
    for p in pays:
        if not p:
            out += below(draw.randrange(size + 1))
            size += 2
    if child_order == 2:
        out += b"".join(below(draw.randrange(65536)) for _ in range(sum(pays)))
    return out


def crowd_seeds():
    # Far more parents than a pool of about 50 kB keeps set aside, or than a thousand or so txids.
    for name, order in (("in_their_order", 0), ("reversed", 1), ("shuffled", 2), ("in_txid_order", 3)):
        yield "parents_first_children_" + name, crowd(1_600, 0, order, 3_100)
    yield "lone_parents_and_unpaid_pairs_among_the_parents", crowd(1_600, 600, 0, 6_000, unpaid_every=8)
    yield "lone_parents_among_the_parents_children_shuffled", crowd(1_400, 600, 2, 2_000)
    yield "few_pairs", crowd(40, 10, 3, 1_200)


# Parts of three layers past the design: none (the oldest layers go at the last refused record), and parts that
# leave the newest layer nearly full when the file begins, so that the filter lets a layer go again while the
# file's parents go (after one more layer, or two).
FLOODS = [("oldest_layer_in_front", 0), ("layer_full_among_the_parents", 18_432),
          ("layer_full_among_the_parents_second_round", 43_008)]


def flood_seeds():
    for name, flood in FLOODS:
        yield "parents_first_" + name, crowd(1_600, 600, 2, 2_000, seed=2, flood=flood)


def main():
    root = os.path.dirname(os.path.abspath(__file__))
    out_dir = os.path.join(root, "..", "..", "src", "test", "fuzz", "corpus", "mempool_file")
    if len(sys.argv) > 1:
        out_dir = sys.argv[1]
    for prefix, made in (("program_", seeds()), ("program_", range_seeds()), ("small_pool_", fill_seeds()),
                         ("crowd_", crowd_seeds()), ("flood_", flood_seeds())):
        for name, data in made:
            with open(os.path.join(out_dir, prefix + name), "wb") as f:
                f.write(data)
            print(prefix + name, len(data))


if __name__ == "__main__":
    main()
