// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/block_template.h>

#include <consensus/validation.h>
#include <node/miner.h>
#include <rpc/block_submit.h>
#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using node::BlockAssembler;

namespace {

// Returns the settings after the limits have been applied, so a request that repeats the default
// values compares equal to them.
BlockAssembler::Options Defaults() { return node::Clamped(BlockAssembler::Options{}); }

// Flattens a parsed request into mode|rules|cache decision|validity test, so that a table row can
// state all four at once. Outcome puts "ok:" in front of a result and gives the error text when
// parsing throws.
std::string ParseOutcome(const std::string& request)
{
    return Outcome([&] {
        const TemplateRequest req{ParseTemplateRequest(Json(request), Defaults())};
        std::string rules;
        // Follows the iteration order of the parsed rules, which come out sorted and without
        // duplicates: segwit, blake2b, segwit becomes "blake2b,segwit,".
        for (const std::string& r : req.rules) rules += r + ",";
        return req.mode + "|" + rules + "|" + (req.bypass_cache ? "bypass" : "cache") + "|" +
               (req.options.test_block_validity ? "test" : "skip");
    });
}

TEST(TemplateRequestTest, ModesRulesAndCacheDecisions)
{
    // The rows with a numeric rule differ by mode: a proposal ignores its rules, so [1] passes,
    // while a template request reads them and fails on the type. Reserved values are tried at
    // their limits and one step beyond, so 2000 is accepted as a weight and 1999 refused.
    const struct {
        std::string request;
        std::string outcome;
    } cases[]{
        {R"({"rules": ["segwit"]})", "ok:template|segwit,|cache|test"},
        {R"({"rules": ["segwit"], "mode": "template"})", "ok:template|segwit,|cache|test"},
        {R"({"rules": ["segwit"], "mode": null})", "ok:template|segwit,|cache|test"},
        {R"({"mode": 5})", Error(-8, "Invalid mode")},
        {R"({"mode": "proposal", "rules": [1]})", "ok:proposal||cache|test"},
        {R"({"mode": "other"})", "ok:other||cache|test"},
        // Rules given as a string count as none.
        {R"({"rules": "segwit"})", "ok:template||cache|test"},
        {R"({"rules": ["segwit", "blake2b", "segwit"]})", "ok:template|blake2b,segwit,|cache|test"},
        {R"({"rules": [1]})", "JSON value of type number is not of expected type string"},
        // Repeating the defaults keeps the cache; anything else bypasses it.
        {R"({"rules": ["segwit"], "blockmaxweight": 1200000, "blockreservedweight": 8000, "minfeerate": 1})",
         "ok:template|segwit,|cache|test"},
        {R"({"rules": ["segwit"], "blockmaxweight": 1199999})", "ok:template|segwit,|bypass|test"},
        {R"({"rules": ["segwit"], "blockmaxsize": 10})", "ok:template|segwit,|bypass|test"},
        {R"({"rules": ["segwit"], "minfeerate": 2})", "ok:template|segwit,|bypass|test"},
        {R"({"rules": ["segwit"], "blockreservedsigops": 401})", "ok:template|segwit,|bypass|test"},
        // Skipping the validity test alone does not bypass.
        {R"({"rules": ["segwit"], "capabilities": ["skip_validity_test", 7, "longpoll"]})", "ok:template|segwit,|cache|skip"},
        {R"({"rules": ["segwit"], "capabilities": "skip_validity_test"})", "ok:template|segwit,|cache|test"},
        {R"({"rules": ["segwit"], "blockmaxweight": -1})", "JSON integer out of range"},
        {R"({"rules": ["segwit"], "blockmaxweight": 1.5})", "JSON integer out of range"},
        {R"({"rules": ["segwit"], "blockmaxweight": "5"})", "JSON value of type string is not of expected type number"},
        {R"({"rules": ["segwit"], "minfeerate": -1})", Error(-3, "Amount out of range")},
        // Reserved values outside the assembler's limits: refused naming the field.
        {R"({"blockreservedsize": 4000001})", Error(-8, "Invalid blockreservedsize: 4000001 is outside the range 0 to 4000000")},
        {R"({"blockreservedweight": 1999})", Error(-8, "Invalid blockreservedweight: 1999 is outside the range 2000 to 4000000")},
        {R"({"blockreservedweight": 4000001})", Error(-8, "Invalid blockreservedweight: 4000001 is outside the range 2000 to 4000000")},
        {R"({"blockreservedsigops": 80001})", Error(-8, "Invalid blockreservedsigops: 80001 is outside the range 0 to 80000")},
        {R"({"blockreservedsize": 4000000, "blockreservedweight": 2000, "blockreservedsigops": 80000})", "ok:template||bypass|test"},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseOutcome(c.request), c.outcome) << c.request;
}

TEST(TemplateRequestTest, MinFeeRateIsQuintarsPerVirtualByte)
{
    // The request gives a rate per virtual byte while CFeeRate counts per 1,000 of them, so 1.5
    // becomes 1500.
    EXPECT_EQ(ParseTemplateRequest(Json(R"({"minfeerate": 1})"), Defaults()).options.block_min_fee_rate, CFeeRate{1000});
    EXPECT_EQ(ParseTemplateRequest(Json(R"({"minfeerate": 1.5})"), Defaults()).options.block_min_fee_rate, CFeeRate{1500});
    // The maximum is raised to the reserved value before the limits clamp it.
    const TemplateRequest req{ParseTemplateRequest(Json(R"({"blockmaxweight": 10, "blockmaxsize": 99999999})"), Defaults())};
    // The requested 10 is below the default reserve of 8000 and is lifted to it; the oversized
    // block size on the next line is cut to 4,000,000.
    EXPECT_EQ(req.options.block_max_weight, 8000u);
    EXPECT_EQ(req.options.block_max_size, 4'000'000u);
}

TEST(TemplateRequestTest, RequestOverlaysTheUnclampedSettings)
{
    // -blockmaxweight=5000 with the default reserve of 8000: the node's own templates are clamped up
    // to the reserve, but a request lowering the reserve keeps the operator's limit.
    BlockAssembler::Options settings;
    settings.block_max_weight = 5000;
    const struct {
        std::string request;
        uint64_t max_weight;
        bool bypass;
    } cases[]{
        {R"({"blockreservedweight": 2000})", 5000, true},
        {R"({"blockreservedweight": 6000})", 6000, true},
        {R"({})", 8000, false},
        {R"({"blockreservedweight": 8000})", 8000, false},
        {R"({"blockmaxweight": 3000, "blockreservedweight": 2000})", 3000, true},
    };
    for (const auto& c : cases) {
        const TemplateRequest req{ParseTemplateRequest(Json(c.request), settings)};
        EXPECT_EQ(req.options.block_max_weight, c.max_weight) << c.request;
        // The comparison is made against the clamped settings. Naming the reserve of 8000
        // explicitly gives the same result as an empty request, so the cache stays usable, while
        // 6000 changes the reserve and bypasses it.
        EXPECT_EQ(req.bypass_cache, c.bypass) << c.request;
    }
}

TEST(TemplateRequestTest, LongPollIds)
{
    // Exactly 64 hex digits, the length of the tip's part of an id; whatever follows them is read
    // as the update counter.
    const std::string hash{"00000000000000000000000000000000000000000000000000000000000000ff"};
    const struct {
        std::string id;
        uint32_t count;
    } cases[]{
        {hash + "4294967295", 4294967295u},
        {hash + "0", 0},
        {hash, 0},
        {hash + " 17x", 17},
        {hash + "+5", 5},
        // Truncated to 32 bits after the lenient 64-bit read.
        {hash + "4294967296", 0},
        {hash + "-1", 4294967295u},
        {hash + "99999999999999999999999", 4294967295u},
    };
    // The counter is read leniently: leading blanks and a sign are accepted, reading stops at the
    // first non-digit, and a missing number gives 0. An overlong number saturates, and its low 32
    // bits are all ones, hence 4294967295. For 4294967296, which is 2 to the power of 32, the low
    // bits are 0.
    for (const auto& c : cases) {
        const LongPollWatch watch{ParseLongPollId(c.id)};
        EXPECT_EQ(watch.tip.GetHex(), hash) << c.id;
        EXPECT_EQ(watch.update_count, c.count) << c.id;
    }
    EXPECT_EQ(Outcome([] { return ParseLongPollId("abc").tip.GetHex(); }),
              Error(-8, "longpollid must be of length 64 (not 3, for 'abc')"));
    // Replaces two digits without changing the length, so the length check passes and the
    // hexadecimal check is the one that fails. The message quotes the first 64 characters and
    // leaves out the counter.
    const std::string bad{"zz" + hash.substr(2) + "1"};
    EXPECT_EQ(Outcome([&] { return ParseLongPollId(bad).tip.GetHex(); }),
              Error(-8, "longpollid must be hexadecimal string (not '" + bad.substr(0, 64) + "')"));
}

TEST(TemplateRequestTest, TemplateSource)
{
    // A bypass always leads to a one-off template. Otherwise a fresh template on the current tip
    // is reused, even when the caller asked to skip the validity test. When a new one is needed,
    // that flag decides: tested requests rebuild the shared template, untested ones get a one-off.
    const struct {
        bool on_tip, stale, bypass, test;
        TemplateSource source;
    } cases[]{
        {true, false, false, true, TemplateSource::REUSE},
        {true, false, false, false, TemplateSource::REUSE},
        {true, true, false, true, TemplateSource::REBUILD},
        {true, true, false, false, TemplateSource::ONE_OFF},
        {true, false, true, true, TemplateSource::ONE_OFF},
        {false, false, false, true, TemplateSource::REBUILD},
        {false, false, false, false, TemplateSource::ONE_OFF},
        {false, true, true, true, TemplateSource::ONE_OFF},
    };
    for (const auto& c : cases) {
        // The flags print as four digits in table order, so 1101 marks a row on the tip, stale,
        // not bypassing and with the test on.
        EXPECT_EQ(ChooseTemplateSource(c.on_tip, c.stale, c.bypass, c.test), c.source)
            << c.on_tip << c.stale << c.bypass << c.test;
    }
}

TEST(Bip22ResultTest, StatesMapToResults)
{
    // A state without a verdict is valid and maps to JSON null, which is how success is reported.
    BlockValidationState valid;
    EXPECT_TRUE(BlockStateToBip22Result(valid).isNull());
    BlockValidationState invalid;
    invalid.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "bad-cb-amount", "coinbase pays too much");
    EXPECT_EQ(BlockStateToBip22Result(invalid).get_str(), "bad-cb-amount");
    BlockValidationState unnamed;
    // An empty reject reason must not reach the client as an empty string, so the generic
    // "rejected" takes its place.
    unnamed.Invalid(BlockValidationResult::BLOCK_CONSENSUS, "");
    EXPECT_EQ(BlockStateToBip22Result(unnamed).get_str(), "rejected");
    BlockValidationState failed;
    // An error means the check itself could not be completed, which says nothing about the block.
    // It is therefore thrown as an RPC error with code -25 and not returned as a result string.
    failed.Error("disk-full");
    EXPECT_EQ(JsonOutcome([&] { return BlockStateToBip22Result(failed); }), Error(-25, "disk-full"));
}

} // namespace
