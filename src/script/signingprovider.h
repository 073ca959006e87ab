// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_SIGNINGPROVIDER_H
#define VESSARO_SCRIPT_SIGNINGPROVIDER_H

#include <pubkey.h>
#include <script/script.h>

#include <memory>
#include <vector>

class CKey;
struct KeyOrigin;
class TaprootBuilder;
struct TaprootSpendInfo;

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

#endif // VESSARO_SCRIPT_SIGNINGPROVIDER_H
