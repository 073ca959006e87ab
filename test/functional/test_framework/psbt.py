"""An independent reading of PSBTs (BIP 174 framing, BIP 371 taproot fields) on the psbt_reader model,
with the record types the functional tests look for named."""

import base64

from .models import load

reader = load("psbt_reader")

# Input record types.
IN_NON_WITNESS_UTXO = 0x00
IN_WITNESS_UTXO = 0x01
IN_PARTIAL_SIG = 0x02
IN_BIP32_DERIVATION = 0x06
IN_FINAL_SCRIPTSIG = 0x07
IN_FINAL_SCRIPTWITNESS = 0x08
IN_TAP_KEY_SIG = 0x13
IN_TAP_BIP32_DERIVATION = 0x16
IN_TAP_INTERNAL_KEY = 0x17
# Output record types.
OUT_BIP32_DERIVATION = 0x02


def read_psbt(b64):
    """(unsigned transaction bytes, global records, input record lists, output record lists); each record
    is (key bytes, value bytes) in stored order."""
    tx, globals_, ins, outs = reader.check(base64.b64decode(b64, validate=True))
    return tx["nowit"], globals_, ins, outs


def records(record_list, key_type):
    """The records of one type: (key data after the type byte, value)."""
    return [(k[1:], v) for k, v in record_list if k[0] == key_type]


def compact_size_prefixed(value):
    """Splits a value that starts with a compact size: (the number, the rest)."""
    r = reader.R(value)
    n = r.cs()
    return n, value[r.i:]
