"""Kills and refused writes at the K-th file-system call of a program, through the preloaded library
src/test/lib/fault_injection.c (see its head for what each setting does).

A test first counts the calls a command makes (a plan with at=0), then runs the command once for each K it
picks (every K, or a sample where a command makes many calls: `k_values`), each time from the same starting
state, and checks what the fault left. The library is armed by a file, so that a node can start (and load
its wallets) untouched and only the command under test is counted:

    plan = FaultPlan(calls="write,sync,rename", action="kill", thread="httpworker", under=str(walletdir))
    env = plan.env(build_dir, workdir, at=k)
    node.start(env=env); node.wait_for_rpc_connection()
    plan.arm(workdir)          # from here on calls are counted
    ... the command ...
    fired = plan.fired(workdir)  # None when the command ended before the K-th call
"""

import os
import pathlib
import random
import subprocess

from .authproxy import JSONRPCException

LIBRARY = "src/test/lib/libvessaro_test_fault_injection.so"
ERRNOS = ("ENOSPC", "EIO", "EDQUOT", "EACCES", "EROFS", "EPERM", "EINVAL", "ENOSYS", "ENOLCK")
# Every group the library counts; the functions of each are listed in fault_injection.c.
ALL_CALLS = "open,write,sync,rename,unlink,mkdir,rmdir,truncate,link"
# The calls that change a file system: what a kill or a full disk can cut short.
CHANGING_CALLS = "write,sync,rename,unlink,mkdir,rmdir,truncate,link"


def library_path(build_dir):
    return pathlib.Path(build_dir).resolve() / LIBRARY


def library_built(build_dir):
    return library_path(build_dir).is_file()


def require_library(build_dir):
    """Skips the calling test when the build has no fault-injection library."""
    from .test_framework import SkipTest
    if not library_built(build_dir):
        raise SkipTest("the fault injection library is not built")


class FaultPlan:
    """Which calls are counted and what the K-th one does.

    calls:   groups of the library (open, write, sync, rename, unlink, mkdir, rmdir, truncate, link, all)
    action:  "kill", an errno name from ERRNOS, or "pause": the K-th call waits until `release` is called, then
             runs as usual (`fired` tells that it is waiting)
    persist: every counted call from the K-th on fails too (a full disk), for errno actions
    thread:  only threads whose name starts with this ("httpworker" for RPC commands, "init" for start-up)
    under:   only paths under this folder (for calls on descriptors, the path the file was opened as)
    refuse:  "<group>:<errno>": every call of that group fails so, uncounted (a file system that refuses
             it for good, e.g. "renameat2:EINVAL"), whatever the plan does with the other calls
    """

    def __init__(self, calls=CHANGING_CALLS, action="kill", persist=False, thread=None, under=None, refuse=None):
        assert action in ("kill", "pause") or action in ERRNOS, action
        self.calls = calls
        self.action = action
        self.persist = persist
        self.thread = thread
        self.under = str(under) if under is not None else None
        self.refuse = refuse

    def __repr__(self):
        return "FaultPlan(calls=%r, action=%r, persist=%r, thread=%r%s)" % (
            self.calls, self.action, self.persist, self.thread, ", refuse=%r" % self.refuse if self.refuse else "")

    @staticmethod
    def arm_path(workdir):
        return pathlib.Path(workdir) / "fault.arm"

    @staticmethod
    def report_path(workdir):
        return pathlib.Path(workdir) / "fault.report"

    @staticmethod
    def trace_path(workdir):
        return pathlib.Path(workdir) / "fault.trace"

    @staticmethod
    def release_path(workdir):
        return pathlib.Path(workdir) / "fault.release"

    def env(self, build_dir, workdir, at, armed=False, rearm=False):
        """The environment variables for a program to run under this plan with fault K=`at` (0: only
        count). The arm and report files live in `workdir` and are reset here; with armed=True counting
        starts at once (for a program that runs only the command, like vessaro-wallet). With rearm=True the
        program can be aimed again and again without a restart: `rearm` starts a new count with its own K,
        `disarm` stops counting."""
        workdir = pathlib.Path(workdir)
        workdir.mkdir(parents=True, exist_ok=True)
        for path in (self.arm_path(workdir), self.report_path(workdir), self.trace_path(workdir),
                     self.release_path(workdir)):
            if path.exists():
                path.unlink()
        env = {
            "LD_PRELOAD": str(library_path(build_dir)),
            "VESSARO_FAULT_CALLS": self.calls,
            "VESSARO_FAULT_AT": str(at),
            "VESSARO_FAULT_ACTION": self.action,
            "VESSARO_FAULT_PERSIST": "1" if self.persist else "0",
            "VESSARO_FAULT_REPORT": str(self.report_path(workdir)),
        }
        if not armed:
            env["VESSARO_FAULT_ARM"] = str(self.arm_path(workdir))
        if self.thread:
            env["VESSARO_FAULT_THREAD"] = self.thread
        if self.under:
            env["VESSARO_FAULT_UNDER"] = self.under
        if rearm:
            env["VESSARO_FAULT_REARM"] = "1"
        if self.refuse:
            env["VESSARO_FAULT_REFUSE"] = self.refuse
        if self.action == "pause":
            env["VESSARO_FAULT_RELEASE"] = str(self.release_path(workdir))
        if at == 0:
            env["VESSARO_FAULT_TRACE"] = str(self.trace_path(workdir))
        return env

    def rearm(self, workdir, at):
        """For a program started with rearm=True: counting starts again from 0, the K-th call faulting (0: only
        count). The arm file is replaced by a new one, which is how the library tells it from the last."""
        self.disarm(workdir)
        fresh = pathlib.Path(workdir) / "fault.arm.new"
        fresh.write_text("%d\n" % at)
        fresh.rename(self.arm_path(workdir))

    def disarm(self, workdir):
        for path in (self.arm_path(workdir), self.report_path(workdir)):
            if path.exists():
                path.unlink()

    def release(self, workdir):
        """Lets the call a "pause" plan holds go on."""
        self.release_path(workdir).write_text("go\n")

    def arm(self, workdir):
        self.arm_path(workdir).write_text("armed\n")

    def count(self, workdir):
        """Calls counted by a run with at=0."""
        try:
            text = self.report_path(workdir).read_text()
        except FileNotFoundError:
            return 0
        return int(text.split()[1]) if text.startswith("count ") else 0

    def traced(self, workdir):
        """[(K, function, path)] of every call a run with at=0 counted, in order."""
        try:
            lines = self.trace_path(workdir).read_text().splitlines()
        except FileNotFoundError:
            return []
        calls = []
        for line in lines:
            parts = line.split(" ", 2)
            if len(parts) == 3:
                calls.append((int(parts[0]), parts[1], parts[2]))
        return calls

    def fired(self, workdir):
        """(K, function, path) of the first fault of the run, or None when none fired."""
        try:
            lines = self.report_path(workdir).read_text().splitlines()
        except FileNotFoundError:
            return None
        for line in lines:
            parts = line.split(" ", 3)
            if parts[0] == "fault" and len(parts) == 4:
                return int(parts[1]), parts[2], parts[3]
        return None


def k_values(total, limit=60, seed=0):
    """The K to try for a command that makes `total` counted calls: every K from 1 to total+1 when that is
    at most `limit`; otherwise the first and last limit/4 (where a command makes and publishes its files),
    and the rest spread evenly over the middle, each moved by a seeded random offset within its stretch so
    that runs with other seeds cover other calls. total+1 is always in: the run in which the command ends
    first. VESSARO_FAULT_EVERY_K=1 takes every K whatever the limit, so that a sampled matrix can be run
    whole once; with it, VESSARO_FAULT_SHARD=i/n takes only every n-th K from the i-th (and total+1), so that
    n runs side by side cover every K between them."""
    last = total + 1
    if os.environ.get("VESSARO_FAULT_EVERY_K") == "1":
        return every_k(total)
    if last <= limit:
        return list(range(1, last + 1))
    rng = random.Random(seed)
    edge = max(1, limit // 4)
    chosen = set(range(1, edge + 1)) | set(range(last - edge + 1, last + 1))
    middle = limit - len(chosen)
    low, high = edge + 1, last - edge
    if middle > 0 and high >= low:
        step = (high - low + 1) / middle
        for i in range(middle):
            start = low + int(i * step)
            end = max(start, low + int((i + 1) * step) - 1)
            chosen.add(rng.randint(start, min(end, high)))
    return sorted(chosen)


def seed_from_env():
    """The seed of k_values: VESSARO_FAULT_SEED when set (to repeat a run), else a new one, printed by the
    caller so that a failure can be repeated."""
    text = os.environ.get("VESSARO_FAULT_SEED")
    return int(text) if text else random.randrange(1 << 30)


class RefusingMount:
    """A folder `target` that shows the folder `source` through a FUSE mount (Debian's bindfs), where unnamed
    files (O_TMPFILE) are refused with EOPNOTSUPP and no-replace renames with EINVAL, as on some network and
    FUSE file systems. `mounted` is False where bindfs or FUSE is not available; the mount goes at the end of
    the `with` block."""

    def __init__(self, source, target):
        self.source = pathlib.Path(source)
        self.target = pathlib.Path(target)
        self.mounted = False

    def __enter__(self):
        self.source.mkdir(parents=True, exist_ok=True)
        self.target.mkdir(parents=True, exist_ok=True)
        try:
            proc = subprocess.run(["bindfs", str(self.source), str(self.target)], capture_output=True, timeout=30)
            self.mounted = proc.returncode == 0
        except (OSError, subprocess.TimeoutExpired):
            self.mounted = False
        return self

    def __exit__(self, *exc):
        if self.mounted:
            subprocess.run(["fusermount", "-u", str(self.target)], capture_output=True, timeout=30)
            self.mounted = False
        return False


def call_rpc(method, *args, **kwargs):
    """Calls an RPC method of a node that may be killed under it: ("ok", result), ("error", JSONRPCException)
    or ("gone", OSError) when the connection ended without an answer."""
    try:
        return "ok", method(*args, **kwargs)
    except JSONRPCException as e:
        return "error", e
    except (OSError, ConnectionError) as e:
        return "gone", e


def run_tool(build_dir, env, args, timeout=120):
    """Runs vessaro-wallet with `args` under the environment `env` (added to the test's): the completed
    process. A kill shows as returncode -9."""
    binary = pathlib.Path(build_dir) / "src" / "vessaro-wallet"
    return subprocess.run([str(binary)] + list(args), capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, **env))


def every_k(total):
    """Every K of a command that makes `total` counted calls, total+1 (the run it ends first) included.
    Under VESSARO_FAULT_SHARD=i/n only every n-th from the i-th (and total+1), so that n runs side by side
    cover every K between them."""
    last = total + 1
    every = list(range(1, last + 1))
    shard = os.environ.get("VESSARO_FAULT_SHARD")
    if not shard:
        return every
    index, count = (int(part) for part in shard.split("/"))
    return [k for k in every if k % count == index or k == last]


def run_wallet_command_faults(test, name, args, command, check, plans, choose_k):
    """Runs a wallet command under faults, from the same starting state each time. The node of `test`
    (`test.nodes[0]`) is stopped; its wallet `name` is saved, and for each plan of `plans`, K=0 (only
    counting, with the first plan) and then each K of `choose_k(count)`: the wallet is put back, the node
    started with `args` and the wallet loaded under the plan, `command(wallet)` run (a kill ends the node
    with status -9; otherwise it is ended by a signal, since a stop command would run the shutdown's first
    steps on an RPC thread whose calls the plan still refuses), and `check(wallet, outcome, result)` called
    on the wallet loaded again without the library. Returns the counted calls."""
    import shutil
    import signal
    from .util import assert_equal
    from .wallet_util import wallet_folder

    node = test.nodes[0]
    folder = wallet_folder(node, name)
    saved = test.options.tmpdir + "/" + name + ".saved"
    shutil.rmtree(saved, ignore_errors=True)
    shutil.copytree(folder, saved)
    work = test.options.tmpdir + "/faults"

    def start(env=None):
        node.start(args + ["-wallet=" + name], env=env)
        node.wait_for_rpc_connection()
        return node.get_wallet_rpc(name)

    def once(plan, at):
        shutil.rmtree(folder)
        shutil.copytree(saved, folder)
        wallet = start(env=plan.env(test.options.build_dir, work, at))
        plan.arm(work)
        outcome, result = call_rpc(command, wallet)
        if outcome == "gone":
            assert_equal(plan.action, "kill")
            node.wait_until_stopped(expected_status=-9)
        else:
            node.process.send_signal(signal.SIGTERM)
            node.wait_until_stopped()
        fired = plan.fired(work)
        try:
            check(start(), outcome, result)
        except AssertionError as e:
            raise AssertionError("%s: %s at K=%d (%s): %s" % (name, plan.action, at, fired, e)) from e
        node.stop()

    once(plans[0], 0)
    count = plans[0].count(work)
    assert count > 0, count
    for plan in plans:
        for k in choose_k(count):
            once(plan, k)
    return count
