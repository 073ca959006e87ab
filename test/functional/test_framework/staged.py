"""A folder as a wallet's maker leaves it when it is cut off (its name, mark and token), for tests of what the
next start or command does with it. The maker draws a token of 32 hex digits, names its folder
"<prefix><pid>-<first 8 bytes of the token's SHA-256 in hex>" and writes a mark naming its pid, the token and
the folder's device and inode; a mark that says the wallet is whole adds the name it is put in place under."""

import hashlib
import os
import pathlib
import re

MARK = ".staged-wallet"


def ended_pid():
    """The number of a process that has ended (a child that exited and was reaped)."""
    child = os.fork()
    if child == 0:
        os._exit(0)
    os.waitpid(child, 0)
    return child


def staged_leftovers(folder):
    """Every path under `folder` named like a staged folder or file, sorted: what a test expects to be gone."""
    return sorted(str(p) for p in pathlib.Path(folder).rglob("*") if ".staged-" in p.name)


def staged_name(prefix, pid, token):
    return "%s%d-%s" % (prefix, pid, hashlib.sha256(token.encode()).hexdigest()[:16])


def mark_text(folder, pid, token, whole=None):
    st = os.lstat(folder)
    text = "staged wallet of process %d\ntoken %s\nfolder %d %d\n" % (pid, token, st.st_dev, st.st_ino)
    if whole is not None:
        text += "whole, to be put in place as %s\n" % whole
    return text


TOKEN = "%032x" % 1


def make_staged(parent, prefix, pid, token=TOKEN):
    """The empty folder a maker of `pid` makes for `token`; its mark is written by `write_mark` (last, as a
    test that fills the folder first wants it)."""
    folder = pathlib.Path(parent) / staged_name(prefix, pid, token)
    folder.mkdir()
    return folder


def write_mark(folder, pid, token=TOKEN, whole=None):
    (pathlib.Path(folder) / MARK).write_text(mark_text(folder, pid, token, whole))


# The calls of a publication a test aims its kills at.
CALLS = "sync,rename,link,unlink"


def shape(function, path):
    """A traced call with the staged folder's pid and hash, and the wallet's name, made alike."""
    return function, re.sub(r"\.staged-\d+-[0-9a-f]+", ".staged-X", re.sub(r"(?:count_)?[a-z]+_k\d+(?:_\d+)?", "N", path))


def publication_ks(trace):
    """The K of the publication in a trace: from the call before the last sync of a staged mark (the "whole"
    line's) to the removal of the mark or staged name that ends it; the K of the "whole" line's sync; and the
    shape of each call by its K."""
    whole = max(k for k, fn, path in trace if fn in ("fdatasync", "fsync") and path.endswith("/" + MARK) and ".staged-" in path)
    ks = [whole - 1]
    for k, fn, path in trace:
        if k < whole:
            continue
        ks.append(k)
        if fn in ("remove", "unlink") and path.endswith("/" + MARK):
            break
    return ks, whole, {k: shape(fn, path) for k, fn, path in trace}


def cut_at_every_step(ks, whole, expected, cut):
    """Cuts a command off at each step of its publication: `cut(k, attempt)` runs it killed at the K-th call
    and returns the call that fired and a function that checks what the run left, given whether the wallet
    must then be under its name (None: the run was cut off outside the publication, and only the weaker rule
    holds). Berkeley DB makes a call more or fewer from run to run, so a step is aimed at again, moved by the
    drift seen last, until a run is cut off at it. A run that ends before its K (`cut` returns no call) is
    checked by the weaker rule and aimed at again."""
    step_of = {expected[k]: i for i, k in enumerate(ks)}
    covered = set()
    offset = 0
    misses = 0
    for attempt in range(4 * len(ks)):
        missing = [i for i in range(len(ks)) if i not in covered]
        if not missing:
            break
        k = max(1, ks[missing[0]] + offset + (0, -1, 1, -2, 2)[misses % 5])
        fired, check = cut(k, attempt)
        if fired is None:
            # This run made fewer calls than K and ended whole: the step is aimed at again.
            misses += 1
            check(None)
            continue
        step = step_of.get(shape(fired[1], fired[2]))
        if step is not None:
            covered.add(step)
            offset = k - ks[step]
            misses = 0
        else:
            misses += 1
        check(ks[step] >= whole if step is not None else None)
    assert covered == set(range(len(ks))), (sorted(covered), ks)
