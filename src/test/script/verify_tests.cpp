// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <script/sigchecker.h>
#include <script/sighash.h>
#include <test/script/interpreter_test_util.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace script_test;

namespace {

constexpr uint32_t P2SH = SCRIPT_VERIFY_P2SH;
constexpr uint32_t WITNESS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS;
constexpr uint32_t TAPROOT = WITNESS | SCRIPT_VERIFY_TAPROOT_RULES;
constexpr uint32_t REDUCED = SCRIPT_VERIFY_REDUCED_DATA;

Bytes Sha256(std::span<const unsigned char> data)
{
    Bytes out(32);
    Sha256Hasher{}.Write(data.data(), data.size()).Finalize(out.data());
    return out;
}

Bytes Hash160(std::span<const unsigned char> data)
{
    const Bytes sha = Sha256(data);
    Bytes out(20);
    Ripemd160Hasher{}.Write(sha.data(), sha.size()).Finalize(out.data());
    return out;
}

Bytes ScriptBytes(const CScript& script) { return Bytes(script.begin(), script.end()); }

CScript PushOnly(const std::vector<Bytes>& items)
{
    CScript s;
    for (const Bytes& item : items) s.PushData(item);
    return s;
}

CScript P2shOutput(const CScript& redeem) { return Asm("HASH160 <" + Hex(Hash160(ScriptBytes(redeem))) + "> EQUAL"); }

std::string Filler(size_t n) { return std::string(2 * n, 'c'); }

/** `checks` signature checks of the stack top against a 1-byte key. */
std::string Repeat3(int checks)
{
    std::string s;
    for (int i = 0; i < checks; ++i) s += "DUP 1 CHECKSIGVERIFY ";
    return s;
}

struct Outcome {
    bool ok;
    ScriptError_t error;
};

Outcome Verify(const CScript& input, const CScript& output, const std::vector<Bytes>& witness, uint32_t flags,
               const BaseSignatureChecker& checker)
{
    WitnessStack w;
    w.stack = witness;
    ScriptError_t error = static_cast<ScriptError_t>(999);
    const bool ok = VerifyInputScript(input, output, &w, flags, checker, &error);
    return {ok, error};
}

class VerifyTest : public ::testing::Test
{
protected:
    const TestKey key1{0x11};
    const TestKey key2{0x22};
    TestChecker checker;

    Bytes Sign(const TestKey& key, const CScript& script_code, SigVersion sigversion, unsigned char hash_type = 1) const
    {
        return key.SignEcdsa(TestChecker::EcdsaMessage(script_code, sigversion, hash_type), hash_type);
    }

    void Expect(const Outcome& got, ScriptError_t expected) const
    {
        EXPECT_EQ(got.error, expected) << "got \"" << ScriptErrorText(got.error) << "\"";
        EXPECT_EQ(got.ok, expected == SCRIPT_ERROR_NONE);
    }
};

TEST_F(VerifyTest, KeyHashOutput)
{
    const CScript output = Asm("DUP HASH160 <" + Hex(Hash160(key1.Compressed())) + "> EQUALVERIFY CHECKSIG");
    const Bytes sig = Sign(key1, output, SigVersion::BASE);
    Expect(Verify(PushOnly({sig, key1.Compressed()}), output, {}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(PushOnly({sig, key2.Compressed()}), output, {}, WITNESS, checker), SCRIPT_ERROR_EQUALVERIFY_FAILED);
    Expect(Verify(PushOnly({Sign(key2, output, SigVersion::BASE), key1.Compressed()}), output, {}, WITNESS, checker),
           SCRIPT_ERROR_FALSE_RESULT);
    // Clean stack: an extra element left below.
    const CScript extra = Asm("1 <" + Hex(sig) + "> <" + Hex(key1.Compressed()) + ">");
    Expect(Verify(extra, output, {}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(extra, output, {}, WITNESS | SCRIPT_VERIFY_CLEAN_STACK, checker), SCRIPT_ERROR_UNCLEAN_STACK);
    // A witness on a non-witness spend.
    Expect(Verify(PushOnly({sig, key1.Compressed()}), output, {Bytes{0x01}}, WITNESS, checker), SCRIPT_ERROR_UNEXPECTED_WITNESS);
    Expect(Verify(PushOnly({sig, key1.Compressed()}), output, {Bytes{0x01}}, P2SH, checker), SCRIPT_ERROR_NONE);
    // Push-only input scripts.
    CScript with_nop = PushOnly({sig});
    with_nop << OP_NOP;
    with_nop.PushData(key1.Compressed());
    Expect(Verify(with_nop, output, {}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(with_nop, output, {}, WITNESS | SCRIPT_VERIFY_PUSH_ONLY_SIG, checker), SCRIPT_ERROR_SIG_NOT_PUSH_ONLY);
    // An empty stack after both scripts.
    Expect(Verify(CScript{}, Asm("DEPTH DROP"), {}, P2SH, checker), SCRIPT_ERROR_FALSE_RESULT);
    // A null error out-parameter is allowed.
    EXPECT_TRUE(VerifyInputScript(PushOnly({sig, key1.Compressed()}), output, nullptr, WITNESS, checker, nullptr));
}

TEST_F(VerifyTest, ScriptHashOutput)
{
    const CScript redeem = Asm("<" + Hex(key1.Compressed()) + "> CHECKSIG");
    const CScript output = P2shOutput(redeem);
    const Bytes sig = Sign(key1, redeem, SigVersion::BASE);
    Expect(Verify(PushOnly({sig, ScriptBytes(redeem)}), output, {}, P2SH, checker), SCRIPT_ERROR_NONE);
    // The redeem script decides: a wrong signature fails only when P2SH rules apply.
    const Bytes wrong = Sign(key2, redeem, SigVersion::BASE);
    Expect(Verify(PushOnly({wrong, ScriptBytes(redeem)}), output, {}, P2SH, checker), SCRIPT_ERROR_FALSE_RESULT);
    Expect(Verify(PushOnly({wrong, ScriptBytes(redeem)}), output, {}, 0, checker), SCRIPT_ERROR_NONE);
    // Only pushes are allowed before the redeem script.
    CScript not_push = PushOnly({sig});
    not_push << OP_NOP;
    not_push.PushData(ScriptBytes(redeem));
    Expect(Verify(not_push, output, {}, P2SH, checker), SCRIPT_ERROR_SIG_NOT_PUSH_ONLY);
    Expect(Verify(not_push, output, {}, 0, checker), SCRIPT_ERROR_NONE);
    // Errors inside the redeem script come through.
    const CScript failing = Asm("RETURN");
    Expect(Verify(PushOnly({ScriptBytes(failing)}), P2shOutput(failing), {}, P2SH, checker), SCRIPT_ERROR_OP_RETURN);
}

TEST_F(VerifyTest, ReducedDataInScriptHashSpends)
{
    // A redeem script of about 400 bytes whose own pushes stay within 256 bytes.
    const CScript redeem = Asm("<" + Filler(250) + "> DROP <" + Filler(110) + "> DROP <" + Hex(key1.Compressed()) + "> CHECKSIGVERIFY DROP 1");
    ASSERT_GT(redeem.size(), 256U);
    ASSERT_LT(redeem.size(), 520U);
    const CScript output = P2shOutput(redeem);
    const Bytes sig = Sign(key1, redeem, SigVersion::BASE);

    const CScript small_arg = PushOnly({HexBytes(Filler(10)), sig, ScriptBytes(redeem)});
    Expect(Verify(small_arg, output, {}, WITNESS | REDUCED, checker), SCRIPT_ERROR_NONE);

    const CScript big_arg = PushOnly({HexBytes(Filler(300)), sig, ScriptBytes(redeem)});
    Expect(Verify(big_arg, output, {}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(big_arg, output, {}, WITNESS | REDUCED, checker), SCRIPT_ERROR_PUSH_TOO_BIG);

    // Outside P2SH the input script itself obeys the limit.
    const CScript drop = Asm("DROP 1");
    Expect(Verify(PushOnly({HexBytes(Filler(300))}), drop, {}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(PushOnly({HexBytes(Filler(300))}), drop, {}, WITNESS | REDUCED, checker), SCRIPT_ERROR_PUSH_TOO_BIG);
    Expect(Verify(PushOnly({HexBytes(Filler(256))}), drop, {}, WITNESS | REDUCED, checker), SCRIPT_ERROR_NONE);
}

TEST_F(VerifyTest, WitnessKeyHash)
{
    const Bytes h = Hash160(key1.Compressed());
    const CScript output = Asm("0 <" + Hex(h) + ">");
    const CScript script_code = Asm("DUP HASH160 <" + Hex(h) + "> EQUALVERIFY CHECKSIG");
    const Bytes sig = Sign(key1, script_code, SigVersion::WITNESS_V0);

    Expect(Verify(CScript{}, output, {sig, key1.Compressed()}, WITNESS, checker), SCRIPT_ERROR_NONE);
    EXPECT_EQ(checker.last_script_code, script_code);
    Expect(Verify(CScript{}, output, {Sign(key1, script_code, SigVersion::BASE), key1.Compressed()}, WITNESS, checker),
           SCRIPT_ERROR_FALSE_RESULT);
    Expect(Verify(CScript{}, output, {Bytes{}, sig, key1.Compressed()}, WITNESS, checker), SCRIPT_ERROR_WITNESS_HASH_MISMATCH);
    Expect(Verify(CScript{}, output, {key1.Compressed()}, WITNESS, checker), SCRIPT_ERROR_WITNESS_HASH_MISMATCH);
    Expect(Verify(Asm("<01>"), output, {sig, key1.Compressed()}, WITNESS, checker), SCRIPT_ERROR_WITNESS_NONEMPTY_INPUT_SCRIPT);
    // Without the witness rules the program is just a true value.
    Expect(Verify(CScript{}, output, {}, P2SH, checker), SCRIPT_ERROR_NONE);
    // Uncompressed keys under the compressed-keys rule.
    const Bytes hu = Hash160(key1.Uncompressed());
    const CScript output_u = Asm("0 <" + Hex(hu) + ">");
    const Bytes sig_u = Sign(key1, Asm("DUP HASH160 <" + Hex(hu) + "> EQUALVERIFY CHECKSIG"), SigVersion::WITNESS_V0);
    Expect(Verify(CScript{}, output_u, {sig_u, key1.Uncompressed()}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, output_u, {sig_u, key1.Uncompressed()}, WITNESS | SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS, checker),
           SCRIPT_ERROR_UNCOMPRESSED_WITNESS_KEY);
}

TEST_F(VerifyTest, WitnessScriptHash)
{
    const CScript witness_script = Asm("<" + Hex(key1.Compressed()) + "> CHECKSIG");
    const CScript output = Asm("0 <" + Hex(Sha256(ScriptBytes(witness_script))) + ">");
    const Bytes sig = Sign(key1, witness_script, SigVersion::WITNESS_V0);

    Expect(Verify(CScript{}, output, {sig, ScriptBytes(witness_script)}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, output, {}, WITNESS, checker), SCRIPT_ERROR_WITNESS_EMPTY);
    Expect(Verify(CScript{}, output, {sig, ScriptBytes(Asm("1"))}, WITNESS, checker), SCRIPT_ERROR_WITNESS_HASH_MISMATCH);
    Expect(Verify(CScript{}, output, {sig, sig, ScriptBytes(witness_script)}, WITNESS, checker), SCRIPT_ERROR_UNCLEAN_STACK);
    Expect(Verify(CScript{}, output, {Bytes{}, ScriptBytes(witness_script)}, WITNESS, checker), SCRIPT_ERROR_FALSE_RESULT);
    Expect(Verify(CScript{}, Asm("0 <" + Filler(21) + ">"), {Bytes{0x01}}, WITNESS, checker), SCRIPT_ERROR_WITNESS_PROGRAM_LENGTH);

    // Element sizes: the witness script is exempt, the elements are not.
    const CScript drop = Asm("DROP 1");
    const CScript drop_out = Asm("0 <" + Hex(Sha256(ScriptBytes(drop))) + ">");
    Expect(Verify(CScript{}, drop_out, {HexBytes(Filler(520)), ScriptBytes(drop)}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, drop_out, {HexBytes(Filler(521)), ScriptBytes(drop)}, WITNESS, checker), SCRIPT_ERROR_PUSH_TOO_BIG);
    Expect(Verify(CScript{}, drop_out, {HexBytes(Filler(257)), ScriptBytes(drop)}, WITNESS | REDUCED, checker), SCRIPT_ERROR_PUSH_TOO_BIG);
    Expect(Verify(CScript{}, drop_out, {HexBytes(Filler(256)), ScriptBytes(drop)}, WITNESS | REDUCED, checker), SCRIPT_ERROR_NONE);
    const CScript long_script = Asm("<" + Filler(250) + "> DROP <" + Filler(250) + "> DROP <" + Filler(250) + "> 2DROP 1");
    const CScript long_out = Asm("0 <" + Hex(Sha256(ScriptBytes(long_script))) + ">");
    ASSERT_GT(long_script.size(), 520U);
    Expect(Verify(CScript{}, long_out, {Bytes{0x01}, ScriptBytes(long_script)}, WITNESS | REDUCED, checker), SCRIPT_ERROR_NONE);

    // 1001 elements are not refused before the script runs; the empty script leaves them all.
    const CScript empty_script;
    const CScript empty_out = Asm("0 <" + Hex(Sha256(ScriptBytes(empty_script))) + ">");
    std::vector<Bytes> many(1001, Bytes{0x01});
    many.push_back(Bytes{});
    Expect(Verify(CScript{}, empty_out, many, WITNESS, checker), SCRIPT_ERROR_UNCLEAN_STACK);
}

TEST_F(VerifyTest, WrappedWitnessPrograms)
{
    const Bytes h = Hash160(key1.Compressed());
    const CScript redeem = Asm("0 <" + Hex(h) + ">");
    const CScript output = P2shOutput(redeem);
    const Bytes sig = Sign(key1, Asm("DUP HASH160 <" + Hex(h) + "> EQUALVERIFY CHECKSIG"), SigVersion::WITNESS_V0);

    Expect(Verify(PushOnly({ScriptBytes(redeem)}), output, {sig, key1.Compressed()}, WITNESS, checker), SCRIPT_ERROR_NONE);
    // The same redeem script pushed with OP_PUSHDATA1.
    CScript long_push = Asm("0x4c16");
    long_push.Insert(long_push.end(), redeem.begin(), redeem.end());
    Expect(Verify(long_push, output, {sig, key1.Compressed()}, WITNESS, checker), SCRIPT_ERROR_WITNESS_INPUT_SCRIPT_NOT_REDEEM_ONLY);
    CScript extra = Asm("1");
    extra.PushData(ScriptBytes(redeem));
    Expect(Verify(extra, output, {sig, key1.Compressed()}, WITNESS, checker), SCRIPT_ERROR_WITNESS_INPUT_SCRIPT_NOT_REDEEM_ONLY);
    Expect(Verify(PushOnly({ScriptBytes(redeem)}), output, {Bytes{}, key1.Compressed()}, WITNESS, checker), SCRIPT_ERROR_FALSE_RESULT);

    // Version 1 with 32 bytes inside P2SH is no taproot output: an unknown program.
    const CScript v1 = Asm("1 <" + Filler(32) + ">");
    Expect(Verify(PushOnly({ScriptBytes(v1)}), P2shOutput(v1), {Bytes{0x01}}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(PushOnly({ScriptBytes(v1)}), P2shOutput(v1), {Bytes{0x01}}, TAPROOT | SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS, checker),
           SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION);
}

TEST_F(VerifyTest, UnknownProgramsAndAnchors)
{
    const uint32_t reject = TAPROOT | SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS;
    const CScript v2 = Asm("2 <" + Filler(32) + ">");
    Expect(Verify(CScript{}, v2, {Bytes{0x01}}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, v2, {}, reject, checker), SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION);
    const CScript v1_short = Asm("1 <" + Filler(20) + ">");
    Expect(Verify(CScript{}, v1_short, {}, reject, checker), SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION);

    const CScript anchor = Asm("0x51024e73");
    Expect(Verify(CScript{}, anchor, {}, reject, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, anchor, {Bytes{0x01}}, reject, checker), SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION);
    Expect(Verify(CScript{}, anchor, {Bytes{0x01}}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    // Wrapped in P2SH the anchor program gets no exemption.
    Expect(Verify(PushOnly({ScriptBytes(anchor)}), P2shOutput(anchor), {}, reject, checker), SCRIPT_ERROR_UPGRADABLE_WITNESS_VERSION);
}

// ---- Taproot ----

/** Builds taproot outputs and spends independently of the code under test (libsecp256k1 hashes). */
struct TaprootTree {
    static Bytes LeafHash(unsigned char version, const CScript& script)
    {
        Bytes msg{version};
        EXPECT_LT(script.size(), 253U);
        msg.push_back(static_cast<unsigned char>(script.size()));
        msg.insert(msg.end(), script.begin(), script.end());
        const auto h = TaggedHash("TapLeaf", msg);
        return Bytes(h.begin(), h.end());
    }
    static Bytes Branch(const Bytes& a, const Bytes& b)
    {
        Bytes msg = a < b ? a : b;
        const Bytes& second = a < b ? b : a;
        msg.insert(msg.end(), second.begin(), second.end());
        const auto h = TaggedHash("TapBranch", msg);
        return Bytes(h.begin(), h.end());
    }
};

class TaprootTest : public VerifyTest
{
protected:
    /** A script-path spend of `leaf` at the end of a path of `path` sibling nodes. */
    struct ScriptSpend {
        CScript output;
        Bytes control;
        Bytes leaf_hash;
    };

    ScriptSpend Build(const CScript& leaf, unsigned char leaf_version, const std::vector<Bytes>& path) const
    {
        ScriptSpend spend;
        spend.leaf_hash = TaprootTree::LeafHash(leaf_version, leaf);
        Bytes node = spend.leaf_hash;
        for (const Bytes& sibling : path) node = TaprootTree::Branch(node, sibling);
        int parity = 0;
        secp256k1_keypair tweaked;
        const Bytes output_key = key1.TweakedOutputKey(node.data(), parity, tweaked);
        spend.output = Asm("1 <" + Hex(output_key) + ">");
        spend.control.push_back(static_cast<unsigned char>(leaf_version | parity));
        spend.control.insert(spend.control.end(), key1.XOnly().begin(), key1.XOnly().end());
        for (const Bytes& sibling : path) spend.control.insert(spend.control.end(), sibling.begin(), sibling.end());
        return spend;
    }

    static std::vector<Bytes> Siblings(size_t n)
    {
        std::vector<Bytes> path;
        for (size_t i = 0; i < n; ++i) path.push_back(Bytes(32, static_cast<unsigned char>(0x40 + i)));
        return path;
    }

    Bytes TapscriptSig(const TestKey& key, const Bytes& leaf_hash, uint32_t codesep = 0xFFFFFFFF) const
    {
        const uint256 leaf{std::span<const unsigned char, 32>{leaf_hash.data(), 32}};
        return key.SignSchnorr(TestChecker::SchnorrMessage(SigVersion::TAPSCRIPT, 0, codesep, &leaf));
    }
};

TEST_F(TaprootTest, KeyPath)
{
    int parity = 0;
    secp256k1_keypair tweaked;
    const Bytes output_key = key1.TweakedOutputKey(nullptr, parity, tweaked);
    const CScript output = Asm("1 <" + Hex(output_key) + ">");
    const Bytes sig = key1.SignSchnorr(TestChecker::SchnorrMessage(SigVersion::TAPROOT, 0, 0xFFFFFFFF, nullptr), 0, &tweaked);

    Expect(Verify(CScript{}, output, {sig}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    EXPECT_FALSE(checker.last_annex_present);
    Bytes bad = sig;
    bad[0] ^= 1;
    Expect(Verify(CScript{}, output, {bad}, TAPROOT, checker), SCRIPT_ERROR_SCHNORR_SIG_INVALID);
    Expect(Verify(CScript{}, output, {}, TAPROOT, checker), SCRIPT_ERROR_WITNESS_EMPTY);
    // Without the taproot rules anything goes.
    Expect(Verify(CScript{}, output, {bad}, WITNESS, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, output, {}, WITNESS, checker), SCRIPT_ERROR_NONE);
    // The unified bit reaches the checker.
    Verify(CScript{}, output, {sig}, TAPROOT | SCRIPT_VERIFY_UNIFIED_SIGHASH, checker);
    EXPECT_EQ(checker.last_unified, 1);

    // An annex: refused under the reduced-data rules, otherwise hashed into the context.
    const Bytes annex{0x50, 0x01, 0x02};
    Expect(Verify(CScript{}, output, {sig, annex}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    EXPECT_TRUE(checker.last_annex_present);
    Expect(Verify(CScript{}, output, {sig, annex}, TAPROOT | REDUCED, checker), SCRIPT_ERROR_PUSH_TOO_BIG);
    // A single element starting with 0x50 is a signature, not an annex.
    Expect(Verify(CScript{}, output, {annex}, TAPROOT | REDUCED, checker), SCRIPT_ERROR_SCHNORR_SIG_SIZE);
}

TEST_F(TaprootTest, ScriptPath)
{
    const CScript leaf = Asm("<" + Hex(key2.XOnly()) + "> CHECKSIG");
    const ScriptSpend spend = Build(leaf, 0xc0, Siblings(2));
    const Bytes sig = TapscriptSig(key2, spend.leaf_hash);

    Expect(Verify(CScript{}, spend.output, {sig, ScriptBytes(leaf), spend.control}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, spend.output, {Bytes{}, ScriptBytes(leaf), spend.control}, TAPROOT, checker), SCRIPT_ERROR_FALSE_RESULT);
    // A wrong parity, internal key or path breaks the commitment.
    for (size_t pos : {size_t{0}, size_t{5}, size_t{40}}) {
        Bytes control = spend.control;
        control[pos] ^= 1;
        Expect(Verify(CScript{}, spend.output, {sig, ScriptBytes(leaf), control}, TAPROOT, checker), SCRIPT_ERROR_WITNESS_HASH_MISMATCH);
    }
    // Another leaf script under the same control block.
    Expect(Verify(CScript{}, spend.output, {sig, ScriptBytes(Asm("1")), spend.control}, TAPROOT, checker), SCRIPT_ERROR_WITNESS_HASH_MISMATCH);
    // Control block sizes.
    Bytes odd = spend.control;
    odd.push_back(0);
    Expect(Verify(CScript{}, spend.output, {sig, ScriptBytes(leaf), odd}, TAPROOT, checker), SCRIPT_ERROR_CONTROL_BLOCK_SIZE);
    Expect(Verify(CScript{}, spend.output, {sig, ScriptBytes(leaf), Bytes(32, 0xc0)}, TAPROOT, checker), SCRIPT_ERROR_CONTROL_BLOCK_SIZE);
    Expect(Verify(CScript{}, spend.output, {sig, ScriptBytes(leaf), Bytes(34, 0xc0)}, TAPROOT, checker), SCRIPT_ERROR_CONTROL_BLOCK_SIZE);
    // An annex behind the control block.
    Expect(Verify(CScript{}, spend.output, {sig, ScriptBytes(leaf), spend.control, Bytes{0x50}}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, spend.output, {sig, ScriptBytes(leaf), spend.control, Bytes{0x50}}, TAPROOT | REDUCED, checker),
           SCRIPT_ERROR_PUSH_TOO_BIG);
}

TEST_F(TaprootTest, ControlBlockLimitUnderReducedData)
{
    const CScript leaf = Asm("1");
    const ScriptSpend seven = Build(leaf, 0xc0, Siblings(7));
    ASSERT_EQ(seven.control.size(), 257U);
    Expect(Verify(CScript{}, seven.output, {ScriptBytes(leaf), seven.control}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, seven.output, {ScriptBytes(leaf), seven.control}, TAPROOT | REDUCED, checker), SCRIPT_ERROR_NONE);

    const ScriptSpend eight = Build(leaf, 0xc0, Siblings(8));
    ASSERT_EQ(eight.control.size(), 289U);
    Expect(Verify(CScript{}, eight.output, {ScriptBytes(leaf), eight.control}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, eight.output, {ScriptBytes(leaf), eight.control}, TAPROOT | REDUCED, checker), SCRIPT_ERROR_CONTROL_BLOCK_SIZE);

    const ScriptSpend deepest = Build(leaf, 0xc0, Siblings(128));
    ASSERT_EQ(deepest.control.size(), 4129U);
    Expect(Verify(CScript{}, deepest.output, {ScriptBytes(leaf), deepest.control}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Bytes too_deep = deepest.control;
    too_deep.insert(too_deep.end(), 32, 0x01);
    Expect(Verify(CScript{}, deepest.output, {ScriptBytes(leaf), too_deep}, TAPROOT, checker), SCRIPT_ERROR_CONTROL_BLOCK_SIZE);
}

TEST_F(TaprootTest, LeafVersionsAndOpSuccess)
{
    const CScript leaf = Asm("RETURN");
    const ScriptSpend other_version = Build(leaf, 0xc2, {});
    Expect(Verify(CScript{}, other_version.output, {ScriptBytes(leaf), other_version.control}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, other_version.output, {ScriptBytes(leaf), other_version.control},
                  TAPROOT | SCRIPT_VERIFY_REJECT_UPGRADABLE_TAPROOT_VERSION, checker),
           SCRIPT_ERROR_UPGRADABLE_TAPROOT_VERSION);

    // OP_SUCCESS settles the script even behind OP_RETURN, and skips the element checks.
    for (const char* text : {"RETURN 0x50", "0x50", "0 IF 0x62 ENDIF", "RETURN 0xfe", "CAT", "0xbb"}) {
        SCOPED_TRACE(text);
        const CScript success = Asm(text);
        const ScriptSpend s = Build(success, 0xc0, {});
        Expect(Verify(CScript{}, s.output, {HexBytes(Filler(600)), ScriptBytes(success), s.control}, TAPROOT, checker), SCRIPT_ERROR_NONE);
        Expect(Verify(CScript{}, s.output, {ScriptBytes(success), s.control}, TAPROOT | SCRIPT_VERIFY_REJECT_OP_SUCCESS, checker),
               SCRIPT_ERROR_OP_SUCCESS);
    }
    // A malformed operation before the success opcode fails.
    const CScript malformed = Asm("0x4cff50");
    const ScriptSpend m = Build(malformed, 0xc0, {});
    Expect(Verify(CScript{}, m.output, {ScriptBytes(malformed), m.control}, TAPROOT, checker), SCRIPT_ERROR_BAD_OPCODE);
    // OP_INVALIDOPCODE is no success opcode.
    const CScript invalid = Asm("0xff");
    const ScriptSpend inv = Build(invalid, 0xc0, {});
    Expect(Verify(CScript{}, inv.output, {ScriptBytes(invalid), inv.control}, TAPROOT, checker), SCRIPT_ERROR_BAD_OPCODE);
}

TEST_F(TaprootTest, TapscriptElementAndStackLimits)
{
    const CScript leaf = Asm("DEPTH 1000 NUMEQUAL NIP");
    const ScriptSpend spend = Build(leaf, 0xc0, {});
    std::vector<Bytes> elements(1000, Bytes{0x01});
    std::vector<Bytes> witness = elements;
    witness.push_back(ScriptBytes(leaf));
    witness.push_back(spend.control);
    Expect(Verify(CScript{}, spend.output, witness, TAPROOT, checker), SCRIPT_ERROR_STACK_TOO_BIG); // 1001 after DEPTH

    const CScript drop_all = Asm("1");
    const ScriptSpend s2 = Build(drop_all, 0xc0, {});
    std::vector<Bytes> many(1001, Bytes{});
    many.push_back(ScriptBytes(drop_all));
    many.push_back(s2.control);
    Expect(Verify(CScript{}, s2.output, many, TAPROOT, checker), SCRIPT_ERROR_STACK_TOO_BIG);

    const CScript drop = Asm("DROP 1");
    const ScriptSpend s3 = Build(drop, 0xc0, {});
    Expect(Verify(CScript{}, s3.output, {HexBytes(Filler(520)), ScriptBytes(drop), s3.control}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, s3.output, {HexBytes(Filler(521)), ScriptBytes(drop), s3.control}, TAPROOT, checker), SCRIPT_ERROR_PUSH_TOO_BIG);
    Expect(Verify(CScript{}, s3.output, {HexBytes(Filler(257)), ScriptBytes(drop), s3.control}, TAPROOT | REDUCED, checker),
           SCRIPT_ERROR_PUSH_TOO_BIG);
    // Executed conditionals under the reduced-data rules.
    const CScript cond = Asm("IF 1 ENDIF");
    const ScriptSpend s4 = Build(cond, 0xc0, {});
    Expect(Verify(CScript{}, s4.output, {Bytes{0x01}, ScriptBytes(cond), s4.control}, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, s4.output, {Bytes{0x01}, ScriptBytes(cond), s4.control}, TAPROOT | REDUCED, checker),
           SCRIPT_ERROR_TAPSCRIPT_NONMINIMAL_IF);
}

TEST_F(TaprootTest, SignatureBudgetFollowsWitnessSize)
{
    // Checks with a 1-byte key (an unknown key type) are charged like real ones.
    auto make = [&](int checks, size_t& witness_size) {
        for (size_t pad = 1; pad < 200; ++pad) {
            CScript leaf = Asm(Repeat3(checks) + "<" + Filler(pad) + "> 2DROP 1");
            const ScriptSpend s = Build(leaf, 0xc0, {});
            const std::vector<Bytes> witness{Bytes{0x01}, ScriptBytes(leaf), s.control};
            size_t size = 1;
            for (const Bytes& e : witness) size += (e.size() < 253 ? 1 : 3) + e.size();
            if (size == 200) {
                witness_size = size;
                return std::make_pair(s.output, witness);
            }
        }
        ADD_FAILURE() << "no padding gives 200 bytes";
        return std::make_pair(CScript{}, std::vector<Bytes>{});
    };
    size_t size5 = 0, size6 = 0;
    const auto [out5, wit5] = make(5, size5);
    const auto [out6, wit6] = make(6, size6);
    ASSERT_EQ(size5, 200U);
    ASSERT_EQ(size6, 200U);
    // Budget 200 + 50: five checks of 50 fit, the sixth does not.
    Expect(Verify(CScript{}, out5, wit5, TAPROOT, checker), SCRIPT_ERROR_NONE);
    Expect(Verify(CScript{}, out6, wit6, TAPROOT, checker), SCRIPT_ERROR_VALIDATION_WEIGHT);
    Expect(Verify(CScript{}, out5, wit5, TAPROOT | SCRIPT_VERIFY_REJECT_UPGRADABLE_KEY_TYPE, checker), SCRIPT_ERROR_UPGRADABLE_PUBKEY_TYPE);
}

TEST(TaprootHashTest, HashesMatchIndependentTaggedHashes)
{
    const CScript leaf = Asm("1 2 ADD");
    const uint256 got = TaprootLeafHash(0xc0, std::span<const unsigned char>{leaf.data(), leaf.size()});
    EXPECT_EQ(Hex(got), Hex(TaprootTree::LeafHash(0xc0, leaf)));

    const Bytes a(32, 0x01), b(32, 0x02);
    EXPECT_EQ(Hex(TaprootBranchHash(a, b)), Hex(TaprootTree::Branch(a, b)));
    EXPECT_EQ(Hex(TaprootBranchHash(b, a)), Hex(TaprootTree::Branch(a, b))); // order does not matter
    // Of two strings where one is a prefix of the other, the shorter goes first.
    const Bytes shorter{0x05}, longer{0x05, 0x00};
    Bytes msg = shorter;
    msg.insert(msg.end(), longer.begin(), longer.end());
    const auto expected = TaggedHash("TapBranch", msg);
    EXPECT_EQ(Hex(TaprootBranchHash(longer, shorter)), Hex(expected));

    Bytes control(33, 0xc0);
    control.insert(control.end(), a.begin(), a.end());
    control.insert(control.end(), b.begin(), b.end());
    const Bytes leaf_hash = TaprootTree::LeafHash(0xc0, leaf);
    const uint256 leaf_blob{std::span<const unsigned char, 32>{leaf_hash.data(), 32}};
    EXPECT_EQ(Hex(TaprootMerkleRootFromControl(control, leaf_blob)), Hex(TaprootTree::Branch(TaprootTree::Branch(leaf_hash, a), b)));
}

TEST(WitnessSigOpsTest, Counts)
{
    const TestKey key{0x11};
    const Bytes h = Hash160(key.Compressed());
    const CScript p2wpkh = Asm("0 <" + Hex(h) + ">");
    const CScript multisig = Asm("2 <" + Hex(key.Compressed()) + "> <" + Hex(key.Compressed()) + "> <" + Hex(key.Compressed()) + "> 3 CHECKMULTISIG");
    const CScript p2wsh = Asm("0 <" + Hex(Sha256(ScriptBytes(multisig))) + ">");
    WitnessStack wsh_witness;
    wsh_witness.stack = {Bytes{}, ScriptBytes(multisig)};
    WitnessStack empty;

    EXPECT_EQ(CountWitnessSignatureOps(CScript{}, p2wpkh, &empty, WITNESS), 1U);
    EXPECT_EQ(CountWitnessSignatureOps(CScript{}, p2wpkh, nullptr, WITNESS), 1U);
    EXPECT_EQ(CountWitnessSignatureOps(CScript{}, p2wpkh, &empty, P2SH), 0U);
    EXPECT_EQ(CountWitnessSignatureOps(CScript{}, p2wsh, &wsh_witness, WITNESS), 3U);
    EXPECT_EQ(CountWitnessSignatureOps(CScript{}, p2wsh, &empty, WITNESS), 0U);
    EXPECT_EQ(CountWitnessSignatureOps(CScript{}, Asm("1 <" + Filler(32) + ">"), &wsh_witness, WITNESS), 0U);

    const CScript wrapped = PushOnly({ScriptBytes(p2wpkh)});
    EXPECT_EQ(CountWitnessSignatureOps(wrapped, P2shOutput(p2wpkh), &empty, WITNESS), 1U);
    CScript not_push = Asm("NOP");
    not_push.PushData(ScriptBytes(p2wpkh));
    EXPECT_EQ(CountWitnessSignatureOps(not_push, P2shOutput(p2wpkh), &empty, WITNESS), 0U);
    // The last push must be the program: a small-number opcode pushes no script.
    CScript ends_with_one = wrapped;
    ends_with_one << OP_1;
    EXPECT_EQ(CountWitnessSignatureOps(ends_with_one, P2shOutput(p2wpkh), &empty, WITNESS), 0U);

    EXPECT_EQ(CountProgramSignatureOps(0, Bytes(20, 0), empty), 1U);
    EXPECT_EQ(CountProgramSignatureOps(0, Bytes(32, 0), wsh_witness), 3U);
    EXPECT_EQ(CountProgramSignatureOps(1, Bytes(32, 0), wsh_witness), 0U);
    EXPECT_EQ(CountProgramSignatureOps(0, Bytes(21, 0), wsh_witness), 0U);
}

// ---- Whole transactions, through the transaction checker and the signature hashes ----

class TransactionVerifyTest : public ::testing::Test
{
protected:
    static constexpr CAmount AMOUNT = 100000;
    static constexpr uint32_t STANDARD = 0x3FFFDF;               // every rule but bit 5 and bit 22
    static constexpr uint32_t STANDARD_UNIFIED = 0x7FFFDF;       // the same with the unified hash
    const TestKey key{0x44};

    static CMutableTransaction Spending()
    {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint{Txid{}, 3});
        tx.vout.emplace_back(AMOUNT - 500, Asm("RETURN"));
        return tx;
    }

    Outcome Check(const CMutableTransaction& mtx, const CScript& output, uint32_t flags) const
    {
        const CTransaction tx{mtx};
        PrecomputedTransactionData txdata;
        txdata.Prepare(tx, {CTxOut{AMOUNT, output}}, true);
        const GenericTransactionSignatureChecker<CTransaction> checker{&tx, 0, AMOUNT, txdata, MissingDataBehavior::STOP_PROCESS};
        ScriptError_t error = static_cast<ScriptError_t>(999);
        const bool ok = VerifyInputScript(tx.vin[0].scriptSig, output, &tx.vin[0].scriptWitness, flags, checker, &error);
        return {ok, error};
    }

    static void Expect(const Outcome& got, ScriptError_t expected)
    {
        EXPECT_EQ(got.error, expected) << "got \"" << ScriptErrorText(got.error) << "\"";
        EXPECT_EQ(got.ok, expected == SCRIPT_ERROR_NONE);
    }
};

TEST_F(TransactionVerifyTest, WitnessKeyHashWithEachHashScheme)
{
    const Bytes h = Hash160(key.Compressed());
    const CScript output = Asm("0 <" + Hex(h) + ">");
    const CScript script_code = Asm("DUP HASH160 <" + Hex(h) + "> EQUALVERIFY CHECKSIG");
    CMutableTransaction mtx = Spending();
    PrecomputedTransactionData signing;
    signing.Prepare(mtx, {CTxOut{AMOUNT, output}}, true);

    const uint256 legacy_hash = ComputeSignatureHash(script_code, mtx, 0, SIGHASH_ALL, AMOUNT, SigVersion::WITNESS_V0, &signing);
    mtx.vin[0].scriptWitness.stack = {key.SignEcdsa(std::span<const unsigned char, 32>{legacy_hash.begin(), 32}, SIGHASH_ALL), key.Compressed()};
    Expect(Check(mtx, output, STANDARD), SCRIPT_ERROR_NONE);
    Expect(Check(mtx, output, STANDARD_UNIFIED), SCRIPT_ERROR_NONE);

    // Changing what the signature commits to breaks it; under the null-fail rule that is an error.
    CMutableTransaction changed = mtx;
    changed.vout[0].nValue -= 1;
    Expect(Check(changed, output, WITNESS), SCRIPT_ERROR_FALSE_RESULT);
    Expect(Check(changed, output, STANDARD), SCRIPT_ERROR_NONNULL_FAILED_SIG);

    // A signature over the unified hash carries hash type 0x21 and counts only under bit 22.
    uint256 unified_hash;
    ASSERT_TRUE(ComputeUnifiedSignatureHash(unified_hash, script_code, mtx, 0, SIGHASH_ALL | SIGHASH_UNIFIED, SigVersion::WITNESS_V0,
                                            signing, nullptr, MissingDataBehavior::RETURN_FALSE));
    CMutableTransaction unified = mtx;
    unified.vin[0].scriptWitness.stack[0] = key.SignEcdsa(std::span<const unsigned char, 32>{unified_hash.begin(), 32}, SIGHASH_ALL | SIGHASH_UNIFIED);
    Expect(Check(unified, output, STANDARD_UNIFIED), SCRIPT_ERROR_NONE);
    Expect(Check(unified, output, STANDARD), SCRIPT_ERROR_UNIFIED_SIGHASH_INACTIVE);
}

TEST_F(TransactionVerifyTest, TaprootKeyPath)
{
    int parity = 0;
    secp256k1_keypair tweaked;
    const Bytes output_key = key.TweakedOutputKey(nullptr, parity, tweaked);
    const CScript output = Asm("1 <" + Hex(output_key) + ">");
    CMutableTransaction mtx = Spending();
    PrecomputedTransactionData signing;
    signing.Prepare(mtx, {CTxOut{AMOUNT, output}}, true);
    ScriptExecContext execdata;
    execdata.m_annex_init = true;
    uint256 hash;
    ASSERT_TRUE(ComputeSchnorrSignatureHash(hash, execdata, mtx, 0, SIGHASH_DEFAULT, SigVersion::TAPROOT, signing,
                                            MissingDataBehavior::RETURN_FALSE));
    const Bytes sig = key.SignSchnorr(std::span<const unsigned char, 32>{hash.begin(), 32}, 0, &tweaked);
    mtx.vin[0].scriptWitness.stack = {sig};
    Expect(Check(mtx, output, STANDARD), SCRIPT_ERROR_NONE);

    CMutableTransaction changed = mtx;
    changed.nLockTime = 1;
    Expect(Check(changed, output, STANDARD), SCRIPT_ERROR_SCHNORR_SIG_INVALID);
    CMutableTransaction explicit_default = mtx;
    explicit_default.vin[0].scriptWitness.stack[0].push_back(0x00);
    Expect(Check(explicit_default, output, STANDARD), SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE);
    CMutableTransaction short_sig = mtx;
    short_sig.vin[0].scriptWitness.stack[0].pop_back();
    Expect(Check(short_sig, output, STANDARD), SCRIPT_ERROR_SCHNORR_SIG_SIZE);
}

} // namespace
