// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor.h>

#include <addresstype.h>
#include <crypto/ripemd160.h>
#include <key_io.h>
#include <script/descriptor_checksum.h>
#include <script/descriptor_miniscript.h>
#include <script/descriptor_scan.h>
#include <script/interpreter.h>
#include <script/miniscript.h>
#include <script/miniscript_impl.h>
#include <script/miniscript_text.h>
#include <script/miniscript_text_impl.h>
#include <script/solver.h>
#include <script/taproot.h>
#include <serialize.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using ProviderList = std::vector<std::unique_ptr<PubkeyProvider>>;
using DescList = std::vector<std::unique_ptr<DescriptorImpl>>;

/** Largest redeem script a pay-to-script-hash output can spend. */
constexpr int64_t MAX_REDEEM_SCRIPT_SIZE = 520;

/** Length of the script that pushes the number `n`. */
int64_t NumberPushSize(int64_t n)
{
    // The push is built and measured because its length depends on the value: 1 to 16 take a
    // single opcode, while 17 takes two bytes, a length and the value.
    CScript script;
    script.PushInteger(n);
    return static_cast<int64_t>(script.size());
}

XOnlyPublicKey XOnlyOf(const CPubKey& key)
{
    // Skips the header byte and keeps the 32-byte x coordinate, so the parity of the key is lost.
    // The key must hold at least 33 bytes for this subspan to exist.
    return XOnlyPublicKey{key.bytes().subspan<1, XOnlyPublicKey::SIZE>()};
}

std::string ToText(std::span<const char> sp) { return std::string(sp.begin(), sp.end()); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Common implementation

DescriptorImpl::DescriptorImpl(std::vector<std::unique_ptr<PubkeyProvider>> keys, const std::string& name)
    : m_key_args{std::move(keys)}, m_expr_name{name}, m_subdescriptor_args{}
{
}

namespace {
// A std::initializer_list cannot give up its elements by move, and unique_ptr cannot be copied, so
// the one-element list is filled with push_back. This lets the constructor below initialise its
// const-like member list in one expression.
std::vector<std::unique_ptr<DescriptorImpl>> OneScript(std::unique_ptr<DescriptorImpl> script)
{
    std::vector<std::unique_ptr<DescriptorImpl>> list;
    list.push_back(std::move(script));
    return list;
}
} // namespace

DescriptorImpl::DescriptorImpl(std::vector<std::unique_ptr<PubkeyProvider>> keys, std::unique_ptr<DescriptorImpl> script,
                               const std::string& name)
    : m_key_args{std::move(keys)}, m_expr_name{name}, m_subdescriptor_args{OneScript(std::move(script))}
{
}

DescriptorImpl::DescriptorImpl(std::vector<std::unique_ptr<PubkeyProvider>> keys,
                               std::vector<std::unique_ptr<DescriptorImpl>> scripts, const std::string& name)
    : m_key_args{std::move(keys)}, m_expr_name{name}, m_subdescriptor_args{std::move(scripts)}
{
}

// One ranged key at any depth makes the whole descriptor ranged. Without keys and inner
// expressions, as in addr() and raw(), the answer is false.
bool DescriptorImpl::IsRange() const
{
    for (const auto& key : m_key_args) {
        if (key->IsRange()) return true;
    }
    for (const auto& sub : m_subdescriptor_args) {
        if (sub->IsRange()) return true;
    }
    return false;
}

// True unless an inner expression denies it. A kind without inner expressions counts as solvable
// here, so kinds that know no way to spend their script, addr() and raw(), have to override this.
bool DescriptorImpl::IsSolvable() const
{
    for (const auto& sub : m_subdescriptor_args) {
        if (!sub->IsSolvable()) return false;
    }
    return true;
}

// Appends the inner expressions to `out`, separated by commas. On failure `out` may already hold
// the earlier ones, which is why WriteStringForm passes a local string. TRDescriptor overrides
// this to write its leaves with the braces of the tree.
bool DescriptorImpl::SubScriptsToString(const SigningProvider* provider, std::string& out, StringFormKind kind,
                                        const DescriptorCache* cache) const
{
    size_t pos = 0;
    for (const auto& sub : m_subdescriptor_args) {
        std::string text;
        if (!sub->WriteStringForm(provider, text, kind, cache)) return false;
        if (pos++) out += ',';
        out += text;
    }
    return true;
}

// Assembles `name(extra,keys,inner)` in a local string and assigns `out` only when each part has
// succeeded, so a false result leaves `out` as it was. The checksum is not part of this text: the
// public wrappers add it once, at the outermost level, since inner expressions come through here
// too.
bool DescriptorImpl::WriteStringForm(const SigningProvider* provider, std::string& out, StringFormKind kind,
                                     const DescriptorCache* cache) const
{
    const std::string extra = ExtraStringArgument();
    // Counts the arguments already written, so that a comma precedes each one but the first. For
    // multi(2,A,B) the extra argument "2" makes it start at 1, and both keys get a comma; for
    // pk(A) it starts at 0 and the key gets none.
    size_t pos = extra.empty() ? 0 : 1;
    std::string ret = m_expr_name + "(" + extra;
    for (const auto& key : m_key_args) {
        if (pos++) ret += ',';
        std::string key_text;
        switch (kind) {
        case StringFormKind::PUBLIC:
            key_text = key->ToString(KeyStringForm::PUBLIC);
            break;
        case StringFormKind::PRIVATE:
            // A null provider is a failure for the private and normalized kinds. The two public
            // kinds do not use the provider, which is what allows ToString to pass nullptr.
            if (!provider || !key->ToStringWithPrivateKeys(*provider, key_text)) return false;
            break;
        case StringFormKind::NORMALIZED:
            if (!provider || !key->ToStringNormalized(*provider, key_text, cache)) return false;
            break;
        case StringFormKind::COMPATIBILITY:
            key_text = key->ToString(KeyStringForm::COMPAT);
            break;
        }
        ret += key_text;
    }
    std::string sub_text;
    if (!SubScriptsToString(provider, sub_text, kind, cache)) return false;
    // The comma is needed only between two non-empty parts: wsh(X) has nothing before X, and tr(K)
    // without leaves has nothing after K.
    if (pos && !sub_text.empty()) ret += ',';
    out = std::move(ret) + sub_text + ")";
    return true;
}

std::string DescriptorImpl::ToString(bool compat_format) const
{
    std::string ret;
    // The result is not looked at: the public and compatibility branches of the key loop have no
    // failing path.
    WriteStringForm(nullptr, ret, compat_format ? StringFormKind::COMPATIBILITY : StringFormKind::PUBLIC);
    return AppendDescriptorChecksum(ret);
}

bool DescriptorImpl::ToStringWithPrivateKeys(const SigningProvider& provider, std::string& out) const
{
    const bool ret = WriteStringForm(&provider, out, StringFormKind::PRIVATE);
    // Runs on failure as well. The base WriteStringForm then has left `out` with the caller's old
    // text, and the checksum is added to that, so `out` has a meaning only when true is returned.
    out = AppendDescriptorChecksum(out);
    return ret;
}

bool DescriptorImpl::ToStringNormalized(const SigningProvider& provider, std::string& out,
                                        const DescriptorCache* cache) const
{
    const bool ret = WriteStringForm(&provider, out, StringFormKind::NORMALIZED, cache);
    out = AppendDescriptorChecksum(out);
    return ret;
}

// Works in two stages. Key derivation and the inner expressions can fail, so their results first
// go into locals; `out` and `output_scripts` are written only after the last of them has
// succeeded. `write_cache` is outside this rule: it is handed straight to the derivations and may
// have been filled in part when false is returned. A null `read_cache` means that the keys are
// derived through `provider`.
bool DescriptorImpl::ExpandWithCache(int pos, const SigningProvider& provider, const DescriptorCache* read_cache,
                                     std::vector<CScript>& output_scripts, FlatSigningProvider& out,
                                     DescriptorCache* write_cache) const
{
    std::vector<std::pair<CPubKey, KeyOrigin>> entries;
    entries.reserve(m_key_args.size());
    for (const auto& key : m_key_args) {
        auto& entry = entries.emplace_back();
        if (!key->DerivePubKey(pos, provider, entry.first, entry.second, read_cache, write_cache)) return false;
    }

    // Collects what the inner expressions record, such as keys and scripts, and is dropped with
    // the stack frame if a later one fails.
    FlatSigningProvider sub_provider;
    std::vector<CScript> sub_scripts;
    sub_scripts.reserve(m_subdescriptor_args.size());
    for (const auto& sub : m_subdescriptor_args) {
        std::vector<CScript> outscripts;
        if (!sub->ExpandWithCache(pos, provider, read_cache, outscripts, sub_provider, write_cache)) return false;
        // The parser admits only inner expressions that yield exactly one script.
        Assert(outscripts.size() == 1);
        sub_scripts.push_back(std::move(outscripts[0]));
    }
    out.MergeFrom(std::move(sub_provider));

    std::vector<CPubKey> pubkeys;
    pubkeys.reserve(entries.size());
    for (auto& [pubkey, origin] : entries) {
        pubkeys.push_back(pubkey);
        // Keyed by the id of the derived key, not of its parent. An origin already recorded for
        // the same key, for instance by an inner expression merged above, is kept.
        out.m_origins.try_emplace(pubkey.GetKeyId(), pubkey, std::move(origin));
    }

    // Both lists keep the order of the member lists, and the overrides rely on it when they read
    // keys[0] or scripts[0]. The result can be empty although true is returned: tr() and rawtr()
    // build nothing from an invalid key. The parser accepts those two at top level only, so such a
    // result does not meet the assertion on inner scripts.
    output_scripts = BuildScripts(pubkeys, sub_scripts, out);
    return true;
}

bool DescriptorImpl::ExpandScripts(int pos, const SigningProvider& provider, std::vector<CScript>& output_scripts,
                                   FlatSigningProvider& out, DescriptorCache* write_cache) const
{
    return ExpandWithCache(pos, provider, nullptr, output_scripts, out, write_cache);
}

bool DescriptorImpl::ExpandScriptsFromCache(int pos, const DescriptorCache& read_cache,
                                            std::vector<CScript>& output_scripts, FlatSigningProvider& out) const
{
    // With the empty provider no private key can help: whatever a key expression cannot derive
    // from its own text has to be found in `read_cache`, otherwise the expansion returns false.
    return ExpandWithCache(pos, EMPTY_SIGNING_PROVIDER, &read_cache, output_scripts, out, nullptr);
}

void DescriptorImpl::ExpandPrivateKeys(int pos, const SigningProvider& provider, FlatSigningProvider& out) const
{
    // `pos` is a by-value parameter and outlives the call, so a span over it is valid for as long
    // as the other overload runs.
    ExpandPrivateKeys(std::span<const int>{&pos, 1}, provider, out);
}

void DescriptorImpl::ExpandPrivateKeys(std::span<const int> positions, const SigningProvider& provider,
                                       FlatSigningProvider& out) const
{
    // A key id names one key: the order in which the keys are recorded changes nothing.
    for (const auto& key : m_key_args) {
        // Each key expression is asked once for the whole set of positions. There is no failure to
        // report: an invalid entry is skipped, and the caller sees only that the key is absent
        // from `out`.
        for (CKey& priv : key->FetchPrivateKeys(positions, provider)) {
            if (!priv.IsValid()) continue;
            // The id is computed before `priv` is moved into the map. Inside the same call the two
            // could not be relied on to happen in that order.
            const CKeyID id = priv.DerivePublicKey().GetKeyId();
            out.m_keys.try_emplace(id, std::move(priv));
        }
    }
    for (const auto& sub : m_subdescriptor_args) sub->ExpandPrivateKeys(positions, provider, out);
}

void DescriptorImpl::CollectPubKeys(std::set<CPubKey>& pubkeys, ExtPubKeySet& ext_pubs) const
{
    // A key expression may yield either kind of root, and the sets merge duplicates, so a key used
    // in several places is reported once.
    for (const auto& key : m_key_args) {
        if (auto pubkey = key->RootPubKey()) pubkeys.insert(*pubkey);
        if (auto ext = key->RootExtPubKey()) ext_pubs.insert(*ext);
    }
    for (const auto& sub : m_subdescriptor_args) sub->CollectPubKeys(pubkeys, ext_pubs);
}

// ---------------------------------------------------------------------------------------------
// Concrete kinds

namespace {

// Providers are owned by exactly one descriptor, so copying a descriptor means cloning each
// provider, in the same order.
ProviderList CloneKeys(const std::vector<std::unique_ptr<PubkeyProvider>>& keys)
{
    ProviderList ret;
    ret.reserve(keys.size());
    for (const auto& key : keys) ret.push_back(key->Clone());
    return ret;
}

ProviderList OneKey(std::unique_ptr<PubkeyProvider> key)
{
    ProviderList ret;
    ret.push_back(std::move(key));
    return ret;
}

/** Records a key under its key id unless that id is known already. */
void RecordPubKey(FlatSigningProvider& out, const CPubKey& key)
{
    out.m_pubkeys.try_emplace(key.GetKeyId(), key);
}

// Knows only where the coins go. It has no keys, so nothing is derived or recorded on expansion
// and each position gives the same script. It is not solvable and has no private string form.
class AddressDescriptor final : public DescriptorImpl
{
    const OutputDestination m_dest;

protected:
    std::string ExtraStringArgument() const override { return DestinationToAddress(m_dest); }
    std::vector<CScript> BuildScripts(std::span<const CPubKey>, std::span<const CScript>,
                                      FlatSigningProvider&) const override
    {
        return {DestinationToScript(m_dest)};
    }

public:
    explicit AddressDescriptor(OutputDestination dest) : DescriptorImpl({}, "addr"), m_dest{std::move(dest)} {}
    bool IsSolvable() const override { return false; }
    bool IsSingleType() const override { return true; }
    bool ToStringWithPrivateKeys(const SigningProvider&, std::string&) const override { return false; }
    std::optional<OutputType> DeriveOutputType() const override { return OutputTypeOfDestination(m_dest); }
    std::optional<int64_t> OutputScriptSize() const override
    {
        return static_cast<int64_t>(DestinationToScript(m_dest).size());
    }
    std::unique_ptr<DescriptorImpl> Clone() const override { return std::make_unique<AddressDescriptor>(m_dest); }
};

// Carries a script verbatim and writes it as hex. Like addr() it has no keys and is not solvable,
// but it can hold scripts that no address stands for, which is why inference ends with it.
class RawDescriptor final : public DescriptorImpl
{
    const CScript m_raw_script;

protected:
    std::string ExtraStringArgument() const override
    {
        return HexStrOf(std::span<const unsigned char>{m_raw_script.data(), m_raw_script.size()});
    }
    std::vector<CScript> BuildScripts(std::span<const CPubKey>, std::span<const CScript>,
                                      FlatSigningProvider&) const override
    {
        return {m_raw_script};
    }

public:
    explicit RawDescriptor(CScript script) : DescriptorImpl({}, "raw"), m_raw_script{std::move(script)} {}
    bool IsSolvable() const override { return false; }
    bool IsSingleType() const override { return true; }
    bool ToStringWithPrivateKeys(const SigningProvider&, std::string&) const override { return false; }
    std::optional<OutputType> DeriveOutputType() const override
    {
        OutputDestination dest;
        ScriptToDestination(m_raw_script, dest);
        return OutputTypeOfDestination(dest);
    }
    std::optional<int64_t> OutputScriptSize() const override { return static_cast<int64_t>(m_raw_script.size()); }
    std::unique_ptr<DescriptorImpl> Clone() const override { return std::make_unique<RawDescriptor>(m_raw_script); }
};

// Pays straight to a key. Inside a tapscript the key is pushed as 32 bytes, elsewhere in its full
// form; `m_is_xonly` selects the script and also the sizes, so both must follow the same flag.
// Clone has to pass the flag on, or a copied leaf would expand to a different script.
class PKDescriptor final : public DescriptorImpl
{
    const bool m_is_xonly;

protected:
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript>,
                                      FlatSigningProvider& out) const override
    {
        RecordPubKey(out, keys[0]);
        if (m_is_xonly) {
            CScript script;
            // Starts at index 1 to leave out the header byte: tapscript signature checks take
            // 32-byte keys.
            script.PushData(keys[0].bytes().subspan(1, XOnlyPublicKey::SIZE));
            script << OP_CHECKSIG;
            return {std::move(script)};
        }
        return {BuildPayToPubKeyScript(keys[0])};
    }

public:
    PKDescriptor(std::unique_ptr<PubkeyProvider> key, bool xonly = false)
        : DescriptorImpl(OneKey(std::move(key)), "pk"), m_is_xonly{xonly}
    {
    }
    bool IsSingleType() const override { return true; }
    std::optional<int64_t> OutputScriptSize() const override
    {
        // Push length, key and OP_CHECKSIG: 1 + 32 + 1 = 34 for an x-only key, 33 + 2 = 35 for a
        // compressed key and 65 + 2 = 67 for an uncompressed one.
        return m_is_xonly ? 34 : static_cast<int64_t>(m_key_args[0]->KeySize()) + 2;
    }
    std::optional<int64_t> WorstSatisfactionSize(bool max_sig) const override
    {
        // One length byte and the signature. A Schnorr signature takes up to 65 bytes with its
        // hash type, giving 66. An ECDSA signature is counted as 71 bytes, or 72 with `max_sig`,
        // giving 72 or 73.
        return m_is_xonly ? 66 : 72 + (max_sig ? 1 : 0);
    }
    std::optional<int64_t> WorstSatisfactionWeight(bool max_sig) const override
    {
        // Treats the signature as part of the input script, where a byte weighs 4: 72 bytes become
        // 288. When this is an inner expression, sh() and wsh() start from the unscaled size
        // instead and apply the factor that fits them.
        return *WorstSatisfactionSize(max_sig) * 4;
    }
    std::optional<int64_t> WorstSatisfactionStackSize() const override { return 1; }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<PKDescriptor>(m_key_args[0]->Clone(), m_is_xonly);
    }
};

// Pays to the hash of a key. The script reveals only the hash, so expansion records the full key
// in the provider, where a signer can look it up by its id.
class PKHDescriptor final : public DescriptorImpl
{
protected:
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript>,
                                      FlatSigningProvider& out) const override
    {
        RecordPubKey(out, keys[0]);
        return {DestinationToScript(PKHash{keys[0].GetKeyId()})};
    }

public:
    explicit PKHDescriptor(std::unique_ptr<PubkeyProvider> key) : DescriptorImpl(OneKey(std::move(key)), "pkh") {}
    bool IsSingleType() const override { return true; }
    std::optional<OutputType> DeriveOutputType() const override { return OutputType::LEGACY; }
    // OP_DUP, OP_HASH160, a 20-byte push, OP_EQUALVERIFY and OP_CHECKSIG: 1 + 1 + 21 + 1 + 1.
    std::optional<int64_t> OutputScriptSize() const override { return 25; }
    std::optional<int64_t> WorstSatisfactionSize(bool max_sig) const override
    {
        // Signature push (1 + 71) and key push (1 + key size). A compressed key gives 33 + 73 =
        // 106, or 107 with `max_sig`. These two pushes are the two stack elements reported below.
        return static_cast<int64_t>(m_key_args[0]->KeySize()) + 73 + (max_sig ? 1 : 0);
    }
    std::optional<int64_t> WorstSatisfactionWeight(bool max_sig) const override
    {
        return *WorstSatisfactionSize(max_sig) * 4;
    }
    std::optional<int64_t> WorstSatisfactionStackSize() const override { return 2; }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<PKHDescriptor>(m_key_args[0]->Clone());
    }
};

// The witness counterpart of pkh(): the same two items satisfy it, but they sit in the witness. It
// reports BECH32, which sh() reads to recognise a wrapped segwit program.
class WPKHDescriptor final : public DescriptorImpl
{
protected:
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript>,
                                      FlatSigningProvider& out) const override
    {
        RecordPubKey(out, keys[0]);
        return {DestinationToScript(WitnessV0KeyHash{keys[0].GetKeyId()})};
    }

public:
    explicit WPKHDescriptor(std::unique_ptr<PubkeyProvider> key) : DescriptorImpl(OneKey(std::move(key)), "wpkh") {}
    bool IsSingleType() const override { return true; }
    std::optional<OutputType> DeriveOutputType() const override { return OutputType::BECH32; }
    // OP_0, the push length and a 20-byte hash: 1 + 1 + 20.
    std::optional<int64_t> OutputScriptSize() const override { return 22; }
    // (1 + 71) for the signature and (1 + 33) for the key. The key size is fixed because segwit v0
    // keys are compressed. A witness byte weighs 1, so the weight below is this same number.
    std::optional<int64_t> WorstSatisfactionSize(bool max_sig) const override { return 106 + (max_sig ? 1 : 0); }
    std::optional<int64_t> WorstSatisfactionWeight(bool max_sig) const override
    {
        return WorstSatisfactionSize(max_sig);
    }
    std::optional<int64_t> WorstSatisfactionStackSize() const override { return 2; }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<WPKHDescriptor>(m_key_args[0]->Clone());
    }
};

// One key, several scripts: the order is pay-to-pubkey, pay-to-pubkey-hash and then, for a
// compressed key, the witness key hash and its script-hash wrapping. Since it yields more than one
// script it cannot be an inner expression, where ExpandWithCache asserts exactly one; the parser
// therefore accepts it at top level only.
class ComboDescriptor final : public DescriptorImpl
{
protected:
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript>,
                                      FlatSigningProvider& out) const override
    {
        const CPubKey& key = keys[0];
        RecordPubKey(out, key);
        std::vector<CScript> ret;
        ret.push_back(BuildPayToPubKeyScript(key));
        ret.push_back(DestinationToScript(PKHash{key.GetKeyId()}));
        // An uncompressed key cannot be spent through segwit v0, so it yields the first two
        // scripts and no witness forms.
        if (key.IsCompressed()) {
            CScript witness = DestinationToScript(WitnessV0KeyHash{key.GetKeyId()});
            // The wrapped output shows only the hash of the witness program. Recording the program
            // as a redeem script lets a signer find it from that hash.
            out.m_scripts.try_emplace(ComputeScriptId(witness), witness);
            ret.push_back(witness);
            ret.push_back(DestinationToScript(ScriptHash{witness}));
        }
        return ret;
    }

public:
    explicit ComboDescriptor(std::unique_ptr<PubkeyProvider> key) : DescriptorImpl(OneKey(std::move(key)), "combo") {}
    bool IsSingleType() const override { return false; }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<ComboDescriptor>(m_key_args[0]->Clone());
    }
};

/** Key order of sortedmulti: first byte, then the key's own serialized bytes. */
bool SortedMultiLess(const CPubKey& a, const CPubKey& b)
{
    // The first byte decides first, and an empty key counts as 0. Two empty keys compare as not
    // less, which keeps the strict ordering std::sort requires. With equal first bytes the memcmp
    // is bounded by the shorter key, so neither buffer is read past its end.
    const unsigned char ha = a.size() ? a.bytes()[0] : 0;
    const unsigned char hb = b.size() ? b.bytes()[0] : 0;
    if (ha != hb) return ha < hb;
    const size_t len = a.size();
    if (len == 0) return false;
    return std::memcmp(a.bytes().data(), b.bytes().data(), std::min<size_t>(len, b.size())) < 0;
}

// OP_CHECKMULTISIG with full-length keys. The keys stand in the script itself, and BuildScripts
// records none of them in the provider; ExpandWithCache still records their origins.
class MultisigDescriptor final : public DescriptorImpl
{
    const int m_threshold;
    const bool m_sorted;

protected:
    std::string ExtraStringArgument() const override { return tinyformat::formatString("%i", m_threshold); }
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript>,
                                      FlatSigningProvider&) const override
    {
        std::vector<CPubKey> sorted(keys.begin(), keys.end());
        // Sorting happens on the derived keys of one position, because the order can differ from
        // one position to the next. `m_key_args` keeps the order in which the keys were written,
        // and so does the string form.
        if (m_sorted) std::sort(sorted.begin(), sorted.end(), SortedMultiLess);
        return {BuildMultisigScript(m_threshold, sorted, false)};
    }

public:
    MultisigDescriptor(int threshold, ProviderList keys, bool sorted = false)
        : DescriptorImpl(std::move(keys), sorted ? "sortedmulti" : "multi"), m_threshold{threshold}, m_sorted{sorted}
    {
    }
    bool IsSingleType() const override { return true; }
    std::optional<int64_t> OutputScriptSize() const override
    {
        int64_t size = 0;
        for (const auto& key : m_key_args) size += static_cast<int64_t>(key->KeySize()) + 1;
        // Each key takes a length byte, followed by the two numbers and the opcode. For 2-of-3
        // with compressed keys: 3 * 34 + 1 + 1 + 1 = 105. The numbers are measured because a count
        // above 16 needs two bytes.
        return size + NumberPushSize(static_cast<int64_t>(m_key_args.size())) + NumberPushSize(m_threshold) + 1;
    }
    std::optional<int64_t> WorstSatisfactionSize(bool max_sig) const override
    {
        // The leading 1 is the empty element that OP_CHECKMULTISIG pops in addition to the
        // signatures; the stack size below counts it too. 2-of-3 gives 1 + 2 * 72 = 145, or 147
        // with `max_sig`.
        return 1 + int64_t{m_threshold} * (72 + (max_sig ? 1 : 0));
    }
    std::optional<int64_t> WorstSatisfactionWeight(bool max_sig) const override
    {
        return *WorstSatisfactionSize(max_sig) * 4;
    }
    std::optional<int64_t> WorstSatisfactionStackSize() const override { return int64_t{m_threshold} + 1; }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<MultisigDescriptor>(m_threshold, CloneKeys(m_key_args), m_sorted);
    }
};

// The tapscript form of multisig, where OP_CHECKMULTISIG is not available: one signature check per
// key adds to a counter that is compared with the threshold at the end.
class MultiADescriptor final : public DescriptorImpl
{
    const int m_threshold;
    const bool m_sorted;

protected:
    std::string ExtraStringArgument() const override { return tinyformat::formatString("%i", m_threshold); }
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript>,
                                      FlatSigningProvider&) const override
    {
        std::vector<XOnlyPublicKey> xkeys;
        xkeys.reserve(keys.size());
        for (const CPubKey& key : keys) xkeys.push_back(XOnlyOf(key));
        // The keys are compared in their 32-byte form, after the header byte has been dropped.
        // Sorting the full keys would put each 02 key before each 03 key and produce a different
        // script.
        if (m_sorted) std::sort(xkeys.begin(), xkeys.end());
        CScript script;
        // The first check leaves 0 or 1 on the stack, and the following ones add to it.
        // OP_NUMEQUAL then demands exactly the threshold, so a spender has to leave surplus
        // signatures out.
        for (size_t i = 0; i < xkeys.size(); ++i) {
            script.PushData(xkeys[i].bytes());
            script << (i == 0 ? OP_CHECKSIG : OP_CHECKSIGADD);
        }
        script.PushInteger(m_threshold);
        script << OP_NUMEQUAL;
        return {std::move(script)};
    }

public:
    MultiADescriptor(int threshold, ProviderList keys, bool sorted = false)
        : DescriptorImpl(std::move(keys), sorted ? "sortedmulti_a" : "multi_a"), m_threshold{threshold},
          m_sorted{sorted}
    {
    }
    bool IsSingleType() const override { return true; }
    std::optional<int64_t> OutputScriptSize() const override
    {
        // Each key costs a length byte, 32 bytes and its check opcode. 2-of-3 gives 3 * 34 + 1 + 1
        // = 104.
        return 34 * static_cast<int64_t>(m_key_args.size()) + NumberPushSize(m_threshold) + 1;
    }
    std::optional<int64_t> WorstSatisfactionSize(bool) const override
    {
        // Each key consumes a stack element, even when it does not sign: one length byte per key,
        // plus 65 bytes for each signature supplied. 2-of-3 gives 3 + 130 = 133. This is also why
        // the stack size equals the number of keys, not the threshold.
        return static_cast<int64_t>(m_key_args.size()) + 65 * int64_t{m_threshold};
    }
    std::optional<int64_t> WorstSatisfactionStackSize() const override
    {
        return static_cast<int64_t>(m_key_args.size());
    }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<MultiADescriptor>(m_threshold, CloneKeys(m_key_args), m_sorted);
    }
};

// Wraps one inner script in its hash. Whether that inner script is a witness program changes both
// the output type and the weight of a spend, so both are derived from IsSegwit.
class SHDescriptor final : public DescriptorImpl
{
    // The inner expressions that report BECH32, wpkh() and wsh(), are the witness programs that
    // can be wrapped here.
    bool IsSegwit() const { return m_subdescriptor_args[0]->DeriveOutputType() == OutputType::BECH32; }

protected:
    std::vector<CScript> BuildScripts(std::span<const CPubKey>, std::span<const CScript> scripts,
                                      FlatSigningProvider& out) const override
    {
        CScript ret = DestinationToScript(ScriptHash{scripts[0]});
        // The output reveals only the hash, so the redeem script is stored under its id.
        // InferScriptInContext looks it up by the same id when it goes from an output back to a
        // descriptor.
        out.m_scripts.try_emplace(ComputeScriptId(scripts[0]), scripts[0]);
        return {std::move(ret)};
    }

public:
    explicit SHDescriptor(std::unique_ptr<DescriptorImpl> sub) : DescriptorImpl({}, std::move(sub), "sh") {}
    bool IsSingleType() const override { return true; }
    std::optional<OutputType> DeriveOutputType() const override
    {
        CHECK_NONFATAL(m_subdescriptor_args.size() == 1);
        return IsSegwit() ? OutputType::P2SH_SEGWIT : OutputType::LEGACY;
    }
    std::optional<int64_t> OutputScriptSize() const override { return 23; }
    std::optional<int64_t> WorstSatisfactionWeight(bool max_sig) const override
    {
        const auto sat = m_subdescriptor_args[0]->WorstSatisfactionSize(max_sig);
        if (!sat) return std::nullopt;
        const auto len = m_subdescriptor_args[0]->OutputScriptSize();
        if (!len) return std::nullopt;
        // The redeem script sits in the input script with a one-byte push, whatever its length.
        const int64_t redeem = 4 * (*len + 1);
        // The redeem script weighs 4 per byte in both cases, but a wrapped witness program has its
        // satisfaction in the witness at 1 per byte. With `max_sig`, sh(wpkh(K)) gives 4 * 23 +
        // 107 = 199, while sh(pkh(K)) with a compressed key gives 4 * 26 + 4 * 107 = 532.
        return IsSegwit() ? redeem + *sat : redeem + 4 * *sat;
    }
    std::optional<int64_t> WorstSatisfactionStackSize() const override
    {
        const auto sub = m_subdescriptor_args[0]->WorstSatisfactionStackSize();
        if (!sub) return std::nullopt;
        // The extra element is the redeem script itself, which follows what satisfies it.
        return *sub + 1;
    }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<SHDescriptor>(m_subdescriptor_args.at(0)->Clone());
    }
};

// Wraps one inner script in a witness v0 script hash. A spend reveals the inner script as the last
// witness item, so its length counts towards the satisfaction and it adds one stack element.
class WSHDescriptor final : public DescriptorImpl
{
protected:
    std::vector<CScript> BuildScripts(std::span<const CPubKey>, std::span<const CScript> scripts,
                                      FlatSigningProvider& out) const override
    {
        CScript ret = DestinationToScript(WitnessV0ScriptHash{scripts[0]});
        // Stored under the 20-byte script id, not under the 32-byte hash found in the output.
        // InferScriptInContext converts the one into the other before its lookup.
        out.m_scripts.try_emplace(ComputeScriptId(scripts[0]), scripts[0]);
        return {std::move(ret)};
    }

public:
    explicit WSHDescriptor(std::unique_ptr<DescriptorImpl> sub) : DescriptorImpl({}, std::move(sub), "wsh") {}
    bool IsSingleType() const override { return true; }
    std::optional<OutputType> DeriveOutputType() const override { return OutputType::BECH32; }
    std::optional<int64_t> OutputScriptSize() const override { return 34; }
    std::optional<int64_t> WorstSatisfactionSize(bool max_sig) const override
    {
        const auto sat = m_subdescriptor_args[0]->WorstSatisfactionSize(max_sig);
        if (!sat) return std::nullopt;
        const auto len = m_subdescriptor_args[0]->OutputScriptSize();
        if (!len) return std::nullopt;
        // Satisfaction, script and the script's length prefix, which is 1 byte up to 252 and 3
        // bytes above that. wsh(pk(K)) with a compressed key gives 72 + 35 + 1 = 108.
        return *sat + *len + static_cast<int64_t>(CompactSizeLength(static_cast<uint64_t>(*len)));
    }
    std::optional<int64_t> WorstSatisfactionWeight(bool max_sig) const override
    {
        return WorstSatisfactionSize(max_sig);
    }
    std::optional<int64_t> WorstSatisfactionStackSize() const override
    {
        const auto sub = m_subdescriptor_args[0]->WorstSatisfactionStackSize();
        if (!sub) return std::nullopt;
        return *sub + 1;
    }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<WSHDescriptor>(m_subdescriptor_args.at(0)->Clone());
    }
};

// One internal key and a possibly empty script tree. The tree is kept flat: the leaves from left
// to right in `m_subdescriptor_args` and the depth of each at the same index in `m_depths`. The
// two lists must keep equal length and order, because script building, text and cloning all pair
// them by index.
class TRDescriptor final : public DescriptorImpl
{
    const std::vector<int> m_depths;

protected:
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript> scripts,
                                      FlatSigningProvider& out) const override
    {
        TaprootBuilder builder;
        Assert(m_depths.size() == scripts.size());
        for (size_t pos = 0; pos < m_depths.size(); ++pos) {
            // The builder receives the leaves depth-first. Order and depths alone define the shape
            // of the tree, so reordering leaves here would change the output key.
            builder.AddLeaf(m_depths[pos], std::span<const unsigned char>{scripts[pos].data(), scripts[pos].size()},
                            TAPROOT_LEAF_TAPSCRIPT, true);
        }
        // An empty list means that no script exists for this position; ExpandWithCache hands it on
        // as it is.
        if (!builder.IsComplete()) return {};
        Assert(keys.size() == 1);
        const XOnlyPublicKey internal = XOnlyOf(keys[0]);
        // The x coordinate must lie on the curve before the tree can be finished, since the output
        // key is the internal key tweaked by the tree's root.
        if (!internal.IsFullyValid()) return {};
        builder.FinishTree(internal);
        const WitnessV1Taproot output = builder.OutputDestination();
        // Stored under the output key, the only key visible in the output. With it a signer can
        // get from the output back to the internal key and the leaves. An earlier tree for the
        // same output key is replaced.
        out.m_taproot_trees.insert_or_assign(XOnlyPublicKey{output}, builder);
        RecordPubKey(out, keys[0]);
        return {DestinationToScript(output)};
    }

    bool SubScriptsToString(const SigningProvider* provider, std::string& out, StringFormKind kind,
                            const DescriptorCache* cache) const override
    {
        // With `out` still empty, WriteStringForm leaves out the comma, and the result reads
        // tr(K).
        if (m_depths.empty()) return true;
        // One entry per level from the root to the current leaf, so its size is the leaf's depth +
        // 1; an entry is true once the right branch of that level has begun. Depths {1,2,2} show
        // it: '{' opens before A, ',' and '{' before B, ',' before C, then two '}' close both
        // levels, giving {A,{B,C}}.
        std::vector<bool> path;
        for (size_t pos = 0; pos < m_depths.size(); ++pos) {
            if (pos) out += ',';
            while (path.size() <= static_cast<size_t>(m_depths[pos])) {
                if (!path.empty()) out += '{';
                path.push_back(false);
            }
            std::string leaf;
            if (!m_subdescriptor_args[pos]->WriteStringForm(provider, leaf, kind, cache)) return false;
            out += leaf;
            // A finished right branch completes its parent, which may itself be a right branch, so
            // several braces can close after one leaf. The root entry at index 0 has no brace of
            // its own.
            while (!path.empty() && path.back()) {
                if (path.size() > 1) out += '}';
                path.pop_back();
            }
            if (!path.empty()) path.back() = true;
        }
        return true;
    }

public:
    TRDescriptor(std::unique_ptr<PubkeyProvider> internal_key, DescList leaves, std::vector<int> depths)
        : DescriptorImpl(OneKey(std::move(internal_key)), std::move(leaves), "tr"), m_depths{std::move(depths)}
    {
        Assert(m_subdescriptor_args.size() == m_depths.size());
    }
    bool IsSingleType() const override { return true; }
    std::optional<OutputType> DeriveOutputType() const override { return OutputType::BECH32M; }
    std::optional<int64_t> OutputScriptSize() const override { return 34; }
    // Counts a key-path spend: one length byte and a signature of up to 65 bytes. The leaves do
    // not enter into it, and the single stack element below follows from the same choice.
    std::optional<int64_t> WorstSatisfactionWeight(bool) const override { return 66; }
    std::optional<int64_t> WorstSatisfactionStackSize() const override { return 1; }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        DescList leaves;
        leaves.reserve(m_subdescriptor_args.size());
        for (const auto& leaf : m_subdescriptor_args) leaves.push_back(leaf->Clone());
        return std::make_unique<TRDescriptor>(m_key_args[0]->Clone(), std::move(leaves), m_depths);
    }
};

// Takes its key as the final output key, without any tweak. Nothing about an internal key or a
// tree is known, so expansion records neither.
class RawTRDescriptor final : public DescriptorImpl
{
protected:
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript>,
                                      FlatSigningProvider&) const override
    {
        Assert(keys.size() == 1);
        const XOnlyPublicKey output = XOnlyOf(keys[0]);
        if (!output.IsFullyValid()) return {};
        return {DestinationToScript(WitnessV1Taproot{output})};
    }

public:
    explicit RawTRDescriptor(std::unique_ptr<PubkeyProvider> key) : DescriptorImpl(OneKey(std::move(key)), "rawtr") {}
    bool IsSingleType() const override { return true; }
    std::optional<OutputType> DeriveOutputType() const override { return OutputType::BECH32M; }
    std::optional<int64_t> OutputScriptSize() const override { return 34; }
    std::optional<int64_t> WorstSatisfactionWeight(bool) const override { return 66; }
    std::optional<int64_t> WorstSatisfactionStackSize() const override { return 1; }
    std::unique_ptr<DescriptorImpl> Clone() const override
    {
        return std::make_unique<RawTRDescriptor>(m_key_args[0]->Clone());
    }
};

// ---------------------------------------------------------------------------------------------
// Parser

/**
 * Fills every list of one provider up to `length` with clones of that provider. False when a list
 * holds several providers but not exactly `length`.
 */
bool FillPaths(std::vector<ProviderList>& lists, size_t length)
{
    for (auto& list : lists) {
        if (list.size() == length) continue;
        if (list.size() != 1) return false;
        while (list.size() < length) list.push_back(list[0]->Clone());
    }
    return true;
}

DescList ParseScript(uint32_t& key_exp_index, std::span<const char>& sp, DescriptorParseContext ctx,
                     FlatSigningProvider& out, std::string& error);

/** pk(), pkh(), combo(), wpkh() and rawtr(): one key expression, one descriptor per path. */
template <typename Make>
DescList ParseSingleKey(uint32_t& key_exp_index, std::span<const char> arg, DescriptorParseContext key_ctx,
                        FlatSigningProvider& out, std::string& error, const char* name, Make make)
{
    // A multipath key expression yields several providers, one for each path; an empty list means
    // failure with `error` set, to which the name of the function is added.
    ProviderList keys = ParseKeyExpression(key_exp_index, arg, key_ctx, out, error);
    if (keys.empty()) {
        error = tinyformat::formatString("%s(): %s", name, error);
        return {};
    }
    // Advances once per key expression, not once per path, so that the paths of one expression
    // share an index and the next expression gets a new one.
    ++key_exp_index;
    DescList ret;
    ret.reserve(keys.size());
    for (auto& key : keys) ret.push_back(make(std::move(key)));
    return ret;
}

// Parses `threshold,key,...` for the four multisig functions. The key lists are collected first,
// then the counts and sizes are checked, and only then are the lists extended to a common number
// of paths and turned into one descriptor per path. `tapscript` chooses the limits and the class
// to create, `sorted` is just handed on.
DescList ParseMulti(uint32_t& key_exp_index, std::span<const char> expr, DescriptorParseContext ctx,
                    FlatSigningProvider& out, std::string& error, bool sorted, bool tapscript)
{
    const auto threshold_text = NextExpression(expr);
    uint32_t threshold;
    if (!ParseUnsignedInt32(std::string_view{threshold_text.data(), threshold_text.size()}, &threshold)) {
        error = tinyformat::formatString("Multi threshold '%s' is not valid", ToText(threshold_text));
        return {};
    }
    std::vector<ProviderList> providers;
    size_t script_size = 0;
    size_t max_paths = 0;
    while (!expr.empty()) {
        if (!MatchLiteral(",", expr)) {
            error = tinyformat::formatString("Multi: expected ',', got '%c'", expr[0]);
            return {};
        }
        const auto key_text = NextExpression(expr);
        ProviderList keys = ParseKeyExpression(key_exp_index, key_text, ctx, out, error);
        if (keys.empty()) {
            error = tinyformat::formatString("Multi: %s", error);
            return {};
        }
        // Measures the first provider of the list and adds its length byte. The sum is used only
        // for the redeem script limit below.
        script_size += keys[0]->KeySize() + 1;
        max_paths = std::max(max_paths, keys.size());
        providers.push_back(std::move(keys));
        ++key_exp_index;
    }
    const size_t n = providers.size();
    if (!tapscript && (n < 1 || n > static_cast<size_t>(MAX_PUBKEYS_PER_MULTISIG))) {
        error = tinyformat::formatString(
            "Cannot have %u keys in multisig; must have between 1 and %d keys, inclusive", n, MAX_PUBKEYS_PER_MULTISIG);
        return {};
    }
    if (tapscript && (n < 1 || n > static_cast<size_t>(MAX_PUBKEYS_PER_MULTI_A))) {
        error = tinyformat::formatString(
            "Cannot have %u keys in multi_a; must have between 1 and %d keys, inclusive", n, MAX_PUBKEYS_PER_MULTI_A);
        return {};
    }
    if (threshold < 1) {
        error = tinyformat::formatString("Multisig threshold cannot be %d, must be at least 1", threshold);
        return {};
    }
    if (threshold > n) {
        error = tinyformat::formatString(
            "Multisig threshold cannot be larger than the number of keys; threshold is %d but only %u keys specified",
            threshold, n);
        return {};
    }
    if (ctx == DescriptorParseContext::TOP && n > 3) {
        error = tinyformat::formatString("Cannot have %u pubkeys in bare multisig; only at most 3 pubkeys", n);
        return {};
    }
    // The 3 bytes are threshold, key count and opcode. 15 compressed keys need 15 * 34 + 3 = 513
    // bytes and fit; 16 need 547 and do not. Any script within the limit therefore has a key count
    // that takes one byte.
    if (ctx == DescriptorParseContext::IN_SH && static_cast<int64_t>(script_size) + 3 > MAX_REDEEM_SCRIPT_SIZE) {
        error = tinyformat::formatString("P2SH script is too large, %d bytes is larger than %d bytes",
                                         script_size + 3, MAX_REDEEM_SCRIPT_SIZE);
        return {};
    }
    if (!FillPaths(providers, max_paths)) {
        error = "multi(): Multipath derivation paths have mismatched lengths";
        return {};
    }
    DescList ret;
    // The checks above have bounded the threshold by the number of keys, and that number by a
    // small limit, so the casts to int below lose nothing.
    for (size_t i = 0; i < max_paths; ++i) {
        ProviderList keys;
        keys.reserve(n);
        // Takes provider i from each list, which gives path i its keys in the written order. Each
        // provider is moved out once, as no two paths share an entry.
        for (auto& list : providers) keys.push_back(std::move(list[i]));
        if (tapscript) {
            ret.push_back(std::make_unique<MultiADescriptor>(static_cast<int>(threshold), std::move(keys), sorted));
        } else {
            ret.push_back(std::make_unique<MultisigDescriptor>(static_cast<int>(threshold), std::move(keys), sorted));
        }
    }
    return ret;
}

// Reads the internal key and, after a comma, the tree written with braces. It flattens the tree
// into leaves and depths, the form TRDescriptor needs, and finally extends the key and the leaves
// to a common number of paths.
DescList ParseTr(uint32_t& key_exp_index, std::span<const char> expr, FlatSigningProvider& out, std::string& error)
{
    const auto key_text = NextExpression(expr);
    ProviderList internal = ParseKeyExpression(key_exp_index, key_text, DescriptorParseContext::IN_TR, out, error);
    if (internal.empty()) {
        error = tinyformat::formatString("tr(): %s", error);
        return {};
    }
    ++key_exp_index;
    size_t max_paths = internal.size();
    std::vector<DescList> leaves;
    std::vector<int> depths;
    if (!expr.empty()) {
        if (!MatchLiteral(",", expr)) {
            error = tinyformat::formatString("tr: expected ',', got '%c'", expr[0]);
            return {};
        }
        // Which branch of each open level is being read: false for the left, true for the right.
        std::vector<bool> branches;
        // Each round reads one leaf. For {A,{B,C}}: '{' makes branches [L], A gets depth 1 and ','
        // turns it into [R]; the next '{' makes [R,L], B gets depth 2 and ',' gives [R,R]; C gets
        // depth 2, two '}' empty the stack and the loop ends with depths 1, 2, 2.
        while (true) {
            while (MatchLiteral("{", expr)) {
                branches.push_back(false);
                // Tested at each opening brace, before anything deeper is read, so a long row of
                // braces fails at the limit and does not grow the stack further.
                if (branches.size() > static_cast<size_t>(TAPROOT_TREE_MAX_DEPTH)) {
                    error = tinyformat::formatString("tr() supports at most %i nesting levels", TAPROOT_TREE_MAX_DEPTH);
                    return {};
                }
            }
            auto leaf_text = NextExpression(expr);
            leaves.push_back(ParseScript(key_exp_index, leaf_text, DescriptorParseContext::IN_TR, out, error));
            // The error text was already set by the inner parser and is passed on unchanged.
            if (leaves.back().empty()) return {};
            depths.push_back(static_cast<int>(branches.size()));
            // After a leaf, each level whose right branch has just ended must be closed. The loop
            // stops at a level still in its left branch, which has to continue with a comma.
            while (!branches.empty() && branches.back()) {
                if (!MatchLiteral("}", expr)) {
                    error = "tr(): expected '}' after script expression";
                    return {};
                }
                branches.pop_back();
            }
            if (branches.empty()) break;
            max_paths = std::max(max_paths, leaves.back().size());
            if (!MatchLiteral(",", expr)) {
                error = "tr(): expected ',' after script expression";
                return {};
            }
            branches.back() = true;
        }
        if (!expr.empty()) {
            error = "tr(): expected ')' after script expression";
            return {};
        }
        // The last leaf leaves the loop through the break, before the update inside it, so its
        // path count is taken into account here. For a tree of a single leaf this is the only
        // update.
        max_paths = std::max(max_paths, leaves.back().size());
    }
    // Since each brace pair holds exactly two branches, the depths describe a full binary tree.
    // The empty list of a key without scripts goes through the same check.
    Assert(TaprootBuilder::ValidDepths(depths));

    // A leaf with a single path is repeated for each path; any other difference in length is an
    // error, as there would be no way to pair the paths.
    for (auto& leaf : leaves) {
        if (leaf.size() == max_paths) continue;
        if (leaf.size() != 1) {
            error = "tr(): Multipath subscripts have mismatched lengths";
            return {};
        }
        while (leaf.size() < max_paths) leaf.push_back(leaf[0]->Clone());
    }
    // The same rule for the internal key. `max_paths` is at least internal.size(), so the loop
    // that follows can only add clones.
    if (internal.size() > 1 && internal.size() != max_paths) {
        error = "tr(): Multipath internal key mismatches multipath subscripts lengths";
        return {};
    }
    while (internal.size() < max_paths) internal.push_back(internal[0]->Clone());

    DescList ret;
    for (size_t i = 0; i < max_paths; ++i) {
        DescList path_leaves;
        path_leaves.reserve(leaves.size());
        for (auto& leaf : leaves) path_leaves.push_back(std::move(leaf[i]));
        ret.push_back(std::make_unique<TRDescriptor>(std::move(internal[i]), std::move(path_leaves), depths));
    }
    return ret;
}

/** Whether any node of the tree compiles to OP_IF or OP_NOTIF. */
bool UsesConditionalOpcodes(const miniscript::Node<uint32_t>& root)
{
    using miniscript::Fragment;
    // Walks the tree with an explicit stack, so the nesting of the expression does not use up call
    // stack. The order of the visit does not matter, as one hit decides the result.
    std::vector<const miniscript::Node<uint32_t>*> pending{&root};
    while (!pending.empty()) {
        const auto* node = pending.back();
        pending.pop_back();
        // The d: and j: wrappers and or_i compile to OP_IF, while or_c, or_d and andor compile to
        // OP_NOTIF. Fragments not named here count as free of conditionals, so a new fragment that
        // uses one must be added.
        switch (node->fragment) {
        case Fragment::WRAP_D:
        case Fragment::WRAP_J:
        case Fragment::OR_C:
        case Fragment::OR_D:
        case Fragment::OR_I:
        case Fragment::ANDOR:
            return true;
        default:
            break;
        }
        for (const auto& sub : node->subs) pending.push_back(sub.get());
    }
    return false;
}

/** Any expression that is not a descriptor function: a miniscript expression inside wsh() or tr(). */
DescList ParseMiniscript(uint32_t& key_exp_index, std::span<const char> expr, DescriptorParseContext ctx,
                         FlatSigningProvider& out, std::string& error)
{
    using Ctx = DescriptorParseContext;
    using miniscript::operator""_mst;
    // Contexts other than IN_WSH are parsed under the tapscript rules, top level and sh()
    // included. This lets a valid miniscript in the wrong place be told apart from an unknown
    // function; the wrong place is rejected further down.
    const miniscript::MsContext ms_ctx = ctx == Ctx::IN_WSH ? miniscript::MsContext::P2WSH
                                                            : miniscript::MsContext::TAPSCRIPT;
    // Starts numbering at the current index, so that keys inside the expression continue the count
    // of the enclosing descriptor. The count is advanced only after the checks have passed.
    MiniscriptKeyParser parser{&out, nullptr, ms_ctx, key_exp_index};
    const std::string text = ToText(expr);
    auto node = miniscript::Parse<uint32_t>(text, parser);
    // Comes before the test of the node: a bad key also spoils the parse, and its own message says
    // more than "not a valid descriptor function".
    if (!parser.m_key_error.empty()) {
        error = std::move(parser.m_key_error);
        return {};
    }
    if (!node) {
        if (ctx == Ctx::IN_SH) {
            error = "A function is needed within P2SH";
        } else if (ctx == Ctx::IN_WSH) {
            error = "A function is needed within P2WSH";
        } else {
            error = tinyformat::formatString("'%s' is not a valid descriptor function", text);
        }
        return {};
    }
    if (ctx != Ctx::IN_WSH && ctx != Ctx::IN_TR) {
        error = "Miniscript expressions can only be used in wsh or tr.";
        return {};
    }
    // A leaf spending through a conditional would be unspendable under the reduced-data rules.
    if (ctx == Ctx::IN_TR && UsesConditionalOpcodes(*node)) {
        error = "OP_IF/OP_NOTIF is not allowed in Taproot miniscript under reduced-data (outputs would be unspendable)";
        return {};
    }
    if (!node->IsSafeRoot() || !node->stack_sizes.satisfying.valid) {
        // Blames a subexpression when one can be singled out, otherwise the whole expression. The
        // error text begins with the culprit, and the chain below adds the first cause that
        // applies.
        const miniscript::Node<uint32_t>* insane = node->FindFirstUnsafeNode();
        const miniscript::Node<uint32_t>& culprit = insane ? *insane : *node;
        if (auto culprit_text = culprit.ToString(parser)) error = *culprit_text;
        if (!culprit.IsValidNode()) {
            error += " is invalid";
        } else if (!node->IsSafeRoot()) {
            error += " is not sane";
            if (!(culprit.type << "m"_mst)) {
                error += ": malleable witnesses exist";
            } else if (&culprit == node.get() && !(culprit.type << "s"_mst)) {
                // Tested only when the whole expression is the culprit, because a part need not
                // demand a signature. In and_v(v:pk(K),older(10)) the part older(10) needs none,
                // yet the whole does.
                error += ": witnesses without signature exist";
            } else if (!(culprit.type << miniscript::no_lock_mix)) {
                error += ": contains mixes of timelocks expressed in blocks and seconds";
            } else if (!culprit.duplicate_keys.has_value() || *culprit.duplicate_keys) {
                error += ": contains duplicate public keys";
            } else if (!culprit.WithinResourceLimits()) {
                error += ": needs witnesses that may exceed resource limits";
            }
        } else {
            error += " is not satisfiable";
        }
        return {};
    }
    // An accepted expression requires a signature in each way to spend it and so names at least
    // one key. Without keys `max_paths` would stay 0 and the result would be an empty list, which
    // callers take for an error.
    CHECK_NONFATAL(!parser.m_keys.empty());
    key_exp_index += static_cast<uint32_t>(parser.m_keys.size());

    size_t max_paths = 0;
    for (const auto& list : parser.m_keys) max_paths = std::max(max_paths, list.size());
    if (!FillPaths(parser.m_keys, max_paths)) {
        error = "Miniscript: Multipath derivation paths have mismatched lengths";
        return {};
    }
    DescList ret;
    for (size_t i = 0; i < max_paths; ++i) {
        ProviderList keys;
        keys.reserve(parser.m_keys.size());
        for (auto& list : parser.m_keys) keys.push_back(std::move(list[i]));
        // The tree holds uint32_t values in place of keys, and the providers travel beside it. One
        // parsed tree can therefore be copied for each path with a different set of providers.
        ret.push_back(std::make_unique<MiniscriptDescriptor>(std::move(keys), node->CopyTree()));
    }
    return ret;
}

// Takes one expression from the front of `sp` and leaves the rest there for the caller to judge.
// The function name decides the branch and `ctx` says where the expression stands. The result has
// one descriptor per path, and an empty list means failure. `key_exp_index` runs through the whole
// recursion, so key expressions are numbered from left to right.
DescList ParseScript(uint32_t& key_exp_index, std::span<const char>& sp, DescriptorParseContext ctx,
                     FlatSigningProvider& out, std::string& error)
{
    using Ctx = DescriptorParseContext;
    auto expr = NextExpression(sp);

    if (MatchCall("pk", expr)) {
        const bool xonly = ctx == Ctx::IN_TR;
        return ParseSingleKey(key_exp_index, expr, ctx, out, error, "pk", [xonly](std::unique_ptr<PubkeyProvider> key) {
            return std::make_unique<PKDescriptor>(std::move(key), xonly);
        });
    }
    // The context is tested before MatchCall, which strips the name and parentheses from `expr`
    // when it matches. Inside tr() the text of pkh() must stay whole, because there it is left to
    // ParseMiniscript.
    if ((ctx == Ctx::TOP || ctx == Ctx::IN_SH || ctx == Ctx::IN_WSH) && MatchCall("pkh", expr)) {
        return ParseSingleKey(key_exp_index, expr, ctx, out, error, "pkh", [](std::unique_ptr<PubkeyProvider> key) {
            return std::make_unique<PKHDescriptor>(std::move(key));
        });
    }
    if (MatchCall("combo", expr)) {
        if (ctx != Ctx::TOP) {
            error = "Can only have combo() at top level";
            return {};
        }
        return ParseSingleKey(key_exp_index, expr, ctx, out, error, "combo", [](std::unique_ptr<PubkeyProvider> key) {
            return std::make_unique<ComboDescriptor>(std::move(key));
        });
    }
    {
        // The flags are chained so that no further name is tried once one has matched: from then
        // on `expr` holds only the arguments.
        const bool multi = MatchCall("multi", expr);
        const bool sortedmulti = !multi && MatchCall("sortedmulti", expr);
        const bool multi_a = !multi && !sortedmulti && MatchCall("multi_a", expr);
        const bool sortedmulti_a = !multi && !sortedmulti && !multi_a && MatchCall("sortedmulti_a", expr);
        if (multi || sortedmulti) {
            if (ctx != Ctx::TOP && ctx != Ctx::IN_SH && ctx != Ctx::IN_WSH) {
                error = "Can only have multi/sortedmulti at top level, in sh(), or in wsh()";
                return {};
            }
            return ParseMulti(key_exp_index, expr, ctx, out, error, sortedmulti, false);
        }
        if (multi_a || sortedmulti_a) {
            if (ctx != Ctx::IN_TR) {
                error = "Can only have multi_a/sortedmulti_a inside tr()";
                return {};
            }
            return ParseMulti(key_exp_index, expr, ctx, out, error, sortedmulti_a, true);
        }
    }
    if (MatchCall("wpkh", expr)) {
        if (ctx != Ctx::TOP && ctx != Ctx::IN_SH) {
            error = "Can only have wpkh() at top level or inside sh()";
            return {};
        }
        // The key is parsed as IN_WPKH both at top level and inside sh(), so the same key rules
        // apply in either place.
        return ParseSingleKey(key_exp_index, expr, Ctx::IN_WPKH, out, error, "wpkh",
                              [](std::unique_ptr<PubkeyProvider> key) { return std::make_unique<WPKHDescriptor>(std::move(key)); });
    }
    if (MatchCall("sh", expr)) {
        if (ctx != Ctx::TOP) {
            error = "Can only have sh() at top level";
            return {};
        }
        // The inner call sees a new context, which is what limits the nesting: sh(wsh(X)) is
        // accepted because wsh() allows IN_SH, whereas sh(sh(X)) fails in the inner call.
        DescList inner = ParseScript(key_exp_index, expr, Ctx::IN_SH, out, error);
        // Text left in `expr` means that more than one expression stood between the parentheses.
        if (inner.empty() || !expr.empty()) return {};
        DescList ret;
        // A multipath expression gives several inner descriptors, and each gets a wrapper of its
        // own.
        for (auto& sub : inner) ret.push_back(std::make_unique<SHDescriptor>(std::move(sub)));
        return ret;
    }
    if (MatchCall("wsh", expr)) {
        if (ctx != Ctx::TOP && ctx != Ctx::IN_SH) {
            error = "Can only have wsh() at top level or inside sh()";
            return {};
        }
        // Inside IN_WSH the functions not handled above reach ParseMiniscript, so wsh(and_v(...))
        // is taken up by this same call.
        DescList inner = ParseScript(key_exp_index, expr, Ctx::IN_WSH, out, error);
        if (inner.empty() || !expr.empty()) return {};
        DescList ret;
        for (auto& sub : inner) ret.push_back(std::make_unique<WSHDescriptor>(std::move(sub)));
        return ret;
    }
    if (MatchCall("addr", expr)) {
        if (ctx != Ctx::TOP) {
            error = "Can only have addr() at top level";
            return {};
        }
        OutputDestination dest = DecodeAddress(std::string_view{expr.data(), expr.size()});
        if (!IsValidDestination(dest)) {
            error = "Address is not valid";
            return {};
        }
        DescList ret;
        ret.push_back(std::make_unique<AddressDescriptor>(std::move(dest)));
        return ret;
    }
    if (MatchCall("tr", expr)) {
        if (ctx != Ctx::TOP) {
            error = "Can only have tr at top level";
            return {};
        }
        return ParseTr(key_exp_index, expr, out, error);
    }
    if (MatchCall("rawtr", expr)) {
        if (ctx != Ctx::TOP) {
            error = "Can only have rawtr at top level";
            return {};
        }
        const auto key_text = NextExpression(expr);
        if (!expr.empty()) {
            error = "rawtr(): only one key expected.";
            return {};
        }
        // The key is read under the rules of tr(), since it becomes a 32-byte output key in the
        // same way.
        return ParseSingleKey(key_exp_index, key_text, Ctx::IN_TR, out, error, "rawtr",
                              [](std::unique_ptr<PubkeyProvider> key) { return std::make_unique<RawTRDescriptor>(std::move(key)); });
    }
    if (MatchCall("raw", expr)) {
        if (ctx != Ctx::TOP) {
            error = "Can only have raw() at top level";
            return {};
        }
        const std::string_view hex{expr.data(), expr.size()};
        if (!IsHexString(hex)) {
            error = "Raw script is not hex";
            return {};
        }
        const auto bytes = HexToBytes(hex);
        DescList ret;
        ret.push_back(std::make_unique<RawDescriptor>(CScript(bytes.begin(), bytes.end())));
        return ret;
    }

    // Nothing above matched, so `expr` still holds the complete expression, name included, as the
    // miniscript parser needs it.
    return ParseMiniscript(key_exp_index, expr, ctx, out, error);
}

// ---------------------------------------------------------------------------------------------
// Inference

/** A full key from raw bytes: invalid when the length does not fit the header byte. */
CPubKey PubKeyFromBytes(std::span<const unsigned char> bytes)
{
    return CPubKey{bytes};
}

// Tries the most specific form first and moves on whenever something is lacking, such as a key the
// provider does not know. At top level the search ends with addr() or raw(), so the result is
// never null there. In an inner context null means that no descriptor fits, and the caller falls
// back to a less specific form of its own output.
std::unique_ptr<DescriptorImpl> InferScriptInContext(const CScript& script, DescriptorParseContext ctx,
                                                     const SigningProvider& provider)
{
    using Ctx = DescriptorParseContext;
    const std::span<const unsigned char> bytes{script.data(), script.size()};

    if (ctx == Ctx::IN_TR) {
        // Push of 32 bytes, the key and OP_CHECKSIG: 1 + 32 + 1 = 34, the script that an x-only
        // PKDescriptor builds.
        if (bytes.size() == 34 && bytes[0] == 0x20 && bytes[33] == OP_CHECKSIG) {
            const XOnlyPublicKey key{bytes.subspan<1, XOnlyPublicKey::SIZE>()};
            return std::make_unique<PKDescriptor>(KeyProviderFromXOnly(key, provider), true);
        }
        if (auto multi_a = MatchMultiATemplate(bytes)) {
            ProviderList keys;
            keys.reserve(multi_a->keys.size());
            for (const auto& key_bytes : multi_a->keys) {
                keys.push_back(KeyProviderFromXOnly(XOnlyPublicKey{key_bytes.first<XOnlyPublicKey::SIZE>()}, provider));
            }
            // Keeps the keys in script order and does not claim sorting, so expansion gives back
            // the same script even when the keys happen to be in order.
            return std::make_unique<MultiADescriptor>(multi_a->k, std::move(keys));
        }
    }

    std::vector<std::vector<unsigned char>> solutions;
    const OutputScriptType type = ClassifyOutputScript(script, solutions);
    const bool bare_ctx = ctx == Ctx::TOP || ctx == Ctx::IN_SH || ctx == Ctx::IN_WSH;

    if (type == OutputScriptType::PUBKEY && bare_ctx) {
        if (auto key = KeyProviderFromPubKey(PubKeyFromBytes(solutions[0]), ctx, provider)) {
            return std::make_unique<PKDescriptor>(std::move(key));
        }
    }
    if (type == OutputScriptType::PUBKEYHASH && bare_ctx) {
        Assert(solutions[0].size() == CKeyID::size());
        const CKeyID id{std::span<const unsigned char, 20>{solutions[0].data(), 20}};
        CPubKey pubkey;
        // The script holds only a hash, so the key has to come from the provider. If it is
        // unknown, a top-level script ends as addr(), and inside wsh() the miniscript attempt
        // below still gets its turn.
        if (provider.GetPublicKey(id, pubkey)) {
            if (auto key = KeyProviderFromPubKey(pubkey, ctx, provider, &id)) return std::make_unique<PKHDescriptor>(std::move(key));
        }
    }
    if (type == OutputScriptType::WITNESS_V0_KEYHASH && (ctx == Ctx::TOP || ctx == Ctx::IN_SH)) {
        Assert(solutions[0].size() == CKeyID::size());
        const CKeyID id{std::span<const unsigned char, 20>{solutions[0].data(), 20}};
        CPubKey pubkey;
        if (provider.GetPublicKey(id, pubkey)) {
            if (auto key = KeyProviderFromPubKey(pubkey, Ctx::IN_WPKH, provider, &id)) {
                return std::make_unique<WPKHDescriptor>(std::move(key));
            }
        }
    }
    if (type == OutputScriptType::MULTISIG && bare_ctx) {
        ProviderList keys;
        bool ok = true;
        // The first solution is the threshold and the last the key count, with the keys in
        // between. A 2-of-3 script has 5 entries and the loop visits 1 to 3. Writing i + 1 on the
        // left avoids an unsigned underflow.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) {
            auto key = KeyProviderFromPubKey(PubKeyFromBytes(solutions[i]), ctx, provider);
            if (!key) {
                ok = false;
                break;
            }
            keys.push_back(std::move(key));
        }
        // One key without a provider gives up the whole multisig, since a shorter key list would
        // describe another script.
        if (ok) return std::make_unique<MultisigDescriptor>(static_cast<int>(solutions[0][0]), std::move(keys));
    }
    // Limited to the top level, where ParseScript accepts sh() too; the inferred text must be one
    // that can be parsed again.
    if (type == OutputScriptType::SCRIPTHASH && ctx == Ctx::TOP) {
        Assert(solutions[0].size() == ScriptId::size());
        const ScriptId id{Blob160{std::span<const unsigned char, 20>{solutions[0].data(), 20}}};
        CScript inner;
        if (provider.GetScript(id, inner)) {
            if (auto sub = InferScriptInContext(inner, Ctx::IN_SH, provider)) {
                return std::make_unique<SHDescriptor>(std::move(sub));
            }
        }
    }
    if (type == OutputScriptType::WITNESS_V0_SCRIPTHASH && (ctx == Ctx::TOP || ctx == Ctx::IN_SH)) {
        unsigned char hash[20];
        // The program is the SHA-256 of the script, and a script id is the RIPEMD-160 of that
        // SHA-256. Hashing the 32 bytes once more gives the id under which WSHDescriptor recorded
        // the script.
        Ripemd160Hasher().Write(solutions[0].data(), solutions[0].size()).Finalize(hash);
        const ScriptId id{Blob160{std::span<const unsigned char, 20>{hash, 20}}};
        CScript inner;
        if (provider.GetScript(id, inner)) {
            if (auto sub = InferScriptInContext(inner, Ctx::IN_WSH, provider)) {
                return std::make_unique<WSHDescriptor>(std::move(sub));
            }
        }
    }
    if (type == OutputScriptType::WITNESS_V1_TAPROOT && ctx == Ctx::TOP) {
        const XOnlyPublicKey output_key{std::span<const unsigned char, 32>{solutions[0].data(), 32}};
        TaprootSpendInfo spend;
        if (provider.GetTaprootSpendInfo(output_key, spend)) {
            // The recovered tree has to lead to this very output key; if it does not, or if one
            // leaf below cannot be expressed, the output is still described by its key alone.
            if (auto tree = RecoverTaprootTree(spend, output_key)) {
                DescList leaves;
                std::vector<int> depths;
                bool ok = true;
                for (const auto& [depth, leaf_script, leaf_version] : *tree) {
                    // tr() text has no place for a leaf version, and TRDescriptor builds each leaf
                    // as a tapscript, so another version would expand to a different output.
                    if (leaf_version != TAPROOT_LEAF_TAPSCRIPT) {
                        ok = false;
                        break;
                    }
                    auto leaf = InferScriptInContext(CScript(leaf_script.begin(), leaf_script.end()), Ctx::IN_TR, provider);
                    if (!leaf) {
                        ok = false;
                        break;
                    }
                    leaves.push_back(std::move(leaf));
                    depths.push_back(depth);
                }
                if (ok) {
                    return std::make_unique<TRDescriptor>(KeyProviderFromXOnly(spend.inner_key, provider), std::move(leaves),
                                                          std::move(depths));
                }
            }
        }
        // Reached when the tree is unknown or could not be described. A key that is not on the
        // curve has no rawtr() form, as RawTRDescriptor would build no script from it, and goes on
        // to addr() or raw().
        if (output_key.IsFullyValid()) {
            return std::make_unique<RawTRDescriptor>(KeyProviderFromXOnly(output_key, provider));
        }
    }

    if (ctx == Ctx::IN_WSH || ctx == Ctx::IN_TR) {
        const miniscript::MsContext ms_ctx = ctx == Ctx::IN_WSH ? miniscript::MsContext::P2WSH
                                                                : miniscript::MsContext::TAPSCRIPT;
        // Nothing longer than this can be a valid miniscript in the context, so decoding is not
        // attempted.
        if (script.size() > miniscript::MaxMiniscriptSize(ms_ctx)) return nullptr;
        MiniscriptKeyParser parser{nullptr, &provider, ms_ctx, 0};
        auto node = miniscript::NodeFromScript<uint32_t>(script, parser);
        if (!node || !node->IsSafeRoot()) return nullptr;
        ProviderList keys;
        keys.reserve(parser.m_keys.size());
        // A key read from a script has no alternative paths, so entry 0 is the one to take.
        for (auto& list : parser.m_keys) keys.push_back(std::move(list.at(0)));
        return std::make_unique<MiniscriptDescriptor>(std::move(keys), std::move(node));
    }
    if (ctx == Ctx::TOP) {
        OutputDestination dest;
        // The destination must reproduce the script byte for byte. Otherwise addr() would describe
        // another script than the one given, and raw() is used to keep it exact.
        if (ScriptToDestination(script, dest) && DestinationToScript(dest) == script) {
            return std::make_unique<AddressDescriptor>(std::move(dest));
        }
        return std::make_unique<RawDescriptor>(script);
    }
    // Reached from inside sh() when no template matched. The caller then describes the outer
    // output by its address.
    return nullptr;
}

} // namespace

std::vector<std::unique_ptr<Descriptor>> ParseDescriptor(std::string_view descriptor, FlatSigningProvider& out,
                                                         std::string& error, bool require_checksum)
{
    std::span<const char> sp{descriptor.data(), descriptor.size()};
    // Comes first because the parser below knows nothing of checksums: `sp` has to be down to the
    // bare expression, or the test for leftover text would reject it.
    if (!VerifyDescriptorChecksum(sp, require_checksum, error)) return {};
    uint32_t key_exp_index = 0;
    DescList parsed = ParseScript(key_exp_index, sp, DescriptorParseContext::TOP, out, error);
    // ParseScript takes just one expression, so leftover text means something follows the
    // descriptor. `out` may already hold keys by then, and callers should go by the empty result.
    if (!sp.empty() || parsed.empty()) return {};
    std::vector<std::unique_ptr<Descriptor>> ret;
    ret.reserve(parsed.size());
    // One descriptor per path, in the order of the paths: two for an expression with <0;1>, a
    // single one for an expression without multipath.
    for (auto& desc : parsed) ret.push_back(std::move(desc));
    return ret;
}

std::unique_ptr<Descriptor> InferDescriptorFromScript(const CScript& script, const SigningProvider& provider)
{
    // Starts at top level, where raw() accepts any script, so the returned pointer is not null.
    return InferScriptInContext(script, DescriptorParseContext::TOP, provider);
}
