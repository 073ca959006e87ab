// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_HEADERSSYNC_H
#define VESSARO_HEADERSSYNC_H

#include <arith_uint256.h>
#include <consensus/params.h>
#include <node/eviction.h>
#include <primitives/block.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/bitdeque.h>

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

class CBlockIndex;

/** One commitment bit is kept for every this many presync headers. */
inline constexpr int64_t HEADER_COMMITMENT_PERIOD{378};
/** Redownloaded headers held back until enough commitments behind them were checked. */
inline constexpr size_t REDOWNLOAD_BUFFER_SIZE{8609};
/** Fastest sustained block rate the median-time rule allows, headers per second. */
inline constexpr int64_t MAX_HEADERS_PER_SECOND{6};
/** How far ahead of the node's clock a header's time may lie, in seconds. */
inline constexpr int64_t HEADERS_FUTURE_ALLOWANCE{7200};

enum class HeadersSyncPhase : int {
    PRESYNC_PHASE = 0,
    REDOWNLOAD_PHASE = 1,
    DONE = 2,
};

/**
 * The low-work headers sync with one peer. A header chain that does not yet reach the minimum
 * chain work is downloaded twice: the presync pass checks continuity and accumulates work while
 * keeping one secret bit per commitment period; once the minimum is reached the chain is
 * downloaded again, checked against those bits, and released for full validation in batches that
 * trail the verified commitments. A peer can thus make the node spend CPU on a cheap chain but
 * not memory. Owned and used by the message handler thread only; no lock.
 */
class HeadersSyncState
{
public:
    struct ProcessingResult {
        std::vector<CBlockHeader> pow_validated_headers;
        bool success{false};
        bool request_more{false};
    };

    /** `chain_start` must outlive this object (block index entries live as long as the node). */
    HeadersSyncState(NodeId id, const Consensus::Params& params, const CBlockIndex* chain_start,
                     const arith_uint256& minimum_required_work);
    /** As above with a chosen commitment offset (below HEADER_COMMITMENT_PERIOD), so that tests
     *  know which heights carry a commitment. */
    HeadersSyncState(NodeId id, const Consensus::Params& params, const CBlockIndex* chain_start,
                     const arith_uint256& minimum_required_work, unsigned commitment_offset);

    HeadersSyncState(const HeadersSyncState&) = delete;
    HeadersSyncState& operator=(const HeadersSyncState&) = delete;

    HeadersSyncPhase GetPhase() const noexcept { return m_phase; }
    /** Work of the chain start plus every presync header accepted. */
    const arith_uint256& GetPresyncWork() const noexcept { return m_current_chain_work; }
    int64_t GetPresyncHeight() const noexcept { return m_current_height; }
    /** Time of the last presync header, seconds since the epoch. */
    int64_t GetPresyncTime() const noexcept { return m_last_header_received.nTime; }
    unsigned CommitmentOffset() const noexcept { return m_commitment_offset; }
    uint64_t MaxCommitments() const noexcept { return m_max_commitments; }
    size_t CommitmentCount() const noexcept { return m_header_commitments.size(); }
    size_t RedownloadBufferSize() const noexcept { return m_redownloaded_headers.size(); }

    /** Handles the headers of one "headers" message; `full_message` tells whether the message
     *  carried the most headers a message may hold, so that the peer may have more. */
    ProcessingResult ProcessNextHeaders(std::span<const CBlockHeader> received_headers, bool full_message);

    /** Locator of the next "getheaders"; empty once the sync is over. */
    std::vector<uint256> NextRequestLocator() const;

private:
    /** The header fields that a released header cannot be rebuilt from: all but the previous
     *  hash and the committed height. */
    struct CompressedHeader : BlockHeaderFields {
        explicit CompressedHeader(const CBlockHeader& header) : BlockHeaderFields{header.HeaderFields()} {}
        CBlockHeader Expand(const uint256& prev_hash, int64_t height) const;
    };

    bool ValidateAndStoreHeadersCommitments(std::span<const CBlockHeader> headers);
    bool ValidateAndProcessSingleHeader(const CBlockHeader& current);
    bool ValidateAndStoreRedownloadedHeader(const CBlockHeader& header);
    std::vector<CBlockHeader> TakeReadyHeaders();
    void Finish();

    /** Whether a version-2 header commits to the height it arrives at. */
    static bool CommittedHeightMatches(const CBlockHeader& header, int64_t height);
    const arith_uint256& WorkOf(uint32_t nbits);
    bool CommitmentBit(const CBlockHeader& header) const;

    const unsigned m_commitment_offset;
    const NodeId m_id;
    const Consensus::Params& m_consensus_params;
    const CBlockIndex* const m_chain_start;
    const arith_uint256 m_minimum_required_work;
    arith_uint256 m_current_chain_work;
    /** Keys private to this object: a peer cannot tell which chain variants would match. */
    const TxidSaltedHasher m_commit_hasher;
    BitDeque m_header_commitments;
    uint64_t m_max_commitments{0};

    CBlockHeader m_last_header_received;
    uint256 m_last_header_hash;
    int64_t m_current_height{0};

    std::deque<CompressedHeader> m_redownloaded_headers;
    int64_t m_redownload_buffer_last_height{0};
    uint256 m_redownload_buffer_last_hash;
    uint256 m_redownload_buffer_first_prev_hash;
    arith_uint256 m_redownload_chain_work;
    bool m_process_all_remaining_headers{false};

    HeadersSyncPhase m_phase{HeadersSyncPhase::PRESYNC_PHASE};

    // Headers of a chain almost always share their target; one division per change suffices.
    uint32_t m_work_cache_bits{0};
    arith_uint256 m_work_cache;
};

/**
 * The commitment limit for a presync that starts at a block with median time past `start_mtp`,
 * at node time `now` (both seconds): the most commitment bits a chain built at the fastest
 * permitted rate since then could need. A clock behind the start yields 0, never a wrapped value.
 */
uint64_t MaxHeaderCommitments(int64_t now, int64_t start_mtp);

#endif // VESSARO_HEADERSSYNC_H
