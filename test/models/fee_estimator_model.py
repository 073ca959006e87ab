#!/usr/bin/env python3
"""Independent model of the block policy fee estimator and its estimates file.

Prints the values pinned by src/test/policy/fees_tests.cpp: the default bucket list, the
estimates of a few synthetic fee markets and the byte images (size and SHA-256) of the
estimates file. Python floats are IEEE doubles, so every sum and product below repeats the
estimator's arithmetic in the same order.
"""
import hashlib
import math
import struct
import sys


def default_buckets():
    b = []
    v = 1000.0
    while v <= 1e7:
        b.append(v)
        v *= 1.05
    b.append(1e99)
    return b


def bucket_index(buckets, rate):
    for i, bound in enumerate(buckets):
        if bound >= rate:
            return i
    return len(buckets) - 1


class Stats:
    def __init__(self, buckets, periods, decay, scale):
        n = len(buckets)
        self.buckets = buckets
        self.decay = decay
        self.scale = scale
        self.conf = [[0.0] * n for _ in range(periods)]
        self.fail = [[0.0] * n for _ in range(periods)]
        self.total = [0.0] * n
        self.feesum = [0.0] * n
        self.ring = [[0] * n for _ in range(scale * periods)]
        self.old = [0] * n

    def max_confirms(self):
        return self.scale * len(self.conf)

    def record_new(self, h, rate):
        b = bucket_index(self.buckets, rate)
        self.ring[h % self.max_confirms()][b] += 1
        return b

    def record_conf(self, n, rate):
        if n < 1:
            return
        periods = (n + self.scale - 1) // self.scale
        b = bucket_index(self.buckets, rate)
        for p in range(periods, len(self.conf) + 1):
            self.conf[p - 1][b] += 1
        self.total[b] += 1
        self.feesum[b] += rate

    def remove(self, e, s, b, in_block):
        ago = 0 if s == 0 else s - e
        if ago < 0:
            return
        if ago >= self.max_confirms():
            if self.old[b] > 0:
                self.old[b] -= 1
        else:
            slot = e % self.max_confirms()
            if self.ring[slot][b] > 0:
                self.ring[slot][b] -= 1
        if not in_block and ago >= self.scale:
            periods_ago = ago // self.scale
            i = 0
            while i < periods_ago and i < len(self.fail):
                self.fail[i][b] += 1
                i += 1

    def roll(self, h):
        slot = h % self.max_confirms()
        for b in range(len(self.old)):
            self.old[b] += self.ring[slot][b]
            self.ring[slot][b] = 0

    def decay_all(self):
        for rows in (self.conf, self.fail):
            for row in rows:
                for i in range(len(row)):
                    row[i] *= self.decay
        for i in range(len(self.feesum)):
            self.feesum[i] *= self.decay
        for i in range(len(self.total)):
            self.total[i] *= self.decay

    def median(self, target, suff, thresh, best):
        t = (target + self.scale - 1) // self.scale
        nconf = total = fail = partial = 0.0
        extra = 0
        top = len(self.buckets) - 1
        cur_near = cur_far = best_near = best_far = top
        found = False
        passing = True
        new_range = True
        need = suff / (1 - self.decay)
        mc = self.max_confirms()
        for b in range(top, -1, -1):
            if new_range:
                cur_near = b
                new_range = False
            cur_far = b
            nconf += self.conf[t - 1][b]
            partial += self.total[b]
            total += self.total[b]
            fail += self.fail[t - 1][b]
            for c in range(target, mc):
                if c > best:  # no such height yet
                    break
                extra += self.ring[(best - c) % mc][b]
            extra += self.old[b]
            if partial < need:
                continue
            partial = 0.0
            pct = nconf / (total + fail + extra)
            if pct < thresh:
                passing = False if passing else passing
                continue
            found = True
            passing = True
            nconf = total = fail = 0.0
            extra = 0
            best_near, best_far = cur_near, cur_far
            new_range = True
        med = -1.0
        lo, hi = min(best_near, best_far), max(best_near, best_far)
        txsum = 0.0
        for j in range(lo, hi + 1):
            txsum += self.total[j]
        if found and txsum != 0:
            txsum = txsum / 2
            for j in range(lo, hi + 1):
                if self.total[j] < txsum:
                    txsum -= self.total[j]
                else:
                    med = self.feesum[j] / self.total[j]
                    break
        return med

    def image(self):
        out = struct.pack('<d', self.decay) + struct.pack('<I', self.scale)
        out += vec(self.feesum) + vec(self.total)
        out += compact(len(self.conf)) + b''.join(vec(r) for r in self.conf)
        out += compact(len(self.fail)) + b''.join(vec(r) for r in self.fail)
        return out


def compact(n):
    if n < 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b'\xfd' + struct.pack('<H', n)
    return b'\xfe' + struct.pack('<I', n)


def vec(values):
    return compact(len(values)) + b''.join(struct.pack('<d', v) for v in values)


def round_half_away(x):
    return int(math.floor(x + 0.5))


class Estimator:
    def __init__(self):
        self.buckets = default_buckets()
        self.med = Stats(self.buckets, 24, .9952, 2)
        self.short = Stats(self.buckets, 12, .962, 1)
        self.long = Stats(self.buckets, 42, .99931, 24)
        self.best = 0
        self.first = 0
        self.hfirst = 0
        self.hbest = 0
        self.tracked = {}

    def horizons(self):
        return (self.med, self.short, self.long)

    def add(self, txid, fee, vsize, h, trackable=True):
        if txid in self.tracked or h != self.best or not trackable:
            return
        rate = float(fee * 1000 // vsize)
        b = [s.record_new(h, rate) for s in self.horizons()][0]
        self.tracked[txid] = (h, b)

    def untrack(self, txid, in_block):
        if txid not in self.tracked:
            return False
        e, b = self.tracked.pop(txid)
        for s in self.horizons():
            s.remove(e, self.best, b, in_block)
        return True

    def block(self, h, confirmed):
        if h <= self.best:
            return
        self.best = h
        for s in self.horizons():
            s.roll(h)
        for s in self.horizons():
            s.decay_all()
        counted = 0
        for (txid, fee, vsize, entry) in confirmed:
            if not self.untrack(txid, True):
                continue
            n = h - entry
            if n <= 0:
                continue
            rate = float(fee * 1000 // vsize)
            for s in self.horizons():
                s.record_conf(n, rate)
            counted += 1
        if self.first == 0 and counted > 0:
            self.first = self.best

    def recorded_span(self):
        return 0 if self.first == 0 else self.best - self.first

    def historical_span(self):
        if self.hfirst == 0 or self.best - self.hbest > 6048:
            return 0
        return self.hbest - self.hfirst

    def max_usable(self):
        return min(1008, max(self.recorded_span(), self.historical_span()) // 2)

    def combined(self, t, thresh, check_shorter):
        if t == 0 or t > 1008:
            return -1
        if t <= 12:
            est = self.short.median(t, 0.5, thresh, self.best)
        elif t <= 48:
            est = self.med.median(t, 0.1, thresh, self.best)
        else:
            est = self.long.median(t, 0.1, thresh, self.best)
        if check_shorter:
            if t > 48:
                m = self.med.median(48, 0.1, thresh, self.best)
                if m > 0 and (est == -1 or m < est):
                    est = m
            if t > 12:
                m = self.short.median(12, 0.5, thresh, self.best)
                if m > 0 and (est == -1 or m < est):
                    est = m
        return est

    def conservative(self, d):
        est = -1
        if d <= 12:
            est = self.med.median(d, 0.1, 0.95, self.best)
        if d <= 48:
            l = self.long.median(d, 0.1, 0.95, self.best)
            if l > est:
                est = l
        return est

    def smart(self, t, conservative):
        """(rate, returned target, reason)"""
        if t <= 0 or t > 1008:
            return (0, t, 0)
        if t == 1:
            t = 2
        t = min(t, self.max_usable())
        if t <= 1:
            return (0, t, 0)
        med = self.combined(t // 2, 0.6, True)
        reason = 1
        v = self.combined(t, 0.85, True)
        if v > med:
            med, reason = v, 2
        v = self.combined(2 * t, 0.95, not conservative)
        if v > med:
            med, reason = v, 3
        if conservative or med == -1:
            v = self.conservative(2 * t)
            if v > med:
                med, reason = v, 4
        return (0 if med < 0 else round_half_away(med), t, reason)

    def raw(self, t, thresh, horizon):
        s, suff = {'short': (self.short, 0.5), 'medium': (self.med, 0.1), 'long': (self.long, 0.1)}[horizon]
        if t < 1 or t > s.max_confirms() or thresh > 1:
            return 0
        m = s.median(t, suff, thresh, self.best)
        return 0 if m < 0 else round_half_away(m)

    def image(self):
        out = struct.pack('<iiI', 149900, 0, self.best)
        if self.recorded_span() > self.historical_span() // 2:
            out += struct.pack('<II', self.first, self.best)
        else:
            out += struct.pack('<II', self.hfirst, self.hbest)
        out += vec(self.buckets)
        out += self.med.image() + self.short.image() + self.long.image()
        return out


# Fee markets: per block, a few transactions at each of five fee rates (quintars per 1000 vbytes),
# each confirming after a delay fixed by its rate; "None" never confirms and leaves the pool by
# expiry after 30 blocks. One transaction per block is accepted untrackable (package).
MARKETS = {
    'steady': {25000: 1, 12000: 2, 6000: 4, 3000: 10, 1500: None},
    'congested': {60000: 1, 40000: 3, 20000: 8, 8000: 30, 2000: None},
}
BLOCKS = 300
PER_RATE = 3
VSIZE = 250


def lcg_stream(seed):
    state = seed
    while True:
        state = (state * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        yield state >> 33


def noisy_block(rng):
    """Eight transactions of rates spread over many buckets; higher rates tend to confirm
    sooner, with noise, and a tenth of them never confirm."""
    out = {}
    for _ in range(8):
        rate = 1000 + next(rng) % 60000
        r = next(rng) % 10
        delay = None if r == 0 else max(1, (70000 - rate) // 6000 + r - 3)
        out.setdefault(rate, []).append(delay)
    return out


def run_market(name, blocks=BLOCKS):
    rng = lcg_stream(29)
    est = Estimator()
    pending = []  # (txid, fee, vsize, entry, confirm_at or None, expire_at)
    txid = 0
    for h in range(1, blocks + 1):
        # Transactions enter at the current best height, before block h.
        if name == 'noisy':
            per_block = noisy_block(rng)
        else:
            per_block = {rate: [delay] * PER_RATE for rate, delay in MARKETS[name].items()}
        for rate, delay_list in sorted(per_block.items()):
            for delay in delay_list:
                txid += 1
                fee = rate * VSIZE // 1000
                est.add(txid, fee, VSIZE, h - 1)
                pending.append((txid, fee, VSIZE, h - 1, None if delay is None else h - 1 + delay, h - 1 + 30))
        txid += 1
        est.add(txid, 100000, VSIZE, h - 1, trackable=False)
        confirmed = [p[:4] for p in pending if p[4] == h]
        pending = [p for p in pending if p[4] != h]
        est.block(h, confirmed)
        for p in [p for p in pending if p[4] is None and p[5] == h]:
            est.untrack(p[0], False)
        pending = [p for p in pending if not (p[4] is None and p[5] == h)]
    return est


def main():
    b = default_buckets()
    print('buckets', len(b), repr(b[1]), repr(b[2]), repr(b[188]), 'bits188', hex(struct.unpack('<Q', struct.pack('<d', b[188]))[0]))
    fresh = Estimator().image()
    print('fresh image', len(fresh), hashlib.sha256(fresh).hexdigest())
    for name, blocks in (('steady', BLOCKS), ('congested', BLOCKS), ('noisy', BLOCKS), ('noisy', 7)):
        est = run_market(name, blocks)
        print('market', name, 'tracked', len(est.tracked), 'first', est.first, 'max usable', est.max_usable())
        for t in (1, 2, 3, 6, 12, 24, 48, 100, 1008):
            print('  smart', t, 'econ', est.smart(t, False), 'cons', est.smart(t, True))
        for hz, t, th in (('short', 1, 0.95), ('short', 3, 0.85), ('medium', 8, 0.95), ('long', 48, 0.5), ('long', 1008, 0.95), ('medium', 48, 1.0)):
            print('  raw', hz, t, th, est.raw(t, th, hz))
        img = est.image()
        print('  image', len(img), hashlib.sha256(img).hexdigest())
    return 0


if __name__ == '__main__':
    sys.exit(main())
