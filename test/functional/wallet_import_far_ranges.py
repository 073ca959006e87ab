#!/usr/bin/env python3
"""importdescriptors of ranges far from index 0: an import's work grows with its span, never its start.
Ranges [0,5], [200000,200005] and [2147483640,2147483646] of a watch-only xpub descriptor each answer
within seconds; every address of the range (Python's BIP 32 public derivation) is the wallet's, while
index 0 and the index just below the range are not, before and after the wallet is reloaded."""

import pathlib
import sys

from test_framework.authproxy import AuthServiceProxy
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS

sys.path.insert(0, str(pathlib.Path(__file__).parents[1] / "models"))
import descriptor_checksum  # noqa: E402
import hd_wallet  # noqa: E402

KEYPOOL = 10
# Enough for a span of a few positions on a loaded machine; a walk from index 0 to 2^31 takes hours.
CALL_TIMEOUT = 30
RANGES = ((0, 5), (200000, 200005), (2147483640, 2147483646))


class ImportFarRangesTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = False
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=%d" % KEYPOOL]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET")

    def run_test(self):
        node = self.nodes[0]
        master = hd_wallet.ExtKey.from_seed(bytes(range(90, 122)))
        body = "wpkh(%s/7/*)" % master.xpub("regtest")
        desc = body + "#" + descriptor_checksum.checksum(body)
        branch = master.derive(7)

        def address_at(i):
            return hd_wallet.address("bech32", branch.derive(i).pub())

        for start, end in RANGES:
            name = "far_%d" % start
            self.log.info("Import of [%d,%d]", start, end)
            node.createwallet(wallet_name=name, disable_private_keys=True, blank=True)
            client = AuthServiceProxy(node.url() + "/wallet/" + name, timeout=CALL_TIMEOUT)
            assert_equal(client.importdescriptors([{"desc": desc, "timestamp": "now", "range": [start, end]}]),
                         [{"success": True}])
            owned = [address_at(i) for i in range(start, end + 1)]
            below = [address_at(i) for i in sorted({0, max(start - 1, 0)}) if i < start]
            self.check_owned(client, owned, below)
            node.unloadwallet(name)
            node.loadwallet(name)
            self.check_owned(client, owned, below)

    def check_owned(self, client, owned, not_owned):
        assert_equal([client.getaddressinfo(a)["ismine"] for a in owned], [True] * len(owned))
        assert_equal([client.getaddressinfo(a)["ismine"] for a in not_owned], [False] * len(not_owned))


if __name__ == "__main__":
    ImportFarRangesTest().main()
