#!/usr/bin/env python3
"""dumpwallet and importwallet on real nodes over the cached chain. Python parses the dump file: the header
with its ISO times, WIF keys whose addresses (Python's key and address models) are the comments, decoded
labels, tags, the sort order by birth time and the footer; the file has mode 0600. Existing names, directories
and dangling links are refused and left alone. The file imported into a fresh legacy wallet of a second node
gives back the same keys and labels and, after the rescan, the same balance; hand-edited files exercise the
line grammar."""

import datetime
import os
import pathlib
import stat
import sys

from test_framework import util
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, Funder, create_wallet, to_coins

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "models"))
import hd_wallet  # noqa: E402
import key_io  # noqa: E402

LABELS = ["plain", "my 100%", "naïve", ""]
AMOUNT = 1_200_000
EXISTS = " already exists. If you are sure this is what you want, move it out of the way first"


def iso(text):
    assert len(text) == 20 and text.endswith("Z"), text
    return int(datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc).timestamp())


def encode_label(label):
    """The dump file's label encoding, written here from the format's description."""
    return "".join(chr(b) if 0x21 <= b < 0x80 and b != 0x25 else "%%%02x" % b for b in label.encode())


def key_of_wif(text):
    payload = key_io.b58check_decode(text, 38)
    assert payload[0:1] == key_io.CHAINS["regtest"]["wif"], text
    compressed = len(payload) == 34
    assert compressed and payload[33] == 1 or len(payload) == 33
    return int.from_bytes(payload[1:33], "big")


def parse_dump(path):
    """The keys ({wif: (time, tag, [addresses])}), scripts and the ordered key times of a dump file."""
    lines = pathlib.Path(path).read_text().split("\n")
    assert lines[0].startswith("# Wallet dump created by Vessaro Tolvy Zund "), lines[0]
    assert lines[1].startswith("# * Created on ")
    iso(lines[1][len("# * Created on "):])
    assert lines[2].startswith("# * Best block at time of backup was ") and lines[2].endswith("),"), lines[2]
    assert lines[3].startswith("#   mined on ")
    iso(lines[3][len("#   mined on "):])
    assert_equal(lines[4], "")
    assert_equal(lines[-2:], ["# End of dump", ""])
    keys, scripts, order = {}, {}, []
    body = lines[5:-2]
    if body and body[0].startswith("# extended private masterkey: "):
        assert body[0][len("# extended private masterkey: "):].startswith("tprv")
        assert_equal(body[1], "")
        body = body[2:]
    section = keys
    for line in body:
        if line == "":
            section = scripts
            continue
        data, comment = line.split(" # addr=")
        fields = data.split(" ")
        if section is keys:
            time = iso(fields[1])
            keys[fields[0]] = (time, fields[2], comment.split(","), fields[3:])
            order.append((time, fields[0]))
        else:
            scripts[fields[0]] = (fields[1], comment)
    return keys, scripts, order


class WalletDumpTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=3"], WALLET_NODE_ARGS + ["-keypool=3"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        node, other = self.nodes
        self.tmp = node.chain_dir.parent.parent / "dumps"
        self.tmp.mkdir()
        funder = Funder(node)
        w = create_wallet(node, "legacy", descriptors=False)
        addresses = [w.getnewaddress(label, "legacy") for label in LABELS]
        funder.pay([(a, AMOUNT + i) for i, a in enumerate(addresses)])
        funder.confirm()
        util.connect_nodes(other, node)
        util.sync_blocks(self.nodes)

        path = self.tmp / "first.txt"
        assert_equal(w.dumpwallet(str(path)), {"filename": str(path)})
        assert_equal(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        keys, scripts, order = parse_dump(path)
        assert_equal(order, sorted(order, key=lambda e: (e[0], hd_wallet.hash160(hd_wallet.pubkey(key_of_wif(e[1]))))))
        by_address = {}
        for wif, (time, tag, addrs, extra) in keys.items():
            pub = hd_wallet.pubkey(key_of_wif(wif))
            if tag.startswith("label="):
                assert_equal(addrs, [hd_wallet.address("legacy", pub)])
                by_address[addrs[0]] = tag
            else:
                assert tag in ("hdseed=1", "reserve=1", "change=1", "inactivehdseed=1"), tag
                # An unlabelled key is listed by one address of its own key (P2PKH for this wallet).
                assert_equal(addrs, [hd_wallet.address("legacy", pub)])
            for field in extra:
                assert field.startswith("hdkeypath=m/0'/") or field.startswith("hdseedid="), field
        for address, label in zip(addresses, LABELS):
            assert_equal(by_address[address], "label=" + encode_label(label))
        assert_equal([t for _, (_, t, _, _) in keys.items() if t == "hdseed=1"], ["hdseed=1"])
        self.refusals(w, path)
        self.large_wallet(node)

        # The file imported into a fresh legacy wallet of the second node.
        fresh = create_wallet(other, "fresh", descriptors=False, blank=True)
        assert_equal(fresh.importwallet(str(path)), None)
        assert_equal(fresh.getbalances()["mine"]["trusted"], to_coins(len(LABELS) * AMOUNT + sum(range(len(LABELS)))))
        for address, label in zip(addresses, LABELS):
            if label:
                assert_equal(list(fresh.getaddressesbylabel(label)), [address])
            assert address in fresh.getaddressesbylabel(label)
        again = self.tmp / "again.txt"
        fresh.dumpwallet(str(again))
        keys_again, _, _ = parse_dump(again)
        assert_equal(sorted(keys_again), sorted(keys))
        for wif, (time, tag, _, _) in keys.items():
            if tag.startswith("label="):
                assert_equal(keys_again[wif][1], tag)
        self.grammar(other)
        self.default_kind_without_legacy_form(node, keys)

    def default_kind_without_legacy_form(self, node, keys):
        """Legacy keys have no bech32m address: with that default the unlabelled keys are listed by their P2PKH
        address, the same file as under the legacy default, instead of the node stopping on the dump."""
        self.restart_node(0, WALLET_NODE_ARGS + ["-keypool=3", "-addresstype=bech32m", "-wallet=legacy"])
        w = node.get_wallet_rpc("legacy")
        path = self.tmp / "bech32m-default.txt"
        assert_equal(w.dumpwallet(str(path)), {"filename": str(path)})
        dumped, _, _ = parse_dump(path)
        # The reload may top the key pool up by a key; every key of the first dump is there.
        assert set(keys) <= set(dumped), sorted(set(keys) - set(dumped))
        for wif, (_, tag, addrs, _) in dumped.items():
            if not tag.startswith("label="):
                assert_equal(addrs, [hd_wallet.address("legacy", hd_wallet.pubkey(key_of_wif(wif)))])

    def large_wallet(self, node):
        """A wallet whose dump is far longer than one block of locked memory (256 KiB; the default pool
        of 1,000 keys per chain already gives more) is dumped whole."""
        big = create_wallet(node, "big", descriptors=False)
        big.keypoolrefill(2000)
        info = big.getwalletinfo()
        assert_equal((info["keypoolsize"], info["keypoolsize_hd_internal"]), (2000, 2000))
        path = self.tmp / "big.txt"
        assert_equal(big.dumpwallet(str(path)), {"filename": str(path)})
        assert os.path.getsize(path) > 512 * 1024, os.path.getsize(path)
        keys, _, _ = parse_dump(path)
        assert_equal(sum(1 for time, tag, addrs, extra in keys.values() if tag == "reserve=1"), 4000)
        assert_equal(path.read_text().splitlines()[-1], "# End of dump")

    def refusals(self, w, path):
        before = path.read_bytes()
        assert_raises_rpc_error(-8, str(path) + EXISTS, w.dumpwallet, str(path))
        assert_equal(path.read_bytes(), before)
        assert_raises_rpc_error(-8, str(self.tmp) + EXISTS, w.dumpwallet, str(self.tmp))
        dangling = self.tmp / "dangling"
        os.symlink(self.tmp / "nowhere", dangling)
        assert_raises_rpc_error(-8, str(dangling) + EXISTS, w.dumpwallet, str(dangling))
        assert not (self.tmp / "nowhere").exists()
        assert_raises_rpc_error(-8, 'Cannot open wallet dump file: Cannot make a file in "%s": No such file or directory' % (
            self.tmp / "no"), w.dumpwallet, str(self.tmp / "no" / "dir.txt"))
        (self.tmp / "a-file").write_text("x")
        assert_raises_rpc_error(-8, 'Cannot open wallet dump file: Cannot make a file in "%s": Not a directory' % (
            self.tmp / "a-file"), w.dumpwallet, str(self.tmp / "a-file" / "dir.txt"))
        (self.tmp / "a-file").unlink()
        # The empty name names no file: the open fails, never the standard library's path error.
        assert_raises_rpc_error(-8, "Cannot open wallet dump file: the file name is empty", w.dumpwallet, "")
        descriptor = create_wallet(self.nodes[0], "desc")
        assert_raises_rpc_error(-4, "Only legacy wallets are supported by this command", descriptor.dumpwallet,
                                str(self.tmp / "d.txt"))
        assert_raises_rpc_error(-4, "Only legacy wallets are supported by this command", descriptor.importwallet,
                                str(path))
        assert not (self.tmp / "d.txt").exists()

    def grammar(self, node):
        """Hand-written lines: the last of change=1 and label= decides, and odd lines are skipped."""
        secrets = [0x1111 + i for i in range(5)]
        wifs = [key_io.wif("regtest", s.to_bytes(32, "big"), True) for s in secrets]
        pubs = [hd_wallet.pubkey(s) for s in secrets]
        text = "\n".join([
            "# comment line",
            "",
            "lonelyfield",
            "%s 2025-01-01T00:00:00Z change=1 label=x" % wifs[0],
            "%s 2025-01-01T00:00:00Z label=y change=1" % wifs[1],
            "%s  label=two%%20spaces" % wifs[2],
            " %s 2025-01-01T00:00:00Z label=leading" % wifs[3],
            "%s notatime # label=hidden label=50%%" % wifs[4],
            "zz 2025-01-01T00:00:00Z script=1",
        ])
        path = self.tmp / "edited.txt"
        path.write_text(text)
        w = create_wallet(node, "edited", descriptors=False, blank=True)
        assert_equal(w.importwallet(str(path)), None)
        assert_equal(list(w.getaddressesbylabel("x")), [hd_wallet.address("legacy", pubs[0])])
        assert_raises_rpc_error(-11, None, w.getaddressesbylabel, "y")
        # Two spaces leave an empty time field; the label is the next field.
        assert_equal(list(w.getaddressesbylabel("two spaces")), [hd_wallet.address("legacy", pubs[2])])
        assert_raises_rpc_error(-11, None, w.getaddressesbylabel, "leading")
        assert_raises_rpc_error(-11, None, w.getaddressesbylabel, "hidden")
        # A leading space makes the key the second field: the line is skipped.
        dumped = self.tmp / "edited-dump.txt"
        w.dumpwallet(str(dumped))
        keys, _, _ = parse_dump(dumped)
        assert_equal(sorted(keys), sorted([wifs[0], wifs[1], wifs[2], wifs[4]]))
        assert_equal(keys[wifs[1]][1], "change=1")
        assert_equal(keys[wifs[2]][1], "label=two%20spaces")
        assert_equal(keys[wifs[4]][1], "label=")
        watch = create_wallet(node, "watching", descriptors=False, disable_private_keys=True)
        assert_raises_rpc_error(-4, "Importing wallets is disabled when private keys are disabled", watch.importwallet,
                                str(path))
        assert_raises_rpc_error(-8, "Cannot open wallet dump file", w.importwallet, str(self.tmp / "missing.txt"))
        # Only a regular file is a dump: a directory reads as nothing, a pipe blocks the open (and a device
        # like /dev/zero never ends its first line), all while the wallet lock is held.
        fifo = self.tmp / "dump-pipe"
        os.mkfifo(fifo)
        for not_a_file in (self.tmp, fifo):
            assert_raises_rpc_error(-8, "Cannot open wallet dump file", w.importwallet, str(not_a_file))


if __name__ == "__main__":
    WalletDumpTest().main()
