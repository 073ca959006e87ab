// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_keys.h>

#include <chainparams.h>
#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/signingprovider.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <util/chaintype.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// BIP 32 test vector 1 (hd-derivation.json): extended keys along m/0h/1/2h/2/1000000000, with
// the public keys and fingerprints read out of them by a Python base58 decoder
// (test/models/key_origins.py).
const std::string XPRV_M =
    "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi";
// Public form of XPRV_M: an expression written with the private key prints with this one in its
// place.
const std::string XPUB_M =
    "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";
const std::string XPUB_0H_1 =
    "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ";
// Key after the last hardened step of m/0h/1/2h/2/1000000000. Everything below it can be derived
// from public data, so it is what the last-hardened cache entry and the normalised text are
// expected to hold.
const std::string XPUB_0H_1_2H =
    "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5";
const std::string XPUB_0H_1_2H_2 =
    "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV";
const std::string PUB_0H_1_2 = "0357bfe1e341d01c69fe5654309956cbea516822fba8a601743a012a7896ee8dc2"; // m/0h/1/2h
const std::string PUB_LEAF = "022a471424da5e657499d1ff51cb43c47481a03b1e77f951fe64cec9f5a48f7011"; // .../2/1000000000
const std::string FP_M = "3442193e";
// Fingerprint of XPUB_0H_1_2H itself, reported when that key is the root of an expression without
// an origin.
const std::string FP_0H_1_2H = "ee7ab90c";

// BIP 380 key expressions: a compressed key, and the key behind the two import-format texts.
const std::string PUB_C = "0260b2003c386519fc9eadf2b5cf124dd8eea4c4e68d5e154050a9346ea98ce600";
const std::string FP_PUB_C = "663e7d61";
// WIF_C and WIF_U carry one private key and differ in whether its public key is compressed; the
// two public forms below share their x coordinate. The y coordinate ends in the odd byte 35, hence
// the 03 prefix of the compressed form.
const std::string WIF_C = "L4rK1yDtCWekvXuE6oXD9jCYfFNV2cWRpVuPLBcCU2z8TrisoyY1";
const std::string WIF_U = "5KYZdUEo39z3FPrtuX2QbbwGnNP5zTd7yyr2SC1j299sBCnWjss";
const std::string PUB_WIF_C = "03a34b99f22c790c4e36b2b3c2c35a36db06226e41c692fc82b8b56ac1c540c5bd";
const std::string PUB_WIF_U =
    "04a34b99f22c790c4e36b2b3c2c35a36db06226e41c692fc82b8b56ac1c540c5bd5b8dec5235a0fa8722476c7709c02559e3aa73aa03918ba2d492eea75abea235";
const std::string XPUB_380 =
    "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL";
const std::string XPRV_380 =
    "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc";

// The hardened bit of a path step: 44 | H is 2147483692, written 44h or 44'. Plain steps therefore
// end at 2147483647.
constexpr uint32_t H = 0x80000000U;

// GoogleTest builds a new fixture for each test, so the keys gathered in m_keys are shared by the
// parses of one test but do not reach the next.
class DescriptorKeysTest : public ::testing::Test
{
protected:
    EllipticCurveContext m_context;
    // The base58 prefixes of extended keys and import-format keys depend on the chain; the texts
    // above are mainnet ones.
    const ScopedChain m_selected_chain{ChainKind::MAIN};

    using Providers = std::vector<std::unique_ptr<PubkeyProvider>>;

    // Private keys found in the text are added to m_keys, and the tests later pass that same
    // object as signing provider. Callers often hand in a temporary string and use the providers
    // after it is gone, so a provider must not keep a view into the text. The index becomes the
    // expression index under which cache entries are filed.
    Providers Parse(const std::string& text, DescriptorParseContext ctx = DescriptorParseContext::TOP,
                    uint32_t index = 0)
    {
        std::string error;
        Providers ret = ParseKeyExpression(index, std::span<const char>{text}, ctx, m_keys, error);
        // Not fatal: the empty result is still returned, so callers check size or pointer before
        // use.
        EXPECT_FALSE(ret.empty()) << text << ": " << error;
        return ret;
    }

    // For texts without a multipath specifier, which give exactly one provider. A failed parse
    // gives a null pointer along with the recorded failure.
    std::unique_ptr<PubkeyProvider> ParseOne(const std::string& text,
                                             DescriptorParseContext ctx = DescriptorParseContext::TOP)
    {
        Providers ret = Parse(text, ctx);
        EXPECT_EQ(ret.size(), 1u) << text;
        return ret.empty() ? nullptr : std::move(ret[0]);
    }

    // Parses into a provider of its own, so that texts meant to fail leave m_keys alone. It also
    // checks that an error comes with an empty result.
    std::string ParseError(const std::string& text, DescriptorParseContext ctx = DescriptorParseContext::TOP)
    {
        std::string error;
        FlatSigningProvider out;
        const Providers ret = ParseKeyExpression(0, std::span<const char>{text}, ctx, out, error);
        EXPECT_TRUE(ret.empty()) << text;
        return error;
    }

    // Filled by parsing and read by derivation: a test has to parse the private text before it can
    // derive hardened steps or fetch private keys for the matching public key.
    FlatSigningProvider m_keys;
};

TEST_F(DescriptorKeysTest, BipValidKeyExpressions)
{
    // Public texts come back as written; hardened markers follow the last one parsed.
    const std::string written[] = {
        PUB_C,
        PUB_WIF_U,
        "[deadbeef/0h/0h/0h]" + PUB_C,
        XPUB_380,
        "[deadbeef/0h/1h/2h]" + XPUB_380,
        "[deadbeef/0h/1h/2h]" + XPUB_380 + "/3/4/5",
        "[deadbeef/0h/1h/2h]" + XPUB_380 + "/3/4/5/*",
        XPUB_380 + "/3h/4h/5h/*",
        XPUB_380 + "/3h/4h/5h/*h",
        "[deadbeef/0h/1h/2]" + XPUB_380 + "/3h/4h/5h/*h",
        "[deadbeef/0'/0'/0']" + PUB_C,
    };
    for (const auto& text : written) {
        const auto p = ParseOne(text);
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(p->ToString(), text);
    }
    // Mixed markers: the last one decides.
    EXPECT_EQ(ParseOne("[deadbeef/0'/0h/0']" + PUB_C)->ToString(), "[deadbeef/0'/0'/0']" + PUB_C);

    // Private texts: the public form shows the public key, the private form gives the text back.
    const struct {
        // The text must come back exactly from the private form, so for WIF_U the stored key has
        // to remember that it is uncompressed; otherwise WIF_C would be printed.
        std::string text;
        std::string pub;
    } privates[] = {
        {WIF_U, PUB_WIF_U},
        {WIF_C, PUB_WIF_C},
        {XPRV_380, XPUB_380},
        {"[deadbeef/0h/1h/2h]" + XPRV_380, "[deadbeef/0h/1h/2h]" + XPUB_380},
        {"[deadbeef/0h/1h/2h]" + XPRV_380 + "/3/4/5", "[deadbeef/0h/1h/2h]" + XPUB_380 + "/3/4/5"},
        {"[deadbeef/0h/1h/2h]" + XPRV_380 + "/3/4/5/*", "[deadbeef/0h/1h/2h]" + XPUB_380 + "/3/4/5/*"},
        {XPRV_380 + "/3h/4h/5h/*", XPUB_380 + "/3h/4h/5h/*"},
        {XPRV_380 + "/3h/4h/5h/*h", XPUB_380 + "/3h/4h/5h/*h"},
        {"[deadbeef/0h/1h/2]" + XPRV_380 + "/3h/4h/5h/*h", "[deadbeef/0h/1h/2]" + XPUB_380 + "/3h/4h/5h/*h"},
    };
    for (const auto& c : privates) {
        const auto p = ParseOne(c.text);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->ToString(), c.pub);
        std::string priv;
        ASSERT_TRUE(p->ToStringWithPrivateKeys(m_keys, priv)) << c.text;
        EXPECT_EQ(priv, c.text);
        std::string untouched = "untouched";
        // Without the private key the call fails and must leave the output string alone.
        EXPECT_FALSE(p->ToStringWithPrivateKeys(EMPTY_SIGNING_PROVIDER, untouched));
        EXPECT_EQ(untouched, "untouched");
    }
}

TEST_F(DescriptorKeysTest, BipInvalidKeyExpressions)
{
    const std::string XPRV_V2 =
        "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U";
    // Messages are compared in full, so rewording one in the parser means changing it here. A key
    // followed by a path is read only as an extended key, which is why WIF_C + "/0" names the key
    // as invalid although WIF_C alone parses.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"[deadbeef/0h/0h/0h/*]" + PUB_C, "Key path value '*' is not a valid uint32"},
        {"[deadbeef/0h/0h/0h/]" + PUB_C, "Key path value '' is not a valid uint32"},
        {"[deadbef/0h/0h/0h]" + PUB_C, "Fingerprint is not 4 bytes (7 characters instead of 8 characters)"},
        {"[deadbeeef/0h/0h/0h]" + PUB_C, "Fingerprint is not 4 bytes (9 characters instead of 8 characters)"},
        {"[deadbeef/0f/0f/0f]" + PUB_C, "Key path value '0f' is not a valid uint32"},
        {"[deadbeef/-0/-0/-0]" + PUB_C, "Key path value '-0' is not a valid uint32"},
        {"[deadbeef/0H/0H/0H]" + PUB_C, "Key path value '0H' is not a valid uint32"},
        {"[deadbeef/0h/1h/2]" + XPRV_380 + "/3H/4h/5h/*H", "Key path value '3H' is not a valid uint32"},
        {WIF_C + "/0", "key '" + WIF_C + "' is not valid"},
        {WIF_C + "/*", "key '" + WIF_C + "' is not valid"},
        {XPRV_V2 + "/2147483648", "Key path value 2147483648 is out of range"},
        {XPRV_V2 + "/1aa", "Key path value '1aa' is not a valid uint32"},
        {"[aaaaaaaa][aaaaaaaa]" + XPRV_V2 + "/2147483647'/0", "Multiple ']' characters found for a single pubkey"},
        {"aaaaaaaa]" + XPRV_V2 + "/2147483647'/0",
         "Key origin start '[ character expected but not found, got 'a' instead"},
        {"[gaaaaaaa]" + XPRV_V2 + "/2147483647'/0", "Fingerprint 'gaaaaaaa' is not hex"},
        {"[deadbeef]", "No key provided"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text;
}

TEST_F(DescriptorKeysTest, KeyTextErrors)
{
    // Dropping two hex digits removes the prefix byte and leaves the 32-byte x coordinate.
    const std::string x_only = PUB_C.substr(2);
    // Hybrid keys have the 65 bytes of an uncompressed key but a prefix of 06 or 07 that also
    // states whether y is even or odd. Here y is odd, so only 07 matches it; both are refused with
    // the same message.
    const std::string hybrid6 = "06" + PUB_WIF_U.substr(2);
    const std::string hybrid7 = "07" + PUB_WIF_U.substr(2);
    // An x coordinate of all one bits is larger than the field prime of secp256k1, so no point has
    // it.
    const std::string off_curve = "02" + std::string(64, 'f');
    // The wording shows which branch refused the text: hex input is reported as "Pubkey", other
    // input as "key". For steps, 2147483648 fits 32 bits but reaches the hardened bit and is out
    // of range, while 4294967296 does not fit at all and is not a valid uint32. Multipath
    // duplicates are found by value, not spelling: 1h and 1' are both 2147483649.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"]" + PUB_C, "Key origin start '[ character expected but not found, got ']' instead"},
        {"/0", "No key provided"},
        {"", "No key provided"},
        {PUB_C + "/0", "key '" + PUB_C + "' is not valid"},
        {hybrid6, "Hybrid public keys are not allowed"},
        {hybrid7, "Hybrid public keys are not allowed"},
        {off_curve, "Pubkey '" + off_curve + "' is invalid"},
        {x_only, "Pubkey '" + x_only + "' is invalid"},
        {"0260b2", "Pubkey '0260b2' is invalid"},
        {"xpubnotakey", "key 'xpubnotakey' is not valid"},
        {XPUB_M + "/2147483648", "Key path value 2147483648 is out of range"},
        {XPUB_M + "/4294967296", "Key path value '4294967296' is not a valid uint32"},
        {XPUB_M + "//0", "Key path value '' is not a valid uint32"},
        {XPUB_M + "/1H", "Key path value '1H' is not a valid uint32"},
        {XPUB_M + "/*/0", "Key path value '*' is not a valid uint32"},
        {XPUB_M + "/ 1", "Key path value ' 1' is not a valid uint32"},
        {XPUB_M + "/<1;1>/*", "Duplicated key path value 1 in multipath specifier"},
        {XPUB_M + "/<1h;1'>/*", "Duplicated key path value 2147483649 in multipath specifier"},
        {XPUB_M + "/<0>/*", "Multipath key path specifiers must have at least two items"},
        {XPUB_M + "/<>/*", "Multipath key path specifiers must have at least two items"},
        {XPUB_M + "/<0;x>/*", "Key path value 'x' is not a valid uint32"},
        {XPUB_M + "/<0;1>/<2;3>", "Multiple multipath key path specifiers found"},
        {"[deadbeef/<0;1>]" + XPUB_M,
         "Key path value '<0;1>' specifies multipath in a section where multipath is not allowed"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.error) << c.text;
}

TEST_F(DescriptorKeysTest, ParseContexts)
{
    using Ctx = DescriptorParseContext;
    const std::string x_only = PUB_C.substr(2);
    const std::string uncompressed = "Uncompressed keys are not allowed";
    const std::string invalid_xonly = "Pubkey '" + x_only + "' is invalid";
    // One row per key text, with the expected result in each context. Uncompressed keys pass at
    // top level and in sh() only, x-only keys in tr() only; compressed keys and extended keys pass
    // in all five.
    const struct {
        std::string text;
        std::string top, sh, wpkh, wsh, tr; // "" means accepted
    } cases[] = {
        {PUB_C, "", "", "", "", ""},
        {PUB_WIF_U, "", "", uncompressed, uncompressed, uncompressed},
        {x_only, invalid_xonly, invalid_xonly, invalid_xonly, invalid_xonly, ""},
        {WIF_C, "", "", "", "", ""},
        {WIF_U, "", "", uncompressed, uncompressed, uncompressed},
        {XPUB_M + "/0/*", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        // Ties each column to its context; a new context needs a column above and a pair here.
        const std::pair<Ctx, std::string> expect[] = {
            {Ctx::TOP, c.top}, {Ctx::IN_SH, c.sh}, {Ctx::IN_WPKH, c.wpkh}, {Ctx::IN_WSH, c.wsh}, {Ctx::IN_TR, c.tr}};
        for (const auto& [ctx, error] : expect) {
            if (error.empty()) {
                EXPECT_TRUE(ParseOne(c.text, ctx)) << c.text;
            } else {
                EXPECT_EQ(ParseError(c.text, ctx), error) << c.text;
            }
        }
    }
    // A full compressed key inside tr() keeps its 33-byte form; an x-only key is written as 32 bytes.
    EXPECT_EQ(ParseOne(PUB_C, Ctx::IN_TR)->ToString(), PUB_C);
    // The prefix byte is absent from the text, and the provider fills in 02, the even form. The
    // root equals PUB_C because PUB_C itself starts with 02; a key starting with 03 would not come
    // back this way. KeySize counts the full 33 bytes even though 32 are written.
    const auto xonly = ParseOne(x_only, Ctx::IN_TR);
    EXPECT_EQ(xonly->ToString(), x_only);
    EXPECT_EQ(xonly->KeySize(), 33u);
    ASSERT_TRUE(xonly->RootPubKey());
    EXPECT_EQ(HexOf(*xonly->RootPubKey()), PUB_C);
    // An x-only key off the curve is refused even inside tr().
    const std::string bad = std::string(64, 'f');
    EXPECT_EQ(ParseError(bad, Ctx::IN_TR), "Pubkey '" + bad + "' is invalid");
}

TEST_F(DescriptorKeysTest, HardenedMarkers)
{
    // A printed expression uses a single marker throughout, taken from the last hardened step
    // parsed, so "[deadbeef/1h]" with "/2'" turns the origin into 1'. The compatibility form
    // writes ' whatever was parsed. Numbers and fingerprints are stored as values, so +5 prints as
    // 5 and DEADBEEF in lower case.
    const struct {
        std::string text;
        std::string pub;
        std::string compat;
    } cases[] = {
        // The key's steps are parsed after the ranged marker, so 1h decides.
        {XPUB_M + "/1h/*'", XPUB_M + "/1h/*h", XPUB_M + "/1'/*'"},
        {XPUB_M + "/1'/*h", XPUB_M + "/1'/*'", XPUB_M + "/1'/*'"},
        {XPUB_M + "/1'/2h", XPUB_M + "/1h/2h", XPUB_M + "/1'/2'"},
        {"[deadbeef/1h]" + XPUB_M + "/2'", "[deadbeef/1']" + XPUB_M + "/2'", "[deadbeef/1']" + XPUB_M + "/2'"},
        {"[deadbeef/1']" + XPUB_M + "/2h", "[deadbeef/1h]" + XPUB_M + "/2h", "[deadbeef/1']" + XPUB_M + "/2'"},
        {"[deadbeef/44h]" + XPUB_M + "/1h/*h", "[deadbeef/44h]" + XPUB_M + "/1h/*h",
         "[deadbeef/44']" + XPUB_M + "/1'/*'"},
        // Unhardened steps leave the marker alone.
        {"[deadbeef/1']" + XPUB_M + "/2/*", "[deadbeef/1']" + XPUB_M + "/2/*", "[deadbeef/1']" + XPUB_M + "/2/*"},
        {"[DEADBEEF]" + XPUB_M, "[deadbeef]" + XPUB_M, "[deadbeef]" + XPUB_M},
        {XPUB_M + "/+5/2147483647", XPUB_M + "/5/2147483647", XPUB_M + "/5/2147483647"},
        {XPUB_M + "/2147483647h", XPUB_M + "/2147483647h", XPUB_M + "/2147483647'"},
    };
    for (const auto& c : cases) {
        const auto p = ParseOne(c.text);
        ASSERT_TRUE(p) << c.text;
        EXPECT_EQ(p->ToString(KeyStringForm::PUBLIC), c.pub);
        EXPECT_EQ(p->ToString(KeyStringForm::COMPAT), c.compat);
        // A clone has to carry the marker along with the path, or it would print differently from
        // the original.
        EXPECT_EQ(p->Clone()->ToString(), c.pub);
    }
}

TEST_F(DescriptorKeysTest, Multipath)
{
    // Each alternative becomes a provider of its own, in the order written. They all keep the
    // expression index given to the parser, 7 here, rather than being numbered separately.
    const auto plain = Parse(XPUB_M + "/<0;1>/*", DescriptorParseContext::TOP, 7);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0]->ToString(), XPUB_M + "/0/*");
    EXPECT_EQ(plain[1]->ToString(), XPUB_M + "/1/*");
    for (const auto& p : plain) {
        EXPECT_TRUE(p->IsRange());
        EXPECT_EQ(p->KeyExprIndex(), 7u);
    }

    // The specifier stands in the middle of the path: step 2 before it and the hardened range
    // after it are repeated for each of the three alternatives.
    const auto wrapped = Parse("[deadbeef/44h]" + XPUB_M + "/2/<3;1h;7>/*h", DescriptorParseContext::TOP, 3);
    ASSERT_EQ(wrapped.size(), 3u);
    EXPECT_EQ(wrapped[0]->ToString(), "[deadbeef/44h]" + XPUB_M + "/2/3/*h");
    EXPECT_EQ(wrapped[1]->ToString(), "[deadbeef/44h]" + XPUB_M + "/2/1h/*h");
    EXPECT_EQ(wrapped[2]->ToString(), "[deadbeef/44h]" + XPUB_M + "/2/7/*h");
    for (const auto& p : wrapped) EXPECT_EQ(p->KeyExprIndex(), 3u);

    // 1 and 1h are the values 1 and 2147483649, so they are not duplicates.
    EXPECT_EQ(Parse(XPUB_M + "/<1;1h>/*").size(), 2u);
    // The alternatives are parsed in order: the last marker ("'") decides for every path.
    const auto marked = Parse(XPUB_M + "/<1h;2'>/0");
    ASSERT_EQ(marked.size(), 2u);
    EXPECT_EQ(marked[0]->ToString(), XPUB_M + "/1'/0");
    EXPECT_EQ(marked[1]->ToString(), XPUB_M + "/2'/0");
    EXPECT_EQ(Parse(XPUB_M + "/<0;1;2;3>").size(), 4u);
}

TEST_F(DescriptorKeysTest, ConstantKeys)
{
    const auto p = ParseOne("[deadbeef/44h/0h]" + PUB_C);
    ASSERT_TRUE(p);
    DescriptorCache write_cache;
    // A constant key ignores the position, up to the largest int.
    for (const int pos : {0, 1, 2147483647}) {
        CPubKey key;
        KeyOrigin origin;
        ASSERT_TRUE(p->DerivePubKey(pos, EMPTY_SIGNING_PROVIDER, key, origin, nullptr, &write_cache));
        EXPECT_EQ(HexOf(key), PUB_C);
        EXPECT_EQ(HexStrOf(origin.master_fingerprint), "deadbeef");
        EXPECT_EQ(origin.path, (std::vector<uint32_t>{44 | H, 0 | H}));
    }
    // The key is already in the expression, so nothing is written to the cache that was passed in.
    EXPECT_TRUE(write_cache.GetParentExtPubKeys().empty());
    EXPECT_FALSE(p->IsRange());
    EXPECT_EQ(p->KeySize(), 33u);
    EXPECT_FALSE(p->RootExtPubKey());

    // Without an origin the key reports its own fingerprint and an empty path.
    const auto bare = ParseOne(PUB_C);
    CPubKey key;
    KeyOrigin origin;
    // A leftover path shows that the call clears the path rather than appending to it or leaving
    // it alone.
    origin.path = {1, 2, 3};
    ASSERT_TRUE(bare->DerivePubKey(5, EMPTY_SIGNING_PROVIDER, key, origin));
    EXPECT_EQ(HexStrOf(origin.master_fingerprint), FP_PUB_C);
    EXPECT_TRUE(origin.path.empty());
    std::string normalized;
    ASSERT_TRUE(bare->ToStringNormalized(EMPTY_SIGNING_PROVIDER, normalized));
    EXPECT_EQ(normalized, PUB_C);

    // The size follows the form of the key: 65 bytes uncompressed against 33 compressed.
    EXPECT_EQ(ParseOne(PUB_WIF_U)->KeySize(), 65u);
}

TEST_F(DescriptorKeysTest, PrivateKeysRecordedOnce)
{
    // The returned providers are dropped; what matters is the effect on m_keys. Two paths under
    // XPRV_M record one key, because the extended key's own private key is stored and not a
    // derived one. WIF_C is likewise stored once for both contexts, which gives two entries for
    // four parses.
    ParseOne(XPRV_M + "/0h/*");
    ParseOne(XPRV_M + "/1");
    ParseOne(WIF_C);
    ParseOne(WIF_C, DescriptorParseContext::IN_TR);
    EXPECT_EQ(m_keys.m_keys.size(), 2u);
    EXPECT_TRUE(m_keys.m_pubkeys.empty());
    EXPECT_TRUE(m_keys.m_origins.empty());

    // A failing path records nothing.
    FlatSigningProvider out;
    std::string error;
    // XPRV_M is readable and only the last step is bad, so a parser that stored the key before
    // checking the path would leave an entry in out.
    const std::string text = XPRV_M + "/0/x";
    EXPECT_TRUE(ParseKeyExpression(0, std::span<const char>{text}, DescriptorParseContext::TOP, out, error).empty());
    EXPECT_TRUE(out.m_keys.empty());
}

TEST_F(DescriptorKeysTest, PrivateKeysOfManyPositionsAtOnce)
{
    // The leaf of BIP 32 vector 1 among other positions, through the shared path derived once.
    const auto leaf = ParseOne(XPRV_M + "/0h/1/2h/2/*");
    // Unsorted, with a repeat and a negative position. Results are matched to positions by place
    // in the list: the result has the same length, -1 yields an invalid key without affecting its
    // neighbours, and the repeat yields the same key again.
    const std::vector<int> positions{1'000'000'000, 5, -1, 1'000'000'000};
    const std::vector<CKey> keys = leaf->FetchPrivateKeys(positions, m_keys);
    // Fatal, because the lines below index into the result.
    ASSERT_EQ(keys.size(), positions.size());
    EXPECT_EQ(HexOf(keys[0].DerivePublicKey()), PUB_LEAF);
    EXPECT_FALSE(keys[2].IsValid());
    EXPECT_EQ(keys[3], keys[0]);
    // Every kind of expression gives what one position at a time gives.
    for (const std::string& text : {XPRV_M + "/0h/1/2h/2/*", XPRV_M + "/0h/*h", "[deadbeef/44h]" + XPRV_M + "/1/*",
                                    XPRV_M + "/0h/1", WIF_C}) {
        const auto key_expr = ParseOne(text);
        const std::vector<CKey> all = key_expr->FetchPrivateKeys(positions, m_keys);
        for (size_t i = 0; i < positions.size(); ++i) {
            CKey one;
            // The single fetch is the reference: where it fails, the batch must hold an invalid
            // key at that place, so the two ways also agree on which positions are refused.
            if (key_expr->FetchPrivateKey(positions[i], m_keys, one)) {
                EXPECT_EQ(all[i], one) << text << " " << positions[i];
            } else {
                EXPECT_FALSE(all[i].IsValid()) << text << " " << positions[i];
            }
        }
        // Without the private keys there is nothing to fetch.
        for (const CKey& key : key_expr->FetchPrivateKeys(positions, EMPTY_SIGNING_PROVIDER)) EXPECT_FALSE(key.IsValid());
    }
}

TEST_F(DescriptorKeysTest, XOnlyPrivateKey)
{
    // The key's public form starts with 0x03; inside tr() it is written as its x coordinate.
    const auto p = ParseOne(WIF_C, DescriptorParseContext::IN_TR);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ToString(), PUB_WIF_C.substr(2));
    CKey key;
    // The key comes back as it was stored, with a public key starting 03; it is not negated to
    // match the even form that an x-only key implies.
    ASSERT_TRUE(p->FetchPrivateKey(0, m_keys, key));
    EXPECT_EQ(HexOf(key.DerivePublicKey()), PUB_WIF_C);
    std::string priv;
    ASSERT_TRUE(p->ToStringWithPrivateKeys(m_keys, priv));
    EXPECT_EQ(priv, WIF_C);

    // An x-only hex key finds the same private key under the id of the odd form.
    const auto hex = ParseOne(PUB_WIF_C.substr(2), DescriptorParseContext::IN_TR);
    // The hex text brings no private key of its own, so this relies on WIF_C having been parsed
    // into m_keys above. As x alone does not tell the parity, a lookup under the 02 form only
    // would miss this key.
    ASSERT_TRUE(hex->FetchPrivateKey(0, m_keys, key));
    EXPECT_EQ(HexOf(key.DerivePublicKey()), PUB_WIF_C);
    // Outside tr() the full key is looked up.
    const auto full = ParseOne(PUB_WIF_C);
    EXPECT_TRUE(full->FetchPrivateKey(0, m_keys, key));
    EXPECT_FALSE(full->FetchPrivateKey(0, EMPTY_SIGNING_PROVIDER, key));
}

TEST_F(DescriptorKeysTest, PublicDerivation)
{
    // The steps below the extended key are all unhardened, so public derivation is enough and an
    // empty provider will do.
    const auto p = ParseOne(XPUB_0H_1_2H + "/2/*");
    ASSERT_TRUE(p);
    DescriptorCache cache;
    CPubKey key;
    KeyOrigin origin;
    // The last two arguments are the cache to read from, none here, and the cache to write to.
    ASSERT_TRUE(p->DerivePubKey(1000000000, EMPTY_SIGNING_PROVIDER, key, origin, nullptr, &cache));
    EXPECT_EQ(HexOf(key), PUB_LEAF);
    // With no origin given, the extended key counts as the root: the fingerprint is its own and
    // the path starts at the first step after it.
    EXPECT_EQ(HexStrOf(origin.master_fingerprint), FP_0H_1_2H);
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{2, 1000000000}));
    ExtendedPublicKey parent;
    // The parent entry is the key one level above the leaf, after step 2. It serves all positions,
    // which is why no derived entry is written for the position asked for.
    ASSERT_TRUE(cache.LookupParentExtPubKey(0, parent));
    EXPECT_EQ(EncodeExtendedPublicKey(parent), XPUB_0H_1_2H_2);
    EXPECT_TRUE(cache.GetLastHardenedExtPubKeys().empty());
    EXPECT_TRUE(cache.GetDerivedExtPubKeys().empty());

    // With the origin of the extended key in front, the reported path continues it.
    const auto wrapped = ParseOne("[" + FP_M + "/0h/1/2h]" + XPUB_0H_1_2H + "/2/*");
    ASSERT_TRUE(wrapped->DerivePubKey(1000000000, EMPTY_SIGNING_PROVIDER, key, origin));
    EXPECT_EQ(HexOf(key), PUB_LEAF);
    EXPECT_EQ(HexStrOf(origin.master_fingerprint), FP_M);
    // The origin's 0h, 1, 2h are followed by the expression's own 2 and then the position.
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{0 | H, 1, 2 | H, 2, 1000000000}));

    // A non-ranged expression without hardened steps: its own key, the parent entry is the key itself.
    const auto fixed = ParseOne(XPUB_0H_1_2H_2);
    DescriptorCache fixed_cache;
    // The position is ignored for an expression that is not ranged, and with no steps to take the
    // key returned is the extended key's own.
    ASSERT_TRUE(fixed->DerivePubKey(3, EMPTY_SIGNING_PROVIDER, key, origin, nullptr, &fixed_cache));
    ASSERT_TRUE(fixed_cache.LookupParentExtPubKey(0, parent));
    EXPECT_EQ(EncodeExtendedPublicKey(parent), XPUB_0H_1_2H_2);
    EXPECT_TRUE(origin.path.empty());
}

TEST_F(DescriptorKeysTest, HardenedDerivationAndCache)
{
    const auto p = ParseOne(XPRV_M + "/0h/1/2h/2/*");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ToString(), XPUB_M + "/0h/1/2h/2/*");

    // Without keys and without a cache nothing can be derived, and the outputs stay as they were.
    CPubKey key;
    KeyOrigin origin;
    origin.path = {9};
    // A hardened child cannot be computed from a public key, so XPUB_M is of no use for the step
    // 0h.
    EXPECT_FALSE(p->DerivePubKey(0, EMPTY_SIGNING_PROVIDER, key, origin));
    EXPECT_FALSE(key.IsValid());
    EXPECT_EQ(origin.path, std::vector<uint32_t>{9});

    DescriptorCache cache;
    // Two entries are written on the way down: the parent after step 2, from which positions are
    // derived, and the key after 2h, the last hardened step, which normalising needs.
    ASSERT_TRUE(p->DerivePubKey(1000000000, m_keys, key, origin, nullptr, &cache));
    EXPECT_EQ(HexOf(key), PUB_LEAF);
    EXPECT_EQ(HexStrOf(origin.master_fingerprint), FP_M);
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{0 | H, 1, 2 | H, 2, 1000000000}));
    ExtendedPublicKey xpub;
    ASSERT_TRUE(cache.LookupParentExtPubKey(0, xpub));
    EXPECT_EQ(EncodeExtendedPublicKey(xpub), XPUB_0H_1_2H_2);
    ASSERT_TRUE(cache.LookupLastHardenedExtPubKey(0, xpub));
    EXPECT_EQ(EncodeExtendedPublicKey(xpub), XPUB_0H_1_2H);
    EXPECT_TRUE(cache.GetDerivedExtPubKeys().empty());

    // From the cache alone: any position, no keys.
    CPubKey from_cache;
    // The cached parent needs just one unhardened step to reach the leaf. The reported path still
    // runs from the master key and not from the cached one.
    ASSERT_TRUE(p->DerivePubKey(1000000000, EMPTY_SIGNING_PROVIDER, from_cache, origin, &cache));
    EXPECT_EQ(HexOf(from_cache), PUB_LEAF);
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{0 | H, 1, 2 | H, 2, 1000000000}));
    CPubKey other;
    // Position 5 was not derived while writing; the parent entry covers it all the same.
    ASSERT_TRUE(p->DerivePubKey(5, EMPTY_SIGNING_PROVIDER, other, origin, &cache));
    CPubKey other_from_keys;
    ASSERT_TRUE(p->DerivePubKey(5, m_keys, other_from_keys, origin));
    EXPECT_EQ(other, other_from_keys);
    // An empty read cache does not fall back to the keys.
    const DescriptorCache empty;
    // A read cache that is passed in decides the outcome, even though m_keys could derive this
    // key.
    EXPECT_FALSE(p->DerivePubKey(5, m_keys, other, origin, &empty));

    // The private key at a position matches the public one.
    CKey priv;
    ASSERT_TRUE(p->FetchPrivateKey(1000000000, m_keys, priv));
    EXPECT_EQ(HexOf(priv.DerivePublicKey()), PUB_LEAF);
    EXPECT_FALSE(p->FetchPrivateKey(1000000000, EMPTY_SIGNING_PROVIDER, priv));

    // Normalised: the hardened prefix moves into an origin, with keys or with the cache.
    const std::string normalized = "[" + FP_M + "/0h/1/2h]" + XPUB_0H_1_2H + "/2/*";
    std::string text;
    ASSERT_TRUE(p->ToStringNormalized(m_keys, text));
    EXPECT_EQ(text, normalized);
    // Cleared so that the previous result cannot pass for the new one.
    text.clear();
    // The last-hardened entry stands in for the private key here.
    ASSERT_TRUE(p->ToStringNormalized(EMPTY_SIGNING_PROVIDER, text, &cache));
    EXPECT_EQ(text, normalized);
    text = "untouched";
    EXPECT_FALSE(p->ToStringNormalized(EMPTY_SIGNING_PROVIDER, text));
    EXPECT_EQ(text, "untouched");
    // Written with "'" markers it normalises the same way.
    const auto apostrophe = ParseOne(XPRV_M + "/0'/1/2'/2/*");
    ASSERT_TRUE(apostrophe->ToStringNormalized(m_keys, text));
    EXPECT_EQ(text, normalized);
    // Inside an origin the moved prefix continues the outer path.
    const auto wrapped = ParseOne("[deadbeef/44h]" + XPRV_M + "/0h/1/2h/2/*");
    // The outer fingerprint stays and the inner one, FP_M, is dropped; the path simply grows from
    // 44h to 44h/0h/1/2h.
    ASSERT_TRUE(wrapped->ToStringNormalized(m_keys, text));
    EXPECT_EQ(text, "[deadbeef/44h/0h/1/2h]" + XPUB_0H_1_2H + "/2/*");
    const auto wrapped_plain = ParseOne("[deadbeef/44']" + XPUB_M + "/1/*'");
    // The only hardened step outside the origin is the range itself, so nothing moves and no
    // private key is needed; just the markers change to h.
    ASSERT_TRUE(wrapped_plain->ToStringNormalized(EMPTY_SIGNING_PROVIDER, text));
    EXPECT_EQ(text, "[deadbeef/44h]" + XPUB_M + "/1/*h");
}

TEST_F(DescriptorKeysTest, HardenedRange)
{
    const auto p = ParseOne(XPRV_M + "/0h/1/*h");
    ASSERT_TRUE(p);
    DescriptorCache cache;
    CPubKey key;
    KeyOrigin origin;
    ASSERT_TRUE(p->DerivePubKey(2, m_keys, key, origin, nullptr, &cache));
    EXPECT_EQ(HexOf(key), PUB_0H_1_2);
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{0 | H, 1, 2 | H}));
    // Writing position 0 to the same cache must not disturb the entry for position 2.
    ASSERT_TRUE(p->DerivePubKey(0, m_keys, key, origin, nullptr, &cache));
    // Hardened children cannot be derived from a public parent, so a parent entry would be of no
    // use; the cache gets one derived entry per position instead.
    EXPECT_TRUE(cache.GetParentExtPubKeys().empty());
    EXPECT_TRUE(cache.GetLastHardenedExtPubKeys().empty());
    ExtendedPublicKey xpub;
    ASSERT_TRUE(cache.LookupDerivedExtPubKey(0, 2, xpub));
    EXPECT_EQ(EncodeExtendedPublicKey(xpub), XPUB_0H_1_2H);
    EXPECT_TRUE(cache.LookupDerivedExtPubKey(0, 0, xpub));

    // From the cache: only the positions it holds.
    CPubKey cached;
    ASSERT_TRUE(p->DerivePubKey(2, EMPTY_SIGNING_PROVIDER, cached, origin, &cache));
    EXPECT_EQ(HexOf(cached), PUB_0H_1_2);
    EXPECT_TRUE(p->DerivePubKey(0, EMPTY_SIGNING_PROVIDER, cached, origin, &cache));
    // Position 1 was never written, and unlike an unhardened range it cannot be worked out from
    // what the cache holds.
    EXPECT_FALSE(p->DerivePubKey(1, EMPTY_SIGNING_PROVIDER, cached, origin, &cache));

    std::string text;
    // With a hardened range the fixed step 0h is not moved into an origin: the key and path stay
    // as written, and so the call succeeds without private keys.
    ASSERT_TRUE(p->ToStringNormalized(EMPTY_SIGNING_PROVIDER, text));
    EXPECT_EQ(text, XPUB_M + "/0h/1/*h");
    ASSERT_TRUE(p->ToStringWithPrivateKeys(m_keys, text));
    EXPECT_EQ(text, XPRV_M + "/0h/1/*h");
    CKey priv;
    ASSERT_TRUE(p->FetchPrivateKey(2, m_keys, priv));
    EXPECT_EQ(HexOf(priv.DerivePublicKey()), PUB_0H_1_2);
}

TEST_F(DescriptorKeysTest, NormalisedWithoutHardenedSteps)
{
    std::string text;
    // Without hardened steps the text is already in normal form.
    ASSERT_TRUE(ParseOne(XPUB_M + "/1/2")->ToStringNormalized(EMPTY_SIGNING_PROVIDER, text));
    EXPECT_EQ(text, XPUB_M + "/1/2");
    ASSERT_TRUE(ParseOne(XPUB_M + "/1/*'")->ToStringNormalized(EMPTY_SIGNING_PROVIDER, text));
    EXPECT_EQ(text, XPUB_M + "/1/*h");
}

TEST_F(DescriptorKeysTest, DepthLimit)
{
    ExtendedPublicKey deep = DecodeExtendedPublicKey(XPUB_0H_1);
    ASSERT_TRUE(deep.pubkey.IsValid());
    // BIP 32 stores the depth in one byte, so 255 is the deepest key there is and a child would
    // need 256.
    deep.depth = 255;
    // Built directly rather than parsed, since the altered key has no text here. Deriving position
    // 0 would be one level too deep.
    const BIP32PubkeyProvider ranged{0, deep, {}, DeriveType::UNHARDENED, false};
    CPubKey key;
    KeyOrigin origin;
    EXPECT_FALSE(ranged.DerivePubKey(0, EMPTY_SIGNING_PROVIDER, key, origin));
    // A fixed step meets the same limit as a range does.
    const BIP32PubkeyProvider stepped{0, deep, {1}, DeriveType::NOT_RANGED, false};
    EXPECT_FALSE(stepped.DerivePubKey(0, EMPTY_SIGNING_PROVIDER, key, origin));
    // With no step and no range there is no child to derive, so a key at full depth is still
    // usable.
    const BIP32PubkeyProvider itself{0, deep, {}, DeriveType::NOT_RANGED, false};
    ASSERT_TRUE(itself.DerivePubKey(0, EMPTY_SIGNING_PROVIDER, key, origin));
    EXPECT_EQ(key, deep.pubkey);
}

TEST_F(DescriptorKeysTest, CloneKeepsEverything)
{
    // An origin, fixed steps and a hardened range together, so that a clone losing one of them
    // would differ in text or in derivation.
    const auto p = ParseOne("[deadbeef/44h]" + XPRV_M + "/0h/1/*h");
    const auto copy = p->Clone();
    EXPECT_EQ(copy->ToString(), p->ToString());
    EXPECT_EQ(copy->KeyExprIndex(), p->KeyExprIndex());
    CPubKey a, b;
    KeyOrigin oa, ob;
    ASSERT_TRUE(p->DerivePubKey(4, m_keys, a, oa));
    // The clone finds its private key through m_keys just as the original does.
    ASSERT_TRUE(copy->DerivePubKey(4, m_keys, b, ob));
    EXPECT_EQ(a, b);
    EXPECT_EQ(oa, ob);
    ASSERT_TRUE(copy->RootExtPubKey());
    // The root is the extended key as written, without the origin around it or the steps after it.
    // An expression of this kind has no plain root key.
    EXPECT_EQ(EncodeExtendedPublicKey(*copy->RootExtPubKey()), XPUB_M);
    EXPECT_FALSE(copy->RootPubKey());
}

TEST_F(DescriptorKeysTest, PathSteps)
{
    // A trailing marker is taken off first and the rest read as a number: 5h is 5 + 2147483648 =
    // 2147483653. The flag is set at that point, so a lone ' fails with the flag already true. For
    // 1'' one marker comes off and "1'" is left, which is not a number.
    const struct {
        std::string text;
        std::optional<uint32_t> value;
        bool apostrophe; // flag after the call, starting from false
    } cases[] = {
        {"0", 0, false},
        {"2147483647", 2147483647, false},
        {"0'", H, true},
        {"5h", 5 | H, false},
        {"+7", 7, false},
        {"2147483648", std::nullopt, false},
        {"h", std::nullopt, false},
        {"'", std::nullopt, true},
        {"1''", std::nullopt, true},
        {"-1", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Starts anew for each row, since a step without a marker leaves the flag as it was.
        bool apostrophe = false;
        std::string error;
        EXPECT_EQ(ParseKeyPathStep(std::span<const char>{c.text}, apostrophe, error), c.value) << c.text;
        EXPECT_EQ(apostrophe, c.apostrophe) << c.text;
        // An error text is expected exactly when no value is returned.
        EXPECT_EQ(error.empty(), c.value.has_value()) << c.text;
    }
    // The hardened bit is taken out before printing, so the largest value, 0xffffffff, appears as
    // 2147483647'. Each step brings its own leading slash, which lets the result be put straight
    // after a key or fingerprint.
    EXPECT_EQ(FormatKeyPath({1, 2 | H, 0x7fffffff | H}, true), "/1/2'/2147483647'");
    EXPECT_EQ(FormatKeyPath({1, 2 | H}, false), "/1/2h");
    EXPECT_EQ(FormatKeyPath({}, false), "");
}

} // namespace
