// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/scoped_chain.h>
#include <test/script/sign_test_util.h>

#include <chainparams.h>
#include <common/args.h>
#include <common/init.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

using namespace sign_test;

namespace {

// Interpreter flags for checking extracted transactions. The unified set also accepts an older
// signature, as the schedule test below shows, so it permits the unified hash types and does not
// demand them.
constexpr uint32_t LEGACY_FLAGS = SIGNING_VERIFY_FLAGS;
constexpr uint32_t UNIFIED_FLAGS = SIGNING_VERIFY_FLAGS_UNIFIED;

/** Regtest does not schedule the signature-hash fork; main does (and -walletoldsigs is not set). */
class PsbtSignTest : public ::testing::Test
{
protected:
    // Declared first, so the chain is selected before the other members are built and stays
    // selected until they are gone. A test that needs the fork scheduled puts another ScopedChain
    // over this one.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    EllipticCurveContext m_context;
    std::vector<CKey> m_keys;
    std::vector<CPubKey> m_pubs;

    void SetUp() override
    {
        // Keys and public keys share an index: m_keys[0] comes from byte 1 and m_keys[3] from byte
        // 4, with the matching public key at the same place in m_pubs.
        for (unsigned char n = 1; n <= 4; ++n) {
            m_keys.push_back(KeyFromByte(n));
            m_pubs.push_back(m_keys.back().DerivePublicKey());
        }
    }

    /** A previous transaction paying `outputs`, and a PSBT spending each of them in turn. */
    static std::pair<CTransactionRef, PartiallySignedTransaction> Spend(const std::vector<CTxOut>& outputs)
    {
        CMutableTransaction prev;
        prev.version = 2;
        // A made-up outpoint. The tests use only the outputs and the hash of this transaction, so
        // nothing looks it up.
        prev.vin.emplace_back(Txid::FromUint256(uint256{}), 7);
        prev.vout = outputs;
        CTransactionRef prev_ref = MakeTransactionRef(CMutableTransaction{prev});
        CMutableTransaction tx;
        tx.version = 2;
        // Input i spends output i. Tests therefore use one index for the PSBT input and its spent
        // output, and ExtractAndVerify relies on `spent` being in this order.
        for (uint32_t i = 0; i < outputs.size(); ++i) tx.vin.emplace_back(prev_ref->GetHash(), i);
        // The two outputs differ in amount and script, so an extraction that swapped or lost one
        // would fail the comparison in ExtractAndVerify.
        tx.vout.emplace_back(CAmount{1000}, CScript{} << OP_1);
        tx.vout.emplace_back(CAmount{2000}, CScript{} << OP_2);
        return {prev_ref, PartiallySignedTransaction{tx}};
    }

    /** Extracts the PSBT and runs every input through the interpreter. */
    static bool ExtractAndVerify(PartiallySignedTransaction& psbt, const std::vector<CTxOut>& spent, uint32_t flags)
    {
        CMutableTransaction final_tx;
        // Finalizing writes to the PSBT inputs, which is why the parameter is a non-const
        // reference and why a caller that needs the earlier state must copy it first.
        if (!FinalizeAndExtractPSBT(psbt, final_tx)) return false;
        // Extraction may fill in scripts and witnesses only; outputs, version and lock time must
        // come through unchanged.
        if (final_tx.vout != psbt.tx->vout || final_tx.version != psbt.tx->version ||
            final_tx.nLockTime != psbt.tx->nLockTime) {
            return false;
        }
        for (unsigned int i = 0; i < final_tx.vin.size(); ++i) {
            // The whole list of spent outputs goes along with each input, because a taproot
            // signature hash can commit to the amounts and scripts of all of them.
            if (!VerifyInput(final_tx, i, spent, flags)) return false;
        }
        return true;
    }
};

TEST_F(PsbtSignTest, P2pkhWithFullPreviousTransaction)
{
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    const std::vector<CTxOut> spent{CTxOut{50000, P2pkhScript(m_pubs[0])}};
    auto [prev, psbt] = Spend(spent);

    // A legacy output given only as a witness output record is not signed: nothing would
    // commit to its amount.
    psbt.inputs[0].witness_utxo = spent[0];
    const PSBTInputData untouched = psbt.inputs[0];
    PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    EXPECT_FALSE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_ALL, nullptr, true));
    EXPECT_TRUE(psbt.inputs[0].partial_signatures.empty());
    EXPECT_TRUE(psbt.inputs[0].final_scriptSig.empty());

    // Starting from an empty record makes sure that the success below rests on the full
    // transaction alone.
    psbt.inputs[0] = PSBTInputData{};
    psbt.inputs[0].non_witness_utxo = prev;
    // The precomputed data is derived from the spent outputs known to the PSBT, so it is computed
    // again after the record changes.
    txdata = PrecomputeHashesForPsbt(psbt);
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_ALL, nullptr, true));
    EXPECT_FALSE(psbt.inputs[0].final_scriptSig.empty());
    // A key hash spend is finalized entirely in the scriptSig. The witness and the witness output
    // record stay empty, the partial signature is consumed, and SIGHASH_ALL leaves no hash type
    // behind on regtest.
    EXPECT_TRUE(psbt.inputs[0].final_scriptwitness.IsNull());
    EXPECT_TRUE(psbt.inputs[0].partial_signatures.empty());
    EXPECT_TRUE(psbt.inputs[0].witness_utxo.IsNull());
    EXPECT_FALSE(psbt.inputs[0].sighash.has_value());
    EXPECT_TRUE(ExtractAndVerify(psbt, spent, LEGACY_FLAGS));
}

TEST_F(PsbtSignTest, NestedWitnessKeyHash)
{
    MapProvider provider;
    provider.AddKey(m_keys[1]);
    const CScript redeem = P2wpkhScript(m_pubs[1]);
    // The output holds only the hash of the redeem script, so the signer must be able to look the
    // script up as well as the key.
    provider.AddScript(redeem);
    const std::vector<CTxOut> spent{CTxOut{60000, P2shScript(redeem)}};
    auto [prev, psbt] = Spend(spent);
    psbt.inputs[0].witness_utxo = spent[0];
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_ALL, nullptr, true));
    EXPECT_EQ(psbt.inputs[0].witness_utxo, spent[0]);
    // The scriptSig is a single push of the redeem script; the signature and the public key are
    // the two witness items. Once the scriptSig carries the script, the separate redeem script
    // field is cleared.
    EXPECT_EQ(psbt.inputs[0].final_scriptSig, CScript{} << ScriptBytes(redeem));
    EXPECT_EQ(psbt.inputs[0].final_scriptwitness.stack.size(), 2u);
    EXPECT_TRUE(psbt.inputs[0].redeem_script.empty());
    EXPECT_TRUE(ExtractAndVerify(psbt, spent, LEGACY_FLAGS));
}

TEST_F(PsbtSignTest, WitnessOutputRecordFilledFromFullTransaction)
{
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    const std::vector<CTxOut> spent{CTxOut{70000, P2wpkhScript(m_pubs[0])}};
    auto [prev, psbt] = Spend(spent);
    // Only the full transaction is supplied. Since the output it names is a witness output,
    // signing copies that output into the witness output record.
    psbt.inputs[0].non_witness_utxo = prev;
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_ALL, nullptr, true));
    EXPECT_EQ(psbt.inputs[0].witness_utxo, spent[0]);

    // A full transaction that is not the one the outpoint names is refused.
    auto [prev2, psbt2] = Spend(spent);
    CMutableTransaction other{*prev2};
    // Changing the lock time changes the transaction id, so the outpoint in psbt2 no longer names
    // this transaction although its outputs are identical.
    other.nLockTime = 99;
    psbt2.inputs[0].non_witness_utxo = MakeTransactionRef(std::move(other));
    // Spend builds the same transactions for the same outputs, so txdata fits psbt2 too and the
    // refusal comes from the id mismatch. The refused record gains neither a signature nor an
    // output.
    EXPECT_FALSE(SignOnePsbtInput(provider, psbt2, 0, &txdata, SIGHASH_ALL, nullptr, true));
    EXPECT_TRUE(psbt2.inputs[0].partial_signatures.empty());
    EXPECT_TRUE(psbt2.inputs[0].witness_utxo.IsNull());
}

TEST_F(PsbtSignTest, WitnessMultisigFromTwoSigners)
{
    const CScript two_of_two = MultisigScript(2, {m_pubs[0], m_pubs[1]});
    const std::vector<CTxOut> spent{CTxOut{80000, P2wshScript(two_of_two)}};
    auto [prev, psbt] = Spend(spent);
    psbt.inputs[0].witness_utxo = spent[0];
    // The script travels in the record, so each signer below needs to hold nothing but its own
    // key.
    psbt.inputs[0].witness_script = two_of_two;
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);

    MapProvider first;
    first.AddKey(m_keys[0]);
    SigningData missing;
    // False means the input is not complete yet, not that nothing happened: one of the two
    // signatures is stored in the record, and the other key is reported as missing.
    EXPECT_FALSE(SignOnePsbtInput(first, psbt, 0, &txdata, SIGHASH_ALL, &missing, true));
    ASSERT_EQ(psbt.inputs[0].partial_signatures.size(), 1u);
    EXPECT_TRUE(psbt.inputs[0].partial_signatures.count(KeyIdOf(m_pubs[0])));
    EXPECT_EQ(missing.missing_sigs, std::vector<CKeyID>{KeyIdOf(m_pubs[1])});
    EXPECT_TRUE(psbt.inputs[0].final_scriptwitness.IsNull());
    EXPECT_FALSE(TryFinalizePsbt(psbt));

    MapProvider second;
    second.AddKey(m_keys[1]);
    // Returns true although this signer holds one key: its signature joins the one already in the
    // record and makes two of two. With finalize off, the signatures stay separate and no witness
    // is built.
    EXPECT_TRUE(SignOnePsbtInput(second, psbt, 0, &txdata, SIGHASH_ALL, nullptr, /*finalize=*/false));
    EXPECT_EQ(psbt.inputs[0].partial_signatures.size(), 2u);
    EXPECT_TRUE(psbt.inputs[0].final_scriptwitness.IsNull());

    EXPECT_TRUE(TryFinalizePsbt(psbt));
    EXPECT_TRUE(psbt.inputs[0].partial_signatures.empty());
    EXPECT_TRUE(psbt.inputs[0].witness_script.empty());
    // The four items are the empty element that CHECKMULTISIG consumes, the two signatures and the
    // witness script.
    EXPECT_EQ(psbt.inputs[0].final_scriptwitness.stack.size(), 4u);
    EXPECT_TRUE(ExtractAndVerify(psbt, spent, LEGACY_FLAGS));
}

TEST_F(PsbtSignTest, TaprootKeyPath)
{
    MapProvider provider;
    provider.AddKey(m_keys[2]);
    TaprootBuilder builder;
    // No leaves were added, so the output can be spent only through the key path. AddTree returns
    // the tweaked output key, which is what the script must contain, not the internal key.
    builder.FinishTree(XOnlyOf(m_pubs[2]));
    const XOnlyPublicKey output = provider.AddTree(builder);
    const std::vector<CTxOut> spent{CTxOut{90000, TaprootScript(output)}};
    auto [prev, psbt] = Spend(spent);
    psbt.inputs[0].witness_utxo = spent[0];
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_DEFAULT, nullptr, true));
    ASSERT_EQ(psbt.inputs[0].final_scriptwitness.stack.size(), 1u);
    // A Schnorr signature is 64 bytes under SIGHASH_DEFAULT; any explicit hash type would append
    // one byte and make it 65.
    EXPECT_EQ(psbt.inputs[0].final_scriptwitness.stack[0].size(), 64u);
    EXPECT_TRUE(ExtractAndVerify(psbt, spent, LEGACY_FLAGS));
}

TEST_F(PsbtSignTest, TaprootScriptPathThroughTheRecord)
{
    // The signer knows the leaf key and the tree; the finalizer knows nothing but the record.
    MapProvider provider;
    provider.AddKey(m_keys[1]);
    const CScript leaf = CScript{} << XOnlyBytes(XOnlyOf(m_pubs[1])) << OP_CHECKSIG;
    TaprootBuilder builder;
    // Two leaves at depth 1 form a complete tree. The internal key belongs to m_keys[3], which the
    // provider is not given, so the key path cannot be signed and only the first leaf can.
    builder.AddLeaf(1, ScriptBytes(leaf), TAPROOT_LEAF_TAPSCRIPT)
        .AddLeaf(1, ScriptBytes(CScript{} << OP_2), TAPROOT_LEAF_TAPSCRIPT)
        .FinishTree(XOnlyOf(m_pubs[3]));
    const XOnlyPublicKey output = provider.AddTree(builder);
    const std::vector<CTxOut> spent{CTxOut{95000, TaprootScript(output)}};
    auto [prev, psbt] = Spend(spent);
    psbt.inputs[0].witness_utxo = spent[0];
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);

    // With finalize off, everything needed for the spend stays in the record: the signature, both
    // leaf scripts, the internal key and the merkle root.
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_DEFAULT, nullptr, /*finalize=*/false));
    const PSBTInputData& record = psbt.inputs[0];
    EXPECT_TRUE(record.final_scriptwitness.IsNull());
    EXPECT_TRUE(record.taproot_key_path_sig.empty());
    ASSERT_EQ(record.taproot_script_path_sigs.size(), 1u);
    // The map key is a pair whose first part is the signing x-only key.
    EXPECT_EQ(record.taproot_script_path_sigs.begin()->first.first, XOnlyOf(m_pubs[1]));
    EXPECT_EQ(record.taproot_scripts.size(), 2u);
    EXPECT_EQ(record.taproot_internal_key, XOnlyOf(m_pubs[3]));
    EXPECT_FALSE(record.taproot_merkle_root.IsNull());

    // No provider is passed, so the witness can be built only from what the signer left in the
    // record.
    EXPECT_TRUE(TryFinalizePsbt(psbt));
    // The stack holds the signature, the leaf script and the control block, in that order.
    ASSERT_EQ(psbt.inputs[0].final_scriptwitness.stack.size(), 3u);
    EXPECT_EQ(psbt.inputs[0].final_scriptwitness.stack[1], ScriptBytes(leaf));
    EXPECT_TRUE(ExtractAndVerify(psbt, spent, LEGACY_FLAGS));
}

TEST_F(PsbtSignTest, UnifiedHashTypeIsRecorded)
{
    // Lives until the end of the test, so the taproot part after the loop also runs with the fork
    // scheduled.
    const ScopedChain scoped_chain{ChainKind::MAIN};
    ASSERT_TRUE(UseUnifiedSighashForSigning());
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    const std::vector<CTxOut> spent{CTxOut{70000, P2wpkhScript(m_pubs[0])}};

    struct Case {
        int requested;
        int recorded;
    };
    // The recorded type is the requested one with 0x20 added: 0x81 becomes 0xA1 and 0x03 becomes
    // 0x23. SIGHASH_DEFAULT is first taken as 0x01, which gives 0x21.
    for (const Case c : {Case{SIGHASH_DEFAULT, 0x21}, Case{0x81, 0xA1}, Case{0x03, 0x23}}) {
        SCOPED_TRACE(c.requested);
        auto [prev, psbt] = Spend(spent);
        psbt.inputs[0].witness_utxo = spent[0];
        const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
        EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, c.requested, nullptr, /*finalize=*/false));
        EXPECT_EQ(psbt.inputs[0].sighash, c.recorded);
        ASSERT_EQ(psbt.inputs[0].partial_signatures.size(), 1u);
        // The last byte of an ECDSA signature is its hash type. It must agree with the type in the
        // record.
        EXPECT_EQ(psbt.inputs[0].partial_signatures.begin()->second.second.back(), c.recorded);

        // A second pass makes no new signature and leaves the recorded type alone.
        psbt.inputs[0].sighash = 0x01;
        // The stored signature already completes the input, so this pass only finalizes. The 0x01
        // planted just before acts as a marker: recording again would turn it back into the
        // unified type.
        EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, c.requested, nullptr, /*finalize=*/true));
        EXPECT_EQ(psbt.inputs[0].sighash, 0x01);
        EXPECT_TRUE(ExtractAndVerify(psbt, spent, UNIFIED_FLAGS));

        // Final unified signatures verify only with precomputed data (the unified rule).
        EXPECT_FALSE(PsbtInputVerifies(psbt, 0, nullptr));
        EXPECT_TRUE(PsbtInputVerifies(psbt, 0, &txdata));
    }

    // Without precomputed data the placeholders are unified-sized and nothing is recorded.
    TaprootBuilder builder;
    builder.FinishTree(XOnlyOf(m_pubs[0]));
    provider.AddTree(builder);
    const std::vector<CTxOut> tr_spent{CTxOut{1000, TaprootScript(builder.OutputDestination())}};
    auto [prev, psbt] = Spend(tr_spent);
    psbt.inputs[0].witness_utxo = tr_spent[0];
    SignOnePsbtInput(provider, psbt, 0, nullptr, SIGHASH_DEFAULT, nullptr, /*finalize=*/false);
    // One byte more than the 64 in TaprootKeyPath, because a unified signature carries an explicit
    // hash type byte.
    EXPECT_EQ(psbt.inputs[0].taproot_key_path_sig.size(), 65u);
    EXPECT_FALSE(psbt.inputs[0].sighash.has_value());
}

TEST_F(PsbtSignTest, ExplicitScheduleIsUsedWhateverChainIsSelected)
{
    // Regtest stays selected (no fork scheduled); the schedule passed in says otherwise.
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    const std::vector<CTxOut> spent{CTxOut{70000, P2wpkhScript(m_pubs[0])}};
    // The two schedules differ only in whether the signer uses the unified type; in both, the fork
    // is scheduled.
    const SighashSchedule unified{.fork_scheduled = true, .sign_unified = true};
    const SighashSchedule old_sigs{.fork_scheduled = true, .sign_unified = false};

    auto [prev, psbt] = Spend(spent);
    psbt.inputs[0].witness_utxo = spent[0];
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    // The schedule argument decides the hash type, so 0x21 is recorded even though the selected
    // chain has no fork.
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_DEFAULT, nullptr, /*finalize=*/true, unified));
    EXPECT_EQ(psbt.inputs[0].sighash, 0x21);
    EXPECT_TRUE(PsbtInputVerifies(psbt, 0, &txdata, unified));
    // The same final scripts under the selected chain's rules: the unified flag is not allowed.
    EXPECT_FALSE(PsbtInputVerifies(psbt, 0, &txdata));
    // A default-constructed schedule has no fork either and gives the same refusal as the selected
    // chain.
    EXPECT_FALSE(PsbtInputVerifies(psbt, 0, &txdata, SighashSchedule{}));

    auto [prev2, psbt2] = Spend(spent);
    psbt2.inputs[0].witness_utxo = spent[0];
    const PrecomputedTransactionData txdata2 = PrecomputeHashesForPsbt(psbt2);
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt2, 0, &txdata2, SIGHASH_DEFAULT, nullptr, /*finalize=*/false, old_sigs));
    EXPECT_FALSE(psbt2.inputs[0].sighash.has_value());
    // With unified signing off, SIGHASH_DEFAULT ends up as a plain 0x01 in the signature, and the
    // record stays without a type.
    EXPECT_EQ(psbt2.inputs[0].partial_signatures.begin()->second.second.back(), 0x01);
    CMutableTransaction final_tx;
    // The schedule is passed again here so that finalizing judges the signature by the same rules
    // it was made under, not by those of the selected chain.
    EXPECT_TRUE(FinalizeAndExtractPSBT(psbt2, final_tx, old_sigs));
    EXPECT_TRUE(VerifyInput(final_tx, 0, spent, UNIFIED_FLAGS));
}

TEST(SighashScheduleTest, FromChainAndOptions)
{
    ArgsManager args;
    AddLegacySighashOption(args);
    const auto main = CChainParams::MakeMain();
    const auto regtest = CChainParams::MakeRegTest({});
    struct Case {
        // A reference, so the chain parameters owned by `main` and `regtest` above must outlive
        // the table.
        const CChainParams& params;
        bool old_sigs;
        bool fork_scheduled;
        bool sign_unified;
    };
    // The unified type is used only if the fork is scheduled and old signatures are not asked for.
    // Main with the option on gives true and false; regtest gives false for both whatever the
    // option says.
    const Case cases[] = {
        {*main, false, true, true},
        {*main, true, true, false},
        {*regtest, false, false, false},
        {*regtest, true, false, false},
    };
    for (const Case& c : cases) {
        // Forcing the option replaces the value from the previous row, so one ArgsManager serves
        // all four.
        args.ForceSetOption("-walletoldsigs", c.old_sigs ? "1" : "0");
        const SighashSchedule schedule = SighashScheduleForChain(c.params, args);
        EXPECT_EQ(schedule.fork_scheduled, c.fork_scheduled);
        EXPECT_EQ(schedule.sign_unified, c.sign_unified);
    }
}

TEST_F(PsbtSignTest, LegacyModeNeverRecordsHashType)
{
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    const std::vector<CTxOut> spent{CTxOut{70000, P2wpkhScript(m_pubs[0])}};
    auto [prev, psbt] = Spend(spent);
    psbt.inputs[0].witness_utxo = spent[0];
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    // On regtest SIGHASH_DEFAULT becomes 0x01 for this witness version 0 input, and that byte
    // appears only in the signature.
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_DEFAULT, nullptr, false));
    EXPECT_FALSE(psbt.inputs[0].sighash.has_value());
    EXPECT_EQ(psbt.inputs[0].partial_signatures.begin()->second.second.back(), 0x01);
}

TEST_F(PsbtSignTest, FinalInputIsLeftAlone)
{
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    const std::vector<CTxOut> spent{CTxOut{70000, P2wpkhScript(m_pubs[0])}};
    auto [prev, psbt] = Spend(spent);
    psbt.inputs[0].witness_utxo = spent[0];
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    ASSERT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_ALL, nullptr, true));
    // Written after finalizing, as a marker: a second call that cleared the field would show.
    psbt.inputs[0].sighash = 0x02;
    const PSBTInputData final_record = psbt.inputs[0];
    // SIGHASH_NONE differs from the type signed with, so signing afresh would change the witness.
    // The call still returns true, because the final scripts already present verify.
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_NONE, nullptr, true));
    EXPECT_EQ(psbt.inputs[0].final_scriptwitness, final_record.final_scriptwitness);
    EXPECT_EQ(psbt.inputs[0].sighash, 0x02);
    EXPECT_TRUE(psbt.inputs[0].partial_signatures.empty());
}

TEST_F(PsbtSignTest, FinalScriptsThatFailAreNotComplete)
{
    // Final scripts arrive from other parties. With every spent output known, ones that do not
    // verify must not make the PSBT complete, whatever the kind of spent output.
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    const struct {
        const char* name;
        CTxOut spent;
        // Tells which field carries the signature: the witness stack if true, the scriptSig if
        // false.
        bool witness;
    } cases[]{
        {"key hash", CTxOut{50000, P2pkhScript(m_pubs[0])}, false},
        {"witness key hash", CTxOut{60000, P2wpkhScript(m_pubs[0])}, true},
    };
    for (const auto& c : cases) {
        auto [prev, psbt] = Spend({c.spent});
        psbt.inputs[0].non_witness_utxo = prev;
        PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
        ASSERT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_ALL, nullptr, true)) << c.name;
        // Both the tampered and the intact PSBT are copied from this one, since finalizing
        // modifies its argument.
        const PartiallySignedTransaction signed_psbt = psbt;

        // A flipped bit in the signature.
        PartiallySignedTransaction tampered = signed_psbt;
        if (c.witness) {
            // Item 0 is the signature. Its r value starts at byte 4 of the DER encoding, so byte
            // 10 lies inside r: the encoding stays well formed and only the signature check fails.
            tampered.inputs[0].final_scriptwitness.stack.at(0).at(10) ^= 1;
        } else {
            std::vector<unsigned char> script(tampered.inputs[0].final_scriptSig.begin(), tampered.inputs[0].final_scriptSig.end());
            // Byte 0 of the scriptSig is the push opcode, so this is byte 9 of the signature,
            // again inside r.
            script.at(10) ^= 1;
            tampered.inputs[0].final_scriptSig = CScript(script.begin(), script.end());
        }
        const PSBTInputData tampered_record = tampered.inputs[0];
        CMutableTransaction out;
        // A marker value: a failed extraction must leave the caller's transaction as it was.
        out.nLockTime = 99;
        EXPECT_FALSE(FinalizeAndExtractPSBT(tampered, out)) << c.name;
        EXPECT_EQ(out.nLockTime, 99u) << c.name;
        txdata = PrecomputeHashesForPsbt(tampered);
        // The provider holds the right key and could sign this input, yet existing final scripts
        // are neither replaced nor removed. The call only reports that they do not complete the
        // input.
        EXPECT_FALSE(SignOnePsbtInput(provider, tampered, 0, &txdata, SIGHASH_ALL, nullptr, true)) << c.name;
        EXPECT_EQ(tampered.inputs[0].final_scriptSig, tampered_record.final_scriptSig) << c.name;
        EXPECT_EQ(tampered.inputs[0].final_scriptwitness, tampered_record.final_scriptwitness) << c.name;

        // The untouched record still finalizes and verifies.
        PartiallySignedTransaction intact = signed_psbt;
        EXPECT_TRUE(ExtractAndVerify(intact, {c.spent}, LEGACY_FLAGS)) << c.name;
    }
}

TEST_F(PsbtSignTest, FinalizingStopsAtTheUnsignedInputOnly)
{
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    // The second output pays m_pubs[1], whose key the provider lacks, so that input can never be
    // signed here.
    const std::vector<CTxOut> spent{CTxOut{1000, P2wpkhScript(m_pubs[0])}, CTxOut{2000, P2wpkhScript(m_pubs[1])}};
    auto [prev, psbt] = Spend(spent);
    psbt.inputs[0].witness_utxo = spent[0];
    psbt.inputs[1].witness_utxo = spent[1];
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    EXPECT_TRUE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_ALL, nullptr, false));
    EXPECT_FALSE(SignOnePsbtInput(provider, psbt, 1, &txdata, SIGHASH_ALL, nullptr, false));

    CMutableTransaction out;
    out.nLockTime = 1234;
    // Extraction needs every input, so it fails and `out` keeps its marker. The first input is
    // finalized all the same, which means a false result does not leave the PSBT unchanged.
    EXPECT_FALSE(FinalizeAndExtractPSBT(psbt, out));
    EXPECT_EQ(out.nLockTime, 1234u);
    EXPECT_FALSE(psbt.inputs[0].final_scriptwitness.IsNull());
    EXPECT_TRUE(psbt.inputs[1].final_scriptwitness.IsNull());
}

TEST_F(PsbtSignTest, DropRedundantPrevTransactions)
{
    // The program bytes are filler: nothing is signed here, and only the witness version and the
    // program length matter.
    const CTxOut taproot{1000, CScript{} << OP_1 << Bytes(32, 0x22)};
    const CTxOut v0{1000, CScript{} << OP_0 << Bytes(20, 0x22)};
    // Gives each input both records, the spent output and the full transaction, so that the latter
    // is a candidate for removal.
    const auto make = [](const std::vector<CTxOut>& outs) {
        auto [prev, psbt] = Spend(outs);
        for (size_t i = 0; i < outs.size(); ++i) {
            psbt.inputs[i].witness_utxo = outs[i];
            psbt.inputs[i].non_witness_utxo = prev;
        }
        return psbt;
    };

    PartiallySignedTransaction mixed = make({taproot, v0});
    // The decision covers the whole PSBT: a single version 0 input keeps the full transactions of
    // all inputs, including the taproot one.
    DropRedundantPrevTransactions(mixed, SIGHASH_ALL);
    EXPECT_TRUE(mixed.inputs[0].non_witness_utxo && mixed.inputs[1].non_witness_utxo);

    PartiallySignedTransaction all_taproot = make({taproot, taproot});
    // 0x81 has the ANYONECANPAY bit 0x80 set, which keeps the transactions. This call comes before
    // the one that drops them, because both work on the same PSBT.
    DropRedundantPrevTransactions(all_taproot, 0x81);
    EXPECT_TRUE(all_taproot.inputs[0].non_witness_utxo);
    DropRedundantPrevTransactions(all_taproot, SIGHASH_DEFAULT);
    EXPECT_FALSE(all_taproot.inputs[0].non_witness_utxo);
    EXPECT_FALSE(all_taproot.inputs[1].non_witness_utxo);

    PartiallySignedTransaction no_witness_record = make({taproot, taproot});
    // Without its witness output record, the second input cannot be recognized as taproot, and
    // again the first input keeps its transaction too.
    no_witness_record.inputs[1].witness_utxo = CTxOut{};
    DropRedundantPrevTransactions(no_witness_record, SIGHASH_ALL);
    EXPECT_TRUE(no_witness_record.inputs[0].non_witness_utxo);
}

TEST_F(PsbtSignTest, UpdateOutputRecords)
{
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    KeyOrigin origin;
    origin.master_fingerprint = {0xde, 0xad, 0xbe, 0xef};
    origin.path = {0x80000054, 1};
    provider.origins[KeyIdOf(m_pubs[0])] = origin;
    const CScript wpkh = P2wpkhScript(m_pubs[0]);
    provider.AddScript(wpkh);
    TaprootBuilder builder;
    const CScript leaf = CScript{} << XOnlyBytes(XOnlyOf(m_pubs[1])) << OP_CHECKSIG;
    // A single leaf at depth 0 is the root of the tree, so one entry is expected in the output
    // record's tree.
    builder.AddLeaf(0, ScriptBytes(leaf), TAPROOT_LEAF_TAPSCRIPT).FinishTree(XOnlyOf(m_pubs[2]));
    const XOnlyPublicKey tr_output = provider.AddTree(builder);

    CMutableTransaction tx = SpendingTx(1, 3);
    tx.vout[0].scriptPubKey = P2shScript(wpkh);
    tx.vout[1].scriptPubKey = TaprootScript(tr_output);
    tx.vout[2].scriptPubKey = P2shScript(wpkh);
    PartiallySignedTransaction psbt{tx};
    const CScript other = CScript{} << OP_5;
    // This script differs from the one the provider knows for the same output, so overwriting it
    // would be noticed.
    psbt.outputs[2].redeem_script = other;

    for (int i = 0; i < 3; ++i) UpdatePSBTOutput(provider, psbt, i);
    EXPECT_EQ(psbt.outputs[0].redeem_script, wpkh);
    ASSERT_EQ(psbt.outputs[0].bip32_derivs.size(), 1u);
    // The key is reached through two steps: the script hash leads to the witness program, and the
    // program's key hash to the key and its origin.
    EXPECT_EQ(psbt.outputs[0].bip32_derivs.at(m_pubs[0]), origin);
    EXPECT_EQ(psbt.outputs[1].taproot_internal_key, XOnlyOf(m_pubs[2]));
    ASSERT_EQ(psbt.outputs[1].taproot_tree.size(), 1u);
    EXPECT_EQ(std::get<2>(psbt.outputs[1].taproot_tree[0]), ScriptBytes(leaf));
    EXPECT_EQ(std::get<1>(psbt.outputs[1].taproot_tree[0]), TAPROOT_LEAF_TAPSCRIPT);
    // An existing redeem script is kept.
    EXPECT_EQ(psbt.outputs[2].redeem_script, other);

    // The output record's tree turns back into spend data.
    SigningData sigdata;
    // Round trip: the internal key and leaf list stored in the record are enough to rebuild the
    // same spend data that the builder produced.
    psbt.outputs[1].FillSigningData(sigdata);
    EXPECT_EQ(sigdata.tr_spend_info, builder.GetSpendInfo());

    // Valid indexes are 0 to 2. One past the end and a negative index both throw, and neither is
    // silently ignored.
    EXPECT_THROW(UpdatePSBTOutput(provider, psbt, 3), std::out_of_range);
    EXPECT_THROW(UpdatePSBTOutput(provider, psbt, -1), std::out_of_range);

    // A transaction without inputs is described without any attempt to sign.
    CMutableTransaction no_inputs;
    no_inputs.vout.emplace_back(CAmount{5}, P2pkhScript(m_pubs[0]));
    PartiallySignedTransaction bare{no_inputs};
    UpdatePSBTOutput(provider, bare, 0);
    EXPECT_EQ(bare.outputs[0].bip32_derivs.size(), 1u);
}

TEST_F(PsbtSignTest, UnknownSpentOutput)
{
    MapProvider provider;
    provider.AddKey(m_keys[0]);
    auto [prev, psbt] = Spend({CTxOut{1000, P2wpkhScript(m_pubs[0])}});
    const PrecomputedTransactionData txdata = PrecomputeHashesForPsbt(psbt);
    // Neither kind of spent output record is set, so the amount and script being spent are unknown
    // and the precomputed data cannot cover them.
    EXPECT_FALSE(txdata.m_spent_outputs_ready);
    EXPECT_FALSE(PsbtInputVerifies(psbt, 0, &txdata));
    // Holding the right key does not help: an unknown spent output makes signing return false. An
    // input index out of range, by contrast, throws.
    EXPECT_FALSE(SignOnePsbtInput(provider, psbt, 0, &txdata, SIGHASH_ALL, nullptr, true));
    EXPECT_THROW(SignOnePsbtInput(provider, psbt, 1, &txdata, SIGHASH_ALL, nullptr, true), std::out_of_range);
}

} // namespace
