// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/scriptpubkeyman.h>

#include <chainparams.h>
#include <common/signmessage.h>
#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <psbt_signing.h>
#include <script/descriptor.h>
#include <script/sighash.h>
#include <streams.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <util/strencodings.h>
#include <wallet/test/spkm_util.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

/** The test master key's child at m/<n>h. */
ExtendedPrivateKey Child(unsigned n)
{
    ExtendedPrivateKey child;
    EXPECT_TRUE(TestMasterKey().DeriveChild(child, n | 0x80000000U));
    return child;
}

std::string Xprv(unsigned n) { return EncodeExtendedPrivateKey(Child(n)); }
std::string Xpub(unsigned n) { return EncodeExtendedPublicKey(Child(n).ToPublic()); }

class DescriptorSigningTest : public SpkmTest
{
protected:
    DescriptorSigningTest() : SpkmTest{WALLET_FLAG_DESCRIPTORS} {}
    std::unique_ptr<DescriptorScriptPubKeyMan> Make(const std::string& text)
    {
        FlatSigningProvider keys;
        std::string error;
        auto parsed{ParseDescriptor(text, keys, error)};
        EXPECT_EQ(parsed.size(), 1u) << error;
        auto spkm{std::make_unique<DescriptorScriptPubKeyMan>(m_storage, WalletDescriptor{std::move(parsed.at(0)), 0, 0, 0, 0}, 3)};
        for (const auto& [id, key] : keys.m_keys) spkm->AddDescriptorKey(key, key.DerivePublicKey());
        EXPECT_TRUE(spkm->TopUpKeys());
        return spkm;
    }

    static CScript FirstScript(const DescriptorScriptPubKeyMan& spkm)
    {
        LOCK(spkm.cs_descriptor_manager);
        const WalletDescriptor rec{spkm.GetWalletDescriptorCopy()};
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        EXPECT_TRUE(rec.descriptor->ExpandScriptsFromCache(0, rec.cache, scripts, out));
        return scripts.at(0);
    }

    static std::string ModelCheck(const CMutableTransaction& tx, const std::vector<CTxOut>& spent)
    {
        return ModelSignatureCheck(tx, spent);
    }
};

// P2PKH, P2SH-P2WPKH, P2WPKH, P2TR key path and a 2-of-3 P2WSH multisig whose keys two managers
// hold: every signature of the signed transaction verifies under the Python signature-hash models,
// with and without the unified hash in force.
TEST_F(DescriptorSigningTest, SignInputsVerifiesUnderTheModels)
{
    std::vector<std::unique_ptr<DescriptorScriptPubKeyMan>> managers;
    managers.push_back(Make("pkh(" + Xprv(1) + "/0/*)"));
    managers.push_back(Make("sh(wpkh(" + Xprv(2) + "/0/*))"));
    managers.push_back(Make("wpkh(" + Xprv(3) + "/0/*)"));
    managers.push_back(Make("tr(" + Xprv(4) + "/0/*)"));
    managers.push_back(Make("wsh(multi(2," + Xprv(5) + "/*," + Xpub(6) + "/*," + Xpub(7) + "/*))"));
    managers.push_back(Make("wsh(multi(2," + Xpub(5) + "/*," + Xprv(6) + "/*," + Xpub(7) + "/*))"));
    ASSERT_EQ(FirstScript(*managers[4]), FirstScript(*managers[5]));

    for (const char* old_sigs : {"1", "0"}) {
        const ScopedOptions options{{{"-walletoldsigs", {old_sigs}}}};
        const bool unified{UseUnifiedSighashForSigning()};
        CMutableTransaction tx;
        tx.version = 2;
        std::map<COutPoint, Coin> coins;
        std::vector<CTxOut> spent;
        for (size_t i = 0; i < 5; ++i) {
            uint256 prev;
            prev.data()[0] = static_cast<unsigned char>(i + 1);
            const COutPoint outpoint{Txid::FromUint256(prev), static_cast<uint32_t>(i)};
            tx.vin.emplace_back(outpoint, CScript{}, 0xfffffffd);
            spent.emplace_back(100000 * static_cast<CAmount>(i + 1), FirstScript(*managers[i]));
            coins.emplace(outpoint, Coin{spent.back(), 1, false});
        }
        tx.vout.emplace_back(1400000, FirstScript(*managers[2]));

        for (size_t m = 0; m < managers.size(); ++m) {
            std::map<int, bilingual_str> errors;
            const bool complete{managers[m]->SignInputs(tx, coins, SIGHASH_ALL, errors, nullptr)};
            // Only after the second multisig holder signed is everything complete.
            EXPECT_EQ(complete, m == managers.size() - 1) << m;
        }
        const std::string verdict{ModelCheck(tx, spent)};
        EXPECT_EQ(verdict, "0 ok p2pkh\n1 ok p2sh-p2wpkh\n2 ok p2wpkh\n3 ok p2tr\n4 ok p2wsh-multisig\n") << old_sigs;
        // The hash-type byte of an ECDSA signature says which hash it commits to.
        const auto& p2wpkh_sig{tx.vin[2].scriptWitness.stack.at(0)};
        EXPECT_EQ(p2wpkh_sig.back(), unified ? 0x21 : 0x01) << old_sigs;

        // A signature over another amount fails the model: the check is not vacuous.
        std::vector<CTxOut> wrong{spent};
        wrong[2].nValue += 1;
        EXPECT_NE(ModelCheck(tx, wrong).find("2 bad"), std::string::npos);
    }
}

TEST_F(DescriptorSigningTest, PsbtSighashComparison)
{
    struct Case {
        int recorded;
        int requested;
        bool with_unified;
        bool without_unified;
    };
    for (const Case& c : std::vector<Case>{
             {1, 1, true, true},
             {1, 0x21, true, false},   // flagged request, plain record
             {0x21, 1, true, false},   // flagged record, plain request
             {0x21, 0x21, true, true},
             {0x21, 0, true, false},   // 0 stands for ALL on the flagged side
             {0, 0x21, true, false},
             {0, 0, true, true},
             {2, 0x21, false, false},
             {0x22, 2, true, false},
             {0x83, 0x83, true, true},
             {0x81, 0xa1, true, false},
             {3, 1, false, false},
         }) {
        EXPECT_EQ(PsbtSighashMatches(c.recorded, c.requested, true), c.with_unified) << c.recorded << " " << c.requested;
        EXPECT_EQ(PsbtSighashMatches(c.recorded, c.requested, false), c.without_unified) << c.recorded << " " << c.requested;
    }
}

TEST_F(DescriptorSigningTest, FillPsbt)
{
    auto spkm{Make("wpkh(" + Xprv(3) + "/0/*)")};
    const CScript script{FirstScript(*spkm)};
    CMutableTransaction tx;
    tx.version = 2;
    uint256 prev;
    prev.data()[0] = 9;
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 0}, CScript{}, 0xfffffffd);
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 1}, CScript{}, 0xfffffffd);
    tx.vout.emplace_back(5000, script);
    PartiallySignedTransaction psbt{tx};
    psbt.inputs[0].witness_utxo = CTxOut{10000, script};
    // The second input's script is not known: it is skipped.

    // Without signing: counted, no signatures, origins only when asked.
    int n_signed{-1};
    PrecomputedTransactionData txdata{PrecomputeHashesForPsbt(psbt)};
    EXPECT_FALSE(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/false, &n_signed));
    EXPECT_EQ(n_signed, 1);
    EXPECT_TRUE(psbt.inputs[0].partial_signatures.empty());
    EXPECT_TRUE(psbt.inputs[0].bip32_derivs.empty());
    EXPECT_TRUE(psbt.outputs[0].bip32_derivs.empty());
    EXPECT_FALSE(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, false, /*bip32derivs=*/true, nullptr, true, nullptr));
    EXPECT_EQ(psbt.inputs[0].bip32_derivs.size(), 1u);
    EXPECT_EQ(psbt.outputs[0].bip32_derivs.size(), 1u);

    // A recorded type that does not match the request is refused.
    psbt.inputs[0].sighash = 3;
    EXPECT_EQ(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, true, false, &n_signed), common::PSBTError::SIGHASH_DOES_NOT_MATCH);
    psbt.inputs[0].sighash.reset();

    // Signing and finalizing.
    EXPECT_FALSE(spkm->FillPSBT(psbt, txdata, SIGHASH_ALL, true, false, &n_signed, /*finalize=*/true));
    EXPECT_EQ(n_signed, 1);
    EXPECT_TRUE(IsPsbtInputFinalized(psbt.inputs[0]));

    // A previous transaction without the spent output index.
    PartiallySignedTransaction bad{tx};
    CMutableTransaction prev_tx;
    prev_tx.vout.emplace_back(1, script);
    bad.inputs[1].non_witness_utxo = MakeTransactionRef(prev_tx);
    EXPECT_EQ(spkm->FillPSBT(bad, txdata, SIGHASH_ALL, true), common::PSBTError::INPUTS_MISSING_OR_SPENT);
    // A PSBT with fewer input records than inputs (never decoded so) is refused, not read past.
    PartiallySignedTransaction short_psbt{tx};
    short_psbt.inputs.pop_back();
    EXPECT_EQ(spkm->FillPSBT(short_psbt, txdata, SIGHASH_ALL, true), common::PSBTError::INPUTS_MISSING_OR_SPENT);

    // The interface default refuses PSBTs altogether.
    struct Bare : ScriptPubKeyMan {
        using ScriptPubKeyMan::ScriptPubKeyMan;
        bool IsActiveScript(const CScript&) const override { return false; }
    } bare{m_storage};
    EXPECT_EQ(bare.FillPSBT(psbt, txdata), common::PSBTError::PSBT_NOT_SUPPORTED_BY_SIGNER);
    EXPECT_EQ(util::ErrorString(bare.GetNewDestination(OutputType::BECH32)).original, "Not supported");
    EXPECT_FALSE(bare.CanHandOutAddresses());
    EXPECT_EQ(bare.KeyPoolSize(), 0u);
    EXPECT_EQ(bare.KeyManagerId(), uint256{});
}

TEST_F(DescriptorSigningTest, MessageProofs)
{
    auto pkh{Make("pkh(" + Xprv(1) + "/0/*)")};
    auto wpkh{Make("wpkh(" + Xprv(3) + "/0/*)")};
    const auto address_of = [](const CScript& script) {
        OutputDestination dest;
        EXPECT_TRUE(ScriptToDestination(script, dest));
        return dest;
    };
    const OutputDestination pkh_dest{address_of(FirstScript(*pkh))};
    const OutputDestination wpkh_dest{address_of(FirstScript(*wpkh))};
    const std::string message{"Vessaro wallet test message"};

    std::string sig;
    // Legacy: key hashes only.
    ASSERT_EQ(pkh->SignMessageForKey(MessageSignatureFormat::LEGACY, message, pkh_dest, sig), SigningResult::NO_ERROR);
    EXPECT_EQ(VerifyTextMessage(DestinationToAddress(pkh_dest), sig, message), MessageVerifyResult::VERIFIED);
    EXPECT_EQ(wpkh->SignMessageForKey(MessageSignatureFormat::LEGACY, message, wpkh_dest, sig),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
    // Not the manager's address.
    EXPECT_EQ(wpkh->SignMessageForKey(MessageSignatureFormat::SIMPLE, message, pkh_dest, sig),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);

    for (const auto format : {MessageSignatureFormat::SIMPLE, MessageSignatureFormat::FULL}) {
        for (const auto& [spkm, dest] : {std::pair{wpkh.get(), wpkh_dest}, std::pair{pkh.get(), pkh_dest}}) {
            std::string proof;
            ASSERT_EQ(spkm->SignMessageForKey(format, message, dest, proof), SigningResult::NO_ERROR);
            EXPECT_EQ(VerifyTextMessage(DestinationToAddress(dest), proof, message), MessageVerifyResult::VERIFIED);
            const auto bytes{Base64Decode(proof)};
            ASSERT_TRUE(bytes);
            // The simple form of a witness spend is the witness stack alone (two items); every
            // other proof is a whole transaction, which starts with its version.
            const bool stack_only{format == MessageSignatureFormat::SIMPLE && spkm == wpkh.get()};
            EXPECT_EQ(bytes->at(0) == 0x02 && bytes->size() < 120, stack_only) << static_cast<int>(format);
        }
    }
}

} // namespace
} // namespace wallet
