// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pubkey.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

CScript ScriptOf(std::initializer_list<unsigned char> bytes) { return CScript(bytes.begin(), bytes.end()); }

CPubKey PubKeyOf(std::string_view hex) { return CPubKey{*TryParseHexBytes(hex)}; }

const CPubKey KEY_G = PubKeyOf("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
const CPubKey KEY_2G = PubKeyOf("02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5");

/** Knows a fixed set of scripts and public keys, logs every query and its own destruction. */
class RecordingProvider : public SigningProvider
{
public:
    RecordingProvider(std::string name, std::vector<std::string>& log) : m_name{std::move(name)}, m_log{log} {}
    ~RecordingProvider() override { m_log.push_back(m_name + " destroyed"); }

    std::map<ScriptId, CScript> scripts;
    std::map<CKeyID, CPubKey> pubkeys;

    bool GetScript(const ScriptId& id, CScript& script) const override
    {
        m_log.push_back(m_name + " script");
        const auto it = scripts.find(id);
        if (it == scripts.end()) return false;
        script = it->second;
        return true;
    }
    bool HasScript(const ScriptId& id) const override { return scripts.contains(id); }
    bool GetPublicKey(const CKeyID& id, CPubKey& pubkey) const override
    {
        m_log.push_back(m_name + " pubkey");
        const auto it = pubkeys.find(id);
        if (it == pubkeys.end()) return false;
        pubkey = it->second;
        return true;
    }
    bool HasPrivateKey(const CKeyID&) const override { return true; }

private:
    const std::string m_name;
    std::vector<std::string>& m_log;
};

} // namespace

TEST(SigningProviderTest, PlainProviderKnowsNothing)
{
    const SigningProvider provider;
    const CScript script = ScriptOf({OP_1});
    const ScriptId id = ComputeScriptId(script);

    CScript out = ScriptOf({OP_2});
    EXPECT_FALSE(provider.GetScript(id, out));
    EXPECT_EQ(out, ScriptOf({OP_2}));
    EXPECT_FALSE(provider.HasScript(id));

    CPubKey pubkey = KEY_2G;
    EXPECT_FALSE(provider.GetPublicKey(KEY_G.GetKeyId(), pubkey));
    EXPECT_EQ(pubkey, KEY_2G);
    EXPECT_FALSE(provider.HasPrivateKey(KEY_G.GetKeyId()));
}

TEST(SigningProviderTest, HidingForwardsScriptsAndPublicKeys)
{
    std::vector<std::string> log;
    RecordingProvider inner{"inner", log};
    const CScript script = ScriptOf({OP_1, OP_CHECKSIG});
    const ScriptId id = ComputeScriptId(script);
    inner.scripts[id] = script;
    inner.pubkeys[KEY_G.GetKeyId()] = KEY_G;

    for (const bool hide_keys : {false, true}) {
        for (const bool hide_origins : {false, true}) {
            const HidingSigningProvider hiding{&inner, hide_keys, hide_origins};
            CScript out;
            EXPECT_TRUE(hiding.GetScript(id, out));
            EXPECT_EQ(out, script);
            CPubKey pubkey;
            EXPECT_TRUE(hiding.GetPublicKey(KEY_G.GetKeyId(), pubkey));
            EXPECT_EQ(pubkey, KEY_G);

            // Unknown items stay unknown and leave the output alone.
            CScript untouched = ScriptOf({OP_2});
            EXPECT_FALSE(hiding.GetScript(ComputeScriptId(untouched), untouched));
            EXPECT_EQ(untouched, ScriptOf({OP_2}));

            // Presence queries are not forwarded, whatever the wrapped provider knows.
            EXPECT_TRUE(inner.HasScript(id));
            EXPECT_FALSE(hiding.HasScript(id));
            EXPECT_FALSE(hiding.HasPrivateKey(KEY_G.GetKeyId()));
        }
    }
    // Wrappers own nothing: none of them destroyed the wrapped provider.
    EXPECT_EQ(std::count(log.begin(), log.end(), "inner destroyed"), 0);
}

TEST(SigningProviderTest, MultiAsksInOrderAndStopsAtTheFirstAnswer)
{
    std::vector<std::string> log;
    const CScript script_a = ScriptOf({OP_1});
    const CScript script_b = ScriptOf({OP_2});
    const ScriptId id = ComputeScriptId(script_a);
    {
        MultiSigningProvider multi;
        CScript out = ScriptOf({OP_3});
        EXPECT_FALSE(multi.GetScript(id, out));
        EXPECT_EQ(out, ScriptOf({OP_3}));

        auto first = std::make_unique<RecordingProvider>("first", log);
        auto second = std::make_unique<RecordingProvider>("second", log);
        auto third = std::make_unique<RecordingProvider>("third", log);
        // Two members know the id under different scripts: the earlier one answers.
        second->scripts[id] = script_a;
        third->scripts[id] = script_b;
        third->pubkeys[KEY_G.GetKeyId()] = KEY_G;
        multi.AddProvider(std::move(first));
        multi.AddProvider(std::move(second));
        multi.AddProvider(std::move(third));

        EXPECT_TRUE(multi.GetScript(id, out));
        EXPECT_EQ(out, script_a);
        EXPECT_EQ(log, (std::vector<std::string>{"first script", "second script"}));

        log.clear();
        CPubKey pubkey;
        EXPECT_TRUE(multi.GetPublicKey(KEY_G.GetKeyId(), pubkey));
        EXPECT_EQ(pubkey, KEY_G);
        EXPECT_EQ(log, (std::vector<std::string>{"first pubkey", "second pubkey", "third pubkey"}));

        log.clear();
        pubkey = KEY_2G;
        EXPECT_FALSE(multi.GetPublicKey(KEY_2G.GetKeyId(), pubkey));
        EXPECT_EQ(pubkey, KEY_2G);

        // Presence queries keep the defaults even though every member claims the key.
        EXPECT_FALSE(multi.HasScript(id));
        EXPECT_FALSE(multi.HasPrivateKey(KEY_G.GetKeyId()));
        log.clear();
    }
    EXPECT_EQ(log, (std::vector<std::string>{"first destroyed", "second destroyed", "third destroyed"}));
}
