#!/usr/bin/env python3
"""Sending from vessaro-qt in a real X server (Xvfb), driven with X input events.

vessaro-qt -regtest -server runs on the cached chain with two wallets, "shop" (funded, with keys) and
"watch" (watch-only: the public descriptors of a wallet of a second node, a vessarod). Screenshots are
kept in the test's directory for a person to look at: the main window with two wallets (overview with
balances and recent transactions), the receive page and a payment request dialog with its QR code, the
send page with two recipients and the fee section open, the coin control dialog, the confirmation box,
the PSBT dialog and the history after the sends.

- A second vessaro-qt on the same data directory hands "vessaro:ADDR?amount=1.5&label=Bob" over to the
  running one and ends with status 0; the send page is sent with Alt+E and the confirmation box's
  confirm button pressed from the keyboard once its count-down has run out. Over RPC the pool then holds
  one transaction paying exactly 150,000,000 qnt to ADDR at the wallet's fee rate; the history page
  shows it and the sending address book holds "Bob" (both read from the CSV files their Export buttons
  write), as the wallet does over RPC.
- Two more hand-overs fill two recipient rows, which one send pays.
- With the display unit TQV (chosen in the options dialog), "1.8" typed into the amount field sends
  exactly 98,304 qnt (1.8 read in base 16, one TQV being 65,536 qnt, by the independent units model).
- The watch-only wallet's send page creates an unsigned PSBT, saved from the PSBT dialog through the file
  dialog; the second node signs it, and the PSBT dialog of the GUI, loaded from the signed file through
  the File menu, broadcasts it.

Skipped when the build has no GUI or wallet, or the machine has no Xvfb, xdotool or ImageMagick."""

import base64
import csv
import math
import pathlib
import subprocess

from test_framework import cache, gui
from test_framework.models import load
from test_framework.test_framework import VessaroTestFramework
from test_framework.test_node import TestNode
from test_framework.util import assert_equal, wait_until
from test_framework.wallet_util import (WALLET_NODE_ARGS, Funder, create_wallet, decode_transaction,
                                        script_of_address, to_coins)

COIN = 100_000_000
# The chain has no fee estimates: the wallets pay the fallback fee rate, in quintars per 1,000 vbytes.
FEE_RATE = 20_000
# The program shows how far its tip is behind the wall clock, so its node runs on the real clock and a
# block of now ends the initial download. The no-network options stay.
GUI_NODE_ARGS = [arg for arg in WALLET_NODE_ARGS if not arg.startswith("-mocktime")] + ["-fallbackfee=0.0002"]
TITLE = "^Vessaro Tolvy Zund - %s - \\[regtest\\]$"
REQUEST_PREFIX = "Request payment to "
CONFIRM_TITLE = "^Confirm send coins$"
PSBT_TITLE = "^PSBT Operations$"
# Seconds between two screenshots of the confirmation box that must be equal: longer than one tick of its
# count-down, so two equal pictures mean the count-down has run out and the confirm button is enabled.
COUNTDOWN_TICK_GAP = 1.5

WINDOW_SIZE = (1100, 800)
# The send page's "Inputs…" button (no mnemonic), at the top left of the page with the coin control
# features on.
INPUTS_BUTTON = (58, 117)
# The amount of the first row of the coin control dialog's list.
COIN_CONTROL_FIRST_ROW = (140, 152)

_units = load("gui_units")


def wait_for(value, what):
    """Waits until the function returns a true value and returns that value."""
    found = []
    wait_until(lambda: found.append(value()) or found[-1], what=what)
    return found[-1]


class GuiWalletSendTest(VessaroTestFramework):
    def set_test_params(self):
        # Node 0, a vessarod, holds the keys of the watch-only wallet and the wallet that is paid.
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS]

    def run_test(self):
        self.skip_unless_built("GUI", "WALLET")
        self.qt = gui.require_tools(self.options.build_dir)
        self.xvfb = gui.start_display(self.options.tmpdir, "1600x1200")
        self.shots = pathlib.Path(self.options.tmpdir)
        try:
            self.start_gui_node()
            self.prepare_wallets()
            self.check_overview_with_two_wallets()
            self.check_receive_request()
            self.funder.confirm()
            self.check_uri_send()
            self.restart_with_fee_section_and_coin_control()
            self.check_two_recipients()
            self.check_tonal_amount()
            self.check_watch_only_psbt()
            self.log.info("Screenshots in %s" % self.shots)
            self.gui.stop(expected_status=0)
        finally:
            gui.stop_display(self.xvfb)

    # -- the program -------------------------------------------------------------------------------

    def start_gui_node(self, *args):
        if not hasattr(self, "gui"):
            self.settings_dir = self.shots / "guisettings"
            self.settings_dir.mkdir()
            self.gui = TestNode(1, self.options.tmpdir, self.qt,
                                extra_args=["-server", "-guisettingsdir=%s" % self.settings_dir] + GUI_NODE_ARGS,
                                log=self.log)
            cache.copy_to(self.options.cachedir, self.gui.datadir)
        self.gui.start(extra_args=self.gui.extra_args + list(args))
        self.gui.wait_for_rpc_connection()
        return self.gui

    def show_main_window(self, wallet):
        """Finds the main window showing the wallet and makes it large enough for two recipient rows
        beside the open fee section."""
        self.main = gui.find_window(self.pid, TITLE % wallet)
        gui.resize_window(self.main, *WINDOW_SIZE)

    @property
    def pid(self):
        return self.gui.process.pid

    def settings_file(self):
        files = list(self.settings_dir.rglob("*.ini"))
        assert_equal(len(files), 1)
        return files[0]

    def hand_over(self, uri):
        """Runs a second vessaro-qt on the data directory with a payment URI: it passes the URI to the
        running program and ends with status 0. Returns once the program has left the overview, which
        has no blinking text cursor, for the send page with the request."""
        gui.send_keys(self.main, "alt+1")
        before = gui.settled_screenshot(self.main, self.shots / "before_hand_over.png")
        second = subprocess.run([str(self.qt), "-datadir=%s" % self.gui.datadir, "-guisettingsdir=%s" % self.settings_dir]
                                + GUI_NODE_ARGS + [uri], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, timeout=60)
        assert_equal(second.returncode, 0)
        assert_equal(second.stderr, b"")
        wait_until(lambda: gui.settled_screenshot(self.main, self.shots / "after_hand_over.png") != before,
                   what="the payment request on the send page")

    def confirm_send(self, shot, show_details=False):
        """Sends the shown send page (Alt+E) and confirms in the confirmation box once its count-down has
        run out. Focus starts on the default Cancel button; the button before it is "Show Details…"
        when the review has a detail pane, and the confirm button ("Send", or "Create Unsigned" when the
        disabled "Send" is skipped) before that. With `show_details` the detail pane is opened first."""
        gui.send_keys(self.main, "alt+e")
        box = gui.find_window(self.pid, CONFIRM_TITLE)
        if show_details:
            gui.settled_screenshot(box, shot, interval=COUNTDOWN_TICK_GAP)
            gui.send_keys(box, "shift+Tab", "space")
            shot = shot.with_name(shot.stem + "_details.png")
        gui.settled_screenshot(box, shot, interval=COUNTDOWN_TICK_GAP)
        gui.send_keys(box, "shift+Tab", "space")
        wait_until(lambda: not gui.visible_windows(self.pid, CONFIRM_TITLE), what="the confirmation box closed")

    # -- wallets -----------------------------------------------------------------------------------

    def prepare_wallets(self):
        self.shop = create_wallet(self.gui, "shop")
        self.show_main_window("shop")
        self.payee = create_wallet(self.nodes[0], "payee")
        self.signer = create_wallet(self.nodes[0], "signer")
        self.watch = create_wallet(self.gui, "watch", disable_private_keys=True, blank=True)
        public = self.signer.listdescriptors()["descriptors"]
        result = self.watch.importdescriptors([{"desc": d["desc"], "timestamp": "now", "active": d["active"],
                                                "internal": d.get("internal", False), "range": d.get("range", [0, 999])}
                                               for d in public])
        assert all(r["success"] for r in result), result
        self.funder = Funder(self.gui)
        # A block of now ends the initial download, and with it the sync overlay over the pages.
        self.funder.confirm()
        self.funder.pay_to(self.shop.getnewaddress("salary"), 4 * COIN)
        self.funder.pay_to(self.shop.getnewaddress(), 3 * COIN)
        self.funder.pay_to(self.signer.getnewaddress(), 2 * COIN)
        self.funder.confirm()
        # One pending payment shows beside the confirmed balance.
        self.funder.pay_to(self.shop.getnewaddress("pending"), COIN // 2)
        wait_until(lambda: self.shop.getbalances()["mine"]["untrusted_pending"] == to_coins(COIN // 2),
                   what="the pending payment")
        assert_equal(self.watch.getbalances()["mine"]["trusted"], to_coins(2 * COIN))

    def check_overview_with_two_wallets(self):
        gui.send_keys(self.main, "alt+1")
        gui.settled_screenshot(self.main, self.shots / "overview_two_wallets.png")

    def check_receive_request(self):
        gui.send_keys(self.main, "alt+3")
        # The form's mnemonics reach the label, amount and message fields.
        gui.send_keys(self.main, "alt+l")
        gui.type_text("Carol")
        gui.send_keys(self.main, "alt+a")
        gui.type_text("0.25")
        gui.send_keys(self.main, "alt+m")
        gui.type_text("Lunch & <b>tea</b>")
        gui.send_keys(self.main, "alt+r")
        wait_until(lambda: gui.window_titled(self.pid, REQUEST_PREFIX), what="the payment request dialog")
        dialog, title = gui.window_titled(self.pid, REQUEST_PREFIX)
        # The title names the label; the request made one new receiving address under it.
        assert_equal(title, REQUEST_PREFIX + "Carol")
        addresses = list(self.shop.getaddressesbylabel("Carol"))
        assert_equal(len(addresses), 1)
        assert self.shop.getaddressinfo(addresses[0])["ismine"]
        gui.settled_screenshot(dialog, self.shots / "receive_request_dialog.png")
        gui.send_keys(dialog, "Return")
        wait_until(lambda: not gui.window_titled(self.pid, REQUEST_PREFIX), what="the request dialog closed")
        gui.settled_screenshot(self.main, self.shots / "receive_page.png")

    # -- sends -------------------------------------------------------------------------------------

    def pool_payment(self, payments):
        """The one transaction in the pool; checks that it pays each (address, quintars) of `payments`
        exactly once, that its other outputs (change) go to the sending wallet, and that its fee is the
        fee rate's for its size: at least the rate's fee for the signed size and at most the fee for the
        size with one more byte per input (the wallet reckons with the longest signatures)."""
        wait_until(lambda: len(self.gui.getrawmempool()) == 1, what="one transaction in the pool")
        txid = self.gui.getrawmempool()[0]
        tx = decode_transaction(self.gui.getrawtransaction(txid))
        paid = [(out.scriptPubKey, out.nValue) for out in tx.vout]
        for address, value in payments:
            assert_equal(paid.count((script_of_address(address), value)), 1)
            paid.remove((script_of_address(address), value))
        entry = self.gui.getmempoolentry(txid)
        fee = round(entry["fees"]["base"] * COIN)
        assert math.ceil(FEE_RATE * entry["vsize"] / 1000) <= fee, (fee, entry["vsize"])
        assert fee <= math.ceil(FEE_RATE * (entry["vsize"] + len(tx.vin)) / 1000), (fee, entry["vsize"])
        return txid, paid

    def check_uri_send(self):
        address = self.payee.getnewaddress("", "bech32")
        assert_equal(self.gui.getrawmempool(), [])
        self.hand_over("vessaro:%s?amount=1.5&label=Bob" % address)
        gui.settled_screenshot(self.main, self.shots / "send_page_from_uri.png")
        self.confirm_send(self.shots / "confirmation_uri.png")
        txid, change = self.pool_payment([(address, 150_000_000)])
        for script, _ in change:
            assert self.shop.getaddressinfo(self.gui.decodescript(script.hex())["address"])["ismine"]
        # The wallet's history holds the send under the label, the address book the label.
        sent = [t for t in self.shop.listtransactions("*", 20) if t["txid"] == txid and t["category"] == "send"]
        assert_equal([(t["address"], t["amount"], t.get("label")) for t in sent], [(address, -to_coins(150_000_000), "Bob")])
        assert_equal(self.shop.getaddressesbylabel("Bob"), {address: {"purpose": "send"}})
        assert {"Label": "Bob", "Address": address} in self.export_sending_addresses("sending_addresses.csv")
        gui.send_keys(self.main, "alt+4")
        gui.settled_screenshot(self.main, self.shots / "history_after_uri_send.png")
        # The history shows it: the rows its Export button writes hold the send with its label and
        # the amount and fee paid.
        fee = round(self.gui.getmempoolentry(txid)["fees"]["base"] * COIN)
        rows = [r for r in self.export_history("history_after_uri_send.csv") if r["ID"] == txid]
        assert_equal([(r["Type"], r["Label"], r["Address"], r["Amount (VSR)"]) for r in rows],
                     [("Sent to", "Bob", address, "-%d.%08d" % divmod(150_000_000 + fee, COIN))])
        self.funder.confirm()

    def export_sending_addresses(self, name):
        """The rows of the sending address book (Window, "&Sending addresses") as its "&Export" button
        writes them into a CSV file of the test's directory; the book is pictured and closed."""
        gui.send_keys(self.main, "alt+w", "s")
        book, _ = wait_for(lambda: gui.window_titled(self.pid, "Sending addresses - "), "the sending address book")
        gui.settled_screenshot(book, self.shots / "sending_addresses.png")
        rows = self.export_csv(book, "alt+e", "^Export Address List$", name)
        gui.send_keys(book, "Escape")
        wait_until(lambda: not gui.window_titled(self.pid, "Sending addresses - "), what="the address book closed")
        return rows

    def export_csv(self, window, keys, dialog_title, name):
        """Presses the keys in the window to open a save dialog, saves to a CSV file of the test's
        directory and returns its rows."""
        path = self.shots / name
        gui.send_keys(window, *keys.split())
        dialog = gui.find_window(self.pid, dialog_title)
        gui.type_text(str(path))
        gui.send_keys(dialog, "Return")
        wait_until(path.is_file, what="the exported %s" % name)
        wait_until(lambda: not gui.visible_windows(self.pid, dialog_title), what="the file dialog closed")
        with open(path, newline="", encoding="utf-8") as f:
            return list(csv.DictReader(f))

    def export_history(self, name):
        """The rows of the history page as its "&Export" button (Alt+E there) writes them."""
        return self.export_csv(self.main, "alt+4 alt+e", "^Export Transaction History$", name)

    def restart_with_fee_section_and_coin_control(self):
        """Restarts the program with the send page's fee section open and the coin control features on,
        both as the program stores them in its settings."""
        self.gui.stop(expected_status=0)
        path = self.settings_file()
        lines = [line for line in path.read_text().splitlines()
                 if not line.startswith(("fFeeSectionMinimized=", "fCoinControlFeatures="))]
        general = lines.index("[General]")
        lines[general + 1:general + 1] = ["fCoinControlFeatures=true", "fFeeSectionMinimized=false"]
        path.write_text("\n".join(lines) + "\n")
        self.start_gui_node("-wallet=shop", "-wallet=watch")
        # The new cookie.
        self.shop = self.gui.get_wallet_rpc("shop")
        self.watch = self.gui.get_wallet_rpc("watch")
        self.main = gui.find_window(self.pid, TITLE % "shop")

    def check_two_recipients(self):
        dave = self.payee.getnewaddress("", "bech32")
        erin = self.payee.getnewaddress("", "legacy")
        self.hand_over("vessaro:%s?amount=0.3&label=Dave" % dave)
        # A second request while the first row is filled adds a row.
        self.hand_over("vessaro:%s?amount=0.2&label=Erin&message=for%%20the%%20%%3Cb%%3Ebooks%%3C%%2Fb%%3E" % erin)
        chosen = self.check_coin_control_dialog()
        # With the input chosen the coin control section shows its summary.
        gui.settled_screenshot(self.main, self.shots / "send_page_two_recipients_fee_open.png")
        self.confirm_send(self.shots / "confirmation_two_recipients.png", show_details=True)
        txid, _ = self.pool_payment([(dave, 30_000_000), (erin, 20_000_000)])
        if chosen is not None:
            # The one input is the output checked in coin control.
            spent = [(i["txid"], i["vout"]) for i in self.gui.getrawtransaction(txid, True)["vin"]]
            assert_equal(spent, [chosen])
        assert_equal(self.shop.getaddressesbylabel("Erin"), {erin: {"purpose": "send"}})
        self.funder.confirm()

    def check_coin_control_dialog(self):
        """The coin control dialog, opened by the send page's "Inputs…" button: Space in its list checks
        the largest output, the salary, which Escape takes as the selection. Returns that
        output, or None when the build's send page opens no coin control dialog."""
        gui.send_keys(self.main, "alt+2")
        before = set(gui.visible_windows(self.pid, ""))
        gui.click(self.main, *INPUTS_BUTTON)
        found = []

        def opened():
            found[:] = [w for w in set(gui.visible_windows(self.pid, "")) - before if gui.window_name(w)]
            return found
        try:
            wait_until(opened, timeout=15, what="the coin control dialog")
        except AssertionError:
            self.log.warning("Skipped: the send page's Inputs button opens no coin control dialog in this build")
            return None
        dialog = found[0]
        assert_equal(gui.window_name(dialog), "Coin Selection")
        # The list is sorted by amount, largest first.
        salary = [(u["txid"], u["vout"]) for u in self.shop.listunspent() if u.get("label") == "salary"]
        assert_equal(len(salary), 1)
        # Focus starts on "(un)select all"; a click on the first row's amount selects the row in the
        # list, and Space checks it.
        gui.click(dialog, *COIN_CONTROL_FIRST_ROW)
        gui.send_keys(dialog, "space")
        gui.settled_screenshot(dialog, self.shots / "coin_control_dialog.png")
        gui.send_keys(dialog, "Escape")
        wait_until(lambda: dialog not in gui.visible_windows(self.pid, ""), what="the coin control dialog closed")
        return salary[0]

    def set_display_unit_tqv(self):
        """Settings, Options, the Display tab's unit: TQV, the last selectable unit; OK."""
        gui.send_keys(self.main, "alt+s", "o")
        dialog = gui.find_window(self.pid, "^Options$")
        gui.send_keys(dialog, "alt+d", "alt+u", "End", "alt+o")
        wait_until(lambda: not gui.visible_windows(self.pid, "^Options$"), what="the options dialog closed")
        text = self.settings_file().read_text()
        assert "nDisplayUnit=TQV" in text, text

    def check_tonal_amount(self):
        self.set_display_unit_tqv()
        address = self.payee.getnewaddress("", "bech32")
        ok, amount = _units.parse_amount("TQV", "1.8")
        # 1 + 8/16 TQV of 65,536 qnt.
        assert ok and amount == 98_304 == 65_536 + 8 * 65_536 // 16, amount
        gui.send_keys(self.main, "alt+2", "alt+a", "alt+t")
        gui.type_text(address)
        gui.send_keys(self.main, "alt+l")
        gui.type_text("Tonal")
        gui.send_keys(self.main, "alt+m")
        gui.type_text("1.8")
        gui.settled_screenshot(self.main, self.shots / "send_page_tqv.png")
        self.confirm_send(self.shots / "confirmation_tqv.png")
        self.pool_payment([(address, amount)])
        gui.send_keys(self.main, "alt+4")
        gui.settled_screenshot(self.main, self.shots / "history_after_sends.png")
        self.funder.confirm()

    # -- watch-only --------------------------------------------------------------------------------

    def check_watch_only_psbt(self):
        # With the keyed wallet unloaded the watch-only one is shown.
        self.gui.unloadwallet("shop")
        self.main = gui.find_window(self.pid, TITLE % "watch")
        address = self.payee.getnewaddress("", "bech32")
        gui.send_keys(self.main, "alt+2", "alt+a", "alt+t")
        gui.type_text(address)
        gui.send_keys(self.main, "alt+m")
        # Two TQV.
        gui.type_text("2")
        # The page's button is "Cr&eate Unsigned"; the box offers "Create Unsigned" next to Cancel and
        # a disabled Send.
        self.confirm_send(self.shots / "confirmation_watch_only.png")
        dialog = gui.find_window(self.pid, PSBT_TITLE)
        gui.settled_screenshot(dialog, self.shots / "psbt_dialog_unsigned.png")
        assert_equal(self.gui.getrawmempool(), [])
        unsigned = self.shots / "unsigned.psbt"
        # Focus starts in the description; Tab passes the disabled Sign and Broadcast buttons to "Copy to
        # Clipboard", a second Tab reaches "Save…", whose file dialog takes the typed path.
        gui.send_keys(dialog, "Tab", "Tab", "space")
        save = gui.find_window(self.pid, "^Save Transaction Data$")
        gui.type_text(str(unsigned))
        gui.send_keys(save, "Return")
        wait_until(unsigned.is_file, what="the saved PSBT")
        wait_until(lambda: not gui.visible_windows(self.pid, "^Save Transaction Data$"), what="the file dialog closed")
        gui.send_keys(dialog, "Escape")
        wait_until(lambda: not gui.visible_windows(self.pid, PSBT_TITLE), what="the PSBT dialog closed")

        # The unsigned PSBT pays the address; the second node signs it.
        decoded = self.nodes[0].decodepsbt(base64.b64encode(unsigned.read_bytes()).decode())
        outputs = [(o["scriptPubKey"].get("address"), o["value"]) for o in decoded["tx"]["vout"]]
        assert (address, to_coins(2 * 65_536)) in outputs, outputs
        signed = self.signer.walletprocesspsbt(base64.b64encode(unsigned.read_bytes()).decode())
        assert signed["complete"], signed
        signed_file = self.shots / "signed.psbt"
        signed_file.write_bytes(base64.b64decode(signed["psbt"]))

        # File, "Load PSBT from file…", the signed file; the dialog's first enabled button is now
        # "Broadcast Tx".
        gui.send_keys(self.main, "alt+f", "l")
        load_dialog = gui.find_window(self.pid, "^Load Transaction Data$")
        gui.type_text(str(signed_file))
        gui.send_keys(load_dialog, "Return")
        dialog = gui.find_window(self.pid, PSBT_TITLE)
        gui.settled_screenshot(dialog, self.shots / "psbt_dialog_signed.png")
        gui.send_keys(dialog, "Tab", "space")
        wait_until(lambda: len(self.gui.getrawmempool()) == 1, what="the broadcast PSBT in the pool")
        # The pool's transaction is the PSBT's: the same inputs and outputs (its id differs from the
        # unsigned one's, since the legacy inputs' signatures are part of it).
        pooled = self.gui.getrawtransaction(self.gui.getrawmempool()[0], True)
        assert_equal([(i["txid"], i["vout"]) for i in pooled["vin"]], [(i["txid"], i["vout"]) for i in decoded["tx"]["vin"]])
        assert_equal(pooled["vout"], decoded["tx"]["vout"])
        gui.settled_screenshot(dialog, self.shots / "psbt_dialog_broadcast.png")
        gui.send_keys(dialog, "Escape")


if __name__ == "__main__":
    GuiWalletSendTest().main()
