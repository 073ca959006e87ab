#!/usr/bin/env python3
"""encryptwallet and walletpassphrasechange of a legacy wallet, in its own folder and as a bare file in the
wallet directory's shared environment, with a sync refused (EIO) at every K of the command's syncs, the
rewrite's and the environment's reopen among them: the answer says that the change is made when it is,
the environment recovers without a restart, and no log file keeps an old secret after the next load (see
_wallet_encryption_legacy_logs.py)."""

from _wallet_encryption_legacy_logs import LegacyLogFaultsBase


class WalletEncryptionLegacyReopenFaultsTest(LegacyLogFaultsBase):
    MATRIX = (("sync", ("EIO",)),)


if __name__ == "__main__":
    WalletEncryptionLegacyReopenFaultsTest().main()
