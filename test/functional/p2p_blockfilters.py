#!/usr/bin/env python3
"""Compact block filters served to a Python peer by a node with a running filter index
(-blockfilterindex=1 -peerblockfilters=1): the answers to getcfcheckpt, getcfheaders and getcfilters over
the cached chain equal the BIP 158 model's filters, filter hashes and headers over blocks decoded here; a
stop block below the tip bounds every answer; requests for an unknown filter type, an unknown stop block,
a start above the stop, or too wide a range end the connection."""

import io
import struct

from test_framework.messages import (CBlock, NODE_COMPACT_FILTERS, deser_compact_size, deser_string, from_bytes,
                                     hash_from_hex, msg_generic)
from test_framework.models import load
from test_framework.p2p import P2PInterface
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, p2p_port, wait_until

gcs = load("gen_block_filter")

BASIC = 0
CHECKPOINT_SPACING = 1000
MAX_FILTERS = 1000
MAX_HEADERS = 2000


def getcf(msgtype, stop_hash, start=None, filter_type=BASIC):
    payload = bytes([filter_type]) + (b"" if start is None else struct.pack("<I", start)) + stop_hash
    return msg_generic(msgtype, payload)


def hash_list(f):
    return [f.read(32) for _ in range(deser_compact_size(f))]


class FilterPeer(P2PInterface):
    def received_of(self, msgtype):
        return [m for m in self.received if m.msgtype == msgtype]


class PeerBlockFiltersTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [["-blockfilterindex=1", "-peerblockfilters=1"]]

    def run_test(self):
        node = self.nodes[0]
        wait_until(lambda: node.getindexinfo()["basic block filter index"]["synced"], what="filter index sync")
        self.model_chain(node)
        peer = self.connect(node)
        assert peer.version_received.services & NODE_COMPACT_FILTERS
        self.check_checkpoints(peer)
        self.check_headers(peer)
        self.check_filters(peer)
        peer.peer_disconnect()
        self.check_refusals(node)

    def connect(self, node):
        peer = FilterPeer()
        peer.peer_connect("127.0.0.1", p2p_port(node.index))
        peer.wait_for_verack()
        peer.sync_with_ping()
        return peer

    def model_chain(self, node):
        """Filters, filter hashes and headers of every block, from the blocks and the scripts they spend."""
        coins = {}
        self.hashes, self.filters, self.filter_hashes, self.headers = [], [], [], []
        header = bytes(32)
        for height in range(node.getblockcount() + 1):
            block_hash = node.getblockhash(height)
            block = from_bytes(CBlock, bytes.fromhex(node.getblock(block_hash, 0)))
            spent = []
            for tx in block.vtx:
                if not tx.is_coinbase():
                    spent += [coins.pop((txin.prevout.hash, txin.prevout.n)) for txin in tx.vin]
                for n, out in enumerate(tx.vout):
                    # The genesis outputs cannot be spent; neither can data carriers.
                    if height > 0 and not (out.scriptPubKey and out.scriptPubKey[0] == 0x6a):
                        coins[(tx.txid, n)] = out.scriptPubKey
            key = block.hash()
            encoded = gcs.gcs_encode(int.from_bytes(key[0:8], "little"), int.from_bytes(key[8:16], "little"),
                                     sorted(gcs.elements([[o.scriptPubKey for o in tx.vout] for tx in block.vtx], spent,
                                                         False)))
            filter_hash = gcs.dsha(encoded)
            header = gcs.dsha(filter_hash + header)
            self.hashes.append(hash_from_hex(block_hash))
            self.filters.append(encoded)
            self.filter_hashes.append(filter_hash)
            self.headers.append(header)
        assert_equal(node.getblockfilter(block_hash)["header"], header[::-1].hex())

    def ask(self, peer, message, reply_type, count=1):
        before = len(peer.received_of(reply_type))
        peer.send_and_ping(message)
        replies = peer.received_of(reply_type)[before:]
        assert_equal(len(replies), count)
        return replies

    def check_checkpoints(self, peer):
        tip = len(self.hashes) - 1
        for stop in (tip, 2 * CHECKPOINT_SPACING, 2 * CHECKPOINT_SPACING - 1, 999):
            [reply] = self.ask(peer, getcf(b"getcfcheckpt", self.hashes[stop]), b"cfcheckpt")
            f = io.BytesIO(reply.payload)
            assert_equal((f.read(1)[0], f.read(32)), (BASIC, self.hashes[stop]))
            checkpoints = range(CHECKPOINT_SPACING, stop + 1, CHECKPOINT_SPACING)
            assert_equal(hash_list(f), [self.headers[h] for h in checkpoints])
            assert_equal(f.read(), b"")

    def check_headers(self, peer):
        tip = len(self.hashes) - 1
        for start, stop in ((0, 0), (0, 1999), (tip - MAX_HEADERS + 1, tip), (3000, 3001)):
            [reply] = self.ask(peer, getcf(b"getcfheaders", self.hashes[stop], start), b"cfheaders")
            f = io.BytesIO(reply.payload)
            assert_equal((f.read(1)[0], f.read(32)), (BASIC, self.hashes[stop]))
            assert_equal(f.read(32), self.headers[start - 1] if start > 0 else bytes(32))
            assert_equal(hash_list(f), self.filter_hashes[start:stop + 1])
            assert_equal(f.read(), b"")

    def check_filters(self, peer):
        tip = len(self.hashes) - 1
        for start, stop in ((0, 3), (tip - MAX_FILTERS + 1, tip), (2500, 2500)):
            replies = self.ask(peer, getcf(b"getcfilters", self.hashes[stop], start), b"cfilter", stop - start + 1)
            for height, reply in zip(range(start, stop + 1), replies):
                f = io.BytesIO(reply.payload)
                assert_equal((f.read(1)[0], f.read(32), deser_string(f)),
                             (BASIC, self.hashes[height], self.filters[height]))
                assert_equal(f.read(), b"")

    def check_refusals(self, node):
        tip = len(self.hashes) - 1
        for message in (getcf(b"getcfcheckpt", self.hashes[tip], filter_type=1),
                        getcf(b"getcfilters", self.hashes[tip], tip - MAX_FILTERS),
                        getcf(b"getcfheaders", self.hashes[tip], tip - MAX_HEADERS),
                        getcf(b"getcfheaders", self.hashes[10], 11),
                        getcf(b"getcfcheckpt", bytes([0x33] * 32))):
            peer = self.connect(node)
            peer.send_message(message)
            peer.wait_for_disconnect()
        wait_until(lambda: node.getpeerinfo() == [], what="refused peers gone")


if __name__ == "__main__":
    PeerBlockFiltersTest().main()
