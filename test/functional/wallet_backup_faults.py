#!/usr/bin/env python3
"""backupwallet cut off at any file-system call in the destination's folder leaves either nothing there or the
whole backup under the name asked for, and no copy of a key anywhere beside it.

For a descriptor (SQLite) and a legacy (Berkeley DB) wallet, the backup's calls on the RPC thread under the
destination's folder are counted once; then the backup runs again at every K of them, killed there, and with
the K-th call refused (ENOSPC and EIO, and a disk that stays full from K on). After each run the folder holds
no file but the destination, and that one, when present, holds every record of an untouched backup (read by
vessaro-wallet's dump, not by the node). No file in the folder or in the wallet directory holds a secret of
the wallet, apart from the wallet's own files and a whole backup. The next backup to the same name works. The
same at every K of the backup's calls in the wallet's own folder, after which the wallet loads again.
A backup over an older one, cut off at every K, leaves the old or the new backup whole, and one answered failed
leaves the older backup itself in place (its folder's sync refused after the rename included), unless its answer
says the new one stands there. No hidden name a kill leaves outlives the next start, and one whose removal was
refused goes at the next backup. Both again in a folder where unnamed files and no-replace renames are refused
(a bindfs mount, when bindfs and FUSE are there), where the copy is made under its hidden name. There, too, two
backups to one name at once both succeed, and a user's own files named like hidden ones survive every backup
and start.

restorewallet of the untouched backup, with every K of its calls in the wallet directory refused (ENOSPC
for the descriptor wallet, EIO, EACCES), answers success with the wallet loaded, or an error that leaves nothing under the wallet's name
but what the answer says is left there; a journal or a Berkeley DB environment of the failed load is never
left behind unnamed, and no probe of the folder's writability stays in it. Restoring again under the name
then works. dumpwallet of the legacy wallet, killed or refused at every call in the user's folder, leaves
nothing there or the whole key file, and the next dump to the name works.
"""

import errno
import os
import pathlib
import re
import shutil
import subprocess
import threading

from test_framework.faults import ALL_CALLS, FaultPlan, RefusingMount, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import WALLET_NODE_ARGS, create_wallet, decode_xprv, dumped_keys, wallet_folder

NODE_ARGS = WALLET_NODE_ARGS + ["-keypool=2"]
TPRV = re.compile(r"tprv[1-9A-HJ-NP-Za-km-z]+")
ERRNO_PLANS = (("ENOSPC", False), ("EIO", False), ("ENOSPC", True))
HIDDEN = re.compile(r"\..+\.vx-[0-9a-f]{16}\.part")


class WalletBackupFaultsTest(VessaroTestFramework):
    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [NODE_ARGS]

    def skip_test_if_missing_module(self):
        require_library(self.options.build_dir)

    def tool_rows(self, backup, sqlite):
        """Every record of the backup file, read by the wallet tool from a copy of it."""
        scratch = pathlib.Path(self.options.tmpdir) / "readback"
        if scratch.exists():
            shutil.rmtree(scratch)
        (scratch / "regtest" / "wallets" / "copy").mkdir(parents=True)
        target = scratch / "regtest" / "wallets" / "copy" / "wallet.dat"
        shutil.copyfile(backup, target)
        dump = scratch / "out.dump"
        binary = pathlib.Path(self.options.build_dir) / "src" / "vessaro-wallet"
        proc = subprocess.run([str(binary), "-regtest", "-datadir=%s" % scratch, "-wallet=copy",
                               "-dumpfile=%s" % dump, "dump"], capture_output=True, text=True, timeout=120)
        assert_equal((proc.returncode, "VESSARO" in dump.read_text()), (0, True))
        rows = dump.read_text().split("\n")[2:-2]
        return sorted(rows)

    def secrets(self, wallet, legacy):
        if legacy:
            path = pathlib.Path(self.options.tmpdir) / "keys.txt"
            wallet.dumpwallet(str(path))
            keys = list(dumped_keys(path).values())
            path.unlink()
        else:
            keys = [decode_xprv(text).secret.to_bytes(32, "big")
                    for entry in wallet.listdescriptors(True)["descriptors"] for text in TPRV.findall(entry["desc"])]
        assert keys
        return keys

    def check_after(self, label, k, outcome, value=None, refused_removal=False):
        """The folder holds the whole backup or nothing; no other file anywhere holds a key. No hidden name is
        left after a kill and the next start; only a disk that refuses every call from K on (the removals
        too) may leave hidden names, until the next backup. A backup over an older one answered failed leaves
        the older one itself there, unless the answer says the new one stands in its place."""
        names = sorted(p.name for p in self.dest_dir.iterdir())
        hidden = [n for n in names if HIDDEN.fullmatch(n) and n.startswith(".%s." % self.dest.name)]
        if self.old_rows is not None:
            assert self.dest.name in names, (label, k, names)
        assert len(hidden) <= (2 if refused_removal else 0), (label, k, names)
        assert set(names) <= {self.dest.name, *hidden}, (label, k, outcome, names)
        if outcome == "error":
            message = value.error["message"]
            assert message.startswith("Error: Wallet backup failed! ") and len(message) > 40, (label, k, message)
            # The answer says what failed, never only that the log does.
            assert "the log says why" not in message, (label, k, message)
            if self.old_rows is not None and "The new copy is in place" not in message:
                assert_equal((label, k, self.dest.stat().st_ino), (label, k, self.old_inode))
        # Linked under its hidden name for the replacement, an unnamed copy is whole there; one made under its
        # hidden name from the start may be cut short.
        for path in [self.dest] + ([] if self.refusing else [self.dest_dir / n for n in hidden]):
            if path.exists():
                assert_equal(self.tool_rows(path, not self.legacy), self.rows)
        if not self.dest.exists() and outcome == "ok":
            raise AssertionError("%s at K=%d answered success without a backup" % (label, k))
        own = set(wallet_folder(self.nodes[0], self.name).rglob("*"))
        for folder in (self.dest_dir, self.walletdir):
            for path in folder.rglob("*"):
                if not path.is_file() or path == self.dest or path in own or path.name in hidden:
                    continue
                content = path.read_bytes()
                assert not any(s in content for s in self.keys), (label, k, str(path))

    def again(self, label, k):
        """The next backup to the same name works, and leaves the folder with it alone."""
        assert_equal(call_rpc(self.wallet().backupwallet, str(self.dest))[0], "ok")
        assert_equal(sorted(p.name for p in self.dest_dir.iterdir()), [self.dest.name])
        assert_equal(self.tool_rows(self.dest, not self.legacy), self.rows)

    def wallet(self):
        return self.nodes[0].get_wallet_rpc(self.name)

    def reset_dest(self):
        if self.dest_dir.exists():
            shutil.rmtree(self.dest_dir)
        self.dest_dir.mkdir()
        if self.old_rows is not None:
            shutil.copyfile(self.old_backup, self.dest)
            self.old_inode = self.dest.stat().st_ino

    def start(self, plan, at, rearm=False):
        node = self.nodes[0]
        if node.running:
            self.stop_node(0)
        env = plan.env(self.options.build_dir, self.options.tmpdir, at, rearm=rearm)
        self.start_node(0, NODE_ARGS + ["-wallet=%s" % self.name], env=env)

    def sweep(self, over_old, under=None, errno_plans=ERRNO_PLANS):
        """Every K of the backup's calls in its folder (or under `under`): killed, then refused."""
        self.old_rows = self.rows if over_old else None
        workdir = self.options.tmpdir
        label = "%s%s%s" % (self.name, " over an older backup" if over_old else "",
                            " (calls in the wallet's folder)" if under else "")
        under = under or self.dest_dir
        counting = FaultPlan(calls=ALL_CALLS, thread="httpworker", under=under)
        self.reset_dest()
        self.start(counting, 0, rearm=True)
        counting.rearm(workdir, 0)
        assert_equal(call_rpc(self.wallet().backupwallet, str(self.dest))[0], "ok")
        total = counting.count(workdir)
        counting.disarm(workdir)
        assert total > 3, total
        self.log.info("%s: %d calls counted", label, total)

        # One start per K: the node killed at K comes up again armed for K+1 (counting starts at the arm),
        # and first checks and repeats the backup that was cut off.
        # In the destination's folder the backup's calls are the same each time; in the wallet's folder
        # they depend on what the wallet's own flushes did before, so there the run goes on, K after K,
        # until the backup ends before its K-th call.
        strict = under == self.dest_dir
        plan = FaultPlan(calls=ALL_CALLS, thread="httpworker", under=under)
        self.start(plan, 1)
        k = 0
        while True:
            k += 1
            assert k <= 3 * total + 1, (label, k)
            self.reset_dest()
            plan.arm(workdir)
            outcome, value = call_rpc(self.wallet().backupwallet, str(self.dest))
            fired = plan.fired(workdir)
            if strict:
                assert_equal(fired is None, k == total + 1)
            if fired is not None:
                assert_equal(outcome, "gone")
                self.nodes[0].wait_until_stopped(expected_status=-9)
                self.start(plan, k + 1)
            else:
                # Armed once, a node without re-arming counts on: the check runs on a node without the plan.
                self.start(FaultPlan(), 0)
            self.check_after(label + " killed", k, outcome)
            self.again(label + " killed", k)
            if fired is None:
                break
        self.log.info("%s: every K killed (%d)", label, k - 1)

        for action, persist in errno_plans:
            plan = FaultPlan(calls=ALL_CALLS, action=action, persist=persist, thread="httpworker", under=under)
            self.start(plan, 0, rearm=True)
            k = 0
            while True:
                k += 1
                assert k <= 3 * total + 1, (label, k)
                self.reset_dest()
                plan.rearm(workdir, k)
                outcome, value = call_rpc(self.wallet().backupwallet, str(self.dest))
                fired = plan.fired(workdir)
                plan.disarm(workdir)
                if strict:
                    assert_equal(fired is None, k == total + 1)
                assert outcome in ("ok", "error"), (label, action, k, outcome, value)
                if outcome == "error" and strict:
                    # The cause is named: the disk's refusal, or SQLite's word for a full one.
                    message = value.error["message"]
                    assert any(cause in message for cause in (os.strerror(getattr(errno, action)), "database or disk is full",
                                                              "disk I/O error")), (label, action, k, message)
                # A disk that refuses every call from K on refuses the removal of the hidden name too, as does a
                # refused unlink: what it leaves goes at the next backup (below).
                self.check_after("%s %s%s" % (label, action, " persisting" if persist else ""), k, outcome, value,
                                 refused_removal=persist or (fired is not None and fired[1] == "unlink"))
                self.again(label + " " + action, k)
                if fired is None:
                    break
            self.log.info("%s: every K killed and refused (%s%s)", label, action, " persisting" if persist else "")

    def restore_sweep(self):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        prefix = "restored_%s" % self.name
        # libdb waits and tries again when an open meets a full disk, seconds a run: the legacy wallet meets the
        # other refusals only.
        for action in ("EIO", "EACCES") if self.legacy else ("ENOSPC", "EIO", "EACCES"):
            plan = FaultPlan(calls=ALL_CALLS, action=action, thread="httpworker", under=self.walletdir)
            self.start(plan, 0, rearm=True)
            plan.rearm(workdir, 0)
            assert_equal(call_rpc(node.restorewallet, prefix + "_count_" + action, str(self.old_backup))[0], "ok")
            total = plan.count(workdir)
            plan.disarm(workdir)
            node.unloadwallet(prefix + "_count_" + action)
            errors = 0
            for k in range(1, total + 2):
                name = "%s_%s_%d" % (prefix, action, k)
                plan.rearm(workdir, k)
                outcome, value = call_rpc(node.restorewallet, name, str(self.old_backup))
                fired = plan.fired(workdir)
                plan.disarm(workdir)
                assert_equal(fired is None, k == total + 1)
                assert outcome in ("ok", "error"), (name, outcome, value)
                folder = self.walletdir / name
                probes = [str(p) for p in self.walletdir.rglob(".tmp_*")]
                assert_equal((name, probes), (name, []))
                if outcome == "ok":
                    node.unloadwallet(name)
                    continue
                errors += 1
                message = value.error["message"]
                left = sorted(str(p.relative_to(folder)) for p in folder.rglob("*")) if folder.exists() else []
                # Whatever stands under the name, the answer names it: each leftover, or the whole wallet
                # that stands there when only the sync after its move was refused.
                whole_there = "The new wallet is at %s," % folder in message
                for entry in left:
                    top = entry.split("/")[0]
                    assert whole_there or str(folder / top) in message or (
                        top in ("database", "db.log", ".walletlock") and str(folder) in message), (name, left, message)
                if folder.exists():
                    shutil.rmtree(folder)
                assert_equal(call_rpc(node.restorewallet, name, str(self.old_backup))[0], "ok")
                node.unloadwallet(name)
            self.log.info("restore %s: every K of %d refused (%s), %d answered an error", self.name, total, action, errors)
            assert errors > 0

    def dumpwallet_sweep(self):
        node = self.nodes[0]
        workdir = self.options.tmpdir
        path = self.dest_dir / "keys.txt"
        self.old_rows = None
        self.reset_dest()
        self.wallet().dumpwallet(str(path))
        whole = path.read_text()
        expected = dumped_keys(path)
        assert whole.endswith("\n# End of dump\n")
        counting = FaultPlan(calls=ALL_CALLS, thread="httpworker", under=self.dest_dir)
        self.reset_dest()
        self.start(counting, 0, rearm=True)
        counting.rearm(workdir, 0)
        assert_equal(call_rpc(self.wallet().dumpwallet, str(path))[0], "ok")
        total = counting.count(workdir)
        counting.disarm(workdir)

        def check(label, k, outcome):
            names = [p.name for p in self.dest_dir.iterdir()]
            assert set(names) <= {path.name}, (label, k, names)
            if path.exists():
                assert path.read_text().endswith("\n# End of dump\n"), (label, k)
                assert_equal(dumped_keys(path), expected)
            else:
                assert outcome != "ok", (label, k)
            self.reset_dest()
            assert_equal(call_rpc(self.wallet().dumpwallet, str(path))[0], "ok")
            assert_equal(dumped_keys(path), expected)

        plan = FaultPlan(calls=ALL_CALLS, thread="httpworker", under=self.dest_dir)
        self.start(plan, 1)
        for k in range(1, total + 2):
            self.reset_dest()
            plan.arm(workdir)
            outcome, _ = call_rpc(self.wallet().dumpwallet, str(path))
            fired = plan.fired(workdir)
            assert_equal(fired is None, k == total + 1)
            if fired is not None:
                node.wait_until_stopped(expected_status=-9)
                self.start(plan, k + 1)
            else:
                self.start(FaultPlan(), 0)
            check("killed", k, outcome)
        for action in ("ENOSPC", "EIO"):
            plan = FaultPlan(calls=ALL_CALLS, action=action, thread="httpworker", under=self.dest_dir)
            self.start(plan, 0, rearm=True)
            for k in range(1, total + 2):
                self.reset_dest()
                plan.rearm(workdir, k)
                outcome, value = call_rpc(self.wallet().dumpwallet, str(path))
                fired = plan.fired(workdir)
                plan.disarm(workdir)
                assert_equal(fired is None, k == total + 1)
                assert outcome in ("ok", "error"), (action, k, outcome, value)
                if outcome == "error":
                    # The command's text, then the refusal that stopped it.
                    message = value.error["message"]
                    assert message.startswith(("Error: Wallet dump failed! ", "Cannot open wallet dump file: ")), message
                    assert os.strerror(getattr(errno, action)) in message, (action, k, message)
                check(action, k, outcome)
        self.log.info("dumpwallet%s: every K of %d killed and refused", " (unnamed files refused)" if self.refusing else "",
                      total)

    def lookalikes_and_company(self):
        """A user's files named like hidden names stay through backups and a start; two backups to one name at
        once both succeed and leave the backup alone beside them."""
        self.old_rows = None
        self.reset_dest()
        lookalikes = {".%s.vx-0123456789abcdef.part" % self.dest.name: "mine",
                      ".%s.vx-fedcba9876543210.part" % self.dest.name: "mine too"}
        for name, text in lookalikes.items():
            (self.dest_dir / name).write_text(text)
        for _ in range(2):
            assert_equal(call_rpc(self.wallet().backupwallet, str(self.dest))[0], "ok")
        # Two wallets' backups run side by side (one wallet's wait for each other).
        other = self.name + "_other"
        if other not in self.nodes[0].listwallets():
            if (self.walletdir / other).exists():
                self.nodes[0].loadwallet(other)
            else:
                create_wallet(self.nodes[0], other, descriptors=not self.legacy)
        for round in range(5):
            results = []
            threads = [threading.Thread(target=lambda w=w: results.append(call_rpc(
                self.nodes[0].get_wallet_rpc(w).backupwallet, str(self.dest)))) for w in (self.name, other)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            assert_equal((round, [outcome for outcome, _ in results]), (round, ["ok", "ok"]))
        self.stop_node(0)
        self.start_node(0, NODE_ARGS + ["-wallet=%s" % self.name])
        assert_equal(call_rpc(self.wallet().backupwallet, str(self.dest))[0], "ok")
        assert_equal(sorted(p.name for p in self.dest_dir.iterdir()), sorted([self.dest.name, *lookalikes]))
        for name, text in lookalikes.items():
            assert_equal((self.dest_dir / name).read_text(), text)
        assert_equal(self.tool_rows(self.dest, not self.legacy), self.rows)

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = node.chain_dir / "wallets"
        self.dest_dir = pathlib.Path(self.options.tmpdir) / "user folder"
        for name, legacy in (("desc", False), ("legacy", True)):
            self.name, self.legacy = name, legacy
            if not node.running:
                self.start_node(0, NODE_ARGS)
            wallet = create_wallet(node, name, descriptors=not legacy)
            self.keys = self.secrets(wallet, legacy)
            self.dest = self.dest_dir / ("%s backup.dat" % name)
            self.old_rows = None
            self.reset_dest()
            wallet.backupwallet(str(self.dest))
            self.rows = self.tool_rows(self.dest, not legacy)
            self.old_backup = pathlib.Path(self.options.tmpdir) / ("%s-untouched.dat" % name)
            shutil.copyfile(self.dest, self.old_backup)
            self.refusing = False
            self.sweep(over_old=False)
            self.sweep(over_old=True)
            self.lookalikes_and_company()
            with RefusingMount(pathlib.Path(self.options.tmpdir) / "refusing source",
                               pathlib.Path(self.options.tmpdir) / "refusing") as mount:
                if mount.mounted:
                    plain = self.dest_dir
                    self.refusing = True
                    self.dest_dir = mount.target / "user folder"
                    self.dest = self.dest_dir / self.dest.name
                    self.sweep(over_old=False)
                    self.sweep(over_old=True)
                    self.lookalikes_and_company()
                    if legacy:
                        self.dumpwallet_sweep()
                    self.refusing = False
                    self.dest_dir = plain
                    self.dest = self.dest_dir / self.dest.name
                    if self.nodes[0].running:
                        self.stop_node(0)
                    self.start_node(0, NODE_ARGS + ["-wallet=%s" % name])
                else:
                    self.log.info("bindfs unavailable: backups where unnamed files are refused not tried")
            # The wallet's own writes of the backup (its best block, a Berkeley DB checkpoint) cut off:
            # the wallet loads again whole and the next backup works.
            # (A Berkeley DB environment that met an I/O error stays unusable until a restart, which is
            # not the backup's to mend: a legacy wallet meets only a full disk here.)
            self.sweep(over_old=False, under=wallet_folder(node, name),
                       errno_plans=(("ENOSPC", False),) if legacy else (("ENOSPC", False), ("EIO", False)))
            self.restore_sweep()
            if legacy:
                self.dumpwallet_sweep()
            self.stop_node(0)


if __name__ == "__main__":
    WalletBackupFaultsTest().main()
