#!/usr/bin/env python3
"""The node utility, output-script and message-signing commands on a running regtest node: mock time
moves the node clock and the start-up time follows it, the scheduler is bumped, logging switches a
category on and off in the debug log, the echo and format commands answer, and the address, multisig,
descriptor and signing commands agree with the Python models, and bans are
set, listed, expire under mock time and are cleared; peer addresses are added to the address manager
and counted per network."""

import hashlib

from test_framework.test_framework import VessaroTestFramework
from test_framework.models import load
from test_framework.util import assert_equal, assert_raises_rpc_error

key_io = load("key_io")
bech32 = load("bech32")
multisig_model = load("multisig_model")
derive_model = load("derive_model")
descriptor_checksum = load("descriptor_checksum")
message_sign_model = load("message_sign_model")

MOCK_TIME = 1800000000
MAX_MOCK_TIME = 9223372036


class NodeUtilityTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1

    def run_test(self):
        node = self.nodes[0]
        self.check_mock_time(node)
        self.check_logging(node)
        self.check_echo_and_format(node)
        self.check_addresses(node)
        self.check_multisig(node)
        self.check_descriptors(node)
        self.check_signing(node)
        self.check_bans(node)
        self.check_addrman(node)

    def check_mock_time(self, node):
        info = node.getgeneralinfo()
        assert_equal(list(info), ["clientversion", "useragent", "datadir", "blocksdir", "startuptime"])
        assert_equal(info["datadir"], str(node.chain_dir))
        assert info["useragent"].startswith("/"), info["useragent"]
        assert_equal(node.setmocktime(MOCK_TIME), None)
        uptime = node.uptime()
        startup = node.getgeneralinfo()["startuptime"]
        # The uptime is real time; allow for the second boundaries between the two calls.
        assert MOCK_TIME - uptime - 2 <= startup <= MOCK_TIME - uptime + 1, (startup, uptime)
        assert_equal(node.setmocktime(MAX_MOCK_TIME), None)
        assert_raises_rpc_error(-8, "Mocktime must be in the range [0, %d], not %d." % (MAX_MOCK_TIME, MAX_MOCK_TIME + 1),
                                node.setmocktime, MAX_MOCK_TIME + 1)
        assert_raises_rpc_error(-8, "not -1.", node.setmocktime, -1)
        node.setmocktime(MOCK_TIME)
        assert_equal(node.mockscheduler(1), None)
        assert_equal(node.mockscheduler(3600), None)
        for bad in (0, 3601, -5):
            assert_raises_rpc_error(-1, "delta_time must be between 1 and 3600 seconds (1 hr)", node.mockscheduler, bad)

    def check_logging(self, node):
        state = node.logging()
        assert_equal(len(state), 28)
        assert_equal((list(state)[0], list(state)[-1]), ("addrman", "zmq"))
        assert_equal(node.logging([], ["http"])["http"], False)
        with node.assert_debug_log([], ["Received a POST request"]):
            node.getmemoryinfo()
        assert_equal(node.logging(["http"])["http"], True)
        with node.assert_debug_log(["Received a POST request"]):
            node.getmemoryinfo()
        assert_raises_rpc_error(-8, "unknown logging category bogus", node.logging, ["net", "bogus"])
        assert_equal(node.logging()["net"], True)
        locked = node.getmemoryinfo()["locked"]
        assert_equal(list(locked), ["used", "free", "total", "locked", "chunks_used", "chunks_free"])
        assert_raises_rpc_error(-8, "mallocinfo mode not available", node.getmemoryinfo, "mallocinfo")
        assert_equal(node.getindexinfo(), {})

    def check_echo_and_format(self, node):
        assert_equal(node.echo(), [])
        assert_equal(node.echo(1, "a", {"b": [2]}), [1, "a", {"b": [2]}])
        assert_equal(node.echojson(1, "a", {"b": [2]}), [1, "a", {"b": [2]}])
        assert_raises_rpc_error(-1, "Internal bug detected", node.echo, *range(9), "trigger_internal_bug")
        assert_equal(node.echoipc("Hello world"), "Hello world")
        assert_equal(node.format("logging", "args_cli"), "include:json array,exclude:json array")
        assert_equal(node.format("nosuchcommand", "args_cli"), "Method not found")

    def check_addresses(self, node):
        program = bytes(range(20))
        cases = [
            (key_io.address("regtest", "pkh", program), False, False),
            (key_io.address("regtest", "sh", program), True, False),
            (key_io.address("regtest", "wpkh", program, 0), False, True),
        ]
        for address, isscript, iswitness in cases:
            info = node.validateaddress(address)
            assert_equal(info["isvalid"], True)
            assert_equal(info["address"], address)
            assert_equal((info["isscript"], info["iswitness"]), (isscript, iswitness))
        segwit = cases[2][0]
        assert segwit.startswith("kvrt1")
        # Every single-character substitution in the data part is located.
        for pos in range(len("kvrt1"), len(segwit)):
            replacement = "q" if segwit[pos] != "q" else "p"
            broken = segwit[:pos] + replacement + segwit[pos + 1:]
            info = node.validateaddress(broken)
            assert_equal(info["isvalid"], False)
            assert pos in info["error_locations"], (pos, info)
        assert_equal(node.validateaddress(key_io.address("main", "pkh", program))["isvalid"], False)

    def check_multisig(self, node):
        keys = [multisig_model.compressed(2), multisig_model.compressed(1)]
        script = multisig_model.multisig(2, keys)
        hex_keys = [k.hex() for k in keys]
        legacy = node.createmultisig(2, hex_keys)
        assert_equal(legacy["redeemScript"], script.hex())
        assert_equal(legacy["address"], key_io.address("regtest", "sh", multisig_model.hash160(script)))
        witness_program = hashlib.sha256(script).digest()
        assert_equal(node.createmultisig(2, hex_keys, "bech32")["address"],
                     key_io.address("regtest", "wsh", witness_program, 0))
        nested = b"\x00\x20" + witness_program
        assert_equal(node.createmultisig(2, hex_keys, "p2sh-segwit")["address"],
                     key_io.address("regtest", "sh", multisig_model.hash160(nested)))
        assert_raises_rpc_error(-5, "createmultisig cannot create bech32m multisig addresses",
                                node.createmultisig, 2, hex_keys, "bech32m")

    def check_descriptors(self, node):
        main_xpub = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"
        # The same key under the test networks' version bytes (tpub).
        xpub = key_io.b58check_encode(bytes.fromhex("043587cf") + key_io.b58check_decode(main_xpub, 200)[4:])
        desc = "wpkh(%s/0/*)" % xpub
        info = node.getdescriptorinfo(desc)
        assert_equal(info["checksum"], descriptor_checksum.checksum(desc))
        assert_equal(info["isrange"], True)
        chain, key = derive_model.parse_xpub(xpub)
        chain, key = derive_model.child(chain, key, 0)
        expected = []
        for i in range(4):
            _, k = derive_model.child(chain, key, i)
            expected.append(key_io.address("regtest", "wpkh", multisig_model.hash160(k), 0))
        assert_equal(node.deriveaddresses(desc + "#" + descriptor_checksum.checksum(desc), [0, 3]), expected)
        assert_raises_rpc_error(-5, "Missing checksum", node.deriveaddresses, desc, 3)
        assert_equal(node.deriveaddresses(desc, 3, {"require_checksum": False}), expected)

    def check_signing(self, node):
        secret = 7
        wif = key_io.wif("regtest", secret.to_bytes(32, "big"), True)
        address = key_io.address("regtest", "pkh", multisig_model.hash160(multisig_model.compressed(secret)))
        for message in ("my message", ""):
            signature = node.signmessagewithprivkey(wif, message)
            assert_equal(message_sign_model.recover_compact(signature, message.encode()),
                         multisig_model.compressed(secret))
            assert_equal(node.verifymessage(address, signature, message), True)
            assert_equal(node.verifymessage(address, message_sign_model.sign_compact(secret, message.encode()), message),
                         True)
        assert_equal(node.verifymessage(address, message_sign_model.sign_compact(secret + 1, b"x"), "x"), False)
        assert_raises_rpc_error(-5, "Invalid private key", node.signmessagewithprivkey, "nonsense", "x")
        assert_raises_rpc_error(-3, "Malformed base64 encoding", node.verifymessage, address, "!!", "x")

    def check_bans(self, node):
        node.setmocktime(MOCK_TIME)
        node.setban("192.168.0.6", "add", 600)
        node.setban("10.0.0.0/8", "add")
        assert_equal([(b["address"], b["banned_until"]) for b in node.listbanned()],
                     [("10.0.0.0/8", MOCK_TIME + 86400), ("192.168.0.6/32", MOCK_TIME + 600)])
        assert_raises_rpc_error(-23, "Error: IP/Subnet already banned", node.setban, "10.9.8.7", "add")
        # The largest bantime stays in the future instead of wrapping into the past.
        node.setban("1.2.3.4", "add", 9223372036854775807)
        far = [b for b in node.listbanned() if b["address"] == "1.2.3.4/32"]
        assert_equal(len(far), 1)
        assert far[0]["banned_until"] > MOCK_TIME, far
        node.setmocktime(MOCK_TIME + 600)
        assert_equal(sorted(b["address"] for b in node.listbanned()), ["1.2.3.4/32", "10.0.0.0/8"])
        node.clearbanned()
        assert_equal(node.listbanned(), [])

    def check_addrman(self, node):
        empty = {"new": 0, "tried": 0, "total": 0}
        info = node.getaddrmaninfo()
        assert_equal(list(info), ["ipv4", "ipv6", "onion", "i2p", "cjdns", "all_networks"])
        assert_equal(info["all_networks"], empty)
        assert_equal(node.addpeeraddress("1.2.3.4", 8333), {"success": True})
        assert_equal(node.addpeeraddress("2001:4860::8888", 8333, True), {"success": True})
        assert_equal(node.addpeeraddress("localhost", 8333), {"success": False})
        assert_equal(node.addpeeraddress("10.0.0.1", 8333), {"error": "failed-adding-to-new", "success": False})
        assert_raises_rpc_error(-1, "JSON integer out of range", node.addpeeraddress, "1.2.3.5", 65536)
        info = node.getaddrmaninfo()
        assert_equal(info["ipv4"], {"new": 1, "tried": 0, "total": 1})
        assert_equal(info["ipv6"], {"new": 0, "tried": 1, "total": 1})
        assert_equal(info["onion"], empty)
        assert_equal(info["all_networks"], {"new": 1, "tried": 1, "total": 2})


if __name__ == "__main__":
    NodeUtilityTest().main()
