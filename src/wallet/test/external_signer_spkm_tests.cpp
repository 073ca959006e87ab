// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/external_signer_scriptpubkeyman.h>

#include <chainparams.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <psbt_signing.h>
#include <streams.h>
#include <test/lib/env_var.h>
#include <test/lib/scoped_options.h>
#include <univalue.h>
#include <wallet/test/spkm_util.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

// The program is picked per test through -signer, and its behaviour is steered by FAKE_SIGNER_*
// environment variables, so one script can play a working, missing, refusing or slow device.
const std::string SIGNER{"/usr/bin/python3 " + std::string{VESSARO_SOURCE_DIR} + "/test/functional/data/fake_signer.py"};

// Fixture for a wallet that holds descriptors but no private keys, so signatures have to come from
// the external program. Each test starts with -signer pointing at the fake signer and may override
// it in a narrower scope.
class ExternalSignerSpkmTest : public SpkmTest
{
protected:
    ExternalSignerSpkmTest() : SpkmTest{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER | WALLET_FLAG_DISABLE_PRIVATE_KEYS} {}

    /** A manager set up with the signer's receive descriptor of the given kind ("wpkh", ...). */
    std::unique_ptr<ExternalSignerScriptPubKeyMan> SetUpFromSigner(const std::string& kind)
    {
        // Throws std::runtime_error when the lookup does not find exactly one signer, so a broken
        // setup stops the test here.
        const ExternalSigner signer{ExternalSignerScriptPubKeyMan::RequireConfiguredSigner()};
        const UniValue reply{signer.FetchDescriptors(0)};
        for (const UniValue& element : reply["receive"].getValues()) {
            auto descriptor{ExternalSignerScriptPubKeyMan::ParseSignerDescriptor(element)};
            // rfind() with position 0 can only match at the start, which makes this a prefix test.
            // For kind "wpkh", "wpkh(...)" matches but "sh(wpkh(...))" does not.
            if (descriptor->ToString().rfind(kind + "(", 0) != 0) continue;
            auto spkm{std::make_unique<ExternalSignerScriptPubKeyMan>(m_storage, 5)};
            WalletBatch batch{*m_db};
            // The descriptor is moved away here, which is fine because the function returns before
            // the loop could touch it again.
            EXPECT_TRUE(spkm->SetupDescriptor(batch, std::move(descriptor)));
            return spkm;
        }
        // ADD_FAILURE() records the failure but does not stop the test, so callers must assert
        // that the returned pointer is not null before using it.
        ADD_FAILURE() << "no " << kind << " descriptor";
        return nullptr;
    }

    ScopedOptions m_options{{{"-signer", {SIGNER}}}};
};

TEST_F(ExternalSignerSpkmTest, SetupFromTheSignersDescriptors)
{
    const ExternalSigner signer{ExternalSignerScriptPubKeyMan::RequireConfiguredSigner()};
    EXPECT_EQ(signer.m_chain, "regtest");
    const UniValue reply{signer.FetchDescriptors(0)};
    for (const char* member : {"receive", "internal"}) {
        ASSERT_EQ(reply[member].size(), 4u);
        for (const UniValue& element : reply[member].getValues()) EXPECT_TRUE(ExternalSignerScriptPubKeyMan::ParseSignerDescriptor(element));
    }
    auto spkm{SetUpFromSigner("wpkh")};
    ASSERT_TRUE(spkm);
    {
        LOCK(spkm->cs_descriptor_manager);
        const WalletDescriptor rec{spkm->GetWalletDescriptorCopy()};
        EXPECT_EQ(rec.range_start, 0);
        EXPECT_EQ(rec.next_index, 0);
        // The size 5 passed in SetUpFromSigner(), counted from start 0, gives the end 5.
        EXPECT_EQ(rec.range_end, 5);
        EXPECT_GT(rec.creation_time, 0);
    }
    // Addresses can still be handed out without private keys, because the descriptor carries the
    // public ones.
    EXPECT_FALSE(spkm->HasPrivateKeys());
    EXPECT_TRUE(spkm->GetNewDestination(OutputType::BECH32));
}

TEST_F(ExternalSignerSpkmTest, SignerReplies)
{
    // One reply element and the outcome expected from ParseSignerDescriptor().
    struct Case {
        std::string element; // JSON text
        std::string error;   // a prefix of the error text; empty: parsed
    };
    const std::string wpkh{"wpkh(02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5)"};
    // Each text is an array of one element, so the element under test can have any JSON type: a
    // number, an array or a string. The string of 10001 characters is one over the limit and must
    // be refused for its length, not reported as an invalid descriptor.
    for (const Case& c : std::vector<Case>{
             {"[1]", "SetupDescriptorScriptPubKeyMans: Unexpected result"},
             {"[[]]", "SetupDescriptorScriptPubKeyMans: Unexpected result"},
             {R"(["nonsense"])", "SetupDescriptorScriptPubKeyMans: Invalid descriptor \"nonsense\" ("},
             {R"([")" + std::string(10001, 'x') + R"("])", "Descriptor from signer is too long (10001 characters, at most 10000)"},
             {R"([")" + wpkh + R"("])", ""},
         }) {
        // The trace is cut to 40 characters because the overlong case is 10005 characters of JSON.
        SCOPED_TRACE(c.element.substr(0, 40));
        UniValue wrapped;
        ASSERT_TRUE(wrapped.read(c.element));
        const UniValue& element{wrapped[0]};
        if (c.error.empty()) {
            // Only the start is compared, so anything ToString() appends, such as a checksum, does
            // not matter.
            EXPECT_EQ(ExternalSignerScriptPubKeyMan::ParseSignerDescriptor(element)->ToString().substr(0, wpkh.size()), wpkh);
        } else {
            try {
                (void)ExternalSignerScriptPubKeyMan::ParseSignerDescriptor(element);
                // Without this, a bad element that parses normally would go unnoticed.
                ADD_FAILURE() << "parsed";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string{e.what()}.substr(0, c.error.size()), c.error);
            }
        }
    }
}

TEST_F(ExternalSignerSpkmTest, SignerLookup)
{
    // The signer is dereferenced for every row, so it must hold a value; an empty string stands
    // for no configured signer.
    struct Case {
        std::optional<std::string> signer;
        std::optional<std::string> devices;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {std::string{}, std::nullopt, "restart vessarod with -signer=<cmd>"},
             {SIGNER, std::string{"0"}, "No external signers found"},
             {SIGNER, std::string{"2"}, "More than one external signer found. Please connect only one at a time."},
             {SIGNER, std::string{"1"}, ""},
         }) {
        // Leaving an iteration removes -signer instead of restoring the fixture's value, which is
        // why it is set once more after the loop.
        const ScopedOptions options{{{"-signer", {*c.signer}}}};
        const EnvVar devices{"FAKE_SIGNER_DEVICES", c.devices};
        const auto found{ExternalSignerScriptPubKeyMan::FindConfiguredSigner()};
        if (c.error.empty()) {
            EXPECT_TRUE(found);
            continue;
        }
        ASSERT_FALSE(found);
        // The same text is expected from both lookups: FindConfiguredSigner() returns it in its
        // result, while RequireConfiguredSigner() throws it.
        EXPECT_EQ(util::ErrorString(found).original, c.error);
        try {
            (void)ExternalSignerScriptPubKeyMan::RequireConfiguredSigner();
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    // A failing program, and one that outlives the time limit, are errors of the lookup itself.
    const ScopedOptions options{{{"-signer", {SIGNER}}}};
    {
        // The block ends this setting before the next check, which would otherwise throw for the
        // failing program and prove nothing about the time limit.
        const EnvVar fail{"FAKE_SIGNER_FAIL", "1"};
        EXPECT_THROW((void)ExternalSignerScriptPubKeyMan::FindConfiguredSigner(), std::runtime_error);
    }
    const EnvVar sleep{"FAKE_SIGNER_SLEEP", "30"};
    EXPECT_THROW((void)ExternalSignerScriptPubKeyMan::FindConfiguredSigner(std::chrono::milliseconds{1500}), std::exception);
}

TEST_F(ExternalSignerSpkmTest, ShowAddressOnSigner)
{
    auto spkm{SetUpFromSigner("wpkh")};
    ASSERT_TRUE(spkm);
    const auto dest{spkm->GetNewDestination(OutputType::BECH32)};
    ASSERT_TRUE(dest);
    const ExternalSigner signer{ExternalSignerScriptPubKeyMan::RequireConfiguredSigner()};
    const auto ok{spkm->ShowAddressOnSigner(*dest, signer)};
    EXPECT_TRUE(ok) << util::ErrorString(ok).original;
    // The texts are compared as prefixes, since the last message goes on with the address that was
    // echoed.
    for (const auto& [mode, error] : std::vector<std::pair<std::string, std::string>>{
             {"error", "Signer returned error: device refused"},
             {"noecho", "Signer did not echo address"},
             {"wrong", "Signer echoed unexpected address "},
         }) {
        // The signer object already exists, so the mode has to be picked up when the display
        // request runs, not when the signer is looked up.
        const EnvVar display{"FAKE_SIGNER_DISPLAY", mode};
        const auto shown{spkm->ShowAddressOnSigner(*dest, signer)};
        ASSERT_FALSE(shown) << mode;
        EXPECT_EQ(util::ErrorString(shown).original.substr(0, error.size()), error);
    }
}

TEST_F(ExternalSignerSpkmTest, FillPsbtThroughTheSigner)
{
    auto spkm{SetUpFromSigner("wpkh")};
    ASSERT_TRUE(spkm);
    const auto dest{spkm->GetNewDestination(OutputType::BECH32)};
    ASSERT_TRUE(dest);
    const CScript script{DestinationToScript(*dest)};
    CMutableTransaction tx;
    tx.version = 2;
    uint256 prev;
    prev.data()[0] = 0x33;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 0}, CScript{}, 0xfffffffd);
    tx.vout.emplace_back(90000, script);
    // Each round needs an unsigned PSBT: the previous round leaves its own finalized, and a
    // finalized one succeeds without reaching the signer. The input is worth 100000 and the output
    // 90000, leaving a fee of 10000.
    const auto fresh_psbt = [&] {
        PartiallySignedTransaction psbt{tx};
        psbt.inputs[0].witness_utxo = CTxOut{100000, script};
        return psbt;
    };

    for (const char* old_sigs : {"1", "0"}) {
        const ScopedOptions options{{{"-walletoldsigs", {old_sigs}}}};
        // Must be read after -walletoldsigs is set, as it decides whether this round expects the
        // warning.
        const bool warns{UseUnifiedSighashForSigning()};
        PartiallySignedTransaction psbt{fresh_psbt()};
        const PrecomputedTransactionData txdata{PrecomputeHashesForPsbt(psbt)};
        std::vector<bilingual_str> warnings;
        // Filling without signing adds the key origins and never contacts the signer.
        {
            const EnvVar fail{"FAKE_SIGNER_FAIL", "1"};
            // FillPSBT() returns an optional error, so false means success. The failing program
            // would turn any contact into an error.
            EXPECT_FALSE(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/true, nullptr, false, &warnings));
            EXPECT_TRUE(warnings.empty());
            EXPECT_EQ(psbt.inputs[0].bip32_derivs.size(), 1u);
        }
        // A missing signer and a failing one: the warning once per call either way.
        {
            // Set again afterwards: leaving the scope removes the option altogether.
            const ScopedOptions no_signer{{{"-signer", {std::string{}}}}};
            EXPECT_EQ(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, true, false, nullptr, true, &warnings),
                      common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND);
            EXPECT_EQ(warnings.size(), warns ? 1u : 0u);
        }
        const ScopedOptions signer_again{{{"-signer", {SIGNER}}}};
        {
            const EnvVar refuse{"FAKE_SIGNER_SIGN", "error"};
            EXPECT_EQ(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, true, false, nullptr, true, &warnings),
                      common::PSBTError::EXTERNAL_SIGNER_FAILED);
            // Warnings are appended, not replaced: one from the missing signer plus one from this
            // refusal makes two.
            EXPECT_EQ(warnings.size(), warns ? 2u : 0u);
        }
        {
            const EnvVar fail{"FAKE_SIGNER_FAIL", "1"};
            // A program that fails during lookup counts as not found, unlike the refusal above,
            // which happens while signing. Passing null for the warnings is allowed.
            EXPECT_EQ(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, true, false, nullptr, true, nullptr),
                      common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND);
        }
        // The device signs; the input is finalized and its signature verifies under the models.
        warnings.clear();
        // The same PSBT went through the failed attempts above, so this also shows that they left
        // it fit for signing.
        ASSERT_FALSE(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, true, false, nullptr, true, &warnings));
        EXPECT_EQ(warnings.size(), warns ? 1u : 0u);
        if (warns) {
            EXPECT_EQ(warnings[0].original, "External signer cannot produce an opt-in signature. Signing under the legacy rules, so this transaction carries no replay protection.");
        }
        ASSERT_TRUE(IsPsbtInputFinalized(psbt.inputs[0]));
        CMutableTransaction final_tx;
        ASSERT_TRUE(FinalizeAndExtractPSBT(psbt, final_tx));
        DataStream s;
        // The signature of a P2WPKH input lives in the witness, so the transaction must be
        // serialized with it. The model also needs the spent amount and script, because the
        // signature commits to the amount.
        s << TX_WITH_WITNESS(final_tx);
        EXPECT_EQ(RunModel("wallet_signatures.py", {HexStrOf(std::as_bytes(std::span{s})),
                                                     "100000:" + HexStrOf(std::span{script.data(), script.size()})}),
                  "0 ok p2wpkh\n");
        // All inputs final: success without the signer and without the warning.
        warnings.clear();
        // Lasts until the end of the round, so the next one starts with a working signer.
        const EnvVar fail{"FAKE_SIGNER_FAIL", "1"};
        EXPECT_FALSE(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, true, false, nullptr, true, &warnings));
        EXPECT_TRUE(warnings.empty());
    }
}

} // namespace
} // namespace wallet
