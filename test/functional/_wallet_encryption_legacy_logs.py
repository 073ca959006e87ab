"""What the encryption tests of a legacy (Berkeley DB) wallet's logs share: encryptwallet and
walletpassphrasechange, run from a saved state with one call of the command refused (the K-th of a group
of calls, of the node's RPC threads, under the wallet's environment), on a wallet of its own folder and
on a bare file at the top of the wallet directory, which shares that directory's environment.

For every K: the answer is true to the disk (the plain answer only when no file of the environment holds
an old secret, the old private keys after an encryption or the master key under the old passphrase after
a change; a warning or an error that says the change is made when it is), no log file of the environment
holds an old secret after the next load at the latest, and the next commands work without a restart."""

import shutil

from test_framework.faults import FaultPlan, call_rpc, require_library
from test_framework.test_framework import VessaroTestFramework
from test_framework.util import assert_equal
from test_framework.wallet_util import (WALLET_NODE_ARGS, create_wallet, dump_wallet_keys, master_key_secrets,
                                         secret_counts_in_files, wallet_folder)

PASS = "first passphrase"
NEW = "second passphrase"
PLAIN_ENCRYPTED = ("wallet encrypted; The keypool has been flushed and a new HD seed was generated. You need to "
                   "make a new backup with the backupwallet RPC.")
KEYS = 200
FOLDER = "w"
BARE = "s1.dat"


class LegacyLogFaultsBase(VessaroTestFramework):
    # (calls, errnos) of the subclass's matrix, and the layouts it runs on.
    MATRIX = ()
    LAYOUTS = (FOLDER, BARE)

    def set_test_params(self):
        self.num_nodes = 1
        self.setup_clean_chain = True
        self.extra_args = [WALLET_NODE_ARGS + ["-keypool=%d" % KEYS]]

    def skip_test_if_missing_module(self):
        self.skip_unless_built("WALLET", "BDB")
        require_library(self.options.build_dir)

    def run_test(self):
        node = self.nodes[0]
        self.walletdir = wallet_folder(node, "")
        self.saved = node.datadir / "saved"
        # The node runs under the library from here on; nothing is counted while no arm file is there.
        self.plan_env = FaultPlan(calls="unlink", action="EPERM")
        self.restart_under_library()
        prepare = {FOLDER: self.prepare_folder, BARE: self.prepare_bare}
        self.layouts = {layout: prepare[layout]() for layout in self.LAYOUTS}
        for calls, errnos in self.MATRIX:
            for layout in self.LAYOUTS:
                for command in ("encryptwallet", "walletpassphrasechange"):
                    for errno_name in errnos:
                        self.run_matrix(layout, command, calls, errno_name)

    def restart_under_library(self):
        self.stop_node(0)
        self.start_node(0, env=self.plan_env.env(self.options.build_dir, self.options.tmpdir, 0, rearm=True))

    # ---- the saved states -------------------------------------------------------------------------

    def env_entries(self, layout):
        """The entries of the wallet directory that make up a layout's wallet and its environment."""
        if layout == FOLDER:
            return [self.walletdir / FOLDER]
        return [p for p in self.walletdir.iterdir() if p.name != FOLDER]

    def save(self, layout, state):
        target = self.saved / layout / state
        target.mkdir(parents=True)
        for entry in self.env_entries(layout):
            if entry.is_dir():
                shutil.copytree(entry, target / entry.name)
            else:
                shutil.copy2(entry, target / entry.name)

    def restore(self, layout, state):
        for entry in self.env_entries(layout):
            if entry.is_dir():
                shutil.rmtree(entry)
            else:
                entry.unlink()
        for entry in (self.saved / layout / state).iterdir():
            if entry.is_dir():
                shutil.copytree(entry, self.walletdir / entry.name)
            else:
                shutil.copy2(entry, self.walletdir / entry.name)

    def dump(self, wallet):
        return dump_wallet_keys(self.nodes[0], wallet)

    def prepare(self, layout, name):
        """From the loaded wallet `name`: its keys, then the plain and the encrypted saved states."""
        node = self.nodes[0]
        wallet = node.get_wallet_rpc(name)
        keys = self.dump(wallet)
        assert len(keys) >= KEYS, len(keys)
        node.unloadwallet(name)
        self.save(layout, "plain")
        # The old keys are in the environment's log: what the encryption has to take out of it.
        assert secret_counts_in_files(self.log_dir(layout), set(keys.values()))
        node.loadwallet(name)
        assert_equal(wallet.encryptwallet(PASS), PLAIN_ENCRYPTED)
        node.unloadwallet(name)
        self.save(layout, "encrypted")
        wallet_file = self.walletdir / (FOLDER + "/wallet.dat" if layout == FOLDER else BARE)
        master_keys = master_key_secrets(wallet_file)
        assert_equal(len(master_keys), 1)
        return {"name": name, "keys": keys, "encryptwallet": set(keys.values()) | {w.encode() for w in keys},
                "walletpassphrasechange": master_keys}

    def prepare_folder(self):
        create_wallet(self.nodes[0], FOLDER, descriptors=False)
        return self.prepare(FOLDER, FOLDER)

    def prepare_bare(self):
        node = self.nodes[0]
        create_wallet(node, "making", descriptors=False)
        node.unloadwallet("making")
        (self.walletdir / "making" / "wallet.dat").rename(self.walletdir / BARE)
        shutil.rmtree(self.walletdir / "making")
        node.loadwallet(BARE)
        wallet = node.get_wallet_rpc(BARE)
        # The key pool is made anew through the shared environment, whose log then holds its keys.
        wallet.newkeypool()
        return self.prepare(BARE, BARE)

    def log_dir(self, layout):
        return (self.walletdir / FOLDER if layout == FOLDER else self.walletdir) / "database"

    def old_secrets(self, layout, command, logs_only=False):
        secrets = self.layouts[layout][command]
        found = {}
        for entry in ([self.log_dir(layout)] if logs_only else self.env_entries(layout)):
            if entry.is_dir():
                found.update({entry.name + "/" + k: v for k, v in secret_counts_in_files(entry, secrets).items()})
            elif entry.is_file():
                hits = sum(1 for s in secrets if s in entry.read_bytes())
                if hits:
                    found[entry.name] = hits
        return found

    # ---- one command under one plan ----------------------------------------------------------------

    def run_matrix(self, layout, command, calls, errno_name):
        total = self.run_once(layout, command, calls, errno_name, 0)[0]
        assert total > 0, (layout, command, calls, total)
        self.log.info("%s of %s under %s=%s: %d calls", command, layout, calls, errno_name, total)
        for k in range(1, total + 2):
            self.run_once(layout, command, calls, errno_name, k)

    def run_once(self, layout, command, calls, errno_name, k):
        node = self.nodes[0]
        name = self.layouts[layout]["name"]
        start = "plain" if command == "encryptwallet" else "encrypted"
        under = self.walletdir / FOLDER if layout == FOLDER else self.walletdir
        plan = FaultPlan(calls=calls, action=errno_name, thread="httpworker", under=under)
        # The library reads its settings once: a plan of other settings needs a node started under it.
        if plan.env(self.options.build_dir, self.options.tmpdir, 0, rearm=True) != self.current_env():
            self.plan_env = plan
            self.restart_under_library()
        self.restore(layout, start)
        node.loadwallet(name)
        wallet = node.get_wallet_rpc(name)
        plan.rearm(self.options.tmpdir, k)
        params = [PASS] if command == "encryptwallet" else [PASS, NEW]
        outcome, answer = call_rpc(getattr(wallet, command), *params)
        fired = plan.fired(self.options.tmpdir)
        total = plan.count(self.options.tmpdir)
        plan.disarm(self.options.tmpdir)
        where = "%s %s %s=%s K=%d (fired %s): %s %s" % (layout, command, calls, errno_name, k, fired, outcome, answer)
        assert outcome in ("ok", "error"), where
        found_now = self.old_secrets(layout, command)
        if k:
            self.check(layout, command, wallet, outcome, answer, found_now, where)
        node.unloadwallet(name)
        return total, outcome

    def current_env(self):
        return self.plan_env.env(self.options.build_dir, self.options.tmpdir, 0, rearm=True)

    def check(self, layout, command, wallet, outcome, answer, found_now, where):
        node = self.nodes[0]
        name = self.layouts[layout]["name"]
        if command == "encryptwallet":
            if outcome == "ok" and answer == PLAIN_ENCRYPTED:
                assert not found_now, (where, found_now)
            # The next commands work in the same run of the node.
            encrypted = "unlocked_until" in wallet.getwalletinfo()
            assert_equal(encrypted, outcome == "ok")
            current = PASS if encrypted else None
        else:
            changed = outcome == "ok" or "Passphrase changed" in answer.error["message"]
            if outcome == "ok":
                assert answer is None and not found_now, (where, found_now)
            current = NEW if changed else PASS
        if current:
            wallet.walletpassphrase(current, 600)
        wallet.getnewaddress()
        missing = set(self.layouts[layout]["keys"]) - set(self.dump(wallet))
        assert not missing, (where, len(missing))
        if current:
            wallet.walletlock()
        # At the latest the next load retires what is left.
        node.unloadwallet(name)
        node.loadwallet(name)
        found = self.old_secrets(layout, command, logs_only=True)
        if (command == "encryptwallet" and current) or (command != "encryptwallet" and current == NEW):
            assert not found, (where, "after the next load", found)
