// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/scriptpubkeyman.h>

#include <chainparams.h>
#include <psbt_signing.h>
#include <script/sign.h>
#include <script/solver.h>
#include <streams.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/time.h>

#include <optional>
#include <stdexcept>

namespace wallet {
namespace {
/** The text of a record the file refused, naming what the disk refused where that is known. */
std::string WriteFailedText(const char* func, const char* what)
{
    // With no recorded disk error the text ends after the step, as in "TopUpWithDB: writing cache
    // items failed"; with one, ": " and its cause follow.
    std::string text{std::string{func} + ": " + what};
    if (const int err{LastWriteFailure()}; err != 0) text += ": " + WriteFailureCause(err);
    return text;
}
} // namespace

// ---- Interface defaults ---------------------------------------------------------------------

util::Result<OutputDestination> ScriptPubKeyMan::GetNewDestination(OutputType /*type*/)
{
    return util::Error{Untranslated("Not supported")};
}

util::Result<OutputDestination> ScriptPubKeyMan::TakeReservedDestination(OutputType /*type*/, bool /*internal*/, int64_t& /*index*/,
                                                                         KeyPoolEntry& /*keypool*/)
{
    return util::Error{Untranslated("Not supported")};
}

// The default answers with the current time, so a manager that keeps no pool never looks as if it
// held an old key.
std::optional<int64_t> ScriptPubKeyMan::OldestKeyPoolTime() const { return NodeTimeSeconds(); }

// ---- Generic message signing ----------------------------------------------------------------

SigningResult SignGenericMessage(MessageSignatureFormat format, const SigningProvider& provider,
                                 const std::string& message, const OutputDestination& dest, std::string& signature)
{
    // The legacy format signs a text hash with one key and never comes here; SignMessageForKey
    // sends only the other formats on.
    Assert(format != MessageSignatureFormat::LEGACY);
    MessageVerifyResult unused{MessageVerifyResult::PROOF_INVALID};
    const auto txs{BuildMessageProofTransactions(dest, message, unused)};
    if (!txs) return SigningResult::SIGN_FAILED;

    // Works as in BIP 322: a virtual transaction pays the address's script, a second one spends
    // it, and the signature for that spend is the proof. Neither is meant for the chain, so the
    // coin is built by hand from the first one's only relevant output, with height 0 and no
    // coinbase mark.
    CMutableTransaction to_sign{txs->to_sign};
    std::map<COutPoint, Coin> coins;
    coins.emplace(to_sign.vin.at(0).prevout, Coin{txs->to_spend.vout.at(0), /*height=*/0, /*coinbase=*/false});
    std::map<int, bilingual_str> errors;
    // The legacy hash mode is fixed here, whatever WalletSigningHashMode would choose for ordinary
    // spends, so a message proof does not change with that setting.
    if (!SignTransactionInputs(to_sign, provider, coins, SIGHASH_ALL, errors, /*inputs_amount_sum=*/nullptr,
                               SigningHashMode::LEGACY)) {
        return SigningResult::SIGN_FAILED;
    }

    DataStream out;
    const CTxIn& input{to_sign.vin.at(0)};
    // The simple form is the witness stack alone, which is enough only when the input has nothing
    // else. If scriptSig is filled, as for a P2PKH or a P2SH-wrapped address, the stack would lose
    // part of the proof, so a request for the simple form then falls through to the whole
    // transaction.
    if (format == MessageSignatureFormat::SIMPLE && input.scriptSig.empty() && !input.scriptWitness.IsNull()) {
        out << input.scriptWitness.stack;
    } else {
        out << TX_WITH_WITNESS(to_sign);
    }
    signature = Base64Encode(std::span{reinterpret_cast<const unsigned char*>(out.data()), out.size()});
    return SigningResult::NO_ERROR;
}

// ---- Descriptor key manager: descriptor, scripts and addresses --------------------------------

DescriptorScriptPubKeyMan::DescriptorScriptPubKeyMan(WalletStorage& storage, int64_t keypool_size)
    : ScriptPubKeyMan{storage}, m_target_pool_size{keypool_size}
{
}

// Only the descriptor is stored here. The script index stays empty, and IsMine answers no for
// every script, until a top-up or the loading of a cache derives the range.
DescriptorScriptPubKeyMan::DescriptorScriptPubKeyMan(WalletStorage& storage, const WalletDescriptor& descriptor,
                                                     int64_t keypool_size)
    : ScriptPubKeyMan{storage}, m_target_pool_size{keypool_size}, m_wallet_descriptor{descriptor}
{
}

OwnershipType DescriptorScriptPubKeyMan::IsMine(const CScript& script) const
{
    LOCK(cs_descriptor_manager);
    return m_script_index.contains(script) ? ISMINE_SPENDABLE : ISMINE_NO;
}

OwnershipType DescriptorScriptPubKeyMan::IsMineAt(const CScript& script, const ScriptPlace& place) const
{
    LOCK(cs_descriptor_manager);
    // Scripts leave the index only when it is emptied, which starts a new generation.
    if (place.epoch == m_index_epoch) return ISMINE_SPENDABLE;
    // A place from an earlier generation says nothing about the present index, so the script
    // itself is looked up. An outdated place therefore costs a lookup but does not change the
    // answer.
    return m_script_index.contains(script) ? ISMINE_SPENDABLE : ISMINE_NO;
}

bool DescriptorScriptPubKeyMan::IsHierarchical() const
{
    LOCK(cs_descriptor_manager);
    // The descriptor is null until one is loaded or generated, hence the test before the call.
    return m_wallet_descriptor.descriptor && m_wallet_descriptor.descriptor->IsRange();
}

bool DescriptorScriptPubKeyMan::CanHandOutAddresses(bool /*internal*/)
{
    LOCK(cs_descriptor_manager);
    const auto& desc{m_wallet_descriptor.descriptor};
    // A manager with private keys can extend its range, so it may hand out addresses even when
    // next_index has reached range_end. One without them is held to what is left: with range_end
    // 1000, next_index 999 still passes and 1000 does not.
    return desc && desc->IsSingleType() && desc->IsRange() &&
           (HasPrivateKeys() || m_wallet_descriptor.next_index < m_wallet_descriptor.range_end);
}

unsigned int DescriptorScriptPubKeyMan::KeyPoolSize() const
{
    LOCK(cs_descriptor_manager);
    // Counts the positions not yet handed out: range_end is exclusive, so with range_end 1000 and
    // next_index 10 the pool holds 990.
    return static_cast<unsigned int>(m_wallet_descriptor.range_end - m_wallet_descriptor.next_index);
}

int64_t DescriptorScriptPubKeyMan::FirstKeyTime() const
{
    LOCK(cs_descriptor_manager);
    return m_wallet_descriptor.creation_time;
}

uint256 DescriptorScriptPubKeyMan::KeyManagerId()
{
    LOCK(cs_descriptor_manager);
    return m_wallet_descriptor.id;
}

int32_t DescriptorScriptPubKeyMan::CachedRangeEnd() const
{
    // The chain scan asks while the scheduler's and the commands' top-ups extend the range.
    LOCK(cs_descriptor_manager);
    // The end is exclusive, like range_end. With nothing cached m_max_cached_index is -1 and the
    // answer is 0; with positions up to 999 cached it is 1000.
    return m_max_cached_index + 1;
}

// Walks the whole index, since it is keyed by script and not by position. The bound is inclusive,
// so passing an earlier result of CachedRangeEnd yields just the scripts of positions cached since
// then.
ScriptSet DescriptorScriptPubKeyMan::ScriptsFromIndex(int32_t minimum_index) const
{
    LOCK(cs_descriptor_manager);
    ScriptSet scripts;
    for (const auto& [script, index] : m_script_index) {
        if (index >= minimum_index) scripts.insert(script);
    }
    return scripts;
}

bool DescriptorScriptPubKeyMan::WriteDescriptorRecord()
{
    WalletBatch batch{m_storage.GetWalletDatabase()};
    return batch.WriteDescriptorRecord(m_wallet_descriptor.id, m_wallet_descriptor);
}

/** A provider holding the private keys of `keys`. */
static FlatSigningProvider ProviderWithKeys(std::map<CKeyID, CKey> keys)
{
    FlatSigningProvider provider;
    provider.m_keys = std::move(keys);
    return provider;
}

// Extends the cached range so that `size` positions, or the configured pool size when `size` is 0,
// lie ahead of next_index. Each new position goes into the indexes, the provider cache and the
// batch, and the record with the new range is written last. False means it stopped early, for a
// missing descriptor, a shutdown or a position that could not be derived; a refused write throws.
// The transaction, if there is one, belongs to the caller.
bool DescriptorScriptPubKeyMan::TopUpWithDB(WalletBatch& batch, unsigned int size)
{
    LOCK(cs_descriptor_manager);
    if (!m_wallet_descriptor.descriptor) return false;
    // In 64 bits: a pool size past the 32-bit range (-keypool) must not wrap to zero or below, which
    // would leave a range that starts past 0 and is still empty where it was.
    const int64_t target{std::max<int64_t>(size == 0 ? m_target_pool_size : int64_t{size}, 0)};

    // Memory as it was, for a top-up that fails part way (a refused write).
    TopUpState before{SaveTopUpState(/*with_cache=*/false)};

    int32_t new_range_end;
    if (m_wallet_descriptor.descriptor->IsRange()) {
        // Computed in 64 bits: a huge pool size must not wrap the end below the start.
        const int64_t wanted{int64_t{m_wallet_descriptor.next_index} + target};
        const int64_t bound{int64_t{m_wallet_descriptor.range_start} + m_max_range_positions};
        new_range_end = static_cast<int32_t>(std::clamp<int64_t>(
            std::max<int64_t>(m_wallet_descriptor.range_end, std::min(wanted, bound)), 0, std::numeric_limits<int32_t>::max()));
    } else {
        // A descriptor without a wildcard has one position, so its range is forced to [0, 1)
        // whatever the pool size, and the loop below runs at most once, for i = 0.
        new_range_end = 1;
        m_wallet_descriptor.range_start = 0;
        m_wallet_descriptor.range_end = 1;
    }

    // While the wallet is locked this provider has no decrypted keys. Positions the cache can
    // derive still work; those that need a private key, such as a hardened step not yet cached,
    // make the loop return false.
    const FlatSigningProvider keys_provider{ProviderWithKeys(GetKeys())};
    const uint256 id{KeyManagerId()};
    ScriptPlaces new_scripts;
    // The cache starts at the range start: the positions below a far range are not the wallet's and
    // deriving them would cost work that grows with the start, not the span.
    const int32_t first{std::max(m_max_cached_index + 1, m_wallet_descriptor.range_start)};
    // The cache can be large, so it is copied only when the loop will run. Otherwise nothing below
    // changes it and the restore leaves it alone.
    if (first < new_range_end) before.cache = m_wallet_descriptor.cache;
    try {
        for (int32_t i = first; i < new_range_end; ++i) {
            // The test falls on the last position of each stride, before that position is derived.
            // With a stride of 100 and first = 0 it first runs at i = 99, when 0 to 98 are
            // complete, so stopping here leaves no position half done.
            if ((i - first) % TOP_UP_INTERRUPT_STRIDE == TOP_UP_INTERRUPT_STRIDE - 1 && m_storage.IsShutdownRequested()) {
                // Stop with the range ending where the written cache ends, so the record stays loadable.
                if (m_max_cached_index >= m_wallet_descriptor.range_end) {
                    // Reached only when positions past the recorded end have been cached. If the
                    // record ended at 1000 and the loop got to 1098, the end becomes 1099, one
                    // past the last cached position.
                    const int32_t stored_end{m_wallet_descriptor.range_end};
                    m_wallet_descriptor.range_end = m_max_cached_index + 1;
                    // The range in memory stays the file's when the record could not be written.
                    if (!batch.WriteDescriptorRecord(id, m_wallet_descriptor)) m_wallet_descriptor.range_end = stored_end;
                }
                // The scripts found so far are in the index already, so the wallet is told of them
                // even though the top-up was cut short.
                m_storage.OnKeyManagerToppedUp(new_scripts, this);
                return false;
            }
            FlatSigningProvider out_keys;
            std::vector<CScript> scripts;
            DescriptorCache temp_cache;
            // The cache is tried first because it needs no private keys and costs less. Only the
            // full expansion fills temp_cache, so when the cache was enough the merge below has
            // nothing new to write.
            if (!m_wallet_descriptor.descriptor->ExpandScriptsFromCache(i, m_wallet_descriptor.cache, scripts, out_keys)) {
                if (!m_wallet_descriptor.descriptor->ExpandScripts(i, keys_provider, scripts, out_keys, &temp_cache)) {
                    return false;
                }
            }
            for (const CScript& script : scripts) {
                new_scripts.insert_or_assign(script, ScriptPlace{i, m_index_epoch});
                m_script_index[script] = i;
            }
            // emplace keeps the first entry, so a public key that recurs at every position, such
            // as one without a wildcard, stays filed under the lowest position it was seen at. The
            // script index above behaves otherwise: there a later position replaces an earlier
            // one.
            for (const auto& [keyid, pubkey] : out_keys.m_pubkeys) {
                m_pubkey_index.emplace(pubkey, i);
            }
            // An origin entry holds a public key beside its path, and these keys are indexed too,
            // so that ProviderForPubKey finds a position by either list.
            for (const auto& [keyid, origin] : out_keys.m_origins) {
                m_pubkey_index.emplace(origin.first, i);
            }
            const DescriptorCache new_items{m_wallet_descriptor.cache.MergeAndDiff(temp_cache)};
            if (!batch.WriteDescriptorCache(id, new_items)) {
                throw std::runtime_error(WriteFailedText(__func__, "writing cache items failed"));
            }
            // Moves from out_keys, so this has to come after the two loops that read it.
            m_provider_cache.insert_or_assign(i, std::move(out_keys));
            // Raised only once the position is indexed and its cache items are accepted by the
            // batch. The next top-up starts from this number, so raising it sooner would let a
            // failed position be skipped.
            m_max_cached_index = i;
        }
        m_wallet_descriptor.range_end = new_range_end;
        // The record carries the range: without it the file would end the range before the cache written above.
        if (!batch.WriteDescriptorRecord(id, m_wallet_descriptor)) {
            throw std::runtime_error(WriteFailedText(__func__, "writing descriptor failed"));
        }
    } catch (...) {
        // Memory has to match the file before the exception leaves, since callers such as
        // GetNewDestination catch it and carry on with this manager.
        RestoreTopUpState(std::move(before));
        throw;
    }

    // Every position of the range is cached; an empty range (a pool size of 0) caches none.
    Assert(m_wallet_descriptor.range_end <= m_wallet_descriptor.range_start ||
           m_wallet_descriptor.range_end - 1 == m_max_cached_index);

    // Sent after the record is accepted, so a refused write does not announce scripts that the
    // restore has just removed from the index.
    m_storage.OnKeyManagerToppedUp(new_scripts, this);
    OnCanGetAddressesChanged();
    return true;
}

// The cache is copied only on request; TopUpWithDB asks for none and adds it later if needed,
// while TopUpKeys must have it from the start because its commit can fail after all the work is
// done.
DescriptorScriptPubKeyMan::TopUpState DescriptorScriptPubKeyMan::SaveTopUpState(bool with_cache) const
{
    TopUpState state{m_max_cached_index, m_wallet_descriptor.range_start, m_wallet_descriptor.range_end, std::nullopt};
    if (with_cache) state.cache = m_wallet_descriptor.cache;
    return state;
}

// Undoes a top-up by position: since a top-up adds only positions above the saved
// m_max_cached_index, dropping everything above it leaves the earlier entries. With 999 saved and
// 1000 to 1049 added, those fifty go. A state without a cache leaves the present cache in place.
// The caller must hold cs_descriptor_manager.
void DescriptorScriptPubKeyMan::RestoreTopUpState(TopUpState state)
{
    const int32_t kept{state.max_cached_index};
    std::erase_if(m_script_index, [&](const auto& entry) { return entry.second > kept; });
    std::erase_if(m_pubkey_index, [&](const auto& entry) { return entry.second > kept; });
    m_provider_cache.erase(m_provider_cache.upper_bound(kept), m_provider_cache.end());
    if (state.cache) m_wallet_descriptor.cache = std::move(*state.cache);
    m_max_cached_index = kept;
    m_wallet_descriptor.range_start = state.range_start;
    m_wallet_descriptor.range_end = state.range_end;
}

// Runs TopUpWithDB inside one database transaction, so that the cache items and the record that
// covers them reach the file together. The lock is taken again inside, which the recursive mutex
// allows, and is held until the commit so that no other thread sees a state that may still be
// taken back.
bool DescriptorScriptPubKeyMan::TopUpKeys(unsigned int size)
{
    LOCK(cs_descriptor_manager);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    if (!batch.TxnBegin()) return false;
    // A commit that fails takes back what the top-up put in memory, as a write that fails does.
    TopUpState before{SaveTopUpState(/*with_cache=*/true)};
    const bool res{TopUpWithDB(batch, size)};
    // A false result is committed as well: an interrupted top-up has written cache items and a
    // matching shorter range, and these are worth keeping.
    if (!batch.TxnCommit()) {
        RestoreTopUpState(std::move(before));
        throw std::runtime_error(tinyformat::formatString("Error during descriptors keypool top up. Cannot commit changes for wallet %s",
                                           m_storage.GetLogDisplayName()));
    }
    return res;
}

// Hands out the script at next_index and moves the index on by one. The order is: refill the pool,
// check that the position lies inside the range, derive it from the cache, write the advanced
// index, and only then return the address. Every refusal on the way leaves next_index as it was.
util::Result<OutputDestination> DescriptorScriptPubKeyMan::GetNewDestination(OutputType type)
{
    if (!CanHandOutAddresses()) {
        return util::Error{TranslateLiteral("No addresses available")};
    }
    LOCK(cs_descriptor_manager);
    const std::optional<OutputType> desc_type{m_wallet_descriptor.descriptor->DeriveOutputType()};
    if (!desc_type) {
        // A single-type ranged descriptor whose scripts have no one address type (a raw() or
        // miniscript form): it cannot serve as an address source.
        return util::Error{Untranslated("Descriptor has no address type")};
    }
    // A mismatch means the caller asked the wrong manager, which is a programming error and not a
    // user's, so it throws where the other failures return an error.
    if (*desc_type != type) {
        throw std::runtime_error(std::string(__func__) +
                                 ": Types are inconsistent. Stored type does not match type of newly generated address");
    }

    // A refusal this thread met before is not this hand-out's to name.
    LastWriteFailure() = 0;
    try {
        // A refill that cannot be written does not keep an address already in the pool from being handed out.
        (void)TopUpKeys();
    } catch (const std::exception& e) {
        WalletLogPrintf("%s: %s\n", __func__, e.what());
    }
    try {
        if (m_wallet_descriptor.range_end <= m_max_cached_index && !TopUpKeys(1)) {
            return util::Error{TranslateLiteral("Error: Keypool ran out, please call keypoolrefill first")};
        }
    } catch (const std::exception& e) {
        WalletLogPrintf("%s: %s\n", __func__, e.what());
        return util::Error{WithWriteFailureCause(TranslateLiteral("Error: the new address could not be written to the wallet"))};
    }
    // The cache could derive a position outside the range (past a top-up stopped at the range bound,
    // below the range start), but the wallet would not recognise payments to it: only indexed
    // positions are handed out.
    if (m_wallet_descriptor.next_index < m_wallet_descriptor.range_start ||
        m_wallet_descriptor.next_index >= m_wallet_descriptor.range_end) {
        return util::Error{TranslateLiteral("Error: Keypool ran out, please call keypoolrefill first")};
    }

    std::vector<CScript> scripts;
    FlatSigningProvider out_keys;
    // The cache alone is used, so an address can be handed out while the wallet is locked, as long
    // as its position was derived before.
    if (!m_wallet_descriptor.descriptor->ExpandScriptsFromCache(m_wallet_descriptor.next_index, m_wallet_descriptor.cache,
                                                                scripts, out_keys) ||
        scripts.empty()) {
        return util::Error{TranslateLiteral("Error: Keypool ran out, please call keypoolrefill first")};
    }
    OutputDestination dest;
    // A descriptor may give several scripts for one position; the address handed out comes from
    // the first.
    if (!ScriptToDestination(scripts.front(), dest)) {
        return util::Error{TranslateLiteral("Error: Cannot extract destination from the generated scriptpubkey")};
    }
    // Handed out only once the file holds the next index: else a restart would hand it out again.
    ++m_wallet_descriptor.next_index;
    if (!WriteDescriptorRecord()) {
        --m_wallet_descriptor.next_index;
        return util::Error{WithWriteFailureCause(TranslateLiteral("Error: the new address could not be written to the wallet"))};
    }
    return dest;
}

util::Result<OutputDestination> DescriptorScriptPubKeyMan::TakeReservedDestination(OutputType type, bool /*internal*/,
                                                                                   int64_t& index, KeyPoolEntry& /*keypool*/)
{
    // Held across both steps so that no other thread can hand out an address in between; after a
    // success next_index - 1 is then the very position just taken.
    LOCK(cs_descriptor_manager);
    auto result{GetNewDestination(type)};
    index = m_wallet_descriptor.next_index - 1;
    return result;
}

void DescriptorScriptPubKeyMan::ReturnReservedDestination(int64_t index, bool /*internal*/, const OutputDestination& /*addr*/)
{
    LOCK(cs_descriptor_manager);
    // Only the most recently handed-out index can come back; while the file keeps the later index
    // memory does too (the returned address is then skipped, never handed out twice).
    if (index == int64_t{m_wallet_descriptor.next_index} - 1) {
        --m_wallet_descriptor.next_index;
        if (!WriteDescriptorRecord()) {
            ++m_wallet_descriptor.next_index;
            WalletLogPrintf("Unable to write the returned address's index %d\n", index);
        }
    }
    OnCanGetAddressesChanged();
}

// Called for a script seen in use. Every position up to and including the script's own is then
// treated as handed out, and the skipped destinations are returned to the caller. With next_index
// 5 and a script at 8, the result lists 5, 6, 7 and 8 and next_index becomes 9. A script below
// next_index, or one that is not in the index, yields an empty list.
std::vector<UsedDestination> DescriptorScriptPubKeyMan::MarkUnusedAddresses(const CScript& script)
{
    LOCK(cs_descriptor_manager);
    std::vector<UsedDestination> result;
    if (IsMine(script) != ISMINE_NO) {
        // The test above guarantees the entry exists; without it the subscript would insert the
        // foreign script at position 0 and make it count as the wallet's.
        const int32_t index{m_script_index[script]};
        if (index >= m_wallet_descriptor.next_index) {
            WalletLogPrintf("%s: Detected a used keypool item at index %d, mark all keypool items up to this item as used\n",
                            __func__, index);
            while (m_wallet_descriptor.next_index <= index) {
                std::vector<CScript> scripts;
                FlatSigningProvider out_keys;
                if (!m_wallet_descriptor.descriptor->ExpandScriptsFromCache(m_wallet_descriptor.next_index,
                                                                            m_wallet_descriptor.cache, scripts, out_keys) ||
                    scripts.empty()) {
                    throw std::runtime_error(std::string(__func__) + ": Unable to expand descriptor from cache");
                }
                OutputDestination dest;
                (void)ScriptToDestination(scripts.front(), dest);
                // The second field is left empty, as this manager does not know whether the
                // address was for change.
                result.push_back({dest, std::nullopt});
                ++m_wallet_descriptor.next_index;
            }
        }
        // Besides refilling the pool, a successful top-up writes the descriptor record, and with
        // it the next_index moved by the loop, which has not been written on its own.
        if (!TopUpKeys()) {
            WalletLogPrintf("%s: Topping up keypool failed (locked wallet)\n", __func__);
        }
    }
    return result;
}

bool DescriptorScriptPubKeyMan::SetupDescriptorGeneration(WalletBatch& batch, const ExtendedPrivateKey& master_key,
                                                          OutputType addr_type, bool internal)
{
    LOCK(cs_descriptor_manager);
    Assert(m_storage.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    // A manager that already has a descriptor is left untouched, so the keys and range it holds
    // cannot be replaced by a new generation.
    if (m_wallet_descriptor.descriptor) return false;

    m_provider_cache.clear();
    // The descriptor comes first because the key record below is filed under its id. The key in
    // turn must be in place before the top-up, which needs it for the hardened steps of a cache
    // that is still empty.
    m_wallet_descriptor = BuildDefaultDescriptor(master_key.ToPublic(), addr_type, internal);
    if (!AddDescriptorKeyWithDB(batch, master_key.m_key, master_key.m_key.DerivePublicKey())) {
        throw std::runtime_error(std::string(__func__) + ": writing descriptor master private key failed");
    }
    if (!batch.WriteDescriptorRecord(m_wallet_descriptor.id, m_wallet_descriptor)) {
        throw std::runtime_error(WriteFailedText(__func__, "writing descriptor failed"));
    }
    (void)TopUpWithDB(batch);
    m_storage.ClearBlankFlag(batch);
    return true;
}

void DescriptorScriptPubKeyMan::UpgradeDescriptorCache()
{
    LOCK(cs_descriptor_manager);
    // Filling in the hardened keys needs the private keys, so a locked wallet is skipped here and
    // has to call again once unlocked. The flag and the check below make a repeated call cheap.
    if (m_storage.IsWalletLocked() || m_storage.IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED)) return;
    if (!m_wallet_descriptor.cache.GetLastHardenedExtPubKeys().empty()) return;
    if (!m_wallet_descriptor.descriptor) return;

    const FlatSigningProvider keys_provider{ProviderWithKeys(GetKeys())};
    FlatSigningProvider out_keys;
    std::vector<CScript> scripts;
    DescriptorCache temp_cache;
    // Position 0 is enough: the last hardened key lies above the wildcard and is shared by all
    // positions. The scripts and keys of this expansion are dropped and only temp_cache is used.
    if (!m_wallet_descriptor.descriptor->ExpandScripts(0, keys_provider, scripts, out_keys, &temp_cache)) {
        throw std::runtime_error("Unable to expand descriptor");
    }
    const DescriptorCache new_items{m_wallet_descriptor.cache.MergeAndDiff(temp_cache)};
    WalletBatch batch{m_storage.GetWalletDatabase()};
    if (!batch.WriteDescriptorCache(m_wallet_descriptor.id, new_items)) {
        throw std::runtime_error(WriteFailedText(__func__, "writing cache items failed"));
    }
}

bool DescriptorScriptPubKeyMan::HoldsWalletDescriptor(const WalletDescriptor& desc) const
{
    LOCK(cs_descriptor_manager);
    // A null id stands for no descriptor, so two managers that both lack one are not taken for the
    // same.
    return !m_wallet_descriptor.id.IsNull() && !desc.id.IsNull() && m_wallet_descriptor.id == desc.id;
}

bool DescriptorScriptPubKeyMan::CanReplaceWalletDescriptor(const WalletDescriptor& desc, std::string& error) const
{
    LOCK(cs_descriptor_manager);
    if (!HoldsWalletDescriptor(desc)) {
        error = "can only update matching descriptor";
        return false;
    }
    // The new range may grow at either end but must cover the present one, or scripts already
    // given out would no longer be recognised. Against [0, 1000), a new [0, 2000) is accepted and
    // [0, 500) refused. The message shows the last position and not the exclusive end, hence 999
    // for 1000.
    if (desc.descriptor->IsRange() &&
        (desc.range_start > m_wallet_descriptor.range_start || desc.range_end < m_wallet_descriptor.range_end)) {
        error = tinyformat::formatString("new range must include current range = [%d,%d]", m_wallet_descriptor.range_start,
                          m_wallet_descriptor.range_end - 1);
        return false;
    }
    return true;
}

void DescriptorScriptPubKeyMan::UpdateWalletDescriptor(WalletDescriptor& descriptor)
{
    LOCK(cs_descriptor_manager);
    std::string error;
    if (!CanReplaceWalletDescriptor(descriptor, error)) {
        throw std::runtime_error(std::string(__func__) + ": " + error);
    }
    // This empties the indexes, so the caller has to top up, or load the cache, before the manager
    // recognises its scripts again.
    ReplaceWalletDescriptor(descriptor);
    OnFirstKeyTimeChanged(this, m_wallet_descriptor.creation_time);
}

// Swaps the descriptor and drops all that was derived from the old one. Raising the epoch makes
// every ScriptPlace handed out before fail its comparison, and -1 makes the next top-up start at
// the new range start. The caller must hold cs_descriptor_manager.
void DescriptorScriptPubKeyMan::ReplaceWalletDescriptor(const WalletDescriptor& descriptor)
{
    m_pubkey_index.clear();
    m_script_index.clear();
    ++m_index_epoch;
    m_max_cached_index = -1;
    m_provider_cache.clear();
    m_wallet_descriptor = descriptor;
}

void DescriptorScriptPubKeyMan::RestoreWalletDescriptor(const WalletDescriptor& descriptor)
{
    LOCK(cs_descriptor_manager);
    ReplaceWalletDescriptor(descriptor);
    // Unlike an update, this indexes the range at once, from the descriptor's own cache, so no
    // private key and no write to the file is needed.
    LoadDescriptorCache(descriptor.cache);
}

void DescriptorScriptPubKeyMan::WriteDescriptor()
{
    LOCK(cs_descriptor_manager);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    if (!batch.WriteDescriptorRecord(m_wallet_descriptor.id, m_wallet_descriptor)) {
        throw std::runtime_error(WriteFailedText(__func__, "writing descriptor failed"));
    }
}

// Stores and indexes in one call. The two halves are also separate methods, so that a caller can
// store the cache now and index the range later, with a way to interrupt it.
void DescriptorScriptPubKeyMan::LoadDescriptorCache(const DescriptorCache& cache)
{
    LOCK(cs_descriptor_manager);
    StoreLoadedDescriptorCache(cache);
    (void)IndexLoadedRange();
}

void DescriptorScriptPubKeyMan::StoreLoadedDescriptorCache(const DescriptorCache& cache)
{
    LOCK(cs_descriptor_manager);
    m_wallet_descriptor.cache = cache;
    // The providers were derived from the former cache. Those dropped here are made again by
    // IndexLoadedRange or, one at a time, by SigningProviderForIndex.
    m_provider_cache.clear();
}

// Derives every position of the loaded range from the cache alone. It expects an index that does
// not hold the range yet, as a script found there already counts as an error. When interrupted it
// returns false, with m_max_cached_index at the last position indexed and all scripts up to it
// announced.
bool DescriptorScriptPubKeyMan::IndexLoadedRange(const std::function<bool()>& interrupted)
{
    LOCK(cs_descriptor_manager);
    // The wallet learns the scripts a stride at a time: a wide range is never held twice.
    ScriptPlaces new_scripts;
    for (int32_t i = m_wallet_descriptor.range_start; i < m_wallet_descriptor.range_end; ++i) {
        if ((i - m_wallet_descriptor.range_start) % TOP_UP_INTERRUPT_STRIDE == TOP_UP_INTERRUPT_STRIDE - 1) {
            // Announced before the interruption test, so the wallet knows every script that the
            // index holds even when loading stops here. Position i itself has not been derived yet
            // and falls in the next stride.
            m_storage.OnKeyManagerToppedUp(new_scripts, this);
            new_scripts.clear();
            if (interrupted && interrupted()) return false;
        }
        FlatSigningProvider out_keys;
        std::vector<CScript> scripts;
        if (!m_wallet_descriptor.descriptor->ExpandScriptsFromCache(i, m_wallet_descriptor.cache, scripts, out_keys)) {
            throw std::runtime_error("Error: Unable to expand wallet descriptor from cache");
        }
        for (const CScript& script : scripts) {
            new_scripts.insert_or_assign(script, ScriptPlace{i, m_index_epoch});
            // emplace leaves an existing entry alone and returns it, which lets the message name
            // both positions. A repeated script means that the record and its cache do not agree,
            // so loading stops.
            const auto [it, inserted] = m_script_index.emplace(script, i);
            if (!inserted) {
                throw std::runtime_error(tinyformat::formatString("Error: Already loaded script at index %d as being at index %d", i, it->second));
            }
        }
        for (const auto& [keyid, pubkey] : out_keys.m_pubkeys) {
            m_pubkey_index.emplace(pubkey, i);
        }
        for (const auto& [keyid, origin] : out_keys.m_origins) {
            m_pubkey_index.emplace(origin.first, i);
        }
        // Kept so the first spend after loading does not derive every child key a second time.
        m_provider_cache.insert_or_assign(i, std::move(out_keys));
        m_max_cached_index = i;
    }
    m_storage.OnKeyManagerToppedUp(new_scripts, this);
    return true;
}

// The private form is built from the keys GetKeys can give, which for a locked wallet are none of
// the encrypted ones. The normalized form also gets the cache, where the extended public keys
// behind hardened steps can be found without private keys.
bool DescriptorScriptPubKeyMan::DescriptorToString(std::string& out, bool with_private_keys) const
{
    LOCK(cs_descriptor_manager);
    const FlatSigningProvider provider{ProviderWithKeys(GetKeys())};
    if (with_private_keys) {
        return m_wallet_descriptor.descriptor->ToStringWithPrivateKeys(provider, out);
    }
    return m_wallet_descriptor.descriptor->ToStringNormalized(provider, out, &m_wallet_descriptor.cache);
}

// ---- Descriptor key manager: keys and encryption --------------------------------------------

void DescriptorScriptPubKeyMan::LoadPlainKey(const CKeyID& key_id, const CKey& key)
{
    LOCK(cs_descriptor_manager);
    m_plain_keys[key_id] = key;
}

bool DescriptorScriptPubKeyMan::LoadEncryptedKey(const CKeyID& key_id, const CPubKey& pubkey,
                                                 const std::vector<unsigned char>& secret)
{
    LOCK(cs_descriptor_manager);
    // Plain and encrypted keys must not be mixed in one manager: GetKeys and GetKey read one map
    // or the other, so keys in the second would be missed.
    if (!m_plain_keys.empty()) return false;
    m_encrypted_keys[key_id] = {pubkey, secret};
    return true;
}

bool DescriptorScriptPubKeyMan::HasPrivateKeys() const
{
    LOCK(cs_descriptor_manager);
    return !m_plain_keys.empty() || !m_encrypted_keys.empty();
}

bool DescriptorScriptPubKeyMan::HasEncryptedKeys() const
{
    LOCK(cs_descriptor_manager);
    return !m_encrypted_keys.empty();
}

// Looks at both maps, so a key counts as held even while the wallet is locked and its secret
// cannot be read. The caller must hold cs_descriptor_manager.
bool DescriptorScriptPubKeyMan::HasPrivateKeyFor(const CKeyID& keyid) const
{
    return m_plain_keys.contains(keyid) || m_encrypted_keys.contains(keyid);
}

/** The 32 secret bytes of a key, in secure memory. */
static CKeyingMaterial SecretOf(const CKey& key) { return CKeyingMaterial(key.begin(), key.end()); }

// Adds a key in the form the wallet uses: encrypted when it has master keys, plain otherwise. A
// key already held succeeds without a write. A locked wallet refuses before anything is changed,
// since the master key is needed to encrypt.
bool DescriptorScriptPubKeyMan::AddDescriptorKeyWithDB(WalletBatch& batch, const CKey& key, const CPubKey& pubkey)
{
    Assert(!m_storage.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    const CKeyID id{pubkey.GetKeyId()};
    if (HasPrivateKeyFor(id)) return true;

    if (m_storage.HasMasterKeys()) {
        if (m_storage.IsWalletLocked()) return false;
        const CKeyingMaterial secret{SecretOf(key)};
        std::vector<unsigned char> crypted;
        if (!m_storage.RunWithMasterKey([&](const CKeyingMaterial& master_key) {
                // The initialisation vector comes from the public key, so the same public key has
                // to be stored beside the secret: decryption needs it again.
                return EncryptWithMasterKey(master_key, secret, SecretIvSource(pubkey), crypted);
            })) {
            return false;
        }
        m_encrypted_keys[id] = {pubkey, crypted};
        return batch.WriteEncryptedDescriptorKeyRecord(KeyManagerId(), pubkey, crypted);
    }
    m_plain_keys[id] = key;
    return batch.WriteDescriptorKeyRecord(KeyManagerId(), pubkey, key.ExportDer());
}

void DescriptorScriptPubKeyMan::AddDescriptorKey(const CKey& key, const CPubKey& pubkey)
{
    LOCK(cs_descriptor_manager);
    WalletBatch batch{m_storage.GetWalletDatabase()};
    if (!AddDescriptorKeyWithDB(batch, key, pubkey)) {
        throw std::runtime_error(std::string(__func__) + ": writing descriptor private key failed");
    }
}

// Turns the plain keys into encrypted ones, one by one, through the caller's batch. It refuses a
// manager that has encrypted keys already, as these may be under another master key. With no plain
// keys there is nothing to do and it succeeds.
bool DescriptorScriptPubKeyMan::EncryptKeys(const CKeyingMaterial& master_key, WalletBatch* batch)
{
    LOCK(cs_descriptor_manager);
    if (!m_encrypted_keys.empty()) return false;
    if (batch == nullptr) return false;

    const uint256 id{KeyManagerId()};
    for (auto it = m_plain_keys.begin(); it != m_plain_keys.end();) {
        const CKey& key{it->second};
        const CPubKey pubkey{key.DerivePublicKey()};
        const CKeyingMaterial secret{SecretOf(key)};
        std::vector<unsigned char> crypted;
        if (!EncryptWithMasterKey(master_key, secret, SecretIvSource(pubkey), crypted)) return false;
        // A key whose encrypted record did not reach the file must not count as encrypted: the
        // caller abandons its transaction, and the key stays plain here as it stays in the file.
        if (!batch->WriteEncryptedDescriptorKeyRecord(id, pubkey, crypted)) return false;
        m_encrypted_keys[pubkey.GetKeyId()] = {pubkey, std::move(crypted)};
        // erase returns the next element, which keeps the loop valid, and it ends the life of what
        // `key` refers to, so it must remain the last step of the round.
        it = m_plain_keys.erase(it);
    }
    return true;
}

bool DescriptorScriptPubKeyMan::CheckDecryptionKey(const CKeyingMaterial& master_key)
{
    LOCK(cs_descriptor_manager);
    // Plain keys mean this manager has not been encrypted, so no master key can be right for it.
    if (!m_plain_keys.empty()) return false;

    // With no encrypted keys there is nothing to contradict the master key, and the check passes.
    bool key_pass{m_encrypted_keys.empty()};
    bool key_fail{false};
    for (const auto& [id, entry] : m_encrypted_keys) {
        const auto& [pubkey, secret] = entry;
        CKey key;
        if (!DecryptPrivateKey(master_key, secret, pubkey, key)) {
            key_fail = true;
            break;
        }
        key_pass = true;
        // The first successful check tries every key; later unlocks stop after one, which is
        // enough to tell a wrong master key. The flag is set only after a full pass without a
        // failure.
        if (m_decryption_fully_checked) break;
    }
    // A wrong master key fails on the first key, so a failure after a success cannot come from a
    // mistyped passphrase and points to damaged records. That is why it throws instead of
    // returning false.
    if (key_pass && key_fail) {
        LogWarning("The wallet is probably corrupted: Some keys decrypt but not all.");
        throw std::runtime_error("Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    if (key_fail || !key_pass) return false;
    m_decryption_fully_checked = true;
    return true;
}

std::map<CKeyID, CKey> DescriptorScriptPubKeyMan::GetKeys() const
{
    // Without master keys the plain map is the whole truth. In a locked wallet the same map is
    // returned, and once the keys are encrypted it is empty, so callers get no keys and not an
    // error.
    if (!m_storage.HasMasterKeys() || m_storage.IsWalletLocked()) return m_plain_keys;
    std::map<CKeyID, CKey> keys;
    for (const auto& [id, entry] : m_encrypted_keys) {
        const auto& [pubkey, secret] = entry;
        CKey key;
        m_storage.RunWithMasterKey([&](const CKeyingMaterial& master_key) {
            return DecryptPrivateKey(master_key, secret, pubkey, key);
        });
        keys[pubkey.GetKeyId()] = std::move(key);
    }
    return keys;
}

// Fetches one key without decrypting the rest, as GetKeys would. The result is empty for an
// unknown key, for an encrypted key while the wallet is locked, and when decryption fails.
std::optional<CKey> DescriptorScriptPubKeyMan::GetKey(const CKeyID& keyid) const
{
    if (!m_storage.HasMasterKeys() || m_storage.IsWalletLocked()) {
        const auto it{m_plain_keys.find(keyid)};
        if (it == m_plain_keys.end()) return std::nullopt;
        return it->second;
    }
    const auto it{m_encrypted_keys.find(keyid)};
    if (it == m_encrypted_keys.end()) return std::nullopt;
    const auto& [pubkey, secret] = it->second;
    CKey key;
    if (!m_storage.RunWithMasterKey([&](const CKeyingMaterial& master_key) {
            return DecryptPrivateKey(master_key, secret, pubkey, key);
        })) {
        return std::nullopt;
    }
    return key;
}

// ---- Descriptor key manager: signing data and signing ---------------------------------------

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::SigningProviderForIndex(int32_t index,
                                                                                       bool include_private) const
{
    // The caller gets its own provider and may add private keys to it. m_provider_cache keeps
    // public data only: a missing position is stored there before the private keys are expanded,
    // and a stored one is copied first. The caller must hold cs_descriptor_manager.
    auto provider{std::make_unique<FlatSigningProvider>()};
    const auto it{m_provider_cache.find(index)};
    if (it != m_provider_cache.end()) {
        FlatSigningProvider copy{it->second};
        provider->MergeFrom(std::move(copy));
    } else {
        std::vector<CScript> scripts;
        // Null means that the position cannot be derived from the cache; the full expansion with
        // private keys is left to the top-up.
        if (!m_wallet_descriptor.descriptor->ExpandScriptsFromCache(index, m_wallet_descriptor.cache, scripts, *provider)) {
            return nullptr;
        }
        m_provider_cache[index] = *provider;
    }
    if (include_private && HasPrivateKeys()) {
        const FlatSigningProvider keys_provider{ProviderWithKeys(GetKeys())};
        m_wallet_descriptor.descriptor->ExpandPrivateKeys(index, keys_provider, *provider);
    }
    return provider;
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::ProviderForScript(const CScript& script,
                                                                                 bool include_private) const
{
    LOCK(cs_descriptor_manager);
    const auto it{m_script_index.find(script)};
    if (it == m_script_index.end()) return nullptr;
    return SigningProviderForIndex(it->second, include_private);
}

std::unique_ptr<FlatSigningProvider> DescriptorScriptPubKeyMan::ProviderForPubKey(const CPubKey& pubkey) const
{
    LOCK(cs_descriptor_manager);
    const auto it{m_pubkey_index.find(pubkey)};
    if (it == m_pubkey_index.end()) return nullptr;
    auto provider{SigningProviderForIndex(it->second, /*include_private=*/true)};
    // The index knows public keys whose private key may not be at hand, for example in a locked
    // wallet or for a cosigner's key in a multisig. Such a provider cannot sign for the key asked
    // about, so it is withheld.
    if (!provider || !provider->HasPrivateKey(pubkey.GetKeyId())) return nullptr;
    return provider;
}

std::unique_ptr<SigningProvider> DescriptorScriptPubKeyMan::SolvingProviderForScript(const CScript& script) const
{
    // Private keys are left out, so this works the same in a locked wallet and decrypts nothing.
    return ProviderForScript(script, /*include_private=*/false);
}

bool DescriptorScriptPubKeyMan::IsCurrentPlace(const ScriptPlace& place) const
{
    LOCK(cs_descriptor_manager);
    return place.epoch == m_index_epoch;
}

// Returns the cached provider itself, without a copy. It stays the property of m_provider_cache
// and lasts until that entry is erased or replaced, so it must not be kept across a descriptor
// change. Null means an outdated place or a position not in the cache; SolvingProviderForScript
// can still derive the latter.
const SigningProvider* DescriptorScriptPubKeyMan::SolvingDataAt(const ScriptPlace& place) const
{
    LOCK(cs_descriptor_manager);
    if (place.epoch != m_index_epoch) return nullptr;
    const auto it{m_provider_cache.find(place.index)};
    return it == m_provider_cache.end() ? nullptr : &it->second;
}

std::unique_ptr<KeyMetadataRecord> DescriptorScriptPubKeyMan::MetadataForDestination(const OutputDestination& dest) const
{
    const auto provider{ProviderForScript(DestinationToScript(dest), /*include_private=*/false)};
    if (!provider) return nullptr;
    const CKeyID keyid{KeyIdForDestination(*provider, dest)};
    KeyOrigin origin;
    if (!provider->GetKeyOriginInfo(keyid, origin)) return nullptr;
    // ProviderForScript took and released the lock by itself and returned a copy, so the lock is
    // needed again only for the creation time.
    LOCK(cs_descriptor_manager);
    auto meta{std::make_unique<KeyMetadataRecord>()};
    meta->nVersion = KeyMetadataRecord::VERSION_WITH_KEY_ORIGIN;
    meta->nCreateTime = m_wallet_descriptor.creation_time;
    meta->key_origin = origin;
    meta->has_key_origin = true;
    return meta;
}

static SigningHashMode WalletSigningHashMode()
{
    return UseUnifiedSighashForSigning() ? SigningHashMode::UNIFIED : SigningHashMode::LEGACY;
}

bool DescriptorScriptPubKeyMan::SignInputs(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                                           std::map<int, bilingual_str>& input_errors,
                                           std::optional<CAmount>* report) const
{
    // One provider for the whole transaction: the private keys of all its inputs are derived
    // together, sharing the derivation of their common path.
    FlatSigningProvider keys;
    {
        LOCK(cs_descriptor_manager);
        std::vector<int> indices;
        for (const auto& [outpoint, coin] : coins) {
            const auto it{m_script_index.find(coin.out.scriptPubKey)};
            // Coins of other managers are passed over here; their inputs are left for
            // SignTransactionInputs to report on.
            if (it == m_script_index.end()) continue;
            if (auto provider{SigningProviderForIndex(it->second, /*include_private=*/false)}) {
                keys.MergeFrom(std::move(*provider));
                indices.push_back(it->second);
            }
        }
        // Done once for all positions collected above, with GetKeys called a single time, so an
        // encrypted wallet decrypts its keys once per transaction and not once per input.
        if (!indices.empty() && HasPrivateKeys()) {
            const FlatSigningProvider keys_provider{ProviderWithKeys(GetKeys())};
            m_wallet_descriptor.descriptor->ExpandPrivateKeys(indices, keys_provider, keys);
        }
    }
    // The provider is a copy of its own, so signing, the slow part, runs without holding the lock.
    return SignTransactionInputs(tx, keys, coins, sighash, input_errors, report, WalletSigningHashMode());
}

SigningResult DescriptorScriptPubKeyMan::SignMessageForKey(MessageSignatureFormat format, const std::string& message,
                                                           const OutputDestination& dest, std::string& signature) const
{
    const auto provider{ProviderForScript(DestinationToScript(dest), /*include_private=*/true)};
    if (!provider) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    if (format != MessageSignatureFormat::LEGACY) {
        return SignGenericMessage(format, *provider, message, dest, signature);
    }
    // A legacy signature is checked by recovering the public key and comparing its hash with the
    // address, so only a P2PKH destination can be used.
    const PKHash* pkhash{std::get_if<PKHash>(&dest)};
    if (!pkhash) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    CKey key;
    if (!provider->GetPrivateKey(ToKeyID(*pkhash), key)) return SigningResult::PRIVATE_KEY_NOT_AVAILABLE;
    if (!SignTextMessage(key, message, signature)) return SigningResult::SIGN_FAILED;
    return SigningResult::NO_ERROR;
}

// Tells whether the hash type recorded in a PSBT input allows signing with the requested one.
// Without the unified mode they must be equal. With it the unified flag is set aside when either
// side carries it, and the base types are compared.
bool PsbtSighashMatches(int recorded, int requested, bool unified_in_force)
{
    if (!unified_in_force) return recorded == requested;
    const int flag{SIGHASH_UNIFIED};
    if (recorded & flag) {
        const int base{requested & ~flag};
        // A requested 0 is read as SIGHASH_ALL, which is 1. A recorded flag with base 1 thus
        // accepts a request of 0, of 1 or of the flag with 1, but refuses SIGHASH_NONE, which is
        // 2.
        return (recorded & ~flag) == (base == 0 ? SIGHASH_ALL : base);
    }
    if (requested & flag) {
        // Here only the request has the flag: a recorded 0 or 1 matches the flag with base 1,
        // while a recorded 2 does not.
        return (recorded == 0 ? SIGHASH_ALL : recorded) == (requested & ~flag);
    }
    return recorded == requested;
}

// Adds to each unfinished input what this manager knows, with signatures if `sign` is set, and
// then describes the outputs. Inputs it cannot help with are passed over, so several managers can
// work on one PSBT in turn. An error can come after earlier inputs were already filled in.
std::optional<common::PSBTError> DescriptorScriptPubKeyMan::FillPSBT(PartiallySignedTransaction& psbt,
                                                                     const PrecomputedTransactionData& txdata,
                                                                     int sighash_type, bool sign, bool bip32derivs,
                                                                     int* n_signed, bool finalize,
                                                                     std::vector<bilingual_str>* /*warnings*/) const
{
    if (n_signed) *n_signed = 0;
    if (!psbt.tx) return common::PSBTError::INPUTS_MISSING_OR_SPENT;
    const bool unified{UseUnifiedSighashForSigning()};
    for (unsigned int i = 0; i < psbt.tx->vin.size(); ++i) {
        // Decoded PSBTs carry one record per input; a short list is refused rather than read past.
        if (i >= psbt.inputs.size()) return common::PSBTError::INPUTS_MISSING_OR_SPENT;
        PSBTInputData& input{psbt.inputs[i]};
        // Finished inputs need nothing more, and as they are skipped before the counter, n_signed
        // does not include them.
        if (IsPsbtInputFinalized(input)) continue;
        if (sign && input.sighash && !PsbtSighashMatches(*input.sighash, sighash_type, unified)) {
            return common::PSBTError::SIGHASH_DOES_NOT_MATCH;
        }

        CScript script;
        if (!input.witness_utxo.IsNull()) {
            script = input.witness_utxo.scriptPubKey;
        } else if (input.non_witness_utxo) {
            const uint32_t n{psbt.tx->vin[i].prevout.n};
            // The output number comes from the transaction and the previous transaction from the
            // PSBT, so the two may disagree; the bound is tested before the read.
            if (n >= input.non_witness_utxo->vout.size()) return common::PSBTError::INPUTS_MISSING_OR_SPENT;
            script = input.non_witness_utxo->vout[n].scriptPubKey;
        } else {
            // Without either form of the spent output its script is unknown, and so is the key
            // that would sign.
            continue;
        }

        FlatSigningProvider keys;
        if (auto script_keys{ProviderForScript(script, /*include_private=*/sign)}) {
            keys.MergeFrom(std::move(*script_keys));
        } else {
            // The script is not in the index, yet the wallet may hold one of its keys, as in a
            // multisig put together elsewhere. Each public key the input names is then tried, and
            // the providers of all that match are merged.
            std::vector<CPubKey> candidates;
            candidates.reserve(input.bip32_derivs.size() + 2);
            for (const auto& [pubkey, origin] : input.bip32_derivs) candidates.push_back(pubkey);
            // Taproot keys are 32 bytes without the parity of the y coordinate, while
            // m_pubkey_index is keyed by full public keys. Both 33-byte forms, 02 and 03 followed
            // by the 32 bytes, are therefore tried.
            const auto both_parities = [&](std::span<const unsigned char> xonly) {
                for (const unsigned char prefix : {0x02, 0x03}) {
                    std::vector<unsigned char> bytes{prefix};
                    bytes.insert(bytes.end(), xonly.begin(), xonly.end());
                    candidates.emplace_back(std::span<const unsigned char>{bytes});
                }
            };
            std::vector<std::vector<unsigned char>> solutions;
            if (ClassifyOutputScript(script, solutions) == OutputScriptType::WITNESS_V1_TAPROOT) {
                // For a taproot output the first solution is the output key itself, which covers
                // an input that lists no derivation paths.
                both_parities(solutions.at(0));
            }
            for (const auto& [xonly, leaves] : input.taproot_bip32_derivs) {
                both_parities(std::span{xonly.data(), XOnlyPublicKey::SIZE});
            }
            for (const CPubKey& pubkey : candidates) {
                if (auto pk_keys{ProviderForPubKey(pubkey)}) keys.MergeFrom(std::move(*pk_keys));
            }
        }

        // ProviderForPubKey brings private keys along even when `sign` is false, so hiding them
        // here is what keeps such a call from signing. Key origins are hidden unless the caller
        // asked for derivation paths.
        const HidingSigningProvider hiding{&keys, /*conceal_keys=*/!sign, /*conceal_origins=*/!bip32derivs};
        (void)SignOnePsbtInput(hiding, psbt, i, &txdata, sighash_type, nullptr, finalize);
        // Without `sign` nothing can be finished, so every input that got this far is counted as
        // one the manager could work on.
        if (n_signed && (!sign || IsPsbtInputFinalized(input))) ++*n_signed;
    }

    for (unsigned int i = 0; i < psbt.tx->vout.size() && i < psbt.outputs.size(); ++i) {
        const auto provider{SolvingProviderForScript(psbt.tx->vout[i].scriptPubKey)};
        if (!provider) continue;
        // Outputs are only described, never signed, so private keys are hidden whatever `sign`
        // says.
        const HidingSigningProvider hiding{provider.get(), /*conceal_keys=*/true, /*conceal_origins=*/!bip32derivs};
        UpdatePSBTOutput(hiding, psbt, i);
    }
    return std::nullopt;
}

} // namespace wallet
