#!/usr/bin/env python3
"""vessaro-tx run as a program: transactions built by every command equal the Python transaction model byte
for byte; "sign" with registers from "set=" and "load=" yields signatures that verify in Python against the
model's legacy, BIP 143 and unified hashes (legacy mode, unified mode on a chain that schedules the fork, and
-walletoldsigs); the output forms; standard input; and, for every failure, exit status 1 with "error: " and the
message on standard error and nothing on standard output. No node is needed."""

import json
import pathlib
import subprocess

from test_framework.models import load
from test_framework.sigcheck import ecdsa_verify, read_pushes
from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.util import assert_equal

model = load("tx_editor")
sighash = load("unified_sighash")


class VessaroTxTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0

    def binary(self):
        return pathlib.Path(self.options.build_dir) / "src" / "vessaro-tx"

    def tx(self, *args, stdin=None):
        proc = subprocess.run([str(self.binary())] + list(args), input=stdin, capture_output=True, text=True,
                              timeout=60)
        return proc.returncode, proc.stdout, proc.stderr

    def ok(self, *args, stdin=None):
        status, out, err = self.tx(*args, stdin=stdin)
        assert_equal((status, err), (0, ""))
        assert out.endswith("\n")
        return out[:-1]

    def fails(self, message, *args, stdin=None):
        assert_equal(self.tx(*args, stdin=stdin), (1, "", "error: %s\n" % message))

    def run_test(self):
        if not self.binary().is_file():
            raise SkipTest("vessaro-tx is not built")
        self.start_up()
        self.commands_equal_the_model()
        self.output_forms_and_stdin()
        self.failures()
        self.signing()

    def start_up(self):
        status, out, err = self.tx()
        assert_equal((status, err), (1, "Error: too few parameters\n"))
        assert out.startswith("Vessaro Tolvy Zund vessaro-tx utility version ")
        assert "\nUsage: vessaro-tx [options] <hex-tx> [commands]\n" in out
        assert "\nRegister Commands:\n" in out
        status, out, err = self.tx("-version", "-help")
        assert_equal((status, err), (0, ""))
        assert "Usage:" not in out
        status, out, err = self.tx("-nosuchoption", "-create")
        assert_equal(status, 1)
        assert_equal(out, "")
        assert err.startswith("Error parsing command line arguments: ")
        status, out, err = self.tx("-chain=nosuchchain", "-create")
        assert_equal((status, out), (1, ""))
        assert err.startswith("Error: ")

    def commands_equal_the_model(self):
        t = model.TXID
        k1, k2, k3, k1u = model.K1.hex(), model.K2.hex(), model.K3.hex(), model.K1_FULL.hex()
        ms = "1:2:3:%s:%s:%s" % (k1, k2, k3)
        addr_w = model.key_io.address("regtest", "v", model.hash160(model.K1), 0)
        addr_p = model.key_io.address("regtest", "pkh", model.hash160(model.K1))
        ab = lambda n: "ab" * n  # noqa: E731
        cases = {
            "create": [],
            "version3_locktime_max": ["nversion=3", "locktime=4294967295"],
            "version_plus1": ["nversion=+1"],
            "inputs_replaceable": ["in=%s:0" % t, "in=%s:111111: 5 " % t, "in=%s:1:0" % t, "in=%s:2:4294967293" % t,
                                   "in=%s:3:4294967294" % t, "replaceable"],
            "replaceable_one": ["in=%s:0" % t, "in=%s:1" % t, "replaceable=1"],
            "delin_delout": ["in=%s:0" % t, "in=%s:1" % t, "delin=0", "outdata=00", "outdata=1:ff", "delout=1"],
            "outaddr": ["outaddr=1.5:" + addr_w, "outaddr=0.00000001:" + addr_p],
            "outpubkey": ["outpubkey=0.1:" + k1, "outpubkey=0:%s:W" % k1, "outpubkey=0:%s:SW" % k1,
                          "outpubkey=0:%s:S" % k1u],
            "outmultisig": ["outmultisig=" + ms, "outmultisig=%s:W" % ms, "outmultisig=%s:S" % ms,
                            "outmultisig=%s:SW" % ms],
            "outscript": ["outscript=0:DROP 1", "outscript=0:DROP 1:S", "outscript=0:DROP 1:W",
                          "outscript=0:DROP 1:W:S"],
            "outdata": ["outdata=00", "outdata=2:" + ab(75), "outdata=" + ab(76), "outdata=" + ab(80)],
            # Each amount in range, the total past the money limit: built as given.
            "over_money_range": ["outaddr=0.00000001:" + addr_p, "outaddr=21000000:" + addr_p,
                                 "outpubkey=21000000:" + k1, "outmultisig=21000000:1:1:" + k1,
                                 "outscript=21000000:DROP 1", "outdata=21000000:00"],
        }
        expected = dict(model.rows())
        assert_equal(sorted(cases), sorted(expected))
        for name, commands in cases.items():
            assert_equal(self.ok("-regtest", "-create", *commands), expected[name])
        # Editing an existing transaction, given as an argument or on standard input.
        base = expected["replaceable_one"]
        edited = model.tx_hex(version=1, ins=[(t, 0, 0xffffffff), (t, 1, 0xfffffffd)], locktime=7)
        assert_equal(self.ok(base, "nversion=1", "locktime=7"), edited)
        assert_equal(self.ok("-", "nversion=1", "locktime=7", stdin="\n  %s \t\n" % base), edited)

    def output_forms_and_stdin(self):
        hex_tx = model.rows().__next__()[1]
        body = model.tx_hex(outs=[(0, model.nulldata(b"\x00"))])
        txid = load("txmodel").txid_hex(bytes.fromhex(body))
        assert_equal(self.ok("-create", "-txid", "outdata=00"), txid)
        decoded = json.loads(self.ok("-create", "-json", "-txid", "outdata=00"))
        assert_equal(decoded["txid"], txid)
        assert_equal(decoded["hex"], body)
        assert_equal((decoded["version"], decoded["locktime"], decoded["vin"]), (2, 0, []))
        assert_equal(decoded["vout"][0]["scriptPubKey"]["hex"], "6a0100")
        assert_equal(decoded["vout"][0]["n"], 0)
        assert_equal(self.ok("-create"), hex_tx)

    def failures(self):
        t = model.TXID
        empty = model.rows().__next__()[1]
        self.fails("too few parameters", "-regtest")
        self.fails("invalid transaction encoding", "-", stdin=" \n\t ")
        self.fails("invalid transaction encoding", "zz")
        self.fails("unknown command", "-create", empty)
        self.fails("unknown command", empty, "-json")
        self.fails("unknown command", "-create", "NVERSION=2")
        # A word starting with "/" is no option here: it is the transaction text, not skipped.
        self.fails("invalid transaction encoding", "/x", empty)
        # Earlier commands that succeeded print nothing when a later one fails.
        self.fails("Invalid TX version requested: '4'", "-create", "nversion=3", "nversion=4")
        self.fails("Invalid TX locktime requested: '-1'", "-create", "locktime=-1")
        self.fails("invalid TX input vout '111112'", "-create", "in=%s:111112" % t)
        self.fails("invalid TX sequence id ''", "-create", "in=%s:0:" % t)
        self.fails("TX output value not specified", "-create", "outdata=:00")
        self.fails("invalid TX output value", "-create", "outdata=21000000.00000001:00")
        self.fails("Too many parameters", "-create", "outmultisig=1:1:1:%s:W:S" % model.K1.hex())
        self.fails("Cannot open file /nonexistent/file", "-create", "load=a:/nonexistent/file")
        self.fails("Cannot parse JSON for key a", "-create", "set=a:[")
        self.fails("privatekeys register variable must be set.", "-create", "sign=ALL")

    def signing(self):
        t = model.TXID
        k1 = model.K1
        pkh_spk = model.p2pkh(model.hash160(k1))
        wpkh_spk = model.p2wpkh(k1)
        code = pkh_spk
        keys_file = pathlib.Path(self.options.tmpdir) / "keys.json"
        keys_file.write_text(json.dumps([model.wif(1)]))
        prevtxs = [
            {"txid": t, "vout": 0, "scriptPubKey": pkh_spk.hex(), "amount": "0.3"},
            {"txid": t, "vout": 1, "scriptPubKey": wpkh_spk.hex(), "amount": 0.2},
        ]
        outs = [(49_990_000, model.p2wpkh(model.K2))]
        base = ["-create", "in=%s:0" % t, "in=%s:1" % t, "outaddr=0.4999:" +
                model.key_io.address("regtest", "v", model.hash160(model.K2), 0),
                "load=privatekeys:%s" % keys_file, "set=prevtxs:" + json.dumps(prevtxs)]
        spent = [(30_000_000, pkh_spk), (20_000_000, wpkh_spk)]

        def check(hex_tx, unified, ht):
            tx = sighash.parse_tx(hex_tx)
            assert_equal(tx.vout, outs)
            sig, key = read_pushes(tx.vin[0][1])
            assert_equal(key, k1)
            assert_equal(sig[-1], ht)
            digest = (sighash.sighash_unified(tx, 0, spent, ht, sighash.BASE, code=code) if unified
                      else sighash.sighash_legacy(tx, 0, code, ht))
            assert ecdsa_verify(key, digest, sig[:-1])
            if ht & 0x1f == 3:
                # SINGLE has no output for the second input: no hash, so it stays unsigned.
                assert_equal((tx.vin[1][1], tx.vin[1][3]), (b"", []))
                return
            wsig, wkey = tx.vin[1][3]
            assert_equal((tx.vin[1][1], wkey, wsig[-1]), (b"", k1, ht))
            digest = (sighash.sighash_unified(tx, 1, spent, ht, sighash.WITNESS_V0, code=code) if unified
                      else sighash.sighash_v0(tx, 1, code, 20_000_000, ht))
            assert ecdsa_verify(wkey, digest, wsig[:-1])

        # Regression test without the fork: legacy and BIP 143 hashes.
        for flags, ht in (("ALL", 0x01), ("NONE|ANYONECANPAY", 0x82), ("SINGLE", 0x03)):
            check(self.ok("-regtest", *base, "sign=" + flags), False, ht)
        self.fails("UNIFIED was asked for, but this signs the legacy message: either the fork is not scheduled on "
                   "this network, or -walletoldsigs is set", "-regtest", *base, "sign=ALL|UNIFIED")
        # With the fork scheduled every new signature uses the unified hash.
        fork = "-testactivationheight=blake2b@5"
        for flags, ht in (("", 0x21), ("ALL|UNIFIED", 0x21), ("NONE|ANYONECANPAY|UNIFIED", 0xa2),
                          ("SINGLE|UNIFIED", 0x23)):
            check(self.ok("-regtest", fork, *base, "sign" + ("=" + flags if flags else "")), True, ht)
        check(self.ok("-regtest", fork, "-walletoldsigs", *base, "sign=ALL"), False, 0x01)
        self.fails("the hardfork signature hash needs the previous output of every input; supply them all, or pass "
                   "-walletoldsigs", "-regtest", fork, *base, "set=prevtxs:" + json.dumps(prevtxs[:1]), "sign")
        # Signing twice reads the first signatures back and keeps them.
        once = self.ok("-regtest", *base, "sign=ALL")
        assert_equal(self.ok("-regtest", once, "load=privatekeys:%s" % keys_file,
                             "set=prevtxs:" + json.dumps(prevtxs), "sign=ALL"), once)


if __name__ == "__main__":
    VessaroTxTest().main()
