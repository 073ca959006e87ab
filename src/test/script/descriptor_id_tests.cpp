// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor.h>
#include <script/descriptor_checksum.h>

#include <chainparams.h>
#include <crypto/hex_base.h>
#include <key.h>
#include <script/signingprovider.h>
#include <test/lib/scoped_chain.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace {

const std::string XPUB_M =
    "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8";

class DescriptorIdTest : public ::testing::Test
{
protected:
    EllipticCurveContext m_context;
    const ScopedChain m_selected_chain{ChainKind::MAIN};

    std::string IdOf(const std::string& text)
    {
        FlatSigningProvider out;
        std::string error;
        const auto parsed = ParseDescriptor(text, out, error);
        EXPECT_EQ(parsed.size(), 1u) << text << ": " << error;
        if (parsed.empty()) return {};
        const uint256 id = ComputeDescriptorID(*parsed[0]);
        return HexStrOf(std::span<const unsigned char>{id.begin(), id.end()});
    }
};

// Expected identifiers: Python's hashlib.sha256 over the compatibility text with its checksum
// (test/models/descriptor_checksum.py), digest bytes in order.
TEST_F(DescriptorIdTest, IdentifierOfCompatibilityText)
{
    const std::string id_pkh = "fa92f2d5ed0a2d5e155988741c4be021cac5240fd6346f19dc11f42a7a837399";
    // The hardened marker does not change the identifier.
    EXPECT_EQ(IdOf("pkh(" + XPUB_M + "/1'/*')"), id_pkh);
    EXPECT_EQ(IdOf("pkh(" + XPUB_M + "/1h/*h)"), id_pkh);
    EXPECT_EQ(IdOf("pkh(" + XPUB_M + "/1'/*')#642rsymy"), id_pkh);
    EXPECT_NE(IdOf("pkh(" + XPUB_M + "/2h/*h)"), id_pkh);
    EXPECT_EQ(IdOf("pk(0260b2003c386519fc9eadf2b5cf124dd8eea4c4e68d5e154050a9346ea98ce600)"),
              "1e2d83ece8cff5094c7de2c2d042ebdef7e112477077d7be1ec9ad89940dbb14");
}

} // namespace
