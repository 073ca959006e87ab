#!/usr/bin/env python3
"""vessaro-wallet's create, createfromdump and salvage cut off at a file-system call (a kill, or a full disk that
stays full) leave the name holding nothing, or the whole wallet (for salvage: the original file, or the whole
salvaged one beside its backup); a failure exits with status 1 and says why, never by an escaped exception; and
the next run leaves no marked folder behind. dump cut off at every call in the dump's folder (killed, a call
refused, a disk full from there on) leaves nothing under the dump's name or the whole dump, and no part of a
dump anywhere in that folder or the wallet directory; the next dump to the name works. The same in a folder
where unnamed files and no-replace renames are refused (a bindfs mount, when bindfs and FUSE are there), where
only the dump's own hidden name may be left, and the next dump removes it.

Each command runs under the library armed from the start, counting the calls under the chain's folder; the K
tried are k_values of the count (every K when few, else both ends and a spread middle moved by the seed printed
at the start). After each run, the tool's info (or dump) without the library checks what is under the name,
and the command is run again where nothing is left. Both file formats, no node: each run takes a fraction of a
second.
"""

import hashlib
import pathlib
import re
import shutil
import subprocess

from test_framework.faults import ALL_CALLS, FaultPlan, RefusingMount, k_values, require_library, run_tool, seed_from_env
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal

MISSING = "Path does not exist"


class ToolWalletFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 0
        self.setup_clean_chain = True

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def tool(self, *args, env=None):
        proc = run_tool(self.options.build_dir, env or {}, ["-regtest", "-datadir=%s" % self.datadir] + list(args))
        return proc.returncode, proc.stdout, proc.stderr

    def leftovers(self):
        return sorted(str(p) for p in self.chain.rglob("*") if ".staged-" in p.name)

    def dump_rows(self, name):
        path = pathlib.Path(self.options.tmpdir) / ("%s.dump" % name)
        if path.exists():
            path.unlink()
        status, _, err = self.tool("-wallet=%s" % name, "-dumpfile=%s" % path, "dump")
        assert_equal(status, 0)
        return sorted(path.read_text().split("\n")[2:-2])

    def faulted(self, plan, k, args):
        """Runs the tool with `args` under `plan` at K: (status, stderr)."""
        env = plan.env(self.options.build_dir, self.options.tmpdir, k, armed=True)
        status, _, err = self.tool(*args, env=env)
        if status != -9:
            # A run that ended on its own says why when it failed, in its own words: never an escaped
            # exception.
            assert status in (0, 1), (k, status, err)
            assert status == 0 or err.strip(), (k, status, err)
            assert "EXCEPTION" not in err, (k, status, err)
        return status, err

    def plans(self):
        return [FaultPlan(under=self.chain), FaultPlan(under=self.chain, action="ENOSPC", persist=True)]

    def sample(self, args, limit):
        counting = FaultPlan(under=self.chain)
        status, err = self.faulted(counting, 0, args)
        assert_equal((status, err), (0, err))
        return k_values(counting.count(self.options.tmpdir), limit=limit, seed=self.seed)

    def check_name(self, name, status, expected_rows):
        """The name holds nothing (and the command had failed), or the whole wallet of `expected_rows`
        (None: any wallet the info reads whole)."""
        info_status, out, err = self.tool("-wallet=%s" % name, "info")
        assert_equal(self.leftovers(), [])
        if info_status != 0:
            assert MISSING in err, err
            assert status != 0, status
            return False
        assert "HD (hd seed available): yes" in out or "Descriptors: yes" in out, out
        if expected_rows is not None:
            assert_equal(self.dump_rows(name), expected_rows)
        return True

    def create_cases(self):
        for label, flag, limit in (("desc", "-descriptors", 12), ("legacy", "-legacy", 8)):
            args = lambda name: ["-wallet=%s" % name, flag, "create"]
            ks = self.sample(args("count_" + label), limit)
            for plan in self.plans():
                self.log.info("create %s under %r: K in %s", label, plan, ks)
                for k in ks:
                    name = "%s_%s_%d" % (label, plan.action.lower(), k)
                    status, _ = self.faulted(plan, k, args(name))
                    if not self.check_name(name, status, None):
                        again, out, err = self.tool(*args(name))
                        assert_equal((again, err), (0, ""))
                    self.check_name(name, 1, None)

    def createfromdump_cases(self):
        for label, flag in (("desc", "-descriptors"), ("legacy", "-legacy")):
            source = "source_" + label
            assert_equal(self.tool("-wallet=%s" % source, flag, "create")[0], 0)
            # Loaded once first: a load records what it upgrades, and every wallet below is loaded.
            assert_equal(self.tool("-wallet=%s" % source, "info")[0], 0)
            dump = pathlib.Path(self.options.tmpdir) / ("%s.dump" % source)
            assert_equal(self.tool("-wallet=%s" % source, "-dumpfile=%s" % dump, "dump")[0], 0)
            rows = self.dump_rows(source)
            fmt = "-format=sqlite" if label == "desc" else "-format=bdb"
            args = lambda name: ["-wallet=%s" % name, "-dumpfile=%s" % dump, fmt, "createfromdump"]
            ks = self.sample(args("count_dump_" + label), 10 if label == "desc" else 8)
            for plan in self.plans():
                self.log.info("createfromdump %s under %r: K in %s", label, plan, ks)
                for k in ks:
                    name = "dump_%s_%s_%d" % (label, plan.action.lower(), k)
                    status, _ = self.faulted(plan, k, args(name))
                    if not self.check_name(name, status, rows):
                        assert_equal(self.tool(*args(name))[0], 0)
                    self.check_name(name, 1, rows)

    def salvage_cases(self):
        base = "salvage_base"
        assert_equal(self.tool("-wallet=%s" % base, "-legacy", "create")[0], 0)
        def record_type(row):
            key = bytes.fromhex(row.split(",")[0])
            return key[1:1 + key[0]]
        kept = [row for row in self.dump_rows(base) if record_type(row) in (b"key", b"ckey", b"mkey", b"hdchain")]
        assert len(kept) > 1000, len(kept)
        original = hashlib.sha256((self.chain / base / "wallet.dat").read_bytes()).hexdigest()

        def fresh(name):
            folder = self.chain / name
            if folder.exists():
                shutil.rmtree(folder)
            folder.mkdir()
            shutil.copyfile(self.chain / base / "wallet.dat", folder / "wallet.dat")

        args = lambda name: ["-wallet=%s" % name, "salvage"]
        fresh("salvage_count")
        ks = self.sample(args("salvage_count"), 10)
        for plan in self.plans():
            self.log.info("salvage under %r: K in %s", plan, ks)
            for k in ks:
                name = "salvage_%s_%d" % (plan.action.lower(), k)
                fresh(name)
                status, _ = self.faulted(plan, k, args(name))
                data = self.chain / name / "wallet.dat"
                # The name holds the original, untouched, or the salvaged file with every key record.
                if hashlib.sha256(data.read_bytes()).hexdigest() == original:
                    assert status != 0, status
                else:
                    assert_equal(self.dump_rows(name), kept)
                    backups = [p for p in data.parent.iterdir() if p.name.startswith("wallet.dat.") and p.name.endswith(".bak")]
                    assert_equal([hashlib.sha256(p.read_bytes()).hexdigest() for p in backups], [original])
                self.check_name(name, 1, None)
                # Again (its backup named by the second it ran in, so the earlier one goes first).
                for p in data.parent.iterdir():
                    if p.name.endswith(".bak"):
                        p.unlink()
                assert_equal(self.tool(*args(name))[:3:2], (0, ""))
                assert_equal(self.dump_rows(name), kept)

    def dump_cases(self):
        plain = pathlib.Path(self.options.tmpdir) / "dump folder"
        with RefusingMount(pathlib.Path(self.options.tmpdir) / "refusing source", pathlib.Path(self.options.tmpdir) / "refusing") as mount:
            self.dump_cases_in(plain, hidden_allowed=False)
            if mount.mounted:
                self.dump_cases_in(mount.target / "dumps", hidden_allowed=True)
            else:
                self.log.info("bindfs unavailable: dumps where unnamed files are refused not tried")

    def dump_cases_in(self, folder, hidden_allowed):
        """Every K of dump in `folder`. Where unnamed files are refused, the dump is written under a hidden
        name of its own first: a kill (or a refused removal) may leave that, but the next dump removes it."""
        magic = b"VESSARO_KEEL_WALLET_DUMP"
        hidden = re.compile(r"\..+\.vx-[0-9a-f]{16}\.part")
        for label, flag in (("desc", "-descriptors"), ("legacy", "-legacy")):
            name = "dumped_" + label
            if not (self.chain / name).exists():
                assert_equal(self.tool("-wallet=%s" % name, flag, "create")[0], 0)
                assert_equal(self.tool("-wallet=%s" % name, "info")[0], 0)
            dest = folder / ("%s.txt" % name)
            args = ["-wallet=%s" % name, "-dumpfile=%s" % dest, "dump"]

            def fresh():
                if folder.exists():
                    shutil.rmtree(folder)
                folder.mkdir()

            fresh()
            assert_equal(self.tool(*args)[0], 0)
            whole = dest.read_bytes()
            fresh()
            counting = FaultPlan(calls=ALL_CALLS, under=folder)
            assert_equal(self.faulted(counting, 0, args)[0], 0)
            total = counting.count(self.options.tmpdir)
            assert total > 3, total
            plans = [FaultPlan(calls=ALL_CALLS, under=folder)] + [
                FaultPlan(calls=ALL_CALLS, under=folder, action=action, persist=persist)
                for action, persist in (("ENOSPC", False), ("EIO", False), ("EDQUOT", True))]
            for plan in plans:
                self.log.info("dump %s in %s under %r: every K of %d", label, folder.name, plan, total)
                for k in range(1, total + 2):
                    fresh()
                    status, err = self.faulted(plan, k, args)
                    assert_equal(plan.fired(self.options.tmpdir) is None, k == total + 1)
                    names = [p.name for p in folder.iterdir()]
                    marked = [n for n in names if hidden_allowed and hidden.fullmatch(n)]
                    assert set(names) <= {dest.name, *marked}, (k, names)
                    if dest.exists():
                        assert_equal(dest.read_bytes(), whole)
                    else:
                        assert status != 0, (k, status)
                    for path in list(folder.rglob("*")) + list(self.chain.rglob("*")):
                        if path.is_file() and path != dest and path.name not in marked:
                            assert magic not in path.read_bytes(), (k, str(path))
                    # The next dump to the name works: at once when nothing is there, else once the whole
                    # dump is moved out of the way; it leaves the name alone in the folder.
                    if dest.exists():
                        again, _, err = self.tool(*args)
                        assert_equal(again, 1)
                        assert "already exists" in err, err
                        dest.unlink()
                    assert_equal(self.tool(*args)[0], 0)
                    assert_equal(dest.read_bytes(), whole)
                    assert_equal([p.name for p in folder.iterdir()], [dest.name])

    def run_test(self):
        self.seed = seed_from_env()
        self.log.info("k_values seed %d (VESSARO_FAULT_SEED repeats it)", self.seed)
        self.datadir = pathlib.Path(self.options.tmpdir) / "tooldata"
        self.chain = self.datadir / "regtest"
        self.chain.mkdir(parents=True)
        self.create_cases()
        self.createfromdump_cases()
        self.salvage_cases()
        self.dump_cases()


if __name__ == "__main__":
    ToolWalletFaultsTest().main()
