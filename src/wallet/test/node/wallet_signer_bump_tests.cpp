// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// An external-signer wallet on a node in process, driven through the wallet interface with
// test/functional/data/fake_signer.py as its device: a payment built unsigned, signed by the device
// through the PSBT operation and committed, then bumped, the replacement signed by the device again.
// The real memory pool takes both, the replacement under its replacement rules.

#include <wallet/test/node_wallet_fixture.h>

#include <interfaces/wallet.h>
#include <key_io.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <test/lib/scoped_options.h>
#include <wallet/coincontrol.h>
#include <wallet/spend.h>

#include <gtest/gtest.h>

namespace wallet {
namespace {

const std::string SIGNER{"/usr/bin/python3 " + std::string{VESSARO_SOURCE_DIR} + "/test/functional/data/fake_signer.py"};
constexpr uint64_t SIGNER_FLAGS{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER | WALLET_FLAG_DISABLE_PRIVATE_KEYS};

class SignerBumpTest : public NodeWalletTest
{
protected:
    void SetUp() override
    {
        NodeWalletTest::SetUp();
        m_wallet = CreateWallet("signer", SIGNER_FLAGS);
        ASSERT_TRUE(m_wallet) << m_error.original;
        m_wallet->m_broadcast_transactions = true;
        m_iface = MakeWalletInterface(m_context, m_wallet);
        ASSERT_TRUE(m_iface->usesExternalSigner());
        const CTransactionRef funding{m_node->Pay(NewScript(*m_wallet), 20'000'000)};
        ASSERT_EQ(m_node->Submit(funding), "");
        m_node->Mine({funding});
    }
    void TearDown() override
    {
        m_iface.reset();
        m_wallet.reset();
        NodeWalletTest::TearDown();
    }

    ScopedOptions m_options{{{"-signer", {SIGNER}}}};
    std::shared_ptr<CWallet> m_wallet;
    std::unique_ptr<interfaces::Wallet> m_iface;
};

TEST_F(SignerBumpTest, TheDeviceSignsThePaymentAndItsReplacement)
{
    CoinControl cc;
    cc.m_fee_rate = CFeeRate{1000};
    const OutputDestination payee{DecodeAddress("kvrt1qg8ekfhwgv6ts402j5mwlmdnnrspl2kzsdes5mt")};
    ASSERT_TRUE(IsValidDestination(payee));
    int change_pos{-1};
    CAmount fee{0};
    const auto built{m_iface->buildTransaction({{payee, 5'000'000, false}}, cc, /*sign=*/false, change_pos, fee)};
    ASSERT_TRUE(built) << util::ErrorString(built).original;

    PartiallySignedTransaction psbt{CMutableTransaction{**built}};
    bool complete{false};
    ASSERT_EQ(m_iface->fillPartiallySignedTx(SIGHASH_ALL, /*sign=*/false, /*include_derivations=*/true, nullptr, psbt, complete),
              std::nullopt);
    ASSERT_EQ(m_iface->fillPartiallySignedTx(SIGHASH_ALL, /*sign=*/true, /*include_derivations=*/false, nullptr, psbt, complete),
              std::nullopt);
    ASSERT_TRUE(complete);
    CMutableTransaction signed_tx;
    ASSERT_TRUE(FinalizeAndExtractPSBT(psbt, signed_tx));
    const CTransactionRef original{MakeTransactionRef(std::move(signed_tx))};
    bilingual_str message;
    m_iface->commitBuiltTransaction(original, {}, {}, message);
    EXPECT_TRUE(message.empty()) << message.original;
    ASSERT_TRUE(m_node->InPool(original));

    const uint256 txid{original->GetHash().ToUint256()};
    ASSERT_TRUE(m_iface->canBumpFee(txid));
    CoinControl bump_cc;
    bump_cc.m_fee_rate = CFeeRate{5000};
    std::vector<bilingual_str> errors;
    CAmount old_fee{0};
    CAmount new_fee{0};
    CMutableTransaction replacement;
    ASSERT_TRUE(m_iface->createFeeBump(txid, bump_cc, errors, old_fee, new_fee, replacement))
        << (errors.empty() ? "" : errors[0].original);
    EXPECT_EQ(old_fee, fee);
    EXPECT_GT(new_fee, old_fee);
    // Unsigned until the device has seen it.
    for (const CTxIn& txin : replacement.vin) EXPECT_TRUE(txin.scriptWitness.IsNull());
    ASSERT_TRUE(m_iface->signFeeBump(replacement));
    for (const CTxIn& txin : replacement.vin) EXPECT_FALSE(txin.scriptWitness.IsNull());
    uint256 bumped;
    ASSERT_TRUE(m_iface->commitFeeBump(txid, std::move(replacement), errors, bumped))
        << (errors.empty() ? "" : errors[0].original);

    const CTransactionRef stored{m_iface->findTransaction(bumped)};
    ASSERT_TRUE(stored);
    EXPECT_TRUE(m_node->InPool(stored));
    EXPECT_FALSE(m_node->InPool(original));
    EXPECT_EQ(m_iface->getWalletTxRecord(txid).value_map.at("replaced_by_txid"), bumped.GetHex());
    EXPECT_EQ(m_iface->getWalletTxRecord(bumped).value_map.at("replaces_txid"), txid.GetHex());
    m_node->Mine({stored});
    EXPECT_TRUE(std::holds_alternative<WalletTxConfirmed>(StateOf(*m_wallet, stored)));
}

// Asked to sign, transaction creation hands the kept candidate to the device instead of the wallet's
// own signing pass (which has no keys here and would fail with "Signing transaction failed").
TEST_F(SignerBumpTest, CreationWithSigningOnSignsThroughTheDevice)
{
    CoinControl cc;
    cc.m_fee_rate = CFeeRate{2000};
    const OutputDestination payee{DecodeAddress("kvrt1qg8ekfhwgv6ts402j5mwlmdnnrspl2kzsdes5mt")};
    ASSERT_TRUE(IsValidDestination(payee));
    int change_pos{-1};
    CAmount fee{0};
    const auto built{m_iface->buildTransaction({{payee, 5'000'000, false}}, cc, /*sign=*/true, change_pos, fee)};
    ASSERT_TRUE(built) << util::ErrorString(built).original;
    ASSERT_FALSE((*built)->vin.empty());
    for (const CTxIn& txin : (*built)->vin) EXPECT_FALSE(txin.scriptWitness.IsNull());
    bilingual_str message;
    m_iface->commitBuiltTransaction(*built, {}, {}, message);
    EXPECT_TRUE(message.empty()) << message.original;
    EXPECT_TRUE(m_node->InPool(*built));
}

// A device that refuses leaves creation failed, not an unsigned transaction reported as built.
TEST_F(SignerBumpTest, CreationFailsWhenTheDeviceRefuses)
{
    const ScopedOptions refusing{{{"-signer", {"/usr/bin/env FAKE_SIGNER_SIGN=error " + SIGNER}}}};
    CoinControl cc;
    cc.m_fee_rate = CFeeRate{2000};
    const OutputDestination payee{DecodeAddress("kvrt1qg8ekfhwgv6ts402j5mwlmdnnrspl2kzsdes5mt")};
    int change_pos{-1};
    CAmount fee{0};
    const auto built{m_iface->buildTransaction({{payee, 5'000'000, false}}, cc, /*sign=*/true, change_pos, fee)};
    ASSERT_FALSE(built);
    EXPECT_EQ(util::ErrorString(built).original, "Signing transaction failed");
}

} // namespace
} // namespace wallet
