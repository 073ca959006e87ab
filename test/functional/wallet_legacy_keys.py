#!/usr/bin/env python3
"""Keys of a legacy wallet on a real vessarod, reproduced by Python: the keys behind getnewaddress are
Python's private BIP 32 derivation at m/0'/0'/i' from dumpmasterprivkey, read through dumpprivkey's WIF;
sethdseed with a key Python chose makes the next addresses derive from it, and with newkeypool false only
after the old pool is used up; addmultisigaddress gives Python's P2SH, P2SH-P2WSH and P2WSH of the BIP 67
sorted script, takes 15 keys and refuses 16 with both texts, and warns about an uncompressed key;
newkeypool on a locked encrypted wallet fails with -13 and leaves the pool as it was; listaddressgroupings
lists the received addresses as Python paid them, and joins the inputs and change of each spend into the
groups Python builds from the decoded transactions."""

import hashlib

from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, decode_xprv, to_coins

hd = load("hd_wallet")
key_io = load("key_io")

H = 0x80000000
KEYPOOL = 4
LOCKED = "Error: Please enter the wallet passphrase with walletpassphrase first."


def decode_wif(text):
    raw = key_io.b58check_decode(text, 34)
    assert raw is not None and raw[0] == 0xef, text
    assert len(raw) == 34 and raw[33] == 1, "wallet keys are compressed"
    return int.from_bytes(raw[1:33], "big")


def multisig_script(pubs, required):
    return bytes([0x50 + required]) + b"".join(bytes([len(p)]) + p for p in pubs) + bytes([0x50 + len(pubs), 0xae])


def uncompressed(secret):
    x, y = hd.point_mul(secret, hd.G)
    return b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")


class WalletLegacyKeysTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-rpcdoccheck", "-keypool=%d" % KEYPOOL]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def run_test(self):
        node = self.nodes[0]
        wallet = create_wallet(node, "legacy", descriptors=False)
        self.check_derivation(wallet)
        self.check_multisig(wallet)
        self.check_locked_pool(node)
        self.check_groupings(node, wallet)

    def key_of(self, wallet, address):
        return decode_wif(wallet.dumpprivkey(address))

    def expect_from(self, wallet, master, indexes):
        for i in indexes:
            address = wallet.getnewaddress("", "legacy")
            secret = self.key_of(wallet, address)
            if secret != master.path([0 | H, 0 | H, i | H]).secret:
                info = wallet.getaddressinfo(address)
                raise AssertionError("%d: %s %s (old %s)" % (i, info["hdkeypath"], info["hdmasterfingerprint"],
                                                             master.fingerprint().hex()))
            assert_equal(secret, master.path([0 | H, 0 | H, i | H]).secret)
            assert_equal(hd.address("legacy", hd.pubkey(secret)), address)
            info = wallet.getaddressinfo(address)
            assert_equal(info["hdkeypath"], "m/0'/0'/%d'" % i)
            assert_equal(info["hdmasterfingerprint"], master.fingerprint().hex())

    def check_derivation(self, wallet):
        master_text = wallet.dumpmasterprivkey()
        assert_equal(wallet.dumpmasterprivkey(), master_text)
        old = decode_xprv(master_text)
        assert_equal(old.depth, 0)
        self.expect_from(wallet, old, range(3))

        # Python's seed key; with newkeypool false the old pool goes first.
        seed_secret = int.from_bytes(hashlib.sha256(b"a seed Python chose").digest(), "big") % hd.N
        wif = key_io.wif("regtest", seed_secret.to_bytes(32, "big"), True)
        pool_left = wallet.getwalletinfo()["keypoolsize"]
        assert pool_left > 0
        wallet.sethdseed(False, wif)
        assert_raises_rpc_error(-5, "Already have this key (either as an HD seed or as a loose private key)",
                                wallet.sethdseed, True, wif)
        new = hd.ExtKey.from_seed(seed_secret.to_bytes(32, "big"))
        assert_equal(decode_xprv(wallet.dumpmasterprivkey()).secret, new.secret)
        self.expect_from(wallet, old, range(3, 3 + pool_left))
        self.expect_from(wallet, new, range(2))

        # A random seed with a new pool: the next key comes from it at once.
        wallet.sethdseed()
        newest = decode_xprv(wallet.dumpmasterprivkey())
        assert newest.secret != new.secret
        self.expect_from(wallet, newest, range(2))

        assert_raises_rpc_error(-5, "Invalid Vessaro address", wallet.dumpprivkey, "nonsense")
        foreign = key_io.address("regtest", "pkh", bytes(range(1, 21)))
        assert_raises_rpc_error(-4, "Private key for address %s is not known" % foreign, wallet.dumpprivkey, foreign)
        assert_raises_rpc_error(-5, "Invalid private key", wallet.sethdseed, True, "notakey")

    def check_multisig(self, wallet):
        pubs = [hd.pubkey(s) for s in (3, 1, 2)]
        script = multisig_script(sorted(pubs), 2)
        expected = {
            "legacy": key_io.address("regtest", "sh", hd.hash160(script)),
            "p2sh-segwit": key_io.address("regtest", "sh", hd.hash160(b"\x00\x20" + hashlib.sha256(script).digest())),
            "bech32": key_io.segwit_address("kvrt", 0, hashlib.sha256(script).digest()),
        }
        for kind, address in expected.items():
            for order in (pubs, list(reversed(pubs))):
                result = wallet.addmultisigaddress(2, [p.hex() for p in order], {"address_type": kind, "sort": True})
                assert_equal(result["address"], address)
                assert_equal(result["redeemScript"], script.hex())
                assert "warnings" not in result
        # The label as the third argument, the type as the hidden fourth.
        result = wallet.addmultisigaddress(2, [p.hex() for p in sorted(pubs)], "shared", "bech32")
        assert_equal(result["address"], expected["bech32"])
        assert_equal(wallet.getaddressinfo(expected["bech32"])["labels"], ["shared"])
        info = wallet.getaddressinfo(expected["legacy"])
        assert_equal((info["script"], info["sigsrequired"], info["pubkeys"]),
                     ("multisig", 2, [p.hex() for p in sorted(pubs)]))

        many = [hd.pubkey(s) for s in range(1, 17)]
        for kind in ("legacy", "p2sh-segwit", "bech32"):
            result = wallet.addmultisigaddress(1, [p.hex() for p in many[:15]], {"address_type": kind})
            assert_equal(len(bytes.fromhex(result["redeemScript"])), 513)
        assert_raises_rpc_error(-8, "redeemScript exceeds size limit: 547 > 520", wallet.addmultisigaddress, 1,
                                [p.hex() for p in many], {"address_type": "legacy"})
        for kind in ("p2sh-segwit", "bech32"):
            assert_raises_rpc_error(-4, "Unsupported multisig script size for legacy wallet. Upgrade to descriptors "
                                    "to overcome this limitation for p2sh-segwit or bech32 scripts",
                                    wallet.addmultisigaddress, 1, [p.hex() for p in many], {"address_type": kind})
        assert_raises_rpc_error(-8, "Number of keys involved in the multisignature address creation > 20",
                                wallet.addmultisigaddress, 1, [hd.pubkey(s).hex() for s in range(1, 22)])

        # An uncompressed key turns a bech32 request into a legacy P2SH address, with the warning.
        mixed = [uncompressed(5), hd.pubkey(6)]
        result = wallet.addmultisigaddress(1, [p.hex() for p in mixed], {"address_type": "bech32"})
        assert_equal(result["address"], key_io.address("regtest", "sh", hd.hash160(multisig_script(mixed, 1))))
        assert_equal(result["warnings"],
                     ["Unable to make chosen address type, please ensure no uncompressed public keys are present."])
        assert_raises_rpc_error(-1, "Compressed key required for BIP67: %s" % mixed[0].hex(),
                                wallet.addmultisigaddress, 1, [p.hex() for p in mixed], {"sort": True}, "bech32m")
        assert_raises_rpc_error(-5, "Bech32m multisig addresses cannot be created with legacy wallets",
                                wallet.addmultisigaddress, 1, [pubs[0].hex()], {"address_type": "bech32m"})
        assert_raises_rpc_error(-1, "address_type provided in both options and 4th parameter",
                                wallet.addmultisigaddress, 1, [pubs[0].hex()], {"address_type": "legacy"}, "legacy")

    def check_locked_pool(self, node):
        wallet = create_wallet(node, "locked", descriptors=False, passphrase="pw")
        size = wallet.getwalletinfo()["keypoolsize"]
        assert_equal(size, KEYPOOL)
        assert_raises_rpc_error(-13, LOCKED, wallet.newkeypool)
        assert_equal(wallet.getwalletinfo()["keypoolsize"], size)
        assert_raises_rpc_error(-13, LOCKED, wallet.dumpmasterprivkey)
        wallet.walletpassphrase("pw", 100)
        master = decode_xprv(wallet.dumpmasterprivkey())
        first = wallet.getnewaddress("", "legacy")
        held = wallet.getwalletinfo()["keypoolsize"]
        wallet.newkeypool()
        assert_equal(wallet.getwalletinfo()["keypoolsize"], KEYPOOL)
        # The renewed pool skips the keys the old pool held: the next key is past them.
        following = wallet.getnewaddress("", "legacy")
        assert first != following
        assert_equal(self.key_of(wallet, first), master.path([0 | H, 0 | H, 0 | H]).secret)
        chain = master.path([0 | H, 0 | H])
        index = [i for i in range(40) if chain.derive(i | H).secret == self.key_of(wallet, following)]
        assert_equal(len(index), 1)
        # The old pool held the keys after the first one; the renewed pool starts past them.
        assert_equal(index, [held + 1])
        wallet.walletlock()

    def check_groupings(self, node, wallet):
        empty = create_wallet(node, "empty", descriptors=False)
        assert_equal(empty.listaddressgroupings(), [])
        funder = Funder(node)
        first = wallet.getnewaddress("first", "legacy")
        second = wallet.getnewaddress("", "legacy")
        funder.pay([(first, 1_500_000), (second, 2_500_000)])
        funder.confirm()
        groups = wallet.listaddressgroupings()
        assert_equal(sorted(map(tuple, (g[0] for g in groups))),
                     sorted([(first, to_coins(1_500_000), "first"), (second, to_coins(2_500_000), "")]))
        assert all(len(g) == 1 for g in groups)
        self.check_merged_groupings(node, wallet, funder, first, second)

    def check_merged_groupings(self, node, wallet, funder, first, second):
        """Spends that join inputs put their input and change addresses into one group; a later spend of
        that change with another coin merges the groups. Python builds the groups from the decoded
        transactions and the balances from listunspent."""
        third = wallet.getnewaddress("third", "legacy")
        funder.pay([(third, 700_000)])
        funder.confirm()
        payee = hd.address("bech32", hd.pubkey(0x6161))
        unspent = {u["address"]: u for u in wallet.listunspent()}
        spends = []

        def spend(addresses, value):
            inputs = [{"txid": unspent[a]["txid"], "vout": unspent[a]["vout"]} for a in addresses]
            txid = wallet.send(outputs=[{payee: to_coins(value)}], fee_rate=5,
                               options={"inputs": inputs, "add_inputs": False})["txid"]
            funder.confirm()
            tx = node.decoderawtransaction(wallet.gettransaction(txid)["hex"])
            change = [o["scriptPubKey"]["address"] for o in tx["vout"] if o["scriptPubKey"].get("address") != payee]
            assert_equal(len(change), 1)
            spends.append((list(addresses), change[0]))
            unspent.clear()
            unspent.update({u["address"]: u for u in wallet.listunspent()})
            return change[0]

        def expected_groups():
            groups = [{a} for a in (first, second, third)]
            for inputs, change in spends:
                joined = {change}.union(*[g for g in groups if g & set(inputs)])
                groups = [g for g in groups if not g & joined] + [joined]
            return sorted(sorted(g) for g in groups)

        def actual_groups():
            groups = wallet.listaddressgroupings()
            balances = {u["address"]: u["amount"] for u in wallet.listunspent()}
            for group in groups:
                for entry in group:
                    assert_equal(entry[1], balances.get(entry[0], to_coins(0)))
            return sorted(sorted(e[0] for e in g) for g in groups)

        change1 = spend([first, second], 3_000_000)
        assert_equal(actual_groups(), expected_groups())
        assert_equal(len(expected_groups()), 2)
        # The change has no address-book entry, so its row carries no label.
        row = [e for g in wallet.listaddressgroupings() for e in g if e[0] == change1][0]
        assert_equal(len(row), 2)
        spend([change1, third], 1_500_000)
        assert_equal(actual_groups(), expected_groups())
        assert_equal(len(expected_groups()), 1)


if __name__ == "__main__":
    WalletLegacyKeysTest().main()
