"""A folder as a wallet's maker leaves it when it is cut off (its name, mark and token), for tests of what the
next start or command does with it. The maker draws a token of 32 hex digits, names its folder
"<prefix><pid>-<first 8 bytes of the token's SHA-256 in hex>" and writes a mark naming its pid, the token and
the folder's device and inode; a mark that says the wallet is whole adds the name it is put in place under."""

import hashlib
import os
import pathlib

MARK = ".staged-wallet"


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
