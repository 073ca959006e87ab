#!/usr/bin/env python3
"""vessaro-cli against real vessarod processes: cookie, -rpcauth and -rpcuser/-rpcpassword logins, the
texts of refused logins, -rpcconnect and -rpcport, -rpcwait while a node starts, -stdin and -stdinrpcpass,
-named with leftovers against the positional form and Python's own decoding of the block, echo and
echojson, and the exit statuses and printing of results and errors."""

import json
import pathlib
import subprocess
import time

from test_framework.cache import CACHE_HEIGHT
from test_framework.messages import CBlock, from_bytes
from test_framework.test_framework import SkipTest, VessaroTestFramework
from test_framework.util import allocate_port, assert_equal, rpc_port, rpcauth_line

CREDENTIALS_TEXT = ("error: Could not locate RPC credentials. No authentication cookie could be found, and RPC "
                    "password is not set.  See -rpcpassword and -stdinrpcpass.  Configuration file: (%s)\n")
AUTH_FAILED = "error: Authorization failed: Incorrect rpcuser or rpcpassword\n"
STOPPING = "Vessaro Tolvy Zund stopping\n"


class CliNodeTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 2
        self.setup_clean_chain = False
        self.extra_args = [["-rpcauth=" + rpcauth_line("alice", "wonder land", "a1b2c3")], []]

    def setup_network(self):
        self.add_nodes(self.num_nodes, self.extra_args)
        # Node 1 is started by the tests below, with vessaro-cli waiting for it.
        self.start_node(0)

    def binary(self):
        return pathlib.Path(self.options.build_dir) / "src" / "vessaro-cli"

    def run_cli(self, *args, node=0, stdin=None, bare=False):
        base = [str(self.binary())]
        if not bare:
            base += ["-datadir=%s" % self.nodes[node].datadir]
        proc = subprocess.run(base + list(args), input=stdin, capture_output=True, text=True, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr

    def run_test(self):
        if not self.binary().is_file():
            raise SkipTest("vessaro-cli is not built")
        self.logins()
        self.ports()
        self.standard_input()
        self.named_and_conversion()
        self.output_and_statuses()
        self.waiting_for_a_node()

    def logins(self):
        node = self.nodes[0]
        # The node's configuration file selects regtest and the port; the cookie is read from the chain directory.
        assert_equal(self.run_cli("getblockcount"), (0, "%d\n" % CACHE_HEIGHT, ""))
        assert_equal(self.run_cli("-rpcuser=alice", "-rpcpassword=wonder land", "getblockcount"),
                     (0, "%d\n" % CACHE_HEIGHT, ""))
        assert_equal(self.run_cli("-rpcuser=alice", "-rpcpassword=wonder", "getblockcount"), (1, "", AUTH_FAILED))
        # An explicit cookie file that does not exist: nothing to log in with.
        missing = pathlib.Path(self.options.tmpdir) / "no-such-cookie"
        conf = node.datadir / "vessarotolvyzund.conf"
        assert_equal(self.run_cli("-rpccookiefile=%s" % missing, "getblockcount"), (1, "", CREDENTIALS_TEXT % conf))
        # -stdinrpcpass takes the first line only; the node refuses a wrong one.
        assert_equal(self.run_cli("-rpcuser=alice", "-stdinrpcpass", "getblockcount", stdin="wonder land\nx\n"),
                     (0, "%d\n" % CACHE_HEIGHT, ""))
        assert_equal(self.run_cli("-rpcuser=alice", "-stdinrpcpass", "getblockcount", stdin="wonderland\n"),
                     (1, "", AUTH_FAILED))

    def ports(self):
        port = rpc_port(0)
        # A data directory without configuration file: the port comes from -rpcconnect, then from -rpcport.
        bare = pathlib.Path(self.options.tmpdir) / "bare"
        bare.mkdir(exist_ok=True)
        login = ["-regtest", "-datadir=%s" % bare, "-rpcuser=alice", "-rpcpassword=wonder land"]
        assert_equal(self.run_cli(*login, "-rpcconnect=127.0.0.1:%d" % port, "getblockcount", bare=True),
                     (0, "%d\n" % CACHE_HEIGHT, ""))
        closed = allocate_port()
        assert_equal(self.run_cli(*login, "-rpcconnect=127.0.0.1:%d" % closed, "-rpcport=%d" % port, "getblockcount",
                                  bare=True),
                     (0, "%d\n" % CACHE_HEIGHT, "Warning: Port specified in both -rpcconnect and -rpcport. Using "
                                                "-rpcport %d\n" % port))
        for typed in ("0", "65536", "12a", " 1"):
            assert_equal(self.run_cli(*login, "-rpcport=%s" % typed, "getblockcount", bare=True),
                         (1, "", "error: Invalid port provided in -rpcport: %s\n" % typed))
        assert_equal(self.run_cli(*login, "-rpcconnect=127.0.0.1:99999", "getblockcount", bare=True),
                     (1, "", "error: Invalid port provided in -rpcconnect: 127.0.0.1:99999\n"))

    def standard_input(self):
        node = self.nodes[0]
        assert_equal(self.run_cli("-stdin", "echo", "a", stdin="b c\n\nd\n"),
                     (0, '[\n  "a",\n  "b c",\n  "",\n  "d"\n]\n', ""))
        tip = node.getbestblockhash()
        assert_equal(self.run_cli("-stdin", "getblockheader", stdin="%s\nfalse\n" % tip),
                     (0, node.getblockheader(tip, False) + "\n", ""))
        # Password first, then the arguments, from one stream.
        assert_equal(self.run_cli("-rpcuser=alice", "-stdinrpcpass", "-stdin", "getblockhash",
                                  stdin="wonder land\n%d\n" % CACHE_HEIGHT), (0, tip + "\n", ""))
        assert_equal(self.run_cli("-stdinwalletpassphrase", "getblockcount", stdin="phrase\n"),
                     (1, "", "error: -stdinwalletpassphrase is only applicable for walletpassphrase(change)\n"))

    def named_and_conversion(self):
        node = self.nodes[0]
        block_hash = node.getblockhash(CACHE_HEIGHT - 5)
        status, named, err = self.run_cli("-named", "getblock", block_hash, "verbosity=2")
        assert_equal((status, err), (0, ""))
        status, positional, err = self.run_cli("getblock", block_hash, "2")
        assert_equal((status, err), (0, ""))
        assert_equal(named, positional)
        decoded = json.loads(named)
        raw = bytes.fromhex(node.getblock(block_hash, 0))
        block = from_bytes(CBlock, raw)
        assert_equal(decoded["hash"], block.hash_hex)
        assert_equal(decoded["hash"], block_hash)
        assert_equal([t["txid"] for t in decoded["tx"]], [t.txid_hex for t in block.vtx])
        assert_equal([t["hex"] for t in decoded["tx"]], [t.serialize().hex() for t in block.vtx])
        assert_equal(decoded["nonce"], block.nNonce)
        assert_equal(decoded["size"], len(raw))
        # The same call with a named verbosity of 0 prints the block's hex unquoted.
        assert_equal(self.run_cli("-named", "getblock", "blockhash=%s" % block_hash, "verbosity=0"),
                     (0, raw.hex() + "\n", ""))
        # echojson converts its arguments from JSON; echo sends them as strings.
        assert_equal(self.run_cli("echojson", "1", "[true]", '{"a":null}'),
                     (0, '[\n  1,\n  [\n    true\n  ],\n  {\n    "a": null\n  }\n]\n', ""))
        assert_equal(self.run_cli("echo", "1", "[true]"), (0, '[\n  "1",\n  "[true]"\n]\n', ""))
        assert_equal(self.run_cli("-named", "echo", "arg1=x", "arg0=y"), (0, '[\n  "y",\n  "x"\n]\n', ""))
        assert_equal(self.run_cli("getblock", block_hash, "two"), (1, "", "error: Error parsing JSON: two\n"))

    def output_and_statuses(self):
        node = self.nodes[0]
        # Null prints nothing; strings print without quotes.
        assert_equal(self.run_cli("ping"), (0, "", ""))
        assert_equal(self.run_cli("getbestblockhash"), (0, node.getbestblockhash() + "\n", ""))
        assert_equal(self.run_cli("nosuchmethod"),
                     (32601 & 0xFF, "", "error code: -32601\nerror message:\nMethod not found\n"))
        status, out, err = self.run_cli("getblockhash", str(CACHE_HEIGHT + 1))
        assert_equal((status, out), (8, ""))
        assert err.startswith("error code: -8\nerror message:\n"), err

    def waiting_for_a_node(self):
        node = self.nodes[1]
        port = rpc_port(1)
        # No node: one attempt, or retries until -rpcwaittimeout, both ending with the transient-error prefix.
        for extra in ([], ["-rpcwait", "-rpcwaittimeout=2"]):
            start = time.monotonic()
            status, out, err = self.run_cli(*extra, "getblockcount", node=1)
            assert_equal((status, out), (1, ""))
            assert err.startswith("error: timeout on transient error: Could not connect to the server 127.0.0.1:%d"
                                  % port), err
            if extra:
                assert time.monotonic() - start >= 2
        # vessaro-cli started before the node answers gets its reply once the node is up, through warm-up.
        login = ["-rpcuser=bob", "-rpcpassword=builder"]
        waiting = subprocess.Popen([str(self.binary()), "-datadir=%s" % node.datadir, "-rpcwait"] + login +
                                   ["getblockcount"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            node.start(login)
            out, err = waiting.communicate(timeout=120)
        finally:
            if waiting.poll() is None:
                waiting.kill()
        assert_equal((waiting.returncode, out, err), (0, "%d\n" % CACHE_HEIGHT, ""))
        # With a password configured the node writes no cookie, so the client has nothing without the login.
        assert not node.cookie_path.exists()
        assert_equal(self.run_cli("-rpcpassword=wrong", "-rpcuser=bob", "getblockcount", node=1), (1, "", AUTH_FAILED))
        assert_equal(self.run_cli(*login, "stop", node=1), (0, STOPPING, ""))
        node.wait_until_stopped()


if __name__ == "__main__":
    CliNodeTest().main()
