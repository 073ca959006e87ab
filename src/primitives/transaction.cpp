// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <primitives/transaction.h>

#include <consensus/amount.h>
#include <crypto/hex_base.h>
#include <hash.h>
#include <tinyformat.h>

#include <cstring>
#include <span>
#include <stdexcept>
#include <utility>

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

namespace {

/**
 * The stream that computes transaction ids. Serialization writes many small fields; they are
 * gathered in a chunk on the stack and reach the hashers a chunk at a time, so the hashers
 * compress whole blocks straight from the chunk. One pass feeds both ids: the bytes common to
 * both serializations go to both hashers, whose blocks are then compressed in pairs where the
 * processor interleaves two streams, the witness marker and the witness stacks only to the
 * wtxid's. Nothing is allocated.
 */
class TxIdWriter
{
public:
    explicit TxIdWriter(bool with_witness) : m_with_witness{with_witness} {}

    void write(std::span<const std::byte> src)
    {
        if (src.size() <= CHUNK - m_len) {
            std::memcpy(m_chunk + m_len, src.data(), src.size());
            m_len += src.size();
        } else {
            WriteLong(src);
        }
    }

    template <typename T>
    TxIdWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    /** Whether the bytes written from now on belong to the txid's serialization too. */
    void SetWitnessOnly(bool witness_only)
    {
        Flush();
        m_witness_only = witness_only;
    }

    Txid TakeTxid()
    {
        Flush();
        return Txid::FromUint256(DoubleHash(m_txid));
    }

    /** Both ids at once (only for a writer made with witness data). */
    std::pair<Txid, Wtxid> TakeBoth()
    {
        Flush();
        uint256 txid, wtxid;
        Sha256Hasher::DoubleFinalizeBoth(m_txid, txid.begin(), m_wtxid, wtxid.begin());
        return {Txid::FromUint256(txid), Wtxid::FromUint256(wtxid)};
    }

private:
    static constexpr size_t CHUNK = 512;

    static uint256 DoubleHash(Sha256Hasher& hasher)
    {
        uint256 result;
        hasher.DoubleFinalize(result.begin());
        return result;
    }

    void Hash(const unsigned char* data, size_t len)
    {
        if (m_witness_only) {
            m_wtxid.Write(data, len);
        } else if (m_with_witness) {
            Sha256Hasher::WriteBoth(m_txid, m_wtxid, data, len);
        } else {
            m_txid.Write(data, len);
        }
    }

    void Flush()
    {
        Hash(m_chunk, m_len);
        m_len = 0;
    }

    void WriteLong(std::span<const std::byte> src)
    {
        Flush();
        if (src.size() >= CHUNK) {
            Hash(reinterpret_cast<const unsigned char*>(src.data()), src.size());
        } else {
            std::memcpy(m_chunk, src.data(), src.size());
            m_len = src.size();
        }
    }

    Sha256Hasher m_txid;
    Sha256Hasher m_wtxid;
    const bool m_with_witness;
    bool m_witness_only{false};
    size_t m_len{0};
    unsigned char m_chunk[CHUNK];
};

/** Writes the serialization of the transaction with witness data when it has some, else without. */
template <typename Tx>
void WriteForIds(TxIdWriter& w, const Tx& tx, bool with_witness)
{
    w << tx.version;
    if (with_witness) {
        w.SetWitnessOnly(true);
        w << uint8_t{0x00} << uint8_t{0x01};
        w.SetWitnessOnly(false);
    }
    w << tx.vin << tx.vout;
    if (with_witness) {
        w.SetWitnessOnly(true);
        for (const auto& txin : tx.vin) w << txin.scriptWitness.stack;
        w.SetWitnessOnly(false);
    }
    w << tx.nLockTime;
}

} // namespace

Txid CMutableTransaction::ComputeTxid() const
{
    TxIdWriter w{/*with_witness=*/false};
    WriteForIds(w, *this, false);
    return w.TakeTxid();
}

CTransaction::CachedIds CTransaction::ComputeIds(const CMutableTransaction& tx)
{
    const bool has_witness = tx.HasWitnessData();
    TxIdWriter w{has_witness};
    WriteForIds(w, tx, has_witness);
    if (has_witness) {
        const auto [txid, wtxid] = w.TakeBoth();
        return {true, txid, wtxid};
    }
    // Without witness data both serializations are the same bytes: no second hash.
    const Txid txid = w.TakeTxid();
    return {false, txid, Wtxid::FromUint256(txid.ToUint256())};
}

CTransaction::CachedIds CTransaction::IdsFromRecord(std::span<const unsigned char> record, size_t outputs_end, bool has_witness)
{
    const unsigned char* const data = record.data();
    const size_t size = record.size();
    if (!has_witness) {
        // Read without witness data, the record is the txid's serialization.
        uint256 txid;
        Sha256Hasher{}.Write(data, size).DoubleFinalize(txid.begin());
        return {false, Txid::FromUint256(txid), Wtxid::FromUint256(txid)};
    }
    // Version, marker and flags, inputs and outputs, witness stacks, lock time: the txid leaves
    // out the marker, the flags and the witness stacks.
    constexpr size_t VERSION = 4, MARKER_AND_FLAGS = 2, LOCK_TIME = 4;
    if (!(outputs_end >= VERSION + MARKER_AND_FLAGS && outputs_end + LOCK_TIME <= size)) {
        throw std::logic_error("IdsFromRecord: outputs outside the record");
    }
    Sha256Hasher txid_hasher, wtxid_hasher;
    Sha256Hasher::WriteBoth(txid_hasher, wtxid_hasher, data, VERSION);
    wtxid_hasher.Write(data + VERSION, MARKER_AND_FLAGS);
    Sha256Hasher::WriteBoth(txid_hasher, wtxid_hasher, data + VERSION + MARKER_AND_FLAGS, outputs_end - VERSION - MARKER_AND_FLAGS);
    wtxid_hasher.Write(data + outputs_end, size - LOCK_TIME - outputs_end);
    Sha256Hasher::WriteBoth(txid_hasher, wtxid_hasher, data + size - LOCK_TIME, LOCK_TIME);
    uint256 txid, wtxid;
    Sha256Hasher::DoubleFinalizeBoth(txid_hasher, txid.begin(), wtxid_hasher, wtxid.begin());
    return {true, Txid::FromUint256(txid), Wtxid::FromUint256(wtxid)};
}

void CTransaction::MakeRefs(std::vector<ReadRecord>& records, std::vector<std::shared_ptr<const CTransaction>>& out)
{
    // A transaction without witness data waits for the next one to share its compressions.
    ReadRecord* waiting = nullptr;
    for (ReadRecord& r : records) {
        if (r.has_witness) {
            r.ids = IdsFromRecord(r.bytes, r.outputs_end, true);
        } else if (!waiting) {
            waiting = &r;
        } else {
            Sha256Hasher a, b;
            Sha256Hasher::WriteEach(a, waiting->bytes.data(), waiting->bytes.size(), b, r.bytes.data(), r.bytes.size());
            uint256 txid_a, txid_b;
            Sha256Hasher::DoubleFinalizeBoth(a, txid_a.begin(), b, txid_b.begin());
            waiting->ids = {false, Txid::FromUint256(txid_a), Wtxid::FromUint256(txid_a)};
            r.ids = {false, Txid::FromUint256(txid_b), Wtxid::FromUint256(txid_b)};
            waiting = nullptr;
        }
    }
    if (waiting) waiting->ids = IdsFromRecord(waiting->bytes, waiting->outputs_end, false);
    out.reserve(out.size() + records.size());
    for (ReadRecord& r : records) {
        out.push_back(std::make_shared<const CTransaction>(ReadResult{std::move(r.tx), r.ids}));
    }
}

CTransaction::CTransaction(const CMutableTransaction& tx, const CachedIds& ids)
    : vin{tx.vin}, vout{tx.vout}, version{tx.version}, nLockTime{tx.nLockTime},
      m_has_witness{ids.has_witness}, hash{ids.txid}, m_witness_hash{ids.wtxid}
{
}

CTransaction::CTransaction(CMutableTransaction&& tx, const CachedIds& ids)
    : vin{std::move(tx.vin)}, vout{std::move(tx.vout)}, version{tx.version}, nLockTime{tx.nLockTime},
      m_has_witness{ids.has_witness}, hash{ids.txid}, m_witness_hash{ids.wtxid}
{
    // A moved-from vector is only "valid but unspecified"; the source is documented to end up empty.
    tx.vin.clear();
    tx.vout.clear();
}

CAmount CTransaction::GetValueOut() const
{
    CAmount total = 0;
    for (const CTxOut& txout : vout) {
        if (!AddMoney(total, txout.nValue)) throw std::runtime_error("GetValueOut: value out of range");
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
