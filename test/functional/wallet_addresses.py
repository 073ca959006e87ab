#!/usr/bin/env python3
"""New addresses and labels on a real vessarod: every address getnewaddress and getrawchangeaddress hand
out decodes, by Python's own address model, to the requested kind (prefix or human-readable part, witness
version, program length), and a payment Python builds to each shows in the wallet's balance; the defaults
of -addresstype and -changetype; change addresses stay out of the address book; labels and purposes,
listlabels in byte order, getaddressesbylabel with a label differing in case; the refusals of a blank
wallet (before the label and the type are read), of an unknown type name and of bech32m on a legacy
wallet."""

from decimal import Decimal

from test_framework.blocktools import OP_CHECKSIG
from test_framework.models import key_io
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import (ADDRESS_KINDS, WALLET_NODE_ARGS, Funder, address_type, create_wallet,
                                        decode_address, to_coins)

NO_KEYS = "Error: This wallet has no available keys"
PAYMENT = 1_230_000


class WalletAddressesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.start_node(0, WALLET_NODE_ARGS + ["-rpcdoccheck", "-addresstype=bech32m", "-changetype=p2sh-segwit"])

    def run_test(self):
        node = self.nodes[0]
        wallet = create_wallet(node, "w")
        funder = Funder(node)
        self.kinds_and_payments(wallet, funder)
        self.defaults(node)
        # The restart gave the node a new cookie: a new client.
        self.labels(node.get_wallet_rpc("w"))
        self.refusals(node)

    def kinds_and_payments(self, wallet, funder):
        handed_out = []
        for name, (kind, size) in ADDRESS_KINDS.items():
            for address in (wallet.getnewaddress("typed", name), wallet.getrawchangeaddress(name)):
                got_kind, program = decode_address(address)
                assert_equal((got_kind, len(program)), (kind, size))
                if kind.startswith("v"):
                    assert address.startswith("kvrt1"), address
                else:
                    prefix = key_io.b58check_decode(address, 21)[0]
                    assert_equal(prefix, {"pkh": 0x6f, "sh": 0xc4}[kind])
                handed_out.append(address)
        assert_equal(len(set(handed_out)), len(handed_out))
        funder.pay([(address, PAYMENT + i) for i, address in enumerate(handed_out)])
        funder.confirm()
        expected = to_coins(sum(PAYMENT + i for i in range(len(handed_out))))
        assert_equal(wallet.getbalances()["mine"]["trusted"], expected)
        assert_equal(wallet.getbalance(), expected)
        # Each payment landed on the address it was made to.
        listed = {u["address"]: u["amount"] for u in wallet.listunspent()}
        assert_equal(listed, {address: to_coins(PAYMENT + i) for i, address in enumerate(handed_out)})
        # The change addresses are not in the address book: only the receiving ones carry the label.
        assert_equal(sorted(wallet.getaddressesbylabel("typed")), sorted(handed_out[0::2]))
        assert_equal(wallet.listlabels(), ["typed"])

    def defaults(self, node):
        # -addresstype and -changetype as the node was started.
        wallet = create_wallet(node, "defaults")
        assert_equal(address_type(wallet.getnewaddress()), "bech32m")
        assert_equal(address_type(wallet.getnewaddress("", None)), "bech32m")
        assert_equal(address_type(wallet.getrawchangeaddress()), "p2sh-segwit")
        # Without -changetype, change takes the receiving type.
        self.restart_node(0, WALLET_NODE_ARGS + ["-rpcdoccheck", "-addresstype=legacy", "-wallet=defaults",
                                                 "-wallet=w"])
        wallet = node.get_wallet_rpc("defaults")
        assert_equal(address_type(wallet.getnewaddress()), "legacy")
        assert_equal(address_type(wallet.getrawchangeaddress()), "legacy")

    def labels(self, wallet):
        own = wallet.getnewaddress("mine", "bech32")
        foreign = key_io.address("regtest", "pkh", bytes(range(20)))
        assert_equal(wallet.setlabel(foreign, "shop"), None)
        assert_equal(wallet.getaddressesbylabel("shop"), {foreign: {"purpose": "send"}})
        assert_equal(wallet.getaddressesbylabel("mine"), {own: {"purpose": "receive"}})
        # Relabelling moves the address; the old label is gone with it.
        wallet.setlabel(own, "Mine")
        assert_equal(wallet.getaddressesbylabel("Mine"), {own: {"purpose": "receive"}})
        assert_raises_rpc_error(-11, "No addresses with label mine", wallet.getaddressesbylabel, "mine")
        assert_raises_rpc_error(-11, "No addresses with label MINE", wallet.getaddressesbylabel, "MINE")
        assert_raises_rpc_error(-11, "Invalid label name", wallet.getnewaddress, "*")
        assert_raises_rpc_error(-11, "Invalid label name", wallet.setlabel, foreign, "*")
        # An address of another network, and text that is none.
        main_address = key_io.address("main", "pkh", bytes(20))
        for text in (main_address, "nonsense"):
            assert_raises_rpc_error(-5, "Invalid Vessaro address", wallet.setlabel, text, "x")

        names = ["b", "", "B", "a", "\u00e9", "ab", "Z"]
        for name in names:
            wallet.getnewaddress(name)
        # Byte order of the UTF-8 texts, each label once.
        expected = sorted(set(names + ["typed", "Mine", "shop"]), key=lambda t: t.encode())
        assert_equal(wallet.listlabels(), expected)
        assert_equal(wallet.listlabels(""), expected)
        assert_equal(wallet.listlabels("send"), ["shop"])
        assert_equal(wallet.listlabels("receive"), [t for t in expected if t != "shop"])
        assert_equal(wallet.listlabels("refund"), [])
        for purpose in ("Send", "unknown"):
            assert_raises_rpc_error(-8, "Invalid 'purpose' argument, must be a known purpose string, typically "
                                        "'send', or 'receive'.", wallet.listlabels, purpose)

    def refusals(self, node):
        blank = create_wallet(node, "blank", blank=True)
        for call in (lambda: blank.getnewaddress("*", "nonsense"), lambda: blank.getrawchangeaddress("nonsense"),
                     lambda: blank.getnewaddress()):
            assert_raises_rpc_error(-4, NO_KEYS, call)
        wallet = node.get_wallet_rpc("w")
        assert_raises_rpc_error(-5, "Unknown address type 'BECH32'", wallet.getnewaddress, "", "BECH32")
        assert_raises_rpc_error(-5, "Unknown address type ''", wallet.getrawchangeaddress, "")
        if self.built_components()["BDB"]:
            legacy = create_wallet(node, "legacy", descriptors=False)
            assert_raises_rpc_error(-8, "Legacy wallets cannot provide bech32m addresses",
                                    legacy.getnewaddress, "", "bech32m")
            assert_raises_rpc_error(-8, "Legacy wallets cannot provide bech32m addresses",
                                    legacy.getrawchangeaddress, "bech32m")
            assert_equal(address_type(legacy.getnewaddress("", "p2sh-segwit")), "p2sh-segwit")


if __name__ == "__main__":
    WalletAddressesTest().main()
