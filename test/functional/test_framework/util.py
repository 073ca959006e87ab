"""Helpers shared by functional tests: assertions, waiting, ports and data directories."""

import fcntl
import hashlib
import hmac
import os
import pathlib
import random
import re
import socket
import tempfile
import threading
import time

from .authproxy import JSONRPCException

# Each test process gets its own block of ports so parallel tests never collide; inside the block every
# port handed out is first checked by binding it, and a port in use by something else is skipped.
# Blocks come from process ids, so test processes of runners started side by side can share a block: a
# port is therefore also claimed with a lock file that its process holds until it exits. Without the claim
# two processes could both find a port free before either node binds it (the later node then fails to
# start), or one could take a port another test's node left for a moment while it restarts, and that
# test's connection attempts would then reach a node of the wrong test as a stray peer.
PORT_LOCK_DIR = pathlib.Path(tempfile.gettempdir()) / "vessaro_test_ports"
PORT_MIN = 11000
PORT_RANGE = 5000
MAX_NODES = 12
PORT_BLOCK = 50

CONFIG_FILE_NAME = "vessarotolvyzund.conf"
CHAIN_DIR = "regtest"

# Multiplies every timeout of the framework (slow machines, sanitizer builds).
TIMEOUT_FACTOR = 1.0


class PortSeed:
    n = None


class _Ports:
    assigned = {}   # (kind, node index) -> port
    next_offset = 0
    seed = None
    claims = {}     # port -> open lock file, held for the life of the process


def _port_base():
    if PortSeed.n is None:
        PortSeed.n = os.getpid()
    blocks = PORT_RANGE // PORT_BLOCK
    return PORT_MIN + (PortSeed.n % blocks) * PORT_BLOCK


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        # As the node's and the framework's listeners bind: connections of an earlier test still in
        # TIME_WAIT do not make the port busy, a listener does.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def claim_port(port):
    """Claims the port for this process among all test processes of the machine; False when another holds it."""
    if port in _Ports.claims:
        return True
    PORT_LOCK_DIR.mkdir(exist_ok=True)
    lock = open(PORT_LOCK_DIR / ("%d.lock" % port), "a")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.close()
        return False
    _Ports.claims[port] = lock
    return True


def _reset_if_reseeded():
    if _Ports.seed != PortSeed.n:
        _Ports.assigned = {}
        _Ports.next_offset = 0
        _Ports.seed = PortSeed.n


def allocate_port():
    """A port of this process's block that nothing else listens on now; never the same one twice."""
    _port_base()
    _reset_if_reseeded()
    base = _port_base()
    while _Ports.next_offset < PORT_BLOCK:
        port = base + _Ports.next_offset
        _Ports.next_offset += 1
        if not claim_port(port):
            continue
        if port_is_free(port):
            return port
        # In use by a program outside the framework: left alone.
        _Ports.claims.pop(port).close()
    raise AssertionError("no free port left in %d..%d" % (base, base + PORT_BLOCK - 1))


def _node_port(kind, n):
    assert 0 <= n < MAX_NODES
    _port_base()
    _reset_if_reseeded()
    key = (kind, n)
    if key not in _Ports.assigned:
        _Ports.assigned[key] = allocate_port()
    return _Ports.assigned[key]


def p2p_port(n):
    """The P2P port of node n in this run (fixed once chosen, so restarts keep it)."""
    return _node_port("p2p", n)


def rpc_port(n):
    return _node_port("rpc", n)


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
        if code is not None and e.code != code:
            raise AssertionError("unexpected RPC error code %r (wanted %r): %r" % (e.code, code, e.error))
        if message is not None and message not in (e.message or ""):
            raise AssertionError("expected message %r not in %r" % (message, e.message))
        return e
    raise AssertionError("no JSON-RPC error raised")


def wait_until(predicate, *, timeout=60, interval=0.05, what="condition", lock=None):
    """Polls predicate until it holds; the timeout is scaled by TIMEOUT_FACTOR. With a lock, the
    predicate runs under it (for state written by the P2P thread)."""
    deadline = time.monotonic() + timeout * TIMEOUT_FACTOR
    while True:
        if lock is not None:
            with lock:
                ok = predicate()
        else:
            ok = predicate()
        if ok:
            return
        if time.monotonic() >= deadline:
            break
        time.sleep(interval)
    raise AssertionError("timed out after %ss waiting for %s" % (timeout * TIMEOUT_FACTOR, what))


def run_at_once(calls, *, timeout=120):
    """Runs each of `calls` (functions without arguments, e.g. RPC calls over connections of their own) in a
    thread of its own, released together by a barrier, and returns in order what each call returned or the
    JSONRPCException it raised. Any other exception (a socket timeout, a broken barrier) fails the test, and
    so does a call still running after timeout seconds (scaled by TIMEOUT_FACTOR): a node that hangs must
    not hang the test."""
    timeout *= TIMEOUT_FACTOR
    barrier = threading.Barrier(len(calls), timeout=timeout)
    outcomes = [None] * len(calls)
    faults = []

    def run(i, call):
        try:
            barrier.wait()
            outcomes[i] = call()
        except JSONRPCException as e:
            outcomes[i] = e
        except Exception as e:
            faults.append("call %d: %r" % (i, e))

    # Daemon threads: one left hanging must not keep the test process from exiting once it has failed.
    threads = [threading.Thread(target=run, args=(i, call), daemon=True) for i, call in enumerate(calls)]
    deadline = time.monotonic() + timeout
    for t in threads:
        t.start()
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
    hung = [i for i, t in enumerate(threads) if t.is_alive()]
    assert not hung, "calls %s still running after %ss" % (hung, timeout)
    assert not faults, faults
    return outcomes


def config_lines(n, extra_lines=()):
    """The configuration file of node n: regtest selected at the top, every per-network option in the
    [regtest] section, no seeds, no port mapping, no onion listener, documentation checks of RPC results on,
    no software expiry, full debug logging to the file only."""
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
        "upnp=0",
        "natpmp=0",
        "discover=0",
        "rpcdoccheck=1",
        "softwareexpiry=0",
        "debug=1",
        "printtoconsole=0",
        "shrinkdebugfile=0",
    ]
    lines.extend(extra_lines)
    return lines


def initialize_datadir(base, n, extra_lines=(), lines=None):
    """Writes the configuration file of node n: config_lines(n, extra_lines), or exactly `lines` when given."""
    datadir = pathlib.Path(base) / ("node%d" % n)
    datadir.mkdir(parents=True, exist_ok=True)
    if lines is None:
        lines = config_lines(n, extra_lines)
    (datadir / CONFIG_FILE_NAME).write_text("\n".join(lines) + "\n", encoding="utf-8")
    return datadir


def read_cookie(datadir, chain_dir=CHAIN_DIR):
    """Returns (user, password) from the node's RPC cookie file, or None while it does not exist. The
    cookie lies in the network's directory below the data directory ("" for the main network)."""
    path = pathlib.Path(datadir) / chain_dir / ".cookie"
    try:
        text = path.read_text(encoding="utf-8")
    except FileNotFoundError:
        return None
    text = text.split("\n", 1)[0]
    user, sep, password = text.partition(":")
    if not sep:
        # Written but not yet complete is impossible (temp file and rename); anything else is a fault.
        raise AssertionError("malformed cookie file %s" % path)
    return user, password


def rpcauth_line(user, password, salt):
    """The -rpcauth value for a user: user, colon, salt, dollar, HMAC-SHA256 of the password keyed with the
    salt text, in lower-case hexadecimal."""
    digest = hmac.new(salt.encode("utf-8"), password.encode("utf-8"), hashlib.sha256).hexdigest()
    return "%s:%s$%s" % (user, salt, digest)


_HEX_RE = re.compile(r"^[0-9a-fA-F]*$")


def is_hex(text):
    return len(text) % 2 == 0 and bool(_HEX_RE.match(text))


# Chain and pool synchronisation across nodes (need the chain and network RPCs).

def sync_blocks(nodes, *, timeout=60):
    """Waits until all nodes report the same best block hash."""
    best = []

    def same_tip():
        best[:] = [n.getbestblockhash() for n in nodes]
        return len(set(best)) == 1
    try:
        wait_until(same_tip, timeout=timeout, what="equal best blocks")
    except AssertionError:
        raise AssertionError("block sync timed out: %s" % "\n".join(best))


def sync_mempools(nodes, *, timeout=60):
    """Waits until all nodes hold the same set of pool transactions."""
    pools = []

    def same_pool():
        pools[:] = [set(n.getrawmempool()) for n in nodes]
        return all(p == pools[0] for p in pools[1:])
    try:
        wait_until(same_pool, timeout=timeout, what="equal mempools")
    except AssertionError:
        raise AssertionError("mempool sync timed out: %s" % pools)


def _handshaken_inbound(node):
    return sum(1 for p in node.getpeerinfo() if p.get("inbound") and p.get("version", 0) != 0)


def connect_nodes(from_node, to_node, *, timeout=60):
    """Opens a connection from one node to the other's P2P port and waits until both ends have completed
    the handshake (the outbound peer on one side, one more inbound peer on the other)."""
    address = "127.0.0.1:%d" % p2p_port(to_node.index)
    inbound_before = _handshaken_inbound(to_node)
    from_node.addnode(address, "onetry")

    def connected():
        out = [p for p in from_node.getpeerinfo() if p["addr"] == address and p.get("version", 0) != 0]
        return bool(out) and _handshaken_inbound(to_node) > inbound_before
    wait_until(connected, timeout=timeout, what="connection %d -> %d" % (from_node.index, to_node.index))


def disconnect_nodes(from_node, to_node, *, timeout=60):
    address = "127.0.0.1:%d" % p2p_port(to_node.index)
    for peer in from_node.getpeerinfo():
        if peer["addr"] == address:
            from_node.disconnectnode(nodeid=peer["id"])
    wait_until(lambda: not any(p["addr"] == address for p in from_node.getpeerinfo()), timeout=timeout,
               what="disconnection %d -> %d" % (from_node.index, to_node.index))


def add_seed_option(parser):
    parser.add_argument("--seed", type=int, default=None, help="seed of the test's random choices (default: a new one)")


def race_seed(options, log):
    """The --seed given, else a new one; logged, so that a failing run can be repeated."""
    seed = options.seed if options.seed is not None else random.randrange(1 << 32)
    log.info("seed %d (repeat with --seed=%d)", seed, seed)
    return seed
