// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <hash.h>
#include <script/miniscript.h>
#include <script/miniscript_compose.h>
#include <script/miniscript_text.h>
#include <script/miniscript_text_impl.h>
#include <script/script.h>
#include <test/lib/hex.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace miniscript;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Hash160Of(std::span<const unsigned char> data)
{
    Bytes out(20);
    Hash160Hasher{}.Write(data).Finalize(std::span<unsigned char, 20>{out.data(), 20});
    return out;
}

// Keys only need the right shape: nothing here looks at the curve.
const std::string K1 = "02" + RepeatText("11", 32);
const std::string K2 = "03" + RepeatText("22", 32);
const std::string K3 = "02" + RepeatText("33", 32);
const std::string X1 = RepeatText("a1", 32);
const std::string X2 = RepeatText("b2", 32);
const std::string H32 = RepeatText("5c", 32);
const std::string H20 = RepeatText("7d", 20);

/**
 * Key context whose keys are indexes into a list of key byte strings written in hexadecimal:
 * 33-byte compressed keys in witness scripts, 32-byte x-only keys in tapscript.
 */
struct TextCtx {
    miniscript::MsContext ctx;
    mutable std::vector<Bytes> keys;

    explicit TextCtx(miniscript::MsContext c) : ctx{c} {}

    miniscript::MsContext MsContext() const { return ctx; }
    std::optional<uint32_t> Add(std::span<const unsigned char> bytes) const
    {
        const bool tap = IsTapscript(ctx);
        if (tap && bytes.size() != 32) return std::nullopt;
        if (!tap && (bytes.size() != 33 || (bytes[0] != 2 && bytes[0] != 3))) return std::nullopt;
        keys.emplace_back(bytes.begin(), bytes.end());
        return static_cast<uint32_t>(keys.size() - 1);
    }
    std::optional<uint32_t> KeyFromText(std::string_view text) const
    {
        if (!IsHexString(text)) return std::nullopt;
        return Add(HexBytes(text));
    }
    std::optional<std::string> KeyText(uint32_t key) const { return HexOf(keys.at(key)); }
    bool KeyCompare(uint32_t a, uint32_t b) const { return keys.at(a) < keys.at(b); }
    Bytes KeyBytes(uint32_t key) const { return keys.at(key); }
    Bytes KeyHashBytes(uint32_t key) const { return Hash160Of(keys.at(key)); }
    std::optional<uint32_t> KeyFromBytes(std::span<const unsigned char> bytes) const { return Add(bytes); }
    std::optional<uint32_t> KeyFromKeyHashBytes(std::span<const unsigned char> hash) const
    {
        for (const Bytes& key : keys) {
            if (Hash160Of(key) == Bytes(hash.begin(), hash.end())) return Add(key);
        }
        return std::nullopt;
    }
};

constexpr auto WSH = miniscript::MsContext::P2WSH;
constexpr auto TAP = miniscript::MsContext::TAPSCRIPT;

NodeRef<uint32_t> ParseIn(miniscript::MsContext c, const std::string& text)
{
    TextCtx ctx{c};
    return Parse<uint32_t>(text, ctx);
}

std::string Print(const Node<uint32_t>& node, const TextCtx& ctx)
{
    std::optional<std::string> text = node.ToString(ctx);
    return text ? *text : "<none>";
}

TEST(MiniscriptTextTest, RoundTripsThroughScript)
{
    // Expected scripts written out from the fragment encodings; the key hash is HASH160 of the key.
    const std::string k1h = HexOf(Hash160Of(HexBytes(K1)));
    struct Case {
        miniscript::MsContext ctx;
        std::string text;
        std::string script;
    };
    const std::vector<Case> cases{
        {WSH, "pk(" + K1 + ")", "21" + K1 + "ac"},
        {TAP, "pk(" + X1 + ")", "20" + X1 + "ac"},
        {WSH, "pkh(" + K1 + ")", "76a914" + k1h + "88ac"},
        {WSH, "and_v(v:pk(" + K1 + "),older(144))", "21" + K1 + "ad029000b2"},
        {WSH, "sha256(" + H32 + ")", "82012088a820" + H32 + "87"},
        {TAP, "hash256(" + H32 + ")", "82012088aa20" + H32 + "87"},
        {WSH, "ripemd160(" + H20 + ")", "82012088a614" + H20 + "87"},
        {WSH, "hash160(" + H20 + ")", "82012088a914" + H20 + "87"},
        {TAP, "multi_a(1," + X1 + ")", "20" + X1 + "ac519c"},
        {TAP, "multi_a(2," + X1 + "," + X2 + ")", "20" + X1 + "ac20" + X2 + "ba529c"},
        {WSH, "multi(2," + K1 + "," + K2 + ")", "5221" + K1 + "21" + K2 + "52ae"},
        {WSH, "older(16)", "60b2"},
        {WSH, "older(17)", "0111b2"},
        {WSH, "after(500000000)", "040065cd1db1"},
        {WSH, "thresh(2,pk(" + K1 + "),s:pk(" + K2 + "))", "21" + K1 + "ac7c21" + K2 + "ac935287"},
        {WSH, "or_d(pk(" + K1 + "),older(144))", "21" + K1 + "ac73640290 00b268"},
        {WSH, "or_b(pk(" + K1 + "),s:pk(" + K2 + "))", "21" + K1 + "ac7c21" + K2 + "ac9b"},
        {WSH, "or_i(pk(" + K1 + "),pk(" + K2 + "))", "6321" + K1 + "ac6721" + K2 + "ac68"},
        {WSH, "andor(pk(" + K1 + "),older(1),pk(" + K2 + "))", "21" + K1 + "ac6421" + K2 + "ac6751b268"},
        {WSH, "and_n(pk(" + K1 + "),older(1))", "21" + K1 + "ac64006751b268"},
        {WSH, "and_b(pk(" + K1 + "),a:pk(" + K2 + "))", "21" + K1 + "ac6b21" + K2 + "ac6c9a"},
        {WSH, "andor(pk(" + K1 + "),pk(" + K2 + "),pk(" + K3 + "))",
         "21" + K1 + "ac6421" + K3 + "ac6721" + K2 + "ac68"},
        {WSH, "t:or_c(pk(" + K1 + "),v:older(1))", "21" + K1 + "ac6451b2696851"},
        {WSH, "and_b(1,s:pk(" + K1 + "))", "517c21" + K1 + "ac9a"},
        {WSH, "or_b(0,s:pk(" + K1 + "))", "007c21" + K1 + "ac9b"},
        {WSH, "u:pk(" + K1 + ")", "6321" + K1 + "ac670068"},
        {WSH, "l:pk(" + K1 + ")", std::string{"630067"} + "21" + K1 + "ac68"},
        {WSH, "dv:older(1)", "766351b26968"},
        {WSH, "j:pk(" + K1 + ")", "82926321" + K1 + "ac68"},
        {WSH, "n:pk(" + K1 + ")", "21" + K1 + "ac92"},
        {WSH, "tv:and_b(pk(" + K1 + "),a:pk(" + K2 + "))", "21" + K1 + "ac6b21" + K2 + "ac6c9a6951"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextCtx ctx{c.ctx};
        NodeRef<uint32_t> node = Parse<uint32_t>(c.text, ctx);
        ASSERT_TRUE(node);
        std::string want = c.script;
        std::erase(want, ' ');
        const CScript script = node->ToScript(ctx);
        EXPECT_EQ(HexOf(script), want);
        EXPECT_EQ(node->script_size, script.size());
        EXPECT_EQ(Print(*node, ctx), c.text);
        // Decoding the script gives back a tree that prints the same text and encodes the same script.
        TextCtx dctx{c.ctx};
        dctx.keys = ctx.keys;
        NodeRef<uint32_t> decoded = NodeFromScript<uint32_t>(script, dctx);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(Print(*decoded, dctx), c.text);
        EXPECT_EQ(decoded->ToScript(dctx), script);
    }
}

TEST(MiniscriptTextTest, VerifyFlagReachesTheLastOpcode)
{
    struct Case {
        std::string text;
        std::string script;
    };
    const std::vector<Case> cases{
        {"v:pk(" + K1 + ")", "21" + K1 + "ad"},
        {"v:and_b(pk(" + K1 + "),a:pk(" + K2 + "))", "21" + K1 + "ac6b21" + K2 + "ac6c9a69"},
        {"v:thresh(1,pk(" + K1 + "))", "21" + K1 + "ac5188"},
        {"v:and_v(v:pk(" + K1 + "),pk(" + K2 + "))", "21" + K1 + "ad21" + K2 + "ad"},
        {"v:multi(2," + K1 + "," + K2 + ")", "5221" + K1 + "21" + K2 + "52af"},
        {"v:sha256(" + H32 + ")", "82012088a820" + H32 + "88"},
        {"v:older(1)", "51b269"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextCtx ctx{WSH};
        NodeRef<uint32_t> node = Parse<uint32_t>(c.text, ctx);
        ASSERT_TRUE(node);
        EXPECT_EQ(HexOf(node->ToScript(ctx)), c.script);
        EXPECT_EQ(node->script_size, c.script.size() / 2);
        EXPECT_EQ(Print(*node, ctx), c.text);
    }
    TextCtx tap{TAP};
    NodeRef<uint32_t> node = Parse<uint32_t>("v:multi_a(1," + X1 + ")", tap);
    ASSERT_TRUE(node);
    EXPECT_EQ(HexOf(node->ToScript(tap)), "20" + X1 + "ac519d");
}

TEST(MiniscriptTextTest, ShortestSpellingIsPrinted)
{
    struct Case {
        miniscript::MsContext ctx;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases{
        {WSH, "c:pk_k(" + K1 + ")", "pk(" + K1 + ")"},
        {WSH, "c:pk_h(" + K1 + ")", "pkh(" + K1 + ")"},
        {WSH, "andor(pk(" + K1 + "),older(1),0)", "and_n(pk(" + K1 + "),older(1))"},
        {WSH, "and_v(v:pk(" + K1 + "),1)", "tv:pk(" + K1 + ")"},
        {WSH, "or_i(0,pk(" + K1 + "))", "l:pk(" + K1 + ")"},
        {WSH, "or_i(pk(" + K1 + "),0)", "u:pk(" + K1 + ")"},
        {WSH, "or_i(0,0)", "l:0"},
        {WSH, "vc:pk_k(" + K1 + ")", "v:pk(" + K1 + ")"},
        {WSH, "asc:pk_k(" + K1 + ")", "as:pk(" + K1 + ")"},
        {WSH, "a:and_v(v:pk(" + K1 + "),1)", "atv:pk(" + K1 + ")"},
        {WSH, "older(01)", "older(1)"},
        {WSH, "sha256(" + RepeatText("AB", 32) + ")", "sha256(" + RepeatText("ab", 32) + ")"},
        {WSH, "vcv:pk_k(" + K1 + ")", "vcv:pk_k(" + K1 + ")"},
        {WSH, "thresh(1,pk(" + K1 + "),s:pk(" + K2 + "))", "thresh(1,pk(" + K1 + "),s:pk(" + K2 + "))"},
        {WSH, "and_v(or_c(pk(" + K1 + "),v:older(1)),1)", "t:or_c(pk(" + K1 + "),v:older(1))"},
        {WSH, "j:and_v(v:pk(" + K1 + "),1)", "jtv:pk(" + K1 + ")"},
        {TAP, "multi_a(1," + X1 + "," + X2 + ")", "multi_a(1," + X1 + "," + X2 + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TextCtx ctx{c.ctx};
        NodeRef<uint32_t> node = Parse<uint32_t>(c.in, ctx);
        ASSERT_TRUE(node);
        const std::string printed = Print(*node, ctx);
        EXPECT_EQ(printed, c.out);
        // The printed text parses to a tree with the same script.
        TextCtx ctx2{c.ctx};
        NodeRef<uint32_t> again = Parse<uint32_t>(printed, ctx2);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->ToScript(ctx2), node->ToScript(ctx));
    }
}

TEST(MiniscriptTextTest, SugarBuildsTheExpectedNodes)
{
    NodeRef<uint32_t> n = ParseIn(WSH, "pk(" + K1 + ")");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->fragment, Fragment::WRAP_C);
    EXPECT_EQ(n->subs[0]->fragment, Fragment::PK_K);

    n = ParseIn(WSH, "and_n(pk(" + K1 + "),pk(" + K2 + "))");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->fragment, Fragment::ANDOR);
    EXPECT_EQ(n->subs[2]->fragment, Fragment::ZERO);

    n = ParseIn(WSH, "t:pk(" + K1 + ")");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->fragment, Fragment::AND_V);
    EXPECT_EQ(n->subs[1]->fragment, Fragment::ONE);

    n = ParseIn(WSH, "u:pk(" + K1 + ")");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->fragment, Fragment::OR_I);
    EXPECT_EQ(n->subs[0]->fragment, Fragment::WRAP_C);
    EXPECT_EQ(n->subs[1]->fragment, Fragment::ZERO);

    n = ParseIn(WSH, "l:pk(" + K1 + ")");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->fragment, Fragment::OR_I);
    EXPECT_EQ(n->subs[0]->fragment, Fragment::ZERO);
    EXPECT_EQ(n->subs[1]->fragment, Fragment::WRAP_C);

    // Letters apply from the one next to ':' outwards.
    n = ParseIn(WSH, "vcv:pk_k(" + K1 + ")");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->fragment, Fragment::WRAP_V);
    EXPECT_EQ(n->subs[0]->fragment, Fragment::WRAP_C);
    EXPECT_EQ(n->subs[0]->subs[0]->fragment, Fragment::WRAP_V);
    EXPECT_EQ(n->subs[0]->subs[0]->subs[0]->fragment, Fragment::PK_K);

    n = ParseIn(WSH, "thresh(3,pk(" + K1 + "),s:pk(" + K2 + "),s:pk(" + K3 + "))");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->fragment, Fragment::THRESH);
    EXPECT_EQ(n->k, 3u);
    ASSERT_EQ(n->subs.size(), 3u);
    EXPECT_EQ(n->subs[1]->fragment, Fragment::WRAP_S);
}

TEST(MiniscriptTextTest, MalformedTextIsRefused)
{
    const std::string pk1 = "pk(" + K1 + ")";
    struct Case {
        miniscript::MsContext ctx;
        std::string text;
    };
    const std::vector<Case> cases{
        {WSH, ""},
        {WSH, "vv:" + pk1},
        {WSH, "v:v:" + pk1},
        {WSH, ":" + pk1},
        {WSH, "A:" + pk1},
        {WSH, "x:" + pk1},
        {WSH, "v:c:pk_k(" + K1 + ")"},
        {WSH, "d:v:older(1)"},
        {WSH, "a:s:" + pk1},
        {WSH, "older(0)"},
        {WSH, "older(2147483648)"},
        {WSH, "after(0)"},
        {WSH, "after(-1)"},
        {WSH, "older(+1)"},
        {WSH, "older( 1)"},
        {WSH, "older()"},
        {WSH, "older(1"},
        {WSH, "thresh(0," + pk1 + ")"},
        {WSH, "thresh(2," + pk1 + ")"},
        {WSH, "thresh(2)"},
        {WSH, "thresh(1," + pk1},
        {WSH, "thresh(," + pk1 + ")"},
        {WSH, "sha256(" + RepeatText("a", 63) + ")"},
        {WSH, "sha256(" + RepeatText("a", 65) + ")"},
        {WSH, "sha256(" + RepeatText("a", 63) + "g)"},
        {WSH, "sha256(" + H20 + ")"},
        {WSH, "hash160(" + H32 + ")"},
        {WSH, "sha256()"},
        {WSH, "and_v(v:" + pk1 + ",pk(" + K2 + "))X"},
        {WSH, pk1 + "," + pk1},
        {WSH, "pk()"},
        {WSH, "pk(" + K1},
        {WSH, "pk(zz)"},
        {WSH, "and_v(v:" + pk1 + ")"},
        {WSH, "and_v(v:" + pk1 + "," + pk1},
        {WSH, "andor(" + pk1 + "," + pk1 + ")"},
        {WSH, "or_b(" + pk1 + ",s:" + pk1 + ",1)"},
        {WSH, "multi(1)"},
        {WSH, "multi(1," + K1},
        {WSH, "multi(," + K1 + ")"},
        {WSH, "multi(1,," + K1 + ")"},
        {WSH, "foo(1)"},
        {WSH, "2"},
        {WSH, "01"},
        {WSH, "PK(" + K1 + ")"},
        {TAP, "pk(" + K1 + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(ParseIn(c.ctx, c.text));
    }
    EXPECT_TRUE(ParseIn(WSH, "older(2147483647)"));
    EXPECT_TRUE(ParseIn(WSH, "as:" + pk1));
    EXPECT_TRUE(ParseIn(WSH, "vcv:pk_k(" + K1 + ")"));
}

TEST(MiniscriptTextTest, MultisigContextAndLimits)
{
    // The context is checked before any key is read; the limits after all keys are read.
    {
        TextCtx ctx{TAP};
        EXPECT_FALSE(Parse<uint32_t>("multi(1," + X1 + ")", ctx));
        EXPECT_TRUE(ctx.keys.empty());
    }
    {
        TextCtx ctx{WSH};
        EXPECT_FALSE(Parse<uint32_t>("multi_a(1," + K1 + ")", ctx));
        EXPECT_TRUE(ctx.keys.empty());
    }
    for (const char* k : {"0", "3"}) {
        TextCtx ctx{WSH};
        EXPECT_FALSE(Parse<uint32_t>(std::string{"multi("} + k + "," + K1 + "," + K2 + ")", ctx));
        EXPECT_EQ(ctx.keys.size(), 2u);
    }
    {
        TextCtx ctx{TAP};
        EXPECT_FALSE(Parse<uint32_t>("multi_a(3," + X1 + "," + X2 + ")", ctx));
        EXPECT_EQ(ctx.keys.size(), 2u);
    }

    auto keys = [](size_t n, bool xonly) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            Bytes key(xonly ? 32 : 33, static_cast<unsigned char>(i + 1));
            if (!xonly) key[0] = 2;
            out += ',';
            out += HexOf(key);
        }
        return out;
    };
    // 20 keys: 1 + P(20) + P(1) + 34 * 20 = 1 + 2 + 1 + 680.
    NodeRef<uint32_t> n20 = ParseIn(WSH, "multi(1" + keys(20, false) + ")");
    ASSERT_TRUE(n20);
    EXPECT_EQ(n20->script_size, 684u);
    EXPECT_FALSE(ParseIn(WSH, "multi(1" + keys(21, false) + ")"));
    // 17 keys with threshold 17: both pushes take two bytes.
    NodeRef<uint32_t> n17 = ParseIn(WSH, "multi(17" + keys(17, false) + ")");
    ASSERT_TRUE(n17);
    EXPECT_EQ(n17->script_size, 1u + 2 + 2 + 34 * 17);

    NodeRef<uint32_t> a999 = ParseIn(TAP, "multi_a(999" + keys(999, true) + ")");
    ASSERT_TRUE(a999);
    // 34 * 999 + 1 + P(999) = 33966 + 1 + 3.
    EXPECT_EQ(a999->script_size, 33970u);
    EXPECT_TRUE(a999->type << "Bdues"_mst);
    EXPECT_FALSE(ParseIn(TAP, "multi_a(1" + keys(1000, true) + ")"));
}

TEST(MiniscriptTextTest, ScriptSizes)
{
    struct Case {
        miniscript::MsContext ctx;
        std::string text;
        uint64_t size;
    };
    const std::vector<Case> cases{
        {WSH, "pk_k(" + K1 + ")", 34},
        {TAP, "pk_k(" + X1 + ")", 33},
        {WSH, "pk(" + K1 + ")", 35},
        {TAP, "pk(" + X1 + ")", 34},
        {WSH, "pk_h(" + K1 + ")", 24},
        {WSH, "older(16)", 2},
        {WSH, "older(17)", 3},
        {WSH, "older(127)", 3},
        {WSH, "older(128)", 4},
        {WSH, "older(32767)", 4},
        {WSH, "older(32768)", 5},
        {WSH, "older(8388607)", 5},
        {WSH, "after(8388608)", 6},
        {WSH, "after(2147483647)", 6},
        {WSH, "v:pk(" + K1 + ")", 35},
        {WSH, "v:older(1)", 3},
        {WSH, "thresh(1,pk(" + K1 + "),s:pk(" + K2 + "),s:pk(" + K3 + "))", 111},
        {WSH, "multi(2," + K1 + "," + K2 + "," + K3 + ")", 105},
        {WSH, "sha256(" + H32 + ")", 39},
        {WSH, "hash160(" + H20 + ")", 27},
        {WSH, "j:pk(" + K1 + ")", 39},
        {WSH, "u:pk(" + K1 + ")", 39},
        {WSH, "l:pk(" + K1 + ")", 39},
        {WSH, "t:pk(" + K1 + ")", 36},
        {WSH, "and_n(pk(" + K1 + "),1)", 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TextCtx ctx{c.ctx};
        NodeRef<uint32_t> node = Parse<uint32_t>(c.text, ctx);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->script_size, c.size);
        EXPECT_EQ(node->ToScript(ctx).size(), c.size);
    }
}

TEST(MiniscriptTextTest, TypesFromText)
{
    const TypeFlags cv = costly_verify, nm = no_lock_mix;
    struct Case {
        miniscript::MsContext ctx;
        std::string text;
        TypeFlags type;
    };
    const std::vector<Case> cases{
        {WSH, "0", "Bzudesm"_mst | cv | nm},
        {WSH, "1", "Bzufm"_mst | cv | nm},
        {WSH, "pk_k(" + K1 + ")", "Konduesm"_mst | cv | nm},
        {WSH, "pk_h(" + K1 + ")", "Knduesm"_mst | cv | nm},
        {WSH, "older(1)", "Bzfm"_mst | cv | nm | relative_height_lock},
        {WSH, "older(4194304)", "Bzfm"_mst | cv | nm | relative_time_lock},
        {WSH, "after(499999999)", "Bzfm"_mst | cv | nm | absolute_height_lock},
        {WSH, "after(500000000)", "Bzfm"_mst | cv | nm | absolute_time_lock},
        {WSH, "sha256(" + H32 + ")", "Bondum"_mst | nm},
        {WSH, "hash160(" + H20 + ")", "Bondum"_mst | nm},
        {WSH, "multi(1," + K1 + ")", "Bnduesm"_mst | nm},
        {TAP, "multi_a(1," + X1 + ")", "Bduesm"_mst | nm},
        {WSH, "pk(" + K1 + ")", "Bonduesm"_mst | nm},
        {WSH, "v:pk(" + K1 + ")", "Vonfsm"_mst | cv | nm},
        {WSH, "s:pk(" + K1 + ")", "Wduesm"_mst | nm},
        {WSH, "a:pk(" + K1 + ")", "Wduesm"_mst | cv | nm},
        {WSH, "dv:older(1)", "Bondem"_mst | cv | nm | relative_height_lock},
        {TAP, "dv:older(1)", "Bondemu"_mst | cv | nm | relative_height_lock},
        {WSH, "thresh(2,pk(" + K1 + "),s:pk(" + K2 + "))", "Bduems"_mst | nm},
        {WSH, "and_v(v:older(1),older(4194305))", "Bzfm"_mst | cv | relative_height_lock | relative_time_lock},
        {WSH, "or_i(older(1),older(4194305))", "Bfo"_mst | cv | nm | relative_height_lock | relative_time_lock},
        {WSH, "and_v(pk(" + K1 + "),pk(" + K2 + "))", TypeFlags{}},
        {WSH, "thresh(2,pk(" + K1 + "),pk(" + K2 + "))", TypeFlags{}},
        {WSH, "thresh(1,dv:older(1),adv:older(4194305))", TypeFlags{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NodeRef<uint32_t> node = ParseIn(c.ctx, c.text);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->type.Bits(), c.type.Bits());
    }
    // With k 1 the two time lock kinds never meet in one satisfaction; with k 2 they may.
    NodeRef<uint32_t> k1 = ParseIn(TAP, "thresh(1,dv:older(1),adv:older(4194305))");
    ASSERT_TRUE(k1);
    EXPECT_TRUE(k1->type << ("Bdu"_mst | nm));
    NodeRef<uint32_t> k2 = ParseIn(TAP, "thresh(2,dv:older(1),adv:older(4194305))");
    ASSERT_TRUE(k2);
    EXPECT_TRUE(k2->type << "Bdu"_mst);
    EXPECT_FALSE(k2->type << nm);
}

TEST(MiniscriptTextTest, DuplicateKeysAreMarked)
{
    NodeRef<uint32_t> dup = ParseIn(WSH, "and_v(v:pk(" + K1 + "),pk(" + K1 + "))");
    ASSERT_TRUE(dup);
    ASSERT_TRUE(dup->duplicate_keys.has_value());
    EXPECT_TRUE(*dup->duplicate_keys);
    EXPECT_FALSE(*dup->subs[0]->duplicate_keys);
    EXPECT_FALSE(*dup->subs[1]->duplicate_keys);
    EXPECT_FALSE(dup->IsSafeRoot());

    NodeRef<uint32_t> multi = ParseIn(WSH, "multi(1," + K1 + "," + K2 + "," + K1 + ")");
    ASSERT_TRUE(multi);
    EXPECT_TRUE(*multi->duplicate_keys);

    NodeRef<uint32_t> ok = ParseIn(WSH, "and_v(v:pk(" + K1 + "),pk(" + K2 + "))");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(*ok->duplicate_keys);
    EXPECT_TRUE(ok->IsSafeRoot());
}

/** and_v(X1,and_v(X2,...,and_v(Xn-1,Xn))) over the given parts. */
std::string AndVChain(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); ++i) out += "and_v(" + parts[i] + ",";
    out += parts.back();
    out += std::string(parts.size() - 1, ')');
    return out;
}

std::vector<std::string> Parts(std::initializer_list<std::pair<std::string, size_t>> groups)
{
    std::vector<std::string> out;
    for (const auto& [part, count] : groups) out.insert(out.end(), count, part);
    return out;
}

TEST(MiniscriptTextTest, ScriptSizeLimit)
{
    // 4 * 3 + 91 * 39 + 39 = 3600 bytes; one lock of 17 instead of 1 makes it 3601.
    const std::string vsha = "v:sha256(" + H32 + ")";
    const std::string top = "sha256(" + H32 + ")";
    const std::string at_limit = AndVChain(Parts({{"v:older(1)", 4}, {vsha, 91}, {top, 1}}));
    const std::string past_limit =
        AndVChain(Parts({{"v:older(17)", 1}, {"v:older(1)", 3}, {vsha, 91}, {top, 1}}));

    NodeRef<uint32_t> ok = ParseIn(WSH, at_limit);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->script_size, 3600u);
    EXPECT_TRUE(ok->IsValidRoot());
    EXPECT_FALSE(ParseIn(WSH, past_limit));

    NodeRef<uint32_t> tap = ParseIn(TAP, past_limit);
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->script_size, 3601u);
    EXPECT_TRUE(tap->IsValidRoot());

    // Decoding refuses the longer script in the witness-script context as well.
    TextCtx wctx{WSH};
    EXPECT_TRUE(NodeFromScript<uint32_t>(ok->ToScript(wctx), wctx));
    EXPECT_FALSE(NodeFromScript<uint32_t>(tap->ToScript(wctx), wctx));
}

TEST(MiniscriptTextTest, OperationLimit)
{
    // Each v:older(1) executes OP_CHECKSEQUENCEVERIFY and OP_VERIFY; older(1) one opcode and
    // n:older(1) two: 201 and 202 opcodes in all.
    NodeRef<uint32_t> at = ParseIn(WSH, AndVChain(Parts({{"v:older(1)", 100}, {"older(1)", 1}})));
    ASSERT_TRUE(at);
    EXPECT_TRUE(at->IsValidRoot());
    EXPECT_TRUE(at->WithinResourceLimits());
    NodeRef<uint32_t> past = ParseIn(WSH, AndVChain(Parts({{"v:older(1)", 100}, {"n:older(1)", 1}})));
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->IsValidRoot());
    EXPECT_FALSE(past->WithinResourceLimits());
    // The opcode limit does not apply in tapscript.
    NodeRef<uint32_t> tap = ParseIn(TAP, AndVChain(Parts({{"v:older(1)", 100}, {"n:older(1)", 1}})));
    ASSERT_TRUE(tap);
    EXPECT_TRUE(tap->WithinResourceLimits());
}

TEST(MiniscriptTextTest, StackLimits)
{
    // A witness-script satisfaction of n signatures has n elements: 100 pass, 101 do not.
    const std::string vpk = "v:pk(" + K1 + ")", pk = "pk(" + K1 + ")";
    NodeRef<uint32_t> at = ParseIn(WSH, AndVChain(Parts({{vpk, 99}, {pk, 1}})));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->script_size, 3500u);
    EXPECT_TRUE(at->WithinResourceLimits());
    NodeRef<uint32_t> past = ParseIn(WSH, AndVChain(Parts({{vpk, 100}, {pk, 1}})));
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->IsValidRoot());
    EXPECT_FALSE(past->WithinResourceLimits());

    // In tapscript n signatures peak at n + 1 elements when the first key is pushed: 999 pass.
    const std::string tvpk = "v:pk(" + X1 + ")", tpk = "pk(" + X1 + ")";
    NodeRef<uint32_t> tat = ParseIn(TAP, AndVChain(Parts({{tvpk, 998}, {tpk, 1}})));
    ASSERT_TRUE(tat);
    EXPECT_TRUE(tat->WithinResourceLimits());
    NodeRef<uint32_t> tpast = ParseIn(TAP, AndVChain(Parts({{tvpk, 999}, {tpk, 1}})));
    ASSERT_TRUE(tpast);
    EXPECT_TRUE(tpast->IsValidRoot());
    EXPECT_FALSE(tpast->WithinResourceLimits());
}

TEST(MiniscriptTextTest, DeepNestingWithoutRecursion)
{
    // 60000 nested or_i(0,...) written as one wrapper prefix: 240001 bytes of tapscript.
    const size_t depth = 60000;
    const std::string text = std::string(depth, 'l') + ":1";
    TextCtx ctx{TAP};
    NodeRef<uint32_t> node = Parse<uint32_t>(text, ctx);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->script_size, 1 + 4 * depth);
    EXPECT_EQ(Print(*node, ctx), text);
    const CScript script = node->ToScript(ctx);
    EXPECT_EQ(script.size(), node->script_size);
    NodeRef<uint32_t> decoded = NodeFromScript<uint32_t>(script, ctx);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(Print(*decoded, ctx), text);
    // Too large for a witness script: abandoned while parsing.
    EXPECT_FALSE(ParseIn(WSH, text));

    // Nested combinators: and_v(v:1,and_v(v:1,...,0)).
    const size_t chain = 50000;
    std::string nested;
    for (size_t i = 0; i < chain; ++i) nested += "and_v(v:1,";
    nested += "0" + std::string(chain, ')');
    NodeRef<uint32_t> deep = Parse<uint32_t>(nested, ctx);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->script_size, 2 * chain + 1);
    EXPECT_EQ(Print(*deep, ctx), nested);

    // Deeply nested thresh.
    std::string th;
    for (size_t i = 0; i < chain; ++i) th += "thresh(1,";
    th += "1" + std::string(chain, ')');
    NodeRef<uint32_t> deep_thresh = Parse<uint32_t>(th, ctx);
    ASSERT_TRUE(deep_thresh);
    EXPECT_EQ(Print(*deep_thresh, ctx), th);
}

TEST(MiniscriptTextTest, MissingKeyTextGivesNoText)
{
    struct NoKeys : TextCtx {
        using TextCtx::TextCtx;
        std::optional<std::string> KeyText(uint32_t) const { return std::nullopt; }
    };
    NoKeys ctx{WSH};
    // The key below pk() is asked for even though the sugar prints it itself.
    for (const std::string& text : {"pk(" + K1 + ")", "and_v(v:pk_k(" + K1 + "),1)", "multi(1," + K1 + ")",
                                   "or_d(pk(" + K1 + "),older(1))"}) {
        SCOPED_TRACE(text);
        NodeRef<uint32_t> node = Parse<uint32_t>(text, ctx);
        ASSERT_TRUE(node);
        EXPECT_FALSE(node->ToString(ctx));
    }
    NodeRef<uint32_t> keyless = Parse<uint32_t>("and_v(v:older(1),sha256(" + H32 + "))", ctx);
    ASSERT_TRUE(keyless);
    EXPECT_EQ(keyless->ToString(ctx), "and_v(v:older(1),sha256(" + H32 + "))");
}

TEST(MiniscriptTextTest, TextHelpers)
{
    using internal::FindInGroup;
    EXPECT_EQ(FindInGroup("ab,cd)", ','), 2);
    EXPECT_EQ(FindInGroup("ab)cd,", ','), -1);
    EXPECT_EQ(FindInGroup("abcd", ','), -1);
    EXPECT_EQ(FindInGroup("ab)", ')'), 2);
    EXPECT_EQ(FindInGroup("", ')'), -1);
}

} // namespace

namespace {

TEST(MiniscriptTextTest, IllTypedTreesStillEncode)
{
    // The parser returns ill-typed trees for the caller to judge; encoding them must not fail.
    // or_c over a K child has no type, so v: adds nothing and leaves the script as it is.
    const std::string text = "jtv:or_c(pk_k(" + K1 + "),v:ripemd160(" + H20 + "))";
    TextCtx ctx{WSH};
    NodeRef<uint32_t> node = Parse<uint32_t>(text, ctx);
    ASSERT_TRUE(node);
    EXPECT_TRUE(node->type.IsEmpty());
    const CScript script = node->ToScript(ctx);
    EXPECT_EQ(script.size(), node->script_size);
    EXPECT_EQ(HexOf(script), "829263" "21" + K1 + "64" "82012088a614" + H20 + "88" "68" "51" "68");
    EXPECT_EQ(Print(*node, ctx), text);
}

} // namespace

namespace {

TEST(ComposeScriptTest, PartsInOrder)
{
    const Bytes key = HexBytes(K1);
    CScript head;
    head << OP_DUP;
    EXPECT_EQ(HexOf(ComposeScript(OP_0)), "00");
    EXPECT_EQ(HexOf(ComposeScript(head, OP_IF)), "7663");
    EXPECT_EQ(HexOf(ComposeScript(CScript{head}, key, OP_CHECKSIG)), "7621" + K1 + "ac");
    // Numbers: single opcodes up to 16 and for -1, minimal encodings above.
    EXPECT_EQ(HexOf(ComposeScript(0, -1, 1, 16, 17, 144u, uint32_t{0x7fffffff})), "004f516001110290000" "4ffffff7f");
    EXPECT_EQ(HexOf(ComposeScript(int64_t{-2})), "0182");
    EXPECT_EQ(HexOf(ComposeScript(Bytes(20, 0xab))), "14" + RepeatText("ab", 20));
    EXPECT_EQ(HexOf(ComposeScript(Bytes(76, 0x01))), "4c4c" + RepeatText("01", 76));
    EXPECT_EQ(HexOf(ComposeScript(OP_SIZE, 32, OP_EQUALVERIFY, OP_SHA256, HexBytes(H32), OP_EQUAL)),
              "82012088a820" + H32 + "87");
}

} // namespace
