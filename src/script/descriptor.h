// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_DESCRIPTOR_H
#define VESSARO_SCRIPT_DESCRIPTOR_H

#include <outputtype.h>
#include <pubkey.h>
#include <script/descriptor_cache.h>
#include <script/descriptor_keys.h>
#include <script/script.h>
#include <script/signingprovider.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/** The four text forms of a descriptor. */
enum class StringFormKind {
    PUBLIC = 0,
    PRIVATE = 1,
    NORMALIZED = 2,
    COMPATIBILITY = 3,
};

/** Extended public keys ordered by public key, then chain code. */
using ExtPubKeySet = std::set<ExtendedPublicKey>;

/**
 * A parsed output descriptor: an immutable description of a family of output scripts. One object
 * may serve several threads at once as long as each call brings its own output objects.
 */
class Descriptor
{
public:
    virtual ~Descriptor() = default;

    /** Whether the expansion depends on the position. */
    virtual bool IsRange() const = 0;
    /** Whether everything needed to sign is known apart from private keys. */
    virtual bool IsSolvable() const = 0;
    /** The public (or compatibility) text with "#" and checksum. */
    virtual std::string ToString(bool compat_format = false) const = 0;
    /** Whether every position yields scripts of one type. */
    virtual bool IsSingleType() const = 0;
    /**
     * The text with private keys where the provider has them. False when one is missing; the
     * output then holds its previous contents followed by "#" and their checksum.
     */
    virtual bool ToStringWithPrivateKeys(const SigningProvider& provider, std::string& out) const = 0;
    /** The text with hardened derivation moved into the key origins, where the cache or provider allows. */
    virtual bool ToStringNormalized(const SigningProvider& provider, std::string& out,
                                    const DescriptorCache* cache = nullptr) const = 0;
    /**
     * Derives the output scripts at `pos` and the signing data that goes with them. The script list
     * is replaced; the provider is only added to. With `write_cache`, derived extended keys are
     * stored there (also by a call that fails later).
     */
    virtual bool ExpandScripts(int pos, const SigningProvider& provider, std::vector<CScript>& output_scripts,
                               FlatSigningProvider& out, DescriptorCache* write_cache = nullptr) const = 0;
    /** As ExpandScripts, with no private keys: only what the cache holds (and fixed keys) is derived. */
    virtual bool ExpandScriptsFromCache(int pos, const DescriptorCache& read_cache, std::vector<CScript>& output_scripts,
                                        FlatSigningProvider& out) const = 0;
    /** Records the private keys the provider holds for the keys at `pos`. */
    virtual void ExpandPrivateKeys(int pos, const SigningProvider& provider, FlatSigningProvider& out) const = 0;
    /** The same for each of `positions`, deriving what they share once. */
    virtual void ExpandPrivateKeys(std::span<const int> positions, const SigningProvider& provider,
                                   FlatSigningProvider& out) const = 0;
    virtual std::optional<OutputType> DeriveOutputType() const = 0;
    /** Length of the output script in bytes, when known. */
    virtual std::optional<int64_t> OutputScriptSize() const = 0;
    /** Weight of the worst-case satisfaction, when known. */
    virtual std::optional<int64_t> WorstSatisfactionWeight(bool assume_max_sig) const = 0;
    /** Number of stack elements of the worst-case satisfaction, when known. */
    virtual std::optional<int64_t> WorstSatisfactionStackSize() const = 0;
    /** Adds the single keys and the extended keys written in the descriptor. */
    virtual void CollectPubKeys(std::set<CPubKey>& pubkeys, ExtPubKeySet& ext_pubs) const = 0;
};

/**
 * The common implementation of every descriptor kind: the walk over key expressions and inner
 * descriptors, the text writer and the expansion. A concrete kind supplies BuildScripts, Clone and
 * the answers to the questions that depend on it.
 *
 * Inner descriptors nest at most three levels (sh(wsh(X)), or a tr() leaf), which the parser and the
 * inference guarantee, so walking them by recursion is bounded by a constant.
 */
class DescriptorImpl : public Descriptor
{
protected:
    /** Key expressions written directly in this expression, in text order. */
    const std::vector<std::unique_ptr<PubkeyProvider>> m_key_args;
    /** The name written before "(". */
    const std::string m_expr_name;
    /** Inner script expressions, in text order; each expands to exactly one script. */
    const std::vector<std::unique_ptr<DescriptorImpl>> m_subdescriptor_args;

public:
    DescriptorImpl(std::vector<std::unique_ptr<PubkeyProvider>> keys, const std::string& name);
    DescriptorImpl(std::vector<std::unique_ptr<PubkeyProvider>> keys, std::unique_ptr<DescriptorImpl> script,
                   const std::string& name);
    DescriptorImpl(std::vector<std::unique_ptr<PubkeyProvider>> keys,
                   std::vector<std::unique_ptr<DescriptorImpl>> scripts, const std::string& name);

    bool IsRange() const final;
    bool IsSolvable() const override;
    std::string ToString(bool compat_format = false) const final;
    bool ToStringWithPrivateKeys(const SigningProvider& provider, std::string& out) const override;
    bool ToStringNormalized(const SigningProvider& provider, std::string& out,
                            const DescriptorCache* cache = nullptr) const final;
    bool ExpandScripts(int pos, const SigningProvider& provider, std::vector<CScript>& output_scripts,
                       FlatSigningProvider& out, DescriptorCache* write_cache = nullptr) const final;
    bool ExpandScriptsFromCache(int pos, const DescriptorCache& read_cache, std::vector<CScript>& output_scripts,
                                FlatSigningProvider& out) const final;
    void ExpandPrivateKeys(int pos, const SigningProvider& provider, FlatSigningProvider& out) const final;
    void ExpandPrivateKeys(std::span<const int> positions, const SigningProvider& provider,
                           FlatSigningProvider& out) const final;
    std::optional<OutputType> DeriveOutputType() const override { return std::nullopt; }
    std::optional<int64_t> OutputScriptSize() const override { return std::nullopt; }
    std::optional<int64_t> WorstSatisfactionWeight(bool) const override { return std::nullopt; }
    std::optional<int64_t> WorstSatisfactionStackSize() const override { return std::nullopt; }
    void CollectPubKeys(std::set<CPubKey>& pubkeys, ExtPubKeySet& ext_pubs) const final;

    /** Text written after "(" and before the keys (a threshold, an address, script hex). */
    virtual std::string ExtraStringArgument() const { return {}; }
    /**
     * The output scripts for the derived keys (one per key expression, in order) and the scripts of
     * the inner descriptors (one each, in order). Adds this kind's own signing data to `out`.
     */
    virtual std::vector<CScript> BuildScripts(std::span<const CPubKey> keys, std::span<const CScript> scripts,
                                              FlatSigningProvider& out) const = 0;
    /** Writes the inner descriptors, comma separated. */
    virtual bool SubScriptsToString(const SigningProvider* provider, std::string& out, StringFormKind kind,
                                    const DescriptorCache* cache) const;
    /** Writes this expression without checksum; `out` is untouched on failure. */
    virtual bool WriteStringForm(const SigningProvider* provider, std::string& out, StringFormKind kind,
                                 const DescriptorCache* cache = nullptr) const;
    /** Size in bytes of the worst-case satisfaction, when known. */
    virtual std::optional<int64_t> WorstSatisfactionSize(bool) const { return std::nullopt; }
    /** A deep copy sharing nothing with this descriptor. */
    virtual std::unique_ptr<DescriptorImpl> Clone() const = 0;

    /** The expansion shared by ExpandScripts and ExpandScriptsFromCache. */
    bool ExpandWithCache(int pos, const SigningProvider& provider, const DescriptorCache* read_cache,
                         std::vector<CScript>& output_scripts, FlatSigningProvider& out,
                         DescriptorCache* write_cache) const;
};

/**
 * Parses a descriptor text, with an optional "#" checksum (required with `require_checksum`).
 * Returns one descriptor per derivation path of its multipath key expressions, in path order, or
 * an empty list with a message in `error`. Private keys found in the text go to `out`.
 */
std::vector<std::unique_ptr<Descriptor>> ParseDescriptor(std::string_view descriptor, FlatSigningProvider& out,
                                                         std::string& error, bool require_checksum = false);

/**
 * The descriptor that describes `script`, using what `provider` knows about it. Never empty: when
 * nothing better can be said, an addr() or raw() descriptor.
 */
std::unique_ptr<Descriptor> InferDescriptorFromScript(const CScript& script, const SigningProvider& provider);

#endif // VESSARO_SCRIPT_DESCRIPTOR_H
