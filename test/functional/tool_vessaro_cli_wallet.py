#!/usr/bin/env python3
"""vessaro-cli against real wallets: -rpcwallet with a name holding a space, -rpcwallet= for the wallet
with the empty name and -norpcwallet (-19 with the client's hint, exit status 19); -getinfo with no
wallet, one wallet and three (the "Balances" lines right-aligned, "Total balance" equal to Python's sum
of each wallet's getbalances "trusted"), and with -rpcwallet (only that wallet, no listwallets call);
-generate: the coinbase of each new block, decoded here, pays the printed address and the wallet's
immature balance rises by the subsidy Python computes, "2 500" sends nblocks 2 and maxtries 500, and
"0" fails before any block is made."""

import json
import re
from decimal import Decimal

from test_framework.blocktools import block_subsidy
from test_framework.messages import CBlock, from_bytes
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, script_of_address

COIN = 100_000_000
NO_WALLET = ("No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. "
             "(Note: A default wallet is no longer automatically created)")
MULTIPLE_HINT = ("error code: -19\nerror message:\nMultiple wallets are loaded. Please select which wallet to use by "
                 "requesting the RPC through the /wallet/<walletname> URI path. Or for the CLI, specify the "
                 "\"-rpcwallet=<walletname>\" option before the command (run \"vessaro-cli -h\" for help or "
                 "\"vessaro-cli listwallets\" to see which wallets are currently loaded).\n")
GENERATE_ZERO = ("error: the first argument (number of blocks to generate, default: 1) must be an integer value "
                 "greater than zero\n")


def eight_decimals(qnt):
    return "%d.%08d" % (qnt // COIN, qnt % COIN)


class CliWalletTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def setup_network(self):
        self.add_nodes(self.num_nodes)
        self.start_node(0, WALLET_NODE_ARGS)

    def cli(self, *args):
        return self.nodes[0].run_cli(*args)

    def cli_ok(self, *args):
        status, out, err = self.cli(*args)
        assert_equal((status, err), (0, ""))
        return out

    def rpc_log(self):
        """The methods the node logged as called, in order."""
        text = self.nodes[0].debug_log_path.read_text(errors="replace")
        return re.findall(r"ThreadRPCServer method=(\S+)", text)

    def run_test(self):
        node = self.nodes[0]
        self.funder = Funder(node)
        self.without_wallets()
        self.one_wallet()
        self.three_wallets()
        self.generate()

    def fund(self, wallet, value):
        self.funder.pay_to(wallet.getnewaddress(), value)
        self.funder.confirm()

    def trusted(self, name):
        return self.nodes[0].get_wallet_rpc(name).getbalances()["mine"]["trusted"]

    def without_wallets(self):
        out = self.cli_ok("-getinfo")
        assert out.startswith("Chain: regtest\n"), out
        for heading in ("Wallet:", "Keypool size:", "Balance", "Total balance"):
            assert heading not in out, out
        # No wallet to take an address from: the error of getnewaddress, and no block.
        height = self.nodes[0].getblockcount()
        assert_equal(self.cli("-generate"), (18, "", "error code: -18\nerror message:\n%s\n" % NO_WALLET))
        assert_equal(self.nodes[0].getblockcount(), height)

    def one_wallet(self):
        node = self.nodes[0]
        wallet = create_wallet(node, "my wallet")
        self.fund(wallet, 7 * COIN)
        # The name with a space reaches the wallet's endpoint.
        info = json.loads(self.cli_ok("-rpcwallet=my wallet", "getwalletinfo"))
        assert_equal(info["walletname"], "my wallet")

        out = self.cli_ok("-getinfo")
        lines = out.splitlines()
        assert "Wallet: my wallet" in lines, out
        assert "Keypool size: %d" % wallet.getwalletinfo()["keypoolsize"] in lines, out
        assert "Transaction fee rate (-paytxfee) (VSR/kvB): 0.00000000" in lines, out
        assert_equal(self.trusted("my wallet"), Decimal(7))
        assert "Balance: 7.00000000" in lines, out
        assert "Balances" not in lines and not any(line.startswith("Total balance") for line in lines), out

    def three_wallets(self):
        node = self.nodes[0]
        # The wallet with the empty name and a third one, each with its own balance.
        unnamed = create_wallet(node, "")
        third = create_wallet(node, "third")
        self.fund(unnamed, 123 * COIN + 678)
        self.fund(third, COIN // 4)

        # -rpcwallet= addresses the wallet with the empty name; -norpcwallet none, which is -19 with the hint.
        assert_equal(json.loads(self.cli_ok("-rpcwallet=", "getwalletinfo"))["walletname"], "")
        assert_equal(self.cli("-norpcwallet", "getwalletinfo"), (19, "", MULTIPLE_HINT))
        assert_equal(self.cli("getbalances"), (19, "", MULTIPLE_HINT))

        names = node.listwallets()
        assert_equal(names, ["my wallet", "", "third"])
        balances = [self.trusted(name) for name in names]
        total = sum(int(b * COIN) for b in balances)
        assert_equal(total, 7 * COIN + 123 * COIN + 678 + COIN // 4)
        out = self.cli_ok("-getinfo")
        lines = out.splitlines()
        # No single wallet answers the endpoint "/": no wallet block, only the per-wallet balances.
        assert not any(line.startswith(("Wallet:", "Balance:")) for line in lines), out
        start = lines.index("Balances")
        width = max(10, max(len(str(b)) for b in balances))
        expected = ["%*s %s" % (width, str(b), name if name else '""') for b, name in zip(balances, names)]
        assert_equal(lines[start + 1:start + 4], expected)
        assert_equal(lines[start + 4], "")
        assert_equal(lines[start + 5], "Total balance: %s" % eight_decimals(total))
        # The figures are right-aligned: every balance ends in the same column.
        assert_equal(len({line.index(" ", width) for line in expected}), 1)

        # With -rpcwallet: that wallet only, and the client never asks for the wallet list.
        calls = len(self.rpc_log())
        out = self.cli_ok("-rpcwallet=third", "-getinfo")
        lines = out.splitlines()
        assert "Wallet: third" in lines, out
        assert "Balance: %s" % eight_decimals(COIN // 4) in lines, out
        assert "Balances" not in lines, out
        made = self.rpc_log()[calls:]
        assert "listwallets" not in made, made
        assert_equal(sorted(made), ["getbalances", "getblockchaininfo", "getnetworkinfo", "getwalletinfo"])

    def check_generated(self, out, count):
        node = self.nodes[0]
        result = json.loads(out)
        assert_equal(list(result.keys()), ["address", "blocks"])
        assert_equal(len(result["blocks"]), count)
        script = script_of_address(result["address"])
        subsidy = 0
        for block_hash in result["blocks"]:
            block = from_bytes(CBlock, bytes.fromhex(node.getblock(block_hash, 0)))
            coinbase = block.vtx[0]
            assert coinbase.is_coinbase()
            height = node.getblockheader(block_hash)["height"]
            paid = [out.nValue for out in coinbase.vout if out.scriptPubKey == script]
            assert_equal(paid, [block_subsidy(height)])
            subsidy += block_subsidy(height)
        return result["address"], subsidy

    def generate(self):
        node = self.nodes[0]
        wallet = node.get_wallet_rpc("my wallet")
        # Without a wallet named, getnewaddress has no wallet: the hint, and no block.
        height = node.getblockcount()
        assert_equal(self.cli("-generate"), (19, "", MULTIPLE_HINT))
        assert_equal(node.getblockcount(), height)

        immature = wallet.getbalances()["mine"]["immature"]
        out = self.cli_ok("-rpcwallet=my wallet", "-generate")
        _, subsidy = self.check_generated(out, 1)
        assert_equal(wallet.getbalances()["mine"]["immature"], immature + Decimal(subsidy) / COIN)

        immature = wallet.getbalances()["mine"]["immature"]
        calls = len(self.rpc_log())
        out = self.cli_ok("-rpcwallet=my wallet", "-generate", "2", "500")
        assert_equal(self.rpc_log()[calls:], ["getnewaddress", "generatetoaddress"])
        _, subsidy = self.check_generated(out, 2)
        assert_equal(wallet.getbalances()["mine"]["immature"], immature + Decimal(subsidy) / COIN)
        # The second number is the tries: none at all finds no block.
        out = self.cli_ok("-rpcwallet=my wallet", "-generate", "2", "0")
        assert_equal(json.loads(out)["blocks"], [])

        # "0" fails once the address is fetched, before any block is made.
        height = node.getblockcount()
        calls = len(self.rpc_log())
        assert_equal(self.cli("-rpcwallet=my wallet", "-generate", "0"), (1, "", GENERATE_ZERO))
        assert_equal(self.rpc_log()[calls:], ["getnewaddress"])
        assert_equal(self.cli("-rpcwallet=my wallet", "-generate", "1", "2", "3"),
                     (1, "", "error: too many arguments (maximum 2 for nblocks and maxtries)\n"))
        assert_equal(node.getblockcount(), height)


if __name__ == "__main__":
    CliWalletTest().main()
