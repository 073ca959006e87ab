// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The JSON library's own reader is the reference: for every text, ReadJSON must refuse what it
// refuses and give the value it gives (compared through the library's writer, which shows every
// type, member name, string byte and number text).

#include <rpc/json_read.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

void ExpectSameAsLibrary(const std::string& text)
{
    UniValue theirs;
    const bool their_ok{theirs.read(text)};
    UniValue ours{UniValue::VSTR, "not touched"};
    const bool our_ok{uv::ReadJSON(text, ours)};
    ASSERT_EQ(our_ok, their_ok) << "text: " << testing::PrintToString(text);
    if (!our_ok) {
        EXPECT_TRUE(ours.isNull());
        return;
    }
    EXPECT_EQ(ours.getType(), theirs.getType()) << testing::PrintToString(text);
    EXPECT_EQ(ours.write(), theirs.write()) << testing::PrintToString(text);
}

std::string Nested(size_t depth, const std::string& open, const std::string& close)
{
    std::string text;
    for (size_t i{0}; i < depth; ++i) text += open;
    for (size_t i{0}; i < depth; ++i) text += close;
    return text;
}

TEST(JSONRead, TableOfTextsReadAsTheLibraryReadsThem)
{
    const std::vector<std::string> texts{
        // Requests as clients send them.
        R"({"jsonrpc":"2.0","method":"uptime","id":1})",
        R"({"jsonrpc":"2.0","method":"getblockheader","params":["0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206"],"id":1})",
        R"([{"method":"a","params":{"x":1,"x":2}},{"method":"b","id":null}])",
        " \t\r\n{ \"a\" : [ 1 , 2 , { } , [ ] ] } \n",
        // Every kind of value at the top and inside containers.
        "null", "true", "false", "0", "\"\"", "[]", "{}", "[null,true,false]", R"({"":""})",
        "nul", "tru", "fals", "nullx", "truee", "[true1]", "[nulll]", "True", "NULL",
        // Numbers: the text is kept as written.
        "-0", "-", " -", "- ", "[-]", "[-", "01", "-01", "0.5", "1.", "1.e5", ".5", "1e5", "1E+5", "1e-5", "1e", "1e+",
        "123456789012345678901234567890", "-1.5e-7", "0x10", "[0,-0,1.25E-3]", "+1", "1 2", "[1 2]", "[1,,2]",
        // Structure.
        "[1,]", "[,1]", "{,}", R"({"a":1,})", R"({"a"})", R"({"a":})", R"({"a" 1})", R"({"a":1 "b":2})", R"({1:2})",
        R"({"a":1:2})", R"(["a":1])", R"({"a":[1]:2})", "[", "]", "{", "}", ":", ",", "[}", "{]", "[1]]", "{}}", "",
        "   ", "\"a\"\"b\"", "[] []", "{} x", "[\"a\",]",
        // Strings: escapes, control bytes, UTF-8 and surrogates.
        R"("\"\\\/\b\f\n\r\t")", R"("\a")", R"("\)", "\"\\", "\"abc", "\"a\tb\"", "\"a\nb\"", "\"\x7f\"",
        R"("\u0041\u00e9\u20ac")", R"("\u0000")", R"("\u00")", R"("\u00G1")", R"("\uD83D\uDE00")", R"("\uD83D")",
        R"("\uDE00")", R"("\uD83D\uD83D")", R"("\uD83Da\uDE00")", R"("\uD83D\n\uDE00")", R"("\uD83D\u0041")",
        "\"\\u0041", "\"\\u0041\"", "\"\\uD83D\xed\xb8\x80\"",
        "\"\xc3\xa9\"", "\"\xe2\x82\xac\"", "\"\xf0\x9f\x98\x80\"", "\"\xc0\x80\"", "\"\xe0\x80\x80\"", "\"\xf7\xbf\xbf\xbf\"",
        "\"\xf8\x80\x80\x80\x80\"", "\"\x80\"", "\"\xc3\"", "\"\xc3" "a\"", "\"\xc3\\n\"", "\"\xc3\\u00e9\"",
        "\"\xed\xa0\xbd\xed\xb8\x80\"", "\"\xed\xa0\xbd\"", "\"\xed\xa0\xbd\\uDE00\"", "\"\xf4\x90\x80\x80\"",
        "\"a\0b\""s, "[1]\0"s, "\0"s,
        // Depth: the library takes 512 levels and no more.
        Nested(512, "[", "]"), Nested(513, "[", "]"), Nested(511, "{\"a\":", "}").insert(0, 1, '[').append("]"),
        Nested(512, "{\"a\":", "}") + "}",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        ExpectSameAsLibrary(text);
    }
    // Every single byte alone, inside a string and after a value.
    for (int c{0}; c < 256; ++c) {
        const std::string b(1, static_cast<char>(c));
        ExpectSameAsLibrary(b);
        ExpectSameAsLibrary("\"" + b + "\"");
        ExpectSameAsLibrary("[1" + b + "]");
        ExpectSameAsLibrary("\"\\" + b + "\"");
    }
}

/** Mutations of well-formed texts: deleted, repeated, replaced and inserted bytes, from a fixed seed. */
TEST(JSONRead, MutatedTextsReadAsTheLibraryReadsThem)
{
    const std::vector<std::string> seeds{
        R"({"jsonrpc":"2.0","method":"getblockheader","params":["0f9188f13cb7b2c71f2a335e3a4fc328bf5beb436012afca590b1a11466e2206",true],"id":"x"})",
        R"([{"a":[1,-2.5e+3,{"b":null}],"c":"\u00e9\n\"\\"},true,false,"\uD83D\uDE00","é€😀"])",
        R"({"args":[1,{"p":2}],"q":3,"q":[[],{}],"n":-0,"e":1E-7})",
    };
    const std::string alphabet{"{}[]:,\"\\/ \t\r\n-+.0123456789eEnultrfasbu\x01\x7f\x80\xbf\xc3\xe2\xed\xf0\xf8"};
    std::mt19937 rng{20261228};
    const auto pick{[&](size_t n) { return std::uniform_int_distribution<size_t>{0, n - 1}(rng); }};
    for (int round{0}; round < 20000; ++round) {
        std::string text{seeds[pick(seeds.size())]};
        for (size_t edits{1 + pick(3)}; edits > 0 && !text.empty(); --edits) {
            const size_t at{pick(text.size())};
            switch (pick(4)) {
            case 0: text.erase(at, 1 + pick(3)); break;
            case 1: text.insert(at, text.substr(at, 1 + pick(8))); break;
            case 2: text[at] = alphabet[pick(alphabet.size())]; break;
            default: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), alphabet[pick(alphabet.size())]); break;
            }
        }
        ExpectSameAsLibrary(text);
        if (HasFatalFailure()) return;
    }
}

} // namespace
