#!/usr/bin/env python3
"""Runs every model of this directory that prints expected values and checks that the unit tests
still pin what the model prints: each long value of its output (hex, base58 or bech32 texts of 16
characters or more) must occur in the test files the model was written for, either as one literal
or as consecutive pieces of literals (tests build long values from constants and short literals),
and each printed table row in the test's own syntax ("{...},") must occur in them. Lines that start
with "#" are headings and values shown for information only.

A model that fails, or a printed value that no test pins any more, fails the check. Models that
read the shared known-answer vectors are skipped when the vectors directory is not there.

Usage: python3 test/models/check_models.py [--vectors DIR] [MODEL ...]
"""
import argparse
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
TESTS = HERE.parents[1] / "src" / "test"

# model, whether it reads the vectors directory, the test files that pin its output
MODELS = [
    ("addrman_model", None, ["p2p/addrman_tests.cpp"]),
    ("anchored_difficulty", None, ["primitives/pow_tests.cpp"]),
    ("arith_uint256", None, ["primitives/arith_uint256_tests.cpp", "primitives/chain_tests.cpp"]),
    ("asmap_encoder", None, ["net/asmap_tests.cpp"]),
    ("bdb_pages", None, ["../wallet/test/migrate_tests.cpp"]),
    ("bech32", None, ["script/bech32_tests.cpp"]),
    ("bip324_packets", None, ["p2p/bip324_tests.cpp"]),
    ("bloom_model", None, ["common/bloom_filter_tests.cpp"]),
    ("bloom_sizing", None, ["common/bloom_tests.cpp"]),
    ("checker_vectors", "taproot-keypath-sighash.json", ["script/sigchecker_tests.cpp"]),
    ("codex32", None, ["script/codex32_tests.cpp"]),
    ("coinselection", None, ["../wallet/test/coinselection_model_tests.cpp"]),
    ("coins_record", None, ["storage/coinsdb_tests.cpp"]),
    ("compressor", None, ["primitives/compressor_tests.cpp"]),
    ("compact_shortid", None, ["net_processing/blockencodings_tests.cpp"]),
    ("counterparty_marker", None, ["policy/transaction_standard_tests.cpp"]),
    ("datacarrier", None, ["script/datacarrier_tests.cpp"]),
    ("descriptor_checksum", None, ["script/descriptor_checksum_tests.cpp", "script/descriptor_id_tests.cpp"]),
    ("fast_random", None, ["util/random_tests.cpp"]),
    ("feerate", None, ["common/feerate_tests.cpp"]),
    ("tx_editor", None, ["tools/tx_editor_tests.cpp"]),
    ("gen_block", None, ["primitives/block_tests.cpp"]),
    ("derive_model", "hd-derivation.json", ["rpc/output_script_rpc_tests.cpp",
                                            "../wallet/test/rpc/wallet_rpc_backup_tests.cpp"]),
    ("gen_block_filter", None, ["storage/blockfilter_tests.cpp", "storage/block_filter_vectors.h"]),
    ("gen_merkle", None, ["primitives/merkle_tests.cpp"]),
    ("gen_tx", None, ["primitives/transaction_tests.cpp"]),
    ("gui_units", None, ["../qt/test/vessarounits_vectors.h", "../qt/test/paymenturi_tests.cpp",
                         "../qt/test/validator_tests.cpp"]),
    ("hd_wallet", "hd-derivation.json", ["../wallet/test/descriptor_spkm_tests.cpp",
                                          "../wallet/test/legacy_keyman_tests.cpp"]),
    ("gone_txids_model", None, ["mempool/mempool_persist_txids_tests.cpp"]),
    ("help_layout", None, ["rpc/help_tests.cpp"]),
    ("genesis_search", None, ["primitives/chainparams_tests.cpp"]),
    ("key_io", None, ["script/key_io_tests.cpp"]),
    ("key_origins", None, ["script/descriptor_keys_tests.cpp", "script/signmessage_tests.cpp"]),
    ("key_vectors", "", ["script/key_vectors.h"]),
    ("merkleblock_model", None, ["primitives/merkleblock_tests.cpp"]),
    ("message_sign_model", None, ["rpc/signmessage_rpc_tests.cpp"]),
    ("multisig_model", None, ["rpc/output_script_rpc_tests.cpp"]),
    ("muhash", None, ["crypto/muhash_tests.cpp"]),
    ("murmur3", None, ["primitives/hash_tests.cpp"]),
    ("parse_fixed_point", None, ["util/strencodings_tests.cpp"]),
    ("pubkey_vectors", None, ["script/pubkey_tests.cpp"]),
    ("rekeying_ciphers", None, ["crypto/chacha20_tests.cpp", "crypto/chacha20poly1305_tests.cpp"]),
    ("serialize", None, ["primitives/serialize_tests.cpp", "storage/flatfile_tests.cpp", "storage/blockstorage_tests.cpp"]),
    ("siphash", None, ["crypto/siphash_tests.cpp", "util/hasher_tests.cpp", "primitives/coins_tests.cpp"]),
    ("taproot", None, ["script/taproot_tests.cpp", "script/descriptor_tests.cpp"]),
    ("tx_model", None, ["rpc/core_write_tests.cpp", "rpc/core_read_tests.cpp", "rpc/parameter_tests.cpp",
                        "rpc/raw_transaction_tests.cpp"]),
    ("txoutproof_model", None, ["rpc/txoutproof_rpc_tests.cpp"]),
    ("unified_sighash", "taproot-keypath-sighash.json", ["script/sighash_tests.cpp"]),
    ("versionbits_model", None, ["validation/versionbits_tests.cpp"]),
    ("utxo_digest", None, ["validation/coinstats_tests.cpp"]),
    ("wallet_signatures", None, ["../wallet/test/descriptor_spkm_tests.cpp"]),
    ("wallet_spend_check", None, ["../wallet/test/spend_create_tests.cpp"]),
    ("wallet_records", None, ["../wallet/test/walletdb_records_tests.cpp", "../wallet/test/transaction_tests.cpp"]),
    ("wrap_paragraph", None, ["util/string_tests.cpp"]),
    ("zmq_messages", None, ["zmq/zmq_notification_interface_tests.cpp"]),
]

VALUE = re.compile(r"[0-9A-Za-z]{16,}")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')


def literals(paths):
    """The text of the files with adjacent string literals joined, and the set of their literals."""
    texts, found = [], set()
    for path in paths:
        # Adjacent literals are one value; digit separators are not part of a number.
        joined = re.sub(r"(?<=[0-9])'(?=[0-9])", "", re.sub(r'"\s+"', "", path.read_text()))
        texts.append(joined)
        found.update(LITERAL.findall(joined))
    return "\n".join(texts), found


def pinned(value, source, pieces, min_piece=8):
    """Whether the value occurs in the source whole, or as consecutive pieces each of which is either
    a run of at least min_piece characters of the source or a whole literal (tests build long
    values from constants and short literals)."""
    if value in source:
        return True
    i = 0
    while i < len(value):
        j = len(value)
        while j - i >= min_piece and value[i:j] not in source:
            j -= 1
        if j - i < min_piece:
            whole = [p for p in pieces if p and value.startswith(p, i)]
            if not whole:
                return False
            j = i + max(map(len, whole))
        i = j
    return True


def check(name, vectors_arg, tests, vectors_dir):
    args = [sys.executable, str(HERE / (name + ".py"))]
    if vectors_arg is not None:
        path = vectors_dir / vectors_arg
        if not path.exists():
            return "skipped (no %s)" % path
        args.append(str(path))
    run = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if run.returncode != 0:
        return "FAILED: exit %d\n%s" % (run.returncode, run.stderr[-2000:])
    source, pieces = literals([TESTS / t for t in tests])
    shown = "\n".join(line for line in run.stdout.splitlines() if not line.startswith("#"))
    missing = [v for v in dict.fromkeys(VALUE.findall(shown)) if not pinned(v, source, pieces)]
    # Models that print table rows of the test's own syntax must find each row in the test.
    flat = " ".join(source.split())
    missing += [row for row in (" ".join(line.split()) for line in shown.splitlines())
                if row.startswith("{") and row.rstrip(",").endswith("}") and row.rstrip(",") not in flat]
    if missing:
        return "FAILED: not pinned by %s:\n  %s" % (", ".join(tests), "\n  ".join(missing[:20]))
    return "ok"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--vectors", default=str(HERE.parents[2] / "shared" / "vectors"),
                        help="the directory of the shared known-answer vectors")
    parser.add_argument("models", nargs="*")
    args = parser.parse_args()
    failed = 0
    for name, vectors_arg, tests in MODELS:
        if args.models and name not in args.models:
            continue
        result = check(name, vectors_arg, tests, pathlib.Path(args.vectors))
        print("%-22s %s" % (name, result))
        failed += result.startswith("FAILED")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
