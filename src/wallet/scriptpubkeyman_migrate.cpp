// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Migration of legacy key data to descriptor key managers.

#include <wallet/scriptpubkeyman.h>

#include <crypto/hex_base.h>
#include <key_io.h>
#include <logging.h>
#include <outputtype.h>
#include <script/descriptor_keys.h>
#include <script/sign.h>
#include <tinyformat.h>
#include <util/check.h>

#include <limits>
#include <vector>

namespace wallet {

namespace {

/** A parsed descriptor text that must give exactly one descriptor. */
std::unique_ptr<Descriptor> ParseOne(const std::string& text)
{
    FlatSigningProvider keys;
    std::string error;
    auto descs{ParseDescriptor(text, keys, error, /*require_checksum=*/false)};
    // The text is built by this code, so a parse that gives no descriptor, or more than one,
    // counts as an internal error and throws; the parser's message is not passed on.
    CHECK_NONFATAL(descs.size() == 1);
    return std::move(descs.front());
}

/** Whether a descriptor's public text parses back (a descriptor that does not cannot be stored). */
bool ParsesBack(const Descriptor& desc)
{
    // Only whether the parse gives a result matters here; the keys and the error text it collects
    // are thrown away.
    FlatSigningProvider keys;
    std::string error;
    return !ParseDescriptor(desc.ToString(), keys, error, /*require_checksum=*/false).empty();
}

util::Error MigrationFault(const std::string& what) { return util::Error{Untranslated("Error: " + what)}; }

std::string ScriptHex(const CScript& script) { return HexStrOf(std::span{script.data(), script.size()}); }

util::Error StoppedByShutdown() { return util::Error{Untranslated("Error: the migration was stopped by a shutdown request")}; }

/** One branch of an HD chain that the migration describes as a ranged descriptor. */
struct ChainBranch {
    CKeyID seed_id;
    int branch; //!< 0 external, 1 internal
    // Passed on as the range end of the branch's descriptor, whose range starts at 0.
    uint32_t counter;
};

/** The branches the migration describes, in its order: the active chain first, then the inactive
 *  ones; each chain with a seed gives its external branch and, where the storage keeps split
 *  chains, its internal one. */
template <typename Chains>
std::vector<ChainBranch> BranchesToMigrate(const HDChainState& active, const Chains& inactive, bool split)
{
    // The map's key is not needed because each chain carries its own seed id. With split chains,
    // an active and one inactive chain, both seeded, give four entries: active 0, active 1,
    // inactive 0, inactive 1. Without the split they give two.
    std::vector<HDChainState> chains{active};
    for (const auto& [seed_id, chain] : inactive) chains.push_back(chain);
    std::vector<ChainBranch> out;
    for (const HDChainState& chain : chains) {
        // A wallet without an HD seed has a null id here. If no chain has a seed the result is
        // empty, and both callers then simply have nothing to loop over.
        if (chain.seed_id.IsNull()) continue;
        out.push_back({chain.seed_id, 0, chain.nExternalChainCounter});
        if (split) out.push_back({chain.seed_id, 1, chain.nInternalChainCounter});
    }
    return out;
}

} // namespace

util::Result<void> LegacyDataSPKM::CheckMigratable() const
{
    // MigrateToDescriptor calls this with m_lock already held, so the mutex must allow the same
    // thread to take it again.
    LOCK(m_lock);
    for (const ChainBranch& b : BranchesToMigrate(m_active_hd_chain, m_inactive_hd_chains, m_storage.CanSupportFeature(FEATURE_HD_SPLIT))) {
        // A counter equal to the limit still passes. MigrateToDescriptor runs this check before it
        // opens its transaction or derives a key, so a refusal here has written nothing.
        if (b.counter > MAX_DESCRIPTOR_RANGE_POSITIONS) {
            return util::Error{Untranslated(tinyformat::formatString(
                "Error: the %s key counter of an HD chain of this wallet reads %u, more keys than a descriptor wallet "
                "loads (at most %d); the wallet cannot be migrated",
                b.branch == 0 ? "external" : "internal", b.counter, MAX_DESCRIPTOR_RANGE_POSITIONS))};
        }
    }
    return {};
}

util::Result<MigrationData> LegacyDataSPKM::MigrateToDescriptor()
{
    LOCK(m_lock);
    if (m_storage.IsWalletLocked()) {
        return util::Error{Untranslated("Error: the wallet is locked; its private keys are needed to migrate it")};
    }
    if (util::Result<void> migratable{CheckMigratable()}; !migratable) return util::Error{util::ErrorString(migratable)};
    MigrationData out;
    // The ledger of the migration: legacy scripts that no new descriptor covers yet. Each step
    // below erases what it covers, and the transaction is committed only once the set is empty.
    ScriptSet remaining{ScriptsFromIndex()};

    std::set<CKeyID> loose_keys;
    for (const auto& [id, key] : m_keys) loose_keys.insert(id);
    for (const auto& [id, entry] : m_encrypted_keys) loose_keys.insert(id);
    // Keys derived from a known chain are dropped because that chain's ranged descriptor will
    // cover them. A key with path "m/0h/0h/5h" and the active seed's id is erased; a seed itself
    // (path "s" or "m"), an imported key without metadata, or a key of an unknown seed stays and
    // gets its own descriptor.
    for (auto it = loose_keys.begin(); it != loose_keys.end();) {
        const auto meta{m_key_meta.find(*it)};
        const bool from_known_chain{meta != m_key_meta.end() && meta->second.hdKeypath != "s" && meta->second.hdKeypath != "m" &&
                                    !meta->second.hd_seed_id.IsNull() &&
                                    (meta->second.hd_seed_id == m_active_hd_chain.seed_id ||
                                     m_inactive_hd_chains.contains(meta->second.hd_seed_id))};
        it = from_known_chain ? loose_keys.erase(it) : std::next(it);
    }

    WalletBatch batch{m_storage.GetWalletDatabase()};
    if (!batch.TxnBegin()) {
        LogWarning("Error generating descriptors for migration, cannot initialize db transaction");
        return util::Error{Untranslated("Error generating descriptors for migration, cannot initialize db transaction")};
    }
    // A refusal below (a fault, a shutdown request) drops what the transaction wrote at once.
    bool ended{false};
    // Reads the flag by reference at scope exit, so setting it just before the commit is enough to
    // disarm the guard.
    const auto abort_unless_ended{[&](WalletBatch* open) {
        if (!ended) (void)open->TxnAbort();
    }};
    // Used as a scope guard, not as an owner: the deleter never frees the batch, which lives on
    // the stack. It must be declared after the batch so that it runs while the batch still exists.
    const std::unique_ptr<WalletBatch, decltype(abort_unless_ended)> abort_guard{&batch, abort_unless_ended};

    // Rule A: every script of a new key-derived manager was owned by the legacy data, except the
    // segwit forms of a compressed key that the legacy data did not learn (implicit segwit off).
    const auto account = [&](DescriptorScriptPubKeyMan& spkm, bool compressed) -> util::Result<void> {
        int64_t checked{0};
        for (const CScript& script : spkm.ScriptsFromIndex()) {
            if (++checked % TOP_UP_INTERRUPT_STRIDE == 0 && m_storage.IsShutdownRequested()) return StoppedByShutdown();
            // Erasing doubles as the lookup. False means that the script was never in the legacy
            // set or that an earlier manager already claimed it; either way it must pass the
            // segwit exception below.
            const bool was_remaining{remaining.erase(script) > 0};
            if (spkm.IsMine(script) != ISMINE_SPENDABLE) return MigrationFault("a new descriptor does not own its script " + ScriptHex(script));
            if (was_remaining) {
                if (IsMine(script) != ISMINE_SPENDABLE) return MigrationFault("the output script " + ScriptHex(script) + " is not spendable");
                continue;
            }
            int version;
            std::vector<unsigned char> program;
            // A combo() of a compressed key gives P2PK, P2PKH, P2WPKH and P2SH-P2WPKH scripts, and
            // only the last two may be unknown to the legacy data. The version is read only after
            // the extraction succeeds, as it is unset otherwise.
            const bool segwit_form{script.IsScriptHashOutput() ||
                                   (script.ExtractWitnessProgram(version, program) && version == 0 && program.size() == 20)};
            if (g_implicit_segwit.load() || !compressed || !segwit_form) {
                return MigrationFault("the output script " + ScriptHex(script) + " is not one of the legacy wallet's");
            }
        }
        return {};
    };
    // Null when a shutdown request stopped the derivation: the migration then fails and is rolled
    // back, rather than keeping a range cut short.
    const auto make_manager = [&](std::shared_ptr<Descriptor> desc, int64_t time, int32_t range_end,
                                  const std::vector<CKey>& keys) -> std::unique_ptr<DescriptorScriptPubKeyMan> {
        auto spkm{std::make_unique<DescriptorScriptPubKeyMan>(m_storage, WalletDescriptor{std::move(desc), time, 0, range_end, 0}, 0)};
        {
            // The private keys go in before the top-up because the chain descriptors use hardened
            // steps, which cannot be derived from a public key.
            LOCK(spkm->cs_descriptor_manager);
            for (const CKey& key : keys) (void)spkm->AddDescriptorKeyWithDB(batch, key, key.DerivePublicKey());
        }
        if (!spkm->TopUpWithDB(batch) && m_storage.IsShutdownRequested()) return nullptr;
        return spkm;
    };

    for (const CKeyID& id : loose_keys) {
        CKey key;
        if (!GetPrivateKey(id, key)) return MigrationFault("a private key of the wallet cannot be read");
        const CPubKey pubkey{key.DerivePublicKey()};
        std::string origin;
        KeyOrigin info;
        // With a known origin the text reads like combo([fingerprint/0h/0h/5h]pubkey), which keeps
        // the key's derivation path in the descriptor; without one it is just combo(pubkey).
        if (GetKeyOriginInfo(id, info)) {
            origin = "[" + HexStrOf(std::span{info.master_fingerprint}) + FormatKeyPath(info.path, /*apostrophe=*/false) + "]";
        }
        const auto meta{m_key_meta.find(id)};
        // A key without metadata gets time 0, the earliest possible, so no later birth time is
        // claimed for it.
        const int64_t time{meta != m_key_meta.end() ? meta->second.nCreateTime : 0};
        auto spkm{make_manager(ParseOne("combo(" + origin + HexStrOf(pubkey.bytes()) + ")"), time, 0, {key})};
        if (!spkm) return StoppedByShutdown();
        if (auto res{account(*spkm, key.IsCompressed())}; !res) return util::Error{util::ErrorString(res)};
        out.descriptor_key_managers.push_back(std::move(spkm));
    }

    for (const ChainBranch& b : BranchesToMigrate(m_active_hd_chain, m_inactive_hd_chains, m_storage.CanSupportFeature(FEATURE_HD_SPLIT))) {
        CKey seed;
        if (!GetPrivateKey(b.seed_id, seed)) return MigrationFault("the seed of an HD chain cannot be read");
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed.begin(), seed.size()});
        const std::string text{"combo(" + EncodeExtendedPublicKey(master.ToPublic()) + "/0h/" + std::to_string(b.branch) + "h/*h)"};
        // The cap keeps the cast to a signed type in range: 3000000000 would become 2147483647.
        // CheckMigratable has already refused counters above the descriptor limit.
        auto spkm{make_manager(ParseOne(text), 0, static_cast<int32_t>(std::min<uint32_t>(b.counter, std::numeric_limits<int32_t>::max())),
                               {master.m_key})};
        if (!spkm) return StoppedByShutdown();
        // Keys derived from an extended key are always compressed.
        if (auto res{account(*spkm, /*compressed=*/true)}; !res) return util::Error{util::ErrorString(res)};
        out.descriptor_key_managers.push_back(std::move(spkm));
    }

    // Without an active seed the master key in the result keeps its default value.
    if (!m_active_hd_chain.seed_id.IsNull()) {
        CKey seed;
        if (!GetPrivateKey(m_active_hd_chain.seed_id, seed)) return MigrationFault("the seed of the active HD chain cannot be read");
        out.master_ext_key.SetFromSeed(std::span<const unsigned char>{seed.begin(), seed.size()});
    }

    const auto script_time = [&](const CScript& script) EXCLUSIVE_LOCKS_REQUIRED(m_lock) {
        const auto it{m_script_meta.find(ComputeScriptId(script))};
        return it != m_script_meta.end() ? it->second.nCreateTime : int64_t{0};
    };
    // What is left was covered by no key or chain descriptor, so a descriptor is inferred from
    // each script itself. A pass takes the first script and erases all that its descriptor
    // produces.
    while (!remaining.empty()) {
        const CScript script{*remaining.begin()};
        const int64_t time{script_time(script)};
        const auto provider{SolvingProviderForScript(script)};
        std::shared_ptr<Descriptor> desc{InferDescriptorFromScript(script, *provider)};
        if (!desc || !ParsesBack(*desc)) {
            // Nothing the wallet owns is dropped on the way: the migration fails instead.
            return MigrationFault("the output script " + ScriptHex(script) + " has no descriptor that can be stored");
        }
        std::vector<CScript> scripts;
        FlatSigningProvider expanded;
        // The empty provider means that the expansion works from public data alone. It yields the
        // scripts and, through the origins, the ids of the keys involved.
        if (!desc->ExpandScripts(0, SigningProvider{}, scripts, expanded)) {
            return MigrationFault("the descriptor of the output script " + ScriptHex(script) + " does not expand");
        }
        std::set<CKeyID> key_ids;
        for (const auto& [id, origin] : expanded.m_origins) key_ids.insert(id);

        std::string with_keys;
        // If the wallet may hold private keys but cannot supply them for this descriptor, only its
        // text is recorded as watched. Otherwise it gets a manager here, which includes every
        // descriptor of a wallet with private keys disabled.
        if (!desc->ToStringWithPrivateKeys(*this, with_keys) && !m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
            out.watched_descriptors.emplace_back(desc->ToString(), time);
            FlatSigningProvider fresh;
            (void)desc->ExpandScripts(0, fresh, scripts, fresh);
        } else {
            std::vector<CKey> keys;
            for (const CKeyID& id : key_ids) {
                CKey key;
                // A key that cannot be read is skipped, not treated as a failure, so the manager
                // may hold only some of the descriptor's keys, or none.
                if (GetPrivateKey(id, key)) keys.push_back(key);
            }
            auto spkm{make_manager(desc, time, 0, keys)};
            if (!spkm) return StoppedByShutdown();
            const ScriptSet owned{spkm->ScriptsFromIndex()};
            // Replaces the expansion at position 0 with all that the manager really owns, so the
            // check below covers every script it would claim.
            scripts.assign(owned.begin(), owned.end());
            out.descriptor_key_managers.push_back(std::move(spkm));
        }
        for (const CScript& produced : scripts) {
            // If a descriptor produces A and B but B was already claimed, the erase returns 0 and
            // the whole migration fails. Watch-only ownership is enough here, unlike in the
            // account step, which demands spendable scripts.
            if (remaining.erase(produced) == 0 || IsMine(produced) == ISMINE_NO) {
                return MigrationFault("the output script " + ScriptHex(produced) + " would be migrated twice or is not the wallet's");
            }
        }
    }

    // Script-hash outputs that the wallet can solve but does not own, such as a multisig with some
    // keys missing, are recorded as text only. As they are not owned, one that cannot be described
    // is skipped instead of failing the migration.
    for (const CScript& script : CandidateScripts()) {
        if (!script.IsScriptHashOutput() && !script.IsWitnessScriptHashOutput()) continue;
        if (IsMine(script) != ISMINE_NO) continue;
        SigningData sigdata;
        if (!CanSolveScript(script, sigdata)) continue;
        const auto provider{SolvingProviderForScript(script)};
        const auto desc{InferDescriptorFromScript(script, *provider)};
        if (!desc || !desc->IsSolvable() || !ParsesBack(*desc)) continue;
        out.solvable_descriptors.emplace_back(desc->ToString(), script_time(script));
    }

    // Set before the commit, so the guard does not abort a transaction that has been handed to it,
    // even when the commit reports failure.
    ended = true;
    if (!batch.TxnCommit()) {
        LogWarning("Error generating descriptors for migration, cannot commit db transaction");
        return util::Error{Untranslated("Error generating descriptors for migration, cannot commit db transaction")};
    }
    return out;
}

// The migration leaves the legacy records in place; they go only through this separate call, in a
// transaction of its own. It erases database records and does not touch the key maps in memory.
bool LegacyDataSPKM::DeleteRecords()
{
    return RunWithinTxn(m_storage.GetWalletDatabase(), "delete legacy records", [&](WalletBatch& batch) {
        LOCK(m_lock);
        return batch.EraseRecordTypes(WALLET_LEGACY_RECORD_TYPES);
    });
}

} // namespace wallet
