// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/signingprovider.h>

#include <utility>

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
    if (m_hide_private_keys) return false;
    return m_wrapped->GetPrivateKey(id, key);
}

bool HidingSigningProvider::GetKeyOriginInfo(const CKeyID& id, KeyOrigin& origin) const
{
    if (m_hide_key_origins) return false;
    return m_wrapped->GetKeyOriginInfo(id, origin);
}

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
    m_providers.push_back(std::move(provider));
}

namespace {

/** Asks the providers in order; the first true answer wins and later providers are not asked. */
template <typename Query>
bool AskInOrder(const std::vector<std::unique_ptr<SigningProvider>>& providers, Query query)
{
    for (const auto& provider : providers) {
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
    return AskInOrder(m_providers, [&](const SigningProvider& p) { return p.GetTaprootSpendInfo(output_key, spend_info); });
}

bool MultiSigningProvider::GetTaprootTree(const XOnlyPublicKey& output_key, TaprootBuilder& builder) const
{
    return AskInOrder(m_providers, [&](const SigningProvider& p) { return p.GetTaprootTree(output_key, builder); });
}
