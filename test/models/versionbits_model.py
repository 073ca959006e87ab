#!/usr/bin/env python3
"""Independent model of the version-bits deployment state machine, for the version-bits tests.

Written from the description of the state machine (periods, forced lock-in before the maximum
activation height, minimum activation height, active duration, per-deployment threshold), with
Python's unbounded integers. It recomputes the whole history of every queried block from scratch,
without any cache, and prints the expected (state, since-height) of each scenario query as C++
table rows for src/test/validation/versionbits_tests.cpp.

Chains: block h has time T0 + 600 * h; the first `signals[p]` blocks of period p carry the
signalling version, the others 0x20000000.
"""

M = 2**31 - 1
T0 = 1_600_000_000
NO_TIMEOUT = 2**63 - 1
STATES = ["DEFINED", "STARTED", "LOCKED_IN", "ACTIVE", "FAILED", "EXPIRED"]


def mtp(h):
    times = [T0 + 600 * x for x in range(max(0, h - 10), h + 1)]
    times.sort()
    return times[len(times) // 2]


class Scenario:
    def __init__(self, name, length, start, timeout=NO_TIMEOUT, min_h=0, max_h=M, dur=M, thr=0,
                 period=2016, chain_thr=1815, bit=2, signals=None, top=0x20000000):
        self.__dict__.update(locals())
        self.signals = signals or {}

    def version(self, h):
        p, pos = divmod(h, self.period)
        if pos < self.signals.get(p, 0):
            return (self.top | (1 << self.bit)) & 0xFFFFFFFF
        return 0x20000000

    def condition(self, h):
        v = self.version(h)
        return (v & 0xE0000000) == 0x20000000 and (v >> self.bit) & 1 == 1

    def threshold(self):
        return self.thr if self.thr > 0 else self.chain_thr

    def period_states(self, last_height):
        """States of every period whose first block is at most last_height + 1, in order."""
        P = self.period
        state, activation = "DEFINED", None
        states = {0: "DEFINED"}  # state of the period starting at height 0
        end = P - 1  # last block of the period whose successor period we compute
        while end <= last_height:
            nxt = state
            if state == "DEFINED":
                if mtp(end) >= self.start:
                    nxt = "STARTED"
            elif state == "STARTED":
                count = sum(1 for x in range(end - P + 1, end + 1) if self.condition(x))
                if count >= self.threshold():
                    nxt = "LOCKED_IN"
                elif self.max_h == M or end + 1 < self.max_h - P:
                    if mtp(end) >= self.timeout:
                        nxt = "FAILED"
                else:
                    nxt = "LOCKED_IN"
            elif state == "LOCKED_IN":
                if end + 1 >= self.min_h:
                    nxt = "ACTIVE"
                    activation = end + 1
            elif state == "ACTIVE":
                if self.dur != M and end + 1 >= activation + self.dur:
                    nxt = "EXPIRED"
            state = nxt
            states[end + 1] = state
            end += P
        return states

    def query(self, prev_height):
        """(state, since) of the block after the block at prev_height (-1: no block)."""
        if self.start == -1:
            return "ACTIVE", 0
        if self.start == -2:
            return "FAILED", 0
        if prev_height < 0:
            return "DEFINED", 0
        P = self.period
        states = self.period_states(prev_height)
        first = (prev_height + 1) // P * P
        state = states[first]
        if state == "DEFINED":
            return state, 0
        since = first
        while since - P >= P and states[since - P] == state:
            since -= P
        return state, since


def scenarios():
    P = 2016
    return [
        # Plain signalling: 1815 of 2016 lock in, 1814 do not; a timeout ends it.
        (Scenario("threshold_reached", 5 * P, start=T0, signals={1: 1815}), [-1, 0, P - 1, 2 * P - 1, 3 * P - 1, 4 * P - 1]),
        (Scenario("threshold_missed", 4 * P, start=T0, signals={1: 1814}), [2 * P - 1, 3 * P - 1]),
        (Scenario("timeout", 4 * P, start=T0, timeout=T0 + 600 * (2 * P)), [P - 1, 2 * P - 1, 3 * P - 1, 4 * P - 1]),
        (Scenario("start_later", 3 * P, start=T0 + 600 * (P + 5)), [P - 1, 2 * P - 1, 3 * P - 1]),
        (Scenario("always_active", P, start=-1), [-1, 0, P - 1]),
        (Scenario("never_active", P, start=-2), [-1, P - 1]),
        # Forced lock-in: the period ending at 38,303 locks in whatever the count.
        (Scenario("forced_lock_in", 21 * P, start=T0, max_h=40320),
         [36287 - P, 36287, 38303, 40319, 21 * P - 1]),
        # Locked in at 4,032 but held back until the first boundary at or above 10,000.
        (Scenario("min_activation_delay", 6 * P, start=T0, min_h=10000, signals={1: 2016}),
         [2 * P - 1, 4 * P - 1, 10079, 10080, 6 * P - 1]),
        # Active from 10,080 for 4,032 blocks: expired from the period starting at 14,112.
        (Scenario("expiry", 8 * P, start=T0, min_h=10080, dur=4032, signals={1: 1900}),
         [4 * P - 1, 10079, 12095, 14111, 8 * P - 1]),
        # A duration whose sum with the activation height leaves 32 bits never expires early.
        (Scenario("long_duration", 8 * P, start=T0, min_h=10080, dur=(M // P) * P, signals={1: 1900}),
         [10079, 14111, 8 * P - 1]),
        # The deployment's own threshold: 1 is one block, 0 falls back to the chain's.
        (Scenario("threshold_one", 3 * P, start=T0, thr=1, signals={1: 1}), [2 * P - 1, 3 * P - 1]),
        (Scenario("threshold_zero", 3 * P, start=T0, thr=0, signals={1: 1}), [2 * P - 1]),
        # Top bits 010: no block counts.
        (Scenario("top_bits_010", 3 * P, start=T0, signals={1: 2016}, top=0x40000000), [2 * P - 1, 3 * P - 1]),
    ]


def main():
    for scenario, queries in scenarios():
        for h in queries:
            state, since = scenario.query(h)
            print(f'        {{"{scenario.name}", {h}, DeploymentThresholdState::{state}, {since}}},')


if __name__ == "__main__":
    main()
