#!/usr/bin/env python3
"""encryptwallet and walletpassphrasechange of a legacy wallet, in its own folder and as a bare file in the
wallet directory's shared environment, with the removal of a file refused (EPERM, ENOSPC) at every K of the
command's unlinks: an old log file that cannot be removed keeps no old secret, or the answer says that it
does and the next load removes it (see _wallet_encryption_legacy_logs.py for what is checked)."""

from _wallet_encryption_legacy_logs import LegacyLogFaultsBase


class WalletEncryptionLegacyUnlinkFaultsTest(LegacyLogFaultsBase):
    MATRIX = (("unlink", ("EPERM", "ENOSPC")),)


if __name__ == "__main__":
    WalletEncryptionLegacyUnlinkFaultsTest().main()
