"""Helpers shared by functional tests: assertions, waiting, ports and data directories."""

import os
import pathlib
import re
import time

from .authproxy import JSONRPCException

# Each test process gets its own block of ports so parallel tests never collide.
PORT_MIN = 11000
PORT_RANGE = 5000
MAX_NODES = 12
PORT_BLOCK = 2 * MAX_NODES

CONFIG_FILE_NAME = "vessarotolvyzund.conf"
CHAIN_DIR = "regtest"


class PortSeed:
    n = None


def _port_base():
    if PortSeed.n is None:
        PortSeed.n = os.getpid()
    blocks = PORT_RANGE // PORT_BLOCK
    return PORT_MIN + (PortSeed.n % blocks) * PORT_BLOCK


def p2p_port(n):
    assert 0 <= n < MAX_NODES
    return _port_base() + n


def rpc_port(n):
    assert 0 <= n < MAX_NODES
    return _port_base() + MAX_NODES + n


def assert_equal(a, b, *rest):
    if a != b or any(a != x for x in rest):
        raise AssertionError("not(%s)" % " == ".join(repr(v) for v in (a, b) + rest))


def assert_greater_than(a, b):
    if not a > b:
        raise AssertionError("%r <= %r" % (a, b))


def assert_raises_message(exc_type, message, fun, *args, **kwargs):
    try:
        fun(*args, **kwargs)
    except exc_type as e:
        if message is not None and message not in str(e):
            raise AssertionError("expected message %r not in %r" % (message, str(e)))
        return e
    raise AssertionError("%s not raised" % exc_type.__name__)


def assert_raises_rpc_error(code, message, fun, *args, **kwargs):
    """Runs fun and checks that it raises a JSON-RPC error with the code and a message containing
    the given text (None skips either check)."""
    try:
        fun(*args, **kwargs)
    except JSONRPCException as e:
        if code is not None and e.error.get("code") != code:
            raise AssertionError("unexpected RPC error code %r (wanted %r): %r" % (e.error.get("code"), code, e.error))
        if message is not None and message not in e.error.get("message", ""):
            raise AssertionError("expected message %r not in %r" % (message, e.error.get("message")))
        return e
    raise AssertionError("no JSON-RPC error raised")


def wait_until(predicate, *, timeout=60, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(interval)
    raise AssertionError("timed out after %ss waiting for %s" % (timeout, what))


def initialize_datadir(base, n, extra_lines=()):
    datadir = pathlib.Path(base) / ("node%d" % n)
    datadir.mkdir(parents=True, exist_ok=True)
    lines = [
        "regtest=1",
        "[regtest]",
        "port=%d" % p2p_port(n),
        "rpcport=%d" % rpc_port(n),
        "bind=127.0.0.1",
        "rpcbind=127.0.0.1",
        "rpcallowip=127.0.0.1",
        "listenonion=0",
        "dnsseed=0",
        "fixedseeds=0",
        "printtoconsole=0",
        "shrinkdebugfile=0",
    ]
    lines.extend(extra_lines)
    (datadir / CONFIG_FILE_NAME).write_text("\n".join(lines) + "\n", encoding="utf-8")
    return datadir


def read_cookie(datadir):
    """Returns (user, password) from the node's RPC cookie file, or None while it does not exist."""
    path = pathlib.Path(datadir) / CHAIN_DIR / ".cookie"
    try:
        text = path.read_text(encoding="utf-8").strip()
    except FileNotFoundError:
        return None
    user, sep, password = text.partition(":")
    if not sep:
        raise AssertionError("malformed cookie file %s" % path)
    return user, password


_HEX_RE = re.compile(r"^[0-9a-fA-F]*$")


def is_hex(text):
    return len(text) % 2 == 0 and bool(_HEX_RE.match(text))
