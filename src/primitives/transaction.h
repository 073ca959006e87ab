// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PRIMITIVES_TRANSACTION_H
#define VESSARO_PRIMITIVES_TRANSACTION_H

#include <consensus/amount.h>
#include <primitives/transaction_identifier.h>
#include <script/script.h>
#include <serialize.h>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

/** Names one output of an earlier transaction: its txid and the output's index. */
class COutPoint
{
public:
    static constexpr uint32_t NULL_INDEX = 0xffffffff;

    Txid hash;
    uint32_t n{NULL_INDEX};

    COutPoint() = default;
    COutPoint(const Txid& hash_in, uint32_t n_in) : hash{hash_in}, n{n_in} {}

    SERIALIZE_METHODS(COutPoint, obj) { READWRITE(obj.hash, obj.n); }

    void SetNull()
    {
        hash.SetNull();
        n = NULL_INDEX;
    }
    /** The null outpoint (all-zero hash, index 0xffffffff) is what a coinbase input spends. */
    bool IsNull() const { return hash.IsNull() && n == NULL_INDEX; }

    /** By the hash bytes in stored order, then by index. */
    friend bool operator==(const COutPoint&, const COutPoint&) = default;
    friend std::strong_ordering operator<=>(const COutPoint& a, const COutPoint& b)
    {
        if (auto c = a.hash <=> b.hash; c != 0) return c;
        return a.n <=> b.n;
    }

    std::string ToString() const;
};

/**
 * One input: the outpoint it spends, its signature script, its sequence number and its witness.
 * The witness travels separately on the wire (after all outputs), so it is not part of the
 * input's own encoding nor of its equality.
 */
class CTxIn
{
public:
    /** The default sequence number: the input opts out of lock-time and relative-lock rules. */
    static constexpr uint32_t SEQUENCE_FINAL = 0xffffffff;
    /** Relative lock times: this bit set means the input has none. */
    static constexpr uint32_t SEQUENCE_LOCKTIME_DISABLE_FLAG = 1U << 31;
    /** Set: the relative lock is a time in units of 512 seconds; clear: a block count. */
    static constexpr uint32_t SEQUENCE_LOCKTIME_TYPE_FLAG = 1U << 22;
    /** The bits of the sequence that hold the relative lock value. */
    static constexpr uint32_t SEQUENCE_LOCKTIME_MASK = 0x0000ffff;
    /** Time locks count in units of 2^9 = 512 seconds. */
    static constexpr int SEQUENCE_LOCKTIME_GRANULARITY = 9;

    COutPoint prevout;
    CScript scriptSig;
    uint32_t nSequence{SEQUENCE_FINAL};
    CScriptWitness scriptWitness;

    CTxIn() = default;
    explicit CTxIn(const COutPoint& prevout_in, CScript script_sig = CScript(), uint32_t sequence = SEQUENCE_FINAL)
        : prevout{prevout_in}, scriptSig{std::move(script_sig)}, nSequence{sequence}
    {
    }
    CTxIn(const Txid& prev_hash, uint32_t prev_n, CScript script_sig = CScript(), uint32_t sequence = SEQUENCE_FINAL)
        : prevout{prev_hash, prev_n}, scriptSig{std::move(script_sig)}, nSequence{sequence}
    {
    }

    SERIALIZE_METHODS(CTxIn, obj) { READWRITE(obj.prevout, obj.scriptSig, obj.nSequence); }

    friend bool operator==(const CTxIn& a, const CTxIn& b)
    {
        return a.prevout == b.prevout && a.scriptSig == b.scriptSig && a.nSequence == b.nSequence;
    }

    std::string ToString() const;
};

/** One output: an amount and the script that must be satisfied to spend it. */
class CTxOut
{
public:
    CAmount nValue{-1};
    CScript scriptPubKey;

    /** The null output (value -1, empty script). */
    CTxOut() = default;
    CTxOut(CAmount value, CScript script_pub_key) : nValue{value}, scriptPubKey{std::move(script_pub_key)} {}

    SERIALIZE_METHODS(CTxOut, obj) { READWRITE(obj.nValue, obj.scriptPubKey); }

    void SetNull()
    {
        nValue = -1;
        scriptPubKey.Clear();
    }
    bool IsNull() const { return nValue == -1; }

    friend bool operator==(const CTxOut& a, const CTxOut& b)
    {
        return a.nValue == b.nValue && a.scriptPubKey == b.scriptPubKey;
    }

    std::string ToString() const;
};

/** Marker for the constructors that read a record straight from a stream. */
struct deserialize_type {
};
inline constexpr deserialize_type deserialize{};

class CTransaction;
struct CMutableTransaction;

/**
 * Transaction wire format. The form with witness data puts a marker (an empty input list, byte
 * 0x00) and a flags byte 0x01 after the version and the witness stack of every input after the
 * outputs; it is used only when the stream allows witness data and some input has a witness.
 */
template <typename Stream, typename TxType>
void SerializeTransaction(const TxType& tx, Stream& s, const TransactionFormat& params)
{
    const bool with_witness = params.with_witness && tx.HasWitnessData();
    Serialize(s, tx.version);
    if (with_witness) {
        Serialize(s, uint8_t{0x00}); // marker: reads as an empty input list
        Serialize(s, uint8_t{0x01}); // flags: witness data follows the outputs
    }
    Serialize(s, tx.vin);
    Serialize(s, tx.vout);
    if (with_witness) {
        for (const auto& txin : tx.vin) {
            Serialize(s, txin.scriptWitness.stack);
        }
    }
    Serialize(s, tx.nLockTime);
}

/**
 * Reads either form. An empty input list, where witness data is allowed, is the marker: the next
 * byte holds flags. Flag bit 0 announces witness stacks, one per input, of which at least one must
 * be non-empty; any other flag bit is refused.
 */
template <typename Stream>
void UnserializeTransaction(CMutableTransaction& tx, Stream& s, const TransactionFormat& params);

/** An editable transaction. Hashes are computed on request, never cached. */
struct CMutableTransaction {
    std::vector<CTxIn> vin;
    std::vector<CTxOut> vout;
    uint32_t version{CURRENT_VERSION};
    uint32_t nLockTime{0};

    /** The version of newly built transactions. */
    static constexpr uint32_t CURRENT_VERSION = 2;

    CMutableTransaction() = default;
    explicit CMutableTransaction(const CTransaction& tx);
    template <typename Stream>
    CMutableTransaction(deserialize_type, const TransactionFormat& params, Stream& s)
    {
        UnserializeTransaction(*this, s, params);
    }

    /** The editable copy of a finished transaction. */
    static CMutableTransaction CopyFrom(const CTransaction& tx) { return CMutableTransaction{tx}; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTransaction(*this, s, s.template GetParams<TransactionFormat>());
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        UnserializeTransaction(*this, s, s.template GetParams<TransactionFormat>());
    }

    /** The double SHA-256 of the serialization without witness data, computed on each call. */
    Txid ComputeTxid() const;

    /** Whether some input carries a non-empty witness stack. */
    bool HasWitnessData() const
    {
        for (const CTxIn& txin : vin) {
            if (!txin.scriptWitness.IsNull()) return true;
        }
        return false;
    }
};

template <typename Stream>
void UnserializeTransaction(CMutableTransaction& tx, Stream& s, const TransactionFormat& params)
{
    const bool allow_witness = params.with_witness;
    Unserialize(s, tx.version);
    uint8_t flags = 0;
    tx.vin.clear();
    tx.vout.clear();
    Unserialize(s, tx.vin);
    if (tx.vin.empty() && allow_witness) {
        // The empty input list was the marker.
        Unserialize(s, flags);
        if (flags != 0) {
            Unserialize(s, tx.vin);
            Unserialize(s, tx.vout);
        }
    } else {
        Unserialize(s, tx.vout);
    }
    // A stream that tells which bytes were read learns where the outputs end: the txid's bytes stop there
    // when witness data follows.
    if constexpr (requires { s.MarkOutputsEnd(); }) s.MarkOutputsEnd();
    if ((flags & 1) && allow_witness) {
        flags ^= 1;
        for (CTxIn& txin : tx.vin) {
            Unserialize(s, txin.scriptWitness.stack);
        }
        // A witness section without any witness has a shorter encoding; refusing it keeps every
        // transaction to one serialization (and one wtxid).
        if (!tx.HasWitnessData()) {
            throw StreamFailure("Superfluous witness record");
        }
    }
    if (flags) {
        throw StreamFailure("Unknown transaction optional data");
    }
    Unserialize(s, tx.nLockTime);
}

namespace tx_detail {

/**
 * Reads from a stream over bytes in memory and tells which bytes were read. A transaction's
 * encodings are unique (canonical sizes, witness data only when some stack is non-empty), so the
 * bytes read are the serializations its ids hash: they are hashed where they lie instead of
 * serializing the transaction again.
 */
template <typename Source>
class ReadTracker
{
public:
    explicit ReadTracker(Source& source) : m_source{source}, m_start{source.UnreadBytes().data()} {}
    ReadTracker(const ReadTracker&) = delete;
    ReadTracker& operator=(const ReadTracker&) = delete;

    void read(std::span<std::byte> dst) { m_source.read(dst); }

    template <typename T>
    ReadTracker& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

    template <typename P>
    const P& GetParams() const
    {
        return m_source.template GetParams<P>();
    }

    void MarkOutputsEnd() { m_outputs_end = Consumed(); }
    size_t OutputsEnd() const { return m_outputs_end; }
    std::span<const unsigned char> Bytes() const { return {m_start, Consumed()}; }

private:
    size_t Consumed() const { return static_cast<size_t>(m_source.UnreadBytes().data() - m_start); }

    Source& m_source;
    const unsigned char* const m_start;
    size_t m_outputs_end{0};
};

} // namespace tx_detail

/**
 * A finished transaction: it never changes after construction, so its txid, wtxid and witness flag
 * are computed once and shared safely by every thread holding it through a CTransactionRef.
 */
class CTransaction
{
public:
    const std::vector<CTxIn> vin;
    const std::vector<CTxOut> vout;
    const uint32_t version;
    const uint32_t nLockTime;

private:
    const bool m_has_witness;
    const Txid hash;
    const Wtxid m_witness_hash;

    /** The cached values, all from one serialization pass. */
    struct CachedIds {
        bool has_witness;
        Txid txid;
        Wtxid wtxid;
    };
    static CachedIds ComputeIds(const CMutableTransaction& tx);
    /**
     * The ids from the bytes the transaction was read from; outputs_end is where its outputs
     * end in them (where its witness data starts, if it has some).
     */
    static CachedIds IdsFromRecord(std::span<const unsigned char> record, size_t outputs_end, bool has_witness);
    CTransaction(const CMutableTransaction& tx, const CachedIds& ids);
    CTransaction(CMutableTransaction&& tx, const CachedIds& ids);

    /** A transaction read from a stream, with its ids from the bytes read. */
    struct ReadResult {
        CMutableTransaction tx;
        CachedIds ids;
    };
    template <typename Stream>
    static ReadResult ReadWithIds(const TransactionFormat& params, Stream& s)
    {
        ReadResult r;
        if constexpr (requires { s.UnreadBytes(); }) {
            tx_detail::ReadTracker<Stream> tracker{s};
            UnserializeTransaction(r.tx, tracker, params);
            r.ids = IdsFromRecord(tracker.Bytes(), tracker.OutputsEnd(), r.tx.HasWitnessData());
        } else {
            UnserializeTransaction(r.tx, s, params);
            r.ids = ComputeIds(r.tx);
        }
        return r;
    }

public:
    /** Only from within the class: ReadResult is private. */
    explicit CTransaction(ReadResult&& r) : CTransaction(std::move(r.tx), r.ids) {}

    /** A transaction read from bytes in memory whose ids are not hashed yet: see MakeRefs. */
    struct ReadRecord {
        CMutableTransaction tx;
        std::span<const unsigned char> bytes;
        size_t outputs_end;
        bool has_witness;
        CachedIds ids{};
    };

    template <typename Stream>
    static ReadRecord ReadRecorded(const TransactionFormat& params, Stream& s)
    {
        tx_detail::ReadTracker<Stream> tracker{s};
        ReadRecord r;
        UnserializeTransaction(r.tx, tracker, params);
        r.bytes = tracker.Bytes();
        r.outputs_end = tracker.OutputsEnd();
        r.has_witness = r.tx.HasWitnessData();
        return r;
    }
    /**
     * The transactions of the records, appended to out. The txids of transactions without
     * witness data are hashed two at a time where the processor runs two streams at once.
     */
    static void MakeRefs(std::vector<ReadRecord>& records, std::vector<std::shared_ptr<const CTransaction>>& out);

public:
    /** Copies the inputs and outputs of the editable transaction and computes the cached values. */
    explicit CTransaction(const CMutableTransaction& tx) : CTransaction(tx, ComputeIds(tx)) {}
    /** Takes over the inputs and outputs (the source is left with empty lists) and computes the cached values. */
    explicit CTransaction(CMutableTransaction&& tx) : CTransaction(std::move(tx), ComputeIds(tx)) {}
    /** Copies everything, cached values included; nothing is recomputed. */
    CTransaction(const CTransaction&) = default;

    template <typename Stream>
    CTransaction(deserialize_type, const TransactionFormat& params, Stream& s)
        : CTransaction(ReadWithIds(params, s))
    {
    }

    static CTransaction FromMutable(const CMutableTransaction& tx) { return CTransaction{tx}; }
    static CTransaction FromMutableMove(CMutableTransaction&& tx) { return CTransaction{std::move(tx)}; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        SerializeTransaction(*this, s, s.template GetParams<TransactionFormat>());
    }

    const Txid& GetHash() const { return hash; }
    const Wtxid& GetWitnessTxid() const { return m_witness_hash; }
    bool HasWitnessData() const { return m_has_witness; }

    /**
     * The sum of the output values. Throws std::runtime_error when a value or a partial sum
     * leaves the money range.
     */
    CAmount GetValueOut() const;

    /** The length of the serialization with witness data, computed without serializing. */
    size_t ComputeTotalSize() const;

    /** A coinbase has exactly one input, and that input spends the null outpoint. */
    bool IsCoinBase() const { return vin.size() == 1 && vin[0].prevout.IsNull(); }

    std::string ToString() const;

    /** Same txid and same wtxid: the same transaction including its witness data. */
    friend bool operator==(const CTransaction& a, const CTransaction& b)
    {
        return a.hash == b.hash && a.m_witness_hash == b.m_witness_hash;
    }
};

using CTransactionRef = std::shared_ptr<const CTransaction>;

/** A shared finished transaction built from an editable one (copied) or a finished one. */
template <typename Tx>
CTransactionRef MakeTransactionRef(Tx&& tx)
{
    return std::make_shared<const CTransaction>(std::forward<Tx>(tx));
}

/** Where the reference count of a transaction made by MakeTransactionRef lies: just before the
 *  transaction, in the allocation they share. Only for prefetching it before a reference is copied
 *  or dropped; the address is computed as a number, as no pointer may point before the object. */
inline const void* RefCountAddressOf(const CTransaction* tx)
{
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(tx) - 16);
}

template <typename Stream>
void Serialize(Stream& s, const CTransactionRef& tx)
{
    tx->Serialize(s);
}

/** Reads a transaction into one allocation holding both the transaction and its shared-ownership record. */
template <typename Stream>
void Unserialize(Stream& s, CTransactionRef& tx)
{
    tx = std::make_shared<const CTransaction>(deserialize, s.template GetParams<TransactionFormat>(), s);
}

/**
 * Reads a list of transactions from bytes in memory: the ids are hashed once the whole list is
 * read, so that those of different transactions can share compressions.
 */
template <typename Stream>
    requires requires(const Stream& s) { s.UnreadBytes(); }
void Unserialize(Stream& s, std::vector<CTransactionRef>& v)
{
    v.clear();
    const uint64_t count = ReadCompactSize(s);
    // A transaction takes at least ten bytes, so the bytes left bound what the count reserves.
    constexpr size_t MIN_TRANSACTION_SIZE = 10;
    std::vector<CTransaction::ReadRecord> records;
    records.reserve(static_cast<size_t>(std::min<uint64_t>(count, s.UnreadBytes().size() / MIN_TRANSACTION_SIZE)));
    const TransactionFormat& params = s.template GetParams<TransactionFormat>();
    for (uint64_t i = 0; i < count; ++i) records.push_back(CTransaction::ReadRecorded(params, s));
    CTransaction::MakeRefs(records, v);
}

#endif // VESSARO_PRIMITIVES_TRANSACTION_H
