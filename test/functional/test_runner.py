#!/usr/bin/env python3
"""Runs the functional tests in parallel and prints a summary.

Every *.py file beside this one (except this runner) is a test. Each runs as its own process with
its own port block and temp dir. Exit status of a test: 0 passed, 77 skipped, anything else failed.

    test/functional/test_runner.py [--build-dir build] [--jobs N] [TEST ...]
"""

import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
TEST_TIMEOUT = 20 * 60
EXIT_SKIPPED = 77


def discover():
    return sorted(p.name for p in HERE.glob("*.py") if p.name != "test_runner.py" and not p.name.startswith("_"))


def run_one(name, build_dir, seed):
    start = time.monotonic()
    cmd = [sys.executable, str(HERE / name), "--build-dir", build_dir, "--portseed", str(seed)]
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TEST_TIMEOUT)
        status, output = proc.returncode, proc.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired as e:
        status, output = -1, (e.stdout or b"").decode(errors="replace") + "\ntimed out"
    return name, status, output, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--jobs", "-j", type=int, default=4)
    parser.add_argument("tests", nargs="*")
    args = parser.parse_args()

    build_dir = str(pathlib.Path(args.build_dir).resolve())
    available = discover()
    tests = []
    for t in args.tests or available:
        t = pathlib.Path(t).name
        if not t.endswith(".py"):
            t += ".py"
        if t not in available:
            print("unknown test: %s" % t)
            return 1
        tests.append(t)

    passed = failed = skipped = 0
    jobs = max(1, min(args.jobs, len(tests) or 1))
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # Distinct port seeds keep concurrently running tests on distinct ports.
        futures = [pool.submit(run_one, t, build_dir, os.getpid() + i) for i, t in enumerate(tests)]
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
    print("functional: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
