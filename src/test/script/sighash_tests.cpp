// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/sighash.h>

#include <test/lib/hex.h>
#include <test/script/taproot_vectors.h>
#include <test/script/vector_util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_vectors::ThrowingChecks;
using test_vectors::ParseTx;
using test_vectors::VectorSpentOutputs;

namespace {

// Values pinned here come from the standards (BIP 143, BIP 341) or from the reference model
// test/models/unified_sighash.py, which checks itself against the BIP 341 vectors first.

// The script code the model uses for input 2 (the P2PKH output it spends).
const std::string P2PKH_CODE = "76a914751e76e8199196d454941c45d1b3a323f1433bd688ac";
// Annex 50 01 02 03 and its hash: SHA-256 of the compact size 4 and the annex.
const std::string ANNEX_HASH = "ac8135d4c971cc2ca5aa135cd564a4e752c5526bcdad10127b38bc8ea4196168";
// The 32 bytes count up from 0x00 to 0x1f. Besides serving as the tapleaf hash in Context, the
// value marks an output that must stay unwritten in UnifiedHashRefusals.
const std::string LEAF_HASH = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// Pairs the signed vector transaction with the hashes computed from it. The hashes describe tx as
// it was when the constructor ran, so a test that changed tx afterwards would compare against
// stale data. The tests below declare the object const for that reason to hold.
struct VectorTx {
    CMutableTransaction tx = ParseTx(taproot_vectors::SIGNED_TX);
    PrecomputedTransactionData txdata;
    // No force is passed: the witnesses in the signed transaction are what make Prepare fill both
    // the taproot and the version 0 hashes.
    VectorTx() { txdata.Prepare(tx, VectorSpentOutputs()); }
};

// The least execution data a taproot key path hash needs: the annex question is marked as settled,
// and m_annex_present is left at its default. Each call returns a new object, which matters
// because hashing can store an output hash in it.
ScriptExecContext KeyPathContext()
{
    ScriptExecContext execdata;
    execdata.m_annex_init = true;
    return execdata;
}

// Adds an annex, tapscript leaf data, or both to the key path context. The two flags are
// independent, so (true, true) gives a tapscript spend with an annex.
ScriptExecContext Context(bool annex, bool leaf)
{
    ScriptExecContext execdata = KeyPathContext();
    if (annex) {
        execdata.m_annex_present = true;
        execdata.m_annex_hash = HexBlob<uint256>(ANNEX_HASH);
    }
    if (leaf) {
        // The leaf hash and the separator position each have their own init flag, and both are set
        // here. A tapscript hash asked for without this data is refused, as
        // UnifiedHashWithMissingDataFailsWithoutStopping checks.
        execdata.m_tapleaf_hash_init = true;
        execdata.m_tapleaf_hash = HexBlob<uint256>(LEAF_HASH);
        execdata.m_codeseparator_pos_init = true;
        // The position is part of the signed message in tapscript, so changing 7 changes the
        // pinned tapscript hashes.
        execdata.m_codeseparator_pos = 7;
    }
    return execdata;
}

} // namespace

// Checks the shared hashes twice: as Prepare stores them, and as the standalone functions compute
// them from the transaction and the spent outputs.
TEST(SighashTests, PerTransactionHashesMatchBip341)
{
    const VectorTx v;
    EXPECT_TRUE(v.txdata.m_spent_outputs_ready);
    EXPECT_TRUE(v.txdata.m_taproot_ready);
    EXPECT_TRUE(v.txdata.m_v0_ready); // input 5 spends a witness version 0 key hash
    EXPECT_EQ(HexOf(v.txdata.m_prevouts_sha256), taproot_vectors::HASH_PREVOUTS);
    EXPECT_EQ(HexOf(v.txdata.m_spent_amounts_sha256), taproot_vectors::HASH_AMOUNTS);
    EXPECT_EQ(HexOf(v.txdata.m_spent_scripts_sha256), taproot_vectors::HASH_SCRIPT_PUBKEYS);
    EXPECT_EQ(HexOf(v.txdata.m_sequences_sha256), taproot_vectors::HASH_SEQUENCES);
    EXPECT_EQ(HexOf(v.txdata.m_outputs_sha256), taproot_vectors::HASH_OUTPUTS);
    // BIP 143 uses double SHA-256 where BIP 341 uses a single one, so the version 0 value is the
    // taproot value hashed once more.
    EXPECT_EQ(v.txdata.m_v0_prevouts_hash, Sha256Of256(v.txdata.m_prevouts_sha256));

    // These calls take no prepared data, so they would still catch an error in the functions if
    // Prepare filled its fields by another route.
    EXPECT_EQ(HexOf(HashAllPrevouts(v.tx)), taproot_vectors::HASH_PREVOUTS);
    EXPECT_EQ(HexOf(HashAllSequences(v.tx)), taproot_vectors::HASH_SEQUENCES);
    EXPECT_EQ(HexOf(HashAllOutputs(v.tx)), taproot_vectors::HASH_OUTPUTS);
    EXPECT_EQ(HexOf(HashSpentAmounts(VectorSpentOutputs())), taproot_vectors::HASH_AMOUNTS);
    EXPECT_EQ(HexOf(HashSpentScripts(VectorSpentOutputs())), taproot_vectors::HASH_SCRIPT_PUBKEYS);
}

// Runs each BIP 341 key path input through both transaction types, CMutableTransaction and
// CTransaction, each with hashes prepared from its own type.
TEST(SighashTests, KeyPathHashesMatchBip341)
{
    const VectorTx v;
    const CTransaction finished{v.tx};
    PrecomputedTransactionData finished_data;
    finished_data.Prepare(finished, VectorSpentOutputs());
    for (const auto& input : taproot_vectors::KEY_PATH_INPUTS) {
        // A new context for each input: SINGLE stores the hash of the output matching the current
        // input in the context, and that hash would be wrong for another input.
        ScriptExecContext execdata = KeyPathContext();
        uint256 hash;
        // ASSERT rather than EXPECT, because after a refusal the hash holds no result worth
        // comparing.
        ASSERT_TRUE(ComputeSchnorrSignatureHash(hash, execdata, v.tx, input.index, input.hash_type, SigVersion::TAPROOT,
                                                v.txdata, MissingDataBehavior::STOP_PROCESS));
        EXPECT_EQ(HexOf(hash), input.sig_hash) << input.index;

        // A second context keeps this computation from reusing an output hash stored by the first,
        // so the equality below compares two full computations.
        ScriptExecContext execdata2 = KeyPathContext();
        uint256 hash2;
        ASSERT_TRUE(ComputeSchnorrSignatureHash(hash2, execdata2, finished, input.index, input.hash_type,
                                                SigVersion::TAPROOT, finished_data, MissingDataBehavior::STOP_PROCESS));
        EXPECT_EQ(hash2, hash);
    }
}

// Covers the two optional parts of the taproot message separately: the annex on a key path spend,
// then the leaf data on a tapscript spend.
TEST(SighashTests, TaprootAnnexAndTapscript)
{
    const VectorTx v;
    // Input 3 is signed with 0x01, so only the annex distinguishes this from an ordinary key path
    // hash with ALL.
    ScriptExecContext annex = Context(true, false);
    uint256 hash;
    ASSERT_TRUE(ComputeSchnorrSignatureHash(hash, annex, v.tx, 3, 0x01, SigVersion::TAPROOT, v.txdata,
                                            MissingDataBehavior::STOP_PROCESS));
    EXPECT_EQ(HexOf(hash), "bb8845177be094574b7232b41816fea2703cd18f24b20faefe5259fe66e65e88");

    ScriptExecContext leaf = Context(false, true);
    // 0x83 is 0x80 (ANYONECANPAY) plus 0x03 (SINGLE). Input 0 is paired with output 0, which
    // exists, so the hash succeeds.
    ASSERT_TRUE(ComputeSchnorrSignatureHash(hash, leaf, v.tx, 0, 0x83, SigVersion::TAPSCRIPT, v.txdata,
                                            MissingDataBehavior::STOP_PROCESS));
    EXPECT_EQ(HexOf(hash), "dd8905a8ec7dd0ed28bb3f7ec40b06715866c6c01aa9399da4b7df30c2f37fd0");
    // SINGLE cached the hash of output 0 for later signatures of the same execution.
    ASSERT_TRUE(leaf.m_output_hash.has_value());
    // A separate variable, so that a call which wrote nothing could not pass the comparison with
    // the earlier hash.
    uint256 again;
    // The same context is passed on purpose: its m_output_hash is now filled, and the result must
    // not depend on whether the output hash was stored or computed.
    ASSERT_TRUE(ComputeSchnorrSignatureHash(again, leaf, v.tx, 0, 0x83, SigVersion::TAPSCRIPT, v.txdata,
                                            MissingDataBehavior::STOP_PROCESS));
    EXPECT_EQ(again, hash);
}

// A refused hash type gives a plain false even under STOP_PROCESS, which concerns missing data and
// not bad signature input.
TEST(SighashTests, TaprootRefusesUndefinedTypesAndMissingOutput)
{
    const VectorTx v;
    // BIP 341 defines 0x00 to 0x03 and 0x81 to 0x83. The list takes values just outside these:
    // 0x04 and 0x84 follow the last modes, 0x80 is ANYONECANPAY without a mode, and 0x20 and 0x21
    // carry the unified flag, which this function does not accept.
    for (uint8_t hash_type : {0x04, 0x20, 0x21, 0x80, 0x84, 0xff}) {
        ScriptExecContext execdata = KeyPathContext();
        uint256 hash;
        EXPECT_FALSE(ComputeSchnorrSignatureHash(hash, execdata, v.tx, 0, hash_type, SigVersion::TAPROOT, v.txdata,
                                                 MissingDataBehavior::STOP_PROCESS))
            << int{hash_type};
    }
    // SINGLE for input 5 of a transaction with two outputs.
    ScriptExecContext execdata = KeyPathContext();
    uint256 hash;
    // Only outputs 0 and 1 exist, so input 5 has no partner. Taproot refuses here, whereas the
    // legacy hash returns the value one and the version 0 hash commits to zero bytes.
    EXPECT_FALSE(ComputeSchnorrSignatureHash(hash, execdata, v.tx, 5, 0x03, SigVersion::TAPROOT, v.txdata,
                                             MissingDataBehavior::STOP_PROCESS));
}

// Shows that the caller chooses the outcome when the taproot hashes were never prepared: false
// with RETURN_FALSE, a failed check with STOP_PROCESS.
TEST(SighashTests, TaprootMissingDataFollowsBehaviour)
{
    const CMutableTransaction tx = ParseTx(taproot_vectors::SIGNED_TX);
    // Built from the transaction alone. A taproot hash commits to the amounts and scripts of the
    // spent outputs, so without them m_taproot_ready stays false although the inputs carry
    // witnesses.
    const PrecomputedTransactionData no_outputs{tx};
    EXPECT_FALSE(no_outputs.m_taproot_ready);
    ScriptExecContext execdata = KeyPathContext();
    uint256 hash;
    EXPECT_FALSE(ComputeSchnorrSignatureHash(hash, execdata, tx, 0, 0x00, SigVersion::TAPROOT, no_outputs,
                                             MissingDataBehavior::RETURN_FALSE));
    // Needed before the next call, so that the failed check arrives as a NonFatalCheckError which
    // EXPECT_THROW can catch.
    ThrowingChecks throwing;
    EXPECT_THROW(ComputeSchnorrSignatureHash(hash, execdata, tx, 0, 0x00, SigVersion::TAPROOT, no_outputs,
                                             MissingDataBehavior::STOP_PROCESS),
                 NonFatalCheckError);
}

TEST(SighashTests, WitnessV0MatchesBip143Examples)
{
    // Native P2WPKH: the second input, 6 coins, SIGHASH_ALL.
    const CMutableTransaction p2wpkh = ParseTx(
        "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffffef51e1b804cc89d1"
        "82d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a9148280b37df378db99"
        "f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac11000000");
    // The script code is the P2PKH form of the key hash, as BIP 143 prescribes for P2WPKH. The
    // amount is in the smallest unit: 6 coins * 100000000 = 600000000. It is part of the message,
    // so a wrong amount gives another hash.
    const uint256 hash1 = ComputeSignatureHash(HexAs<CScript>("76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac"), p2wpkh, 1,
                                               SIGHASH_ALL, 600000000, SigVersion::WITNESS_V0);
    EXPECT_EQ(HexOf(hash1), "c37af31116d1b27caf68aae9e3ac82f1477929014d5b917657d0eb49478cb670");
    // The same with the hashes prepared per transaction.
    const PrecomputedTransactionData forced = [&] {
        PrecomputedTransactionData d;
        // The spent outputs can be left empty because version 0 takes the amount as an argument.
        // Force is needed since the example is unsigned and has no witness that would trigger the
        // work.
        d.Prepare(p2wpkh, {}, /*force=*/true);
        return d;
    }();
    EXPECT_TRUE(forced.m_v0_ready);
    // Prepared hashes may only save work: the result must equal hash1, which was computed without
    // them.
    EXPECT_EQ(ComputeSignatureHash(HexAs<CScript>("76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac"), p2wpkh, 1,
                                   SIGHASH_ALL, 600000000, SigVersion::WITNESS_V0, &forced),
              hash1);

    // P2SH-P2WPKH: 10 coins, SIGHASH_ALL.
    const CMutableTransaction p2sh = ParseTx(
        "0100000001db6b1b20aa0fd7b23880be2ecbd4a98130974cf4748fb66092ac4d3ceb1a54770100000000feffffff02b8b4eb0b000000"
        "001976a914a457b684d7f0d539a46a45bbc043f35b59d0d96388ac0008af2f000000001976a914fd270b1ee6abcaea97fea7ad0402e8"
        "bd8ad6d77c88ac92040000");
    // For nested P2WPKH the script code is again the P2PKH form of the key hash, not the P2SH
    // script of the spent output. 10 coins are 1000000000 units.
    EXPECT_EQ(HexOf(ComputeSignatureHash(HexAs<CScript>("76a91479091972186c449eb1ded22b78e40d009bdf008988ac"), p2sh, 0,
                                             SIGHASH_ALL, 1000000000, SigVersion::WITNESS_V0)),
              "64f3b0f4dd2bb3aa1ce8566d220cc74dda9df97d8490cc81d89d735c92e59fb6");
}

// Every hash type is computed without and with prepared hashes, against one pinned value for both.
TEST(SighashTests, WitnessV0HashTypes)
{
    const VectorTx v;
    const struct {
        int32_t hash_type;
        const char* expected;
    } cases[] = {
        {0x01, "a1e15dcf39bb1104d68364a44e198a39169ccec596f37b19db9bb749fb751976"},
        {0x02, "29c2f8c1982397c2e127a1cd5d6fad6fea68144b24137118bcab05d815325ac2"},
        // SINGLE for input 5 of two outputs: the outputs field is 32 zero bytes.
        {0x03, "3a0b843e70b2d1b1dd84399ec36e5e1dd36204d06dab904c6252e1f5d6d5fde3"},
        {0x81, "066859b0f0abc05ea8d5d3a7c3dea612cf51f37d7ae16c663c0245cf5fdc0337"},
        {0x83, "d37edbb6930cf3deb014f0c187dce6c59d599130a443eb1a5add5c02f41fe9cb"},
    };
    // Sharing one cache is valid because input, script code, amount and signature version stay
    // fixed across the loop. The five types fall in slots 0, 1, 2, 3 and 5, so the second call for
    // a type can meet the entry left by the first.
    SighashMidstateCache midstate;
    for (const auto& c : cases) {
        // The cast gives both list elements the same pointer type. A bare nullptr has a type of
        // its own, and the element type of the braced list could not be deduced.
        for (const PrecomputedTransactionData* data : {static_cast<const PrecomputedTransactionData*>(nullptr), &v.txdata}) {
            EXPECT_EQ(HexOf(ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), v.tx, 5, c.hash_type, 378000000,
                                                     SigVersion::WITNESS_V0, data, &midstate)),
                      c.expected)
                << c.hash_type;
        }
    }
}

// The amount is passed as 0 throughout, since a legacy hash does not commit to it. The SINGLE rows
// use input 1 because only inputs 0 and 1 have a matching output.
TEST(SighashTests, LegacyHashTypes)
{
    const VectorTx v;
    const struct {
        unsigned int input;
        int32_t hash_type;
        const char* expected;
    } cases[] = {
        {2, 0x01, "52f5ef12203616d2fb6cc7ea1d813285a6f35952647b96282f30073c4fc1bee7"},
        {2, 0x02, "44b1ac47923df8733573115962e5f42f0ec230b6ce258f0ffd0642d9addd6e6a"},
        {2, 0x81, "aafa979587033f2684c8b28fa2764035b32e35e99789112381cd4c5d39ccd086"},
        {2, 0x82, "6f81d22cc75bc2e210a95dd83f6978b2788bad2de3ffc558bc15731db54174c9"},
        // Undefined modes commit like ALL but write their own value.
        {2, 0x00, "2872bad801076e523e241f28e432255ee8e4eb5e8db819055e7217d909bc1748"},
        {2, 0x04, "b3bb2efddbc7e02906a7204f6979f463f7ac6390eae5d67dfecc50599307a8b0"},
        // The unified flag outside the unified rule is just part of the value.
        {2, 0x21, "d20a036e10b5abfa811f0c29f96291103399a5fd968d20cae4289840bd185513"},
        {1, 0x03, "bf1b7d7844b64052c196aefaae918092aebeb6f892e57e632bb6b0a699b44c77"},
        {1, 0x83, "fd802cd46a1b9b35a606ea5c94d670b363ee32f7888595f1ed11a9bebe438f2e"},
    };
    // The same content in the other transaction type; both must serialize to the same message.
    const CTransaction finished{v.tx};
    for (const auto& c : cases) {
        // The script code is an argument and is not looked up from the spent output, so P2PKH_CODE
        // can be used for input 1 as well as input 2.
        const uint256 hash = ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), v.tx, c.input, c.hash_type, 0, SigVersion::BASE);
        EXPECT_EQ(HexOf(hash), c.expected) << c.hash_type;
        EXPECT_EQ(ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), finished, c.input, c.hash_type, 0, SigVersion::BASE), hash);
    }
}

// With no output at the input's index, a legacy SINGLE hash is the number one instead of an error.
// This is consensus behaviour, so it must be kept exactly.
TEST(SighashTests, LegacySingleWithoutOutputIsOne)
{
    const VectorTx v;
    SighashMidstateCache midstate;
    // The legacy mode is the low five bits: 0x23 & 0x1f and 0x43 & 0x1f are both 3, as is 0x83 &
    // 0x1f. All four are therefore SINGLE, whatever the higher bits say.
    for (int32_t hash_type : {0x03, 0x83, 0x23, 0x43}) {
        // The cache is passed in so that the final check can show this early result left no entry
        // in the SINGLE slot.
        EXPECT_EQ(ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), v.tx, 5, hash_type, 0, SigVersion::BASE, nullptr, &midstate),
                  uint256::ONE);
    }
    // Nothing was stored: a later in-range SINGLE hash is computed afresh.
    EXPECT_EQ(HexOf(ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), v.tx, 1, 0x03, 0, SigVersion::BASE, nullptr, &midstate)),
              "bf1b7d7844b64052c196aefaae918092aebeb6f892e57e632bb6b0a699b44c77");
}

// Legacy hashing removes each OP_CODESEPARATOR (0xab) from the script code, but only where it
// stands as an opcode. For example ab76ab51 is hashed as 7651, while in 5102ffab the last byte is
// data of a two-byte push and stays.
TEST(SighashTests, LegacyScriptCodeDropsSeparators)
{
    const VectorTx v;
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"ab76ab51", "79c57b40920d60f3ea638d93295ccd22c80819189e4ffa16145b82b869dea612"}, // two separators
        {"ab", "aedcea5f3e1f417e02a325a7e3e6f03c849672c6ba90f34add9fe411e25327e8"},       // nothing left
        {"5102ffab", "e24b9f2ef66593ecb0bf0858356b797a58473f692aef9f91cf88d0b87d767aae"}, // 0xab inside a push
        // Truncated pushes: the length prefix counts bytes that are not written.
        {"51ab4c", "026b3a4a8ba29c88702e40f05c39f813acbfd3dce4b6b42e8d2aa8013aee79eb"},
        {"4d0100", "2ae4fa4db5b25c2ed9fa844fe0349e60aeccf9b99f247ef5f774583d6a99e73f"},
        {"4c05aabb", "9350d83eabef3cc1c0a0501e74466b41cb39f275c5f40ffeef435abbcbafee47"},
    };
    // Input and hash type are fixed, so the script code alone makes the rows differ.
    for (const auto& c : cases) {
        EXPECT_EQ(HexOf(ComputeSignatureHash(HexAs<CScript>(c.script), v.tx, 2, SIGHASH_ALL, 0, SigVersion::BASE)), c.expected)
            << c.script;
    }
}

// Compares each hash computed through the cache with the same hash computed without one, so no
// pinned values are needed.
TEST(SighashTests, MidstateCacheGivesFreshResults)
{
    const VectorTx v;
    // One cache serves one input in one signature version, as in a checker. 0x01, 0x00 and 0x04
    // share the ALL slot; each still writes its own value.
    for (SigVersion sigversion : {SigVersion::BASE, SigVersion::WITNESS_V0}) {
        // Created inside the loop over signature versions, because the legacy and version 0
        // messages start differently and an entry from one would be wrong for the other.
        SighashMidstateCache midstate;
        // The first round fills the slots; in the second every hash type finds its slot already
        // used. Types 0x00 and 0x04 meet a filled slot in the first round, right after 0x01.
        for (int round = 0; round < 2; ++round) {
            for (int32_t hash_type : {0x01, 0x00, 0x04, 0x02, 0x81}) {
                EXPECT_EQ(ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), v.tx, 2, hash_type, 294000000, sigversion, nullptr,
                                               &midstate),
                          ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), v.tx, 2, hash_type, 294000000, sigversion));
            }
        }
    }
    // Another script code in the same slot is not served from the cache.
    SighashMidstateCache midstate;
    // Fills slot 0 with the state for P2PKH_CODE, which the next call must not pick up.
    EXPECT_EQ(ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), v.tx, 2, SIGHASH_ALL, 0, SigVersion::BASE, nullptr, &midstate),
              ComputeSignatureHash(HexAs<CScript>(P2PKH_CODE), v.tx, 2, SIGHASH_ALL, 0, SigVersion::BASE));
    // Same slot, input and hash type, but another script code. A cache that looked only at the
    // slot would return the hash for P2PKH_CODE here.
    EXPECT_EQ(ComputeSignatureHash(HexAs<CScript>("ab76ab51"), v.tx, 2, SIGHASH_ALL, 0, SigVersion::BASE, nullptr, &midstate),
              ComputeSignatureHash(HexAs<CScript>("ab76ab51"), v.tx, 2, SIGHASH_ALL, 0, SigVersion::BASE));
}

// The slot is 0 for ALL and for undefined modes, 1 for NONE and 2 for SINGLE, plus 3 when 0x80 is
// set. For example 0x82 gives 1 + 3 = 4.
TEST(SighashTests, MidstateSlots)
{
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x01), 0);
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x00), 0);
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x04), 0);
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x02), 1);
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x03), 2);
    // The unified flag does not affect the slot: 0x23 & 0x1f is 3, so it shares the slot of 0x03.
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x23), 2);
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x81), 3);
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x82), 4);
    EXPECT_EQ(SighashMidstateCache::SlotOf(0x83), 5);
}

// Pins the unified hash in all four signature versions. The hash types combine the flag 0x20 with
// a mode and optionally 0x80, so 0xa3 is 0x80 + 0x20 + 0x03.
TEST(SighashTests, UnifiedHashMatchesModel)
{
    const VectorTx v;
    // The taproot and tapscript rows leave the script code empty and describe the spend through
    // annex and leaf. The legacy and version 0 rows pass a script code and set neither.
    const struct {
        unsigned int input;
        int32_t hash_type;
        SigVersion sigversion;
        const char* code;
        bool annex;
        bool leaf;
        const char* expected;
    } cases[] = {
        {0, 0x21, SigVersion::TAPROOT, "", false, false, "dc56f7471d27ef9517c48a092386bb93de65d6a58208679e4a216dac846d115f"},
        {1, 0xa3, SigVersion::TAPROOT, "", false, false, "b09721a2cd6f2a385dbeb6355c23e6727c3fec009b730393ccb301231c96c1d7"},
        {3, 0x22, SigVersion::TAPROOT, "", true, false, "bdab0149bbf4dd8981176c8331907e85d6de2f794d847e6d81c21a32ae4bdf40"},
        {1, 0x23, SigVersion::TAPSCRIPT, "", false, true, "1af65a581cf5dc8faaca9f1f94db12a95269dad93e03ff28b5048feb33a4d731"},
        {6, 0xa1, SigVersion::TAPSCRIPT, "", true, true, "28f1fe9ba5cf78cfef09eac93be74ed2da4140493646d537cf2d7d05875cff93"},
        {2, 0x21, SigVersion::BASE, P2PKH_CODE.c_str(), false, false, "09ccd5be5a8dcf24c5461044aa5ae76d3acd3e8e59409d36332b4d0b05877590"},
        // In a legacy context 0x20 commits like ALL, as does any other mode.
        {2, 0x20, SigVersion::BASE, P2PKH_CODE.c_str(), false, false, "e53e1c86a1e106187f3bbf2cbec464a5ddf4ec7f8b52624250ef22419c69356e"},
        {2, 0x2f, SigVersion::BASE, P2PKH_CODE.c_str(), false, false, "a83562efd30e9a21f630d691dd547387e306066529bb33a4e2d45a545d9f8acb"},
        {5, 0x22, SigVersion::WITNESS_V0, P2PKH_CODE.c_str(), false, false, "494782d2b32ac2b53b21f058b0f07c48dad54c9a9b446c0ae29784044e08027e"},
        // Separators stay in the unified script code.
        {1, 0xa3, SigVersion::WITNESS_V0, "51ab52ab53", false, false, "15a36f551ecaf1285b7b19d90b1642ee33ed5492782398a7ce9942a450a26eea"},
    };
    const CTransaction finished{v.tx};
    for (const auto& c : cases) {
        // Declared const and shared by both calls below, unlike the contexts of the Schnorr hash,
        // which are written to.
        const ScriptExecContext execdata = Context(c.annex, c.leaf);
        uint256 hash;
        ASSERT_TRUE(ComputeUnifiedSignatureHash(hash, HexAs<CScript>(c.code), v.tx, c.input, c.hash_type, c.sigversion, v.txdata,
                                                &execdata, MissingDataBehavior::STOP_PROCESS))
            << c.hash_type;
        EXPECT_EQ(HexOf(hash), c.expected) << c.input << " " << c.hash_type;
        uint256 hash2;
        // The prepared hashes came from the mutable transaction. They depend only on its content,
        // so they also fit the finished copy.
        ASSERT_TRUE(ComputeUnifiedSignatureHash(hash2, HexAs<CScript>(c.code), finished, c.input, c.hash_type, c.sigversion,
                                                v.txdata, &execdata, MissingDataBehavior::STOP_PROCESS));
        EXPECT_EQ(hash2, hash);
    }
}

// Each row breaks one rule for unified hash types. A refusal must return false without stopping
// the process and must leave the output argument alone.
TEST(SighashTests, UnifiedHashRefusals)
{
    const VectorTx v;
    const ScriptExecContext execdata = KeyPathContext();
    // A recognizable nonzero value, so that clearing the output to zero on failure would be
    // noticed too.
    const uint256 untouched = HexBlob<uint256>(LEAF_HASH);
    // Modes 0 and 4 are refused here for taproot, although a legacy context accepts 0x20. The
    // value 0x121 is 0x100 + 0x21: cut to one byte it would be a valid type, so the range has to
    // be checked on the full integer.
    const struct {
        unsigned int input;
        int32_t hash_type;
        SigVersion sigversion;
    } cases[] = {
        {0, 0x01, SigVersion::TAPROOT},  // no unified flag
        {2, 0x81, SigVersion::BASE},     // no unified flag
        {0, 0x20, SigVersion::TAPROOT},  // mode 0
        {0, 0x24, SigVersion::TAPROOT},  // mode 4
        {0, 0x61, SigVersion::TAPROOT},  // bit 0x40
        {0, 0x121, SigVersion::TAPROOT}, // beyond a byte
        {3, 0x23, SigVersion::BASE},     // SINGLE without a matching output
        {5, 0xa3, SigVersion::TAPROOT},  // SINGLE without a matching output
    };
    for (const auto& c : cases) {
        // Reset for each row, so a write in one row cannot hide or cause a failure in the next.
        uint256 hash = untouched;
        EXPECT_FALSE(ComputeUnifiedSignatureHash(hash, HexAs<CScript>(P2PKH_CODE), v.tx, c.input, c.hash_type, c.sigversion,
                                                 v.txdata, &execdata, MissingDataBehavior::STOP_PROCESS))
            << c.hash_type;
        EXPECT_EQ(hash, untouched);
    }
}

TEST(SighashTests, UnifiedHashWithMissingDataFailsWithoutStopping)
{
    // A legacy-only transaction prepared without force has no taproot hashes; without spent
    // outputs not even force helps. Under either behaviour the hash fails and the process goes on.
    ThrowingChecks throwing;
    // The unsigned transaction has no witnesses, so whether the taproot hashes exist depends only
    // on force and on the spent outputs.
    CMutableTransaction tx = ParseTx(taproot_vectors::UNSIGNED_TX);
    std::vector<CTxOut> spent = VectorSpentOutputs();
    PrecomputedTransactionData unforced;
    // The outputs are moved in, so spent is not to be read after this line.
    unforced.Prepare(tx, std::move(spent), /*force=*/false);
    EXPECT_FALSE(unforced.m_taproot_ready); // no input carries a witness
    PrecomputedTransactionData no_outputs;
    no_outputs.Prepare(tx, {}, /*force=*/true);
    EXPECT_FALSE(no_outputs.m_taproot_ready);

    const ScriptExecContext execdata = KeyPathContext();
    for (const PrecomputedTransactionData* data : {&unforced, &no_outputs}) {
        for (MissingDataBehavior missing : {MissingDataBehavior::STOP_PROCESS, MissingDataBehavior::RETURN_FALSE}) {
            uint256 hash;
            // A legacy context needs no execution data, so passing nullptr is not the reason for
            // the failure; the missing prepared hashes are.
            EXPECT_FALSE(ComputeUnifiedSignatureHash(hash, HexAs<CScript>(P2PKH_CODE), tx, 2, 0x21, SigVersion::BASE, *data,
                                                     nullptr, missing));
            // Here the execution data is complete for a key path spend, which again leaves the
            // missing hashes as the only cause.
            EXPECT_FALSE(ComputeUnifiedSignatureHash(hash, CScript{}, tx, 0, 0x21, SigVersion::TAPROOT, *data, &execdata,
                                                     missing));
        }
    }

    // Forced with spent outputs, the same hash succeeds.
    PrecomputedTransactionData forced;
    // Force makes up for the absent witnesses, and the spent outputs supply the amounts and
    // scripts, so the conditions missing in the two objects above are both met.
    forced.Prepare(tx, VectorSpentOutputs(), /*force=*/true);
    uint256 hash;
    EXPECT_TRUE(ComputeUnifiedSignatureHash(hash, HexAs<CScript>(P2PKH_CODE), tx, 2, 0x21, SigVersion::BASE, forced, nullptr,
                                            MissingDataBehavior::STOP_PROCESS));
    // This is the value UnifiedHashMatchesModel pins for the signed transaction: adding signatures
    // to the inputs does not change the hash.
    EXPECT_EQ(HexOf(hash), "09ccd5be5a8dcf24c5461044aa5ae76d3acd3e8e59409d36332b4d0b05877590");

    // Taproot contexts without execution data, or tapscript without its leaf data, likewise fail.
    EXPECT_FALSE(ComputeUnifiedSignatureHash(hash, CScript{}, tx, 0, 0x21, SigVersion::TAPROOT, forced, nullptr,
                                             MissingDataBehavior::STOP_PROCESS));
    // The context settles the annex but has no leaf hash or separator position, which tapscript
    // needs and a key path spend does not.
    EXPECT_FALSE(ComputeUnifiedSignatureHash(hash, CScript{}, tx, 0, 0x21, SigVersion::TAPSCRIPT, forced, &execdata,
                                             MissingDataBehavior::STOP_PROCESS));
}

// Prepare decides from the witnesses and the spent scripts which hashes to compute. The cases move
// from no witness, through force, to a witness on input 0.
TEST(SighashTests, PrepareClassifiesInputs)
{
    ThrowingChecks throwing;
    CMutableTransaction tx = ParseTx(taproot_vectors::UNSIGNED_TX);

    // No witnesses and no force: nothing is computed.
    PrecomputedTransactionData plain;
    // Storing the outputs and computing hashes are separate steps: the outputs are marked ready
    // even though no input calls for a hash.
    plain.Prepare(tx, VectorSpentOutputs());
    EXPECT_TRUE(plain.m_spent_outputs_ready);
    EXPECT_FALSE(plain.m_v0_ready);
    EXPECT_FALSE(plain.m_taproot_ready);

    // Forced without spent outputs: witness version 0 hashes only.
    PrecomputedTransactionData forced;
    // Without the spent outputs the taproot hashes cannot be built, and force does not change
    // that.
    forced.Prepare(tx, {}, true);
    EXPECT_FALSE(forced.m_spent_outputs_ready);
    EXPECT_TRUE(forced.m_v0_ready);
    EXPECT_FALSE(forced.m_taproot_ready);

    // A witness on a taproot output makes a taproot spend; on any other output a version 0 spend.
    tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(64, 1)};
    // Input 0 spends a taproot output. Its witness is 64 bytes of 0x01, not a real signature,
    // which is enough because Prepare only classifies the input.
    PrecomputedTransactionData taproot_only;
    taproot_only.Prepare(tx, VectorSpentOutputs());
    EXPECT_TRUE(taproot_only.m_taproot_ready);
    EXPECT_FALSE(taproot_only.m_v0_ready);
    PrecomputedTransactionData without_outputs;
    // Without the spent script Prepare cannot recognize a taproot spend, so the same witness now
    // counts as version 0.
    without_outputs.Prepare(tx, {});
    EXPECT_TRUE(without_outputs.m_v0_ready);
    EXPECT_FALSE(without_outputs.m_taproot_ready);

    // Spent outputs must match the inputs one to one, and are given once.
    PrecomputedTransactionData wrong_count;
    // Two outputs are too few for this transaction. The mismatch is a caller's error and fails a
    // check instead of returning a status.
    EXPECT_THROW(wrong_count.Prepare(tx, std::vector<CTxOut>(2)), NonFatalCheckError);
    // The count is right this time, but plain already holds its spent outputs from the first call.
    EXPECT_THROW(plain.Prepare(tx, VectorSpentOutputs()), NonFatalCheckError);
}

// An index past the last input can only come from the calling code, so all three hash functions
// fail a check rather than report a refusal.
TEST(SighashTests, OutOfRangeInputIsAnInternalError)
{
    ThrowingChecks throwing;
    const VectorTx v;
    // Unlike SINGLE without a matching output, a missing input does not produce the value one.
    EXPECT_THROW(ComputeSignatureHash(CScript{}, v.tx, 9, SIGHASH_ALL, 0, SigVersion::BASE), NonFatalCheckError);
    ScriptExecContext execdata = KeyPathContext();
    uint256 hash;
    // RETURN_FALSE covers missing prepared data only; it does not turn a bad index into a plain
    // false.
    EXPECT_THROW(ComputeSchnorrSignatureHash(hash, execdata, v.tx, 9, 0, SigVersion::TAPROOT, v.txdata,
                                             MissingDataBehavior::RETURN_FALSE),
                 NonFatalCheckError);
    EXPECT_THROW(ComputeUnifiedSignatureHash(hash, CScript{}, v.tx, 9, 0x21, SigVersion::BASE, v.txdata, nullptr,
                                             MissingDataBehavior::RETURN_FALSE),
                 NonFatalCheckError);
}
