#!/usr/bin/env python3
"""Independent model of the wallet's coin selection, standard library only: the selection records
(outputs with their fees at a rate, groups and their sums, change, waste, the random change target)
and the four algorithms: branch and bound, the minimum-weight search, single random draw and the
knapsack solver with its randomised subset search.

Choices the algorithms leave open are fixed as the C++ code fixes them, so that runs agree bit for
bit: sorts keep equal keys in their input order (stable); shuffles are Fisher-Yates from the back,
position i - 1 swapping with a draw below i made of whole 64-bit keystream words (rejecting the top
2^64 mod i values); single random draw drops the smallest amount first and, among equal amounts,
the group drawn earliest.

The harness builds random cases from a splitmix64 stream (sizes 0 to 300, heavy-tailed values,
fee rates above, equal to and below the long-term rate, four input kinds, unconfirmed outputs with
bump fees, fees subtracted or not, tight and loose weight caps), runs each algorithm on a
deterministic random context and prints one line per run; src/wallet/test/coinselection_model_tests.cpp
builds the same cases, runs the C++ code and pins the SHA-256 of these lines and a few of them.

Usage: python3 test/models/coinselection.py [--cases N] [--dump]
"""
import argparse
import hashlib
import multiprocessing
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fast_random import FastRandom  # noqa: E402
from feerate import fee_for_size  # noqa: E402

MAX_MONEY = 21_000_000 * 100_000_000
CHANGE_TARGET_MIN, CHANGE_TARGET_MAX = 50_000, 1_000_000
MASK64 = (1 << 64) - 1
EMPTY, MAX_WEIGHT = "empty", "maxweight"
INPUT_SIZES = (148, 91, 68, 58)  # legacy, nested segwit, segwit v0, taproot key path


# ---------------------------------------------------------------- records

class Output:
    def __init__(self, ident, value, input_size, depth, from_me, rate):
        self.ident, self.value, self.input_size, self.depth, self.from_me = ident, value, input_size, depth, from_me
        self.fee = 0 if input_size < 0 else fee_for_size(rate, input_size)
        self.effective_value = value - self.fee
        self.long_term_fee = 0
        self.bump = 0
        self.type, self.script, self.ancestors, self.descendants, self.cluster = 2, b"", 0, 0, 0

    def add_bump(self, bump):
        assert bump >= 0
        self.bump = bump
        self.fee += bump
        self.effective_value = self.value - self.fee


class Group:
    def __init__(self, lt_rate, subtract):
        self.outputs, self.lt_rate, self.subtract = [], lt_rate, subtract
        self.value = self.effective_value = self.fee = self.long_term_fee = self.weight = 0
        self.from_me, self.min_depth, self.ancestors, self.descendants = True, 999, 0, 0

    def add(self, out, ancestors=0, descendants=0):
        self.outputs.append(out)
        self.from_me = self.from_me and out.from_me
        self.min_depth = min(self.min_depth, out.depth)
        self.ancestors += ancestors
        self.descendants = max(self.descendants, descendants)
        self.fee += out.fee
        out.long_term_fee = 0 if out.input_size < 0 else fee_for_size(self.lt_rate, out.input_size)
        self.long_term_fee += out.long_term_fee
        self.effective_value += out.effective_value
        self.value += out.value
        if out.input_size > 0:
            self.weight += 4 * out.input_size

    def amount(self):
        return self.value if self.subtract else self.effective_value

    def freeze(self):
        """Once built, a group's selection amount is read as a plain attribute."""
        self.amt = self.amount()
        self.amount = lambda: self.amt
        return self


class Result:
    def __init__(self, target, algo):
        self.target, self.algo = target, algo
        self.inputs, self.use_effective, self.weight = [], False, 0
        self.completed, self.tries = True, 0
        self.discount = 0

    def insert(self, outputs):
        ids = {o.ident for o in self.inputs}
        assert not any(o.ident in ids for o in outputs), "Shared UTXOs among selection results"
        self.inputs += outputs

    def add(self, group):
        self.insert(group.outputs)
        self.use_effective = not group.subtract
        self.weight += group.weight

    def add_inputs(self, outputs, subtract):
        self.insert(outputs)
        self.use_effective = not subtract
        self.weight += sum(4 * max(o.input_size, 0) for o in outputs)

    def merge(self, other):
        self.insert(other.inputs)
        self.target += other.target
        self.use_effective = self.use_effective or other.use_effective
        if self.algo == "manual":
            self.algo = other.algo
        self.weight += other.weight

    def selected(self):
        """What the inputs cover, measured as the groups were (with the bump discount)."""
        if self.use_effective:
            return sum(o.effective_value for o in self.inputs) + self.discount
        return sum(o.value for o in self.inputs)

    def less(self, other):
        if self.waste_value != other.waste_value:
            return self.waste_value < other.waste_value
        return len(self.inputs) > len(other.inputs)

    def clear(self):
        self.inputs, self.weight = [], 0

    def change(self, min_viable, change_fee):
        if self.use_effective:
            c = self.selected() - self.target - change_fee
        else:
            c = self.selected() - self.target
        return 0 if c < min_viable else c

    def waste(self, min_viable, change_cost, change_fee):
        assert self.inputs
        w = sum(o.fee - o.long_term_fee for o in self.inputs) - self.discount
        if self.change(min_viable, change_fee):
            return w + change_cost
        selected = self.selected()
        assert selected >= self.target
        return w + selected - self.target


def random_change_target(payment, change_fee, rng):
    if payment <= 25_000:
        return change_fee + CHANGE_TARGET_MIN
    upper = min(2 * payment, CHANGE_TARGET_MAX)
    return change_fee + CHANGE_TARGET_MIN + rng.below(upper - CHANGE_TARGET_MIN)


def shuffle(items, rng):
    for i in range(len(items), 1, -1):
        limit = (1 << 64) - (1 << 64) % i
        while True:
            draw = rng.fresh()
            if draw < limit:
                break
        j = draw % i
        items[i - 1], items[j] = items[j], items[i - 1]


# ---------------------------------------------------------------- algorithms

def branch_and_bound(pool, target, cost_of_change, max_weight):
    for g in pool:
        assert g.amount() > 0
    remaining = sum(g.amount() for g in pool)
    if not pool or remaining < target:
        return EMPTY
    pool.sort(key=lambda g: (-g.amount(), g.fee - g.long_term_fee))
    amt = [g.amount() for g in pool]
    cost = [g.fee - g.long_term_fee for g in pool]
    fee = [g.fee for g in pool]
    wt = [g.weight for g in pool]
    high_fee = pool[0].fee > pool[0].long_term_fee
    value = waste = weight = 0
    sel, best, best_waste, heavy, i = [], [], MAX_MONEY, False, 0
    for _ in range(100_000):
        back = False
        if value + remaining < target or value > target + cost_of_change or (high_fee and waste > best_waste):
            back = True
        elif weight > max_weight:
            heavy = back = True
        elif value >= target:
            if waste + value - target <= best_waste:
                best, best_waste = list(sel), waste + value - target
            back = True
        if back:
            if not sel:
                break
            last = sel.pop()
            remaining += sum(amt[last + 1:i])
            value -= amt[last]
            waste -= cost[last]
            weight -= wt[last]
            i = last + 1
            continue
        remaining -= amt[i]
        if not (sel and sel[-1] != i - 1 and amt[i - 1] == amt[i] and fee[i - 1] == fee[i]):
            sel.append(i)
            value += amt[i]
            waste += cost[i]
            weight += wt[i]
        i += 1
    if not best:
        return MAX_WEIGHT if heavy else EMPTY
    res = Result(target, "bnb")
    for p in best:
        res.add(pool[p])
    res.waste_value = res.waste(cost_of_change, cost_of_change, 0)
    assert res.waste_value == best_waste
    return res


def minimum_weight(pool, target, change_target, max_weight):
    pool.sort(key=lambda g: (-g.amount(), g.weight))
    n = len(pool)
    tail_amount, tail_min = [0] * n, [0] * n
    avail, least = 0, 2_147_483_647
    for p in range(n - 1, -1, -1):
        tail_amount[p], tail_min[p] = avail, least
        avail += pool[p].amount()
        least = min(least, pool[p].weight)
    total = target + change_target
    if n == 0 or avail < total:
        return EMPTY
    sel, amount, weight = [], 0, 0
    best, best_weight, best_amount = [], max_weight, MAX_MONEY
    nxt, tries, heavy, completed = 0, 0, False, True

    def deselect():
        nonlocal amount, weight
        last = sel.pop()
        amount -= pool[last].amount()
        weight -= pool[last].weight

    while True:
        t = nxt
        amount += pool[t].amount()
        weight += pool[t].weight
        sel.append(t)
        tries += 1
        nxt = t + 1
        move = "explore"
        lightest_tail = pool[t].weight <= tail_min[t]
        if amount + tail_amount[t] < total:
            move = "cut"
        elif weight > best_weight:
            heavy = heavy or weight > max_weight
            move = "cut" if lightest_tail else "shift"
        elif amount >= total:
            if weight < best_weight or (weight == best_weight and amount < best_amount):
                best, best_weight, best_amount = list(sel), weight, amount
            move = "shift"
        elif best:
            a = pool[t].amount()
            if weight + tail_min[t] * ((total - amount + a - 1) // a) > best_weight:
                move = "cut" if lightest_tail else "shift"
        if tries >= 100_000:
            completed = False
            break
        if nxt == n and move != "cut":
            move = "cut"
        if move == "cut":
            deselect()
            move = "shift"
        if move == "shift":
            done = False
            while True:
                if not sel:
                    done = True
                    break
                nxt = sel[-1] + 1
                deselect()
                again = False
                while pool[nxt - 1].amount() == pool[nxt].amount():
                    if nxt >= n - 1:
                        again = True
                        break
                    nxt += 1
                if not again:
                    break
            if done:
                break
    if not best:
        return MAX_WEIGHT if heavy else EMPTY
    res = Result(target, "cg")
    for p in best:
        res.add(pool[p])
    res.completed, res.tries = completed, tries
    return res


def single_random_draw(pool, target, change_fee, rng, max_weight):
    goal = target + change_fee + CHANGE_TARGET_MIN
    order = list(range(len(pool)))
    shuffle(order, rng)
    kept, amount, weight, heavy = [], 0, 0, False
    for drawn, pos in enumerate(order):
        kept.append((pool[pos].amount(), drawn, pos))
        amount += pool[pos].amount()
        weight += pool[pos].weight
        if weight > max_weight:
            heavy = True
            while kept and weight > max_weight:
                smallest = min(kept)
                kept.remove(smallest)
                amount -= pool[smallest[2]].amount()
                weight -= pool[smallest[2]].weight
        if amount >= goal:
            res = Result(target, "srd")
            for _, _, p in sorted(kept):
                res.add(pool[p])
            return res
    return MAX_WEIGHT if heavy else EMPTY


def best_subset(rng, groups, total_lower, goal, max_weight):
    n = len(groups)
    amounts, weights = [g.amount() for g in groups], [g.weight for g in groups]
    best_flags, best_total = [True] * n, total_lower
    for _ in range(1000):
        if best_total == goal:
            break
        inc = [False] * n
        total = weight = 0
        reached = False
        for pass_ in range(2):
            if reached:
                break
            # The first pass draws one bit per group, in order, whatever it includes.
            take = rng.bit_run(n) if pass_ == 0 else None
            for i in range(n):
                if (take[i] == 0) if pass_ == 0 else inc[i]:
                    continue
                total += amounts[i]
                weight += weights[i]
                inc[i] = True
                if total >= goal and weight <= max_weight:
                    reached = True
                    if total < best_total:
                        best_total, best_flags = total, list(inc)
                    total -= amounts[i]
                    weight -= weights[i]
                    inc[i] = False
    return best_flags, best_total


def knapsack(groups, target, change_target, rng, max_weight):
    res = Result(target, "knapsack")
    shuffle(groups, rng)
    lowest, applicable, total_lower, heavy = None, [], 0, False
    for g in groups:
        if g.weight > max_weight:
            heavy = True
            continue
        a = g.amount()
        if a == target:
            res.add(g)
            return res
        if a < target + change_target:
            applicable.append(g)
            total_lower += a
        elif lowest is None or a < lowest.amount():
            lowest = g
    if total_lower == target:
        for g in applicable:
            res.add(g)
        if res.weight <= max_weight:
            return res
        res.clear()
    if total_lower < target:
        if lowest is None:
            return MAX_WEIGHT if heavy else EMPTY
        res.add(lowest)
        return res
    applicable.sort(key=lambda g: (-g.amount(), g.fee - g.long_term_fee))
    flags, best = best_subset(rng, applicable, total_lower, target, max_weight)
    if best != target and total_lower >= target + change_target:
        flags, best = best_subset(rng, applicable, total_lower, target + change_target, max_weight)
    if lowest is not None and ((best != target and best < target + change_target) or lowest.amount() <= best):
        res.add(lowest)
        return res
    for g, f in zip(applicable, flags):
        if f:
            res.add(g)
    if res.weight > max_weight:
        if lowest is None:
            return MAX_WEIGHT
        res.clear()
        res.add(lowest)
    return res


# ---------------------------------------------------------------- random cases

class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK64

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n


def make_case(index):
    gen = SplitMix64(index)
    n = gen.below((8, 30, 100, 301)[gen.below(4)])
    rate = 1000 + gen.below(100_000)
    lt_mode = gen.below(3)
    if lt_mode == 0:
        lt_rate = rate
    elif lt_mode == 1:
        lt_rate = gen.below(rate)
    else:
        lt_rate = rate + 1 + gen.below(100_000)
    subtract = gen.below(4) == 0
    groups, ident = [], 0
    while ident < n:
        g = Group(lt_rate, subtract)
        for _ in range(min(n - ident, 2 + gen.below(2) if gen.below(5) == 0 else 1)):
            value = (gen.below(1000) + 1) << gen.below(28)
            size = INPUT_SIZES[gen.below(4)]
            depth = 0 if gen.below(4) == 0 else 1 + gen.below(100)
            out = Output(ident, value, size, depth, gen.below(2) == 1, rate)
            if depth == 0 and gen.below(3) == 0:
                out.add_bump(gen.below(5000))
            g.add(out)
            ident += 1
        groups.append(g.freeze())
    positive = [g for g in groups if g.amount() > 0]
    total = sum(g.amount() for g in positive)
    mode = gen.below(4)
    if mode == 0:
        target = 1 + gen.below(max(total, 1))
    elif mode == 1:
        target = sum(g.amount() for g in positive if gen.below(3) == 0) - gen.below(1000)
    elif mode == 2:
        target = total + gen.below(1000) - 500
    else:
        target = 1 + gen.below(100_000)
    target = max(target, 1)
    change_fee = fee_for_size(rate, 31 + gen.below(13))
    cost_of_change = change_fee + fee_for_size(lt_rate, 68)
    min_viable = gen.below(2 * cost_of_change + 1)
    weight_mode = gen.below(3)
    if weight_mode == 0:
        max_weight = 400_000
    elif weight_mode == 1:
        max_weight = sum(g.weight for g in positive) // (2 + gen.below(4))
    else:
        max_weight = gen.below(2000)
    return dict(groups=groups, positive=positive, target=target, change_fee=change_fee,
                cost_of_change=cost_of_change, min_viable=min_viable, max_weight=max_weight)


def describe(index, name, res, case):
    if isinstance(res, str):
        return "%d %s %s" % (index, name, res)
    if name == "bnb":
        waste = res.waste_value
    else:
        waste = res.waste(case["min_viable"], case["cost_of_change"], case["change_fee"])
    amount = sum(o.effective_value if res.use_effective else o.value for o in res.inputs)
    ids = ",".join(str(i) for i in sorted(o.ident for o in res.inputs))
    line = "%d %s ok %d %d %d %s" % (index, name, res.weight, amount, waste, ids)
    if name == "cg":
        line += " %d %d" % (res.tries, res.completed)
    return line


def run_case(index):
    case = make_case(index)
    rng = FastRandom()
    rng.bits(1 + index % 63)
    change_target = random_change_target(case["target"], case["change_fee"], rng)
    lines = ["%d target %d change_target %d max_weight %d" % (index, case["target"], change_target,
                                                                case["max_weight"])]
    pos = case["positive"]
    lines.append(describe(index, "bnb", branch_and_bound(list(pos), case["target"], case["cost_of_change"],
                                                         case["max_weight"]), case))
    lines.append(describe(index, "cg", minimum_weight(list(pos), case["target"], change_target,
                                                      case["max_weight"]), case))
    lines.append(describe(index, "srd", single_random_draw(pos, case["target"], case["change_fee"], rng,
                                                           case["max_weight"]), case))
    lines.append(describe(index, "knapsack", knapsack(list(case["groups"]), case["target"], change_target, rng,
                                                      case["max_weight"]), case))
    return lines



# ---------------------------------------------------------------- grouping and selection driving

MAX_OUTPUTS_PER_GROUP = 100
DEFAULT_MAX_TX_WEIGHT = 400_000
U64_MAX = (1 << 64) - 1
ERR_NOINPUTS = "Maximum transaction weight is less than transaction weight without inputs"
ERR_NOCHANGE = "Maximum transaction weight is too low, can not accommodate change output"
ERR_LONGCHAIN = ("Unconfirmed UTXOs are available, but spending them creates a chain of transactions that will be "
                 "rejected by the mempool")
ERR_BUMPFEE = ("Failed to calculate bump fees, because unconfirmed UTXOs depend on an enormous cluster of "
               "unconfirmed transactions.")
ERR_PRESHORT = ("The preselected coins total amount does not cover the transaction target. Please allow other "
                "inputs to be automatically selected or include more coins manually")
ERR_COMBINED = ("The combination of the pre-selected inputs and the wallet automatic inputs selection exceeds the "
                "transaction maximum weight. Please try sending a smaller amount or manually consolidating your "
                "wallet's UTXOs")
ERR_MAXWEIGHT = ("The inputs size exceeds the maximum weight. Please try sending a smaller amount or manually "
                 "consolidating your wallet's UTXOs")
ERROR_TAGS = {"": EMPTY, ERR_MAXWEIGHT: MAX_WEIGHT, ERR_NOINPUTS: "noinputs", ERR_NOCHANGE: "nochange",
              ERR_LONGCHAIN: "longchain", ERR_BUMPFEE: "bumpfee", ERR_PRESHORT: "preshort", ERR_COMBINED: "combined"}


class Error:
    """A failed selection: an empty text means only that nothing was found."""

    def __init__(self, text=""):
        self.text = text


def as_error(outcome):
    """The algorithms answer EMPTY or MAX_WEIGHT; the driver speaks in Error records."""
    if outcome == EMPTY:
        return Error()
    if outcome == MAX_WEIGHT:
        return Error(ERR_MAXWEIGHT)
    return outcome


class Settings:
    def __init__(self, **fields):
        self.__dict__.update(fields)


def ladder(limit_a, limit_d, spend_zero_conf, include_unsafe, reject_long_chains):
    """Rungs as ((min_conf_from_me, min_conf_from_others, max_ancestors, max_descendants, partial), mixing)."""
    a, d = max(1, limit_a), max(1, limit_d)
    rungs = [((1, 6, 0, 0, False), False), ((1, 1, 0, 0, False), True)]
    if not spend_zero_conf:
        return rungs
    rungs += [((0, 1, 2, 2, False), True), ((0, 1, min(4, a // 3), min(4, d // 3), False), True),
              ((0, 1, a // 2, d // 2, False), True), ((0, 1, a - 1, d - 1, True), True)]
    if include_unsafe:
        rungs.append(((0, 0, a - 1, d - 1, True), True))
    if not reject_long_chains:
        rungs.append(((0, 1, U64_MAX, U64_MAX, True), True))
    return rungs


def eligible(group, f):
    need = f[0] if group.from_me else f[1]
    return group.min_depth >= need and group.ancestors <= f[2] and group.descendants <= f[3]


class Lists:
    def __init__(self):
        self.positive, self.mixed = [], []


class ByType:
    def __init__(self):
        self.by_type, self.all = {}, Lists()

    def push(self, group, type_, insert_positive, insert_mixed):
        if not group.outputs:
            return
        lists = self.by_type.setdefault(type_, Lists())
        if insert_positive and group.amount() > 0:
            lists.positive.append(group)
            self.all.positive.append(group)
        if insert_mixed:
            lists.mixed.append(group)
            self.all.mixed.append(group)


def group_outputs(coins, settings, rungs, rejected):
    """coins: {type: [Output]}; returns {filter: ByType} and appends the groups no rung takes."""
    filtered = {}
    if not settings.avoid_partial:
        for type_ in sorted(coins):
            for out in coins[type_]:
                g = Group(settings.lt_rate, settings.subtract)
                g.add(out, out.ancestors, out.descendants)
                g.freeze()
                taken = set()
                for f, _ in rungs:
                    # Rungs with equal filters share one entry, which takes the group once.
                    if eligible(g, f) and f not in taken:
                        filtered.setdefault(f, ByType()).push(g, type_, True, True)
                        taken.add(f)
                if not taken:
                    rejected.append(g)
        return filtered

    def insert(groups, out, type_):
        lst = groups.setdefault((len(out.script), out.script, type_), [])
        if not lst or len(lst[-1].outputs) >= MAX_OUTPUTS_PER_GROUP:
            lst.append(Group(settings.lt_rate, settings.subtract))
        lst[-1].add(out, out.ancestors, out.descendants)

    all_groups, positive_groups = {}, {}
    for type_ in sorted(coins):
        for out in coins[type_]:
            if out.effective_value > 0:
                insert(positive_groups, out, type_)
            insert(all_groups, out, type_)
    for groups, positive_only in ((all_groups, False), (positive_groups, True)):
        for key in sorted(groups):
            lst = groups[key]
            for pos in range(len(lst) - 1, -1, -1):
                g = lst[pos].freeze() if not hasattr(lst[pos], "amt") else lst[pos]
                partial = pos == len(lst) - 1 and len(lst) > 1
                taken = set()
                for f, _ in rungs:
                    if not eligible(g, f) or (partial and not f[4]) or f in taken:
                        continue
                    filtered.setdefault(f, ByType()).push(g, key[2], positive_only, not positive_only)
                    taken.add(f)
                if not taken:
                    rejected.append(g)
    return filtered


def first_least(results):
    best = results[0]
    for r in results[1:]:
        if r.less(best):
            best = r
    return best


def run_algorithms(chain, target, lists, st):
    budget = st.max_weight - 4 * st.noinputs_size
    if budget <= 0:
        return Error(ERR_NOINPUTS)
    results, errors = [], []

    def keep(outcome):
        outcome = as_error(outcome)
        if isinstance(outcome, Error):
            if outcome.text:
                errors.append(outcome.text)
        else:
            results.append(outcome)

    if not st.subtract:
        keep(branch_and_bound(lists.positive, target, st.cost_of_change, budget))
    budget -= 4 * st.change_output_size
    if budget < 0 and not results:
        return Error(ERR_NOCHANGE)
    keep(knapsack(lists.mixed, target, st.change_target, st.rng, budget))
    if st.rate > 3 * st.lt_rate:
        keep(minimum_weight(lists.positive, target, st.change_target, budget))
    keep(single_random_draw(lists.positive, target, st.change_fee, st.rng, budget))
    if not results:
        return Error(errors[0] if errors else "")
    for r in results:
        unconfirmed = [o for o in r.inputs if o.depth <= 0]
        combined = chain(unconfirmed)
        if combined is None:
            return Error(ERR_BUMPFEE)
        discount = sum(o.bump for o in unconfirmed) - combined
        if discount > 0:
            r.discount = discount
        r.waste_value = r.waste(st.min_viable, st.cost_of_change, st.change_fee)
    return first_least(results)


def select_across_types(chain, target, groups, st, mixing):
    results = []
    for type_ in sorted(groups.by_type):
        r = run_algorithms(chain, target, groups.by_type[type_], st)
        if isinstance(r, Error):
            if r.text:
                return r
        else:
            results.append(r)
    if results:
        return first_least(results)
    if mixing and len(groups.by_type) > 1:
        return run_algorithms(chain, target, groups.all, st)
    return Error()


def select_by_eligibility(chain, coins, value, st):
    a, d = max(1, st.limit_a), max(1, st.limit_d)
    if st.avoid_partial and sum(len(v) for v in coins.values()) > MAX_OUTPUTS_PER_GROUP:
        for type_ in sorted(coins):
            shuffle(coins[type_], st.rng)
    rungs = ladder(st.limit_a, st.limit_d, st.spend_zero_conf, st.include_unsafe, st.reject_long_chains)
    rejected = []
    groups = group_outputs(coins, st, rungs, rejected)
    discarded = sum(g.amount() for g in rejected)
    long_chain = sum(g.amount() for g in rejected if g.ancestors >= a or g.descendants >= d)
    available = sum(o.value for v in coins.values() for o in v) - discarded
    if value > available:
        return Error(ERR_LONGCHAIN) if value < available + long_chain else Error()
    first_error = None
    for f, mixing in rungs:
        if f not in groups:
            continue
        r = select_across_types(chain, value, groups[f], st, mixing)
        if not isinstance(r, Error):
            return r
        if r.text and first_error is None:
            first_error = r.text
    return Error(first_error or "")


def select_for_spend(chain, coins, preselected, target, allow_other, st):
    pre_total = sum(o.value if st.subtract else o.effective_value for o in preselected)
    remainder = target - pre_total

    def manual(t):
        r = Result(t, "manual")
        r.add_inputs(preselected, st.subtract)
        return r

    if not allow_other and remainder > 0:
        return Error(ERR_PRESHORT)
    if remainder <= 0:
        if not preselected:
            return Error()
        r = manual(target)
        r.waste_value = r.waste(st.min_viable, st.cost_of_change, st.change_fee)
        return r
    total_value = sum(o.value for v in coins.values() for o in v)
    # The listing sums effective values before the ancestors' bump fees are charged.
    total_effective = sum(o.value - (o.fee - o.bump) for v in coins.values() for o in v)
    if remainder > (total_value if st.subtract else total_effective):
        return Error()
    r = select_by_eligibility(chain, coins, remainder, st)
    if isinstance(r, Error):
        return r
    if preselected:
        r.merge(manual(pre_total))
        r.waste_value = r.waste(st.min_viable, st.cost_of_change, st.change_fee)
        if r.weight > st.max_weight - 4 * st.noinputs_size:
            return Error(ERR_COMBINED)
    return r


DRIVE_SIZES = (148, 91, 68, 58, 107)  # by output type: legacy, p2sh-segwit, bech32, bech32m, unknown
SCRIPT_LENGTHS = (22, 23, 25, 34)


def make_drive_case(index):
    gen = SplitMix64(index + (1 << 40))
    n = gen.below((8, 30, 120, 301)[gen.below(4)])
    rate = 1000 + gen.below(100_000)
    lt_mode = gen.below(4)
    if lt_mode == 0:
        lt_rate = rate
    elif lt_mode == 1:
        lt_rate = gen.below(rate)
    elif lt_mode == 2:
        lt_rate = rate + 1 + gen.below(100_000)
    else:  # exactly a third: the minimum-weight search's threshold
        rate -= rate % 3
        lt_rate = rate // 3
    st = Settings(rate=rate, lt_rate=lt_rate, subtract=gen.below(4) == 0, avoid_partial=gen.below(2) == 1,
                  include_unsafe=gen.below(3) == 0, spend_zero_conf=gen.below(4) != 0,
                  reject_long_chains=gen.below(3) != 0)
    limits = gen.below(4)
    if limits == 0:
        st.limit_a, st.limit_d = 25, 25
    elif limits == 1:
        st.limit_a, st.limit_d = 0, 0
    else:
        st.limit_a, st.limit_d = 1 + gen.below(50), 1 + gen.below(50)
    nscripts = 1 + gen.below((2, 20, 300)[gen.below(3)])
    scripts = [bytes(gen.below(256) for _ in range(SCRIPT_LENGTHS[gen.below(4)])) for _ in range(nscripts)]
    huge_cluster = gen.below(50) == 0
    # Scripts of one output type each, so that one destination can exceed a group's 100 outputs.
    typed_scripts = gen.below(2) == 0
    # Wallets of confirmed coins only, where large destination groups pass the strict rungs.
    confirmed_only = gen.below(3) == 0

    def make_output(ident, preselected):
        type_ = gen.below(5)
        value = (gen.below(1000) + 1) << gen.below(28)
        depth = 0 if gen.below(4) == 0 else 1 + gen.below(100)
        from_me = gen.below(2) == 1
        script_index = gen.below(nscripts)
        script = scripts[script_index]
        if typed_scripts:
            type_ = script_index % 5
        if confirmed_only:
            depth = max(depth, 1)
        if preselected:
            depth, from_me = 0, False
        out = Output(ident, value, DRIVE_SIZES[type_], depth, from_me, rate)
        out.type, out.script = type_, script
        if depth == 0:
            wide = gen.below(4) == 0
            out.ancestors = gen.below(30 if wide else 3)
            out.descendants = gen.below(30 if wide else 3)
            if gen.below(3) == 0:
                out.add_bump(gen.below(5000))
            out.cluster = gen.below(3)
        return out

    coins = {}
    for ident in range(n):
        out = make_output(ident, False)
        coins.setdefault(out.type, []).append(out)
    preselected = [make_output(n + k, True) for k in range(gen.below(4) if gen.below(4) == 0 else 0)]
    allow_other = not preselected or gen.below(3) != 0
    st.change_output_size = 31 + gen.below(13)
    st.change_fee = fee_for_size(rate, st.change_output_size)
    st.cost_of_change = st.change_fee + fee_for_size(lt_rate, 68)
    st.min_viable = gen.below(2 * st.cost_of_change + 1)
    st.noinputs_size = 11 + 31 * (1 + gen.below(3))
    weight_mode = max(0, gen.below(6) - 2)
    listed = [o for t in sorted(coins) for o in coins[t]]  # listing order: by type, then as listed
    all_weight = sum(4 * o.input_size for o in listed)
    if weight_mode == 0:
        st.max_weight, st.cap = DEFAULT_MAX_TX_WEIGHT, None
    elif weight_mode == 1:
        st.cap = 4 * st.noinputs_size + all_weight // (2 + gen.below(4))
    elif weight_mode == 2:
        st.cap = gen.below(4000)
    else:
        st.cap = 4 * (st.noinputs_size + st.change_output_size) + gen.below(1000)
    if st.cap is not None:
        st.max_weight = st.cap
    total = sum(max(o.effective_value, 0) for o in listed)
    mode = gen.below(4)
    if mode == 0:
        target = 1 + gen.below(max(total, 1))
    elif mode == 1:
        target = sum(max(o.effective_value, 0) for o in listed if gen.below(3) == 0)
        target -= gen.below(1000)
    elif mode == 2:
        target = total + gen.below(1000) - 500
    else:
        target = 1 + gen.below(100_000)
    target = max(target, 1)
    return dict(settings=st, coins=coins, preselected=preselected, allow_other=allow_other, target=target,
                huge_cluster=huge_cluster)


def combined_bump_fee(case):
    """The pool's answer for a set of unconfirmed outpoints: shared ancestors (one per cluster) are
    paid once, at the dearest of the outpoints' own bump fees."""
    def answer(outputs):
        if case["huge_cluster"]:
            return None
        dearest = {}
        for o in outputs:
            dearest[o.cluster] = max(dearest.get(o.cluster, 0), o.bump)
        return sum(dearest.values())
    return answer


def run_drive_case(index):
    case = make_drive_case(index)
    st = case["settings"]
    st.rng = FastRandom()
    st.rng.bits(1 + index % 63)
    st.change_target = random_change_target(case["target"], st.change_fee, st.rng)
    r = select_for_spend(combined_bump_fee(case), case["coins"], case["preselected"], case["target"],
                         case["allow_other"], st)
    head = "%d drive target %d change_target %d" % (index, case["target"], st.change_target)
    if isinstance(r, Error):
        return [head, "%d drive %s" % (index, ERROR_TAGS.get(r.text, "other: " + r.text))]
    ids = ",".join(str(i) for i in sorted(o.ident for o in r.inputs))
    return [head, "%d drive ok %s %d %d %d %d %s" % (index, r.algo, r.weight, r.selected(), r.waste_value,
                                                      r.discount, ids)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", type=int, default=1_000,
                        help="number of cases (the unit test pins the digests of 1000 and of 10000)")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    parser.add_argument("--driving", type=int, default=1_000,
                        help="number of selection-driving cases (pinned for 1000 and 10000)")
    parser.add_argument("--dump", action="store_true", help="print every line instead of the digest")
    args = parser.parse_args()
    with multiprocessing.Pool(args.jobs) as pool:
        for name, run, count in (("cases", run_case, args.cases), ("selection-driving cases", run_drive_case,
                                                                     args.driving)):
            digest = hashlib.sha256()
            for lines in pool.imap(run, range(count), chunksize=8):
                for line in lines:
                    digest.update((line + "\n").encode())
                    if args.dump:
                        print(line)
            if not args.dump:
                print("# SHA-256 of the lines of %d %s" % (count, name))
                print(digest.hexdigest())


if __name__ == "__main__":
    main()
