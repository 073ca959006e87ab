// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <hash.h>
#include <pubkey.h>
#include <script/descriptor_miniscript.h>
#include <script/miniscript.h>
#include <script/miniscript_text.h>
#include <script/miniscript_text_impl.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using miniscript::MsContext;

namespace {

using Bytes = std::vector<unsigned char>;

// The public keys of the private keys 1, 2 and 3 (multiples of the generator).
const std::string G1 = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const std::string G2 = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
const std::string G3 = "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
const std::string X1 = G1.substr(2);
const std::string X2 = G2.substr(2);

CKeyID Id160(const Bytes& data)
{
    unsigned char out[20];
    Hash160Hasher{}.Write(data).Finalize(out);
    return CKeyID{std::span<const unsigned char, 20>{out}};
}

/** Parses the text into a descriptor as the descriptor parser does; null when it does not parse. */
std::unique_ptr<MiniscriptDescriptor> Make(const std::string& text, MsContext ctx, FlatSigningProvider& out)
{
    MiniscriptKeyParser parser{&out, nullptr, ctx, 0};
    miniscript::NodeRef<uint32_t> root = miniscript::Parse<uint32_t>(text, parser);
    if (!root) return nullptr;
    std::vector<std::unique_ptr<PubkeyProvider>> providers;
    for (auto& entry : parser.m_keys) providers.push_back(std::move(entry.at(0)));
    return std::make_unique<MiniscriptDescriptor>(std::move(providers), std::move(root));
}

std::string Text(const DescriptorImpl& desc, StringFormKind kind, const SigningProvider* provider = nullptr)
{
    std::string out = "<untouched>";
    if (!desc.WriteStringForm(provider, out, kind)) return "<failed>";
    return out;
}

TEST(MiniscriptDescriptorTest, WitnessScriptExpansion)
{
    FlatSigningProvider keys;
    const std::string text = "and_v(v:pk(" + G1 + "),pk(" + G2 + "))";
    auto desc = Make(text, MsContext::P2WSH, keys);
    ASSERT_TRUE(desc);
    EXPECT_TRUE(desc->Root().IsSafeRoot());

    std::vector<CScript> scripts;
    FlatSigningProvider out;
    ASSERT_TRUE(desc->ExpandScripts(0, SigningProvider{}, scripts, out));
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(HexOf(scripts[0]), "21" + G1 + "ad21" + G2 + "ac");
    // Keys are recorded under the id of their serialized form.
    EXPECT_EQ(out.m_pubkeys.size(), 2u);
    EXPECT_TRUE(out.m_pubkeys.count(Id160(HexBytes(G1))));
    EXPECT_TRUE(out.m_pubkeys.count(Id160(HexBytes(G2))));

    EXPECT_EQ(desc->OutputScriptSize(), 70);
    // Two signatures: two witness elements of at most 72 bytes plus a length byte each.
    EXPECT_EQ(desc->WorstSatisfactionStackSize(), 2);
    EXPECT_EQ(desc->WorstSatisfactionSize(true), 146);
    EXPECT_EQ(desc->WorstSatisfactionSize(false), desc->WorstSatisfactionSize(true));
    EXPECT_TRUE(desc->IsSolvable());
    EXPECT_FALSE(desc->IsRange());

    // The text is the miniscript text in every public kind; the private kind needs the private keys.
    EXPECT_EQ(Text(*desc, StringFormKind::PUBLIC), text);
    EXPECT_EQ(Text(*desc, StringFormKind::NORMALIZED), text);
    EXPECT_EQ(Text(*desc, StringFormKind::COMPATIBILITY), text);
    const SigningProvider none;
    EXPECT_EQ(Text(*desc, StringFormKind::PRIVATE, &none), "<failed>");
}

TEST(MiniscriptDescriptorTest, TapscriptLeafExpansion)
{
    FlatSigningProvider keys;
    auto desc = Make("and_v(v:pk(" + X1 + "),c:pk_h(" + X2 + "))", MsContext::TAPSCRIPT, keys);
    ASSERT_TRUE(desc);
    std::vector<CScript> scripts;
    FlatSigningProvider out;
    ASSERT_TRUE(desc->ExpandScripts(0, SigningProvider{}, scripts, out));
    ASSERT_EQ(scripts.size(), 1u);
    const CKeyID x2_id = Id160(HexBytes(X2));
    EXPECT_EQ(HexOf(scripts[0]), "20" + X1 + "ad76a914" + HexOf(std::span<const unsigned char>{x2_id.begin(), x2_id.end()}) + "88ac");
    // Keys are recorded under the hash of their 32 x-only bytes.
    EXPECT_TRUE(out.m_pubkeys.count(Id160(HexBytes(X1))));
    EXPECT_TRUE(out.m_pubkeys.count(x2_id));
    EXPECT_FALSE(out.m_pubkeys.count(Id160(HexBytes(G1))));
    EXPECT_EQ(Text(*desc, StringFormKind::PUBLIC), "and_v(v:pk(" + X1 + "),pkh(" + X2 + "))");
    EXPECT_EQ(desc->OutputScriptSize(), 34 + 25);

    // The script decodes back with the keys and origins the expansion recorded (a fixed key is its
    // own origin: the first bytes of its key id). Behind the key hash stands the full key.
    MiniscriptKeyParser decoder{nullptr, &out, MsContext::TAPSCRIPT, 0};
    auto decoded = miniscript::NodeFromScript<uint32_t>(scripts[0], decoder);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->ToString(decoder), "and_v(v:pk([751e76e8]" + X1 + "),pkh([06afd46b]" + G2 + "))");
}

TEST(MiniscriptDescriptorTest, RepeatedKeyRecordedOnce)
{
    FlatSigningProvider keys;
    auto desc = Make("or_b(pk(" + G1 + "),s:pk(" + G1 + "))", MsContext::P2WSH, keys);
    ASSERT_TRUE(desc);
    ASSERT_TRUE(desc->Root().duplicate_keys.has_value());
    EXPECT_TRUE(*desc->Root().duplicate_keys);
    std::vector<CScript> scripts;
    FlatSigningProvider out;
    ASSERT_TRUE(desc->ExpandScripts(0, SigningProvider{}, scripts, out));
    EXPECT_EQ(out.m_pubkeys.size(), 1u);
}

TEST(MiniscriptDescriptorTest, CloneIsIndependent)
{
    FlatSigningProvider keys;
    const std::string text = "or_d(pk(" + G1 + "),and_v(v:pk(" + G2 + "),older(144)))";
    auto desc = Make(text, MsContext::P2WSH, keys);
    ASSERT_TRUE(desc);
    std::unique_ptr<DescriptorImpl> copy = desc->Clone();
    std::vector<CScript> a, b;
    FlatSigningProvider out_a, out_b;
    ASSERT_TRUE(desc->ExpandScripts(0, SigningProvider{}, a, out_a));
    ASSERT_TRUE(copy->ExpandScripts(0, SigningProvider{}, b, out_b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(Text(*copy, StringFormKind::PUBLIC), text);
    const auto& copied = static_cast<const MiniscriptDescriptor&>(*copy);
    EXPECT_TRUE(copied.Root().IsSafeRoot());
    copy.reset();
    EXPECT_EQ(Text(*desc, StringFormKind::PUBLIC), text);
}

TEST(MiniscriptDescriptorTest, KeyContextRules)
{
    FlatSigningProvider keys;
    // An x-only key inside a witness script and a full key inside tapscript are refused.
    MiniscriptKeyParser wsh{&keys, nullptr, MsContext::P2WSH, 0};
    EXPECT_FALSE(miniscript::Parse<uint32_t>("pk(" + X1 + ")", wsh));
    EXPECT_FALSE(wsh.m_key_error.empty());
    MiniscriptKeyParser tap{&keys, nullptr, MsContext::TAPSCRIPT, 0};
    EXPECT_TRUE(miniscript::Parse<uint32_t>("pk(" + X1 + ")", tap));

    // Keys written differently but equal at position 0 are duplicates.
    MiniscriptKeyParser p{&keys, nullptr, MsContext::P2WSH, 0};
    auto node = miniscript::Parse<uint32_t>("or_b(pk(" + G1 + "),s:pk([deadbeef/1]" + G1 + "))", p);
    ASSERT_TRUE(node);
    EXPECT_TRUE(*node->duplicate_keys);
    EXPECT_EQ(node->ToString(p), "or_b(pk(" + G1 + "),s:pk([deadbeef/1]" + G1 + "))");
}

TEST(MiniscriptDescriptorTest, DecodingLooksUpKeys)
{
    FlatSigningProvider known;
    known.m_pubkeys.emplace(Id160(HexBytes(G1)), CPubKey{HexBytes(G1)});
    const CScript pkh = CScript{} << OP_DUP << OP_HASH160;
    CScript script = pkh;
    script.PushData(Id160(HexBytes(G1)));
    script << OP_EQUALVERIFY << OP_CHECKSIG;

    MiniscriptKeyParser with{nullptr, &known, MsContext::P2WSH, 0};
    auto node = miniscript::NodeFromScript<uint32_t>(script, with);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->ToString(with), "pkh(" + G1 + ")");

    // A key hash the provider does not know fails the decoding.
    const SigningProvider none;
    MiniscriptKeyParser without{nullptr, &none, MsContext::P2WSH, 0};
    EXPECT_FALSE(miniscript::NodeFromScript<uint32_t>(script, without));

    // A 32-byte key in a witness script and a 33-byte key in tapscript make no key.
    CScript x_in_wsh;
    x_in_wsh.PushData(HexBytes(X1));
    x_in_wsh << OP_CHECKSIG;
    EXPECT_FALSE(miniscript::NodeFromScript<uint32_t>(x_in_wsh, without));
    CScript full_in_tap;
    full_in_tap.PushData(HexBytes(G1));
    full_in_tap << OP_CHECKSIG;
    MiniscriptKeyParser tap{nullptr, &none, MsContext::TAPSCRIPT, 0};
    EXPECT_FALSE(miniscript::NodeFromScript<uint32_t>(full_in_tap, tap));
    MiniscriptKeyParser wsh{nullptr, &none, MsContext::P2WSH, 0};
    EXPECT_TRUE(miniscript::NodeFromScript<uint32_t>(full_in_tap, wsh));
}

TEST(MiniscriptDescriptorTest, KeyProviders)
{
    const SigningProvider none;
    const Bytes uncompressed = HexBytes(
        "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
        "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8");
    EXPECT_FALSE(KeyProviderFromPubKey(CPubKey{uncompressed}, DescriptorParseContext::IN_WSH, none));
    EXPECT_TRUE(KeyProviderFromPubKey(CPubKey{uncompressed}, DescriptorParseContext::TOP, none));
    Bytes hybrid = uncompressed;
    hybrid[0] = 6;
    EXPECT_FALSE(KeyProviderFromPubKey(CPubKey{hybrid}, DescriptorParseContext::TOP, none));
    EXPECT_FALSE(KeyProviderFromPubKey(CPubKey{}, DescriptorParseContext::TOP, none));

    auto fixed = KeyProviderFromPubKey(CPubKey{HexBytes(G1)}, DescriptorParseContext::IN_WSH, none);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->ToString(), G1);

    FlatSigningProvider with_origin;
    KeyOrigin origin;
    origin.path = {1, 0x80000002};
    with_origin.m_origins.emplace(CPubKey{HexBytes(G1)}.GetKeyId(), std::make_pair(CPubKey{HexBytes(G1)}, origin));
    auto wrapped = KeyProviderFromPubKey(CPubKey{HexBytes(G1)}, DescriptorParseContext::IN_WSH, with_origin);
    ASSERT_TRUE(wrapped);
    EXPECT_NE(wrapped->ToString(), G1);
    EXPECT_NE(wrapped->ToString().find(G1), std::string::npos);

    auto x = KeyProviderFromXOnly(XOnlyPublicKey{std::span<const unsigned char, 32>{HexBytes(X1).data(), 32}}, none);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->ToString(), X1);
}

} // namespace

namespace {

TEST(MiniscriptDescriptorTest, KeysWithoutPublicKeyAtZeroCompareEqual)
{
    // Extended keys are read with the selected chain's prefixes.
    const ScopedChain scoped_chain{ChainKind::MAIN};
    // The master key of the first BIP 32 test vector; a hardened step cannot be derived publicly.
    const std::string xpub = "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";
    FlatSigningProvider keys;
    MiniscriptKeyParser parser{&keys, nullptr, MsContext::P2WSH, 0};
    auto node = miniscript::Parse<uint32_t>("or_b(pk(" + xpub + "/1h/*),s:pk(" + xpub + "/2h/*))", parser);
    ASSERT_TRUE(node) << parser.m_key_error;
    EXPECT_TRUE(*node->duplicate_keys);

    // Derivable keys that differ are not duplicates.
    MiniscriptKeyParser parser2{&keys, nullptr, MsContext::P2WSH, 0};
    auto ok = miniscript::Parse<uint32_t>("or_b(pk(" + xpub + "/1/*),s:pk(" + xpub + "/2/*))", parser2);
    ASSERT_TRUE(ok) << parser2.m_key_error;
    EXPECT_FALSE(*ok->duplicate_keys);
    // The text keeps the key expressions as written.
    EXPECT_EQ(ok->ToString(parser2), "or_b(pk(" + xpub + "/1/*),s:pk(" + xpub + "/2/*))");
}

} // namespace
