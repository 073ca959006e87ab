// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_DESCRIPTOR_MINISCRIPT_H
#define VESSARO_SCRIPT_DESCRIPTOR_MINISCRIPT_H

#include <pubkey.h>
#include <script/descriptor.h>
#include <script/descriptor_keys.h>
#include <script/miniscript.h>
#include <script/script.h>
#include <script/signingprovider.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/**
 * Key context of one miniscript expression inside a descriptor: a key reference is the index of
 * its entry in `m_keys`. Parsing text (`m_out` set) turns key expressions into providers; decoding
 * a script (`m_in` set) turns key bytes and key hashes into providers through the signing provider.
 * Trees built with it are parsed with miniscript::Parse<uint32_t> and decoded with
 * miniscript::NodeFromScript<uint32_t>.
 */
class MiniscriptKeyParser
{
public:
    using Key = uint32_t;

    FlatSigningProvider* const m_out;
    const SigningProvider* const m_in;
    /** One entry per key reference, one provider per derivation path of the key expression. */
    mutable std::vector<std::vector<std::unique_ptr<PubkeyProvider>>> m_keys;
    /** The message of the last key expression that failed to parse. */
    mutable std::string m_key_error;
    const miniscript::MsContext m_ms_ctx;
    /** Key-expression index of the expression's first key within its descriptor. */
    const uint32_t m_key_offset;

    MiniscriptKeyParser(FlatSigningProvider* out, const SigningProvider* in, miniscript::MsContext ms_ctx,
                        uint32_t key_offset)
        : m_out{out}, m_in{in}, m_ms_ctx{ms_ctx}, m_key_offset{key_offset} {}

    miniscript::MsContext MsContext() const { return m_ms_ctx; }

    /** Orders keys by the public key their first provider gives at position 0 (none sorts first). */
    bool KeyCompare(const Key& a, const Key& b) const;

    std::optional<Key> KeyFromText(std::string_view text) const;
    /** The public text of the key expression (first derivation path). */
    std::optional<std::string> KeyText(const Key& key) const;

    std::optional<Key> KeyFromBytes(std::span<const unsigned char> bytes) const;
    std::optional<Key> KeyFromKeyHashBytes(std::span<const unsigned char> hash) const;
};

/**
 * A provider for a fixed key met in a script, with the origin the signing provider knows for it.
 * None for an invalid or hybrid key, or an uncompressed key anywhere but at the top or inside sh().
 * `known_id`, when given, is the key's id (the key was found by it), which then is not hashed again.
 */
std::unique_ptr<PubkeyProvider> KeyProviderFromPubKey(const CPubKey& pubkey, DescriptorParseContext ctx,
                                                      const SigningProvider& provider,
                                                      const CKeyID* known_id = nullptr);

/** A provider for an x-only key met in a script, with the origin of either of its key ids. */
std::unique_ptr<PubkeyProvider> KeyProviderFromXOnly(const XOnlyPublicKey& xkey, const SigningProvider& provider);

/**
 * A miniscript expression as a descriptor: the witness script inside wsh(), or a tapscript leaf
 * inside tr(). Its text is exactly the miniscript text, with the key expressions in place of the
 * key references.
 */
class MiniscriptDescriptor final : public DescriptorImpl
{
    miniscript::NodeRef<uint32_t> m_root;

public:
    MiniscriptDescriptor(std::vector<std::unique_ptr<PubkeyProvider>> providers, miniscript::NodeRef<uint32_t> root);

    bool IsSolvable() const override { return true; }
    bool IsSingleType() const override { return true; }
    std::optional<int64_t> OutputScriptSize() const override;
    std::optional<int64_t> WorstSatisfactionStackSize() const override;
    std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript> scripts,
                                      FlatSigningProvider& out) const override;
    bool WriteStringForm(const SigningProvider* provider, std::string& out, StringFormKind kind,
                         const DescriptorCache* cache = nullptr) const override;
    std::optional<int64_t> WorstSatisfactionSize(bool assume_max_sig) const override;
    std::unique_ptr<DescriptorImpl> Clone() const override;

    const miniscript::Node<uint32_t>& Root() const { return *m_root; }
};

#endif // VESSARO_SCRIPT_DESCRIPTOR_MINISCRIPT_H
