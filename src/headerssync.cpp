// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <headerssync.h>

#include <chain.h>
#include <logging.h>
#include <pow.h>
#include <random.h>
#include <util/check.h>
#include <util/time.h>

#include <limits>

namespace {

/** A commitment offset uniform in [0, HEADER_COMMITMENT_PERIOD): 9 random bits, redrawn while too large. */
unsigned DrawCommitmentOffset()
{
    // Reducing 9 bits modulo 378 would make offsets 0 to 133 twice as likely as the rest.
    // Redrawing keeps them uniform, and 378 of 512 draws succeed at once.
    FastRandomContext rng;
    while (true) {
        const uint64_t v = rng.RandomBits(9);
        if (v < static_cast<uint64_t>(HEADER_COMMITMENT_PERIOD)) return static_cast<unsigned>(v);
    }
}

} // namespace

uint64_t MaxHeaderCommitments(int64_t now, int64_t start_mtp)
{
    // Signed all the way: a node clock behind the start's median time past (a clock step, or
    // mock time moved back) makes the elapsed time negative, and the limit must then be small,
    // not the huge value a wrapped unsigned result would give.
    const __int128 elapsed = static_cast<__int128>(now) - start_mtp;
    // With now equal to start_mtp the allowance alone gives 6 * 7200 / 378, so 114 commitments.
    // The 128-bit type keeps the subtraction and the multiplication from overflowing for all
    // 64-bit inputs.
    const __int128 limit = (MAX_HEADERS_PER_SECOND * elapsed + 6 * HEADERS_FUTURE_ALLOWANCE) / HEADER_COMMITMENT_PERIOD;
    if (limit <= 0) return 0;
    if (limit > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    return static_cast<uint64_t>(limit);
}

// Rebuilds the full header from the stored fields. The hash of the result is right only if
// prev_hash and height are those of this header's own place in the chain, which is why
// TakeReadyHeaders walks the buffer from the front.
CBlockHeader HeadersSyncState::CompressedHeader::Expand(const uint256& prev_hash, int64_t height) const
{
    CBlockHeader header;
    header.HeaderFields() = *this;
    header.hashPrevBlock = prev_hash;
    // For a version-2 header this restores the received value, since CommittedHeightMatches
    // accepted it at this same height before it was stored.
    header.height = header.is_v2 ? static_cast<uint32_t>(height) : 0;
    return header;
}

HeadersSyncState::HeadersSyncState(NodeId id, const Consensus::Params& params, const CBlockIndex* chain_start,
                                   const arith_uint256& minimum_required_work)
    : HeadersSyncState(id, params, chain_start, minimum_required_work, DrawCommitmentOffset())
{
}

// Members are initialized in declaration order, so the Assert on chain_start runs before the
// initializers that read through the pointer. Work, height, last header and last hash all begin at
// the chain start, which lets the first received header be checked like any later one.
HeadersSyncState::HeadersSyncState(NodeId id, const Consensus::Params& params, const CBlockIndex* chain_start,
                                   const arith_uint256& minimum_required_work, unsigned commitment_offset)
    : m_commitment_offset{commitment_offset},
      m_id{id},
      m_consensus_params{params},
      m_chain_start{Assert(chain_start)},
      m_minimum_required_work{minimum_required_work},
      m_current_chain_work{chain_start->nChainWork},
      m_last_header_received{chain_start->GetBlockHeader()},
      m_last_header_hash{chain_start->GetBlockHash()},
      m_current_height{chain_start->nHeight}
{
    // A height modulo the period never reaches a larger offset, so no commitment would ever be
    // stored or checked.
    Assert(commitment_offset < static_cast<uint64_t>(HEADER_COMMITMENT_PERIOD));
    // Fixed once for the whole sync; time that passes during the download does not raise the
    // limit.
    m_max_commitments = MaxHeaderCommitments(NodeTimeSeconds(), chain_start->MedianTimePast());
    LogDebug(VXLog::NET, "Initial headers sync started with peer=%d: height=%i, max_commitments=%i, min_work=%s\n", m_id,
             m_current_height, m_max_commitments, m_minimum_required_work.ToString());
}

// The returned reference points at the cache and changes with the next call for another target, so
// callers add it to their total at once.
const arith_uint256& HeadersSyncState::WorkOf(uint32_t nbits)
{
    // A zero cache means nothing has been computed yet. Without that test, nbits of 0 would match
    // the initial m_work_cache_bits and return the unfilled cache.
    if (nbits != m_work_cache_bits || m_work_cache == 0) {
        CBlockIndex probe;
        probe.nBits = nbits;
        m_work_cache = BlockWork(probe);
        m_work_cache_bits = nbits;
    }
    return m_work_cache;
}

// Reduces the salted hash of a header to its lowest bit. The redownload pass computes the same
// expression from a hash it already has, so both places must change together.
bool HeadersSyncState::CommitmentBit(const CBlockHeader& header) const
{
    return (m_commit_hasher(header.GetHash()) & 1) != 0;
}

bool HeadersSyncState::CommittedHeightMatches(const CBlockHeader& header, int64_t height)
{
    return !header.is_v2 || static_cast<int64_t>(header.height) == height;
}

// Ends the sync for good, after success as well as failure: no code path leaves DONE. Work totals,
// offset and limit keep their values, while the presync height and time read as zero afterwards.
void HeadersSyncState::Finish()
{
    m_phase = HeadersSyncPhase::DONE;
    // Assigning a fresh container lets go of the old storage, whereas clear() may keep capacity
    // for as long as this object lives.
    m_header_commitments = BitDeque{};
    m_last_header_received.SetNull();
    m_last_header_hash.SetNull();
    m_redownloaded_headers = std::deque<CompressedHeader>{};
    m_redownload_buffer_last_hash.SetNull();
    m_redownload_buffer_first_prev_hash.SetNull();
    m_process_all_remaining_headers = false;
    m_current_height = 0;
}

// Drives the state machine, one message per call. Headers in the result are for the caller to
// validate further, and request_more asks it to send another request built from
// NextRequestLocator. An empty message, or a call after the end, returns success false and changes
// nothing.
HeadersSyncState::ProcessingResult HeadersSyncState::ProcessNextHeaders(std::span<const CBlockHeader> received_headers,
                                                                        bool full_message)
{
    ProcessingResult ret;
    if (received_headers.empty() || m_phase == HeadersSyncPhase::DONE) return ret;

    if (m_phase == HeadersSyncPhase::PRESYNC_PHASE) {
        ret.success = ValidateAndStoreHeadersCommitments(received_headers);
        if (ret.success) {
            // The call above may itself have switched the phase. A short message is then fine,
            // because the next request starts over from the chain start instead of continuing past
            // the peer's tip.
            if (full_message || m_phase == HeadersSyncPhase::REDOWNLOAD_PHASE) {
                ret.request_more = true;
            } else {
                LogDebug(VXLog::NET,
                         "Initial headers sync aborted with peer=%d: incomplete headers message at height=%i (presync phase)\n",
                         m_id, m_current_height);
            }
        }
    } else if (m_phase == HeadersSyncPhase::REDOWNLOAD_PHASE) {
        ret.success = true;
        // All headers of the message must pass before any is released; one bad header ends the
        // sync and the whole buffer is dropped with it.
        for (const CBlockHeader& header : received_headers) {
            if (!ValidateAndStoreRedownloadedHeader(header)) {
                ret.success = false;
                break;
            }
        }
        if (ret.success) {
            // Bounds the heights that TakeReadyHeaders derives: the last must fit a 32-bit signed
            // height, and counting back over the buffer must not go below zero.
            if (m_redownload_buffer_last_height > std::numeric_limits<int32_t>::max() ||
                m_redownload_buffer_last_height < static_cast<int64_t>(m_redownloaded_headers.size())) {
                LogDebug(VXLog::NET,
                         "Initial headers sync aborted with peer=%d: invalid height range at height=%i (redownload phase)\n",
                         m_id, m_redownload_buffer_last_height);
            } else {
                // Taken before the message size is considered, so headers that are ready reach the
                // caller even if a short message ends the sync here.
                ret.pow_validated_headers = TakeReadyHeaders();
                // The regular end: request_more stays false, which makes the code below call
                // Finish although success is true.
                if (m_redownloaded_headers.empty() && m_process_all_remaining_headers) {
                    LogDebug(VXLog::NET,
                             "Initial headers sync complete with peer=%d: releasing all at height=%i (redownload phase)\n",
                             m_id, m_redownload_buffer_last_height);
                } else if (full_message) {
                    ret.request_more = true;
                } else {
                    LogDebug(VXLog::NET,
                             "Initial headers sync aborted with peer=%d: incomplete headers message at height=%i (redownload phase)\n",
                             m_id, m_redownload_buffer_last_height);
                }
            }
        }
    }

    if (!(ret.success && ret.request_more)) Finish();
    return ret;
}

bool HeadersSyncState::ValidateAndStoreHeadersCommitments(std::span<const CBlockHeader> headers)
{
    if (headers.empty()) return true;
    if (m_phase != HeadersSyncPhase::PRESYNC_PHASE) return false;

    // m_last_header_hash is the chain start's hash at first and later that of the last header of
    // the previous message, so a message has to begin exactly where the last one stopped.
    if (headers[0].hashPrevBlock != m_last_header_hash) {
        LogDebug(VXLog::NET, "Initial headers sync aborted with peer=%d: non-continuous headers at height=%i (presync phase)\n",
                 m_id, m_current_height);
        return false;
    }
    for (const CBlockHeader& header : headers) {
        if (!ValidateAndProcessSingleHeader(header)) return false;
    }
    // Hashed once per message, as only the next message's first header is compared with it. An
    // early return above leaves it stale, but the caller then ends the sync.
    m_last_header_hash = m_last_header_received.GetHash();

    // Tested after the whole message, so stored bits may reach beyond the height where the work
    // became sufficient. The second pass leaves such surplus bits unused.
    if (m_current_chain_work >= m_minimum_required_work) {
        // Rewinds to the chain start for the second pass. m_header_commitments is deliberately
        // left alone, since its bits are what that pass is checked against.
        m_redownloaded_headers.clear();
        m_redownload_buffer_last_height = m_chain_start->nHeight;
        m_redownload_buffer_first_prev_hash = m_chain_start->GetBlockHash();
        m_redownload_buffer_last_hash = m_chain_start->GetBlockHash();
        m_redownload_chain_work = m_chain_start->nChainWork;
        m_phase = HeadersSyncPhase::REDOWNLOAD_PHASE;
        LogDebug(VXLog::NET,
                 "Initial headers sync transition with peer=%d: reached sufficient work at height=%i, redownloading from height=%i\n",
                 m_id, m_current_height, m_redownload_buffer_last_height);
    }
    return true;
}

bool HeadersSyncState::ValidateAndProcessSingleHeader(const CBlockHeader& current)
{
    const int64_t next_height = m_current_height + 1;

    if (!DifficultyTransitionAllowed(m_consensus_params, next_height, m_last_header_received.nBits, current.nBits)) {
        LogDebug(VXLog::NET,
                 "Initial headers sync aborted with peer=%d: invalid difficulty transition at height=%i (presync phase)\n", m_id,
                 next_height);
        return false;
    }
    if (!CommittedHeightMatches(current, next_height)) {
        LogDebug(VXLog::NET, "Initial headers sync aborted with peer=%d: wrong committed height at height=%i (presync phase)\n",
                 m_id, next_height);
        return false;
    }

    // With offset 100, heights 100, 478 and 856 carry a commitment; a sync starting at height 500
    // stores its first bit at 856. Heights are absolute, so both passes pick the same headers.
    if (next_height % HEADER_COMMITMENT_PERIOD == m_commitment_offset) {
        m_header_commitments.push_back(CommitmentBit(current));
        if (m_header_commitments.size() > m_max_commitments) {
            LogDebug(VXLog::NET,
                     "Initial headers sync aborted with peer=%d: exceeded max commitments at height=%i (presync phase)\n", m_id,
                     next_height);
            return false;
        }
    }

    m_current_chain_work += WorkOf(current.nBits);
    // Kept for its nBits, which the difficulty check of the next header needs.
    m_last_header_received = current;
    m_current_height = next_height;
    return true;
}

// Checks one header of the second pass and appends it to the buffer. The link is compared for each
// header here, using the hash stored by the previous call.
bool HeadersSyncState::ValidateAndStoreRedownloadedHeader(const CBlockHeader& header)
{
    if (m_phase != HeadersSyncPhase::REDOWNLOAD_PHASE) return false;
    const int64_t next_height = m_redownload_buffer_last_height + 1;

    if (header.hashPrevBlock != m_redownload_buffer_last_hash) {
        LogDebug(VXLog::NET, "Initial headers sync aborted with peer=%d: non-continuous headers at height=%i (redownload phase)\n",
                 m_id, next_height);
        return false;
    }

    // The buffer is empty only before the first redownloaded header: TakeReadyHeaders holds
    // headers back until the minimum work is reached, and draining it after that ends the sync.
    const uint32_t previous_nbits = m_redownloaded_headers.empty() ? m_chain_start->nBits : m_redownloaded_headers.back().nBits;
    if (!DifficultyTransitionAllowed(m_consensus_params, next_height, previous_nbits, header.nBits)) {
        LogDebug(VXLog::NET,
                 "Initial headers sync aborted with peer=%d: invalid difficulty transition at height=%i (redownload phase)\n",
                 m_id, next_height);
        return false;
    }
    if (!CommittedHeightMatches(header, next_height)) {
        LogDebug(VXLog::NET, "Initial headers sync aborted with peer=%d: wrong committed height at height=%i (redownload phase)\n",
                 m_id, next_height);
        return false;
    }

    const uint256 hash = header.GetHash();
    m_redownload_chain_work += WorkOf(header.nBits);
    // From the minimum work on, commitments are no longer compared. The peer's chain may have
    // grown since the first pass, and running out of bits there must not count as a failure.
    if (m_redownload_chain_work >= m_minimum_required_work) {
        m_process_all_remaining_headers = true;
    } else if (!m_process_all_remaining_headers && next_height % HEADER_COMMITMENT_PERIOD == m_commitment_offset) {
        // The first pass stored bits up to a height where the work was sufficient. The same chain
        // would have set m_process_all_remaining_headers by then, so running out shows that the
        // peer sent a different one.
        if (m_header_commitments.empty()) {
            LogDebug(VXLog::NET, "Initial headers sync aborted with peer=%d: commitment overrun at height=%i (redownload phase)\n",
                     m_id, next_height);
            return false;
        }
        const bool expected = m_header_commitments.front();
        // Bits are consumed in the order they were stored, one per commitment height, so the front
        // always belongs to the next such height.
        m_header_commitments.erase_front(1);
        if (expected != ((m_commit_hasher(hash) & 1) != 0)) {
            LogDebug(VXLog::NET, "Initial headers sync aborted with peer=%d: commitment mismatch at height=%i (redownload phase)\n",
                     m_id, next_height);
            return false;
        }
    }

    m_redownloaded_headers.emplace_back(header);
    m_redownload_buffer_last_height = next_height;
    m_redownload_buffer_last_hash = hash;
    return true;
}

// Moves headers out from the front, oldest first. Before the minimum work is reached, a header
// leaves only with 8609 later ones buffered. Those span 22 or 23 commitment heights, so a
// substituted chain would have to match at least 22 secret bits, a chance of about 1 in 4 million.
std::vector<CBlockHeader> HeadersSyncState::TakeReadyHeaders()
{
    std::vector<CBlockHeader> ret;
    if (m_phase != HeadersSyncPhase::REDOWNLOAD_PHASE) return ret;

    // The height just before the oldest buffered header. With 8611 headers buffered and the last
    // at 9611 this is 1000, and the loop releases heights 1001 and 1002.
    int64_t height = m_redownload_buffer_last_height - static_cast<int64_t>(m_redownloaded_headers.size());
    while (m_redownloaded_headers.size() > REDOWNLOAD_BUFFER_SIZE ||
           (!m_redownloaded_headers.empty() && m_process_all_remaining_headers)) {
        ++height;
        ret.push_back(m_redownloaded_headers.front().Expand(m_redownload_buffer_first_prev_hash, height));
        m_redownloaded_headers.pop_front();
        // The next stored header lacks its previous hash, so it must be computed from the header
        // just rebuilt. The value also carries over to the next call.
        m_redownload_buffer_first_prev_hash = ret.back().GetHash();
    }
    return ret;
}

std::vector<uint256> HeadersSyncState::NextRequestLocator() const
{
    std::vector<uint256> locator;
    if (m_phase == HeadersSyncPhase::DONE) return locator;
    // Asks the peer to continue after the last header accepted in the current pass. Right after
    // the switch to the second pass this is the chain start's hash, which restarts the download.
    locator.push_back(m_phase == HeadersSyncPhase::PRESYNC_PHASE ? m_last_header_hash : m_redownload_buffer_last_hash);
    // The chain start's own locator follows as a fallback, for a peer that no longer knows the
    // first hash.
    const std::vector<uint256> start = LocatorHashes(m_chain_start);
    locator.insert(locator.end(), start.begin(), start.end());
    return locator;
}
