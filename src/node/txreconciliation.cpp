// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/txreconciliation.h>

#include <crypto/common.h>
#include <hash.h>
#include <logging.h>
#include <random.h>
#include <sync.h>
#include <uint256.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <variant>

namespace {

/** The tag of the combined salt of two peers. */
const std::string RECON_SALT_TAG{"Tx Relay Salting"};
/** The tag prefix is absorbed once; each registration copies the writer. */
const HashWriter RECON_TAGGED_HASHER{MakeTaggedHashWriter(RECON_SALT_TAG)};

// What both ends derive at registration: which side initiates, and the two halves of a 128-bit
// key. Being a type of its own, it lets the variant in the map show whether a peer has finished
// registering.
struct TxReconciliationState {
    bool m_initiator{false};
    uint64_t m_k0{0};
    uint64_t m_k1{0};
};

} // namespace

// A peer's entry starts as a bare salt, is replaced by the full state in RegisterPeer, and is
// erased by ForgetPeer. The methods reach the map only while holding the mutex, which is mutable
// so that const queries can lock it.
class TxReconciliationTracker::Impl
{
public:
    explicit Impl(uint32_t version) : m_local_version{version} {}

    mutable Mutex m_mutex;
    const uint32_t m_local_version;
    //! the local salt while pre-registered, the agreed state once registered
    std::unordered_map<NodeId, std::variant<uint64_t, TxReconciliationState>> m_states GUARDED_BY(m_mutex);
};

TxReconciliationTracker::TxReconciliationTracker(uint32_t recon_version) : m_impl{std::make_unique<Impl>(recon_version)} {}

TxReconciliationTracker::~TxReconciliationTracker() = default;

uint64_t TxReconciliationTracker::PreRegisterPeer(NodeId peer_id)
{
    LOCK(m_impl->m_mutex);
    LogDebug(VXLog::TXRECONCILIATION, "Pre-register peer=%d\n", peer_id);
    const uint64_t local_salt{FastRandomContext{}.RandomU64()};
    m_impl->m_states.try_emplace(peer_id, local_salt);
    return local_salt;
}

// Every failure leaves the entry as it was, so a peer refused for its version stays pre-registered
// until ForgetPeer.
ReconciliationRegisterResult TxReconciliationTracker::RegisterPeer(NodeId peer_id, bool is_peer_inbound,
                                                                   uint32_t peer_recon_version, uint64_t remote_salt)
{
    LOCK(m_impl->m_mutex);
    const auto it{m_impl->m_states.find(peer_id)};
    if (it == m_impl->m_states.end()) return ReconciliationRegisterResult::NOT_FOUND;
    const uint64_t* local_salt{std::get_if<uint64_t>(&it->second)};
    if (!local_salt) return ReconciliationRegisterResult::ALREADY_REGISTERED;

    // The lower version wins: local 1 and remote 3 give 1, while remote 0 gives 0 and is refused
    // below.
    const uint32_t version{std::min(peer_recon_version, m_impl->m_local_version)};
    if (version < 1) return ReconciliationRegisterResult::PROTOCOL_VIOLATION;

    LogDebug(VXLog::TXRECONCILIATION, "Register peer=%d (inbound=%i)\n", peer_id, is_peer_inbound);
    HashWriter hasher{RECON_TAGGED_HASHER};
    // Each side calls its own salt local, so they are hashed in order of size. With salts 7 and 3
    // both ends hash 3, then 7, and get the same keys.
    hasher << std::min(*local_salt, remote_salt) << std::max(*local_salt, remote_salt);
    const uint256 full_salt{hasher.SingleHash()};
    // The assignment replaces the salt inside the variant, so local_salt must not be used after
    // it. The keys are bytes 0 to 7 and 8 to 15 of the hash, and the side that opened the
    // connection initiates.
    it->second = TxReconciliationState{
        .m_initiator = !is_peer_inbound,
        .m_k0 = ReadLE64(full_salt.begin()),
        .m_k1 = ReadLE64(full_salt.begin() + 8),
    };
    return ReconciliationRegisterResult::SUCCESS;
}

// Works at either stage; an unknown peer is ignored without a log line.
void TxReconciliationTracker::ForgetPeer(NodeId peer_id)
{
    LOCK(m_impl->m_mutex);
    if (m_impl->m_states.erase(peer_id)) {
        LogDebug(VXLog::TXRECONCILIATION, "Forget txreconciliation state of peer=%d\n", peer_id);
    }
}

bool TxReconciliationTracker::IsRegistered(NodeId peer_id) const
{
    LOCK(m_impl->m_mutex);
    const auto it{m_impl->m_states.find(peer_id)};
    // A peer that is only pre-registered does not count.
    return it != m_impl->m_states.end() && std::holds_alternative<TxReconciliationState>(it->second);
}

// The three outputs are written only when the result is true; otherwise they keep the caller's
// values.
bool TxReconciliationTracker::GetRegistration(NodeId peer_id, bool& initiator, uint64_t& k0, uint64_t& k1) const
{
    LOCK(m_impl->m_mutex);
    const auto it{m_impl->m_states.find(peer_id)};
    if (it == m_impl->m_states.end()) return false;
    const auto* state{std::get_if<TxReconciliationState>(&it->second)};
    if (!state) return false;
    initiator = state->m_initiator;
    k0 = state->m_k0;
    k1 = state->m_k1;
    return true;
}
