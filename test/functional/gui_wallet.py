#!/usr/bin/env python3
"""vessaro-qt with wallets in a real X server (Xvfb): a wallet created over RPC while the program runs
appears in the main window (its name joins the window title); started again with -wallet, the program
loads and shows it at start-up; on the receive page (Alt+3) the request button "&Request payment"
(Alt+R, the page's default button) makes a new receiving address of the wallet, shown in a payment
request dialog with its QR code; a second wallet brings the wallet selector. A PSBT of that second
wallet, loaded from a file into the first, shows the orange "(But this wallet does not have the right
keys.)" status with a disabled Sign button (Tab passes it to "Copy to Clipboard"). After the sign tab's
address chooser was used, the Sending addresses window still follows the wallet: an address labelled
over RPC is listed in the CSV file its Export button writes. Screenshots of the main window, the receive
page, the request dialog, the PSBT dialog and the address book are kept in the test's directory.
Started with -disablewallet the title names no wallet and the wallet is not loaded. Skipped when the
build has no GUI or wallet, or the machine has no Xvfb, xdotool or ImageMagick."""

import base64
import csv

from test_framework import gui
from test_framework.blocktools import ANYONE_CAN_SPEND_ADDRESS
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, wait_until


def wait_for(value, what):
    """Waits until the function returns a true value and returns that value."""
    found = []
    wait_until(lambda: found.append(value()) or found[-1], what=what)
    return found[-1]

PLAIN_TITLE = "^Vessaro Tolvy Zund - \\[regtest\\]$"
WALLET_TITLE = "^Vessaro Tolvy Zund - shop - \\[regtest\\]$"
REQUEST_PREFIX = "Request payment to "
PSBT_TITLE = "^PSBT Operations$"
# The status line's backgrounds: orange for a warning, light green for information.
ORANGE = (255, 165, 0)
LIGHT_GREEN = (144, 238, 144)
# The sign tab's address book button, right of the address field of the sign dialog.
SIGN_ADDRESS_BOOK_BUTTON = (635, 113)


class GuiWalletTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def run_test(self):
        gui.open_display(self, "WALLET")
        try:
            self.check_wallet_created_while_running()
            self.check_wallet_loaded_at_startup_and_receive()
            self.check_disablewallet()
            self.log.info("Screenshots in %s" % self.shots)
        finally:
            gui.stop_display(self.xvfb)

    def start_gui(self, *args):
        if not self.nodes:
            settings = self.shots / "guisettings"
            settings.mkdir()
            self.nodes.append(TestNode(0, self.options.tmpdir, self.qt,
                                       extra_args=["-server", "-guisettingsdir=%s" % settings], log=self.log))
        node = self.nodes[0]
        node.start(extra_args=node.extra_args + list(args))
        node.wait_for_rpc_connection()
        return node

    def check_wallet_created_while_running(self):
        node = self.start_gui()
        gui.find_window(node.process.pid, PLAIN_TITLE)
        node.createwallet("shop")
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        gui.settled_screenshot(window, self.shots / "main_window_wallet_created.png")
        node.stop(expected_status=0)

    def check_wallet_loaded_at_startup_and_receive(self):
        node = self.start_gui("-wallet=shop")
        assert_equal(node.listwallets(), ["shop"])
        window = gui.find_window(node.process.pid, WALLET_TITLE)
        # A block of today ends the initial download, and with it the sync overlay over the pages.
        node.generatetoaddress(1, ANYONE_CAN_SPEND_ADDRESS)
        gui.settled_screenshot(window, self.shots / "main_window_wallet.png")
        gui.send_keys(window, "alt+3")
        gui.settled_screenshot(window, self.shots / "receive_page.png")
        gui.send_keys(window, "alt+r")
        wait_until(lambda: gui.window_titled(node.process.pid, REQUEST_PREFIX), what="the payment request dialog")
        dialog, title = gui.window_titled(node.process.pid, REQUEST_PREFIX)
        address = title[len(REQUEST_PREFIX):]
        self.log.info("Payment request dialog: %r" % title)
        info = node.getaddressinfo(address)
        assert info["ismine"], info
        # The one receiving address the request made is the one the dialog shows.
        assert_equal([entry["address"] for entry in node.listreceivedbyaddress(0, True)], [address])
        gui.settled_screenshot(dialog, self.shots / "payment_request.png")
        gui.send_keys(dialog, "Return")
        wait_until(lambda: not gui.window_titled(node.process.pid, REQUEST_PREFIX), what="the request dialog closed")
        # A second wallet brings the wallet selector into the toolbar; the shown wallet stays.
        one = gui.settled_screenshot(window, self.shots / "receive_page_one_wallet.png")
        node.createwallet("cafe")
        wait_until(lambda: gui.settled_screenshot(window, self.shots / "receive_page_two_wallets.png") != one,
                   what="the wallet selector")
        gui.find_window(node.process.pid, WALLET_TITLE)
        self.check_address_book_follows_the_wallet_after_the_chooser(node, window)
        self.check_psbt_of_another_wallet(node, window)
        node.stop(expected_status=0)

    def check_psbt_of_another_wallet(self, node, window):
        cafe = node.get_wallet_rpc("cafe")
        # A spend of a coin of the second wallet (the chain has no mature coins: the spent output is
        # given as the input's witness output), filled by that wallet as a creator would.
        coin = cafe.getaddressinfo(cafe.getnewaddress("", "bech32"))["scriptPubKey"]
        unsigned = base64.b64decode(node.createpsbt([{"txid": "11" * 32, "vout": 0}],
                                                    [{node.get_wallet_rpc("shop").getnewaddress(): 1}]))
        script = bytes.fromhex(coin)
        utxo = (2 * 100_000_000).to_bytes(8, "little") + bytes([len(script)]) + script
        # The input's and the output's records are empty: the witness output goes before the input's end.
        assert unsigned.endswith(b"\x00\x00")
        with_utxo = unsigned[:-2] + b"\x01\x01" + bytes([len(utxo)]) + utxo + b"\x00\x00"
        funded = cafe.walletprocesspsbt(base64.b64encode(with_utxo).decode(), False)
        path = self.shots / "cafe.psbt"
        path.write_bytes(base64.b64decode(funded["psbt"]))
        # Loaded into the shop wallet it needs signatures that wallet cannot give: the status line is
        # orange and Sign is disabled.
        dialog = self.load_psbt(node, window, path)
        shot = self.shots / "psbt_dialog_other_wallet.png"
        gui.settled_screenshot(dialog, shot)
        assert gui.count_pixels(shot, ORANGE) > 1000, "no orange status line"
        assert_equal(gui.count_pixels(shot, LIGHT_GREEN), 0)
        # Focus starts in the description: with Sign disabled, Tab passes it (and the disabled
        # Broadcast) to "Copy to Clipboard", whose status line is light green.
        gui.send_keys(dialog, "Tab", "space")
        self.wait_for_status(dialog, LIGHT_GREEN, self.shots / "psbt_dialog_other_wallet_copied.png")
        self.close_psbt_dialog(node, dialog)
        # The wallet that holds the keys shows the same PSBT on light green, so the row above was the
        # signer row of a wallet without the right keys, not one of a PSBT lacking information.
        node.unloadwallet("shop")
        window = gui.find_window(node.process.pid, "^Vessaro Tolvy Zund - cafe - \\[regtest\\]$")
        dialog = self.load_psbt(node, window, path)
        self.wait_for_status(dialog, LIGHT_GREEN, self.shots / "psbt_dialog_own_wallet.png")
        self.close_psbt_dialog(node, dialog)

    def load_psbt(self, node, window, path):
        """File, "&Load PSBT from file…", the file: the PSBT dialog."""
        gui.send_keys(window, "alt+f", "l")
        load = gui.find_window(node.process.pid, "^Load Transaction Data$")
        gui.type_text(str(path))
        gui.send_keys(load, "Return")
        return gui.find_window(node.process.pid, PSBT_TITLE)

    def wait_for_status(self, dialog, colour, shot):
        """Waits until the dialog's picture shows a status line of the colour and no orange or green other
        than that."""
        others = [c for c in (ORANGE, LIGHT_GREEN) if c != colour]

        def shown():
            gui.settled_screenshot(dialog, shot)
            return gui.count_pixels(shot, colour) > 1000 and all(gui.count_pixels(shot, c) == 0 for c in others)
        wait_until(shown, what="the status line in %s" % shot.name)

    def close_psbt_dialog(self, node, dialog):
        gui.send_keys(dialog, "Escape")
        wait_until(lambda: not gui.visible_windows(node.process.pid, PSBT_TITLE), what="the PSBT dialog closed")

    def check_address_book_follows_the_wallet_after_the_chooser(self, node, window):
        shop = node.get_wallet_rpc("shop")
        # File, "Sign &message…"; the sign tab's address book button (clicked: its Alt+A is also the
        # mnemonic of "Clear &All") opens the chooser, closed again.
        gui.send_keys(window, "alt+f", "m")
        signer = gui.find_window(node.process.pid, "^Signatures - Sign / Verify a Message$")
        gui.settled_screenshot(signer, self.shots / "sign_message.png")
        gui.click(signer, *SIGN_ADDRESS_BOOK_BUTTON)
        chooser = gui.find_window(node.process.pid, "^Choose the address to receive coins with$")
        gui.send_keys(chooser, "Escape")
        wait_until(lambda: not gui.visible_windows(node.process.pid, "^Choose the address"), what="the chooser closed")
        gui.send_keys(signer, "Escape")
        wait_until(lambda: not gui.visible_windows(node.process.pid, "^Signatures"), what="the sign dialog closed")
        # Window, "&Sending addresses": it was built before the chooser, and it lists an address
        # labelled over RPC after it.
        gui.send_keys(window, "alt+w", "s")
        book, _ = wait_for(lambda: gui.window_titled(node.process.pid, "Sending addresses - "), "the sending address book")
        payee = node.get_wallet_rpc("cafe").getnewaddress()
        shop.setlabel(payee, "Dora")
        path = self.shots / "sending_addresses.csv"
        wait_until(lambda: self.export_rows(node, book, path) == [{"Label": "Dora", "Address": payee}],
                   what="the labelled address in the sending address book")
        gui.settled_screenshot(book, self.shots / "sending_addresses_after_chooser.png")
        gui.send_keys(book, "Escape")

    def export_rows(self, node, book, path):
        """The rows that the address book's Export button (Alt+E) writes into the file."""
        if path.exists():
            path.unlink()
        gui.send_keys(book, "alt+e")
        save = gui.find_window(node.process.pid, "^Export Address List$")
        gui.type_text(str(path))
        gui.send_keys(save, "Return")
        wait_until(path.is_file, what="the exported address list")
        wait_until(lambda: not gui.visible_windows(node.process.pid, "^Export Address List$"), what="the file dialog closed")
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.DictReader(f))

    def check_disablewallet(self):
        node = self.start_gui("-disablewallet")
        gui.find_window(node.process.pid, PLAIN_TITLE)
        node.stop(expected_status=0)


if __name__ == "__main__":
    GuiWalletTest().main()
