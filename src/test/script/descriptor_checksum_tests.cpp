// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_checksum.h>

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace {

std::span<const char> Span(const std::string& s) { return {s.data(), s.size()}; }
std::span<const char> Span(std::string&&) = delete; // the span would outlive the text

// Expected checksums: BIP 380's vectors (raw(deadbeef)) and test/models/descriptor_checksum.py,
// a model of BIP 380's checksum, for the others.
TEST(DescriptorChecksumTest, KnownChecksums)
{
    const struct {
        std::string text;
        std::string checksum;
    } cases[] = {
        {"", "7h0w2xvg"},
        {"raw(deadbeef)", "89f8spxm"},
        {"raw(deedbeef)", "xj8ljs75"},
        {"raw(00)", "qwfjgwf6"},
        {"a", "ywg0ausw"},  // one trailing character in the last group
        {"ab", "y064n3a6"}, // two trailing characters
        {"pk(0260b2003c386519fc9eadf2b5cf124dd8eea4c4e68d5e154050a9346ea98ce600)", "23ddl53d"},
        // characters from all three groups, the last five of the alphabet included
        {"wsh(multi(1,[01234567/44h]xpub/0'/*,02`#\"\\ A))", "sv7a6msd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComputeDescriptorChecksum(Span(c.text)), c.checksum) << c.text;
        EXPECT_EQ(AppendDescriptorChecksum(c.text), c.text + "#" + c.checksum);
    }
}

TEST(DescriptorChecksumTest, CharactersOutsideTheAlphabet)
{
    for (const std::string& text : {std::string{"raw(\t)"}, std::string{"raw(\n)"}, std::string{"raw(\xc3\x9c)"},
                                   std::string{"raw(00)\x7f"}, std::string("a\0b", 3)}) {
        EXPECT_EQ(ComputeDescriptorChecksum(Span(text)), "");
        for (const bool require : {false, true}) {
            for (const std::string& full : {text, text + "#00000000"}) {
                if (require && full == text) continue; // reported as missing checksum instead
                std::span<const char> sp = Span(full);
                std::string error;
                EXPECT_FALSE(VerifyDescriptorChecksum(sp, require, error));
                EXPECT_EQ(error, "Invalid characters in payload");
                EXPECT_EQ(sp.size(), full.size());
            }
        }
        // No verification when appending: an unusable text gets a bare "#".
        EXPECT_EQ(AppendDescriptorChecksum(text), text + "#");
    }
}

TEST(DescriptorChecksumTest, Verify)
{
    const struct {
        std::string text;
        bool require;
        bool ok;
        std::string error; // on failure
        std::string payload; // on success
    } cases[] = {
        {"raw(deadbeef)#89f8spxm", true, true, "", "raw(deadbeef)"},
        {"raw(deadbeef)#89f8spxm", false, true, "", "raw(deadbeef)"},
        {"raw(deadbeef)", false, true, "", "raw(deadbeef)"},
        {"raw(deadbeef)", true, false, "Missing checksum", ""},
        {"raw(deadbeef)#", false, false, "Expected 8 character checksum, not 0 characters", ""},
        {"raw(00)#", false, false, "Expected 8 character checksum, not 0 characters", ""},
        {"raw(deadbeef)#89f8spxmx", false, false, "Expected 8 character checksum, not 9 characters", ""},
        {"raw(deadbeef)#89f8spx", false, false, "Expected 8 character checksum, not 7 characters", ""},
        // The length test comes before the payload is looked at.
        {"raw(\t)#89f8spx", false, false, "Expected 8 character checksum, not 7 characters", ""},
        {"raw(deedbeef)#89f8spxm", false, false,
         "Provided checksum '89f8spxm' does not match computed checksum 'xj8ljs75'", ""},
        {"raw(deadbeef)#89f8spxn", false, false,
         "Provided checksum '89f8spxn' does not match computed checksum '89f8spxm'", ""},
        {"raw(deadbeef)#89F8SPXM", false, false,
         "Provided checksum '89F8SPXM' does not match computed checksum '89f8spxm'", ""},
        {"raw(deedbeef)##9f8spxm", false, false, "Multiple '#' symbols", ""},
        {"raw(deadbeef)#89f8spxm#", false, false, "Multiple '#' symbols", ""},
        {"raw(deadbeef)#89f8spxm#89f8spxm", true, false, "Multiple '#' symbols", ""},
        {"raw(\xc3\x9c)#00000000", false, false, "Invalid characters in payload", ""},
        {"#7h0w2xvg", true, true, "", ""},
    };
    for (const auto& c : cases) {
        std::span<const char> sp = Span(c.text);
        std::string error = "untouched";
        std::string computed = "untouched";
        const bool ok = VerifyDescriptorChecksum(sp, c.require, error, &computed);
        ASSERT_EQ(ok, c.ok) << c.text;
        if (ok) {
            EXPECT_EQ(std::string(sp.begin(), sp.end()), c.payload);
            EXPECT_EQ(error, "untouched");
            EXPECT_EQ(computed, ComputeDescriptorChecksum(Span(c.payload)));
            EXPECT_EQ(DescriptorChecksumOf(c.text), computed);
        } else {
            EXPECT_EQ(error, c.error) << c.text;
            EXPECT_EQ(sp.data(), c.text.data());
            EXPECT_EQ(sp.size(), c.text.size());
            EXPECT_EQ(computed, "untouched");
            if (c.error != "Missing checksum") {
                EXPECT_EQ(DescriptorChecksumOf(c.text), "");
            }
        }
    }
    // The out-parameter for the checksum is optional.
    const std::string text = "raw(deadbeef)#89f8spxm";
    std::span<const char> sp = Span(text);
    std::string error;
    EXPECT_TRUE(VerifyDescriptorChecksum(sp, true, error));
}

TEST(DescriptorChecksumTest, BipVectors)
{
    // BIP 380's checksum cases.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"raw(deadbeef)#89f8spxm", true},   {"raw(deadbeef)", true},         {"raw(deadbeef)#", false},
        {"raw(deadbeef)#89f8spxmx", false}, {"raw(deadbeef)#89f8spx", false}, {"raw(deedbeef)#89f8spxm", false},
        {"raw(deedbeef)##9f8spxm", false},  {"raw(\xc3\x9c)#00000000", false},
    };
    for (const auto& c : cases) {
        std::span<const char> sp = Span(c.text);
        std::string error;
        EXPECT_EQ(VerifyDescriptorChecksum(sp, false, error), c.valid) << c.text;
    }
}

TEST(DescriptorChecksumTest, ChecksumOfAndAppend)
{
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)"), "89f8spxm");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#89f8spxm"), "89f8spxm");
    EXPECT_EQ(DescriptorChecksumOf("raw(deadbeef)#89f8spxn"), "");
    // Appending does not look at the text: a wrong checksum gets a second section.
    const std::string wrong = "raw(deadbeef)#89f8spxn";
    EXPECT_EQ(AppendDescriptorChecksum(wrong), wrong + "#" + ComputeDescriptorChecksum(Span(wrong)));
}

TEST(DescriptorChecksumTest, SingleErrorsAreDetected)
{
    // Every substitution of one payload character within the same symbol group changes the checksum.
    const std::string base = "raw(deadbeef)";
    const std::string sum = "89f8spxm";
    const std::string alphabet = "0123456789abcdefxyzXYZ()[]";
    for (size_t i = 0; i < base.size(); ++i) {
        for (const char c : alphabet) {
            if (c == base[i]) continue;
            std::string text = base;
            text[i] = c;
            text += "#" + sum;
            std::span<const char> sp = Span(text);
            std::string error;
            EXPECT_FALSE(VerifyDescriptorChecksum(sp, false, error)) << text;
        }
    }
    for (size_t i = 0; i < sum.size(); ++i) {
        std::string text = base + "#" + sum;
        text[base.size() + 1 + i] = text[base.size() + 1 + i] == 'q' ? 'p' : 'q';
        std::span<const char> sp = Span(text);
        std::string error;
        EXPECT_FALSE(VerifyDescriptorChecksum(sp, false, error)) << text;
    }
}

TEST(DescriptorChecksumTest, PolyModStep)
{
    // Without bits 35..39 set the step is a plain shift and XOR.
    EXPECT_EQ(DescriptorPolyModStep(1, 0), 32u);
    EXPECT_EQ(DescriptorPolyModStep(1, 31), 63u);
    // A set top bit folds in the matching generator.
    EXPECT_EQ(DescriptorPolyModStep(uint64_t{1} << 35, 0), 0xf5dee51989u);
    EXPECT_EQ(DescriptorPolyModStep(uint64_t{1} << 39, 0), 0x644d626ffdu);
    EXPECT_EQ(DescriptorPolyModStep(uint64_t{3} << 35, 1), 0xf5dee51989u ^ 0xa9fdca3312u ^ 1u);
}

} // namespace
