#!/usr/bin/env python3
"""Wallets at the start and stop of a real vessarod on regtest, with wallets made by vessaro-wallet:
the -wallet list (duplicates and missing paths warned about, a non-text settings value refused, the
unnamed wallet found by the probe), -disablewallet and -nowallet, a wallet that cannot be opened ending
the start with exit status 1 and the error, the -walletdir cases (missing, a file, relative,
canonicalised), the log lines of verification, loading and unloading (last loaded first), the wallet
options in -help and -help-debug with their texts, and -signer naming the fake signer."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal

# The wallet options with their sections and help texts, as the wallet's option table gives them.
WALLET = "Wallet options:"
WALLET_DEBUG = "Wallet debugging/testing options:"
DEBUGGING = "Debugging/Testing options:"
OPTIONS = [
    (WALLET, "-addresstype", 'What type of addresses to use ("legacy", "p2sh-segwit", "bech32", or "bech32m", default: "bech32")'),
    (WALLET, "-avoidpartialspends", "Group outputs by address, selecting many (possibly all) or none, instead of selecting on a per-output basis. Privacy is improved as addresses are mostly swept with fewer transactions and outputs are aggregated in clean change addresses. It may result in higher fees due to less optimal coin selection caused by this added limitation and possibly a larger-than-necessary number of inputs being used. Always enabled for wallets with \"avoid_reuse\" enabled, otherwise default: 0."),
    (WALLET, "-changetype", 'What type of change to use ("legacy", "p2sh-segwit", "bech32", or "bech32m"). Default is "legacy" when -addresstype=legacy, else it is an implementation detail.'),
    (WALLET, "-consolidatefeerate=<amt>", "The maximum feerate (in VSR/kvB) at which transaction building may use more inputs than strictly necessary so that the wallet's UTXO pool can be reduced (default: 0.0001)."),
    (WALLET, "-disablewallet", "Do not load the wallet and disable wallet RPC calls"),
    (WALLET, "-discardfee=<amt>", "The fee rate (in VSR/kvB) that indicates your tolerance for discarding change by adding it to the fee (default: 0.0001). Note: An output is discarded if it is dust at this rate, but we will always discard up to the dust relay fee and a discard fee above that is limited by the fee estimate for the longest target"),
    (WALLET, "-fallbackfee=<amt>", "A fee rate (in VSR/kvB) that will be used when fee estimation has insufficient data. 0 to entirely disable the fallbackfee feature. (default: 0.00)"),
    (WALLET, "-keypool=<n>", "Set key pool size to <n> (default: 1000). Warning: Smaller sizes may increase the risk of losing funds when restoring from an old backup, if none of the addresses in the original keypool have been used."),
    (WALLET, "-maxapsfee=<n>", "Spend up to this amount in additional (absolute) fees (in VSR) if it allows the use of partial spend avoidance (default: 0.00)"),
    (DEBUGGING, "-maxtxfee=<amt>", "Maximum total fees (in VSR) to use in a single wallet transaction; setting this too low may abort large transactions (default: 0.10)"),
    (WALLET, "-mintxfee=<amt>", "Fee rates (in VSR/kvB) smaller than this are considered zero fee for transaction creation (default: 0.00001)"),
    (WALLET, "-paytxfee=<amt>", "Fee rate (in VSR/kvB) to add to transactions you send (default: 0.00)"),
    (WALLET, "-signer=<cmd>", "External signing tool, see doc/external-signer.md"),
    (WALLET, "-spendzeroconfchange", "Spend unconfirmed change when sending transactions (default: 1)"),
    (WALLET, "-txconfirmtarget=<n>", "If paytxfee is not set, include enough fee so transactions begin confirmation on average within n blocks (default: 144)"),
    (WALLET, "-wallet=<path>", "Specify wallet path to load at startup. Can be used multiple times to load multiple wallets. Path is to a directory containing wallet data and log files. If the path is not absolute, it is interpreted relative to <walletdir>. This only loads existing wallets and does not create new ones. For backwards compatibility this also accepts names of existing top-level data files in <walletdir>."),
    (WALLET, "-walletbroadcast", "Make the wallet broadcast transactions (default: 1)"),
    (WALLET, "-walletdir=<dir>", "Specify directory to hold wallets (default: <datadir>/wallets if it exists, otherwise <datadir>)"),
    (WALLET, "-walletimplicitsegwit", "Support segwit when restoring wallet backups and importing keys (default: 0)"),
    (WALLET, "-walletnotify=<cmd>", "Execute command when a wallet transaction changes. %s in cmd is replaced by TxID, %w is replaced by wallet name, %b is replaced by the hash of the block including the transaction (set to 'unconfirmed' if the transaction is not included) and %h is replaced by the block height (-1 if not included). %w is not currently implemented on windows. On systems where %w is supported, it should NOT be quoted because this would break shell escaping used to invoke the command."),
    (WALLET, "-walletrbf", "Send transactions with full-RBF opt-in enabled (RPC only, default: 1)"),
]
DEBUG_OPTIONS = [
    (WALLET_DEBUG, "-dblogsize=<n>", "Flush wallet database activity from memory to disk log every <n> megabytes (default: 100)"),
    (WALLET_DEBUG, "-flushwallet", "Run a thread to flush wallet periodically (default: 1)"),
    (WALLET_DEBUG, "-privdb", "Sets the DB_PRIVATE flag in the wallet db environment (default: 1)"),
    (WALLET_DEBUG, "-swapbdbendian", "Swaps the internal endianness of BDB wallet databases (default: false)"),
    (WALLET_DEBUG, "-unsafesqlitesync", "Set SQLite synchronous=OFF to disable waiting for the database to sync to disk. This is unsafe and can cause data loss and corruption. This option is only used by tests to improve their performance (default: false)"),
    (WALLET_DEBUG, "-walletrejectlongchains", "Wallet will not create transactions that violate mempool chain limits (default: 1)"),
    (WALLET_DEBUG, "-walletcrosschain", "Allow reusing wallet files across chains (default: 0)"),
]

INVALID_LIST = ("Error: Invalid value detected for '-wallet' or '-nowallet'. '-wallet' requires a string value, "
                "while '-nowallet' accepts only '1' to disable all wallets\n")


def parse_help(text):
    """{option name with argument part: (section, help text with its wrapping undone)}."""
    options = {}
    section = None
    name = None
    for line in text.splitlines():
        if line and not line.startswith(" ") and line.endswith(":"):
            section, name = line, None
        elif line.startswith("  -"):
            name = line.strip()
            options[name] = (section, "")
        elif line.startswith("       ") and name is not None:
            sec, body = options[name]
            options[name] = (sec, (body + " " + line.strip()).strip())
    return options


class WalletStartupTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.extra_args = [["-dnsseed=0", "-fixedseeds=0", "-natpmp=0", "-upnp=0", "-listenonion=0", "-discover=0"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def setup_network(self):
        self.add_nodes(self.num_nodes, self.extra_args)

    def run_test(self):
        self.node = self.nodes[0]
        self.wallet_dir = self.node.chain_dir
        self.help_texts()
        for name in ("w1", "w2"):
            self.tool("-wallet=%s" % name, "create")
        self.wallet_lists()
        self.unnamed_wallet()
        self.disabled()
        self.unreadable_wallet()
        self.settings_value()
        self.wallet_dirs()
        self.signer()

    def tool(self, *args):
        binary = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(binary), "-regtest", "-datadir=%s" % self.node.datadir] + list(args),
                              capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, proc.stderr), (0, ""))

    def run_node(self, args, stderr=()):
        """Starts the node with the arguments and stops it again, checking that it wrote exactly the
        stderr lines given; returns the debug log lines of the run."""
        start = self.node.debug_log_path.stat().st_size if self.node.debug_log_path.is_file() else 0
        self.node.expected_stderr = list(stderr)
        self.node.start(self.extra_args[0] + args)
        self.node.wait_for_rpc_connection()
        self.node.stop()
        assert_equal((self.node.datadir / "stderr.txt").read_text().splitlines(), list(stderr))
        self.node.expected_stderr = []
        with open(self.node.debug_log_path, "rb") as f:
            f.seek(start)
            return f.read().decode(errors="replace")

    def refused(self, args, message):
        self.node.assert_start_raises_init_error(self.extra_args[0] + args, message)

    def help_texts(self):
        out = subprocess.run([str(self.node.binary), "-help"], capture_output=True, text=True, timeout=60).stdout
        plain = parse_help(out)
        for section, name, text in OPTIONS:
            assert_equal((name, plain.get(name)), (name, (section, text)))
        for _, name, _ in DEBUG_OPTIONS:
            assert name not in plain, name
        out = subprocess.run([str(self.node.binary), "-help-debug"], capture_output=True, text=True, timeout=60).stdout
        debug = parse_help(out)
        for section, name, text in OPTIONS + DEBUG_OPTIONS:
            assert_equal((name, debug.get(name)), (name, (section, text)))
        listed = sorted(n for n, (s, _) in debug.items() if s in (WALLET, WALLET_DEBUG))
        assert_equal(listed, sorted(n for s, n, _ in OPTIONS + DEBUG_OPTIONS if s != DEBUGGING))

    def wallet_lists(self):
        missing = self.wallet_dir / "missing"
        skipped = "Skipping -wallet path that doesn't exist. Failed to load database path '%s'. Path does not exist." % missing
        log = self.run_node(["-wallet=w1", "-wallet=w2", "-wallet=w1", "-wallet=missing",
                             "-wallet=%s" % (self.wallet_dir / "w2")],
                            ["Warning: Ignoring duplicate -wallet w1.", "Warning: " + skipped,
                             "Warning: Ignoring duplicate -wallet %s." % (self.wallet_dir / "w2")])
        for line in ["Using wallet directory %s\n" % self.wallet_dir,
                     "init message: Verifying wallet(s)\u2026",
                     "Ignoring duplicate -wallet w1.",
                     "Ignoring duplicate -wallet %s." % (self.wallet_dir / "w2"),
                     skipped,
                     "init message: Loading wallet\u2026",
                     "[w1] Wallet completed loading", "[w2] Wallet completed loading"]:
            assert line in log, line
        # Verification warns once per duplicate; loading loads each wallet once.
        assert_equal(log.count("Ignoring duplicate -wallet"), 2)
        assert_equal(log.count("Wallet completed loading"), 2)
        # The order of the steps: verification, loading, then unloading with the last loaded first.
        order = [log.index(t) for t in ("Verifying wallet(s)", "[w1] Wallet completed loading",
                                        "[w2] Wallet completed loading", "[w2] Releasing wallet",
                                        "[w1] Releasing wallet", "Shutdown: done")]
        assert_equal(order, sorted(order))

    def unnamed_wallet(self):
        # Without any -wallet, the wallet stored directly in the wallet directory is probed and loaded.
        self.tool("-wallet=", "create")
        settings = self.wallet_dir / "settings.json"
        before = settings.read_bytes() if settings.exists() else None
        log = self.run_node([])
        assert "Using wallet %s" % (self.wallet_dir / "wallet.dat") in log or "[default wallet] Wallet completed loading" in log, log
        assert_equal(log.count("Wallet completed loading"), 1)
        # The probe's list lives in memory only.
        assert_equal(settings.read_bytes() if settings.exists() else None, before)
        # -nowallet loads nothing, not even the unnamed wallet.
        log = self.run_node(["-nowallet"])
        assert "Wallet completed loading" not in log
        (self.wallet_dir / "wallet.dat").unlink()

    def disabled(self):
        log = self.run_node(["-disablewallet", "-wallet=w1", "-wallet=w2"])
        assert "ParameterInteraction: parameter interaction: -disablewallet -> ignoring -wallet=w1" in log
        assert "ParameterInteraction: parameter interaction: -disablewallet -> ignoring -wallet=w2" in log
        assert "Wallet disabled!" in log
        assert "Verifying wallet(s)" not in log and "Wallet completed loading" not in log
        # Without the option the address type is soft-set to legacy; with it nothing is logged.
        log = self.run_node([])
        assert "ParameterInteraction: parameter interaction: -walletimplicitsegwit=0 -> setting -addresstype=legacy" in log
        log = self.run_node(["-walletimplicitsegwit"])
        assert "-> setting -addresstype=legacy" not in log
        log = self.run_node(["-blocksonly"])
        assert "ParameterInteraction: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0" in log
        log = self.run_node(["-blocksonly", "-walletbroadcast=1"])
        assert "-> setting -walletbroadcast=0" not in log

    def unreadable_wallet(self):
        # A wallet file that is no database: the daemon cannot ask, so the error ends the start.
        bad = self.wallet_dir / "bad"
        bad.mkdir()
        (bad / "wallet.dat").write_bytes(b"SQLite format 3\0" + bytes(range(256)) * 32)
        stderr = self.node.assert_start_raises_init_error(self.extra_args[0] + ["-wallet=w1", "-wallet=bad"])
        assert_equal(stderr, "Error: Failed to load database path '%s'. Data is not in recognized format.\n" % bad)
        shutil.rmtree(bad)

    def settings_value(self):
        settings = self.wallet_dir / "settings.json"
        saved = settings.read_text() if settings.exists() else None
        settings.write_text(json.dumps({"wallet": ["w1", 5]}))
        self.refused([], INVALID_LIST)
        if saved is None:
            settings.unlink()
        else:
            settings.write_text(saved)

    def wallet_dirs(self):
        base = pathlib.Path(self.options.tmpdir)
        missing = base / "no_such_dir"
        self.refused(["-walletdir=%s" % missing], 'Error: Specified -walletdir "%s" does not exist\n' % missing)
        a_file = base / "a_file"
        a_file.write_text("x")
        self.refused(["-walletdir=%s" % a_file], 'Error: Specified -walletdir "%s" is not a directory\n' % a_file)
        relative = os.path.relpath(self.wallet_dir, os.getcwd())
        self.refused(["-walletdir=%s" % relative], 'Error: Specified -walletdir "%s" is a relative path\n' % relative)
        self.refused(["-walletdir=relative_and_missing"], 'Error: Specified -walletdir "relative_and_missing" does not exist\n')
        # An absolute directory written with redundant parts is used in its canonical form.
        roundabout = "%s/../%s/" % (self.wallet_dir, self.wallet_dir.name)
        log = self.run_node(["-walletdir=%s" % roundabout, "-wallet=w1"])
        assert "Using wallet directory %s\n" % self.wallet_dir.resolve() in log, log
        assert "[w1] Wallet completed loading" in log

    def signer(self):
        fake = pathlib.Path(__file__).parent / "data" / "fake_signer.py"
        self.node.start(self.extra_args[0] + ["-signer=%s %s" % (sys.executable, fake)])
        self.node.wait_for_rpc_connection()
        signers = self.node.enumeratesigners()["signers"]
        # The device's fingerprint, derived here from the fake signer's seed by the key-derivation model.
        sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "models"))
        import hd_wallet
        fingerprint = hd_wallet.ExtKey.from_seed(bytes(range(101, 133))).fingerprint().hex()
        assert_equal([s["fingerprint"] for s in signers], [fingerprint])
        self.node.stop()


if __name__ == "__main__":
    WalletStartupTest().main()
