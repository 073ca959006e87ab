#!/usr/bin/env python3
"""Runs the functional tests in parallel and prints a summary.

Every *.py file beside this one (except this runner) is a test. Each runs as its own process with
its own port block and temp dir. Exit status of a test: 0 passed, 77 skipped, anything else failed.
The last line is "functional: N passed, N failed, N skipped"; the runner exits 1 when any test failed.

    test/functional/test_runner.py [--build-dir build] [--daemon PATH] [-j N] [--timeout S] [--list] [--extended] [TEST ...]

--daemon runs every test's nodes from another vessarod (exported to the tests as VESSAROD); the chain
cache and the other programs still come from the build directory.

Extended tests are long runs of a script with arguments of their own, named in EXTENDED below. They are
left out of the default set (and so out of CI's run); --extended adds them all, and each can be named.
"""

import argparse
import concurrent.futures
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
# Seconds one test may run: several times the longest passing test with every CPU busy (about 80 s),
# so that a hung test fails within minutes, named, with its output.
DEFAULT_TIMEOUT = 7 * 60
EXIT_SKIPPED = 77
# Seconds a timed-out test gets to stop its nodes and print their logs.
TIMEOUT_GRACE = 60
# Debian's interpreter: the first python3 on PATH may not see Debian's packages (python3-zmq).
SYSTEM_PYTHON = "/usr/bin/python3"
# Mined once per run for the tests that start from mature coins.
BUILD_CHAIN_CACHE = True
# Long runs outside the default set: name -> (script, its arguments, seconds it may take). The script
# itself stays in the default set with its own short defaults.
EXTENDED = {
    # Thirty minutes of wallet commands racing blocks and reorganisations: no block call may wait
    # behind the wallets' locks for long.
    "wallet_race_long": ("wallet_race.py", ["--duration", "1800", "--clients", "8", "--seed", "78"], 45 * 60),
    # createwallet and restorewallet killed or on a full disk at every K of every group of their calls.
    "wallet_create_faults_every_k": ("wallet_create_faults.py", ["--every-k"], 60 * 60),
    "wallet_create_faults_more_every_k": ("wallet_create_faults_more.py", ["--every-k"], 60 * 60),
    # createwallet's answers under refused writes at every K for legacy wallets and the quota error too.
    "wallet_create_refusals_all": ("wallet_create_refusals.py", ["--all"], 30 * 60),
}
# Shorter runs of a script, for daemons many times slower than the Release one (ThreadSanitizer): run only
# when named, never in the default or the extended set. A fourth item adds options to TSAN_OPTIONS for
# that run alone.
NAMED_RUNS = {
    # Every pair of wallet operations once, on a wallet that exists: SQLite wallets, and Berkeley DB ones.
    "wallet_lifecycle_race_once": ("wallet_lifecycle_race.py", ["--rounds", "1", "--formats", "sqlite"],
                                   DEFAULT_TIMEOUT),
    # The lock-order detector runs here as everywhere: the library's own latches are left out of it by the
    # suppressions (contrib/tsan_suppressions.txt), so it follows only the program's locks.
    "wallet_lifecycle_race_bdb_once": ("wallet_lifecycle_race.py", ["--rounds", "1", "--formats", "bdb"],
                                       DEFAULT_TIMEOUT),
}


def python():
    return SYSTEM_PYTHON if os.access(SYSTEM_PYTHON, os.X_OK) else sys.executable


def discover():
    return sorted(p.name for p in HERE.glob("*.py") if p.name != "test_runner.py" and not p.name.startswith("_"))


def kill_group(pgid):
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def run_one(name, args, seed, cachedir):
    start = time.monotonic()
    entry = {**EXTENDED, **NAMED_RUNS}.get(name, (name, [], args.timeout))
    script, script_args, limit = entry[:3]
    env = None
    if len(entry) > 3:
        env = dict(os.environ, TSAN_OPTIONS=":".join(o for o in (os.environ.get("TSAN_OPTIONS", ""), entry[3]) if o))
    cmd = [python(), str(HERE / script), "--build-dir", args.build_dir, "--portseed", str(seed),
           "--timeout-factor", str(args.timeout_factor)] + script_args
    if cachedir:
        cmd += ["--cachedir", cachedir]
    # Each test runs in a process group of its own, so a timed-out test takes its nodes down with it.
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True, env=env)
    limit *= args.timeout_factor
    try:
        out, _ = proc.communicate(timeout=limit)
        status, output = proc.returncode, out.decode(errors="replace")
    except subprocess.TimeoutExpired:
        # Interrupted first, a hanging test still stops its nodes and prints their log tails; what has
        # not ended after the grace period is killed with its nodes.
        try:
            os.kill(proc.pid, signal.SIGINT)
            out, _ = proc.communicate(timeout=TIMEOUT_GRACE)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            kill_group(proc.pid)
            out, _ = proc.communicate()
        # Nodes the test could not stop are in its process group.
        kill_group(proc.pid)
        status, output = -1, out.decode(errors="replace") + "\ntimed out after %ss" % limit
    return name, status, output, time.monotonic() - start


def select(names, available, extended=False):
    tests = []
    for t in names or (available + (sorted(EXTENDED) if extended else [])):
        t = pathlib.Path(t).name
        if t in EXTENDED or t in NAMED_RUNS:
            if t not in tests:
                tests.append(t)
            continue
        if not t.endswith(".py"):
            t += ".py"
        if t not in available:
            raise SystemExit("unknown test: %s" % t)
        if t not in tests:
            tests.append(t)
    return tests


def build_cache(args, cachedir):
    sys.path.insert(0, str(HERE))
    from test_framework import cache, util
    util.PortSeed.n = os.getpid()
    cache.build(cachedir, pathlib.Path(args.build_dir) / "src" / "vessarod")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--daemon", help="the vessarod the tests' nodes run (default: the build directory's)")
    parser.add_argument("--jobs", "-j", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT, help="seconds allowed to one test")
    parser.add_argument("--timeout-factor", type=float, default=1.0, help="multiply every timeout")
    parser.add_argument("--list", action="store_true", help="print the tests and exit")
    parser.add_argument("--extended", action="store_true", help="also run the long tests of EXTENDED")
    parser.add_argument("--cache", action="store_true", default=BUILD_CHAIN_CACHE,
                        help="mine the cached chain first (for tests that need mature coins)")
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()
    args.build_dir = str(pathlib.Path(args.build_dir).resolve())
    if args.daemon:
        os.environ["VESSAROD"] = str(pathlib.Path(args.daemon).resolve())

    available = discover()
    tests = select(args.tests, available, args.extended)
    if args.list:
        print("\n".join(tests))
        return 0

    workdir = tempfile.mkdtemp(prefix="vessaro_runner_")
    cachedir = None
    if args.cache:
        cachedir = os.path.join(workdir, "cache")
        build_cache(args, cachedir)

    passed = failed = skipped = 0
    jobs = max(1, min(args.jobs, len(tests) or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # Distinct port seeds keep concurrently running tests on distinct port blocks.
        futures = [pool.submit(run_one, t, args, os.getpid() + 1 + i, cachedir) for i, t in enumerate(tests)]
        for fut in concurrent.futures.as_completed(futures):
            name, status, output, secs = fut.result()
            if status == 0:
                passed += 1
                print("%-40s passed  (%.1fs)" % (name, secs))
            elif status == EXIT_SKIPPED:
                skipped += 1
                print("%-40s skipped (%.1fs)" % (name, secs))
            else:
                failed += 1
                print("%-40s FAILED  (%.1fs, status %d)" % (name, secs, status))
                print(output)
            sys.stdout.flush()
    shutil.rmtree(workdir, ignore_errors=True)
    print("functional: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
