#!/usr/bin/env python3
"""walletdisplayaddress on a real vessarod with a Python signer program (test/functional/data/fake_signer.py,
whose keys come from the BIP 32 model): an address of the signer's wallet comes back when the device echoes
it; a wrong echo, an "error" member and a missing echo give their texts; an ordinary descriptor wallet's
address gives "There is no ScriptPubKeyManager for this address"; a malformed address gives -5."""


from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, SwitchableSigner, create_wallet

hd = load("hd_wallet")

class WalletSignerDisplayTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "SQLITE")

    def setup_network(self):
        # The device's answer is chosen through a file next to a wrapper, so one node serves every case.
        self.add_nodes(1)
        node = self.nodes[0]
        self.fake_signer = SwitchableSigner(node.datadir, "FAKE_SIGNER_DISPLAY", "display_mode")
        self.start_node(0, WALLET_NODE_ARGS + ["-rpcdoccheck", self.fake_signer.option])

    def set_mode(self, mode):
        self.fake_signer.set_mode(mode)

    def run_test(self):
        node = self.nodes[0]
        signer = create_wallet(node, "hww", disable_private_keys=True, external_signer=True)
        master = hd.ExtKey.from_seed(bytes(range(101, 133)))
        address = signer.getnewaddress("", "bech32")
        # The signer's first receiving key at m/84h/1h/0h/0/0, derived by the model.
        key = master.path([84 | hd.HARDENED, 1 | hd.HARDENED, 0 | hd.HARDENED, 0, 0])
        assert_equal(address, hd.address("bech32", key.pub()))
        assert_equal(signer.walletdisplayaddress(address), {"address": address})
        legacy = signer.getnewaddress("", "legacy")
        assert_equal(signer.walletdisplayaddress(legacy), {"address": legacy})

        self.set_mode("wrong")
        wrong = hd.address("legacy", hd.pubkey(12345))
        assert_raises_rpc_error(-1, "Signer echoed unexpected address %s" % wrong, signer.walletdisplayaddress, address)
        self.set_mode("error")
        assert_raises_rpc_error(-1, "Signer returned error: device refused", signer.walletdisplayaddress, address)
        self.set_mode("noecho")
        assert_raises_rpc_error(-1, "Signer did not echo address", signer.walletdisplayaddress, address)
        self.set_mode("ok")

        plain = create_wallet(node, "plain")
        ordinary = plain.getnewaddress()
        assert_raises_rpc_error(-1, "There is no ScriptPubKeyManager for this address", plain.walletdisplayaddress,
                                ordinary)
        assert_raises_rpc_error(-1, "There is no ScriptPubKeyManager for this address", signer.walletdisplayaddress,
                                ordinary)
        assert_raises_rpc_error(-5, "Invalid address", signer.walletdisplayaddress, "nonsense")


if __name__ == "__main__":
    WalletSignerDisplayTest().main()
