"""An independent reading of PSBTs (BIP 174 framing, BIP 371 taproot fields) on the psbt_reader model,
with the record types the functional tests look for named."""

import base64
import hashlib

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


def assemble_from_partial_signatures(tx, signed_inputs, spent):
    """The network transaction (messages.CTransaction) that the partial signatures of a signed, not
    finalized PSBT make by the standard input forms: P2PKH, P2WPKH, P2SH-P2WPKH (one ECDSA signature each)
    and taproot key path. `spent` holds the (value, script) each input spends."""
    from .messages import CTransaction, from_bytes
    final = from_bytes(CTransaction, tx.serialize(with_witness=False), with_witness=False)
    for n, (recs, (_, script)) in enumerate(zip(signed_inputs, spent)):
        if script[:2] == b"\x51\x20":
            ((_, sig),) = records(recs, IN_TAP_KEY_SIG)
            final.vin[n].witness = [sig]
            continue
        ((pub, sig),) = records(recs, IN_PARTIAL_SIG)
        if len(script) == 25:
            final.vin[n].scriptSig = bytes([len(sig)]) + sig + bytes([len(pub)]) + pub
        elif len(script) == 22:
            final.vin[n].witness = [sig, pub]
        else:
            redeem = b"\x00\x14" + hashlib.new("ripemd160", hashlib.sha256(pub).digest()).digest()
            final.vin[n].scriptSig = bytes([len(redeem)]) + redeem
            final.vin[n].witness = [sig, pub]
    return final
