// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <primitives/transaction.h>

#include <crypto/hex_base.h>
#include <hash.h>
#include <tinyformat.h>

#include <stdexcept>

std::string COutPoint::ToString() const
{
    return tinyformat::formatString("COutPoint(%s, %u)", hash.ToString().substr(0, 10), n);
}

std::string CTxIn::ToString() const
{
    std::string str = "CTxIn(";
    str += prevout.ToString();
    if (prevout.IsNull()) {
        str += tinyformat::formatString(", coinbase %s", HexStrOf(scriptSig));
    } else {
        str += tinyformat::formatString(", scriptSig=%s", HexStrOf(scriptSig).substr(0, 24));
    }
    if (nSequence != SEQUENCE_FINAL) {
        str += tinyformat::formatString(", nSequence=%u", nSequence);
    }
    str += ")";
    return str;
}

std::string CTxOut::ToString() const
{
    // Both parts truncate towards zero, so a negative amount shows its sign in each of them.
    return tinyformat::formatString("CTxOut(nValue=%d.%08d, scriptPubKey=%s)", nValue / COIN, nValue % COIN,
                                    HexStrOf(scriptPubKey).substr(0, 30));
}

CMutableTransaction::CMutableTransaction(const CTransaction& tx)
    : vin{tx.vin}, vout{tx.vout}, version{tx.version}, nLockTime{tx.nLockTime}
{
}

Txid CMutableTransaction::ComputeTxid() const
{
    HashWriter hasher;
    hasher << TX_NO_WITNESS(*this);
    return Txid::FromUint256(hasher.DoubleHash());
}

bool CTransaction::ComputeHasWitness() const
{
    for (const CTxIn& txin : vin) {
        if (!txin.scriptWitness.IsNull()) return true;
    }
    return false;
}

Txid CTransaction::ComputeHash() const
{
    HashWriter hasher;
    hasher << TX_NO_WITNESS(*this);
    return Txid::FromUint256(hasher.DoubleHash());
}

Wtxid CTransaction::ComputeWitnessHash() const
{
    // Without witness data both serializations are the same bytes: no second pass.
    if (!m_has_witness) return Wtxid::FromUint256(hash.ToUint256());
    HashWriter hasher;
    hasher << TX_WITH_WITNESS(*this);
    return Wtxid::FromUint256(hasher.DoubleHash());
}

CTransaction::CTransaction(const CMutableTransaction& tx)
    : vin{tx.vin}, vout{tx.vout}, version{tx.version}, nLockTime{tx.nLockTime},
      m_has_witness{ComputeHasWitness()}, hash{ComputeHash()}, m_witness_hash{ComputeWitnessHash()}
{
}

CTransaction::CTransaction(CMutableTransaction&& tx)
    : vin{std::move(tx.vin)}, vout{std::move(tx.vout)}, version{tx.version}, nLockTime{tx.nLockTime},
      m_has_witness{ComputeHasWitness()}, hash{ComputeHash()}, m_witness_hash{ComputeWitnessHash()}
{
    // A moved-from vector is only "valid but unspecified"; the source is documented to end up empty.
    tx.vin.clear();
    tx.vout.clear();
}

CAmount CTransaction::GetValueOut() const
{
    CAmount total = 0;
    for (const CTxOut& txout : vout) {
        // Both operands lie in the money range, so the sum cannot overflow before the check.
        if (!MoneyRange(txout.nValue) || !MoneyRange(total + txout.nValue)) {
            throw std::runtime_error("GetValueOut: value out of range");
        }
        total += txout.nValue;
    }
    return total;
}

size_t CTransaction::ComputeTotalSize() const
{
    size_t size = 4 + (m_has_witness ? 2 : 0);
    size += CompactSizeLength(vin.size());
    for (const CTxIn& txin : vin) {
        size += 32 + 4 + 4 + CompactSizeLength(txin.scriptSig.size()) + txin.scriptSig.size();
    }
    size += CompactSizeLength(vout.size());
    for (const CTxOut& txout : vout) {
        size += 8 + CompactSizeLength(txout.scriptPubKey.size()) + txout.scriptPubKey.size();
    }
    if (m_has_witness) {
        for (const CTxIn& txin : vin) {
            const auto& stack = txin.scriptWitness.stack;
            size += CompactSizeLength(stack.size());
            for (const auto& item : stack) {
                size += CompactSizeLength(item.size()) + item.size();
            }
        }
    }
    return size + 4;
}

std::string CTransaction::ToString() const
{
    std::string str;
    str += tinyformat::formatString("CTransaction(hash=%s, ver=%u, vin.size=%u, vout.size=%u, nLockTime=%u)\n",
                                    GetHash().ToString().substr(0, 10), version, vin.size(), vout.size(), nLockTime);
    for (const CTxIn& txin : vin) {
        str += "    " + txin.ToString() + "\n";
    }
    for (const CTxIn& txin : vin) {
        str += "    " + txin.scriptWitness.ToString() + "\n";
    }
    for (const CTxOut& txout : vout) {
        str += "    " + txout.ToString() + "\n";
    }
    return str;
}
