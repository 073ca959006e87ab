#!/usr/bin/env python3
"""Every spelling of one wallet's path loaded at once, from clients of their own, in both formats.

The legacy wallet "lg" and the descriptor wallet "sq" of wallet_identity.py, each loaded at once under its plain
name and every other spelling (`./w`, `w/`, `w/.`, `sub/../w`, the absolute path, a symbolic link to its folder,
a folder holding a hard link to its file); in the later rounds the plain names are loaded as the storm starts and
unload meanwhile. Each round ends with each file listed under one name at most (exactly one in the first round,
which starts with nothing loaded), every load that did not win refused with its text, and no address handed out
twice by the listed wallets. One node start; a few rounds keep it short under ThreadSanitizer.
"""

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.util import run_at_once
from wallet_identity import LOADED_FILE_TEXT, WalletIdentityTest

# What a load that lost to another load of the same file may answer.
LOST_LOAD_TEXTS = (LOADED_FILE_TEXT, "is already loaded.", "Wallet already loading.", "Wallet already unloading.")
STORM_ROUNDS = 3


class WalletIdentityStormTest(WalletIdentityTest):
    def run_test(self):
        self.make_wallets()
        self.storm()

    def storm(self):
        node = self.nodes[0]
        names = ("lg", "sq")
        for name in names:
            node.unloadwallet(name)
        spellings = [s for name in names for s in [name] + self.spellings(name)]
        for round_ in range(STORM_ROUNDS):
            self.log.info("storm round %d", round_)
            calls = [self.call_load(s) for s in spellings]
            # From the second round on, the plain names are loaded as the storm starts and unload meanwhile.
            if round_ > 0:
                for name in names:
                    node.loadwallet(name)
                    calls.append(lambda name=name: AuthServiceProxy(node.url(), timeout=120).unloadwallet(name))
            outcomes = run_at_once(calls)
            for spelling, outcome in zip(spellings, outcomes):
                if isinstance(outcome, JSONRPCException):
                    assert any(text in (outcome.message or "") for text in LOST_LOAD_TEXTS), (spelling, outcome.error)
            for outcome in outcomes[len(spellings):]:
                # An unload finds the wallet claimed by a load of another spelling, or unloads it.
                if isinstance(outcome, JSONRPCException):
                    assert "Wallet already loading." in (outcome.message or ""), outcome.error
            listed = node.listwallets()
            for name in names:
                of_file = [w for w in listed if w in [name] + self.spellings(name)]
                # Nothing was loaded as the first round began: one of its loads wins.
                assert len(of_file) == 1 if round_ == 0 else len(of_file) <= 1, listed
            self.check_addresses()
            for loaded in listed:
                node.unloadwallet(loaded)
        for name in names:
            node.loadwallet(name)

    def call_load(self, spelling):
        return lambda: AuthServiceProxy(self.nodes[0].url(), timeout=120).loadwallet(spelling)


if __name__ == "__main__":
    WalletIdentityStormTest().main()
