// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The memory a request body costs while it is read, against the JSON library's own reader on the
// same text: every allocation of the reading thread is counted (this executable's operator new
// and delete count them), so the figures are exact, whatever else the machine does.

#include <rpc/json_read.h>
#include <rpc/request.h>

#include <test/lib/heap_peak.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

/** `open`, then `element` `count` times with commas between, then `close`. */
std::string Repeated(const std::string& open, const std::string& element, size_t count, const std::string& close)
{
    std::string text{open};
    for (size_t i{0}; i < count; ++i) {
        if (i) text += ',';
        text += element;
    }
    return text + close;
}

struct Figures {
    bool ok;
    int64_t peak;    //!< the most held at once while reading
    int64_t value;   //!< what the value read holds
    int64_t left;    //!< what is still held once the value is gone
    std::string written;
};

template <typename Read>
Figures Measure(Read read)
{
    Figures f{};
    {
        UniValue value;
        f.ok = read(value);
        f.written = value.write();
    }
    // The same read again, counted from the start to after the value is gone.
    test::HeapPeak heap;
    {
        UniValue value;
        read(value);
        f.value = heap.LiveBytes();
    }
    f.peak = heap.PeakBytes();
    f.left = heap.LiveBytes();
    return f;
}

TEST(JSONReadMemory, HoldsEachValueOnceAndNoMoreThanTheLibraryAndGivesEverythingBack)
{
    if (!test::HeapPeak::Available()) GTEST_SKIP() << "allocations are not counted in this build";
    constexpr size_t N{1 << 19};
    // What the reader may hold besides the value, whatever the text's size: a block of member
    // counts, and blocks the allocator hands out a few bytes larger once others were freed.
    constexpr int64_t BOOKKEEPING{16 << 10};
    const std::vector<std::pair<const char*, std::string>> texts{
        {"numbers", Repeated("[", "1", N, "]")},
        // One element more than a power of two: the library's list has just doubled.
        {"numbers past a power of two", Repeated("[", "1", N + 1, "]")},
        {"empty arrays", Repeated("[", "[]", N / 2, "]")},
        {"small arrays", Repeated("[", "[1,2,3]", N / 4, "]")},
        {"members of one name", Repeated("{", R"("k":1)", N / 2, "}")},
        {"objects", Repeated("[", R"({"a":true,"b":null})", N / 8, "]")},
        {"plain strings", Repeated("[", R"("0123456789abcdef0123")", N / 8, "]")},
        {"strings with escapes", Repeated("[", R"("0123456789\n0123456789\u00e9\uD83D\uDE00")", N / 8, "]")},
        {"long member names", Repeated("{", R"("a member name longer than kept inline":[0.5,-1e3])", N / 16, "}")},
        {"nested", Repeated("[", Repeated("[", Repeated("[", "1", 16, "]"), 16, "]"), N / 256, "]")},
        // Refused at the very end, after the library has built nearly everything.
        {"refused at the end", Repeated("[", "1", N, ",]")},
        {"refused in the last string", Repeated("[", R"("abc")", N / 4, "") + R"(,"\x"])"},
    };
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const Figures theirs{Measure([&](UniValue& v) { return v.read(text); })};
        const Figures ours{Measure([&](UniValue& v) { return uv::ReadJSON(text, v); })};
        ASSERT_EQ(ours.ok, theirs.ok);
        EXPECT_EQ(ours.written, theirs.written);
        EXPECT_LE(ours.peak, theirs.peak + BOOKKEEPING) << "ours " << ours.peak << " bytes, the library " << theirs.peak;
        EXPECT_LE(ours.value, theirs.value + BOOKKEEPING) << "ours " << ours.value << " bytes, the library " << theirs.value;
        EXPECT_EQ(ours.left, 0);
        if (ours.ok) {
            // Each value held once: never more than the value itself.
            EXPECT_LE(ours.peak, ours.value + BOOKKEEPING) << "ours " << ours.peak << " bytes for a value of " << ours.value;
        } else {
            EXPECT_EQ(ours.value, 0);
            EXPECT_LT(ours.peak, static_cast<int64_t>(text.size())) << "a refused text is not built";
        }
    }
}

/** A request read from a large body: its parameters are taken over by the call record, not copied. */
TEST(JSONReadMemory, ParsedRequestTakesTheParametersOverWhenGivenTheRequest)
{
    if (!test::HeapPeak::Available()) GTEST_SKIP() << "allocations are not counted in this build";
    const std::string text{R"({"jsonrpc":"2.0","method":"echo","id":1,"params":[)" + Repeated("[", "1", 1 << 18, "]") + "]}"};
    int64_t params_bytes{0};
    for (const bool give_up : {false, true}) {
        SCOPED_TRACE(give_up ? "given up" : "kept");
        UniValue request;
        ASSERT_TRUE(uv::ReadJSON(text, request));
        JSONRPCRequest jreq;
        int64_t peak{0};
        {
            test::HeapPeak heap;
            if (give_up) {
                jreq.parse(std::move(request));
            } else {
                jreq.parse(request);
            }
            peak = heap.PeakBytes();
        }
        EXPECT_EQ(jreq.method, "echo");
        ASSERT_EQ(jreq.params.size(), 1u);
        EXPECT_EQ(jreq.params[0].size(), size_t{1} << 18);
        if (give_up) {
            // The method's name and the id, nothing in the size of the parameters.
            EXPECT_LT(peak, params_bytes / 100) << peak << " bytes for parameters of " << params_bytes;
        } else {
            // A kept request is copied: the counting sees the parameters' size.
            params_bytes = peak;
            EXPECT_GT(params_bytes, int64_t{88} << 18);
        }
    }
}

} // namespace
