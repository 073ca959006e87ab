"""Building blocks in Python, written from the block rules and independent of the node: the coinbase as the
block assembler lays it out, the witness commitment, merkle roots, headers of either version, solving,
the genesis block, and an anyone-can-spend witness output with its "kvrt" address."""

from .messages import (COIN, CBlock, COutPoint, CTransaction, CTxIn, CTxOut, SEQUENCE_FINAL, bits_to_target,
                       dsha256, hash_from_hex, sha256)
from .models import load

_bech32 = load("bech32")
_genesis_model = load("genesis_search")

# Minimal script numbers and data pushes, as the genesis model writes them.
script_num = _genesis_model.script_num
push_data = _genesis_model.push_data

REGTEST_HRP = "kvrt"
REGTEST_BITS = 0x207fffff
REGTEST_HALVING_INTERVAL = 150
COINBASE_MATURITY = 4320
BASE_SUBSIDY = 50 * COIN
WITNESS_COMMITMENT_HEADER = bytes.fromhex("6a24aa21a9ed")
WITNESS_RESERVED_VALUE = bytes(32)

# The regtest genesis block: the default coinbase text and output, time 1758009600, bits 0x207fffff and the
# first nonce at or above the tabled 0 that meets the target (2), so its hash is pinned here as a literal.
GENESIS_TEXT = b"Vessaro Tolvy Zund 16/Sep/2026 A fair BLAKE2b launch for all pools"
GENESIS_PUBKEY = bytes.fromhex(
    "04678afdb0fe5548271967f1a67130b7105cd6a828e03909a67962e0ea1f61deb6"
    "49f6bc3f4cef38c4f35504e51ec112de5c384df7ba0b8d578a4c702b6bf11d5f")
REGTEST_GENESIS_TIME = 1758009600
REGTEST_GENESIS_NONCE = 2
REGTEST_GENESIS_HASH = "3143d19c5337f79258f244a469d34d283d917a2451a1b1309208042174b049d5"
GENESIS_MERKLE_ROOT = "97ca25209226e882a8b658d48e6bd42933e11235869468af3d1ff7372617cb3b"

OP_0 = 0x00
OP_1 = 0x51
OP_TRUE = OP_1
OP_RETURN = 0x6a
OP_CHECKSIG = 0xac

# The witness script that anyone can satisfy: the single opcode OP_TRUE.
ANYONE_CAN_SPEND_SCRIPT = bytes([OP_TRUE])


def push_integer(n):
    """OP_0, OP_1NEGATE and OP_1..OP_16 for their small values, otherwise a push of the script number."""
    if n == 0:
        return bytes([OP_0])
    if n == -1 or 1 <= n <= 16:
        return bytes([n + (OP_1 - 1)])
    return push_data(script_num(n))


def block_subsidy(height, halving_interval=REGTEST_HALVING_INTERVAL):
    halvings = height // halving_interval
    return 0 if halvings > 63 else BASE_SUBSIDY >> halvings


def witness_program_address(version, program, hrp=REGTEST_HRP):
    encoding = _bech32.BECH32 if version == 0 else _bech32.BECH32M
    return _bech32.encode(encoding, hrp, [version] + _bech32.convertbits(program, 8, 5, True))


def decode_witness_address(address, hrp=REGTEST_HRP):
    """(version, program) of a segwit address of the chain, or None."""
    decoded = _bech32.decode(address)
    if decoded is None:
        return None
    encoding, got_hrp, data = decoded
    if got_hrp != hrp or not data:
        return None
    version, program = data[0], _bech32.convertbits(data[1:], 5, 8, False)
    if program is None or version > 16 or not 2 <= len(program) <= 40:
        return None
    if (version == 0) != (encoding == _bech32.BECH32) or (version == 0 and len(program) not in (20, 32)):
        return None
    return version, bytes(program)


def witness_script_pubkey(version, program):
    return bytes([OP_0 if version == 0 else OP_1 - 1 + version, len(program)]) + program


# Outputs that need no signature: pay to the witness script OP_TRUE; spent with that script as the only
# witness item.
ANYONE_CAN_SPEND_PROGRAM = sha256(ANYONE_CAN_SPEND_SCRIPT)
ANYONE_CAN_SPEND_SPK = witness_script_pubkey(0, ANYONE_CAN_SPEND_PROGRAM)
ANYONE_CAN_SPEND_ADDRESS = witness_program_address(0, ANYONE_CAN_SPEND_PROGRAM)


def spend_anyone_can_spend(outpoints, outputs, version=2, nLockTime=0):
    """A transaction spending OP_TRUE witness outputs; outputs is a list of (value, script)."""
    tx = CTransaction(version=version, nLockTime=nLockTime)
    tx.vin = [CTxIn(op, b"", SEQUENCE_FINAL, [ANYONE_CAN_SPEND_SCRIPT]) for op in outpoints]
    tx.vout = [CTxOut(v, s) for v, s in outputs]
    return tx


def merkle_root(hashes):
    """The block merkle root over stored-order hashes; an odd level pairs its last entry with itself."""
    if not hashes:
        return bytes(32)
    level = list(hashes)
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [dsha256(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0]


def witness_merkle_root(block):
    return merkle_root([bytes(32)] + [tx.wtxid for tx in block.vtx[1:]])


def witness_commitment_script(block):
    commitment = dsha256(witness_merkle_root(block) + WITNESS_RESERVED_VALUE)
    return WITNESS_COMMITMENT_HEADER + commitment


def add_witness_commitment(block):
    """Appends the commitment output to the coinbase and gives its input the reserved value as witness."""
    coinbase = block.vtx[0]
    coinbase.vout.append(CTxOut(0, witness_commitment_script(block)))
    coinbase.vin[0].witness = [WITNESS_RESERVED_VALUE]


def find_witness_commitment(tx):
    """Index of the last output carrying a commitment, or None."""
    found = None
    for i, out in enumerate(tx.vout):
        if len(out.scriptPubKey) >= 38 and out.scriptPubKey[:6] == WITNESS_COMMITMENT_HEADER:
            found = i
    return found


def create_coinbase(height, script_pubkey=ANYONE_CAN_SPEND_SPK, fees=0, headline=None,
                    halving_interval=REGTEST_HALVING_INTERVAL):
    """The coinbase of the block assembler: height push and OP_0 (then the headline bytes at the BLAKE2b
    fork height), one output paying subsidy plus fees; version 2, lock time 0."""
    script_sig = push_integer(height) + bytes([OP_0]) + (headline or b"")
    tx = CTransaction(version=2, nLockTime=0)
    tx.vin = [CTxIn(COutPoint(), script_sig, SEQUENCE_FINAL)]
    tx.vout = [CTxOut(block_subsidy(height, halving_interval) + fees, script_pubkey)]
    return tx


def create_block(prev_hash, height, ntime, txs=None, coinbase=None, v2=False, version=0x20000000,
                 bits=REGTEST_BITS, with_commitment=True):
    """A block on top of prev_hash (stored order): coinbase (made for the height unless given), further
    transactions, witness commitment, merkle root and, for a version-2 header, the committed height and
    transaction count. The nonce is not searched: call solve()."""
    block = CBlock(is_v2=v2, nVersion=version, hashPrevBlock=prev_hash, nTime=ntime, nBits=bits)
    block.vtx = [coinbase or create_coinbase(height)] + list(txs or [])
    if with_commitment:
        add_witness_commitment(block)
    finish_block(block, height)
    return block


def finish_block(block, height):
    block.hashMerkleRoot = merkle_root([tx.txid for tx in block.vtx])
    if block.is_v2:
        block.height = height
        block.txcount = len(block.vtx) & 0xffff
    else:
        block.height = block.txcount = 0


def solve(block, max_tries=1 << 32):
    """Raises nNonce from its current value until the hash meets the target of nBits."""
    target = bits_to_target(block.nBits)
    for _ in range(max_tries):
        if int.from_bytes(block.hash(), "little") <= target:
            return block
        block.nNonce = (block.nNonce + 1) & 0xffffffff
    raise AssertionError("no nonce found")


def genesis_coinbase():
    script_sig = push_data(script_num(486604799)) + push_data(script_num(4)) + push_data(GENESIS_TEXT)
    tx = CTransaction(version=1, nLockTime=0)
    tx.vin = [CTxIn(COutPoint(), script_sig, SEQUENCE_FINAL)]
    tx.vout = [CTxOut(BASE_SUBSIDY, push_data(GENESIS_PUBKEY) + bytes([OP_CHECKSIG]))]
    return tx


def regtest_genesis():
    block = CBlock(nVersion=1, nTime=REGTEST_GENESIS_TIME, nBits=REGTEST_BITS, nNonce=REGTEST_GENESIS_NONCE)
    block.vtx = [genesis_coinbase()]
    block.hashMerkleRoot = merkle_root([block.vtx[0].txid])
    return block


def genesis_hash():
    return hash_from_hex(REGTEST_GENESIS_HASH)
