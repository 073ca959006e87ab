#!/usr/bin/env python3
"""The chain-state commands on the cached chain, every expected value computed in Python from blocks the
test decodes itself: transaction statistics of the chain, block statistics of a block of Python-built
spends, single unspent outputs, the unspent-output set digests (serialized hash and MuHash), the set scan,
chain verification, the script-thread switch, validity overrides, deployment information and prune
locks."""

from decimal import Decimal

from test_framework.blocktools import (ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, OP_RETURN, block_subsidy,
                                       spend_anyone_can_spend)
from test_framework.messages import COIN, CBlock, COutPoint, from_bytes, hash_from_hex, hash_hex
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

utxo_digest = load("utxo_digest")
descriptor_checksum = load("descriptor_checksum")

MAX_MONEY = 21_000_000 * COIN


def compact_size_len(n):
    return 1 if n < 253 else 3 if n <= 0xFFFF else 5 if n <= 0xFFFFFFFF else 9


def size_record(script):
    return 8 + compact_size_len(len(script)) + len(script) + 41


def unspendable(script):
    return (len(script) > 0 and script[0] == OP_RETURN) or len(script) > 10_000


def truncated_median(values):
    values = sorted(values)
    if not values:
        return 0
    n = len(values)
    if n % 2:
        return values[n // 2]
    total = values[n // 2 - 1] + values[n // 2]
    return int(total / 2)


def percentiles(pairs, total_weight):
    result = [0] * 5
    if not pairs:
        return result
    pairs = sorted(pairs)
    t = float(total_weight)
    thresholds = [t / 10, t * 0.25, 0.5 * t, 3 * t * 0.25, (t * 9) / 10]
    cumulative, nxt = 0, 0
    for rate, weight in pairs:
        cumulative += weight
        while nxt < 5 and float(cumulative) >= thresholds[nxt]:
            result[nxt] = rate
            nxt += 1
    while nxt < 5:
        result[nxt] = pairs[-1][0]
        nxt += 1
    return result


def median_time_past(times, height):
    window = sorted(times[max(0, height - 10):height + 1])
    return window[len(window) // 2]


class ChainModel:
    """Blocks decoded by the test and the unspent-output set they leave."""

    def __init__(self):
        self.blocks = []
        self.hashes = []
        self.coins = {}  # (txid bytes, n) -> (height, coinbase, amount, script)

    def connect(self, block_hash, block):
        height = len(self.blocks)
        spent = []
        for tx in block.vtx:
            if not tx.is_coinbase():
                for txin in tx.vin:
                    spent.append(self.coins.pop((txin.prevout.hash, txin.prevout.n)))
            for n, out in enumerate(tx.vout):
                if height > 0 and not unspendable(out.scriptPubKey):
                    self.coins[(tx.txid, n)] = (height, tx.is_coinbase(), out.nValue, out.scriptPubKey)
        self.blocks.append(block)
        self.hashes.append(block_hash)
        return spent

    def times(self):
        return [b.nTime for b in self.blocks]

    def digest_records(self):
        return [(txid, n, h, cb, amount, script) for (txid, n), (h, cb, amount, script) in self.coins.items()]


def block_stats(block, height, block_hash, spent_per_tx, subsidy, mtp):
    """Every getblockstats member from the decoded block and the coins its inputs spent."""
    ins = outs = utxos = size_inc = size_inc_actual = 0
    total_out = total_size = total_weight = totalfee = 0
    swtxs = swtotal_size = swtotal_weight = 0
    fees, sizes, pairs = [], [], []
    feerates = []
    for i, tx in enumerate(block.vtx):
        outs += len(tx.vout)
        tx_out = 0
        for out in tx.vout:
            tx_out += out.nValue
            size_inc += size_record(out.scriptPubKey)
            if height == 0 or unspendable(out.scriptPubKey):
                continue
            utxos += 1
            size_inc_actual += size_record(out.scriptPubKey)
        if tx.is_coinbase():
            continue
        ins += len(tx.vin)
        total_out += tx_out
        size = len(tx.serialize())
        weight = tx.weight()
        sizes.append(size)
        total_size += size
        total_weight += weight
        if tx.has_witness():
            swtxs += 1
            swtotal_size += size
            swtotal_weight += weight
        tx_in = 0
        for amount, script in spent_per_tx[i - 1]:
            tx_in += amount
            size_inc -= size_record(script)
            size_inc_actual -= size_record(script)
        fee = tx_in - tx_out
        fees.append(fee)
        totalfee += fee
        rate = (fee * 4) // weight
        feerates.append(rate)
        pairs.append((rate, weight))
    txs = len(block.vtx)
    return {
        "avgfee": totalfee // (txs - 1) if txs > 1 else 0,
        "avgfeerate": (totalfee * 4) // total_weight if total_weight else 0,
        "avgtxsize": total_size // (txs - 1) if txs > 1 else 0,
        "blockhash": block_hash,
        "feerate_percentiles": percentiles(pairs, total_weight),
        "height": height,
        "ins": ins,
        "maxfee": max(fees, default=0),
        "maxfeerate": max(feerates, default=0),
        "maxtxsize": max(sizes, default=0),
        "medianfee": truncated_median(fees),
        "mediantime": mtp,
        "mediantxsize": truncated_median(sizes),
        "minfee": min(fees, default=0),
        "minfeerate": min(feerates, default=0),
        "mintxsize": min(sizes, default=0),
        "outs": outs,
        "subsidy": subsidy,
        "swtotal_size": swtotal_size,
        "swtotal_weight": swtotal_weight,
        "swtxs": swtxs,
        "time": block.nTime,
        "total_out": total_out,
        "total_size": total_size,
        "total_weight": total_weight,
        "totalfee": totalfee,
        "txs": txs,
        "utxo_increase": outs - ins,
        "utxo_size_inc": size_inc,
        "utxo_increase_actual": utxos - ins,
        "utxo_size_inc_actual": size_inc_actual,
    }


def amount(value):
    return Decimal(value) / COIN


class BlockchainStateTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        self.extra_args = [[], ["-coinstatsindex"]]

    def run_test(self):
        node = self.nodes[0]
        self.model = ChainModel()
        for height in range(node.getblockcount() + 1):
            block_hash = node.getblockhash(height)
            self.model.connect(block_hash, from_bytes(CBlock, bytes.fromhex(node.getblock(block_hash, 0))))
        self.check_coinstats_index(self.nodes[1])
        self.check_chaintxstats(node)
        self.check_blockstats_and_txout(node)
        self.check_utxo_set(node)
        self.check_scan(node)
        self.check_verify_and_threads(node)
        self.check_overrides(node)
        self.check_deployments(node)
        self.check_prune_locks(node)
        self.check_mempool(node)
        self.check_thread_switch(node)

    def check_coinstats_index(self, node):
        wait_until(lambda: node.getindexinfo()["coinstatsindex"]["synced"], what="coin statistics index sync")
        tip = len(self.model.blocks) - 1
        for height in (0, 1, 150, tip):
            records = [r for r in self.model.digest_records() if r[2] <= height]
            info = node.gettxoutsetinfo("muhash", height)
            assert_equal(info["muhash"], utxo_digest.muhash_digest(records))
            assert_equal((info["height"], info["bestblock"], info["txouts"]), (height, self.model.hashes[height], len(records)))
            assert_equal(info["total_amount"], amount(sum(r[4] for r in records)))
            block = self.model.blocks[height]
            coinbase = sum(o.nValue for o in block.vtx[0].vout)
            scripts = sum(o.nValue for tx in block.vtx for o in tx.vout if unspendable(o.scriptPubKey))
            expected = {"prevout_spent": 0, "coinbase": amount(0 if height == 0 else coinbase),
                        "new_outputs_ex_coinbase": 0,
                        "unspendable": amount(coinbase if height == 0 else scripts + block_subsidy(height) - coinbase),
                        "unspendables": {"genesis_block": amount(coinbase if height == 0 else 0), "bip30": 0,
                                         "scripts": amount(0 if height == 0 else scripts),
                                         "unclaimed_rewards": amount(0 if height == 0 else block_subsidy(height) - coinbase)}}
            assert_equal(info["block_info"], expected)
            assert "transactions" not in info and "disk_size" not in info
        walked = node.gettxoutsetinfo("muhash", None, False)
        assert_equal(walked["muhash"], node.gettxoutsetinfo("muhash")["muhash"])
        assert "block_info" not in walked
        assert_raises_rpc_error(-8, "hash_serialized_3 hash type cannot be queried for a specific block",
                                node.gettxoutsetinfo, "hash_serialized_3", 5)
        assert_raises_rpc_error(-8, "Cannot set use_index to false when querying for a specific block",
                                node.gettxoutsetinfo, "muhash", 5, False)
        self.stop_node(1)

    def check_chaintxstats(self, node):
        times = self.model.times()
        tip = len(times) - 1
        for end, nblocks in ((tip, None), (tip, 0), (tip, tip - 1), (1, None), (200, 50)):
            args = [] if nblocks is None else [nblocks]
            if end != tip:
                args = [nblocks, self.model.hashes[end]]
            got = node.getchaintxstats(*args)
            count = min(2_592_000 // 600, end - 1) if nblocks is None else nblocks
            count = max(count, 0)
            # Coinbase-only blocks: the chain holds height + 1 transactions.
            expected = {"time": times[end], "txcount": end + 1, "window_final_block_hash": self.model.hashes[end],
                        "window_final_block_height": end, "window_block_count": count}
            if count > 0:
                interval = median_time_past(times, end) - median_time_past(times, end - count)
                expected["window_interval"] = interval
                expected["window_tx_count"] = count
                if interval > 0:
                    expected["txrate"] = got["txrate"]
                    assert abs(float(got["txrate"]) - count / interval) < 1e-12
            assert_equal(got, expected)
        assert_raises_rpc_error(-8, "Invalid block count: should be between 0 and the block's height - 1",
                                node.getchaintxstats, tip)
        assert_raises_rpc_error(-5, "Block not found", node.getchaintxstats, 1, "00" * 32)

    def spend(self, coin_keys, outputs):
        return spend_anyone_can_spend([COutPoint(txid, n) for txid, n in coin_keys], outputs)

    def mine(self, node, txs):
        block_hash = node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [tx.serialize().hex() for tx in txs])["hash"]
        block = from_bytes(CBlock, bytes.fromhex(node.getblock(block_hash, 0)))
        spent = []
        for tx in block.vtx[1:]:
            before = dict(self.model.coins)
            spent.append([before[(i.prevout.hash, i.prevout.n)][2:] for i in tx.vin])
        self.model.connect(block_hash, block)
        return block_hash, block, spent

    def mature_coinbase_keys(self, count):
        keys = sorted((v[0], k) for k, v in self.model.coins.items() if v[1] and v[2] > 0)
        return [k for _, k in keys[:count]]

    def check_blockstats_and_txout(self, node):
        k1, k2, k3, k4 = self.mature_coinbase_keys(4)
        v = lambda k: self.model.coins[k][2]
        txs = [
            self.spend([k1], [(v(k1) - 1_000, ANYONE_CAN_SPEND_SPK)]),
            self.spend([k2, k3], [(v(k2) - 5_000, ANYONE_CAN_SPEND_SPK), (v(k3) - 2_345, bytes([0x51] * 30)),
                                  (0, bytes([OP_RETURN, 2, 7, 7]))]),
            self.spend([k4], [(v(k4) - 249, bytes([0x52]))]),
        ]
        block_hash, block, spent = self.mine(node, txs)
        height = len(self.model.blocks) - 1
        expected = block_stats(block, height, block_hash, spent, block_subsidy(height),
                               median_time_past(self.model.times(), height))
        assert_equal(node.getblockstats(height), expected)
        assert_equal(node.getblockstats(block_hash, ["time", "avgfee", "time"]),
                     {"avgfee": expected["avgfee"], "time": expected["time"]})
        for name in expected:
            assert_equal(node.getblockstats(height, [name]), {name: expected[name]})
        assert_raises_rpc_error(-8, "Invalid selected statistic 'nope'", node.getblockstats, height, ["height", "nope"])
        assert_raises_rpc_error(-8, "Target block height %d after current tip %d" % (height + 1, height),
                                node.getblockstats, height + 1)
        genesis = node.getblockstats(0)
        assert_equal((genesis["utxo_increase"], genesis["utxo_increase_actual"], genesis["ins"]),
                     (len(self.model.blocks[0].vtx[0].vout), 0, 0))

        # Outputs of the new block and the coins they spent.
        tx = txs[1]
        out = node.gettxout(tx.txid_hex, 1)
        assert_equal(out["bestblock"], block_hash)
        assert_equal(out["confirmations"], 1)
        assert_equal(out["value"], amount(tx.vout[1].nValue))
        assert_equal(out["scriptPubKey"]["hex"], tx.vout[1].scriptPubKey.hex())
        assert_equal(out["coinbase"], False)
        assert_equal(node.gettxout(tx.txid_hex, 2), None)  # OP_RETURN never enters the set
        assert_equal(node.gettxout(hash_hex(k1[0]), k1[1]), None)
        assert_equal(node.gettxout(hash_hex(k1[0]), k1[1], False), None)
        first = self.mature_coinbase_keys(1)[0]
        coin = node.gettxout(hash_hex(first[0]), first[1], False)
        assert_equal(coin["confirmations"], height - self.model.coins[first][0] + 1)
        assert_equal(coin["coinbase"], True)
        assert_raises_rpc_error(-1, "JSON integer out of range", node.gettxout, tx.txid_hex, 4294967296)
        self.spends = txs

    def check_utxo_set(self, node):
        records = self.model.digest_records()
        info = node.gettxoutsetinfo()
        assert_equal(info["height"], len(self.model.blocks) - 1)
        assert_equal(info["bestblock"], self.model.hashes[-1])
        assert_equal(info["txouts"], len(records))
        assert_equal(info["bogosize"], sum(50 + len(r[5]) for r in records))
        assert_equal(info["hash_serialized_3"], utxo_digest.digest(records))
        assert_equal(info["total_amount"], amount(sum(r[4] for r in records)))
        assert_equal(info["transactions"], len({r[0] for r in records}))
        assert "muhash" not in info and "block_info" not in info
        muhash = node.gettxoutsetinfo("muhash")
        assert_equal(muhash["muhash"], utxo_digest.muhash_digest(records))
        assert "hash_serialized_3" not in node.gettxoutsetinfo("none")
        assert_raises_rpc_error(-8, "'MuHash' is not a valid hash_type", node.gettxoutsetinfo, "MuHash")
        assert_raises_rpc_error(-8, "Querying specific block heights requires coinstatsindex",
                                node.gettxoutsetinfo, "muhash", 5)

    def check_scan(self, node):
        height = len(self.model.blocks) - 1
        raw = bytes([0x51] * 30)
        desc = "raw(%s)" % raw.hex()
        desc = desc + "#" + descriptor_checksum.checksum(desc)
        result = node.scantxoutset("start", [desc])
        wanted = sorted((k, c) for k, c in self.model.coins.items() if c[3] == raw)
        assert_equal(result["success"], True)
        assert_equal(result["txouts"], len(self.model.coins))
        assert_equal(result["height"], height)
        assert_equal(result["bestblock"], self.model.hashes[-1])
        assert_equal([(u["txid"], u["vout"], u["desc"], u["height"], u["confirmations"], u["coinbase"],
                       u["blockhash"]) for u in result["unspents"]],
                     [(hash_hex(k[0]), k[1], desc, c[0], height - c[0] + 1, c[1], self.model.hashes[c[0]])
                      for k, c in wanted])
        everyone = node.scantxoutset("start", ["addr(%s)" % ANYONE_CAN_SPEND_ADDRESS, {"desc": desc, "range": 5}])
        matching = sorted(k for k, c in self.model.coins.items() if c[3] in (raw, ANYONE_CAN_SPEND_SPK))
        assert_equal([(hash_from_hex(u["txid"]), u["vout"]) for u in everyone["unspents"]], matching)
        assert_equal(everyone["total_amount"], amount(sum(self.model.coins[k][2] for k in matching)))
        empty = node.scantxoutset("start", [])
        assert_equal((empty["unspents"], empty["success"], empty["total_amount"]), ([], True, 0))
        assert_equal(node.scantxoutset("status"), None)
        assert_equal(node.scantxoutset("abort"), False)
        assert_raises_rpc_error(-8, "Invalid action 'Start'", node.scantxoutset, "Start")
        assert_raises_rpc_error(-1, "scanobjects argument is required for the start action", node.scantxoutset, "start")
        assert_raises_rpc_error(-8, "Range is too large", node.scantxoutset, "start",
                                [{"desc": "addr(%s)" % ANYONE_CAN_SPEND_ADDRESS, "range": [0, 1000000]}])

    def check_verify_and_threads(self, node):
        for args in ((), (0,), (1,), (2,), (3,), (4,), (-2,), (7,), (4, 0), (3, -1), (4, 100000)):
            assert_equal(node.verifychain(*args), True)
        info = node.scriptthreadsinfo()
        if info["enabled"]:
            node.setscriptthreadsenabled(False)
            assert_equal(node.scriptthreadsinfo(), {"enabled": False, "num_script_check_threads": 1})
            node.setscriptthreadsenabled(True)
            assert_equal(node.scriptthreadsinfo(), info)
        else:
            assert_raises_rpc_error(-1, "Script verification threads are disabled (single core machine or -par=<-<numcores>)",
                                    node.setscriptthreadsenabled, True)

    def check_overrides(self, node):
        tip = node.getbestblockhash()
        height = node.getblockcount()
        parent = node.getblockhash(height - 1)
        node.invalidateblock(tip)
        assert_equal(node.getbestblockhash(), parent)
        assert_equal(node.getblockcount(), height - 1)
        node.reconsiderblock(tip)
        assert_equal(node.getbestblockhash(), tip)
        # A competing tip of equal work, mined after the first was set aside.
        node.invalidateblock(tip)
        node.setmocktime(self.model.blocks[-1].nTime + 600)
        other = node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)[0]
        assert other != tip
        node.reconsiderblock(tip)
        statuses = {t["hash"]: t["status"] for t in node.getchaintips()}
        assert_equal({statuses[tip], statuses[other]}, {"active", "valid-fork"})
        for target in (other, tip, other):
            node.preciousblock(target)
            assert_equal(node.getbestblockhash(), target)
        # Genesis cannot be invalidated; unknown hashes are refused.
        node.invalidateblock(node.getblockhash(0))
        assert_equal(node.getbestblockhash(), other)
        # A failure mark is stored and outlives a restart.
        node.invalidateblock(other)
        assert_equal(node.getbestblockhash(), tip)
        self.restart_node(0)
        assert_equal(node.getbestblockhash(), tip)
        assert_equal({t["hash"]: t["status"] for t in node.getchaintips()}[other], "invalid")
        for command in (node.invalidateblock, node.reconsiderblock, node.preciousblock):
            assert_raises_rpc_error(-5, "Block not found", command, "11" * 32)
            assert_raises_rpc_error(-8, "blockhash must be of length 64 (not 3, for 'abc')", command, "abc")

    def check_deployments(self, node):
        tip = node.getbestblockhash()
        info = node.getdeploymentinfo()
        assert_equal(info["hash"], tip)
        assert_equal(info["height"], node.getblockcount())
        deployments = info["deployments"]
        for name in ("bip34", "bip66", "bip65", "csv"):
            assert_equal(deployments[name], {"type": "buried", "active": True, "height": 1})
        assert_equal(deployments["segwit"], {"type": "buried", "active": True, "height": 0})
        assert_equal(list(deployments)[:5], ["bip34", "bip66", "bip65", "csv", "segwit"])
        genesis = node.getdeploymentinfo(node.getblockhash(0))
        assert_equal(genesis["deployments"]["bip34"]["active"], True)
        assert_equal(genesis["deployments"]["testdummy"]["bip9"]["status"], "defined")
        assert_raises_rpc_error(-5, "Block not found", node.getdeploymentinfo, "22" * 32)
        assert_raises_rpc_error(-8, "blockhash must be of length 64 (not 63, for '%s')" % ("2" * 63),
                                node.getdeploymentinfo, "2" * 63)

    def check_prune_locks(self, node):
        assert_equal(node.listprunelocks(), {"prune_locks": []})
        assert_equal(node.setprunelock("a", {"desc": "from 100", "height": 100}), {"success": True})
        assert_equal(node.setprunelock("b", {"desc": "range", "height": [0, 100], "temporary": True}), {"success": True})
        locks = sorted(node.listprunelocks()["prune_locks"], key=lambda lock: lock["id"])
        assert_equal(locks, [{"id": "a", "desc": "from 100", "height": [100], "temporary": False},
                             {"id": "b", "desc": "range", "height": [0, 100], "temporary": True}])
        assert_raises_rpc_error(-8, 'id "*" only makes sense when deleting', node.setprunelock, "*", {"desc": "x", "height": 1})
        assert_raises_rpc_error(-3, "Invalid start height", node.setprunelock, "c", {"desc": "x", "height": [None, 5]})
        assert_raises_rpc_error(-3, "Invalid end height", node.setprunelock, "c", {"desc": "x", "height": [1, "5"]})
        assert_raises_rpc_error(-3, "Unexpected key extra", node.setprunelock, "c", {"desc": "x", "extra": 1})
        assert_raises_rpc_error(-3, "JSON value of type number for field desc is not of expected type string",
                                node.setprunelock, "c", {"desc": 5})
        assert_equal(node.setprunelock("c", {}), {"success": False})
        assert_equal(node.setprunelock("a", {"height": None}), {"success": True})
        assert_equal(node.setprunelock("*", {}), {"success": True})
        assert_equal(node.listprunelocks(), {"prune_locks": []})
        assert_raises_rpc_error(-1, "Cannot prune blocks because node is not in prune mode.", node.pruneblockchain, -5)

    def check_mempool(self, node):
        height = node.getblockcount()
        tip = node.getbestblockhash()
        key = sorted((c[0], k) for k, c in self.model.coins.items()
                     if c[1] and c[3] == ANYONE_CAN_SPEND_SPK and height - c[0] >= 4320)[0][1]
        value = self.model.coins[key][2]
        parent = self.spend([key], [(value - 10_000, ANYONE_CAN_SPEND_SPK)])
        child = self.spend([(parent.txid, 0)], [(value - 30_000, ANYONE_CAN_SPEND_SPK)])
        node.sendrawtransaction(parent.serialize().hex())
        node.sendrawtransaction(child.serialize().hex())
        # The parent's output is spent in the pool: gone with the pool, there without it (it is not confirmed).
        assert_equal(node.gettxout(parent.txid_hex, 0), None)
        assert_equal(node.gettxout(parent.txid_hex, 0, False), None)
        out = node.gettxout(child.txid_hex, 0)
        assert_equal((out["bestblock"], out["confirmations"], out["coinbase"], out["value"]),
                     (tip, 0, False, amount(value - 30_000)))
        assert_equal(node.gettxout(child.txid_hex, 0, False), None)
        # The confirmed coin the parent spends: hidden by the pool, shown without it.
        assert_equal(node.gettxout(hash_hex(key[0]), key[1]), None)
        assert_equal(node.gettxout(hash_hex(key[0]), key[1], False)["confirmations"], height - self.model.coins[key][0] + 1)

        desc = "addr(%s)" % ANYONE_CAN_SPEND_ADDRESS
        events = node.getdescriptoractivity([], [desc])["activity"]
        expected = [
            {"type": "spend", "amount": amount(value), "spend_txid": parent.txid_hex, "spend_vin": 0,
             "prevout_txid": hash_hex(key[0]), "prevout_vout": key[1]},
            {"type": "receive", "amount": amount(value - 10_000), "txid": parent.txid_hex, "vout": 0},
            {"type": "spend", "amount": amount(value - 10_000), "spend_txid": child.txid_hex, "spend_vin": 0,
             "prevout_txid": parent.txid_hex, "prevout_vout": 0},
            {"type": "receive", "amount": amount(value - 30_000), "txid": child.txid_hex, "vout": 0},
        ]
        assert_equal([{k: v for k, v in e.items() if not k.endswith("_spk")} for e in events], expected)
        assert_equal(node.getdescriptoractivity([], [desc], False), {"activity": []})

    def check_thread_switch(self, node):
        self.restart_node(0, ["-par=1"])
        assert_equal(node.scriptthreadsinfo(), {"enabled": False, "num_script_check_threads": 1})
        assert_raises_rpc_error(-1, "Script verification threads are disabled (single core machine or -par=<-<numcores>)",
                                node.setscriptthreadsenabled, True)
        node.setscriptthreadsenabled(False)
        self.restart_node(0, ["-par=4"])
        assert_equal(node.scriptthreadsinfo(), {"enabled": True, "num_script_check_threads": 4})
        node.setscriptthreadsenabled(False)
        assert_equal(node.scriptthreadsinfo(), {"enabled": False, "num_script_check_threads": 1})
        # Blocks with scripts to check still connect while the workers stand aside.
        pool = node.getrawmempool()
        assert_equal(len(pool), 2)  # the two spends of check_mempool, kept across the restarts
        block_hash = node.generateblock(ANYONE_CAN_SPEND_ADDRESS, pool)["hash"]
        assert_equal(node.getbestblockhash(), block_hash)
        assert_equal(len(node.getblock(block_hash)["tx"]), 1 + len(pool))
        node.setscriptthreadsenabled(True)
        assert_equal(node.scriptthreadsinfo(), {"enabled": True, "num_script_check_threads": 4})


if __name__ == "__main__":
    BlockchainStateTest().main()
