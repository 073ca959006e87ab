// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The memory of a request's way from its body to the command, against the JSON library's reader
// on the same text: the body read, the call record taking its parameters, and named parameters
// put in their positions. Every allocation of the reading thread is counted.

#include <rpc/json_read.h>
#include <rpc/request.h>
#include <rpc/server.h>

#include <test/lib/heap_peak.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Repeated(const std::string& element, size_t count)
{
    std::string text;
    for (size_t i{0}; i < count; ++i) {
        if (i) text += ',';
        text += element;
    }
    return text;
}

/** What the library's reader holds at its peak while it reads the text. */
int64_t LibraryPeak(const std::string& text)
{
    test::HeapPeak heap;
    {
        UniValue value;
        EXPECT_TRUE(value.read(text));
    }
    return heap.PeakBytes();
}

/** The server's way for one body: read, parsed, and each object's named parameters placed. */
void ServeBody(const std::string& text, const std::vector<std::pair<std::string, bool>>& arg_names)
{
    UniValue body;
    ASSERT_TRUE(uv::ReadJSON(text, body));
    const auto serve_one{[&](UniValue&& request) {
        JSONRPCRequest jreq;
        try {
            jreq.parse(std::move(request));
            if (jreq.params.isObject()) (void)TransformNamedArguments(std::move(jreq), arg_names);
        } catch (const UniValue&) {
            // Refused as a caller's error, as most of these bodies are.
        }
    }};
    if (body.isArray()) {
        for (const UniValue& element : body.getValues()) serve_one(std::move(const_cast<UniValue&>(element)));
    } else {
        serve_one(std::move(body));
    }
}

TEST(RequestMemory, BodiesCostNoMoreThanTheLibraryReadingThemAndGiveEverythingBack)
{
    if (!test::HeapPeak::Available()) GTEST_SKIP() << "allocations are not counted in this build";
    constexpr size_t N{1 << 19};
    // The call record's own texts and the few words per member the named parameters cost.
    constexpr int64_t BOOKKEEPING{64 << 10};
    const std::string nest{std::string(511, '[') + std::string(511, ']')};
    std::string distinct_names;
    for (size_t i{0}; i < N / 4; ++i) {
        if (i) distinct_names += ',';
        distinct_names += "\"k";
        distinct_names += std::to_string(i);
        distinct_names += "\":1";
    }
    const std::vector<std::pair<std::string, bool>> one_arg{{"verbose", false}};
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases{
        {"array of parameters", R"({"method":"getblockcount","id":1,"params":[)" + Repeated("1", N) + "]}"},
        // One name over and over: refused as given twice, after the names were looked at.
        {"object of one name", R"({"method":"getblockcount","id":1,"params":{)" + Repeated(R"("k":1)", N / 2) + "}}"},
        {"object of distinct names", R"({"method":"getblockcount","id":1,"params":{)" + distinct_names + "}}"},
        {"named parameter holding the object", R"({"method":"getblockcount","id":1,"params":{"verbose":{)" +
                                                   Repeated(R"("k":1)", N / 2) + "}}}"},
        // A batch of values nested as deep as the reader allows, none of them a request.
        {"nests at the depth limit", std::string{"["}.append(Repeated(nest, N / 512)).append("]")},
    };
    // What the way makes once for the whole process, the first time it runs, is not a request's: a
    // small body of each kind goes through first.
    ServeBody(R"({"method":"getblockcount","id":1,"params":[1]})", one_arg);
    ServeBody(R"({"method":"getblockcount","id":1,"params":{"verbose":1}})", one_arg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t theirs{LibraryPeak(c.text)};
        test::HeapPeak heap;
        ServeBody(c.text, one_arg);
        EXPECT_LE(heap.PeakBytes(), theirs + BOOKKEEPING) << "ours " << heap.PeakBytes() << " bytes, the library " << theirs;
        EXPECT_EQ(heap.LiveBytes(), 0);
    }
}

} // namespace
