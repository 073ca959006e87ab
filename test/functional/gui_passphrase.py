#!/usr/bin/env python3
"""The passphrase dialog of vessaro-qt in a real X server (Xvfb) leaves a typed passphrase neither in the
X selection nor in the process's memory.

A wallet encrypted over RPC is shown; Settings > Change Passphrase… (Alt+S, C) opens the dialog. A
passphrase is typed into "Enter passphrase" and selected as a user selects text, with the keyboard
(Ctrl+A, Shift+Home) and with the mouse (a double-click, a drag); with "Show passphrase" ticked the
fields are in normal echo, where a selection of an ordinary field goes to the X PRIMARY selection, the
one a middle-click pastes anywhere. While the dialog is open and after Cancel, a separate X client
asking for PRIMARY gets no passphrase; once the dialog is gone the passphrase is in no writable private
mapping of the process (its heaps), as UTF-8 or as UTF-16 (the encoding of Qt's strings). Both echo
modes, a new passphrase for each. Skipped when the build has no GUI or wallet, or the machine has no
Xvfb, xdotool or ImageMagick."""

import secrets

from gui_startup_shutdown import GuiStartupShutdownTest
from test_framework import gui, x11
from test_framework.util import wait_until

TITLE = "^Vessaro Tolvy Zund - vault - \\[regtest\\]$"
DIALOG_TITLE = "^Change passphrase$"
# The wallet's own passphrase goes through RPC, whose buffers are no concern of the dialog's: the
# passphrases typed into the dialog are others.
WALLET_PASSPHRASE = "the-rpc-side-passphrase"
# Points of the "Enter passphrase" field in the dialog (its left part, where a short text lies, and a
# point right of the text), and of the "Show passphrase" box.
FIELD_TEXT = (200, 55)
FIELD_RIGHT = (560, 55)
SHOW_BOX = (180, 147)


def found_in_memory(pid, needles, piece=1 << 26):
    """The needles found in a readable and writable private mapping of the process that has no file
    behind it: the heap, the thread arenas, the stacks, large allocations. Read piece by piece, the
    pieces overlapping by the longest needle."""
    overlap = max(len(n) for n in needles)
    found = set()
    with open("/proc/%d/maps" % pid) as maps, open("/proc/%d/mem" % pid, "rb", 0) as mem:
        for line in maps:
            fields = line.split()
            perms = fields[1]
            path = fields[5] if len(fields) > 5 else ""
            if not perms.startswith("rw") or perms[3] != "p" or (path and not path.startswith("[")):
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            for at in range(start, end, piece):
                try:
                    mem.seek(at)
                    data = mem.read(min(piece + overlap, end - at))
                except OSError:
                    break  # a mapping that went away, or a guard page
                found.update(n for n in needles if n in data)
    return found


class GuiPassphraseTest(GuiStartupShutdownTest):
    def run_test(self):
        gui.open_display(self, "WALLET")
        try:
            node = self.gui_node_with_wallet("vault")
            node.get_wallet_rpc("vault").encryptwallet(WALLET_PASSPHRASE)
            self.window = gui.find_window(node.process.pid, TITLE)
            self.pid = node.process.pid
            for shown in (False, True):
                self.check_dialog(shown)
            node.stop(expected_status=0)
        finally:
            gui.stop_display(self.xvfb)

    def check_dialog(self, shown):
        mode = "shown" if shown else "masked"
        self.log.info("Passphrase %s: selected with keys and the mouse, then Cancel" % mode)
        # Letters and digits only: xdotool types them on any keyboard map, and a double-click takes all.
        passphrase = "Pq" + secrets.token_hex(12)
        gui.send_keys(self.window, "alt+s", "c")
        dialog = gui.find_window(self.pid, DIALOG_TITLE)
        if shown:
            box = (SHOW_BOX[0] - 8, SHOW_BOX[1] - 8, 16, 16)
            unticked = gui.raw_pixels(gui.screenshot(dialog, self.shots / "show_box_off.png"), box)
            gui.click(dialog, *SHOW_BOX)
            # The click landed on the box: it now shows its tick.
            assert gui.raw_pixels(gui.screenshot(dialog, self.shots / "show_box_on.png"), box) != unticked
        gui.click(dialog, *FIELD_RIGHT)
        # Where the typed text is drawn, away from the empty field's cursor at its left edge.
        text_box = (FIELD_TEXT[0] - 10, FIELD_TEXT[1] - 5, 100, 10)
        empty = gui.raw_pixels(gui.screenshot(dialog, self.shots / ("empty_%s.png" % mode)), text_box)
        gui.type_text(passphrase)
        # The field shows what was typed (the characters, or their masks).
        typed = gui.raw_pixels(gui.screenshot(dialog, self.shots / ("passphrase_%s.png" % mode)), text_box)
        assert typed != empty, "the passphrase field shows nothing of the typed text (%s)" % mode
        gui.type_keys("ctrl+a")
        self.assert_not_in_primary(passphrase, "after Ctrl+A")
        gui.type_keys("End", "shift+Home")
        self.assert_not_in_primary(passphrase, "after Shift+Home")
        gui.double_click(dialog, *FIELD_TEXT)
        self.assert_not_in_primary(passphrase, "after a double-click")
        gui.drag(dialog, FIELD_RIGHT, (FIELD_TEXT[0] - 150, FIELD_TEXT[1]))
        self.assert_not_in_primary(passphrase, "after a drag")
        gui.send_keys(dialog, "Escape")
        wait_until(lambda: not gui.visible_windows(self.pid, DIALOG_TITLE), what="the dialog closed")
        self.assert_not_in_primary(passphrase, "after Cancel")
        # The whole passphrase, and its first and last characters: what the field showed after each
        # key, and what a part of it selected, were copies of their own.
        texts = {"the passphrase": passphrase, "its start": passphrase[:12], "its end": passphrase[-12:]}
        needles = {text.encode(encoding): (what, encoding) for what, text in texts.items()
                   for encoding in ("utf-8", "utf-16-le")}
        found = sorted(needles[n] for n in found_in_memory(self.pid, list(needles)))
        assert not found, "in the process's memory once the dialog is gone (%s): %s" % (mode, found)

    def assert_not_in_primary(self, passphrase, when):
        owner, content = x11.read_selection("PRIMARY")
        self.log.debug("PRIMARY %s: owner %#x, %r" % (when, owner, content))
        assert content is None or passphrase.encode() not in content, \
            "PRIMARY hands out the passphrase %s: %r" % (when, content)


if __name__ == "__main__":
    GuiPassphraseTest().main()
