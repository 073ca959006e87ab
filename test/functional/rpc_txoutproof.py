#!/usr/bin/env python3
"""Inclusion proofs checked in Python: the merkle root rebuilt from the partial tree of a plain proof
(BIP 37 traversal) equals the header's root and yields exactly the requested txids; the witness form
carries the coinbase, whose commitment equals the double SHA-256 of the witness tree's root and the
reserved value, and whose witness tree yields the requested wtxids. verifytxoutproof returns what the
proof commits to, and answers -5 for a proof of a block outside the active chain. A transaction index
that leads to a header no block has is reported corrupt."""

import io

from test_framework.blocktools import (ANYONE_CAN_SPEND_ADDRESS, ANYONE_CAN_SPEND_SPK, WITNESS_RESERVED_VALUE,
                                       block_subsidy, create_block, find_witness_commitment, solve,
                                       spend_anyone_can_spend)
from test_framework.messages import (CBlockHeader, COutPoint, CTransaction, deser_compact_size, dsha256, hash_from_hex,
                                     hash_hex, u32)
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, wait_until

merkleblock_model = load("merkleblock_model")

MARKER_NO_WITNESS_TREE = 0xffffffff
MARKER_WITNESS_TREE = 0xfffffffe


def read_tree(f):
    """(root, [(position, hash)]) of a serialized partial merkle tree, rebuilt by the Python model."""
    total = u32(f)
    hashes = [f.read(32) for _ in range(deser_compact_size(f))]
    flag_bytes = f.read(deser_compact_size(f))
    return merkleblock_model.extract(total, hashes, flag_bytes)


def read_plain(proof_hex):
    f = io.BytesIO(bytes.fromhex(proof_hex))
    header = CBlockHeader.deserialize(f)
    root, matches = read_tree(f)
    assert_equal(f.read(), b"")
    return header, root, matches


def read_witness(proof_hex):
    f = io.BytesIO(bytes.fromhex(proof_hex))
    marker = u32(f)
    header = CBlockHeader.deserialize(f)
    root, matches = read_tree(f)
    coinbase = CTransaction.deserialize(f)
    witness_tree = None
    if marker == MARKER_WITNESS_TREE:
        witness_tree = read_tree(f)
    else:
        assert_equal(marker, MARKER_NO_WITNESS_TREE)
        f.read(1)
    assert_equal(f.read(), b"")
    return header, root, matches, coinbase, witness_tree


class TxoutProofTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def run_test(self):
        node = self.nodes[0]
        # Five witness spends of the first coinbases in one block: six transactions, an odd level on the way up.
        spends = []
        for height in range(1, 6):
            coinbase = node.getblock(node.getblockhash(height), 1)["tx"][0]
            spends.append(spend_anyone_can_spend([COutPoint(hash_from_hex(coinbase), 0)],
                                                 [(block_subsidy(height) - 10000, ANYONE_CAN_SPEND_SPK)]))
        block_hash = node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [tx.serialize().hex() for tx in spends])["hash"]
        block = node.getblock(block_hash, 2)
        txids = [tx["txid"] for tx in block["tx"]]
        wtxids = [tx["hash"] for tx in block["tx"]]
        assert_equal(len(txids), 6)

        for chosen in ([1], [0], [2, 5], [1, 3, 4], list(range(6))):
            wanted = [txids[i] for i in chosen]
            proof = node.gettxoutproof(wanted)
            header, root, matches = read_plain(proof)
            assert_equal(header.hash_hex, block_hash)
            assert_equal(hash_hex(root), block["merkleroot"])
            assert_equal([(p, hash_hex(h)) for p, h in matches], [(i, txids[i]) for i in chosen])
            assert_equal(node.verifytxoutproof(proof), wanted)
            # The block can be named, with the same proof as the answer.
            assert_equal(node.gettxoutproof(wanted, block_hash), proof)

            # The witness form: the txid tree proves the coinbase, the witness tree the wtxids.
            reply = node.gettxoutproof(wanted, block_hash, {"prove_witness": True})
            header, root, matches, coinbase, witness_tree = read_witness(reply["proof"])
            assert_equal(hash_hex(root), block["merkleroot"])
            assert_equal(matches[0], (0, coinbase.txid))
            commitment = coinbase.vout[find_witness_commitment(coinbase)].scriptPubKey[6:38]
            assert_equal(coinbase.vin[0].witness, [WITNESS_RESERVED_VALUE])
            witness_root, witness_matches = witness_tree
            assert_equal(dsha256(witness_root + WITNESS_RESERVED_VALUE), commitment)
            # The coinbase's slot of the witness tree is zero.
            expected = [(i, bytes(32) if i == 0 else hash_from_hex(wtxids[i])) for i in chosen]
            assert_equal(witness_matches, expected)
            assert_equal(reply["proven"]["tx"], [{"txid": txids[i], "wtxid": wtxids[i], "blockindex": i} for i in chosen])
            verified = node.verifytxoutproof(reply["proof"], {"verify_witness": True})
            assert_equal(verified["blockhash"], block_hash)
            assert_equal(verified["confirmations"], 1)
            # The coinbase's slot is answered with its txid: its own witness hash is not in the tree.
            assert_equal(verified["tx"], [{"wtxid": txids[i] if i == 0 else wtxids[i], "blockindex": i} for i in chosen])

        # A proof whose tree no longer matches its header proves nothing.
        proof = node.gettxoutproof([txids[1]])
        tampered = proof[:200] + ("0" if proof[200] != "0" else "1") + proof[201:]
        assert_equal(node.verifytxoutproof(tampered), [])

        # A proof made in Python for a block the node never saw: the tree checks out against its
        # header, but the block is not in the active chain.
        tip = node.getblockheader(node.getbestblockhash())
        stray = solve(create_block(hash_from_hex(tip["hash"]), tip["height"] + 1, tip["time"] + 1, txs=spends[:1]))
        leaves = [tx.txid for tx in stray.vtx]
        bits, hashes = merkleblock_model.build(leaves, [False, True])
        stray_proof = stray.ser() + merkleblock_model.serialize(len(leaves), hashes, merkleblock_model.bits_to_bytes(bits))
        assert_raises_rpc_error(-5, "Block not found in chain", node.verifytxoutproof, stray_proof.hex())
        # The same tree under the header of the real block proves nothing: its root differs.
        real_header = bytes.fromhex(node.getblockheader(block_hash, False))
        assert_equal(node.verifytxoutproof((real_header + stray_proof[len(stray.ser()):]).hex()), [])

        self.check_corrupt_index(spends[0], block_hash)

    def check_corrupt_index(self, spend, block_hash):
        """A spent transaction is found through the transaction index only; when the header stored in
        front of it hashes to no block the node knows, the index is corrupt."""
        node = self.nodes[0]
        self.restart_node(0, ["-txindex"])
        node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [spend_anyone_can_spend(
            [COutPoint(spend.txid, 0)], [(spend.vout[0].nValue - 10000, ANYONE_CAN_SPEND_SPK)]).serialize().hex()])
        wait_until(lambda: node.getindexinfo("txindex")["txindex"]["synced"], what="the transaction index synced")
        assert_equal(read_plain(node.gettxoutproof([spend.txid_hex]))[0].hash_hex, block_hash)

        # The stored bytes are masked with the eight-byte key of xor.dat, by their offset in the file.
        blocks = node.chain_dir / "blocks"
        key = (blocks / "xor.dat").read_bytes()
        path = blocks / "blk00000.dat"
        raw = bytearray(path.read_bytes())
        plain = bytes(b ^ key[i % len(key)] for i, b in enumerate(raw))
        header = bytes.fromhex(node.getblockheader(block_hash, False))
        where = plain.find(header)
        assert where > 0 and plain.find(header, where + 1) == -1
        raw[where + len(header) - 1] ^= 0x01
        path.write_bytes(bytes(raw))
        assert_raises_rpc_error(-32603, "Transaction index corrupt", node.gettxoutproof, [spend.txid_hex])

if __name__ == "__main__":
    TxoutProofTest().main()
