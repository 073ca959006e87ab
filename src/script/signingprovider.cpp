// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/signingprovider.h>

#include <outputtype.h>

#include <hash.h>
#include <logging.h>
#include <outputtype.h>

#include <algorithm>
#include <utility>

// Answers lookups for scripts, keys, key origins and taproot data through one interface whose
// defaults all say no. Two providers add no data of their own: one forwards and can withhold
// private keys and origins, the other asks a list in order until one says yes. Two more answer
// from maps, one filled directly and without a lock, the other guarded by a re-entrant lock and
// able to add witness scripts as keys come in. KeyIdForDestination sits on top and needs just the
// interface, so it works with each of these.
SigningProvider::~SigningProvider() = default;

bool SigningProvider::GetScript(const ScriptId&, CScript&) const { return false; }
bool SigningProvider::HasScript(const ScriptId&) const { return false; }
bool SigningProvider::GetPublicKey(const CKeyID&, CPubKey&) const { return false; }
bool SigningProvider::GetPrivateKey(const CKeyID&, CKey&) const { return false; }
bool SigningProvider::HasPrivateKey(const CKeyID&) const { return false; }
bool SigningProvider::GetKeyOriginInfo(const CKeyID&, KeyOrigin&) const { return false; }
bool SigningProvider::GetTaprootSpendInfo(const XOnlyPublicKey&, TaprootSpendInfo&) const { return false; }
bool SigningProvider::GetTaprootTree(const XOnlyPublicKey&, TaprootBuilder&) const { return false; }

bool HidingSigningProvider::GetScript(const ScriptId& id, CScript& script) const
{
    return m_wrapped->GetScript(id, script);
}

bool HidingSigningProvider::GetPublicKey(const CKeyID& id, CPubKey& pubkey) const
{
    return m_wrapped->GetPublicKey(id, pubkey);
}

bool HidingSigningProvider::GetPrivateKey(const CKeyID& id, CKey& key) const
{
    // Refusing before forwarding means the secret is not fetched at all and `key` keeps its old
    // content.
    if (m_hide_private_keys) return false;
    return m_wrapped->GetPrivateKey(id, key);
}

bool HidingSigningProvider::GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const
{
    if (m_hide_key_origins) return false;
    return m_wrapped->GetKeyOriginInfo(id, origin);
}

// Taproot data, scripts and public keys pass whatever the flags say, so KeyIdForDestination gives
// the same result through this wrapper as on the wrapped provider.
bool HidingSigningProvider::GetTaprootSpendInfo(const XOnlyPublicKey& output_key, TaprootSpendInfo& spend_info) const
{
    return m_wrapped->GetTaprootSpendInfo(output_key, spend_info);
}

bool HidingSigningProvider::GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const
{
    return m_wrapped->GetTaprootTree(output_key, builder);
}

MultiSigningProvider::~MultiSigningProvider()
{
    // A vector's own destruction order is unspecified; owners may rely on first-added, first-gone.
    for (auto& provider : m_providers) provider.reset();
}

void MultiSigningProvider::AddProvider(std::unique_ptr<SigningProvider> provider)
{
    // The position in the vector sets both the priority in lookups and the turn in destruction.
    // The pointer must not be null, because AskInOrder dereferences each entry it reaches.
    m_providers.push_back(std::move(provider));
}

namespace {

/** Asks the providers in order; the first true answer wins and later providers are not asked. */
template <typename Query>
bool AskInOrder(const std::vector<std::unique_ptr<SigningProvider>>& providers, Query query)
{
    for (const auto& provider : providers) {
        // If the second and third of three providers both know an id, the second fills the output
        // and the third is not called. An empty list falls through to false.
        if (query(*provider)) return true;
    }
    return false;
}

} // namespace

bool MultiSigningProvider::GetScript(const ScriptId& id, CScript& script) const
{
    return AskInOrder(m_providers, [&](const SigningProvider& p) { return p.GetScript(id, script); });
}

bool MultiSigningProvider::GetPublicKey(const CKeyID& id, CPubKey& pubkey) const
{
    return AskInOrder(m_providers, [&](const SigningProvider& p) { return p.GetPublicKey(id, pubkey); });
}

bool MultiSigningProvider::GetPrivateKey(const CKeyID& id, CKey& key) const
{
    return AskInOrder(m_providers, [&](const SigningProvider& p) { return p.GetPrivateKey(id, key); });
}

bool MultiSigningProvider::GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const
{
    return AskInOrder(m_providers, [&](const SigningProvider& p) { return p.GetKeyOriginInfo(id, origin); });
}

bool MultiSigningProvider::GetTaprootSpendInfo(const XOnlyPublicKey& output_key, TaprootSpendInfo& spend_info) const
{
    return AskInOrder(m_providers,
                      [&](const SigningProvider& p) { return p.GetTaprootSpendInfo(output_key, spend_info); });
}

bool MultiSigningProvider::GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const
{
    return AskInOrder(m_providers,
                      [&](const SigningProvider& p) { return p.GetTaprootTree(output_key, builder); });
}

const SigningProvider EMPTY_SIGNING_PROVIDER{};

namespace {

/** Copies the value under `id` into `out`; false, with `out` untouched, when there is none. */
template <typename Map, typename Value>
bool LookUp(const Map& map, const typename Map::key_type& id, Value& out)
{
    const auto it = map.find(id);
    if (it == map.end()) return false;
    out = it->second;
    return true;
}

} // namespace

bool FlatSigningProvider::GetScript(const ScriptId& id, CScript& script) const
{
    return LookUp(m_scripts, id, script);
}

bool FlatSigningProvider::GetPublicKey(const CKeyID& id, CPubKey& pubkey) const
{
    return LookUp(m_pubkeys, id, pubkey);
}

bool FlatSigningProvider::GetPrivateKey(const CKeyID& id, CKey& key) const
{
    return LookUp(m_keys, id, key);
}

bool FlatSigningProvider::HasPrivateKey(const CKeyID& id) const
{
    return m_keys.contains(id);
}

bool FlatSigningProvider::GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const
{
    const auto it = m_origins.find(id);
    if (it == m_origins.end()) return false;
    // The map stores the public key beside its origin, and LookUp would try to assign that whole
    // pair, so the origin is picked out here.
    origin = it->second.second;
    return true;
}

bool FlatSigningProvider::GetTaprootSpendInfo(const XOnlyPublicKey& output_key, TaprootSpendInfo& spend_info) const
{
    const auto it = m_taproot_trees.find(output_key);
    if (it == m_taproot_trees.end()) return false;
    // Spend data is computed from the builder on each call, which is why this map must hold
    // finished builders.
    spend_info = it->second.GetSpendInfo();
    return true;
}

bool FlatSigningProvider::GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const
{
    return LookUp(m_taproot_trees, output_key, builder);
}

FlatSigningProvider& FlatSigningProvider::MergeFrom(FlatSigningProvider&& other)
{
    // map::merge moves exactly the entries whose keys are missing here; the rest stay in `other`.
    m_scripts.merge(other.m_scripts);
    // Each map is merged by itself, so after a partial clash one key id can have its public key
    // from here and its origin from `other`.
    m_pubkeys.merge(other.m_pubkeys);
    m_origins.merge(other.m_origins);
    m_keys.merge(other.m_keys);
    m_taproot_trees.merge(other.m_taproot_trees);
    return *this;
}

void FlatSigningProvider::AddExtendedPrivateKey(const ExtendedPrivateKey& extended_key)
{
    const ExtendedPublicKey extended_pubkey = extended_key.ToPublic();
    const CKeyID id = extended_pubkey.pubkey.GetKeyId();
    KeyOrigin origin;
    if (extended_key.m_depth == 0) {
        // A master key's parent-fingerprint field is zero by rule; its own fingerprint names the tree.
        std::copy_n(id.begin(), origin.master_fingerprint.size(), origin.master_fingerprint.begin());
    } else {
        // At depth 1 the parent is the master key, so this is the fingerprint of the tree's root.
        // At depth 3 it is that of the depth-2 key.
        origin.master_fingerprint = extended_key.m_parent_fingerprint;
    }
    // Overwrites on a clash, unlike MergeFrom, which keeps the entry already present.
    m_origins.insert_or_assign(id, std::make_pair(extended_pubkey.pubkey, std::move(origin)));
    m_keys.insert_or_assign(id, extended_key.m_key);
}

bool FillableSigningProvider::AddKeyWithPublicKey(const CKey& key, const CPubKey& pubkey)
{
    // Held over both steps so that no other thread sees the key without its implied script;
    // LearnImplicitScripts also asserts that it is held.
    LOCK(m_lock);
    // The id comes from `pubkey`, and nothing here compares it with `key`. Compressed and
    // uncompressed forms of one key hash to different ids, so the form passed decides where the
    // key is found.
    m_keys.insert_or_assign(pubkey.GetKeyId(), key);
    LearnImplicitScripts(pubkey);
    return true;
}

bool FillableSigningProvider::AddPrivateKey(const CKey& key)
{
    return AddKeyWithPublicKey(key, key.DerivePublicKey());
}

std::set<CKeyID> FillableSigningProvider::ListKeyIds() const
{
    LOCK(m_lock);
    std::set<CKeyID> ids;
    for (const auto& entry : m_keys) ids.insert(ids.end(), entry.first);
    return ids;
}

bool FillableSigningProvider::AddCScript(const CScript& script)
{
    // A redeem script is pushed as one stack element when spent, so one above the element limit
    // could not be used. Exactly 520 bytes passes and 521 does not.
    if (script.size() > MAX_ELEMENT_BYTES) {
        LogError("FillableSigningProvider::AddCScript(): redeemScripts > %i bytes are invalid\n", MAX_ELEMENT_BYTES);
        return false;
    }
    LOCK(m_lock);
    m_scripts.insert_or_assign(ComputeScriptId(script), script);
    return true;
}

std::set<ScriptId> FillableSigningProvider::ListScriptIds() const
{
    LOCK(m_lock);
    std::set<ScriptId> ids;
    for (const auto& entry : m_scripts) ids.insert(ids.end(), entry.first);
    return ids;
}

bool FillableSigningProvider::GetScript(const ScriptId& id, CScript& script) const
{
    LOCK(m_lock);
    return LookUp(m_scripts, id, script);
}

bool FillableSigningProvider::HasScript(const ScriptId& id) const
{
    LOCK(m_lock);
    return m_scripts.contains(id);
}

bool FillableSigningProvider::GetPublicKey(const CKeyID& id, CPubKey& pubkey) const
{
    CKey key;
    // No lock is taken here because GetPrivateKey takes it. As that call is virtual, a derived
    // class with its own key store serves this lookup too.
    if (!GetPrivateKey(id, key)) return false;
    pubkey = key.DerivePublicKey();
    return true;
}

bool FillableSigningProvider::GetPrivateKey(const CKeyID& id, CKey& key) const
{
    LOCK(m_lock);
    return LookUp(m_keys, id, key);
}

bool FillableSigningProvider::HasPrivateKey(const CKeyID& id) const
{
    LOCK(m_lock);
    return m_keys.contains(id);
}

void FillableSigningProvider::LearnImplicitScripts(const CPubKey& pubkey)
{
    AssertLockHeld(m_lock);
    if (!pubkey.IsCompressed() || !g_implicit_segwit.load()) return;
    const CScript script = DestinationToScript(WitnessV0KeyHash{pubkey.GetKeyId()});
    // Filed under the hash of the script itself, which is what a script-hash output wrapping it
    // carries. KeyIdForDestination can therefore resolve such an output to this key through
    // GetScript.
    m_scripts.insert_or_assign(ComputeScriptId(script), script);
}

CKeyID KeyIdForDestination(const SigningProvider& provider, const OutputDestination& dest)
{
    // For the two plain key-hash kinds the provider is not asked, so a non-zero result does not
    // prove that the key is known.
    if (const auto* pkhash = std::get_if<PKHash>(&dest)) return ToKeyID(*pkhash);
    if (const auto* wpkhash = std::get_if<WitnessV0KeyHash>(&dest)) return ToKeyID(*wpkhash);
    if (const auto* shash = std::get_if<ScriptHash>(&dest)) {
        CScript script;
        OutputDestination inner;
        if (provider.GetScript(ToScriptId(*shash), script)) {
            // The return value can be ignored because the next test looks at what `inner` holds: a
            // wrapped multisig is no WitnessV0KeyHash and ends in the zero id.
            ScriptToDestination(script, inner);
            if (const auto* inner_wpkhash = std::get_if<WitnessV0KeyHash>(&inner)) return ToKeyID(*inner_wpkhash);
        }
        return CKeyID{};
    }
    if (const auto* taproot = std::get_if<WitnessV1Taproot>(&dest)) {
        TaprootSpendInfo spend_info;
        // A non-null tree root means script paths exist, so no single key stands for the output.
        if (provider.GetTaprootSpendInfo(*taproot, spend_info) && !spend_info.inner_key.IsNull() &&
            spend_info.tree_root.IsNull()) {
            // An x-only key does not record its parity, so more than one full key can match; the
            // first id whose public key the provider knows decides.
            for (const CKeyID& id : spend_info.inner_key.GetKeyIDs()) {
                CPubKey pubkey;
                if (provider.GetPublicKey(id, pubkey)) return pubkey.GetKeyId();
            }
        }
    }
    return CKeyID{};
}
