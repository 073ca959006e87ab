#!/usr/bin/env python3
"""migratewallet of a legacy wallet whose HD chain counter no descriptor wallet would load is refused at
once, with its text, leaving the wallet as it was (no backup, no mark); and a migration that derives for
long (an external counter of 999,000: a few minutes of derivation and indexing, far past the bound here)
ends within seconds when the node is told to stop, rolled back, whether the wallet was loaded or not:
after a restart the wallet is legacy, with every address it had, and nothing but the migration's backup
of what it made is left.

The forged counters are written into the "hdchain" record of a node-made legacy wallet through
vessaro-wallet dump and createfromdump (the record: version, external counter, seed id, internal
counter; the dump's checksum is recomputed with hashlib)."""

import hashlib
import pathlib
import struct
import threading
import time

from test_framework.authproxy import AuthServiceProxy, JSONRPCException
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal, assert_raises_rpc_error
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, run_wallet_tool

HDCHAIN_KEY = (bytes([7]) + b"hdchain").hex()
REFUSED = ("Error: the {} key counter of an HD chain of this wallet reads {}, more keys than a descriptor wallet "
           "loads (at most 1000000); the wallet cannot be migrated")
LONG_COUNTER = 999_000
# Far below the minutes the long migration takes, far above the stride at which it looks for a stop.
STOP_BOUND = 20
CALL_TIMEOUT = 30


def dump_checksum(lines):
    data = "".join(line + "\n" for line in lines).encode()
    return hashlib.sha256(hashlib.sha256(data).digest()).hexdigest()


class WalletMigrateLimitsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=3"]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = node.chain_dir / "wallets"
        source = create_wallet(node, "source", descriptors=False)
        self.addresses = [source.getnewaddress("", "legacy") for _ in range(3)]
        node.unloadwallet("source")
        self.dump = pathlib.Path(self.options.tmpdir) / "source.dump"
        run_wallet_tool(self.options.build_dir, node.datadir, "-wallet=source", "-dumpfile=%s" % self.dump, "dump")

        for name, internal, counter in [
            ("past_range", False, 1_000_001),
            ("internal_near_end", True, 2**31 - 2),
            ("largest", False, 2**32 - 1),
        ]:
            self.log.info("A counter of %d on the %s chain is refused", counter, "internal" if internal else "external")
            self.forged(name, internal, counter)
            before = self.files_of(name)
            client = AuthServiceProxy(node.url(), timeout=CALL_TIMEOUT)
            assert_raises_rpc_error(-4, REFUSED.format("internal" if internal else "external", counter),
                                    client.migratewallet, name)
            assert_equal(self.files_of(name), before)
            node.loadwallet(name)
            assert_equal(node.get_wallet_rpc(name).getwalletinfo()["descriptors"], False)
            node.unloadwallet(name)

        for loaded in (False, True):
            self.log.info("A stop ends a long migration of a%s wallet within seconds, rolled back",
                          " loaded" if loaded else "n unloaded")
            self.stopped_migration("long_loaded" if loaded else "long", loaded)

    def stopped_migration(self, name, loaded):
        node = self.nodes[0]
        self.forged(name, False, LONG_COUNTER)
        before = self.files_of(name)
        if loaded:
            node.loadwallet(name)
        answer = {}

        def migrate():
            try:
                answer["result"] = AuthServiceProxy(node.url(), timeout=600).migratewallet(name)
            except JSONRPCException as e:
                answer["error"] = e.error["message"]
            except (OSError, ConnectionError) as e:
                answer["gone"] = e

        moving = "[%s] Migrating wallet storage database from BerkeleyDB to SQLite." % name
        with node.assert_debug_log([moving], timeout=60):
            thread = threading.Thread(target=migrate)
            thread.start()
        # The storage move has begun: the derivation comes next.
        asked = time.monotonic()
        node.stop(timeout=STOP_BOUND)
        assert time.monotonic() - asked < STOP_BOUND
        thread.join(timeout=STOP_BOUND)
        assert not thread.is_alive()
        self.log.info("migratewallet answered %r", answer)
        assert "result" not in answer, answer
        if "error" in answer:
            assert "the migration was stopped by a shutdown request" in answer["error"], answer

        self.start_node(0)
        if name not in node.listwallets():
            node.loadwallet(name)
        wallet = node.get_wallet_rpc(name)
        assert_equal(wallet.getwalletinfo()["descriptors"], False)
        for address in self.addresses:
            assert_equal(wallet.getaddressinfo(address)["ismine"], True)
        node.unloadwallet(name)
        # What the migration made went; only its backup of the legacy file may stay.
        after = {path: data for path, data in self.files_of(name).items() if not path.endswith(".legacy.bak")}
        assert_equal(sorted(after), sorted(before))
        assert not (self.walletdir / (name + "_watchonly")).exists()

    def forged(self, name, internal, counter):
        """The source wallet as the legacy wallet `name`, its active chain's counter set to `counter`."""
        lines = self.dump.read_text().splitlines()
        assert lines[-1].startswith("checksum,")
        body = []
        for line in lines[:-1]:
            key, _, value = line.partition(",")
            if key == HDCHAIN_KEY:
                record = bytearray(bytes.fromhex(value))
                assert_equal(struct.unpack_from("<i", record, 0)[0], 2)
                struct.pack_into("<I", record, 28 if internal else 4, counter)
                line = "%s,%s" % (key, record.hex())
            body.append(line)
        assert any(line.startswith(HDCHAIN_KEY + ",") for line in body)
        forged = pathlib.Path(self.options.tmpdir) / ("%s.dump" % name)
        forged.write_text("".join(line + "\n" for line in body) + "checksum,%s\n" % dump_checksum(body))
        run_wallet_tool(self.options.build_dir, self.nodes[0].datadir, "-wallet=%s" % name, "-dumpfile=%s" % forged,
                        "-format=bdb", "createfromdump")

    def files_of(self, name):
        """Relative path -> bytes of the files of the wallet's folder, the database environment's left out."""
        folder = self.walletdir / name
        return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*")
                if p.is_file() and not str(p.relative_to(folder)).startswith("database") and p.name != "db.log"}


if __name__ == "__main__":
    WalletMigrateLimitsTest().main()
