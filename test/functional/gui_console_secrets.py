#!/usr/bin/env python3
"""The node window's console of vessaro-qt in a real X server (Xvfb) keeps no passphrase typed into it:
neither in the X selection nor in the process's memory once the commands have run.

The console (Ctrl+Shift+C) encrypts the wallet, changes its passphrase, unlocks it and creates a second
wallet with a passphrase, each command typed as a user types it. While a command line is in the prompt
its text is selected with the keyboard (Shift+Home), which in an ordinary field hands it to the X
PRIMARY selection; after the commands the output is selected (Ctrl+A in it). A separate X client
asking for PRIMARY gets no passphrase, and none of the passphrases is in a writable private mapping of
the process, as UTF-8 or as UTF-16 (the encoding of Qt's strings), whole or as its first or last
twelve characters. Skipped when the build has no GUI or wallet, or the machine has no Xvfb, xdotool or
ImageMagick."""

import secrets

from gui_passphrase import found_in_memory
from gui_startup_shutdown import GuiStartupShutdownTest
from test_framework import gui, x11
from test_framework.util import assert_equal, wait_until

TITLE = "^Vessaro Tolvy Zund - vault - \\[regtest\\]$"
NODE_WINDOW_TITLE = "^Node window - \\[regtest\\]$"
# A point in the console's output view of the node window (740 x 430 at its first start).
OUTPUT = (370, 200)


class GuiConsoleSecretsTest(GuiStartupShutdownTest):
    def run_test(self):
        gui.open_display(self, "WALLET")
        try:
            node = self.gui_node_with_wallet("vault")
            self.wallet = node.get_wallet_rpc("vault")
            self.pid = node.process.pid
            main = gui.find_window(self.pid, TITLE)
            gui.send_keys(main, "ctrl+shift+c")
            self.console = gui.find_window(self.pid, NODE_WINDOW_TITLE)
            # Letters and digits only: xdotool types them on any keyboard map.
            first, second, third = ("Pq" + secrets.token_hex(12) for _ in range(3))
            self.passphrases = [first, second, third]
            # Every leak is gathered before the test fails, the selection's and the memory's.
            self.leaks = []

            self.log.info("encryptwallet, walletpassphrasechange, walletpassphrase, createwallet in the console")
            self.enter('encryptwallet "%s"' % first)
            wait_until(lambda: "unlocked_until" in self.wallet.getwalletinfo(), what="the wallet encrypted")
            self.enter('walletpassphrasechange "%s" "%s"' % (first, second))
            # A line entered while the change still runs stays in the prompt: Return enters it again.
            self.enter('walletpassphrase "%s" 600' % second)
            wait_until(lambda: self.wallet.getwalletinfo()["unlocked_until"] > 0 or gui.type_keys("Return"),
                       what="the wallet unlocked with the changed passphrase")
            self.enter('createwallet "second" false false "%s"' % third)
            wait_until(lambda: "second" in node.listwallets(), what="the second wallet")

            self.log.info("The output selected")
            gui.click(self.console, *OUTPUT)
            gui.type_keys("ctrl+a")
            self.assert_not_in_primary("after the output was selected")

            self.log.info("The passphrases in the process's memory")
            texts = {}
            for i, passphrase in enumerate(self.passphrases):
                texts.update({("passphrase %d" % i): passphrase, ("start of %d" % i): passphrase[:12],
                              ("end of %d" % i): passphrase[-12:]})
            needles = {text.encode(encoding): (what, encoding) for what, text in texts.items()
                       for encoding in ("utf-8", "utf-16-le")}
            found = sorted(needles[n] for n in found_in_memory(self.pid, list(needles)))
            if found:
                self.leaks.append("in the process's memory once the commands ran: %s" % found)
            assert not self.leaks, "\n".join(self.leaks)

            # The commands did run: the third passphrase unlocks the second wallet.
            assert_equal(node.get_wallet_rpc("second").walletpassphrase(third, 1), None)
            node.stop(expected_status=0)
        finally:
            gui.stop_display(self.xvfb)

    def enter(self, line):
        """Types the line into the console's prompt, selects it there and presses Return."""
        gui.send_keys(self.console)
        gui.type_text(line)
        gui.type_keys("shift+Home")
        self.assert_not_in_primary("with the line selected in the prompt")
        gui.type_keys("End", "Return")

    def assert_not_in_primary(self, when):
        owner, content = x11.read_selection("PRIMARY")
        self.log.debug("PRIMARY %s: owner %#x, %r" % (when, owner, content))
        if content is not None and any(p.encode() in content for p in self.passphrases):
            self.leaks.append("PRIMARY hands out a passphrase %s: %r" % (when, content))


if __name__ == "__main__":
    GuiConsoleSecretsTest().main()
