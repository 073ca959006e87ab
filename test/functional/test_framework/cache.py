"""The cached chain: one deterministic regtest chain, mined once per run, that tests needing mature coins
start from (coinbases mature after 4,320 blocks).

The chain is mined by one node with fixed mock times (block i at the genesis time + i * 600 seconds) to the
anyone-can-spend witness address, so every run builds the same blocks. Only the chain's block and state
directories are copied into a test's node directory; its configuration, cookie, locks and logs are not.
"""

import pathlib
import shutil

from .blocktools import ANYONE_CAN_SPEND_ADDRESS, COINBASE_MATURITY, REGTEST_GENESIS_TIME, block_subsidy
from .messages import CBlock, COutPoint, from_bytes, hash_from_hex
from .test_node import TestNode
from . import util

CACHE_HEIGHT = COINBASE_MATURITY + 100
BLOCK_SPACING = 600
READY_MARK = "cache_ready"
# What a node directory of the cache holds that tests copy.
COPIED = ("blocks", "chainstate")


def block_time(height):
    return REGTEST_GENESIS_TIME + height * BLOCK_SPACING


def is_built(cachedir):
    return cachedir is not None and (pathlib.Path(cachedir) / READY_MARK).is_file()


def build(cachedir, binary, log=None):
    """Mines the chain into cachedir/node0 unless it is already there."""
    cachedir = pathlib.Path(cachedir)
    if is_built(cachedir):
        return
    shutil.rmtree(cachedir, ignore_errors=True)
    cachedir.mkdir(parents=True)
    node = TestNode(0, cachedir, binary, ["-mocktime=%d" % block_time(0)], log=log)
    node.start()
    try:
        node.wait_for_rpc_connection()
        # One mock time per block keeps every block time fixed whatever the machine's clock says.
        for height in range(1, CACHE_HEIGHT + 1):
            node.setmocktime(block_time(height))
            node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        util.assert_equal(node.getblockcount(), CACHE_HEIGHT)
    finally:
        node.stop()
    (cachedir / READY_MARK).write_text("%d\n" % CACHE_HEIGHT)


def copy_to(cachedir, datadir):
    source = pathlib.Path(cachedir) / "node0" / util.CHAIN_DIR
    target = pathlib.Path(datadir) / util.CHAIN_DIR
    target.mkdir(parents=True, exist_ok=True)
    for name in COPIED:
        if (source / name).is_dir():
            shutil.copytree(source / name, target / name)


def coins_at(node, height):
    """The set after `height`, from blocks decoded here: coinbase-only chain, so every output except the
    genesis block's and unspendable ones is a coin. Sorted (txid as stored, index, height, coinbase, value,
    script) tuples, the coin form of the utxo_digest model."""
    coins = []
    for h in range(1, height + 1):
        block = from_bytes(CBlock, bytes.fromhex(node.getblock(node.getblockhash(h), 0)))
        for tx in block.vtx:
            for n, out in enumerate(tx.vout):
                script = out.scriptPubKey
                if (script and script[0] == 0x6a) or len(script) > 10_000:
                    continue
                coins.append((tx.txid, n, h, tx.is_coinbase(), out.nValue, script))
    return sorted(coins)


def coinbase_coin(node, height):
    """The anyone-can-spend coinbase output of a cached block: (outpoint, value), the txid as the node lists
    it and the value the block subsidy. Mature for every block at least COINBASE_MATURITY below the tip."""
    txid = node.getblock(node.getblockhash(height))["tx"][0]
    return COutPoint(hash_from_hex(txid), 0), block_subsidy(height)


# A clock one block spacing after the cached tip: a node started with it as mock time is out of the
# initial download at once.
TIME_AFTER_TIP = block_time(CACHE_HEIGHT) + BLOCK_SPACING
