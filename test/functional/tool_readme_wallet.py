#!/usr/bin/env python3
"""The wallet commands of README.md ("A wallet"), run as printed through vessaro-cli on a fresh regtest
node, so that the README cannot drift from the program: every command line of the section's code block
is taken from the file, its placeholders filled, and run; the list of commands must be the one this
test checks. What each gives is checked against Python's own sums: the mined coinbases pay the new
address and the first one is mature (its subsidy is the balance), the send pays the payee's 1.5 VSR
with a fee equal to the decoded transaction's inputs minus outputs at 10 qnt/vB or a little more, the
wallet file is where the README says, and the restored backup holds the send and the address."""

import json
import pathlib
import shlex
from decimal import Decimal

from test_framework.blocktools import COINBASE_MATURITY, block_subsidy
from test_framework.messages import hash_from_hex
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, decode_transaction, script_of_address

COIN = 100_000_000
README_PREFIX = ["build/src/vessaro-cli", "-regtest", "-datadir=./datadir"]
PASSPHRASE = "correct horse battery"
# The commands of the README's wallet section, in order; a change there must change this test.
EXPECTED_COMMANDS = ["createwallet", "getnewaddress", "generatetoaddress", "getbalance", "encryptwallet",
                     "walletpassphrase", "sendtoaddress", "gettransaction", "listtransactions", "backupwallet",
                     "restorewallet"]


def readme_wallet_commands(path):
    """The command lines of the code block under "### A wallet", split as a shell would."""
    lines = path.read_text().splitlines()
    start = lines.index("### A wallet")
    commands = []
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if line.startswith("    build/src/vessaro-cli "):
            commands.append(shlex.split(line.strip()))
    return commands


def command_name(tokens):
    return next(t for t in tokens[len(README_PREFIX):] if not t.startswith("-"))


def qnt(amount):
    return int(Decimal(amount) * COIN)


class ReadmeWalletTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        # A real clock: the README's node runs on one, and the mined chain must leave the initial download.
        self.start_node(0, [a for a in WALLET_NODE_ARGS if not a.startswith("-mocktime")])

    def run_readme_command(self, tokens, values):
        assert_equal(tokens[:len(README_PREFIX)], README_PREFIX)
        args = []
        for token in tokens[len(README_PREFIX):]:
            for placeholder, value in values.items():
                token = token.replace(placeholder, value)
            assert "<" not in token, "unfilled placeholder in %r" % token
            args.append(token)
        status, out, err = self.nodes[0].run_cli(*args)
        assert_equal((command_name(tokens), status, err), (command_name(tokens), 0, ""))
        return out.strip()

    def run_test(self):
        node = self.nodes[0]
        readme = pathlib.Path(__file__).resolve().parents[2] / "README.md"
        commands = readme_wallet_commands(readme)
        assert_equal([command_name(c) for c in commands], EXPECTED_COMMANDS)

        node.createwallet(wallet_name="payee")
        payee = node.get_wallet_rpc("payee")
        payee_address = payee.getnewaddress()
        backup_dir = pathlib.Path(self.options.tmpdir)
        values = {"<passphrase>": PASSPHRASE, "<payee-address>": payee_address, "$PWD": str(backup_dir)}
        out = {}
        for tokens in commands:
            name = command_name(tokens)
            out[name] = self.run_readme_command(tokens, values)
            if name == "getnewaddress":
                values["<address>"] = out[name]
            elif name == "sendtoaddress":
                values["<txid>"] = out[name]

        assert_equal(json.loads(out["createwallet"])["name"], "mywallet")
        assert (node.chain_dir / "wallets" / "mywallet" / "wallet.dat").is_file()
        address = values["<address>"]

        # Every mined block pays the new address; only the first is deep enough to spend.
        blocks = json.loads(out["generatetoaddress"])
        assert_equal(len(blocks), COINBASE_MATURITY + 1)
        for height in (1, len(blocks)):
            block_hash = blocks[height - 1]
            coinbase = decode_transaction(node.getrawtransaction(node.getblock(block_hash)["tx"][0], False,
                                                                 block_hash))
            assert_equal(coinbase.vout[0].scriptPubKey, script_of_address(address))
            assert_equal(coinbase.vout[0].nValue, block_subsidy(height))
        assert_equal(qnt(out["getbalance"]), block_subsidy(1))

        assert out["encryptwallet"].startswith("wallet encrypted;"), out["encryptwallet"]
        assert_equal(out["walletpassphrase"], "")

        # The send spends the mature coinbase: its fee is what Python computes from the transaction.
        txid = values["<txid>"]
        sent = json.loads(out["gettransaction"])
        tx = decode_transaction(sent["hex"])
        assert_equal([i.prevout.hash for i in tx.vin], [hash_from_hex(node.getblock(blocks[0])["tx"][0])])
        fee = block_subsidy(1) - sum(o.nValue for o in tx.vout)
        assert_equal(qnt(sent["fee"]), -fee)
        assert 10 * tx.vsize() <= fee < 10 * (tx.vsize() + 4), (fee, tx.vsize())
        assert_equal([o.nValue for o in tx.vout if o.scriptPubKey == script_of_address(payee_address)],
                     [150_000_000])
        assert_equal(qnt(payee.getbalances()["mine"]["untrusted_pending"]), 150_000_000)
        assert txid in [entry["txid"] for entry in json.loads(out["listtransactions"])]

        # The restored copy knows the send and the address.
        assert (backup_dir / "mywallet.bak").is_file()
        assert_equal(json.loads(out["restorewallet"])["name"], "restored")
        restored = node.get_wallet_rpc("restored")
        assert_equal(restored.gettransaction(txid)["hex"], sent["hex"])
        assert_equal(restored.getaddressinfo(address)["ismine"], True)


if __name__ == "__main__":
    ReadmeWalletTest().main()
