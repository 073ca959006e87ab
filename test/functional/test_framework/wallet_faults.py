"""Checks of wallet commands run under faults (see faults.run_wallet_command_faults): what an import with a
rescan, importprunedfunds and getnewaddress may leave after a kill or a refused write, and the texts with
which they answer."""

from .faults import FaultPlan, every_k, run_wallet_command_faults
from .util import assert_equal
from .wallet_util import to_coins, wallet_folder

# An import stored whose rescan a failed write stopped: the error of a single import, the warning of a
# request of importmulti.
STORED = ("The import is stored, but its rescan stopped at an error writing to the wallet; transactions may be "
          "missing until the wallet is loaded again, which rescans them.")
STOPPED = ("The rescan stopped at an error writing to the wallet; transactions of this import may be missing "
           "until the wallet is loaded again, which rescans them.")
# The texts of an import that stored nothing.
NOTHING_STORED = {"Error adding key to wallet", "Error adding address to wallet",
                  "Error: the import could not be written to the wallet; nothing of it was imported",
                  "Error: the descriptor could not be written to the wallet; nothing of it was imported"}
NOT_IMPORTED = "Error: the transaction could not be written to the wallet; it was not imported"
# The texts of a getnewaddress whose address was not stored, or was stored without its label.
NO_ADDRESS = {"Error: the new address could not be written to the wallet",
              "Error: the address's label could not be written to the wallet"}


def one_of(message, texts):
    """Whether the message is one of the texts, alone or followed by the cause of the refusal
    (". Unable to write to the wallet file: <cause>.")."""
    return any(message == text or message.startswith(text + ". ") for text in texts)


def run_at_every_k(test, name, args, command, check, kill=True):
    """`command` on the wallet `name` (node stopped) at every K of the writes and syncs of the RPC thread under
    the wallet's folder: killed (with `kill`), and with every call from K on refused for a full disk."""
    folder = wallet_folder(test.nodes[0], name)
    full = FaultPlan(calls="write,sync", thread="httpworker", under=folder, action="ENOSPC", persist=True)
    plans = [FaultPlan(calls="write,sync", thread="httpworker", under=folder), full] if kill else [full]
    count = run_wallet_command_faults(test, name, args, command, check, plans, every_k)
    test.log.info("%s: %d counted calls, each K faulted", name, count)


def import_check(address, amount, kind):
    """After an import of `address`, paid `amount` quintars in a block the wallet did not hold: the address is
    not the wallet's and no coin is, or it is and the coins are found (balance `kind`: "mine" or
    "watchonly"); the answer agrees."""
    def check(wallet, outcome, result):
        info = wallet.getaddressinfo(address)
        held = info["ismine"] or info["iswatchonly"]
        balances = wallet.getbalances()
        found = balances[kind]["trusted"] if kind in balances else 0
        assert_equal(found, to_coins(amount) if held else 0)
        if outcome == "ok" and isinstance(result, list):
            assert_equal(result[0]["success"], held)
            if held:
                # Warned when the scan stopped: the load finished it.
                assert_equal(result[0].get("warnings", [STOPPED]), [STOPPED])
            else:
                assert one_of(result[0]["error"]["message"], NOTHING_STORED), result
        elif outcome == "ok":
            assert held
        elif outcome == "error":
            if result.error["message"] == STORED:
                assert held
            else:
                assert one_of(result.error["message"], NOTHING_STORED), result.error
                assert not held
    return check


def pruned_check(txid):
    """After importprunedfunds of `txid` under refused writes: success and held, or the error and not held."""
    def check(wallet, outcome, result):
        held = txid in {t["txid"] for t in wallet.listtransactions("*", 100)}
        if outcome == "ok":
            assert held
        else:
            assert_equal(outcome, "error")
            assert_equal((result.error["code"], result.error["message"]), (-4, NOT_IMPORTED))
            assert not held
    return check


def address_check(before):
    """After getnewaddress under refused writes: neither the address it handed out nor any of `before` (handed
    out earlier) is handed out again."""
    def check(wallet, outcome, result):
        next_address = wallet.getnewaddress()
        assert next_address not in before, next_address
        if outcome == "ok":
            assert result not in before, result
            assert next_address != result, result
        else:
            assert_equal(outcome, "error")
            assert one_of(result.error["message"], NO_ADDRESS), result.error
    return check
