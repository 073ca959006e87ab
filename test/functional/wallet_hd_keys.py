#!/usr/bin/env python3
"""HD keys, descriptors, address information and message signatures of a descriptor wallet on a real
vessarod, each reproduced by Python: the first 20 receiving and change addresses of every type equal
Python's BIP 32 public derivation from the public descriptors of listdescriptors, encoded by Python's own
address model; gethdkeys true gives an xprv whose public key Python derives to the listed xpub; the private
descriptors of listdescriptors true give, in Python, the keys of the public ones; getaddressinfo's output
script, witness fields, key, path and fingerprint are Python's, "ischange" marks change, "use_txids" lists a
payment Python made, an upper-case bech32 argument comes back in lower case; signmessage's compact signature
recovers in Python to the key of a legacy address, and its BIP 322 "simple" proofs for P2WPKH and P2TR
addresses verify through Python's own to_spend and to_sign transactions, signature hashes and curve checks;
createwalletdescriptor bech32m on a wallet without one gives Python's derivation at /86h/1h/0h/0/i."""

import base64
import hashlib
import hmac
import re

from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (WALLET_NODE_ARGS, Funder, address_type, create_wallet, decode_address,
                                        descriptor_checksum_valid, script_of_address)

hd = load("hd_wallet")
key_io = load("key_io")
key_vectors = load("key_vectors")
signatures = load("wallet_signatures")
compact = load("message_sign_model")
sighash = load("unified_sighash")
checksum = load("descriptor_checksum")

HARDENED = 0x80000000
COUNT = 20
TYPES = {"legacy": "pkh(", "p2sh-segwit": "sh(wpkh(", "bech32": "wpkh(", "bech32m": "tr("}
PURPOSE = {"legacy": 44, "p2sh-segwit": 49, "bech32": 84, "bech32m": 86}


def decode_xkey(text):
    raw = key_io.b58check_decode(text, 78)
    assert raw is not None and len(raw) == 78, text
    return {"version": raw[:4], "depth": raw[4], "fp": raw[5:9], "child": int.from_bytes(raw[9:13], "big"),
            "chain": raw[13:45], "key": raw[45:]}


def public_child(pub, chain, index):
    """BIP 32 CKDpub: (child public key, child chain code)."""
    assert not index & HARDENED
    i = hmac.new(chain, pub + index.to_bytes(4, "big"), hashlib.sha512).digest()
    tweak = int.from_bytes(i[:32], "big")
    point = hd.point_add(hd.point_mul(tweak, hd.G), signatures.point_of(pub))
    return bytes([2 + (point[1] & 1)]) + point[0].to_bytes(32, "big"), i[32:]


def parse_descriptor(desc):
    """(type, origin fingerprint hex, origin path text, xkey text, steps after the key) of a default
    descriptor text."""
    m = re.fullmatch(r"(pkh\(|sh\(wpkh\(|wpkh\(|tr\()\[([0-9a-f]{8})((?:/\d+h)*)\]([1-9A-HJ-NP-Za-km-z]+)"
                     r"((?:/\d+)*)/\*\)+#[0-9a-z]{8}", desc)
    assert m, desc
    kind = {v: k for k, v in TYPES.items()}[m.group(1)]
    steps = [int(s) for s in m.group(5).split("/")[1:]]
    return kind, m.group(2), m.group(3), m.group(4), steps


def derive_public(xpub_text, steps):
    key = decode_xkey(xpub_text)
    pub, chain = key["key"], key["chain"]
    for step in steps:
        pub, chain = public_child(pub, chain, step)
    return pub, chain


def bip322_to_sign(message, script):
    """The BIP 322 transactions of a message and an output script: to_sign as the model's Tx with an empty
    witness for the caller to fill."""
    msg_hash = key_vectors.tagged_hash("BIP0322-signed-message", message)
    script_sig = bytes([0x00, 0x20]) + msg_hash
    to_spend = (b"\x00\x00\x00\x00" + b"\x01" + bytes(32) + b"\xff\xff\xff\xff" + bytes([len(script_sig)]) +
                script_sig + b"\x00\x00\x00\x00" + b"\x01" + bytes(8) + bytes([len(script)]) + script +
                b"\x00\x00\x00\x00")
    txid = hashlib.sha256(hashlib.sha256(to_spend).digest()).digest()
    return sighash.Tx(0, [[txid + b"\x00\x00\x00\x00", b"", 0, []]], [(0, b"\x6a")], 0)


def read_witness(data):
    items, pos = [], 1
    for _ in range(data[0]):
        size = data[pos]
        assert size < 253
        items.append(data[pos + 1:pos + 1 + size])
        pos += 1 + size
    assert pos == len(data)
    return items


class WalletHDKeysTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-rpcdoccheck"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def run_test(self):
        node = self.nodes[0]
        wallet = create_wallet(node, "w")
        self.descriptors = self.check_derivation(wallet)
        self.check_hd_keys(wallet)
        self.check_address_info(node, wallet)
        self.check_signatures(wallet)
        self.check_created_descriptor(node)

    def check_derivation(self, wallet):
        listed = wallet.listdescriptors()
        assert_equal(listed["wallet_name"], "w")
        texts = [d["desc"] for d in listed["descriptors"]]
        assert_equal(texts, sorted(texts))
        assert_equal(len(texts), 8)
        by_chain = {}
        for entry in listed["descriptors"]:
            assert descriptor_checksum_valid(entry["desc"])
            kind, fp, path, xpub, steps = parse_descriptor(entry["desc"])
            assert_equal(path, "/%dh/1h/0h" % PURPOSE[kind])
            assert_equal(steps, [1 if entry["internal"] else 0])
            assert entry["active"]
            assert_equal(entry["range"][0], 0)
            assert_equal(entry["next"], entry["next_index"])
            by_chain[(kind, entry["internal"])] = (fp, xpub, steps)
        for kind in TYPES:
            for internal in (False, True):
                fp, xpub, steps = by_chain[(kind, internal)]
                for i in range(COUNT):
                    address = wallet.getrawchangeaddress(kind) if internal else wallet.getnewaddress("", kind)
                    pub, _ = derive_public(xpub, steps + [i])
                    assert_equal(address, hd.address(kind, pub))
                    assert_equal(address_type(address), kind)
        return by_chain

    def check_hd_keys(self, wallet):
        keys = wallet.gethdkeys(private=True)
        assert_equal(len(keys), 1)
        entry = keys[0]
        assert_equal(list(entry.keys()), ["xpub", "has_private", "xprv", "descriptors"])
        assert entry["has_private"]
        xprv = decode_xkey(entry["xprv"])
        xpub = decode_xkey(entry["xpub"])
        assert_equal(xprv["key"][0], 0)
        assert_equal(hd.pubkey(int.from_bytes(xprv["key"][1:], "big")), xpub["key"])
        assert_equal((xprv["depth"], xprv["fp"], xprv["child"], xprv["chain"]),
                     (xpub["depth"], xpub["fp"], xpub["child"], xpub["chain"]))
        assert_equal(len(entry["descriptors"]), 8)
        texts = [d["desc"] for d in entry["descriptors"]]
        assert_equal(texts, sorted(texts))
        assert_equal(wallet.gethdkeys(), [{k: v for k, v in entry.items() if k != "xprv"}])

        # Private descriptors: each key, derived in Python from the master, is the public descriptor's key.
        master = hd.ExtKey(int.from_bytes(xprv["key"][1:], "big"), xprv["chain"])
        for private in wallet.listdescriptors(True)["descriptors"]:
            m = re.search(r"\(([1-9A-HJ-NP-Za-km-z]{100,})((?:/\d+h)+)/([01])/\*\)", private["desc"])
            assert m, private["desc"]
            assert_equal(m.group(1), master.xprv("regtest"))
            account = master.path(hd.parse_path("m" + m.group(2)))
            kind = {v: k for k, v in TYPES.items()}[re.match(r"(pkh\(|sh\(wpkh\(|wpkh\(|tr\()", private["desc"]).group(1)]
            fp, xpub, steps = self.descriptors[(kind, m.group(3) == "1")]
            assert_equal(bytes.fromhex(fp), master.fingerprint())
            assert_equal(xpub, account.xpub("regtest"))
            assert descriptor_checksum_valid(private["desc"])
        self.master = master

    def check_address_info(self, node, wallet):
        funder = Funder(node)
        for kind in TYPES:
            for internal in (False, True):
                address = wallet.getrawchangeaddress(kind) if internal else wallet.getnewaddress("", kind)
                fp, xpub, steps = self.descriptors[(kind, internal)]
                index = COUNT  # the twenty-first of its chain
                pub, _ = derive_public(xpub, steps + [index])
                info = wallet.getaddressinfo(address)
                assert_equal(info["address"], address)
                assert_equal(bytes.fromhex(info["scriptPubKey"]), script_of_address(address))
                assert info["ismine"] and info["isactive"] and info["solvable"]
                assert not info["iswatchonly"]
                assert_equal(info["ischange"], internal)
                assert_equal(info["hdkeypath"], "m/%dh/1h/0h/%d/%d" % (PURPOSE[kind], int(internal), index))
                assert_equal(info["hdmasterfingerprint"], self.master.fingerprint().hex())
                assert_equal(info["hdseedid"], "00" * 20)
                assert descriptor_checksum_valid(info["desc"]) and descriptor_checksum_valid(info["parent_desc"])
                witness_kind, program = decode_address(address)
                if witness_kind.startswith("v"):
                    assert info["iswitness"]
                    assert_equal(info["witness_version"], int(witness_kind[1:]))
                    assert_equal(info["witness_program"], program.hex())
                else:
                    assert not info["iswitness"]
                if kind == "bech32m":
                    assert "pubkey" not in info
                else:
                    assert_equal(info["pubkey"], pub.hex())
                if kind == "p2sh-segwit":
                    assert_equal(info["script"], "witness_v0_keyhash")
                    assert_equal(info["embedded"]["witness_program"], hd.hash160(pub).hex())
                assert_equal(info["labels"], [] if internal else [""])
                assert_equal(info["use_txids"], [])

        # A payment Python makes shows in "use_txids"; an upper-case bech32 argument is answered in lower case.
        address = wallet.getnewaddress("paid", "bech32")
        payment = funder.pay([(address, 1_000_000), (address, 2_000_000)])
        info = wallet.getaddressinfo(address.upper())
        assert_equal(info["address"], address)
        assert_equal(info["use_txids"], [payment.txid])
        assert_equal(info["labels"], ["paid"])
        # A foreign address: nothing of the wallet's, but its destination details.
        foreign = key_io.segwit_address("kvrt", 0, bytes(range(20)))
        info = wallet.getaddressinfo(foreign)
        for key in ("ismine", "isactive", "iswatchonly", "solvable", "ischange"):
            assert_equal(info[key], False)
        assert_equal((info["labels"], info["use_txids"]), ([], []))
        assert "desc" not in info and "timestamp" not in info
        assert_equal(info["witness_program"], bytes(range(20)).hex())
        assert_raises_rpc_error(-5, "Invalid", wallet.getaddressinfo, foreign[:-1] + ("q" if foreign[-1] != "q" else "p"))

    def check_signatures(self, wallet):
        message = "Python checks this"
        legacy = wallet.getnewaddress("", "legacy")
        signature = wallet.signmessage(legacy, message)
        recovered = compact.recover_compact(signature, message.encode())
        assert_equal(hd.address("legacy", recovered), legacy)
        for kind in ("bech32", "bech32m"):
            address = wallet.getnewaddress("", kind)
            proof = base64.b64decode(wallet.signmessage(address, message))
            script = script_of_address(address)
            tx = bip322_to_sign(message.encode(), script)
            tx.vin[0][3] = read_witness(proof)
            assert signatures.check(self.serialize(tx), [(0, script)]), kind
            # The same proof does not hold for another message.
            other = bip322_to_sign(b"something else", script)
            other.vin[0][3] = read_witness(proof)
            assert not signatures.check(self.serialize(other), [(0, script)])
        assert_raises_rpc_error(-5, "Invalid address", wallet.signmessage, "nonsense", message)
        foreign = key_io.segwit_address("kvrt", 0, bytes(20))
        assert_raises_rpc_error(-4, "Private key not available", wallet.signmessage, foreign, message)

    def check_created_descriptor(self, node):
        """createwalletdescriptor on a wallet whose only descriptor Python imported: the new bech32m
        descriptors come from that descriptor's HD key, at /86h/1h/0h/0/i for receiving."""
        wallet = create_wallet(node, "made", blank=True)
        master = hd.ExtKey.from_seed(hashlib.sha256(b"the seed of the made wallet").digest())
        body = "wpkh(%s/84h/1h/0h/0/*)" % master.xprv("regtest")
        desc = body + "#" + checksum.checksum(body)
        assert_equal(wallet.importdescriptors([{"desc": desc, "timestamp": "now", "active": True, "range": 10}]),
                     [{"success": True}])
        assert_raises_rpc_error(-4, "Descriptor already exists", wallet.createwalletdescriptor, "bech32",
                                {"internal": False})
        created = wallet.createwalletdescriptor("bech32m")["descs"]
        assert_equal(len(created), 2)
        assert all(descriptor_checksum_valid(d) for d in created)
        for i in range(5):
            expected = hd.address("bech32m", master.path([86 | HARDENED, 1 | HARDENED, 0 | HARDENED, 0, i]).pub())
            assert_equal(wallet.getnewaddress("", "bech32m"), expected)
        change = hd.address("bech32m", master.path([86 | HARDENED, 1 | HARDENED, 0 | HARDENED, 1, 0]).pub())
        assert_equal(wallet.getrawchangeaddress("bech32m"), change)
        assert_raises_rpc_error(-4, "Descriptor already exists", wallet.createwalletdescriptor, "bech32m")
        assert_equal(len(wallet.createwalletdescriptor("legacy", {"internal": True})["descs"]), 1)
        other = hd.ExtKey.from_seed(b"\x07" * 32).xpub("regtest")
        assert_raises_rpc_error(-5, "Private key for %s is not known" % other, wallet.createwalletdescriptor,
                                "p2sh-segwit", {"hdkey": other})

    @staticmethod
    def serialize(tx):
        def cs(n):
            assert n < 253
            return bytes([n])
        out = tx.version.to_bytes(4, "little") + b"\x00\x01" + cs(len(tx.vin))
        for outpoint, script_sig, sequence, _ in tx.vin:
            out += outpoint + cs(len(script_sig)) + script_sig + sequence.to_bytes(4, "little")
        out += cs(len(tx.vout))
        for value, script in tx.vout:
            out += value.to_bytes(8, "little") + cs(len(script)) + script
        for *_, witness in tx.vin:
            out += cs(len(witness)) + b"".join(cs(len(item)) + item for item in witness)
        return (out + tx.locktime.to_bytes(4, "little")).hex()


if __name__ == "__main__":
    WalletHDKeysTest().main()
