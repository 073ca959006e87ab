// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_SIGNINGPROVIDER_H
#define VESSARO_SCRIPT_SIGNINGPROVIDER_H

#include <addresstype.h>
#include <key.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/script.h>
#include <script/taproot.h>
#include <sync.h>
#include <threadsafety.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

/**
 * What signing and solving code may ask for: scripts by id, public and private keys by key id,
 * key origins and taproot data by output key. A plain instance knows nothing: every query answers
 * false and leaves its output untouched, which is also what each query of a derived provider does
 * when it does not override it.
 */
class SigningProvider
{
public:
    virtual ~SigningProvider();

    virtual bool GetScript(const ScriptId& id, CScript& script) const;
    virtual bool HasScript(const ScriptId& id) const;
    virtual bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const;
    virtual bool GetPrivateKey(const CKeyID& id, CKey& key) const;
    virtual bool HasPrivateKey(const CKeyID& id) const;
    virtual bool GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const;
    /** Spend data of the taproot output with this output key. */
    virtual bool GetTaprootSpendInfo(const XOnlyPublicKey& output_key, TaprootSpendInfo& spend_info) const;
    /** The tree builder of the taproot output with this output key. */
    virtual bool GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const;
};

/**
 * Forwards to another provider, optionally withholding its private keys and key origins. It owns
 * nothing: the wrapped provider must outlive it. Presence queries (HasScript, HasPrivateKey) keep
 * the defaults and answer false.
 */
class HidingSigningProvider : public SigningProvider
{
public:
    HidingSigningProvider(const SigningProvider* wrapped, bool hide_private_keys, bool hide_key_origins)
        : m_hide_private_keys{hide_private_keys}, m_hide_key_origins{hide_key_origins}, m_wrapped{wrapped}
    {
    }

    bool GetScript(const ScriptId& id, CScript& script) const override;
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetPrivateKey(const CKeyID& id, CKey& key) const override;
    bool GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const override;
    bool GetTaprootSpendInfo(const XOnlyPublicKey& output_key, TaprootSpendInfo& spend_info) const override;
    bool GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const override;

private:
    const bool m_hide_private_keys;
    const bool m_hide_key_origins;
    const SigningProvider* const m_wrapped;
};

/**
 * Asks its own providers in the order they were added and answers with the first that knows.
 * Presence queries (HasScript, HasPrivateKey) keep the defaults and answer false.
 */
class MultiSigningProvider : public SigningProvider
{
public:
    MultiSigningProvider() = default;
    MultiSigningProvider(const MultiSigningProvider&) = delete;
    MultiSigningProvider& operator=(const MultiSigningProvider&) = delete;
    /** Destroys the providers in the order they were added. */
    ~MultiSigningProvider() override;

    void AddProvider(std::unique_ptr<SigningProvider> provider);

    bool GetScript(const ScriptId& id, CScript& script) const override;
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetPrivateKey(const CKeyID& id, CKey& key) const override;
    bool GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const override;
    bool GetTaprootSpendInfo(const XOnlyPublicKey& output_key, TaprootSpendInfo& spend_info) const override;
    bool GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const override;

private:
    std::vector<std::unique_ptr<SigningProvider>> m_providers;
};

/** A provider that knows nothing, for callers that must pass one but have no keys. */
extern const SigningProvider EMPTY_SIGNING_PROVIDER;

/**
 * Plain maps filled by their owner (descriptor expansion, imports, merging). Only HasScript keeps
 * the default answer.
 */
class FlatSigningProvider : public SigningProvider
{
public:
    std::map<ScriptId, CScript> m_scripts;
    std::map<CKeyID, CPubKey> m_pubkeys;
    std::map<CKeyID, std::pair<CPubKey, KeyOrigin>> m_origins;
    std::map<CKeyID, CKey> m_keys;
    /** Finished tree builders, each under its own output key. */
    std::map<XOnlyPublicKey, TaprootBuilder> m_taproot_trees;

    bool GetScript(const ScriptId& id, CScript& script) const override;
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetPrivateKey(const CKeyID& id, CKey& key) const override;
    bool HasPrivateKey(const CKeyID& id) const override;
    bool GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const override;
    bool GetTaprootSpendInfo(const XOnlyPublicKey& output_key, TaprootSpendInfo& spend_info) const override;
    bool GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const override;

    /**
     * Moves in every entry of `other` whose key is not present here. On a clash this provider's
     * entry stays and `other` keeps its own.
     */
    FlatSigningProvider& MergeFrom(FlatSigningProvider&& other);

    /**
     * Stores the private key of an extended key with its origin, replacing earlier entries. A master
     * key (depth 0) is its own origin; a derived key is recorded under its parent's fingerprint.
     * The key must be valid.
     */
    void AddExtendedPrivateKey(const ExtendedPrivateKey& extended_key);
};

/**
 * Keys and scripts added one by one, guarded by a lock that the owner may hold around its calls.
 * Wallet key managers derive from it and override the adding operations.
 */
class FillableSigningProvider : public SigningProvider
{
public:
    /** Guards both maps. Re-entrant: key managers hold it while calling the operations below. */
    mutable RecursiveMutex m_lock;

    /** Stores the key under the id of `pubkey`, which must belong to it. */
    virtual bool AddKeyWithPublicKey(const CKey& key, const CPubKey& pubkey);
    /** Stores the key under the id of its own public key, through AddKeyWithPublicKey. */
    virtual bool AddPrivateKey(const CKey& key);
    virtual std::set<CKeyID> ListKeyIds() const;
    /** Stores the script under its script id; refuses (and logs) a script over 520 bytes. */
    virtual bool AddCScript(const CScript& script);
    virtual std::set<ScriptId> ListScriptIds() const;

    bool GetScript(const ScriptId& id, CScript& script) const override;
    bool HasScript(const ScriptId& id) const override;
    /** The public key of the stored private key. */
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override;
    bool GetPrivateKey(const CKeyID& id, CKey& key) const override;
    bool HasPrivateKey(const CKeyID& id) const override;

protected:
    std::map<CKeyID, CKey> m_keys GUARDED_BY(m_lock);
    std::map<ScriptId, CScript> m_scripts GUARDED_BY(m_lock);

    /**
     * With g_implicit_segwit (outputtype.h) on, stores the witness key-hash output script of a compressed
     * key, so that outputs paying to it are recognised as ours.
     */
    void LearnImplicitScripts(const CPubKey& pubkey) EXCLUSIVE_LOCKS_REQUIRED(m_lock);
};

/**
 * The key id behind a destination: the hash of a key-hash destination, the key hash wrapped in a
 * script-hash destination, or the internal key of a key-path-only taproot output. All zero when
 * there is none or the provider does not know enough.
 */
CKeyID KeyIdForDestination(const SigningProvider& provider, const OutputDestination& dest);

#endif // VESSARO_SCRIPT_SIGNINGPROVIDER_H
