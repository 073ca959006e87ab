"""Wallet-less spending of the cached chain's mature coinbases: every coinbase pays the anyone-can-spend
witness output, so a transaction built here needs no signature. Fees, sizes and ids come from the Python
transaction model, never from the node."""

from decimal import Decimal

from .blocktools import ANYONE_CAN_SPEND_SPK, COINBASE_MATURITY, block_subsidy, spend_anyone_can_spend
from .messages import COIN, COutPoint, hash_from_hex


def to_coins(qnt):
    """An amount in quintars as the Decimal VSR value the RPC interface prints."""
    return Decimal(qnt) / COIN


class Coin:
    """One spendable anyone-can-spend output: its outpoint and value in quintars."""

    def __init__(self, txid_hex, n, value):
        self.outpoint = COutPoint(hash_from_hex(txid_hex), n)
        self.value = value


class CoinSource:
    """Hands out the mature coinbase outputs of a node's chain, lowest height first."""

    def __init__(self, node):
        self.node = node
        tip = node.getblockcount()
        self.next_height = 1
        self.last_height = tip + 1 - COINBASE_MATURITY

    def coinbase(self):
        assert self.next_height <= self.last_height, "no mature coinbase left"
        height = self.next_height
        self.next_height += 1
        block = self.node.getblock(self.node.getblockhash(height), 1)
        return Coin(block["tx"][0], 0, block_subsidy(height))


def spend(coins, fee, outputs=1, script=ANYONE_CAN_SPEND_SPK, extra_outputs=(), version=2):
    """A transaction spending the coins into `outputs` equal anyone-can-spend outputs (the remainder in the
    first) after `fee` quintars, then the (value, script) pairs of extra_outputs."""
    total = sum(c.value for c in coins) - fee - sum(v for v, _ in extra_outputs)
    share = total // outputs
    values = [total - share * (outputs - 1)] + [share] * (outputs - 1)
    tx = spend_anyone_can_spend([c.outpoint for c in coins], [(v, script) for v in values] + list(extra_outputs), version=version)
    return tx


def outputs_of(tx):
    """The anyone-can-spend outputs of a transaction built here, as coins."""
    return [Coin(tx.txid_hex, n, out.nValue) for n, out in enumerate(tx.vout) if out.scriptPubKey == ANYONE_CAN_SPEND_SPK]
