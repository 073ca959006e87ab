#!/usr/bin/env python3
"""encryptwallet and walletpassphrasechange of a legacy wallet in its own folder, with an open
refused (EIO) at every K of the command's opens, the rewrite's and the environment's reopen among them: the
answer says that the change is made when it is, the environment recovers without a restart (also after the
library gave up on it), and no log file keeps an old secret after the next load (see
_wallet_encryption_legacy_logs.py)."""

from _wallet_encryption_legacy_logs import FOLDER, LegacyLogFaultsBase


class WalletEncryptionLegacyOpenFaultsTest(LegacyLogFaultsBase):
    MATRIX = (("open", ("EIO",)),)
    LAYOUTS = (FOLDER,)


if __name__ == "__main__":
    WalletEncryptionLegacyOpenFaultsTest().main()
