#!/usr/bin/env python3
"""The REST interface on the real daemon (started with -rest, the transaction index and the basic filter
index, on the cached chain plus one block that spends the first coinbase): every endpoint in each of its
formats, compared with the matching RPC answer or with the bytes decoded and hashed here, the block filter
and its header computed by the independent BIP 158 model, and the failures with their status and text."""

import http.client
import struct
from decimal import Decimal

from test_framework.test_framework import VessaroTestFramework
from test_framework.authproxy import loads
from test_framework.blocktools import (
    ANYONE_CAN_SPEND_ADDRESS,
    ANYONE_CAN_SPEND_SPK,
    block_subsidy,
    spend_anyone_can_spend,
)
from test_framework.messages import CBlock, CBlockHeader, COutPoint, from_bytes, hash_from_hex, hash_hex, ser_string
from test_framework.models import load
from test_framework import util
from test_framework.util import assert_equal, wait_until

FORMATS = "output format not found (available: .bin, .hex, .json)"
JSON_ONLY = "output format not found (available: json)"
FEE = 10000


class RESTTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-rest", "-txindex", "-blockfilterindex=basic"]]

    def get(self, path, body=None, method="GET"):
        conn = http.client.HTTPConnection("127.0.0.1", util.rpc_port(0), timeout=30)
        try:
            conn.request(method, path, body)
            reply = conn.getresponse()
            return reply.status, reply.getheader("Content-Type"), reply.read()
        finally:
            conn.close()

    def ok(self, path, content_type):
        status, ctype, body = self.get(path)
        assert_equal((status, ctype), (200, content_type))
        return body

    def json(self, path):
        return loads(self.ok(path, "application/json").decode())

    def hex(self, path):
        body = self.ok(path, "text/plain").decode()
        assert body.endswith("\n")
        return body[:-1]

    def fails(self, path, status, text, method="GET", body=None):
        got_status, ctype, got = self.get(path, body, method)
        assert_equal((got_status, got.decode()), (status, text + "\r\n"))
        assert_equal(ctype, "text/plain")

    def run_test(self):
        node = self.nodes[0]
        wait_until(lambda: all(v["synced"] for v in node.getindexinfo().values()) and len(node.getindexinfo()) == 2,
                   what="indexes synced")
        block1 = node.getblock(node.getblockhash(1), 1)
        self.coinbase1 = block1["tx"][0]
        self.spend = spend_anyone_can_spend([COutPoint(hash_from_hex(self.coinbase1), 0)],
                                            [(block_subsidy(1) - FEE, ANYONE_CAN_SPEND_SPK)])
        self.block_hash = node.generateblock(ANYONE_CAN_SPEND_ADDRESS, [self.spend.serialize().hex()])["hash"]
        self.height = node.getblockcount()
        wait_until(lambda: all(v["best_block_height"] == self.height for v in node.getindexinfo().values()),
                   what="indexes at the new block")

        self.check_chain_info_and_hashes()
        self.check_blocks_and_headers()
        self.check_transactions()
        self.check_utxos_and_spent_outputs()
        self.check_filters()
        self.check_mempool_and_fees()
        self.check_rest_off()

    def check_chain_info_and_hashes(self):
        node = self.nodes[0]
        assert_equal(self.json("/rest/chaininfo.json"), node.getblockchaininfo())
        self.fails("/rest/chaininfo.bin", 404, JSON_ONLY)
        h = 100
        expected = node.getblockhash(h)
        assert_equal(self.hex("/rest/blockhashbyheight/%d.hex" % h), expected)
        assert_equal(self.ok("/rest/blockhashbyheight/%d.bin" % h, "application/octet-stream"),
                     hash_from_hex(expected))
        assert_equal(self.json("/rest/blockhashbyheight/%d.json" % h), {"blockhash": expected})
        self.fails("/rest/blockhashbyheight/%d.hex" % (self.height + 1), 404, "Block height out of range")
        self.fails("/rest/blockhashbyheight/-1.hex", 400, "Invalid height: -1")
        self.fails("/rest/blockhashbyheight/%d" % h, 404, FORMATS)

    def check_blocks_and_headers(self):
        node = self.nodes[0]
        raw = self.ok("/rest/block/%s.bin" % self.block_hash, "application/octet-stream")
        assert_equal(raw.hex(), node.getblock(self.block_hash, 0))
        assert_equal(self.hex("/rest/block/%s.hex" % self.block_hash), raw.hex())
        block = from_bytes(CBlock, raw)
        assert_equal(block.hash_hex, self.block_hash)
        assert_equal([tx.txid_hex for tx in block.vtx][1], self.spend.txid_hex)
        assert_equal(self.json("/rest/block/notxdetails/%s.json" % self.block_hash), node.getblock(self.block_hash, 1))
        detailed = self.json("/rest/block/%s.json" % self.block_hash)
        assert_equal(detailed, node.getblock(self.block_hash, 3))
        assert_equal(detailed["tx"][1]["vin"][0]["prevout"]["value"], Decimal(block_subsidy(1)) / 100000000)
        self.fails("/rest/block/%s.hex" % ("00" * 32), 404, "00" * 32 + " not found")
        self.fails("/rest/block/xyz.hex", 400, "Invalid hash: xyz")
        self.fails("/rest/block/%s" % self.block_hash, 404, FORMATS)

        start = node.getblockhash(self.height - 2)
        run = self.ok("/rest/headers/%s.bin?count=5" % start, "application/octet-stream")
        assert_equal(len(run), 3 * 80)
        hashes = [from_bytes(CBlockHeader, run[i * 80:(i + 1) * 80]).hash_hex for i in range(3)]
        assert_equal(hashes, [node.getblockhash(h) for h in range(self.height - 2, self.height + 1)])
        assert_equal(self.hex("/rest/headers/2/%s.hex" % start), run[:160].hex())
        headers = self.json("/rest/headers/%s.json?count=1" % start)
        assert_equal(headers, [node.getblockheader(start)])
        self.fails("/rest/headers/%s.bin?count=2001" % start, 400,
                   "Header count is invalid or out of acceptable range (1-2000): 2001")
        self.fails("/rest/headers/a/b/c.bin", 400, "Invalid URI format. Expected /rest/headers/<hash>.<ext>?count=<count>")

    def check_transactions(self):
        raw = self.spend.serialize()
        txid = self.spend.txid_hex
        assert_equal(self.ok("/rest/tx/%s.bin" % txid, "application/octet-stream"), raw)
        assert_equal(self.hex("/rest/tx/%s.hex" % txid), raw.hex())
        tx = self.json("/rest/tx/%s.json" % txid)
        assert_equal((tx["txid"], tx["hash"], tx["hex"], tx["blockhash"]),
                     (txid, self.spend.wtxid_hex, raw.hex(), self.block_hash))
        # The spent coinbase is found through the transaction index as well.
        assert_equal(self.json("/rest/tx/%s.json" % self.coinbase1)["blockhash"], self.nodes[0].getblockhash(1))
        self.fails("/rest/tx/%s.json" % ("ab" * 32), 404, "ab" * 32 + " not found")
        self.fails("/rest/tx/%s.json" % txid[:62], 400, "Invalid hash: " + txid[:62])
        self.fails("/rest/tx/%s" % txid, 404, FORMATS)

    def check_utxos_and_spent_outputs(self):
        node = self.nodes[0]
        query = "/%s-0/%s-0" % (self.spend.txid_hex, self.coinbase1)
        answer = self.json("/rest/getutxos%s.json" % query)
        assert_equal((answer["chainHeight"], answer["chaintipHash"], answer["bitmap"]),
                     (self.height, self.block_hash, "10"))
        assert_equal(len(answer["utxos"]), 1)
        assert_equal(answer["utxos"][0]["height"], self.height)
        assert_equal(answer["utxos"][0]["scriptPubKey"]["hex"], ANYONE_CAN_SPEND_SPK.hex())
        value = block_subsidy(1) - FEE
        expected = (struct.pack("<i", self.height) + hash_from_hex(self.block_hash) + b"\x01\x01" + b"\x01" +
                    struct.pack("<II", 0, self.height) + struct.pack("<q", value) +
                    ser_string(ANYONE_CAN_SPEND_SPK))
        assert_equal(self.ok("/rest/getutxos%s.bin" % query, "application/octet-stream"), expected)
        # The same question as a binary body.
        body = b"\x00\x02" + hash_from_hex(self.spend.txid_hex) + b"\x00" * 4 + hash_from_hex(self.coinbase1) + b"\x00" * 4
        status, _, reply = self.get("/rest/getutxos.bin", body, "POST")
        assert_equal((status, reply), (200, expected))
        self.fails("/rest/getutxos.json", 400, "Error: empty request")
        self.fails("/rest/getutxos/%s.json" % self.coinbase1, 400, "Parse error")

        spent = self.ok("/rest/spenttxouts/%s.bin" % self.block_hash, "application/octet-stream")
        expected_spent = (b"\x02\x00\x01" + struct.pack("<q", block_subsidy(1)) +
                          ser_string(ANYONE_CAN_SPEND_SPK))
        assert_equal(spent, expected_spent)
        assert_equal(self.hex("/rest/spenttxouts/%s.hex" % self.block_hash), expected_spent.hex())
        as_json = self.json("/rest/spenttxouts/%s.json" % self.block_hash)
        assert_equal(len(as_json), 2)
        assert_equal(as_json[0], [])
        assert_equal(as_json[1][0]["scriptPubKey"]["hex"], ANYONE_CAN_SPEND_SPK.hex())
        assert_equal(self.hex("/rest/spenttxouts/%s.hex" % node.getblockhash(0)), "0100")
        self.fails("/rest/spenttxouts/a/b.bin", 400, "Invalid URI format. Expected /rest/spenttxouts/<hash>.<ext>")

    def check_filters(self):
        node = self.nodes[0]
        model = load("gen_block_filter")
        raw = bytes.fromhex(node.getblock(self.block_hash, 0))
        _, txs = model.parse_block(raw)
        k0, k1 = struct.unpack("<QQ", hash_from_hex(self.block_hash)[:16])
        expected_filter = model.gcs_encode(k0, k1, model.elements(txs, [ANYONE_CAN_SPEND_SPK], False))
        record = (b"\x00" + hash_from_hex(self.block_hash) + ser_string(expected_filter))
        assert_equal(self.ok("/rest/blockfilter/basic/%s.bin" % self.block_hash, "application/octet-stream"), record)
        assert_equal(self.hex("/rest/blockfilter/basic/%s.hex" % self.block_hash), record.hex())
        assert_equal(self.json("/rest/blockfilter/basic/%s.json" % self.block_hash), {"filter": expected_filter.hex()})

        previous = node.getblockhash(self.height - 1)
        headers = self.json("/rest/blockfilterheaders/basic/%s.json?count=2" % previous)
        assert_equal(len(headers), 2)
        expected_header = model.dsha(model.dsha(expected_filter) + hash_from_hex(headers[0]))
        assert_equal(headers[1], hash_hex(expected_header))
        assert_equal(self.ok("/rest/blockfilterheaders/basic/1/%s.bin" % self.block_hash, "application/octet-stream"),
                     expected_header)

        self.fails("/rest/blockfilter/basic/%s.bin" % ("00" * 32), 404, "00" * 32 + " not found")
        self.fails("/rest/blockfilter/nope/%s.bin" % self.block_hash, 400, "Unknown filtertype nope")
        self.fails("/rest/blockfilter/v0/%s.bin" % self.block_hash, 400, "Index is not enabled for filtertype v0")
        self.fails("/rest/blockfilter/basic.bin", 400,
                   "Invalid URI format. Expected /rest/blockfilter/<filtertype>/<blockhash>")
        self.fails("/rest/blockfilterheaders/v0/%s.bin" % self.block_hash, 400,
                   "Index is not enabled for filtertype v0")
        self.fails("/rest/blockfilterheaders/basic/%s" % self.block_hash, 404, FORMATS)

    def check_mempool_and_fees(self):
        node = self.nodes[0]
        assert_equal(self.json("/rest/mempool/info.json"), node.getmempoolinfo())
        assert "fee_histogram" in self.json("/rest/mempool/info/with_fee_histogram.json")
        assert_equal(self.json("/rest/mempool/contents.json"), {})
        assert_equal(self.json("/rest/mempool/contents.json?verbose=false"), [])
        listing = self.json("/rest/mempool/transactions/info.json")
        assert_equal(listing["txs"], [])
        self.fails("/rest/mempool/other.json", 400,
                   "Invalid URI format. Expected /rest/mempool/<info|info/with_fee_histogram|contents>.json")
        self.fails("/rest/mempool/info.bin", 404, JSON_ONLY)
        self.fails("/rest/mempool/contents.json?mempool_sequence=true", 400,
                   'Verbose results cannot contain mempool sequence values. (hint: set "verbose=false")')
        self.fails("/rest/mempool/transactions/info.json?sequence_start=-1", 400, "Parse error")

        self.fails("/rest/fee/economical/2.json", 503, "Insufficient data or no feerate found")
        self.fails("/rest/fee/economical/0.json", 400, "Invalid confirmation target, must be in between 1 - 1008")
        self.fails("/rest/fee/fast/2.json", 400, "<MODE> must be one of <unset|economical|conservative>")
        self.fails("/rest/fee/economical/2.hex", 404, JSON_ONLY)

    def check_rest_off(self):
        self.restart_node(0, [])
        status, _, _ = self.get("/rest/chaininfo.json")
        assert_equal(status, 404)


if __name__ == "__main__":
    RESTTest().main()
