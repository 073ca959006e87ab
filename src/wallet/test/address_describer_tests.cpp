// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/address_describer.h>

#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <script/signingprovider.h>
#include <test/lib/scoped_chain.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wallet {
namespace {

// Checks what AddressSolvingDescriber reports about a destination, given the keys and scripts a
// signing provider holds. The fixture files two keys in that provider under their key ids, and the
// tests with scripts add theirs through AddScript before they describe the hash that leads to
// them. Members are initialised in declaration order, so the curve context and the regtest chain
// are set up before the random keys are drawn and before addresses are encoded.
class AddressDescriberTest : public testing::Test
{
protected:
    // The comma expression runs the call for its effect and yields true, which lets the set-up
    // happen in a member initialiser, ahead of the keys below.
    const bool m_ecc{(UseEllipticCurveContext(), true)};
    const ScopedChain m_regtest{ChainKind::REGTEST};
    const CPubKey m_key{CreateRandomPrivateKey(true).DerivePublicKey()};
    // An uncompressed key, so that "iscompressed" is seen with both answers.
    const CPubKey m_long_key{CreateRandomPrivateKey(false).DerivePublicKey()};
    FlatSigningProvider m_provider;

    void SetUp() override
    {
        m_provider.m_pubkeys[m_key.GetKeyId()] = m_key;
        m_provider.m_pubkeys[m_long_key.GetKeyId()] = m_long_key;
    }
    void AddScript(const CScript& script) { m_provider.m_scripts[ComputeScriptId(script)] = script; }
    std::string Hex(const CScript& s) const { return HexStrOf(std::span{s.data(), s.size()}); }
};

TEST_F(AddressDescriberTest, KeyHashes)
{
    const AddressSolvingDescriber describer{&m_provider};
    const UniValue pkh{describer.Describe(PKHash{m_key})};
    EXPECT_EQ(pkh["pubkey"].get_str(), HexStrOf(m_key.bytes()));
    EXPECT_TRUE(pkh["iscompressed"].get_bool());
    EXPECT_FALSE(describer.Describe(PKHash{m_long_key})["iscompressed"].get_bool());
    const UniValue wpkh{describer.Describe(WitnessV0KeyHash{m_key.GetKeyId()})};
    EXPECT_EQ(wpkh["pubkey"].get_str(), HexStrOf(m_key.bytes()));
    // A version 0 witness key hash gives the key without saying whether it is compressed.
    EXPECT_TRUE(find_value(wpkh, "iscompressed").isNull());
    // Unknown keys and destinations without solving data give empty objects.
    EXPECT_TRUE(describer.Describe(PKHash{CreateRandomPrivateKey(true).DerivePublicKey()}).empty());
    EXPECT_TRUE(describer.Describe(CNoDestination{}).empty());
    EXPECT_TRUE(describer.Describe(PubKeyDestination{m_key}).empty());
    EXPECT_TRUE(AddressSolvingDescriber{nullptr}.Describe(PKHash{m_key}).empty());
}

TEST_F(AddressDescriberTest, NestedSegwit)
{
    // The witness program doubles as the redeem script: the describer has to find it by its hash,
    // then find the key by the hash inside it.
    const CScript witness{DestinationToScript(WitnessV0KeyHash{m_key.GetKeyId()})};
    AddScript(witness);
    const UniValue obj{AddressSolvingDescriber{&m_provider}.Describe(ScriptHash{witness})};
    EXPECT_EQ(obj["script"].get_str(), "witness_v0_keyhash");
    EXPECT_EQ(obj["hex"].get_str(), Hex(witness));
    // The inner key is given twice, here on the outer object and again under "embedded".
    EXPECT_EQ(obj["pubkey"].get_str(), HexStrOf(m_key.bytes()));
    const UniValue& embedded{obj["embedded"]};
    EXPECT_EQ(embedded["address"].get_str(), DestinationToAddress(WitnessV0KeyHash{m_key.GetKeyId()}));
    EXPECT_EQ(embedded["scriptPubKey"].get_str(), Hex(witness));
    EXPECT_EQ(embedded["pubkey"].get_str(), HexStrOf(m_key.bytes()));
}

TEST_F(AddressDescriberTest, Multisig)
{
    CScript multisig;
    // Builds a 2-of-3 script; the keys must be reported in the order pushed here.
    multisig << OP_2;
    multisig.PushData(m_key.bytes());
    multisig.PushData(m_long_key.bytes());
    const CPubKey third{CreateRandomPrivateKey(true).DerivePublicKey()};
    multisig.PushData(third.bytes());
    multisig << OP_3 << OP_CHECKMULTISIG;
    AddScript(multisig);
    // AddScript filed the script once, yet both kinds of script hash have to lead to it.
    for (const OutputDestination& dest : std::vector<OutputDestination>{ScriptHash{multisig}, WitnessV0ScriptHash{multisig}}) {
        const UniValue obj{AddressSolvingDescriber{&m_provider}.Describe(dest)};
        EXPECT_EQ(obj["script"].get_str(), "multisig");
        EXPECT_EQ(obj["sigsrequired"].get_int(), 2);
        const UniValue& keys{obj["pubkeys"]};
        ASSERT_EQ(keys.size(), 3u);
        EXPECT_EQ(keys[0].get_str(), HexStrOf(m_key.bytes()));
        EXPECT_EQ(keys[1].get_str(), HexStrOf(m_long_key.bytes()));
        EXPECT_EQ(keys[2].get_str(), HexStrOf(third.bytes()));
        // Bare multisig has no address of its own to embed.
        EXPECT_TRUE(find_value(obj, "embedded").isNull());
    }
}

} // namespace
} // namespace wallet
