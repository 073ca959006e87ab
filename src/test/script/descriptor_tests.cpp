// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <crypto/hex_base.h>
#include <addresstype.h>
#include <key_io.h>
#include <key.h>
#include <outputtype.h>
#include <script/descriptor.h>
#include <script/descriptor_checksum.h>
#include <script/signingprovider.h>
#include <test/lib/scoped_chain.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Keys of the BIP 380-382 test vectors.
const std::string K = "03a34b99f22c790c4e36b2b3c2c35a36db06226e41c692fc82b8b56ac1c540c5bd";
// The private key of K in wallet import format. Descriptors written with either one expand to the
// same scripts, which the vector pairs below rely on.
const std::string K_WIF = "L4rK1yDtCWekvXuE6oXD9jCYfFNV2cWRpVuPLBcCU2z8TrisoyY1";
// The same curve point as K with both coordinates written out: the 32 bytes after the header are
// equal, and the last byte 0x35 makes y odd, which is why K starts with 03.
const std::string K_UNCOMPRESSED = "04a34b99f22c790c4e36b2b3c2c35a36db06226e41c692fc82b8b56ac1c540c5bd5b8dec5235a0fa8722476c7709c02559e3aa73aa03918ba2d492eea75abea235";
const std::string K_UNCOMPRESSED_WIF = "5KYZdUEo39z3FPrtuX2QbbwGnNP5zTd7yyr2SC1j299sBCnWjss";
// A and B have different x coordinates and different header bytes, and A sorts before B both with
// the header and without it. The sortedmulti tests depend on that order.
const std::string A = "0260b2003c386519fc9eadf2b5cf124dd8eea4c4e68d5e154050a9346ea98ce600";
const std::string B = "0379e45b3cf75f9c5f9befd8e9506fb962f6a9d185ac87001ec44a8d3df8d4a9e3";
const std::string XPUB = "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL";
// Used where hardened steps have to be derived, which a public extended key cannot do.
const std::string XPRV = "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc";

// Cuts the two hex digits of the header byte, turning 66 digits into the 64 of an x-only key. This
// holds for compressed keys only; an uncompressed key would keep both coordinates.
std::string XOnly(const std::string& key) { return key.substr(2); }

/** The address of the key hash of K (the hash from the BIP 381 vectors) on the active chain. */
std::string KeyHashAddress()
{
    // The span has a fixed extent of 20, so the hex must decode to exactly 20 bytes. Call this
    // only from a test body of the fixture, which has selected the chain whose address prefix is
    // used.
    const auto hash = HexToBytes("9a1c78a507689f6f54b847ad1cef1e614ee23f1e");
    return DestinationToAddress(PKHash{Blob160{std::span<const unsigned char, 20>{hash.data(), 20}}});
}

// Does not demand a checksum. An empty result means the text was refused; more than one entry
// comes from a multipath key expression.
std::vector<std::unique_ptr<Descriptor>> Parse(const std::string& text, FlatSigningProvider& keys, std::string& error)
{
    return ParseDescriptor(text, keys, error);
}

// For texts that must give exactly one descriptor. A refusal is recorded as a test failure
// together with the parser's message, and null is returned so that the caller's own assertion can
// stop the test.
std::unique_ptr<Descriptor> ParseOne(const std::string& text, FlatSigningProvider& keys)
{
    std::string error;
    auto descs = ParseDescriptor(text, keys, error);
    EXPECT_EQ(descs.size(), 1u) << text << ": " << error;
    // The expectation above does not end the function, and indexing an empty vector would be
    // undefined.
    if (descs.size() != 1) return nullptr;
    return std::move(descs[0]);
}

// Discards the keys read from the text, so use it only where no private key is needed afterwards.
std::unique_ptr<Descriptor> ParseOne(const std::string& text)
{
    FlatSigningProvider keys;
    return ParseOne(text, keys);
}

// Expands at one position and returns the scripts as hex in their expansion order. Scripts, keys
// and trees recorded on the way are merged into out_provider if one is given. A failed expansion
// is only recorded, since a fatal assertion cannot be used in a function that returns a value;
// callers check the number of scripts themselves.
std::vector<std::string> ExpandHex(const Descriptor& desc, int pos, const SigningProvider& keys,
                                   FlatSigningProvider* out_provider = nullptr)
{
    std::vector<CScript> scripts;
    FlatSigningProvider out;
    EXPECT_TRUE(desc.ExpandScripts(pos, keys, scripts, out));
    if (out_provider) out_provider->MergeFrom(std::move(out));
    std::vector<std::string> ret;
    for (const CScript& script : scripts) ret.push_back(HexStrOf(std::span<const unsigned char>{script.data(), script.size()}));
    return ret;
}

// Without a '#', find gives npos and substr keeps the whole text, so the function also accepts
// text that has no checksum.
std::string StripChecksum(const std::string& text) { return text.substr(0, text.find('#')); }

// A combo() row is read differently: its entries are several scripts of one position, not one
// script for each of several positions.
struct VectorCase {
    std::string desc;
    std::vector<std::string> scripts; // position 0, then 1 and 2 for ranged descriptors
};

// The valid descriptors of /work/shared/vectors/descriptors.json (BIP 381 and 382).
const std::vector<VectorCase> VALID_VECTORS = {
    {"pk(" + K_WIF + ")", {"21" + K + "ac"}},
    {"pk(" + K + ")", {"21" + K + "ac"}},
    {"pkh([deadbeef/1/2'/3/4']" + K_WIF + ")", {"76a9149a1c78a507689f6f54b847ad1cef1e614ee23f1e88ac"}},
    {"pkh([deadbeef/1/2'/3/4']" + K + ")", {"76a9149a1c78a507689f6f54b847ad1cef1e614ee23f1e88ac"}},
    {"pkh([deadbeef/1/2h/3/4h]" + K + ")", {"76a9149a1c78a507689f6f54b847ad1cef1e614ee23f1e88ac"}},
    {"pk(" + K_UNCOMPRESSED_WIF + ")", {"41" + K_UNCOMPRESSED + "ac"}},
    {"pk(" + K_UNCOMPRESSED + ")", {"41" + K_UNCOMPRESSED + "ac"}},
    {"pkh(" + K_UNCOMPRESSED_WIF + ")", {"76a914b5bd079c4d57cc7fc28ecf8213a6b791625b818388ac"}},
    {"pkh(" + K_UNCOMPRESSED + ")", {"76a914b5bd079c4d57cc7fc28ecf8213a6b791625b818388ac"}},
    {"sh(pk(" + K_WIF + "))", {"a9141857af51a5e516552b3086430fd8ce55f7c1a52487"}},
    {"sh(pk(" + K + "))", {"a9141857af51a5e516552b3086430fd8ce55f7c1a52487"}},
    {"sh(pkh(" + K_WIF + "))", {"a9141a31ad23bf49c247dd531a623c2ef57da3c400c587"}},
    {"sh(pkh(" + K + "))", {"a9141a31ad23bf49c247dd531a623c2ef57da3c400c587"}},
    {"pkh(xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U/2147483647'/0)",
     {"76a914ebdc90806a9c4356c1c88e42216611e1cb4c1c1788ac"}},
    {"pkh([bd16bee5/2147483647h]xpub69H7F5dQzmVd3vPuLKtcXJziMEQByuDidnX3YdwgtNsecY5HRGtAAQC5mXTt4dsv9RzyjgDjAQs9VGVV6ydYCHnprc9vvaA5YtqWyL6hyds/0)",
     {"76a914ebdc90806a9c4356c1c88e42216611e1cb4c1c1788ac"}},
    {"pk(xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVFceUvJFjaPdGZ2y9WACViL4L/0)",
     {"210379e45b3cf75f9c5f9befd8e9506fb962f6a9d185ac87001ec44a8d3df8d4a9e3ac"}},
    {"pk(xpub68NZiKmJWnxxS6aaHmn81bvJeTESw724CRDs6HbuccFQN9Ku14VQrADWgqbhhTHBaohPX4CjNLf9fq9MYo6oDaPPLPxSb7gwQN3ih19Zm4Y/0)",
     {"210379e45b3cf75f9c5f9befd8e9506fb962f6a9d185ac87001ec44a8d3df8d4a9e3ac"}},
    {"wpkh(" + K_WIF + ")", {"00149a1c78a507689f6f54b847ad1cef1e614ee23f1e"}},
    {"wpkh(" + K + ")", {"00149a1c78a507689f6f54b847ad1cef1e614ee23f1e"}},
    {"wpkh([ffffffff/13']xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt/1/2/0)",
     {"0014326b2249e3a25d5dc60935f044ee835d090ba859"}},
    {"wpkh([ffffffff/13']xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH/1/2/*)",
     {"0014326b2249e3a25d5dc60935f044ee835d090ba859", "0014af0bd98abc2f2cae66e36896a39ffe2d32984fb7",
      "00141fa798efd1cbf95cebf912c031b8a4a6e9fb9f27"}},
    {"sh(wpkh(xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi/10/20/30/40/*'))",
     {"a9149a4d9901d6af519b2a23d4a2f51650fcba87ce7b87", "a914bed59fc0024fae941d6e20a3b44a109ae740129287",
      "a9148483aa1116eb9c05c482a72bada4b1db24af654387"}},
    {"sh(wpkh(xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi/10/20/30/40/*h))",
     {"a9149a4d9901d6af519b2a23d4a2f51650fcba87ce7b87", "a914bed59fc0024fae941d6e20a3b44a109ae740129287",
      "a9148483aa1116eb9c05c482a72bada4b1db24af654387"}},
    {"wsh(pkh(" + K_WIF + "))", {"0020338e023079b91c58571b20e602d7805fb808c22473cbc391a41b1bd3a192e75b"}},
    {"wsh(pkh(" + K + "))", {"0020338e023079b91c58571b20e602d7805fb808c22473cbc391a41b1bd3a192e75b"}},
    {"wsh(pk(" + K_WIF + "))", {"00202e271faa2325c199d25d22e1ead982e45b64eeb4f31e73dbdf41bd4b5fec23fa"}},
    {"wsh(pk(" + K + "))", {"00202e271faa2325c199d25d22e1ead982e45b64eeb4f31e73dbdf41bd4b5fec23fa"}},
    {"sh(wsh(pkh(" + K_WIF + ")))", {"a914b61b92e2ca21bac1e72a3ab859a742982bea960a87"}},
    {"sh(wsh(pkh(" + K + ")))", {"a914b61b92e2ca21bac1e72a3ab859a742982bea960a87"}},
    // Taproot outputs: the BIP 341 tweak computed by test/models/taproot.py, an independent model
    // of the standard.
    {"tr(" + XOnly(K) + ")", {"512077aab6e066f8a7419c5ab714c12c67d25007ed55a43cadcacb4d7a970a093f11"}},
    {"tr(" + K + ",pk(" + XOnly(A) + "))", {"5120e381f77fd7dc325c5302bbc9b3cffff37e9119fdf019b0b735bcfad91dd05ac4"}},
    {"tr(" + K + ",{pk(" + A + "),pk(" + B + ")})", {"51204e75bc66317283c9478885dcf0413df177844fcc991cdccf39b37d8b2ba85c1b"}},
    {"tr(" + K + ",{pk(" + A + "),{pk(" + B + "),multi_a(2," + A + "," + B + ")}})",
     {"51209f4ec8f480899ab0df575e15c66e389d0e95dc23e7373a92ee3b903f44d7d6c3"}},
    {"rawtr(" + XOnly(K) + ")", {"5120" + XOnly(K)}},
    {"raw(deadbeef)", {"deadbeef"}},
    {"multi(1," + K + ")", {"5121" + K + "51ae"}},
    {"sortedmulti(1," + B + "," + A + ")", {"5121" + A + "21" + B + "52ae"}},
    {"combo(" + K + ")",
     {"21" + K + "ac", "76a9149a1c78a507689f6f54b847ad1cef1e614ee23f1e88ac", "00149a1c78a507689f6f54b847ad1cef1e614ee23f1e"}},
};

/** Addresses and extended keys are written for the main chain. */
class DescriptorTest : public testing::Test
{
protected:
    // GoogleTest builds a new fixture object for each test, so the chain selection and the curve
    // context exist before the test body starts and last until it ends. Members are constructed in
    // this order and destroyed in reverse.
    const ScopedChain m_selected_chain{ChainKind::MAIN};
    EllipticCurveContext m_context;
};

} // namespace

// Compares expansion with fixed scripts, so an error shared by parser and writer cannot hide here
// as it could in a round trip.
TEST_F(DescriptorTest, VectorsExpandToTheirScripts)
{
    for (const auto& vec : VALID_VECTORS) {
        SCOPED_TRACE(vec.desc);
        FlatSigningProvider keys;
        auto desc = ParseOne(vec.desc, keys);
        ASSERT_TRUE(desc);
        // The count alone is not enough: combo() also lists three scripts, but has no '*' and is
        // not ranged.
        const bool ranged = vec.scripts.size() == 3 && vec.desc.find('*') != std::string::npos;
        EXPECT_EQ(desc->IsRange(), ranged);
        if (vec.desc.starts_with("combo(")) {
            // The three listed scripts lead the four of a compressed key.
            const auto scripts = ExpandHex(*desc, 0, keys);
            ASSERT_EQ(scripts.size(), 4u);
            // Order matters here: key script, key hash script, witness key hash script. The
            // fourth, the witness script wrapped in a script hash, is checked in a test of its own
            // below.
            for (size_t i = 0; i < vec.scripts.size(); ++i) EXPECT_EQ(scripts[i], vec.scripts[i]);
            continue;
        }
        for (size_t pos = 0; pos < vec.scripts.size(); ++pos) {
            const auto scripts = ExpandHex(*desc, static_cast<int>(ranged ? pos : 0), keys);
            ASSERT_EQ(scripts.size(), 1u);
            EXPECT_EQ(scripts[0], vec.scripts[pos]);
            if (!ranged) break;
        }
    }
}

// Takes each vector through the text forms it can be written in, parses them again and compares
// scripts rather than text, since the forms may spell the same keys differently.
TEST_F(DescriptorTest, EveryTextFormParsesBackToTheSameScripts)
{
    for (const auto& vec : VALID_VECTORS) {
        SCOPED_TRACE(vec.desc);
        FlatSigningProvider keys;
        auto desc = ParseOne(vec.desc, keys);
        ASSERT_TRUE(desc);
        // Position 1 makes a ranged descriptor derive a child other than the first; a fixed
        // descriptor has no wildcard for the position to act on.
        const auto expected = ExpandHex(*desc, 1, keys);

        std::vector<std::string> forms{desc->ToString(false), desc->ToString(true)};
        std::string priv;
        const bool has_private = desc->ToStringWithPrivateKeys(keys, priv);
        // These rows hold one key, whose private half was in the text, so the private form must
        // succeed. For other rows it may fail and is then left out of the list.
        if (vec.desc.find("xprv") != std::string::npos || vec.desc.find(K_WIF) != std::string::npos) {
            EXPECT_TRUE(has_private);
        }
        if (has_private) forms.push_back(priv);
        std::string normalized;
        // Normalizing may fail for a descriptor; the form is then skipped, not counted as an
        // error.
        if (desc->ToStringNormalized(keys, normalized)) forms.push_back(normalized);

        for (const auto& form : forms) {
            SCOPED_TRACE(form);
            // Every written form carries a checksum the parser can demand.
            FlatSigningProvider again_keys;
            std::string error;
            auto again = ParseDescriptor(form, again_keys, error, /*require_checksum=*/true);
            ASSERT_EQ(again.size(), 1u) << error;
            // A public form may still contain hardened steps, which cannot be expanded from its
            // own text. The original keys are therefore added, as a copy, because MergeFrom takes
            // its argument as an rvalue and later rounds need them again.
            again_keys.MergeFrom(FlatSigningProvider{keys});
            EXPECT_EQ(ExpandHex(*again[0], 1, again_keys), expected);
        }
        FlatSigningProvider public_keys;
        auto from_public = ParseOne(forms[0], public_keys);
        ASSERT_TRUE(from_public);
        // The public form has to be a fixed point: parsing and writing it again gives the same
        // text, including the checksum.
        EXPECT_EQ(from_public->ToString(false), forms[0]);
        // The public form is the input with hardened markers kept, private keys replaced.
        if (vec.desc.find("xprv") == std::string::npos && vec.desc.find(K_WIF) == std::string::npos &&
            vec.desc.find(K_UNCOMPRESSED_WIF) == std::string::npos) {
            // Holds for both hardened markers: the rows with ' and with h each come back as they
            // were written, as do x-only and full keys.
            EXPECT_EQ(StripChecksum(desc->ToString(false)), vec.desc);
        }
    }
}

// Pins the exact message, so rewording one or checking rules in another order changes this test's
// result.
TEST_F(DescriptorTest, InvalidVectorsFailWithTheirMessages)
{
    // The bracket rows differ in where the tree breaks off. In tr(K,{pk(A)) no comma follows the
    // first leaf, so ',' is expected. In tr(K,{pk(A),pk(B)) both leaves are read, so '}' is
    // expected. In tr(K,pk(A),pk(B)) no brace was opened, so a single leaf is the whole tree and
    // ')' is expected.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // BIP 381 and 382 invalid descriptors.
        {"pk(pk(" + K + "))", ""},
        {"pkh(pk(" + K + "))", ""},
        {"sh(" + K + ")", "A function is needed within P2SH"},
        {"sh(sh(pkh(" + K + ")))", "Can only have sh() at top level"},
        {"wpkh(" + K_UNCOMPRESSED_WIF + ")", "wpkh(): Uncompressed keys are not allowed"},
        {"sh(wpkh(" + K_UNCOMPRESSED_WIF + "))", "wpkh(): Uncompressed keys are not allowed"},
        {"wpkh(" + K_UNCOMPRESSED + ")", "wpkh(): Uncompressed keys are not allowed"},
        {"sh(wpkh(" + K_UNCOMPRESSED + "))", "wpkh(): Uncompressed keys are not allowed"},
        {"wsh(pk(" + K_UNCOMPRESSED_WIF + "))", "pk(): Uncompressed keys are not allowed"},
        {"wsh(pk(" + K_UNCOMPRESSED + "))", "pk(): Uncompressed keys are not allowed"},
        {"wsh(wpkh(" + K + "))", "Can only have wpkh() at top level or inside sh()"},
        {"wsh(wsh(pkh(" + K + ")))", "Can only have wsh() at top level or inside sh()"},
        {"sh(wsh(wsh(pkh(" + K + "))))", "Can only have wsh() at top level or inside sh()"},
        {"wpkh(wsh(pkh(" + K + ")))", ""},
        {"wsh(" + K + ")", "A function is needed within P2WSH"},
        // Context rules and limits.
        {"wsh(sh(pkh(" + K + ")))", "Can only have sh() at top level"},
        {"sh(combo(" + K + "))", "Can only have combo() at top level"},
        {"sh(addr(" + KeyHashAddress() + "))", "Can only have addr() at top level"},
        {"sh(raw(00))", "Can only have raw() at top level"},
        {"sh(tr(" + XOnly(K) + "))", "Can only have tr at top level"},
        {"sh(rawtr(" + XOnly(K) + "))", "Can only have rawtr at top level"},
        {"multi_a(1," + K + ")", "Can only have multi_a/sortedmulti_a inside tr()"},
        {"tr(" + K + ",multi(1," + K + "))", "Can only have multi/sortedmulti at top level, in sh(), or in wsh()"},
        {"raw()", "Raw script is not hex"},
        {"raw(abc)", "Raw script is not hex"},
        {"raw(zz)", "Raw script is not hex"},
        {"addr(notanaddress)", "Address is not valid"},
        {"rawtr(" + XOnly(K) + "," + XOnly(A) + ")", "rawtr(): only one key expected."},
        {"foo(" + K + ")", "'foo(" + K + ")' is not a valid descriptor function"},
        {"multi(x," + K + ")", "Multi threshold 'x' is not valid"},
        {"multi(-1," + K + ")", "Multi threshold '-1' is not valid"},
        {"multi(1)", "Cannot have 0 keys in multisig; must have between 1 and 20 keys, inclusive"},
        {"multi(0," + K + ")", "Multisig threshold cannot be 0, must be at least 1"},
        {"multi(2," + K + ")", "Multisig threshold cannot be larger than the number of keys; threshold is 2 but only 1 keys specified"},
        {"multi(1," + K + "," + A + "," + B + "," + K + ")", "Cannot have 4 pubkeys in bare multisig; only at most 3 pubkeys"},
        {"pk(" + XOnly(K) + ")", "pk(): Pubkey '" + XOnly(K) + "' is invalid"},
        {"tr(" + K + ",{pk(" + A + "))", "tr(): expected ',' after script expression"},
        {"tr(" + K + ",{pk(" + A + "),pk(" + B + "))", "tr(): expected '}' after script expression"},
        {"tr(" + K + ",pk(" + A + "),pk(" + B + "))", "tr(): expected ')' after script expression"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        std::string error;
        // A refusal is an empty vector, not a null entry.
        EXPECT_TRUE(Parse(text, keys, error).empty());
        // An empty message in the table means that only the refusal is checked and the error text
        // is left open.
        if (!message.empty()) {
            EXPECT_EQ(error, message);
        }
    }
}

// Each text begins with a complete expression and then goes on. The first two have the surplus at
// the outermost level, the third inside sh(), where the inner expression ends before the script
// hash does.
TEST_F(DescriptorTest, TrailingTextIsRefusedWithoutMessage)
{
    for (const std::string& text : {"pk(" + K + "),pk(" + K + ")", "pk(" + K + "))", "sh(pk(" + K + "),pk(" + K + "))"}) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        std::string error;
        EXPECT_TRUE(Parse(text, keys, error).empty());
        EXPECT_EQ(error, "");
    }
}

TEST_F(DescriptorTest, ChecksumIsVerifiedBeforeParsing)
{
    FlatSigningProvider keys;
    std::string error;
    // Parse does not require a checksum, but one that is present is still verified.
    EXPECT_EQ(Parse("raw(deadbeef)#89f8spxm", keys, error).size(), 1u);
    EXPECT_TRUE(ParseDescriptor("raw(deadbeef)", keys, error, /*require_checksum=*/true).empty());
    EXPECT_EQ(error, "Missing checksum");
    // One letter differs from the text the checksum was made for. The altered text is still valid
    // hex, so the refusal can only come from the checksum.
    EXPECT_TRUE(Parse("raw(deedbeef)#89f8spxm", keys, error).empty());
    EXPECT_FALSE(error.empty());
    auto desc = ParseOne("raw(deadbeef)");
    ASSERT_TRUE(desc);
    // The checksum is computed on writing, even though the parsed text had none.
    EXPECT_EQ(desc->ToString(), "raw(deadbeef)#89f8spxm");
}

TEST_F(DescriptorTest, MultisigLimitsPerContext)
{
    // Starts with a comma, so that "multi(1" + keys_of(2, K) + ")" gives multi(1,K,K). Repeating
    // one key is enough here because only the count and size matter, and multi accepts repeated
    // keys.
    auto keys_of = [](int n, const std::string& key) {
        std::string ret;
        for (int i = 0; i < n; ++i) ret += "," + key;
        return ret;
    };
    FlatSigningProvider keys;
    std::string error;
    // 15 compressed keys: 15 x 34 + 3 = 513 bytes fit a redeem script; 16 give 547.
    EXPECT_EQ(Parse("sh(multi(1" + keys_of(15, K) + "))", keys, error).size(), 1u) << error;
    EXPECT_TRUE(Parse("sh(multi(1" + keys_of(16, K) + "))", keys, error).empty());
    EXPECT_EQ(error, "P2SH script is too large, 547 bytes is larger than 520 bytes");
    // The witness script has 1 + 20 x 34 + 2 + 1 = 684 bytes, more than the 520 allowed for a
    // redeem script. That limit does not apply inside wsh(), where the number of keys is the
    // bound.
    EXPECT_EQ(Parse("wsh(multi(1" + keys_of(20, K) + "))", keys, error).size(), 1u) << error;
    EXPECT_TRUE(Parse("wsh(multi(1" + keys_of(21, K) + "))", keys, error).empty());
    EXPECT_EQ(error, "Cannot have 21 keys in multisig; must have between 1 and 20 keys, inclusive");
    // Three keys is the most a bare multisig takes; four are refused in the table of invalid
    // descriptors.
    EXPECT_EQ(Parse("multi(1" + keys_of(3, K) + ")", keys, error).size(), 1u) << error;
    // In tapscript the bound is 999 keys, and the limit of 20 does not apply.
    EXPECT_EQ(Parse("tr(" + K + ",multi_a(1" + keys_of(999, A) + "))", keys, error).size(), 1u) << error;
    EXPECT_TRUE(Parse("tr(" + K + ",multi_a(1" + keys_of(1000, A) + "))", keys, error).empty());
    EXPECT_EQ(error, "Cannot have 1000 keys in multi_a; must have between 1 and 999 keys, inclusive");

    // multi(17,...) with 20 keys pushes both numbers with a length byte.
    auto big = ParseOne("wsh(multi(17" + keys_of(20, K) + "))");
    ASSERT_TRUE(big);
    FlatSigningProvider out;
    std::vector<CScript> scripts;
    ASSERT_TRUE(big->ExpandScripts(0, keys, scripts, out));
    // The output script holds only a hash; the witness script itself is found among the recorded
    // scripts. There has to be exactly one for begin() below to be the right one.
    ASSERT_EQ(out.m_scripts.size(), 1u);
    const CScript& witness = out.m_scripts.begin()->second;
    // Small-integer opcodes end at 16, so 17 becomes a one-byte push, 01 11, and 20 becomes 01 14.
    // The final ae is OP_CHECKMULTISIG.
    std::string expected = "0111";
    for (int i = 0; i < 20; ++i) expected += "21" + K;
    expected += "0114ae";
    EXPECT_EQ(HexStrOf(std::span<const unsigned char>{witness.data(), witness.size()}), expected);
}

TEST_F(DescriptorTest, TaprootTreeDepthAndText)
{
    // Builds a tree that leans to the left: seven opening braces, the leaf A, then seven times a
    // sibling B and a closing brace. A lies at depth 7, the deepest level accepted.
    std::string open, close;
    for (int i = 0; i < 7; ++i) {
        open += "{";
        close += ",pk(" + B + ")}";
    }
    const std::string leaf = "pk(" + A + ")";
    auto deep = ParseOne("tr(" + K + "," + open + leaf + close + ")");
    EXPECT_TRUE(deep);
    FlatSigningProvider keys;
    std::string error;
    // One more pair of braces around the same tree moves A to depth 8.
    EXPECT_TRUE(Parse("tr(" + K + ",{" + open + leaf + close + ",pk(" + B + ")})", keys, error).empty());
    EXPECT_EQ(error, "tr() supports at most 7 nesting levels");

    const std::string a = "pk(" + XOnly(A) + ")", b = "pk(" + XOnly(B) + ")", c = "pk(" + XOnly(K) + ")";
    // Covers a single leaf, one pair, nesting on the right, nesting on the left and nesting on
    // both sides. A writer that closed braces at the wrong depth would give itself away in at
    // least one of them.
    for (const std::string& tree : {a, "{" + a + "," + b + "}", "{" + a + ",{" + b + "," + c + "}}",
                                    "{{" + a + "," + b + "}," + c + "}", "{{" + a + "," + b + "},{" + c + "," + a + "}}"}) {
        const std::string text = "tr(" + K + "," + tree + ")";
        auto desc = ParseOne(text);
        ASSERT_TRUE(desc);
        EXPECT_EQ(StripChecksum(desc->ToString()), text);
    }
    auto bare = ParseOne("tr(" + K + ")");
    ASSERT_TRUE(bare);
    EXPECT_EQ(StripChecksum(bare->ToString()), "tr(" + K + ")");
}

TEST_F(DescriptorTest, TaprootExpansionRecordsSpendData)
{
    auto desc = ParseOne("tr(" + K + ",{pk(" + A + "),pk(" + B + ")})");
    ASSERT_TRUE(desc);
    FlatSigningProvider out;
    std::vector<CScript> scripts;
    ASSERT_TRUE(desc->ExpandScripts(0, EMPTY_SIGNING_PROVIDER, scripts, out));
    // The repetition into the same containers is deliberate: the script must be replaced, not
    // appended, and the recorded keys and tree must not be duplicated.
    ASSERT_TRUE(desc->ExpandScripts(0, EMPTY_SIGNING_PROVIDER, scripts, out));
    EXPECT_EQ(scripts.size(), 1u);
    EXPECT_EQ(out.m_taproot_trees.size(), 1u);
    // The internal key and the two leaf keys, each once.
    EXPECT_EQ(out.m_pubkeys.size(), 3u);
    TaprootSpendInfo spend;
    // The script is OP_1, a length byte and 32 key bytes, so the output key starts at offset 2.
    // Spend data is looked up by this tweaked key, not by the internal key K.
    const XOnlyPublicKey output_key{std::span<const unsigned char, 32>{scripts[0].data() + 2, 32}};
    ASSERT_TRUE(out.GetTaprootSpendInfo(output_key, spend));
    // One entry for each of the two leaf scripts, so either can be spent through its control data.
    EXPECT_EQ(spend.leaf_controls.size(), 2u);
}

TEST_F(DescriptorTest, SizesAndOutputTypes)
{
    // Its script has 1 + 3 x 34 + 1 + 1 = 105 bytes: threshold, three pushed keys, key count and
    // opcode.
    const std::string multi = "multi(2," + K + "," + A + "," + B + ")";
    struct SizeCase {
        std::string desc;
        // An empty value means the descriptor has no answer, which is different from zero. The
        // weight column is asked with false, weight_max with true.
        std::optional<int64_t> script_size, weight, weight_max, stack;
        std::optional<OutputType> type;
    };
    // Signatures count as 72 bytes with their push, or 73 for the maximum. Script data weighs 4
    // per byte: pk gives 4 x 72 = 288 and 4 x 73 = 292, multi gives 4 x (1 + 2 x 72) = 580,
    // including the empty element that OP_CHECKMULTISIG consumes. Witness data weighs 1: wpkh
    // gives 72 + 1 + 33 = 106. sh(wsh()) adds a 35-byte script push to the 251 of wsh(): 251 + 4 x
    // 35 = 391.
    const std::vector<SizeCase> cases = {
        {multi, 105, 580, 588, 3, std::nullopt},
        {"sh(" + multi + ")", 23, 1004, 1012, 4, OutputType::LEGACY},
        {"wsh(" + multi + ")", 34, 251, 253, 4, OutputType::BECH32},
        {"sh(wsh(" + multi + "))", 23, 391, 393, 5, OutputType::P2SH_SEGWIT},
        {"pk(" + K + ")", 35, 288, 292, 1, std::nullopt},
        {"pk(" + K_UNCOMPRESSED + ")", 67, 288, 292, 1, std::nullopt},
        {"pkh(" + K_UNCOMPRESSED + ")", 25, 552, 556, 2, OutputType::LEGACY},
        {"wpkh(" + K + ")", 22, 106, 107, 2, OutputType::BECH32},
        {"sh(wpkh(" + K + "))", 23, 4 * 23 + 106, 4 * 23 + 107, 3, OutputType::P2SH_SEGWIT},
        {"tr(" + K + ",{pk(" + A + "),pk(" + B + ")})", 34, 66, 66, 1, OutputType::BECH32M},
        {"rawtr(" + K + ")", 34, 66, 66, 1, OutputType::BECH32M},
        {"combo(" + K + ")", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"raw(76a9149a1c78a507689f6f54b847ad1cef1e614ee23f1e88ac)", 25, std::nullopt, std::nullopt, std::nullopt,
         OutputType::LEGACY},
        {"raw(5121" + K + "51ae)", 37, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        auto desc = ParseOne(c.desc);
        ASSERT_TRUE(desc);
        EXPECT_EQ(desc->OutputScriptSize(), c.script_size);
        EXPECT_EQ(desc->WorstSatisfactionWeight(false), c.weight);
        EXPECT_EQ(desc->WorstSatisfactionWeight(true), c.weight_max);
        // The stack counts elements, not bytes: two signatures and the empty element make 3 for
        // multi, the revealed script makes it 4, and the outer script hash adds one more.
        EXPECT_EQ(desc->WorstSatisfactionStackSize(), c.stack);
        // Descriptors without an address form, such as pk() and bare multi(), have no type. raw()
        // is classified by its bytes, so the key hash script counts as LEGACY.
        EXPECT_EQ(desc->DeriveOutputType(), c.type);
    }
    // multi_a answers sizes of its own only inside tr(); its leaf script is 3 x 34 + 1 + 1 bytes.
    auto tr = ParseOne("tr(" + K + ",multi_a(2," + A + "," + B + "," + K + "))");
    ASSERT_TRUE(tr);
    // The same 66 as for a tree of single-key leaves: the figure is that of a key path spend, one
    // signature of at most 65 bytes plus its length byte, and does not depend on the leaf.
    EXPECT_EQ(tr->WorstSatisfactionWeight(false), 66);
}

TEST_F(DescriptorTest, PropertiesAndPrivateText)
{
    auto addr = ParseOne("addr(" + KeyHashAddress() + ")");
    ASSERT_TRUE(addr);
    // An address fixes the output script but says nothing about the keys or script behind it, so
    // it cannot be solved, though its type is known.
    EXPECT_FALSE(addr->IsSolvable());
    EXPECT_TRUE(addr->IsSingleType());
    EXPECT_EQ(addr->DeriveOutputType(), OutputType::LEGACY);
    std::string text;
    EXPECT_FALSE(addr->ToStringWithPrivateKeys(EMPTY_SIGNING_PROVIDER, text));
    // Here the text stays entirely empty, unlike the pkh() case below, where a checksum is still
    // appended.
    EXPECT_EQ(text, "");

    auto combo = ParseOne("combo(" + K + ")");
    ASSERT_TRUE(combo);
    // Its scripts belong to different output types, so there is no single one to report.
    EXPECT_FALSE(combo->IsSingleType());
    EXPECT_TRUE(combo->IsSolvable());

    // A missing private key: false, and the empty text gets "#" and the checksum of the empty text.
    auto pkh = ParseOne("pkh(" + K + ")");
    ASSERT_TRUE(pkh);
    std::string priv;
    EXPECT_FALSE(pkh->ToStringWithPrivateKeys(EMPTY_SIGNING_PROVIDER, priv));
    EXPECT_EQ(priv, "#7h0w2xvg");

    FlatSigningProvider keys;
    auto with_key = ParseOne("wsh(multi(1," + K_WIF + "," + A + "))", keys);
    ASSERT_TRUE(with_key);
    // One missing private key is enough to fail: K's is known, A's is not.
    EXPECT_FALSE(with_key->ToStringWithPrivateKeys(keys, priv));
    EXPECT_TRUE(ParseOne("sh(wpkh(" + K_WIF + "))", keys)->ToStringWithPrivateKeys(keys, priv));
    EXPECT_EQ(StripChecksum(priv), "sh(wpkh(" + K_WIF + "))");
}

// Uncompressed keys are not allowed in witness programs, so the two witness scripts drop out and
// only the key script and the key hash script remain.
TEST_F(DescriptorTest, ComboOfAnUncompressedKeyHasTwoScripts)
{
    auto desc = ParseOne("combo(" + K_UNCOMPRESSED + ")");
    ASSERT_TRUE(desc);
    FlatSigningProvider out;
    const auto scripts = ExpandHex(*desc, 0, EMPTY_SIGNING_PROVIDER, &out);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], "41" + K_UNCOMPRESSED + "ac");
    EXPECT_EQ(scripts[1], "76a914b5bd079c4d57cc7fc28ecf8213a6b791625b818388ac");
    // Neither script refers to another script by its hash, so there is none to record.
    EXPECT_TRUE(out.m_scripts.empty());

    auto compressed = ParseOne("combo(" + K + ")");
    FlatSigningProvider out2;
    const auto four = ExpandHex(*compressed, 0, EMPTY_SIGNING_PROVIDER, &out2);
    ASSERT_EQ(four.size(), 4u);
    // The script hash of the witness key-hash script, and that script recorded by its id.
    EXPECT_EQ(four[3].substr(0, 4), "a914");
    EXPECT_EQ(out2.m_scripts.size(), 1u);
}

TEST_F(DescriptorTest, SortedMultiSortsPerExpansion)
{
    const std::string X_A = XOnly(A), X_B = XOnly(B);
    auto ab = ParseOne("sortedmulti(1," + A + "," + B + ")");
    auto ba = ParseOne("sortedmulti(1," + B + "," + A + ")");
    ASSERT_TRUE(ab && ba);
    // Sorting happens on the keys at expansion, so the order in the text has no effect on the
    // script.
    EXPECT_EQ(ExpandHex(*ab, 0, EMPTY_SIGNING_PROVIDER), ExpandHex(*ba, 0, EMPTY_SIGNING_PROVIDER));
    // The text keeps the order of the input, so two descriptors with the same scripts can differ
    // in text and checksum.
    EXPECT_NE(ab->ToString(), ba->ToString());
    // A 0x03 key precedes an uncompressed one whatever their other bytes.
    auto mixed = ParseOne("sortedmulti(1," + K_UNCOMPRESSED + "," + B + ")");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(ExpandHex(*mixed, 0, EMPTY_SIGNING_PROVIDER)[0], "5121" + B + "41" + K_UNCOMPRESSED + "52ae");
    // Tapscript form, sorted by x-only bytes: 60b2... before 79e4... .
    FlatSigningProvider out;
    auto tr = ParseOne("tr(" + K + ",sortedmulti_a(1," + B + "," + A + "))");
    ASSERT_TRUE(tr);
    // Called for what it records in the provider; the output script is not of interest here.
    ExpandHex(*tr, 0, EMPTY_SIGNING_PROVIDER, &out);
    ASSERT_EQ(out.m_taproot_trees.size(), 1u);
    const auto leaves = out.m_taproot_trees.begin()->second.LeafTuples();
    ASSERT_EQ(leaves.size(), 1u);
    // The third element of a leaf tuple is the script.
    const auto& script = std::get<2>(leaves[0]);
    // The first key is checked with OP_CHECKSIG (ac), the following one with OP_CHECKSIGADD (ba);
    // then the count is compared with 1 by OP_NUMEQUAL (51 9c).
    EXPECT_EQ(HexStrOf(script), "20" + X_A + "ac20" + X_B + "ba519c");
    auto clone_check = ParseOne("sortedmulti(2," + B + "," + A + ")");
    EXPECT_EQ(StripChecksum(clone_check->ToString()), "sortedmulti(2," + B + "," + A + ")");
}

TEST_F(DescriptorTest, MultipathExpandsIntoOneDescriptorPerPath)
{
    FlatSigningProvider keys;
    std::string error;
    // The path <0;1> stands for two descriptors. K has no alternatives and is repeated in both.
    auto descs = Parse("wsh(multi(1," + XPUB + "/<0;1>/*," + K + "))", keys, error);
    ASSERT_EQ(descs.size(), 2u) << error;
    EXPECT_EQ(StripChecksum(descs[0]->ToString()), "wsh(multi(1," + XPUB + "/0/*," + K + "))");
    EXPECT_EQ(StripChecksum(descs[1]->ToString()), "wsh(multi(1," + XPUB + "/1/*," + K + "))");
    EXPECT_NE(ExpandHex(*descs[0], 0, keys), ExpandHex(*descs[1], 0, keys));

    // Two alternatives against three cannot be paired, and neither list has length one, which
    // could be repeated.
    EXPECT_TRUE(Parse("multi(1," + XPUB + "/<0;1>/*," + XPUB + "/<0;1;2>/*)", keys, error).empty());
    EXPECT_EQ(error, "multi(): Multipath derivation paths have mismatched lengths");

    // Alternatives are combined by index, not crossed: the result is two descriptors, /0 with /2
    // and /1 with /3, instead of four. The leaf with the fixed key A appears in both.
    descs = Parse("tr(" + XPUB + "/<0;1>/*,{pk(" + A + "),pk(" + XPUB + "/<2;3>/*)})", keys, error);
    ASSERT_EQ(descs.size(), 2u) << error;
    EXPECT_EQ(StripChecksum(descs[1]->ToString()), "tr(" + XPUB + "/1/*,{pk(" + A + "),pk(" + XPUB + "/3/*)})");
    // Here the two leaves disagree with each other; below, a leaf disagrees with the internal key,
    // which is found separately and has its own message.
    EXPECT_TRUE(Parse("tr(" + K + ",{pk(" + XPUB + "/<0;1>/*),pk(" + XPUB + "/<0;1;2>/*)})", keys, error).empty());
    EXPECT_EQ(error, "tr(): Multipath subscripts have mismatched lengths");
    EXPECT_TRUE(Parse("tr(" + XPUB + "/<0;1>/*,pk(" + XPUB + "/<0;1;2>/*))", keys, error).empty());
    EXPECT_EQ(error, "tr(): Multipath internal key mismatches multipath subscripts lengths");
}

TEST_F(DescriptorTest, CacheServesHardenedExpansionWithoutPrivateKeys)
{
    FlatSigningProvider keys;
    // Both the step 1h and the wildcard are hardened, so neither the private keys' absence nor an
    // empty cache can be made up for by public derivation.
    auto desc = ParseOne("wpkh(" + XPRV + "/1h/*h)", keys);
    ASSERT_TRUE(desc);
    std::vector<CScript> scripts;
    FlatSigningProvider out;
    DescriptorCache empty;
    // A cache miss is reported as false, and no key is left behind in the output provider.
    EXPECT_FALSE(desc->ExpandScriptsFromCache(0, empty, scripts, out));
    EXPECT_TRUE(out.m_pubkeys.empty());

    DescriptorCache cache;
    std::vector<CScript> with_keys;
    // Expanding with the private keys fills the cache on the way.
    ASSERT_TRUE(desc->ExpandScripts(5, keys, with_keys, out, &cache));
    std::vector<CScript> from_cache;
    FlatSigningProvider out2;
    // Position 5 again: a hardened wildcard needs a derived key stored for the very position, so
    // the cache filled above does not cover other positions.
    ASSERT_TRUE(desc->ExpandScriptsFromCache(5, cache, from_cache, out2));
    EXPECT_EQ(from_cache, with_keys);

    FlatSigningProvider priv_out;
    desc->ExpandPrivateKeys(5, keys, priv_out);
    EXPECT_EQ(priv_out.m_keys.size(), 1u);
    FlatSigningProvider none_out;
    // The descriptor does not carry the private key itself; without a provider that knows it,
    // nothing is added and no error is reported.
    desc->ExpandPrivateKeys(5, EMPTY_SIGNING_PROVIDER, none_out);
    EXPECT_TRUE(none_out.m_keys.empty());
}

TEST_F(DescriptorTest, ExpansionReplacesScriptsAndKeepsFirstOrigin)
{
    auto desc = ParseOne("multi(1,[deadbeef/1]" + K + ",[cafebabe/2]" + K + ")");
    ASSERT_TRUE(desc);
    // Filled with three empty scripts beforehand, so a result of one shows that old contents are
    // dropped, not extended.
    std::vector<CScript> scripts(3);
    FlatSigningProvider out;
    ASSERT_TRUE(desc->ExpandScripts(0, EMPTY_SIGNING_PROVIDER, scripts, out));
    EXPECT_EQ(scripts.size(), 1u);
    // Both entries are the same key and share one id, so there is one origin. The second,
    // cafebabe, does not overwrite the first.
    ASSERT_EQ(out.m_origins.size(), 1u);
    const KeyOrigin& origin = out.m_origins.begin()->second.second;
    EXPECT_EQ(HexStrOf(origin.master_fingerprint), "deadbeef");
}

TEST_F(DescriptorTest, CollectPubKeysSeparatesSingleAndExtendedKeys)
{
    auto desc = ParseOne("sh(multi(1," + XPUB + "/0/*," + K + "))");
    ASSERT_TRUE(desc);
    std::set<CPubKey> pubkeys;
    ExtPubKeySet ext;
    // Nothing is derived: the extended key is reported as such, without its path, and only K lands
    // among the plain keys.
    desc->CollectPubKeys(pubkeys, ext);
    ASSERT_EQ(pubkeys.size(), 1u);
    EXPECT_EQ(HexStrOf(pubkeys.begin()->bytes()), K);
    EXPECT_EQ(ext.size(), 1u);
}

// Goes from text to script and back to text, using what the expansion recorded to look behind the
// hashes.
TEST_F(DescriptorTest, InferenceExpandsToTheSameScript)
{
    const std::string multi = "multi(2," + K + "," + A + "," + B + ")";
    // The keys inside tr() are written x-only, because the script holds just 32 bytes and the
    // header byte of a full key could not be recovered for the comparison.
    const std::vector<std::string> descs = {
        "pk(" + K + ")",
        "pkh(" + K + ")",
        "wpkh(" + K + ")",
        "sh(wpkh(" + K + "))",
        "sh(" + multi + ")",
        "wsh(" + multi + ")",
        "sh(wsh(" + multi + "))",
        multi,
        "rawtr(" + XOnly(K) + ")",
        "tr(" + XOnly(K) + ",{pk(" + XOnly(A) + "),multi_a(1," + XOnly(A) + "," + XOnly(B) + ")})",
        "tr(" + XOnly(K) + ")",
        "pk(" + K_UNCOMPRESSED + ")",
        "sh(pkh(" + K_UNCOMPRESSED + "))",
    };
    for (const auto& text : descs) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        auto desc = ParseOne(text, keys);
        ASSERT_TRUE(desc);
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        ASSERT_TRUE(desc->ExpandScripts(0, keys, scripts, out));
        ASSERT_EQ(scripts.size(), 1u);
        // Expansion records an origin for every key; without them the inferred text is the input.
        const HidingSigningProvider no_origins{&out, false, true};
        auto inferred = InferDescriptorFromScript(scripts[0], no_origins);
        ASSERT_TRUE(inferred);
        EXPECT_EQ(StripChecksum(inferred->ToString()), text);
        std::vector<CScript> again;
        FlatSigningProvider out2;
        // The inferred descriptor has to stand on its own, so it is expanded with an empty
        // provider.
        ASSERT_TRUE(inferred->ExpandScripts(0, EMPTY_SIGNING_PROVIDER, again, out2));
        EXPECT_EQ(again, scripts);
    }
}

TEST_F(DescriptorTest, InferenceWrapsKnownOrigins)
{
    FlatSigningProvider keys;
    auto desc = ParseOne("wpkh([deadbeef/1h]" + K + ")", keys);
    ASSERT_TRUE(desc);
    std::vector<CScript> scripts;
    FlatSigningProvider out;
    ASSERT_TRUE(desc->ExpandScripts(0, keys, scripts, out));
    // The provider is passed directly this time, so the origin recorded by the expansion is
    // visible and appears in the text.
    auto inferred = InferDescriptorFromScript(scripts[0], out);
    EXPECT_EQ(StripChecksum(inferred->ToString()), "wpkh([deadbeef/1h]" + K + ")");
    EXPECT_TRUE(inferred->IsSolvable());
}

TEST_F(DescriptorTest, InferenceFallsBackToAddressOrRaw)
{
    // Infers from raw script bytes and returns the text without checksum; a null descriptor
    // becomes an empty string, which fails the comparisons below.
    auto infer_text = [](const std::string& hex, const SigningProvider& provider) {
        const auto bytes = HexToBytes(hex);
        auto desc = InferDescriptorFromScript(CScript(bytes.begin(), bytes.end()), provider);
        return desc ? StripChecksum(desc->ToString()) : std::string{};
    };
    // An unknown key hash: an address.
    EXPECT_TRUE(infer_text("76a9149a1c78a507689f6f54b847ad1cef1e614ee23f1e88ac", EMPTY_SIGNING_PROVIDER).starts_with("addr("));
    // A witness script hash whose script is unknown: an address.
    EXPECT_TRUE(infer_text("00202e271faa2325c199d25d22e1ead982e45b64eeb4f31e73dbdf41bd4b5fec23fa", EMPTY_SIGNING_PROVIDER)
                    .starts_with("addr("));
    // A bare key with a hybrid header has no address.
    const std::string hybrid = "06" + K_UNCOMPRESSED.substr(2);
    // The header 06 marks the hybrid encoding, which key expressions refuse as well, so pk() is
    // not possible and the bytes are kept as raw().
    EXPECT_EQ(infer_text("41" + hybrid + "ac", EMPTY_SIGNING_PROVIDER), "raw(41" + hybrid + "ac)");
    EXPECT_EQ(infer_text("6a", EMPTY_SIGNING_PROVIDER), "raw(6a)");
    // A taproot output key off the curve: an address, not rawtr().
    const std::string off_curve(64, '0');
    EXPECT_TRUE(infer_text("5120" + off_curve, EMPTY_SIGNING_PROVIDER).starts_with("addr("));

    // A witness key hash of an uncompressed key is not wpkh().
    FlatSigningProvider provider;
    // Kept apart from the provider, which should hold only what the expansion records.
    FlatSigningProvider parse_keys;
    auto pkh = ParseOne("pkh(" + K_UNCOMPRESSED + ")", parse_keys);
    ASSERT_TRUE(pkh);
    std::vector<CScript> scripts;
    ASSERT_TRUE(pkh->ExpandScripts(0, EMPTY_SIGNING_PROVIDER, scripts, provider));
    // The hash is the one of K_UNCOMPRESSED, and the expansion above made that key known. The
    // address is therefore a result of the key's form, not of a failed lookup.
    EXPECT_TRUE(infer_text("0014b5bd079c4d57cc7fc28ecf8213a6b791625b8183", provider).starts_with("addr("));
    // Inside a script hash, an inner script of no template makes the whole an address.
    FlatSigningProvider with_script;
    CScript inner;
    inner << OP_RETURN;
    // Recorded under its id, so the script is found; the fallback comes from its contents, a lone
    // OP_RETURN.
    with_script.m_scripts.emplace(ComputeScriptId(inner), inner);
    CScript outer = DestinationToScript(ScriptHash{inner});
    auto desc = InferDescriptorFromScript(outer, with_script);
    EXPECT_TRUE(desc->ToString().starts_with("addr("));
}

TEST_F(DescriptorTest, CloneWritesAndExpandsTheSame)
{
    // Inference builds fresh key providers; parse the inferred text again to exercise a deep copy.
    for (const std::string& text : {"tr(" + K + ",{pk(" + A + "),{pk(" + B + "),multi_a(1," + A + ")}})",
                                    "sh(wsh(sortedmulti(1," + B + "," + A + ")))", "combo(" + K + ")"}) {
        FlatSigningProvider keys;
        std::string error;
        auto descs = Parse(text, keys, error);
        ASSERT_EQ(descs.size(), 1u) << error;
        // Clone belongs to DescriptorImpl, while the parser returns the Descriptor interface.
        auto* impl = dynamic_cast<DescriptorImpl*>(descs[0].get());
        ASSERT_TRUE(impl);
        auto copy = impl->Clone();
        // Destroys the original before the copy is used, so anything the copy still shared with it
        // would show up. From here on impl points to a destroyed object and must not be used.
        descs.clear();
        // A fresh parse of the same text serves as the reference now that the original is gone.
        auto again = ParseOne(text);
        EXPECT_EQ(copy->ToString(), again->ToString());
        EXPECT_EQ(ExpandHex(*copy, 0, EMPTY_SIGNING_PROVIDER), ExpandHex(*again, 0, EMPTY_SIGNING_PROVIDER));
    }
}

TEST_F(DescriptorTest, MiniscriptInsideWshAndTr)
{
    // and_v(v:pk(K),pk(A)): <K> OP_CHECKSIGVERIFY <A> OP_CHECKSIG as the witness script.
    const std::string text = "wsh(and_v(v:pk(" + K + "),pk(" + A + ")))";
    FlatSigningProvider keys;
    auto desc = ParseOne(text, keys);
    ASSERT_TRUE(desc);
    EXPECT_EQ(StripChecksum(desc->ToString()), text);
    EXPECT_TRUE(desc->IsSolvable());
    FlatSigningProvider out;
    const auto scripts = ExpandHex(*desc, 0, keys, &out);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0], "0020afe6d7d2ecb5c2b73c431ae7d5bec70481908f7231bdbde90fb169a1485aa0bf");
    ASSERT_EQ(out.m_scripts.size(), 1u);
    const CScript& witness = out.m_scripts.begin()->second;
    // The v: wrapper merges the first check with its verify step into one opcode, ad, in place of
    // ac; the last check leaves its result on the stack.
    EXPECT_EQ(HexStrOf(std::span<const unsigned char>{witness.data(), witness.size()}), "21" + K + "ad21" + A + "ac");

    // Inference decodes the witness script back into the same miniscript.
    const HidingSigningProvider no_origins{&out, false, true};
    const auto script_bytes = HexToBytes(scripts[0]);
    auto inferred = InferDescriptorFromScript(CScript(script_bytes.begin(), script_bytes.end()), no_origins);
    ASSERT_TRUE(inferred);
    EXPECT_EQ(StripChecksum(inferred->ToString()), text);

    // pkh inside tr() is a miniscript leaf; pk stays the single-key kind.
    auto leaf = ParseOne("tr(" + K + ",{pkh(" + A + "),pk(" + B + ")})");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(StripChecksum(leaf->ToString()), "tr(" + K + ",{pkh(" + A + "),pk(" + B + ")})");
}

TEST_F(DescriptorTest, MiniscriptErrors)
{
    // or_i compiles to OP_IF and OP_ELSE, the construct refused in a tapscript leaf but accepted
    // in a witness script. andor in the table is refused for the same reason, through OP_NOTIF.
    const std::string conditional = "or_i(pk(" + K + "),pk(" + A + "))";
    // Being invalid and being not sane are different results. or_b needs a wrapper such as s: on
    // its second argument, so the bare form has no valid type. older(144) and the repeated key are
    // well typed, but one can be spent without a signature and the other uses a key twice.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"and_v(v:pk(" + K + "),pk(" + A + "))", "Miniscript expressions can only be used in wsh or tr."},
        {"sh(and_v(v:pk(" + K + "),pk(" + A + ")))", "Miniscript expressions can only be used in wsh or tr."},
        {"tr(" + K + "," + conditional + ")",
         "OP_IF/OP_NOTIF is not allowed in Taproot miniscript under reduced-data (outputs would be unspendable)"},
        {"tr(" + K + ",andor(pk(" + K + "),pk(" + A + "),pk(" + B + ")))",
         "OP_IF/OP_NOTIF is not allowed in Taproot miniscript under reduced-data (outputs would be unspendable)"},
        {"wsh(or_b(pk(" + K + "),pk(" + A + ")))", "or_b(pk(" + K + "),pk(" + A + ")) is invalid"},
        {"wsh(older(144))", "older(144) is not sane: witnesses without signature exist"},
        {"wsh(and_v(v:pk(" + K + "),pk(" + K + ")))",
         "and_v(v:pk(" + K + "),pk(" + K + ")) is not sane: contains duplicate public keys"},
        {"wsh(pk(" + K + "x))", "pk(): key '" + K + "x' is not valid"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        FlatSigningProvider keys;
        std::string error;
        EXPECT_TRUE(Parse(text, keys, error).empty());
        EXPECT_EQ(error, message);
    }
    // The same conditional is fine in a witness script.
    EXPECT_TRUE(ParseOne("wsh(" + conditional + ")"));
}

TEST_F(DescriptorTest, TaprootLeafInference)
{
    auto bytes = [](const std::string& hex) {
        const auto b = HexToBytes(hex);
        return std::vector<unsigned char>(b.begin(), b.end());
    };
    const auto internal_bytes = bytes(XOnly(K));
    const XOnlyPublicKey internal{std::span<const unsigned char, 32>{internal_bytes.data(), 32}};
    // Builds a one-leaf taproot output and infers from it. The leaf at depth 0 is the whole tree,
    // and the finished builder is filed under the output key, where inference looks for it. The
    // provider holds no public keys, so the leaf keys come from the script bytes alone. The output
    // key is returned too, for the case where it is all the text can show.
    auto infer_with_leaf = [&](const std::vector<unsigned char>& leaf, int leaf_version) {
        TaprootBuilder builder;
        builder.AddLeaf(0, leaf, leaf_version, true);
        builder.FinishTree(internal);
        const WitnessV1Taproot output = builder.OutputDestination();
        FlatSigningProvider provider;
        provider.m_taproot_trees.emplace(XOnlyPublicKey{output}, builder);
        auto desc = InferDescriptorFromScript(DestinationToScript(output), provider);
        return std::make_pair(StripChecksum(desc->ToString()), HexStrOf(output.bytes()));
    };
    // OP_IF <A> OP_CHECKSIG OP_ELSE <B> OP_CHECKSIG OP_ENDIF: inferred although the parser refuses it.
    const auto or_i = bytes("6320" + XOnly(A) + "ac6720" + XOnly(B) + "ac68");
    // Inference has to describe outputs that already exist, so it is not bound by the rule on
    // conditionals that the parser applies to new text.
    EXPECT_EQ(infer_with_leaf(or_i, 0xc0).first,
              "tr(" + XOnly(K) + ",or_i(pk(" + XOnly(A) + "),pk(" + XOnly(B) + ")))");
    FlatSigningProvider keys;
    std::string error;
    EXPECT_TRUE(Parse("tr(" + XOnly(K) + ",or_i(pk(" + XOnly(A) + "),pk(" + XOnly(B) + ")))", keys, error).empty());

    // A leaf of another version leaves only the output key.
    const auto [text, output_hex] = infer_with_leaf(bytes("20" + XOnly(A) + "ac"), 0xc2);
    EXPECT_EQ(text, "rawtr(" + output_hex + ")");

    // push-32 OP_CHECKSIG is pk() in x-only form even for bytes that are no key.
    const std::string not_a_key(64, '0');
    EXPECT_EQ(infer_with_leaf(bytes("20" + not_a_key + "ac"), 0xc0).first,
              "tr(" + XOnly(K) + ",pk(" + not_a_key + "))");
}
