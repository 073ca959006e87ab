// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_DESCRIPTOR_KEYS_H
#define VESSARO_SCRIPT_DESCRIPTOR_KEYS_H

#include <key.h>
#include <pubkey.h>
#include <script/descriptor_cache.h>
#include <script/keyorigin.h>
#include <script/signingprovider.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

/** Where an expression sits while it is parsed or inferred; decides which keys are admitted. */
enum class DescriptorParseContext {
    TOP,      //!< at the top level
    IN_SH,    //!< inside sh()
    IN_WPKH,  //!< inside wpkh() (directly or within sh())
    IN_WSH,   //!< inside wsh() (directly or within sh())
    IN_TR,    //!< inside tr() or rawtr()
};

/** How the last step of an extended key expression depends on the position. */
enum class DeriveType {
    NOT_RANGED = 0, //!< no final "/*"
    UNHARDENED = 1, //!< final "/*": the position is a normal step
    HARDENED = 2,   //!< final "/*'" or "/*h": the position is a hardened step
};

/** Which public text a key expression writes. */
enum class KeyStringForm {
    PUBLIC = 0, //!< hardened markers as the text gave them
    COMPAT = 1, //!< every hardened marker written as "'"
};

/**
 * One key expression of a descriptor: yields the public key at a position together with its
 * origin, writes itself back as text and finds its private key. Immutable once built.
 */
class PubkeyProvider
{
protected:
    /** Index of this expression within its descriptor; cache entries are filed under it. */
    uint32_t m_key_expr_index;

public:
    explicit PubkeyProvider(uint32_t key_expr_index) : m_key_expr_index{key_expr_index} {}
    virtual ~PubkeyProvider() = default;

    uint32_t KeyExprIndex() const { return m_key_expr_index; }

    /**
     * The key at `pos` (0 to 2^31-1) and its origin. Private keys come from `arg` when the
     * expression has a hardened step and no read cache is given. On false both outputs are
     * untouched and nothing is written to `write_cache`.
     */
    virtual bool DerivePubKey(int pos, const SigningProvider& arg, CPubKey& key, KeyOrigin& origin,
                              const DescriptorCache* read_cache = nullptr,
                              DescriptorCache* write_cache = nullptr) const = 0;
    /** Whether the key depends on the position. */
    virtual bool IsRange() const = 0;
    /** Serialized length of the key: 33 or 65. */
    virtual size_t KeySize() const = 0;
    virtual std::string ToString(KeyStringForm form = KeyStringForm::PUBLIC) const = 0;
    /** The text with private keys; false (out untouched) when a needed private key is missing. */
    virtual bool ToStringWithPrivateKeys(const SigningProvider& arg, std::string& out) const = 0;
    /**
     * The text with hardened prefixes moved into an origin so it can be expanded publicly; false
     * (out untouched) when neither `cache` nor `arg` yields the key at the last hardened step.
     */
    virtual bool ToStringNormalized(const SigningProvider& arg, std::string& out,
                                    const DescriptorCache* cache = nullptr) const = 0;
    /** The private key at `pos`, when `arg` holds what is needed. */
    virtual bool FetchPrivateKey(int pos, const SigningProvider& arg, CKey& key) const = 0;
    /** The private keys at `positions`, one per position in their order (an invalid key where
     *  FetchPrivateKey finds none), as FetchPrivateKey gives them one at a time. */
    virtual std::vector<CKey> FetchPrivateKeys(std::span<const int> positions, const SigningProvider& arg) const;
    /** The fixed key, for expressions that are not extended keys. */
    virtual std::optional<CPubKey> RootPubKey() const = 0;
    /** The extended key as written, for extended key expressions. */
    virtual std::optional<ExtendedPublicKey> RootExtPubKey() const = 0;
    virtual std::unique_ptr<PubkeyProvider> Clone() const = 0;
};

/** A fixed public key: hex (33, 65 or, x-only, 32 bytes) or a private key in import format. */
class ConstPubkeyProvider final : public PubkeyProvider
{
    CPubKey m_key;
    /** Written as its 32-byte x coordinate; its private key is looked up under both key ids. */
    bool m_xonly_form;

public:
    ConstPubkeyProvider(uint32_t key_expr_index, const CPubKey& key, bool xonly)
        : PubkeyProvider{key_expr_index}, m_key{key}, m_xonly_form{xonly} {}

    bool DerivePubKey(int pos, const SigningProvider& arg, CPubKey& key, KeyOrigin& origin,
                      const DescriptorCache* read_cache = nullptr,
                      DescriptorCache* write_cache = nullptr) const override;
    bool IsRange() const override { return false; }
    size_t KeySize() const override { return m_key.size(); }
    std::string ToString(KeyStringForm form = KeyStringForm::PUBLIC) const override;
    bool ToStringWithPrivateKeys(const SigningProvider& arg, std::string& out) const override;
    bool ToStringNormalized(const SigningProvider& arg, std::string& out,
                            const DescriptorCache* cache = nullptr) const override;
    bool FetchPrivateKey(int pos, const SigningProvider& arg, CKey& key) const override;
    std::optional<CPubKey> RootPubKey() const override { return m_key; }
    std::optional<ExtendedPublicKey> RootExtPubKey() const override { return std::nullopt; }
    std::unique_ptr<PubkeyProvider> Clone() const override;
};

/** An extended key followed by derivation steps and optionally a ranged final step. */
class BIP32PubkeyProvider final : public PubkeyProvider
{
    ExtendedPublicKey m_root_xpub;
    /** Steps after the key; bit 31 marks a hardened step. The ranged step is not included. */
    std::vector<uint32_t> m_steps;
    DeriveType m_derive;
    /** Hardened steps are written with "'" rather than "h". */
    bool m_use_apostrophe;

    bool IsHardened() const;
    /** The steps and the ranged suffix as written after the key. */
    std::string PathText(bool apostrophe) const;
    /** The extended private key of the root, when `arg` holds its private key. */
    bool GetRootExtendedPrivateKey(const SigningProvider& arg, ExtendedPrivateKey& xprv) const;

public:
    BIP32PubkeyProvider(uint32_t key_expr_index, const ExtendedPublicKey& extkey, std::vector<uint32_t> steps,
                        DeriveType derive, bool apostrophe)
        : PubkeyProvider{key_expr_index}, m_root_xpub{extkey}, m_steps{std::move(steps)}, m_derive{derive},
          m_use_apostrophe{apostrophe} {}

    /**
     * The root extended private key from `arg`, derived along the steps into `xprv`; `last_hardened`
     * gets the key right after the last hardened step (left as is when there is none).
     */
    bool DeriveExtendedPrivateKey(const SigningProvider& arg, ExtendedPrivateKey& xprv,
                                  ExtendedPrivateKey& last_hardened) const;
    /** The public text; `normalized` writes "h" unless the form is COMPAT. */
    std::string FormatKey(KeyStringForm form, bool normalized) const;

    bool DerivePubKey(int pos, const SigningProvider& arg, CPubKey& key, KeyOrigin& origin,
                      const DescriptorCache* read_cache = nullptr,
                      DescriptorCache* write_cache = nullptr) const override;
    bool IsRange() const override { return m_derive != DeriveType::NOT_RANGED; }
    size_t KeySize() const override { return CPubKey::COMPRESSED_SIZE; }
    std::string ToString(KeyStringForm form = KeyStringForm::PUBLIC) const override { return FormatKey(form, false); }
    bool ToStringWithPrivateKeys(const SigningProvider& arg, std::string& out) const override;
    bool ToStringNormalized(const SigningProvider& arg, std::string& out,
                            const DescriptorCache* cache = nullptr) const override;
    bool FetchPrivateKey(int pos, const SigningProvider& arg, CKey& key) const override;
    std::vector<CKey> FetchPrivateKeys(std::span<const int> positions, const SigningProvider& arg) const override;
    std::optional<CPubKey> RootPubKey() const override { return std::nullopt; }
    std::optional<ExtendedPublicKey> RootExtPubKey() const override { return m_root_xpub; }
    std::unique_ptr<PubkeyProvider> Clone() const override;
};

/** An origin ("[fingerprint/path]") in front of a fixed or extended key expression. */
class OriginPubkeyProvider final : public PubkeyProvider
{
    KeyOrigin m_key_origin;
    std::unique_ptr<PubkeyProvider> m_inner;
    bool m_use_apostrophe;

    /** The fingerprint and path, without brackets. */
    std::string OriginString(bool apostrophe) const;

public:
    /** `inner` must not be null. */
    OriginPubkeyProvider(uint32_t key_expr_index, KeyOrigin origin, std::unique_ptr<PubkeyProvider> inner,
                         bool apostrophe);

    bool DerivePubKey(int pos, const SigningProvider& arg, CPubKey& key, KeyOrigin& origin,
                      const DescriptorCache* read_cache = nullptr,
                      DescriptorCache* write_cache = nullptr) const override;
    bool IsRange() const override { return m_inner->IsRange(); }
    size_t KeySize() const override { return m_inner->KeySize(); }
    std::string ToString(KeyStringForm form = KeyStringForm::PUBLIC) const override;
    bool ToStringWithPrivateKeys(const SigningProvider& arg, std::string& out) const override;
    bool ToStringNormalized(const SigningProvider& arg, std::string& out,
                            const DescriptorCache* cache = nullptr) const override;
    bool FetchPrivateKey(int pos, const SigningProvider& arg, CKey& key) const override;
    std::vector<CKey> FetchPrivateKeys(std::span<const int> positions, const SigningProvider& arg) const override;
    std::optional<CPubKey> RootPubKey() const override { return m_inner->RootPubKey(); }
    std::optional<ExtendedPublicKey> RootExtPubKey() const override { return m_inner->RootExtPubKey(); }
    std::unique_ptr<PubkeyProvider> Clone() const override;
};

/** A derivation path: child indexes, bit 31 for hardened steps. */
using KeyPath = std::vector<uint32_t>;

/**
 * One derivation step ("12", "12'" or "12h"); a hardened marker sets `apostrophe` to whether it
 * was "'". Nothing, with `error` set, for a bad step.
 */
[[nodiscard]] std::optional<uint32_t> ParseKeyPathStep(std::span<const char> elem, bool& apostrophe, std::string& error);

/**
 * The steps of `split` after its first element (the key or fingerprint). One path per alternative
 * of a multipath element "<a;b;...>", which is refused unless `allow_multipath`.
 */
[[nodiscard]] bool ParseDerivationPath(const std::vector<std::span<const char>>& split, std::vector<KeyPath>& out,
                         bool& apostrophe, std::string& error, bool allow_multipath);

/** A key expression without origin; see ParseKeyExpression. */
std::vector<std::unique_ptr<PubkeyProvider>> ParseKeyBody(uint32_t key_exp_index, std::span<const char> sp,
                                                          DescriptorParseContext ctx, FlatSigningProvider& out,
                                                          bool& apostrophe, std::string& error);

/**
 * Parses one key expression into providers (several for a multipath expression), all carrying
 * `key_exp_index`. Private keys written in the text go into `out` (an existing entry stays).
 * Empty, with `error` set, on failure.
 */
std::vector<std::unique_ptr<PubkeyProvider>> ParseKeyExpression(uint32_t key_exp_index, std::span<const char> sp,
                                                                DescriptorParseContext ctx, FlatSigningProvider& out,
                                                                std::string& error);

/** Path text: "/" and the index of each step, hardened steps followed by "'" or "h". */
std::string FormatKeyPath(const KeyPath& path, bool apostrophe);

#endif // VESSARO_SCRIPT_DESCRIPTOR_KEYS_H
