#!/usr/bin/env python3
"""Blocks mined with the generation commands, checked against their own bytes decoded and hashed in
Python: heights, hashes, merkle roots, txids, sizes and weights, header hex of both header versions,
the chain-tip queries, the generation commands' edge cases, the tip waits, and the REST replies
for the same blocks."""

import http.client
import json

from test_framework.blocktools import merkle_root, push_integer, witness_program_address
from test_framework.messages import CBlock, CBlockHeader, from_bytes
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error, rpc_port

GENESIS_TIME = 1758009600
GENESIS_HASH = "3143d19c5337f79258f244a469d34d283d917a2451a1b1309208042174b049d5"
FORK = 4
# HASH160 of the compressed secp256k1 generator point (SEC 2), computed with hashlib.
G_HASH160 = bytes.fromhex("751e76e8199196d454941c45d1b3a323f1433bd6")


class BlockchainMiningTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-rest", "-mocktime=%d" % (GENESIS_TIME + 100000),
                            "-testactivationheight=blake2b@%d" % FORK]]

    def run_test(self):
        node = self.nodes[0]
        address = witness_program_address(0, G_HASH160)
        self.check_generation_edges(node, address)
        hashes = node.generatetoaddress(6, address)
        assert_equal(len(hashes), 6)
        self.check_blocks(node, hashes, address)
        self.check_queries(node, hashes)
        self.check_generateblock(node)
        self.check_mininginfo(node, address)
        self.check_waits(node)
        self.check_rest(node)

    def check_generation_edges(self, node, address):
        assert_equal(node.generatetoaddress(0, address), [])
        assert_equal(node.generatetoaddress(3, address, 0), [])
        assert_raises_rpc_error(-5, "Error: Invalid address", node.generatetoaddress, 1, "nonsense")
        assert_equal(node.getblockcount(), 0)

    def check_blocks(self, node, hashes, address):
        for height, block_hash in enumerate(hashes, start=1):
            raw = bytes.fromhex(node.getblock(block_hash, 0))
            block = from_bytes(CBlock, raw)
            assert_equal(block.hash_hex, block_hash)
            assert_equal(node.getblockhash(height), block_hash)
            assert_equal(block.is_v2, height >= FORK)
            header_hex = node.getblockheader(block_hash, False)
            assert_equal(len(header_hex), 328 if height >= FORK else 160)
            assert_equal(from_bytes(CBlockHeader, bytes.fromhex(header_hex)).hash_hex, block_hash)
            assert_equal(block.hashMerkleRoot, merkle_root([tx.txid for tx in block.vtx]))
            info = node.getblock(block_hash, 1)
            assert_equal(info["height"], height)
            assert_equal(info["merkleroot"], block.hashMerkleRoot[::-1].hex())
            assert_equal(info["tx"], [tx.txid_hex for tx in block.vtx])
            assert_equal(info["size"], len(raw))
            assert_equal(info["strippedsize"], len(block.serialize(with_witness=False)))
            assert_equal(info["weight"], 3 * info["strippedsize"] + info["size"])
            assert_equal(info["confirmations"], len(hashes) - height + 1)
            assert_equal(info["header_version"], 2 if height >= FORK else 0)
            coinbase = block.vtx[0]
            assert coinbase.vin[0].scriptSig.startswith(push_integer(height) + b"\x00")
            assert_equal(coinbase.vout[0].scriptPubKey, bytes([0, 20]) + G_HASH160)
            for verbosity in (2, 3):
                detailed = node.getblock(block_hash, verbosity)
                assert "fee" not in detailed["tx"][0]
            if height >= FORK:
                assert_equal(info["txcount"], 1)
                assert_equal(info["nonce2"], "00000000")

    def check_queries(self, node, hashes):
        assert_equal(node.getbestblockhash(), hashes[-1])
        tip_header = node.getblockheader(hashes[-1])
        assert_equal(tip_header["confirmations"], 1)
        assert "nextblockhash" not in tip_header
        genesis = node.getblockheader(GENESIS_HASH)
        assert "previousblockhash" not in genesis
        assert_equal(genesis["nextblockhash"], node.getblockhash(1))
        assert_equal(node.getchaintips(), [{"height": 6, "hash": hashes[-1], "branchlen": 0, "status": "active"}])
        assert_raises_rpc_error(-8, "Block height out of range", node.getblockhash, 7)
        assert_raises_rpc_error(-8, "Block height out of range", node.getblockhash, -1)
        assert_raises_rpc_error(-5, "Block not found", node.getblock, "aa" * 32)
        assert_raises_rpc_error(-8, "blockhash must be of length 64 (not 3, for 'abc')", node.getblock, "abc")
        info = node.getblockchaininfo()
        assert_equal(info["blocks"], 6)
        assert_equal(info["bestblockhash"], hashes[-1])
        assert_equal(info["chain"], "regtest")
        states = node.getchainstates()
        assert_equal(states["chainstates"][0]["blocks"], 6)

    def check_generateblock(self, node):
        result = node.generateblock("raw(51)", [], False)
        block = from_bytes(CBlock, bytes.fromhex(result["hex"]))
        assert_equal(block.hash_hex, result["hash"])
        assert_equal(node.getblockcount(), 6)
        assert_raises_rpc_error(-5, "Error: Invalid address or descriptor", node.generateblock, "nonsense", [])
        assert_raises_rpc_error(-5, "not in mempool", node.generateblock, "raw(51)", ["ab" * 32])
        submitted = node.generateblock("raw(51)", [])
        assert_equal(node.getbestblockhash(), submitted["hash"])
        assert_raises_rpc_error(-32601, "has been replaced by the -generate cli option", node.generate)

    def check_mininginfo(self, node, address):
        info = node.getmininginfo()
        assert_equal(info["blocks"], 7)
        assert_equal(info["chain"], "regtest")
        assert_equal(info["next"]["height"], 8)
        assert_equal(info["currentblocktx"], 0)
        node.generatetodescriptor(1, "raw(51)")
        assert_equal(node.getmininginfo()["blocks"], 8)

    def check_waits(self, node):
        tip = node.getbestblockhash()
        assert_equal(node.waitforblockheight(0), {"hash": tip, "height": 8})
        assert_equal(node.waitforblock(tip), {"hash": tip, "height": 8})
        assert_equal(node.waitfornewblock(0, "00" * 32), {"hash": tip, "height": 8})
        assert_raises_rpc_error(-1, "Negative timeout", node.waitfornewblock, -1)

    def rest(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", rpc_port(0), timeout=30)
        conn.request("GET", path)
        reply = conn.getresponse()
        body = reply.read()
        conn.close()
        return reply.status, body

    def check_rest(self, node):
        tip = node.getbestblockhash()
        status, body = self.rest("/rest/block/%s.bin" % tip)
        assert_equal(status, 200)
        assert_equal(body.hex(), node.getblock(tip, 0))
        status, body = self.rest("/rest/blockhashbyheight/0.bin")
        assert_equal(body[::-1].hex(), GENESIS_HASH)
        status, body = self.rest("/rest/headers/%s.bin?count=10" % node.getblockhash(3))
        assert_equal(status, 200)
        # Heights 3 to 8: one 80-byte header below the fork, five 164-byte ones from it on.
        assert_equal(len(body), 80 + 5 * 164)
        status, body = self.rest("/rest/chaininfo.json")
        assert_equal(json.loads(body)["bestblockhash"], tip)
        status, body = self.rest("/rest/block/%s" % tip)
        assert_equal((status, body), (404, b"output format not found (available: .bin, .hex, .json)\r\n"))


if __name__ == "__main__":
    BlockchainMiningTest().main()
