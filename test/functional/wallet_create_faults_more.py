#!/usr/bin/env python3
"""wallet_create_faults.py's matrices for a legacy encrypted createwallet and for restorewallet: the same
checks, in a script of their own so that each stays within its time."""

from wallet_create_faults import WalletCreateFaultsTest


class WalletCreateFaultsMoreTest(WalletCreateFaultsTest):
    SUITE = "legacy_restore"


if __name__ == "__main__":
    WalletCreateFaultsMoreTest().main()
