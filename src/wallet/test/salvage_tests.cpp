// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <crypto/hex_base.h>
#include <wallet/salvage.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace wallet {
namespace {

// Both texts are compared in full with what the parser reports, so rewording a warning there fails
// the cases that expect it.
const std::string MISMATCH{"Salvage: WARNING: Number of keys in data does not match number of values."};
const std::string UNEXPECTED_END{"Salvage: WARNING: Unexpected end of file while reading salvage output."};
// What Berkeley DB writes before the data of a salvaged b-tree.
const std::string HEADER{"VERSION=3\nformat=bytevalue\ndatabase=main\ntype=btree\nHEADER=END\n"};

// One input text and everything the parse must give for it. Rows read before a failure are still
// expected when `complete` is false, and an empty `warnings` demands that none were given.
struct Case {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> rows; // hex
    bool complete;
    std::vector<std::string> warnings;
};

// Each text goes through ParseSalvageOutput from a fresh stream, and its rows, completeness and
// warnings are compared with the case.
TEST(SalvageTest, ParsesBerkeleyDbSalvageTextAsTheRowsBeforeDataEnd)
{
    // Data lines alternate between key and value. With 01, 02, 03 and then DATA=END, 01 and 02
    // form a row, while 03 has no value and gives no row. Malformed hex such as 0g or 123 becomes
    // empty bytes, but its row stays and the parse still counts as complete.
    const std::vector<Case> cases{
        {"two rows", HEADER + " 036b6579\n 0102\n 04\n 05\nDATA=END\n", {{"036b6579", "0102"}, {"04", "05"}}, true, {}},
        {"no final line break", HEADER + " 01\n 02\nDATA=END", {{"01", "02"}}, true, {}},
        {"white space between digit pairs", HEADER + "  0a 6b\t65 \n 01\nDATA=END\n", {{"0a6b65", "01"}}, true, {}},
        {"upper-case digits", HEADER + " AB\n Cd\nDATA=END\n", {{"ab", "cd"}}, true, {}},
        {"not hexadecimal gives no bytes", HEADER + " 0g\n 123\nDATA=END\n", {{"", ""}}, true, {}},
        {"empty lines are empty rows", HEADER + "\n\nDATA=END\n", {{"", ""}}, true, {}},
        {"no rows", HEADER + "DATA=END\n", {}, true, {}},
        {"only the first section counts", HEADER + " 01\n 02\nDATA=END\n" + HEADER + " 03\n 04\nDATA=END\n",
         {{"01", "02"}}, true, {}},
        {"header lines are never rows", "VERSION=3\n 01\n 02\nHEADER=END\n 03\n 04\nDATA=END\n", {{"03", "04"}}, true, {}},
        {"ends after a value", HEADER + " 01\n 02\n", {{"01", "02"}}, false, {UNEXPECTED_END}},
        {"ends after a key", HEADER + " 01\n 02\n 03\n", {{"01", "02"}}, false, {UNEXPECTED_END}},
        {"a key without its value", HEADER + " 01\n 02\n 03\nDATA=END\n", {{"01", "02"}}, false,
         {MISMATCH, UNEXPECTED_END}},
        {"no header end", "VERSION=3\n 01\n 02\nDATA=END\n", {}, false, {UNEXPECTED_END}},
        {"empty text", "", {}, false, {UNEXPECTED_END}},
        {"DATA=END must be the whole line", HEADER + " DATA=END\n 01\nDATA=END\n", {{"", "01"}}, true, {}},
    };
    for (const Case& c : cases) {
        // The checks below don't stop at a failure, so the trace tells which case each one belongs
        // to.
        SCOPED_TRACE(c.name);
        std::istringstream text{c.text};
        std::vector<bilingual_str> warnings;
        const SalvageText parsed{ParseSalvageOutput(text, warnings)};
        std::vector<std::pair<std::string, std::string>> rows;
        // Encoding the bytes gives lower-case digits, which is why input AB is expected as ab.
        for (const auto& [key, value] : parsed.rows) rows.emplace_back(HexStrOf(key), HexStrOf(value));
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(parsed.complete, c.complete);
        std::vector<std::string> got;
        for (const auto& warning : warnings) got.push_back(warning.original);
        // Vector equality also fixes the order: MISMATCH must come before UNEXPECTED_END.
        EXPECT_EQ(got, c.warnings);
    }
}

} // namespace
} // namespace wallet
