#!/usr/bin/env python3
"""A stand-in for an external signer program: one simulated device whose keys come from a fixed
seed, answering the commands the node sends ("enumerate", "getdescriptors", "displayaddress",
"signtx") with the replies the node relies on. Signing uses the independent Python models of
test/models (BIP 32 derivation of hd_wallet.py, signature hashes of unified_sighash.py, ECDSA of
key_vectors.py); it signs P2WPKH, P2SH-P2WPKH and P2PKH inputs whose key origin carries the
device's fingerprint, under the legacy rules.

Environment variables choose the failure cases:
    FAKE_SIGNER_DEVICES=N      enumerate N devices (default 1; 0 or 2 for the error cases)
    FAKE_SIGNER_FAIL=1         exit with status 1 for every command
    FAKE_SIGNER_SLEEP=SECONDS  sleep before answering (for the time limit)
    FAKE_SIGNER_DISPLAY=MODE   displayaddress: "ok" (default), "error", "noecho" or "wrong"
    FAKE_SIGNER_SIGN=MODE      signtx: "ok" (default) or "error"
    FAKE_SIGNER_DESCRIPTORS=MODE  getdescriptors: "ok" (default), "nointernal" (no "internal"
                               member), "invalid" (one receive descriptor does not parse) or "extra"
                               (a combo() descriptor and a second wpkh() of account 5 follow)

Usage: fake_signer.py [--stdin] [--fingerprint FP] [--chain CHAIN] COMMAND [ARGS]
"""
import base64
import hashlib
import json
import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "models"))
import descriptor_checksum  # noqa: E402
import hd_wallet  # noqa: E402
import key_io  # noqa: E402
import unified_sighash as sh  # noqa: E402
from key_vectors import ecdsa_grind  # noqa: E402

SEED = bytes(range(101, 133))
MASTER = hd_wallet.ExtKey.from_seed(SEED)
FINGERPRINT = MASTER.fingerprint().hex()
H = hd_wallet.HARDENED
PURPOSES = (("pkh(%s)", 44), ("sh(wpkh(%s))", 49), ("wpkh(%s)", 84), ("tr(%s)", 86))


def with_checksum(text):
    return text + "#" + descriptor_checksum.checksum(text)


def getdescriptors(account):
    out = {"receive": [], "internal": []}
    for form, purpose in PURPOSES:
        key = MASTER.path([purpose | H, 1 | H, account | H])
        origin = "[%s/%dh/1h/%dh]%s" % (FINGERPRINT, purpose, account, key.xpub("regtest"))
        out["receive"].append(with_checksum(form % (origin + "/0/*")))
        out["internal"].append(with_checksum(form % (origin + "/1/*")))
    mode = os.environ.get("FAKE_SIGNER_DESCRIPTORS", "ok")
    if mode == "nointernal":
        del out["internal"]
    elif mode == "invalid":
        out["receive"].append("wpkh(nonsense)")
    elif mode == "extra":
        key = MASTER.path([84 | H, 1 | H, 5 | H])
        origin = "[%s/84h/1h/5h]%s" % (FINGERPRINT, key.xpub("regtest"))
        out["receive"].append(with_checksum("combo(%s)" % (origin + "/0/*")))
        out["receive"].append(with_checksum("wpkh(%s)" % (origin + "/0/*")))
    return out


def displayaddress(desc):
    mode = os.environ.get("FAKE_SIGNER_DISPLAY", "ok")
    if mode == "error":
        return {"error": "device refused"}
    if mode == "noecho":
        return {}
    text = desc.split("#")[0]
    match = re.search(r"([0-9a-f]{64,66})\)+$", text)
    if not match:
        return {"error": "unsupported descriptor " + desc}
    key = bytes.fromhex(match.group(1))
    if text.startswith("wpkh("):
        address = hd_wallet.address("bech32", key)
    elif text.startswith("sh(wpkh("):
        address = hd_wallet.address("p2sh-segwit", key)
    elif text.startswith("pkh("):
        address = hd_wallet.address("legacy", key)
    elif text.startswith("rawtr(") or text.startswith("tr("):
        address = key_io.address("regtest", "tr", key[-32:], 1)
    else:
        return {"error": "unsupported descriptor"}
    if mode == "wrong":
        address = hd_wallet.address("legacy", hd_wallet.pubkey(12345))
    return {"address": address}


# ---- PSBT: maps of key-value records, edited only by adding partial signatures ----

def read_cs(b, i):
    n = b[i]
    if n < 253:
        return n, i + 1
    size = {253: 2, 254: 4, 255: 8}[n]
    return int.from_bytes(b[i + 1:i + 1 + size], "little"), i + 1 + size


def read_map(b, i):
    records = []
    while True:
        klen, i = read_cs(b, i)
        if klen == 0:
            return records, i
        key = b[i:i + klen]
        i += klen
        vlen, i = read_cs(b, i)
        records.append((key, b[i:i + vlen]))
        i += vlen


def write_map(records):
    return b"".join(sh.cs(len(k)) + k + sh.cs(len(v)) + v for k, v in records) + b"\x00"


def sign_psbt(psbt_bytes):
    assert psbt_bytes[:5] == b"psbt\xff"
    global_map, i = read_map(psbt_bytes, 5)
    unsigned = dict(global_map)[b"\x00"]
    tx = sh.parse_tx(unsigned.hex())
    inputs = []
    for _ in tx.vin:
        records, i = read_map(psbt_bytes, i)
        inputs.append(records)
    rest = psbt_bytes[i:]
    spent = []
    for records in inputs:
        utxo = dict(records).get(b"\x01")
        if utxo is None:
            spent.append((0, b""))
            continue
        amount = struct.unpack("<q", utxo[:8])[0]
        slen, j = read_cs(utxo, 8)
        spent.append((amount, utxo[j:j + slen]))
    for n, records in enumerate(inputs):
        amount, script = spent[n]
        for key, value in list(records):
            if key[0] != 0x06 or value[:4].hex() != FINGERPRINT:
                continue
            pub = key[1:]
            path = [struct.unpack("<I", value[k:k + 4])[0] for k in range(4, len(value), 4)]
            child = MASTER.path(path)
            if child.pub() != pub:
                continue
            h = hd_wallet.hash160(pub)
            code = b"\x76\xa9\x14" + h + b"\x88\xac"
            if script[:2] == b"\x00\x14" or script[:2] == b"\xa9\x14":
                digest = sh.sighash_v0(tx, n, code, amount, 1)
            else:
                digest = sh.sighash_legacy(tx, n, code, 1)
            sig, _ = ecdsa_grind(child.secret, digest)
            records.append((b"\x02" + pub, sig + b"\x01"))
    out = psbt_bytes[:5] + write_map(global_map) + b"".join(write_map(r) for r in inputs) + rest
    return base64.b64encode(out).decode()


def main(argv):
    if os.environ.get("FAKE_SIGNER_FAIL") == "1":
        print("device unplugged", file=sys.stderr)
        return 1
    if "FAKE_SIGNER_SLEEP" in os.environ:
        time.sleep(float(os.environ["FAKE_SIGNER_SLEEP"]))
    args = list(argv)
    use_stdin = "--stdin" in args
    if use_stdin:
        args.remove("--stdin")
    opts = {}
    while args and args[0].startswith("--"):
        opts[args[0][2:]] = args[1]
        args = args[2:]
    if use_stdin:
        args = sys.stdin.read().split()
    command = args[0] if args else ""
    if command == "enumerate":
        count = int(os.environ.get("FAKE_SIGNER_DEVICES", "1"))
        devices = [{"fingerprint": FINGERPRINT, "model": "fake"}]
        devices += [{"fingerprint": "%08x" % (0x10000000 + k), "model": "fake"} for k in range(1, count)]
        print(json.dumps(devices[:count]))
    elif command == "getdescriptors":
        print(json.dumps(getdescriptors(int(args[args.index("--account") + 1]))))
    elif command == "displayaddress":
        print(json.dumps(displayaddress(args[args.index("--desc") + 1])))
    elif command == "signtx":
        if os.environ.get("FAKE_SIGNER_SIGN") == "error":
            print(json.dumps({"error": "user refused"}))
        else:
            print(json.dumps({"psbt": sign_psbt(base64.b64decode(args[1]))}))
    else:
        print(json.dumps({"error": "unknown command " + command}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
