// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/database_args.h>

#include <common/args.h>
#include <dbwrapper.h>
#include <test/common/args_test_util.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The options arrive by value, so a caller's preset stays as it was and the returned copy shows
// just what ReadDatabaseOptions did to it.
DBOpenOptions ReadFrom(const std::vector<std::string>& words, DBOpenOptions options = {})
{
    TestArgsManager args;
    // Both options are registered before Parse sees the words.
    args.AddArg("-forcecompactdb", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    args.AddArg("-dbfilesize=<n>", "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    EXPECT_TRUE(args.Parse(words));
    node::ReadDatabaseOptions(args, options);
    return options;
}

} // namespace

TEST(DatabaseArgsTest, DefaultsStandWithoutOptions)
{
    const DBOpenOptions options{ReadFrom({})};
    EXPECT_FALSE(options.force_compact);
    // 64 MiB: 64 * 1,048,576 = 67,108,864.
    EXPECT_EQ(options.max_file_size, 67'108'864u);

    // Fields a caller set are left alone too.
    DBOpenOptions preset;
    // Both preset values differ from the defaults, so a reader that wrote defaults back would be
    // noticed.
    preset.force_compact = true;
    preset.max_file_size = 12345;
    const DBOpenOptions kept{ReadFrom({}, preset)};
    EXPECT_TRUE(kept.force_compact);
    EXPECT_EQ(kept.max_file_size, 12345u);
}

TEST(DatabaseArgsTest, OptionsOverride)
{
    EXPECT_TRUE(ReadFrom({"-forcecompactdb"}).force_compact);
    DBOpenOptions preset;
    // Starts from true because false is the default: without the preset, an ignored
    // -noforcecompactdb would pass as well.
    preset.force_compact = true;
    EXPECT_FALSE(ReadFrom({"-noforcecompactdb"}, preset).force_compact);

    struct Case {
        std::string text;
        uint64_t bytes;
    };
    // The option counts MiB and the field counts bytes: 32 * 1,048,576 = 33,554,432. Results stay
    // between 1 MiB and 1024 MiB.
    for (const Case& c : std::vector<Case>{
             {"32", 33'554'432},
             {"1", 1'048'576},
             {"1024", 1'073'741'824},
             // Outside the option's range: brought into it, never shifted into overflow.
             {"0", 1'048'576},
             {"-5", 1'048'576},
             {"1025", 1'073'741'824},
             {"9223372036854775807", 1'073'741'824},
         }) {
        EXPECT_EQ(ReadFrom({"-dbfilesize=" + c.text}).max_file_size, c.bytes) << c.text;
    }
}
