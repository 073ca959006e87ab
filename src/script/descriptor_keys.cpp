// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_keys.h>

#include <crypto/hex_base.h>
#include <key_io.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

namespace {

// Turns key expressions from text into providers that derive public keys, look up private keys and
// write themselves back as text. ParseKeyExpression splits off an optional bracketed origin and
// hands the rest to ParseKeyBody, which yields a fixed key or an extended key with its steps, one
// provider per multipath alternative; an origin then wraps each of them. An extended key derives
// from the read cache when given one, otherwise from its public key, or from the signing
// provider's private key once a step is hardened. The key expression index ties a provider to its
// cache entries.
constexpr uint32_t HARDENED_BIT = 0x80000000U;

std::string_view AsView(std::span<const char> sp) { return {sp.data(), sp.size()}; }

// The first four bytes of the key id, which is how BIP32 names a parent or master key.
std::array<unsigned char, 4> FingerprintOf(const CPubKey& key)
{
    const CKeyID id = key.GetKeyId();
    std::array<unsigned char, 4> fp;
    std::copy_n(id.begin(), 4, fp.begin());
    return fp;
}

// Segwit and taproot scripts take no 65-byte keys, so these two contexts are the ones where such a
// key may appear.
bool AdmitsUncompressed(DescriptorParseContext ctx)
{
    return ctx == DescriptorParseContext::TOP || ctx == DescriptorParseContext::IN_SH;
}

} // namespace

std::string FormatKeyPath(const KeyPath& path, bool apostrophe)
{
    std::string ret;
    for (const uint32_t step : path) {
        ret += '/';
        // The hardened flag is the top bit of a step, so it is masked off for the number and
        // written as a marker: 0x8000002c gives "/44'" or "/44h". An empty path gives an empty
        // string.
        ret += std::to_string(step & ~HARDENED_BIT);
        if (step & HARDENED_BIT) ret += apostrophe ? '\'' : 'h';
    }
    return ret;
}

// Asks for each position on its own. The result has one entry per position in the same order, so
// callers can match them by index.
std::vector<CKey> PubkeyProvider::FetchPrivateKeys(std::span<const int> positions, const SigningProvider& arg) const
{
    std::vector<CKey> keys(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        // The slot is reset whatever the failed call left in it: an invalid key marks a position
        // without a private key.
        if (!FetchPrivateKey(positions[i], arg, keys[i])) keys[i] = CKey{};
    }
    return keys;
}

// ---------------------------------------------------------------------------------------------
// Fixed keys

bool ConstPubkeyProvider::DerivePubKey(int, const SigningProvider&, CPubKey& key, KeyOrigin& origin,
                                       const DescriptorCache*, DescriptorCache*) const
{
    key = m_key;
    // A fixed key counts as its own master, with an empty path. The position and both caches play
    // no part, and an enclosing origin replaces this fingerprint.
    origin.master_fingerprint = FingerprintOf(m_key);
    origin.path.clear();
    return true;
}

std::string ConstPubkeyProvider::ToString(KeyStringForm) const
{
    std::string hex = HexStrOf(m_key.bytes());
    // Drops the two hex digits of the header byte, which leaves the 64 digits of the x coordinate.
    if (m_xonly_form) hex.erase(0, 2);
    return hex;
}

bool ConstPubkeyProvider::ToStringWithPrivateKeys(const SigningProvider& arg, std::string& out) const
{
    CKey key;
    // A fixed key ignores the position, so 0 serves as well as any other.
    if (!FetchPrivateKey(0, arg, key)) return false;
    out = EncodeWifPrivateKey(key);
    return true;
}

bool ConstPubkeyProvider::ToStringNormalized(const SigningProvider&, std::string& out, const DescriptorCache*) const
{
    out = ToString(KeyStringForm::PUBLIC);
    return true;
}

bool ConstPubkeyProvider::FetchPrivateKey(int, const SigningProvider& arg, CKey& key) const
{
    if (m_xonly_form) {
        // An x-only key does not tell the parity of the full key, while private keys are looked up
        // by key id, so each candidate id is tried. The + 1 skips the header byte.
        const XOnlyPublicKey xonly{std::span<const unsigned char, 32>{m_key.data() + 1, 32}};
        for (const CKeyID& id : xonly.GetKeyIDs()) {
            if (arg.GetPrivateKey(id, key)) return true;
        }
        return false;
    }
    return arg.GetPrivateKey(m_key.GetKeyId(), key);
}

std::unique_ptr<PubkeyProvider> ConstPubkeyProvider::Clone() const
{
    return std::make_unique<ConstPubkeyProvider>(m_key_expr_index, m_key, m_xonly_form);
}

// ---------------------------------------------------------------------------------------------
// Extended keys

bool BIP32PubkeyProvider::IsHardened() const
{
    if (m_derive == DeriveType::HARDENED) return true;
    return std::any_of(m_steps.begin(), m_steps.end(), [](uint32_t s) { return (s & HARDENED_BIT) != 0; });
}

bool BIP32PubkeyProvider::GetRootExtendedPrivateKey(const SigningProvider& arg, ExtendedPrivateKey& xprv) const
{
    CKey key;
    // The signing provider yields a bare key, so the chain code and the place in the tree are
    // taken from the stored extended public key. Without the chain code no child could be derived.
    if (!arg.GetPrivateKey(m_root_xpub.pubkey.GetKeyId(), key)) return false;
    xprv.m_depth = m_root_xpub.depth;
    xprv.m_parent_fingerprint = m_root_xpub.parent_fingerprint;
    xprv.m_child_index = m_root_xpub.child_index;
    xprv.m_chain_code = m_root_xpub.chain_code;
    xprv.m_key = std::move(key);
    return true;
}

bool BIP32PubkeyProvider::DeriveExtendedPrivateKey(const SigningProvider& arg, ExtendedPrivateKey& xprv,
                                                   ExtendedPrivateKey& last_hardened) const
{
    // Walks the written steps but not the wildcard, which callers apply themselves. For 44h/0h/1,
    // `xprv` ends at the 1 and `last_hardened` at 0h. With no hardened step `last_hardened` is not
    // written, which callers notice by its invalid key.
    if (!GetRootExtendedPrivateKey(arg, xprv)) return false;
    for (const uint32_t step : m_steps) {
        if (!xprv.DeriveChild(xprv, step)) return false;
        if (step & HARDENED_BIT) last_hardened = xprv;
    }
    return true;
}

std::string BIP32PubkeyProvider::FormatKey(KeyStringForm form, bool normalized) const
{
    // Compatibility text has apostrophes whatever was parsed, normalized text has h, and other
    // text repeats the marker the expression came with.
    const bool apostrophe = form == KeyStringForm::COMPAT || (!normalized && m_use_apostrophe);
    return EncodeExtendedPublicKey(m_root_xpub) + PathText(apostrophe);
}

std::string BIP32PubkeyProvider::PathText(bool apostrophe) const
{
    std::string ret = FormatKeyPath(m_steps, apostrophe);
    if (m_derive != DeriveType::NOT_RANGED) ret += "/*";
    if (m_derive == DeriveType::HARDENED) ret += apostrophe ? '\'' : 'h';
    return ret;
}

bool BIP32PubkeyProvider::DerivePubKey(int pos, const SigningProvider& arg, CPubKey& key_out, KeyOrigin& origin_out,
                                       const DescriptorCache* read_cache, DescriptorCache* write_cache) const
{
    // Converted to unsigned, a negative position would carry the hardened bit and name a different
    // child.
    if (pos < 0) return false;
    const uint32_t upos = static_cast<uint32_t>(pos);

    KeyOrigin origin;
    origin.master_fingerprint = FingerprintOf(m_root_xpub.pubkey);
    origin.path = m_steps;
    if (m_derive == DeriveType::UNHARDENED) origin.path.push_back(upos);
    if (m_derive == DeriveType::HARDENED) origin.path.push_back(upos | HARDENED_BIT);

    ExtendedPublicKey final_key = m_root_xpub;
    ExtendedPublicKey parent = m_root_xpub;
    ExtendedPublicKey last_hardened; // its key stays invalid unless derived below

    if (read_cache) {
        // A key cached for this very position comes first, then the cached parent. With a read
        // cache the signing provider is not asked, so a miss in both is a failure and not a reason
        // to derive privately.
        if (!read_cache->LookupDerivedExtPubKey(m_key_expr_index, upos, final_key)) {
            // A hardened child can't be derived from a public key, so its position must have been
            // cached beforehand.
            if (m_derive == DeriveType::HARDENED) return false;
            if (!read_cache->LookupParentExtPubKey(m_key_expr_index, parent)) return false;
            final_key = parent;
            // Without a wildcard the parent already is the final key.
            if (m_derive == DeriveType::UNHARDENED && !parent.DeriveChild(final_key, upos)) return false;
        }
    } else if (!IsHardened()) {
        // No step is hardened, so public derivation is enough and no private key is needed.
        for (const uint32_t step : m_steps) {
            if (!parent.DeriveChild(parent, step)) return false;
        }
        final_key = parent;
        if (m_derive == DeriveType::UNHARDENED && !parent.DeriveChild(final_key, upos)) return false;
    } else {
        ExtendedPrivateKey xprv;
        ExtendedPrivateKey lh_xprv;
        // One hardened part makes the whole walk private, its unhardened steps included.
        if (!DeriveExtendedPrivateKey(arg, xprv, lh_xprv)) return false;
        // Taken before the wildcard is applied, because this is the key that goes into the cache
        // and serves other positions.
        parent = xprv.ToPublic();
        bool derived = true;
        if (m_derive == DeriveType::UNHARDENED) derived = xprv.DeriveChild(xprv, upos);
        if (m_derive == DeriveType::HARDENED) derived = xprv.DeriveChild(xprv, upos | HARDENED_BIT);
        if (!derived) return false;
        final_key = xprv.ToPublic();
        // Valid only if a written step was hardened; a hardened wildcard alone does not set it.
        if (lh_xprv.m_key.IsValid()) last_hardened = lh_xprv.ToPublic();
    }

    origin_out = std::move(origin);
    key_out = final_key.pubkey;

    if (write_cache) {
        if (m_derive == DeriveType::HARDENED) {
            write_cache->CacheDerivedExtPubKey(m_key_expr_index, upos, final_key);
        } else {
            write_cache->CacheParentExtPubKey(m_key_expr_index, parent);
            // Lets ToStringNormalized work later without the private key.
            if (last_hardened.pubkey.IsValid()) write_cache->CacheLastHardenedExtPubKey(m_key_expr_index, last_hardened);
        }
    }
    return true;
}

bool BIP32PubkeyProvider::ToStringWithPrivateKeys(const SigningProvider& arg, std::string& out) const
{
    ExtendedPrivateKey root;
    if (!GetRootExtendedPrivateKey(arg, root)) return false;
    // Writes the root private key and the unchanged steps, not a derived key, so the text still
    // covers the same range.
    out = EncodeExtendedPrivateKey(root) + PathText(m_use_apostrophe);
    return true;
}

bool BIP32PubkeyProvider::ToStringNormalized(const SigningProvider& arg, std::string& out,
                                             const DescriptorCache* cache) const
{
    // Each position has its own hardened last step, so no single public key could stand in front
    // of the wildcard. The steps stay where they are and just the marker becomes h.
    if (m_derive == DeriveType::HARDENED) {
        out = FormatKey(KeyStringForm::PUBLIC, true);
        return true;
    }
    const auto last = std::find_if(m_steps.rbegin(), m_steps.rend(), [](uint32_t s) { return (s & HARDENED_BIT) != 0; });
    if (last == m_steps.rend()) {
        out = ToString(KeyStringForm::PUBLIC);
        return true;
    }
    // For the steps 44h, 0h, 1 the search from the back stops at 0h and the distance to rend() is
    // 2, so 44h/0h moves into the origin and 1 stays behind the key.
    const size_t split = static_cast<size_t>(m_steps.rend() - last); // elements up to and including it
    const KeyPath origin_path(m_steps.begin(), m_steps.begin() + split);
    const KeyPath rest(m_steps.begin() + split, m_steps.end());

    ExtendedPublicKey at_hardened;
    // The cached key avoids private derivation. Without a usable entry the walk is done again from
    // the root, which fails if the signing provider lacks the root key.
    if (!cache || !cache->LookupLastHardenedExtPubKey(m_key_expr_index, at_hardened) || !at_hardened.pubkey.IsValid()) {
        ExtendedPrivateKey xprv;
        ExtendedPrivateKey lh_xprv;
        if (!DeriveExtendedPrivateKey(arg, xprv, lh_xprv) || !lh_xprv.m_key.IsValid()) return false;
        at_hardened = lh_xprv.ToPublic();
    }
    const auto fp = FingerprintOf(m_root_xpub.pubkey);
    std::string ret{"["};
    ret += HexStrOf(fp);
    ret += FormatKeyPath(origin_path, false);
    ret += ']';
    ret += EncodeExtendedPublicKey(at_hardened);
    ret += FormatKeyPath(rest, false);
    if (m_derive == DeriveType::UNHARDENED) ret += "/*";
    out = std::move(ret);
    return true;
}

bool BIP32PubkeyProvider::FetchPrivateKey(int pos, const SigningProvider& arg, CKey& key) const
{
    if (pos < 0) return false;
    ExtendedPrivateKey xprv;
    ExtendedPrivateKey lh_xprv;
    if (!DeriveExtendedPrivateKey(arg, xprv, lh_xprv)) return false;
    const uint32_t upos = static_cast<uint32_t>(pos);
    // Without a wildcard neither line applies, and every non-negative position gives the same key.
    if (m_derive == DeriveType::UNHARDENED && !xprv.DeriveChild(xprv, upos)) return false;
    if (m_derive == DeriveType::HARDENED && !xprv.DeriveChild(xprv, upos | HARDENED_BIT)) return false;
    key = std::move(xprv.m_key);
    return true;
}

std::vector<CKey> BIP32PubkeyProvider::FetchPrivateKeys(std::span<const int> positions, const SigningProvider& arg) const
{
    std::vector<CKey> keys(positions.size());
    // The path before the position is the same for all of them: derived once.
    ExtendedPrivateKey parent;
    ExtendedPrivateKey lh_xprv;
    // Without the root private key no position can be served, and the result is a full-length list
    // of invalid keys.
    if (!DeriveExtendedPrivateKey(arg, parent, lh_xprv)) return keys;
    for (size_t i = 0; i < positions.size(); ++i) {
        // A position that is negative or fails to derive leaves its own slot invalid and does not
        // stop the others.
        if (positions[i] < 0) continue;
        const uint32_t upos = static_cast<uint32_t>(positions[i]);
        // Each position starts from a fresh copy, because the derivation overwrites it; working on
        // `parent` would make the next position a child of this one.
        ExtendedPrivateKey xprv{parent};
        if (m_derive == DeriveType::UNHARDENED && !xprv.DeriveChild(xprv, upos)) continue;
        if (m_derive == DeriveType::HARDENED && !xprv.DeriveChild(xprv, upos | HARDENED_BIT)) continue;
        keys[i] = std::move(xprv.m_key);
    }
    return keys;
}

std::unique_ptr<PubkeyProvider> BIP32PubkeyProvider::Clone() const
{
    // The copy keeps the key expression index, so it finds the same cache entries.
    return std::make_unique<BIP32PubkeyProvider>(m_key_expr_index, m_root_xpub, m_steps, m_derive, m_use_apostrophe);
}

// ---------------------------------------------------------------------------------------------
// Origins

OriginPubkeyProvider::OriginPubkeyProvider(uint32_t key_expr_index, KeyOrigin origin,
                                           std::unique_ptr<PubkeyProvider> inner, bool apostrophe)
    : PubkeyProvider{key_expr_index}, m_key_origin{std::move(origin)}, m_inner{std::move(inner)},
      m_use_apostrophe{apostrophe}
{
    // The other methods call the inner provider without checking it, so an empty one is refused
    // here.
    Assert(m_inner != nullptr);
}

std::string OriginPubkeyProvider::OriginString(bool apostrophe) const
{
    // Leaves out the brackets, because normalized text may extend the path before closing them.
    return HexStrOf(m_key_origin.master_fingerprint) + FormatKeyPath(m_key_origin.path, apostrophe);
}

bool OriginPubkeyProvider::DerivePubKey(int pos, const SigningProvider& arg, CPubKey& key, KeyOrigin& origin,
                                        const DescriptorCache* read_cache, DescriptorCache* write_cache) const
{
    KeyOrigin inner_origin;
    if (!m_inner->DerivePubKey(pos, arg, key, inner_origin, read_cache, write_cache)) return false;
    origin.master_fingerprint = m_key_origin.master_fingerprint;
    origin.path = m_key_origin.path;
    origin.path.insert(origin.path.end(), inner_origin.path.begin(), inner_origin.path.end());
    return true;
}

std::string OriginPubkeyProvider::ToString(KeyStringForm form) const
{
    const bool apostrophe = form == KeyStringForm::COMPAT || m_use_apostrophe;
    std::string ret{"["};
    ret += OriginString(apostrophe);
    ret += ']';
    // Passing `form` on keeps the marker inside the brackets and the one behind the key in step
    // for compatibility text.
    ret += m_inner->ToString(form);
    return ret;
}

bool OriginPubkeyProvider::ToStringWithPrivateKeys(const SigningProvider& arg, std::string& out) const
{
    std::string sub;
    if (!m_inner->ToStringWithPrivateKeys(arg, sub)) return false;
    std::string ret{"["};
    ret += OriginString(m_use_apostrophe);
    ret += ']';
    ret += sub;
    out = std::move(ret);
    return true;
}

bool OriginPubkeyProvider::ToStringNormalized(const SigningProvider& arg, std::string& out,
                                              const DescriptorCache* cache) const
{
    std::string sub;
    if (!m_inner->ToStringNormalized(arg, sub, cache)) return false;
    // An inner origin (the hardened prefix the inner key moved out) continues ours: drop its
    // "[" and fingerprint and keep its path after our own.
    std::string ret{"["};
    ret += OriginString(false);
    if (!sub.empty() && sub[0] == '[') {
        // 9 is the "[" plus eight fingerprint digits. With our "[f/48h" and an inner
        // "[0a0b0c0d/1h]child" the result is "[f/48h/1h]child"; the closing bracket comes from the
        // inner text.
        ret.append(sub, 9);
    } else {
        ret += ']';
        ret += sub;
    }
    out = std::move(ret);
    return true;
}

bool OriginPubkeyProvider::FetchPrivateKey(int pos, const SigningProvider& arg, CKey& key) const
{
    // The origin only says where the key comes from; finding the private key depends on the inner
    // key alone.
    return m_inner->FetchPrivateKey(pos, arg, key);
}

std::vector<CKey> OriginPubkeyProvider::FetchPrivateKeys(std::span<const int> positions, const SigningProvider& arg) const
{
    // Forwarded as a batch so that an inner extended key still derives its shared path once.
    return m_inner->FetchPrivateKeys(positions, arg);
}

std::unique_ptr<PubkeyProvider> OriginPubkeyProvider::Clone() const
{
    return std::make_unique<OriginPubkeyProvider>(m_key_expr_index, m_key_origin, m_inner->Clone(), m_use_apostrophe);
}

// ---------------------------------------------------------------------------------------------
// Parsing

std::optional<uint32_t> ParseKeyPathStep(std::span<const char> elem, bool& apostrophe, std::string& error)
{
    bool hardened = false;
    // The flag is written only for a hardened step, so the last hardened one decides and a plain
    // "0" leaves it alone. "44'" sets it and returns 0x8000002c.
    if (!elem.empty() && (elem.back() == '\'' || elem.back() == 'h')) {
        hardened = true;
        apostrophe = elem.back() == '\'';
        elem = elem.first(elem.size() - 1);
    }
    uint32_t value;
    if (!ParseUnsignedInt32(AsView(elem), &value)) {
        error = tinyformat::formatString("Key path value '%s' is not a valid uint32", AsView(elem));
        return std::nullopt;
    }
    // Numbers from 2147483648 up would overlap the hardened bit: that value without a marker would
    // read as 0h.
    if (value >= HARDENED_BIT) {
        error = tinyformat::formatString("Key path value %u is out of range", value);
        return std::nullopt;
    }
    return value | (hardened ? HARDENED_BIT : 0);
}

// Yields one complete path per multipath alternative in written order: key/0/<2;3h>/4 gives 0/2/4
// and 0/3h/4. `out` is replaced on success and untouched on failure, though `apostrophe` may have
// changed by then.
bool ParseDerivationPath(const std::vector<std::span<const char>>& split, std::vector<KeyPath>& out,
                         bool& apostrophe, std::string& error, bool allow_multipath)
{
    KeyPath path;
    std::optional<size_t> multipath_pos;
    std::vector<uint32_t> alternatives;
    // Element 0 is the key or the fingerprint in front of the path, not a step.
    for (size_t i = 1; i < split.size(); ++i) {
        const std::span<const char> elem = split[i];
        if (elem.size() >= 2 && elem.front() == '<' && elem.back() == '>') {
            if (!allow_multipath) {
                error = tinyformat::formatString(
                    "Key path value '%s' specifies multipath in a section where multipath is not allowed", AsView(elem));
                return false;
            }
            if (multipath_pos) {
                error = "Multiple multipath key path specifiers found";
                return false;
            }
            const auto items = SplitToSpans(elem.subspan(1, elem.size() - 2), ";");
            if (items.size() < 2) {
                error = "Multipath key path specifiers must have at least two items";
                return false;
            }
            std::set<uint32_t> seen;
            for (const auto& item : items) {
                const auto value = ParseKeyPathStep(item, apostrophe, error);
                if (!value) return false;
                // The hardened bit takes part in the comparison: <1;1h> is accepted, while <1h;1'>
                // names the same step twice.
                if (!seen.insert(*value).second) {
                    error = tinyformat::formatString("Duplicated key path value %u in multipath specifier", *value);
                    return false;
                }
                alternatives.push_back(*value);
            }
            // Remembers the slot and fills it with a placeholder, so the steps that follow land at
            // their final index.
            multipath_pos = path.size();
            path.push_back(0);
        } else {
            const auto value = ParseKeyPathStep(elem, apostrophe, error);
            if (!value) return false;
            path.push_back(*value);
        }
    }
    out.clear();
    if (!multipath_pos) {
        // Even an empty path gives one entry, so success never returns an empty list;
        // ParseKeyExpression relies on that when it takes the first path.
        out.push_back(std::move(path));
        return true;
    }
    out.reserve(alternatives.size());
    for (const uint32_t value : alternatives) {
        path[*multipath_pos] = value;
        out.push_back(path);
    }
    return true;
}

// Tries a hex public key, then a WIF private key, then an extended key. The first two are tried
// only without a path, since they have no chain code to derive from. An empty list means failure,
// with the reason in `error`.
std::vector<std::unique_ptr<PubkeyProvider>> ParseKeyBody(uint32_t key_exp_index, std::span<const char> sp,
                                                          DescriptorParseContext ctx, FlatSigningProvider& out,
                                                          bool& apostrophe, std::string& error)
{
    std::vector<std::unique_ptr<PubkeyProvider>> ret;
    auto split = SplitToSpans(sp, "/");
    const std::string_view str = AsView(split[0]);
    if (str.empty()) {
        error = "No key provided";
        return ret;
    }
    if (split.size() == 1) {
        // Hex text is settled within this block: it is accepted or refused, and not tried as
        // another encoding.
        if (IsHexString(str)) {
            const std::vector<unsigned char> data = HexToBytes(str);
            if (CPubKey::LengthFromHeader(data[0]) == data.size()) {
                // Headers 06 and 07 mark the hybrid form, a full-length key that also carries its
                // parity; it gets its own message before the curve check.
                if (data[0] == 0x06 || data[0] == 0x07) {
                    error = "Hybrid public keys are not allowed";
                    return ret;
                }
                const CPubKey pubkey{data};
                if (pubkey.ParsesOnCurve()) {
                    if (AdmitsUncompressed(ctx) || pubkey.IsCompressed()) {
                        ret.push_back(std::make_unique<ConstPubkeyProvider>(key_exp_index, pubkey, false));
                        return ret;
                    }
                    error = "Uncompressed keys are not allowed";
                    return ret;
                }
            } else if (data.size() == 32 && ctx == DescriptorParseContext::IN_TR) {
                // The x coordinate is stored as a compressed key with the even header 0x02, which
                // is how BIP340 reads it. The flag `true` makes the text form drop the header
                // again and the private key lookup try both parities.
                std::vector<unsigned char> full(1, 0x02);
                full.insert(full.end(), data.begin(), data.end());
                const CPubKey pubkey{full};
                if (pubkey.ParsesOnCurve()) {
                    ret.push_back(std::make_unique<ConstPubkeyProvider>(key_exp_index, pubkey, true));
                    return ret;
                }
            }
            error = tinyformat::formatString("Pubkey '%s' is invalid", str);
            return ret;
        }
        CKey key = ParseWifPrivateKey(str);
        if (key.IsValid()) {
            if (!AdmitsUncompressed(ctx) && !key.IsCompressed()) {
                error = "Uncompressed keys are not allowed";
                return ret;
            }
            const CPubKey pubkey = key.DerivePublicKey();
            // The private key goes to `out` and the provider keeps just the public key. The id
            // comes from `pubkey`, derived before the key is moved away.
            out.m_keys.emplace(pubkey.GetKeyId(), std::move(key));
            ret.push_back(std::make_unique<ConstPubkeyProvider>(key_exp_index, pubkey, ctx == DescriptorParseContext::IN_TR));
            return ret;
        }
    }
    ExtendedPrivateKey xprv = DecodeExtendedPrivateKey(str);
    ExtendedPublicKey xpub = DecodeExtendedPublicKey(str);
    // Both decodings were run on the same text; validity tells which one applies, and the error is
    // raised only if neither does.
    if (!xprv.m_key.IsValid() && !xpub.pubkey.IsValid()) {
        error = tinyformat::formatString("key '%s' is not valid", str);
        return ret;
    }
    DeriveType derive = DeriveType::NOT_RANGED;
    const std::string_view last = AsView(split.back());
    // The wildcard is recognised in last place and removed, so that just the numbered steps and a
    // multipath element are left to parse.
    if (last == "*") {
        split.pop_back();
        derive = DeriveType::UNHARDENED;
    } else if (last == "*'" || last == "*h") {
        // Set before the path is parsed, so a hardened step in the path has the final say on the
        // marker, which one flag holds for the whole expression.
        apostrophe = last == "*'";
        split.pop_back();
        derive = DeriveType::HARDENED;
    }
    std::vector<KeyPath> paths;
    if (!ParseDerivationPath(split, paths, apostrophe, error, true)) return ret;
    if (xprv.m_key.IsValid()) {
        xpub = xprv.ToPublic();
        // Stored only after the path has parsed. Hardened derivation later finds the private key
        // again through the id of this public key.
        out.m_keys.emplace(xpub.pubkey.GetKeyId(), xprv.m_key);
    }
    ret.reserve(paths.size());
    for (auto& path : paths) {
        // The alternatives share one key expression index but have different parents, so they
        // would overwrite each other's entries in a common cache.
        ret.push_back(std::make_unique<BIP32PubkeyProvider>(key_exp_index, xpub, std::move(path), derive, apostrophe));
    }
    return ret;
}

std::vector<std::unique_ptr<PubkeyProvider>> ParseKeyExpression(uint32_t key_exp_index, std::span<const char> sp,
                                                                DescriptorParseContext ctx, FlatSigningProvider& out,
                                                                std::string& error)
{
    std::vector<std::unique_ptr<PubkeyProvider>> ret;
    const auto origin_split = SplitToSpans(sp, "]");
    if (origin_split.size() > 2) {
        error = "Multiple ']' characters found for a single pubkey";
        return ret;
    }
    bool apostrophe = false;
    // No "]" means no origin, and the whole text is the key.
    if (origin_split.size() == 1) return ParseKeyBody(key_exp_index, sp, ctx, out, apostrophe, error);

    const std::span<const char> origin_text = origin_split[0];
    if (origin_text.empty() || origin_text[0] != '[') {
        // An empty first piece means the text began with "]", so that is the character reported.
        const char got = origin_text.empty() ? ']' : origin_text[0];
        error = tinyformat::formatString("Key origin start '[ character expected but not found, got '%c' instead", got);
        return ret;
    }
    const auto slash_split = SplitToSpans(origin_text.subspan(1), "/");
    const std::string_view fpr_hex = AsView(slash_split[0]);
    // Eight hex digits make exactly the four bytes that are copied below.
    if (fpr_hex.size() != 8) {
        error = tinyformat::formatString("Fingerprint is not 4 bytes (%u characters instead of 8 characters)", fpr_hex.size());
        return ret;
    }
    if (!IsHexString(fpr_hex)) {
        error = tinyformat::formatString("Fingerprint '%s' is not hex", fpr_hex);
        return ret;
    }
    KeyOrigin origin;
    const std::vector<unsigned char> fpr_bytes = HexToBytes(fpr_hex);
    std::copy_n(fpr_bytes.begin(), 4, origin.master_fingerprint.begin());
    std::vector<KeyPath> origin_paths;
    // An origin names one place in the tree, so multipath is refused here and exactly one path
    // comes back.
    if (!ParseDerivationPath(slash_split, origin_paths, apostrophe, error, false)) return ret;
    origin.path = std::move(origin_paths.at(0));

    // The marker found in the origin carries over into the key: for [f/44']key/0 it stays an
    // apostrophe, while a hardened step in the key replaces it. The wrapper below gets the same
    // final value.
    auto providers = ParseKeyBody(key_exp_index, origin_split[1], ctx, out, apostrophe, error);
    if (providers.empty()) return providers;
    ret.reserve(providers.size());
    for (auto& provider : providers) {
        // Each alternative gets its own copy of the origin, so `origin` must not be moved inside
        // the loop.
        ret.push_back(std::make_unique<OriginPubkeyProvider>(key_exp_index, origin, std::move(provider), apostrophe));
    }
    return ret;
}
