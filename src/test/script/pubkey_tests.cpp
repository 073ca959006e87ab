// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pubkey.h>

#include <streams.h>
#include <test/lib/hex.h>
#include <test/script/taproot_vectors.h>
#include <test/script/vector_util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace {

// Generator point G: its compressed and uncompressed encodings and HASH160 (the key of the P2PKH
// output spent by input 2 of the BIP 341 vector transaction).
const std::string G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
// The same x as the compressed form, followed by y. The last byte of y is b8, an even number, so
// the compressed header of this point is 02 and its matching hybrid header is 06.
const std::string G_UNCOMPRESSED = "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                                   "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
const std::string G_HASH160 = "751e76e8199196d454941c45d1b3a323f1433bd6";

// From test/models/pubkey_vectors.py: a signature with a fixed nonce by the key 0x11..11.
const std::string SIG_HASH = "53401d2dc8c1bc988be971c6682591ba8b4adb3fea5af5a3fbdfb12fac06bbe2";
// The first byte, 46, is below 80 hex, so DER stores R in exactly 32 bytes (length 20 hex) without
// a leading zero.
const std::string SIG_R = "466d7fcae563e5cb09a0d1870bb580344804617879a14949cf22285f1bae3f27";
const std::string SIG_S = "486ead5836bfd0044c97484d1639a8f005b4c4d3805cf8824cb6735e3176331f";
// The group order minus SIG_S. It starts with b7, whose top bit would make a DER integer negative,
// so a zero byte goes in front and the encoded length grows to 33 bytes.
const std::string SIG_S_HIGH = "00b79152a7c9402ffbb368b7b2e9c6570eb4fa18132eeba7b9731beb2e9ec00e22";
// The header is 03 because y, seen in the uncompressed form below, ends in c1 and is odd.
const std::string KEY_COMPRESSED = "034f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa";
const std::string KEY_UNCOMPRESSED = "044f355bdcb7cc0af728ef3cceb9615d90684bb5b2ca5f859ab0f0b704075871aa"
                                     "385b6b1b8ead809ca67454d9683fcf2ba03456d6fe2c4abe2b07f0fbdbb2f1c1";
// Selects which of the candidate keys recovery returns for this R and S. It must stay in step with
// SIG_R and SIG_S, as the compact header byte is computed from it.
const int SIG_RECID = 1;

// Strict DER: 44 hex is 68, the sum of two 2-byte integer headers and two 32-byte values. The
// loose and broken encodings in the parsing test are variations on this layout.
std::string DerLow() { return "30440220" + SIG_R + "0220" + SIG_S; }

// Does not check its input: a wrong length or header gives an invalid key rather than an error,
// and several tests rely on that.
CPubKey KeyOf(const std::string& hex) { return CPubKey{HexBytes(hex)}; }

// The two flags are separate so that a rejected key can be told from a rejected signature. A row
// with key_invalid set must have valid unset, since no signature verifies under such a key.
struct Bip340Row {
    // Printed when a check fails; it does not select anything.
    int index;
    const char* pubkey;
    const char* msg;
    const char* sig;
    bool valid;
    bool key_invalid;
};

// BIP 340 verification vectors with 32-byte messages.
const Bip340Row BIP340_ROWS[] = {
    {0, "F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9",
     "0000000000000000000000000000000000000000000000000000000000000000",
     "E907831F80848D1069A5371B402410364BDF1C5F8307B0084C55F1CE2DCA821525F66A4A85EA8B71E482A74F382D2CE5EBEEE8FDB2172F477DF4900D310536C0", true, false},
    {1, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "6896BD60EEAE296DB48A229FF71DFE071BDE413E6D43F917DC8DCF8C78DE33418906D11AC976ABCCB20B091292BFF4EA897EFCB639EA871CFA95F6DE339E4B0A", true, false},
    {2, "DD308AFEC5777E13121FA72B9CC1B7CC0139715309B086C960E18FD969774EB8",
     "7E2D58D8B3BCDF1ABADEC7829054F90DDA9805AAB56C77333024B9D0A508B75C",
     "5831AAEED7B44BB74E5EAB94BA9D4294C49BCF2A60728D8B4C200F50DD313C1BAB745879A5AD954A72C45A91C3A51D3C7ADEA98D82F8481E0E1E03674A6F3FB7", true, false},
    {3, "25D1DFF95105F5253C4022F628A996AD3A0D95FBF21D468A1B33F8C160D8F517",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
     "7EB0509757E246F19449885651611CB965ECC1A187DD51B64FDA1EDC9637D5EC97582B9CB13DB3933705B32BA982AF5AF25FD78881EBB32771FC5922EFC66EA3", true, false},
    {4, "D69C3509BB99E412E68B0FE8544E72837DFA30746D8BE2AA65975F29D22DC7B9",
     "4DF3C3F68FCC83B27E9D42C90431A72499F17875C81A599B566C9889B9696703",
     "00000000000000000000003B78CE563F89A0ED9414F5AA28AD0D96D6795F9C6376AFB1548AF603B3EB45C9F8207DEE1060CB71C04E80F593060B07D28308D7F4", true, false},
    {5, "EEFDEA4CDB677750A420FEE807EACF21EB9898AE79B9768766E4FAA04A2D4A34",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "6CFF5C3BA86C69EA4B7376F31A9BCB4F74C1976089B2D9963DA2E5543E17776969E89B4C5564D00349106B8497785DD7D1D713A8AE82B32FA79D5F7FC407D39B", false, true},
    {6, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "FFF97BD5755EEEA420453A14355235D382F6472F8568A18B2F057A14602975563CC27944640AC607CD107AE10923D9EF7A73C643E166BE5EBEAFA34B1AC553E2", false, false},
    {7, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "1FA62E331EDBC21C394792D2AB1100A7B432B013DF3F6FF4F99FCB33E0E1515F28890B3EDB6E7189B630448B515CE4F8622A954CFE545735AAEA5134FCCDB2BD", false, false},
    {8, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "6CFF5C3BA86C69EA4B7376F31A9BCB4F74C1976089B2D9963DA2E5543E177769961764B3AA9B2FFCB6EF947B6887A226E8D7C93E00C5ED0C1834FF0D0C2E6DA6", false, false},
    {9, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "0000000000000000000000000000000000000000000000000000000000000000123DDA8328AF9C23A94C1FEECFD123BA4FB73476F0D594DCB65C6425BD186051", false, false},
    {10, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "00000000000000000000000000000000000000000000000000000000000000017615FBAF5AE28864013C099742DEADB4DBA87F11AC6754F93780D5A1837CF197", false, false},
    {11, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "4A298DACAE57395A15D0795DDBFD1DCB564DA82B0F269BC70A74F8220429BA1D69E89B4C5564D00349106B8497785DD7D1D713A8AE82B32FA79D5F7FC407D39B", false, false},
    {12, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F69E89B4C5564D00349106B8497785DD7D1D713A8AE82B32FA79D5F7FC407D39B", false, false},
    {13, "DFF1D77F2A671C5F36183726DB2341BE58FEAE1DA2DECED843240F7B502BA659",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "6CFF5C3BA86C69EA4B7376F31A9BCB4F74C1976089B2D9963DA2E5543E177769FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141", false, false},
    {14, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC30",
     "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89",
     "6CFF5C3BA86C69EA4B7376F31A9BCB4F74C1976089B2D9963DA2E5543E17776969E89B4C5564D00349106B8497785DD7D1D713A8AE82B32FA79D5F7FC407D39B", false, true},
};

} // namespace

// Validity here means that the header byte and the length agree. Whether the bytes describe a
// curve point is a separate question, which the ParsesOnCurve test covers.
TEST(PubKeyTests, LengthFollowsHeaderByte)
{
    EXPECT_FALSE(CPubKey{}.IsValid());
    EXPECT_EQ(CPubKey{}.size(), 0U);
    const auto g = HexBytes(G_COMPRESSED);
    EXPECT_TRUE(CPubKey{g}.IsCompressed());
    EXPECT_EQ(CPubKey{HexBytes(G_UNCOMPRESSED)}.size(), 65U);

    // A header that does not match the length, an unknown header and an empty range are invalid.
    std::vector<unsigned char> wrong = g;
    // Still 33 bytes, but 04 calls for 65.
    wrong[0] = 0x04;
    EXPECT_FALSE(CPubKey{wrong}.IsValid());
    // 05 belongs to no key form, whatever the length.
    wrong[0] = 0x05;
    EXPECT_FALSE(CPubKey{wrong}.IsValid());
    EXPECT_FALSE(CPubKey{std::vector<unsigned char>{}}.IsValid());
    // Both hybrid headers are tried on the same point. Its y is even, so 07 states the wrong
    // parity, and IsValid still accepts it because it does not look at y.
    for (unsigned char header : {0x06, 0x07}) {
        std::vector<unsigned char> hybrid = HexBytes(G_UNCOMPRESSED);
        hybrid[0] = header;
        EXPECT_TRUE(CPubKey{hybrid}.IsValid());
    }
}

TEST(PubKeyTests, KeyIdIsHash160)
{
    // The temporary id lives until the end of the full expression, so the span over its 20 bytes
    // stays usable while HexStrOf runs. Storing that span in a variable would leave it dangling.
    EXPECT_EQ(HexStrOf(std::span<const unsigned char>{KeyOf(G_COMPRESSED).GetKeyId().begin(), 20}), G_HASH160);
}

// For x = 5 the curve equation needs y squared = 125 + 7 = 132, which has no solution in the
// field. That key has a proper header and 33 bytes, so it passes IsValid and fails only here.
TEST(PubKeyTests, ParsesOnCurve)
{
    EXPECT_TRUE(KeyOf(G_COMPRESSED).ParsesOnCurve());
    EXPECT_TRUE(KeyOf(G_UNCOMPRESSED).ParsesOnCurve());
    // x = 5 is the smallest x without a curve point.
    EXPECT_FALSE(KeyOf("02" + std::string(62, '0') + "05").ParsesOnCurve());
    // A default key gives a plain false, so callers need not test IsValid first.
    EXPECT_FALSE(CPubKey{}.ParsesOnCurve());
}

TEST(PubKeyTests, Uncompress)
{
    CPubKey key = KeyOf(G_COMPRESSED);
    // Uncompress rewrites the key in place and reports success. The assertion stops the test on
    // failure, so the comparison below is never made against an unconverted key.
    ASSERT_TRUE(key.Uncompress());
    // The compressed form carries no y; it has to be computed from x, with header 02 choosing the
    // even root that ends in b8.
    EXPECT_EQ(HexStrOf(key.bytes()), G_UNCOMPRESSED);

    // A hybrid key (parity in the header) becomes the plain uncompressed form.
    std::vector<unsigned char> hybrid = HexBytes(G_UNCOMPRESSED);
    // 06 agrees with the even y of this point.
    hybrid[0] = 0x06;
    CPubKey hybrid_key{hybrid};
    ASSERT_TRUE(hybrid_key.Uncompress());
    EXPECT_EQ(HexStrOf(hybrid_key.bytes()), G_UNCOMPRESSED);

    // Both ways to fail give false and not a check failure: a key with no bytes, and a well-formed
    // key whose x has no curve point.
    CPubKey invalid;
    EXPECT_FALSE(invalid.Uncompress());
    CPubKey off_curve = KeyOf("02" + std::string(62, '0') + "05");
    EXPECT_FALSE(off_curve.Uncompress());
}

TEST(PubKeyTests, VerifyEcdsaWithBothKeyForms)
{
    const uint256 hash = HexBlob<uint256>(SIG_HASH);
    const auto sig = HexBytes(DerLow());
    EXPECT_TRUE(KeyOf(KEY_COMPRESSED).VerifyEcdsa(hash, sig));
    EXPECT_TRUE(KeyOf(KEY_UNCOMPRESSED).VerifyEcdsa(hash, sig));
    // A valid key that did not make the signature.
    EXPECT_FALSE(KeyOf(G_COMPRESSED).VerifyEcdsa(hash, sig));
    // An invalid key is an ordinary verification failure, unlike in DeriveChild, where it breaks a
    // precondition.
    EXPECT_FALSE(CPubKey{}.VerifyEcdsa(hash, sig));
    uint256 other = hash;
    // Flipping one bit of the message hash is enough to make the signature fail, which shows that
    // the hash really enters the check.
    other.data()[0] ^= 1;
    EXPECT_FALSE(KeyOf(KEY_COMPRESSED).VerifyEcdsa(other, sig));
}

TEST(PubKeyTests, HighSVerifiesButIsNotLow)
{
    const uint256 hash = HexBlob<uint256>(SIG_HASH);
    // S now takes 33 bytes with its leading zero, so its length is 21 hex and the sequence length
    // is 2 + 32 + 2 + 33 = 69, or 45 hex.
    const auto high = HexBytes("30450220" + SIG_R + "0221" + SIG_S_HIGH);
    // If (R, S) verifies, so does (R, order - S). VerifyEcdsa accepts both, so code that wants a
    // single accepted form must also ask IsLowS.
    EXPECT_TRUE(KeyOf(KEY_COMPRESSED).VerifyEcdsa(hash, high));
    EXPECT_FALSE(CPubKey::IsLowS(high));
    EXPECT_TRUE(CPubKey::IsLowS(HexBytes(DerLow())));
}

// VerifyEcdsa and IsLowS are run on the same inputs because they have to agree on what parses. If
// one became stricter than the other, a signature could verify and yet be reported as not low, or
// the reverse.
TEST(PubKeyTests, LenientDerParsing)
{
    const uint256 hash = HexBlob<uint256>(SIG_HASH);
    const CPubKey key = KeyOf(KEY_COMPRESSED);
    // Loose encodings of the same (R, S) that must still verify.
    const std::vector<std::string> loose = {
        "308100" "0220" + SIG_R + "0220" + SIG_S,                 // long-form sequence length with a wrong value
        DerLow() + "0000ff",                                      // bytes after S
        "30460222" "0000" + SIG_R + "0220" + SIG_S,               // R padded with zero bytes
        "3044" "028200" "20" + SIG_R + "0220" + SIG_S,            // long-form length with a zero length byte
        "3044" "02840000" "0020" + SIG_R + "0220" + SIG_S,        // three zero length bytes, one left
        "30000220" + SIG_R + "0220" + SIG_S,                      // sequence length never checked
    };
    // Adjacent literals join before the + applies. In the long form, 82 announces two length
    // bytes, and 00 20 gives 32; 84 announces four, and 00 00 00 20 gives 32 again. A padded R of
    // length 22 hex is 34 bytes, two zeros and the 32 bytes of R. The hex text is printed on
    // failure to identify the entry.
    for (const auto& hex : loose) {
        EXPECT_TRUE(key.VerifyEcdsa(hash, HexBytes(hex))) << hex;
        EXPECT_TRUE(CPubKey::IsLowS(HexBytes(hex))) << hex;
    }

    // R with 33 significant bytes parses (as the signature that never verifies).
    const auto overflow = HexBytes("30450221" "01" + SIG_R + "0220" + SIG_S);
    // Here R is 01 followed by 32 bytes, a number too large for a 32-byte scalar. Verification
    // fails, as it also does for input that does not parse.
    EXPECT_FALSE(key.VerifyEcdsa(hash, overflow));
    // This result tells the two cases apart: IsLowS returns false for a signature that does not
    // parse, so true proves that parsing succeeded.
    EXPECT_TRUE(CPubKey::IsLowS(overflow));

    // Shapes that do not parse at all.
    const std::vector<std::string> broken = {
        "",
        "30",
        "31440220" + SIG_R + "0220" + SIG_S,            // not a sequence
        "3044" "0320" + SIG_R + "0220" + SIG_S,         // R is not an integer
        "3044" "02840100" "0000" + SIG_R + "0220" + SIG_S, // four significant length bytes
        "30440220" + SIG_R,                             // S missing
        "30440220" + SIG_R + "0221" + SIG_S,            // S runs past the end
        "3085",                                         // sequence length bytes past the end
    };
    // False from IsLowS therefore has two meanings, a high S or an unreadable signature. Among
    // these entries, S with length 21 hex announces 33 bytes where 32 remain, and 3085 announces
    // five length bytes where none follow.
    for (const auto& hex : broken) {
        EXPECT_FALSE(key.VerifyEcdsa(hash, HexBytes(hex))) << hex;
        EXPECT_FALSE(CPubKey::IsLowS(HexBytes(hex))) << hex;
    }
}

TEST(PubKeyTests, RecoverFromCompact)
{
    const uint256 hash = HexBlob<uint256>(SIG_HASH);
    const auto body = HexBytes(SIG_R + SIG_S);
    // The compact form is 65 bytes: a header, then R and S at a fixed 32 bytes each. The header is
    // 27 plus the recovery id, plus 4 to ask for a compressed key. With id 1 that is 28 here and
    // 32 further down.
    std::vector<unsigned char> sig(1, static_cast<unsigned char>(27 + SIG_RECID));
    sig.insert(sig.end(), body.begin(), body.end());

    CPubKey key;
    ASSERT_TRUE(key.RecoverFromCompact(hash, sig));
    EXPECT_EQ(HexStrOf(key.bytes()), KEY_UNCOMPRESSED);
    sig[0] = static_cast<unsigned char>(27 + 4 + SIG_RECID);
    // The same key object is reused, so a successful recovery has to replace the 65-byte result
    // with the 33-byte one.
    ASSERT_TRUE(key.RecoverFromCompact(hash, sig));
    EXPECT_EQ(HexStrOf(key.bytes()), KEY_COMPRESSED);

    // The other recovery id gives another key; a short signature fails and leaves the key alone.
    sig[0] = static_cast<unsigned char>(27 + 4 + (SIG_RECID ^ 1));
    // The header is now 27 + 4 + 0 = 31.
    CPubKey other;
    // Recovery with the other id is not required to succeed; the test only demands that a key
    // recovered this way is a different one.
    if (other.RecoverFromCompact(hash, sig)) {
        EXPECT_NE(HexStrOf(other.bytes()), KEY_COMPRESSED);
    }
    // Leaves 64 bytes, one too few. The header still names the other id, so the key from the
    // earlier success would not survive if the failed call wrote a recovered key.
    sig.pop_back();
    EXPECT_FALSE(key.RecoverFromCompact(hash, sig));
    EXPECT_EQ(HexStrOf(key.bytes()), KEY_COMPRESSED);
}

TEST(PubKeyTests, DeriveChildFollowsBip32)
{
    // m/0h -> m/0h/1 of BIP 32 test vector 1 (decoded from the published extended keys).
    const CPubKey parent = KeyOf("035a784662a4a20a65bf6aab9ae98a6c068a81c52e4b032c0fb5400c706cfccc56");
    const ChainCode parent_chain = HexBlob<uint256>("47fdacbd0f1097043b78c63c20c34ef4ed9a111d980047ad16282c7ae6236141");
    CPubKey child;
    ChainCode child_chain;
    // Index 1 is not hardened, so the child follows from the public key and chain code alone. The
    // outputs come first in the argument list, and the child's chain code is needed to derive
    // further levels.
    ASSERT_TRUE(parent.DeriveChild(child, child_chain, 1, parent_chain));
    EXPECT_EQ(HexStrOf(child.bytes()), "03501e454bf00751f24b1b489aa925215d66af2234e3891c3b21a52bedb3cd711c");
    EXPECT_EQ(HexOf(child_chain), "2a7857631386ba23dacac34180dd1983734e444fdbf774041578e9b6adb37c19");
}

TEST(PubKeyTests, DeriveChildPreconditions)
{
    // Hardened indexes, uncompressed and invalid keys are the caller's mistakes, not bad input.
    const test_vectors::ThrowingChecks throwing;
    // Its content does not matter, since the calls below must fail before deriving anything.
    const ChainCode chain_code;
    CPubKey child;
    ChainCode child_chain;
    // The first hardened index; 0x7FFFFFFF is the last one that can be derived without the private
    // key.
    EXPECT_THROW(KeyOf(G_COMPRESSED).DeriveChild(child, child_chain, 0x80000000U, chain_code), NonFatalCheckError);
    EXPECT_THROW(KeyOf(G_UNCOMPRESSED).DeriveChild(child, child_chain, 1, chain_code), NonFatalCheckError);
    EXPECT_THROW(CPubKey{}.DeriveChild(child, child_chain, 1, chain_code), NonFatalCheckError);
    // Dropping two hex digits removes the header byte and leaves the 32 bytes of x. The fixed-size
    // span requires exactly that many.
    const auto x = HexBytes(G_COMPRESSED.substr(2));
    const XOnlyPublicKey xonly{std::span<const unsigned char, 32>{x.data(), 32}};
    // One byte short of a Schnorr signature. A wrong length breaks a precondition and throws,
    // while a 64-byte signature that does not match returns false, as the BIP 340 rows show.
    const std::vector<unsigned char> short_sig(63);
    EXPECT_THROW(xonly.VerifySchnorr(uint256{}, short_sig), NonFatalCheckError);
}

TEST(PubKeyTests, Ordering)
{
    const CPubKey even = KeyOf(G_COMPRESSED);
    const CPubKey odd = KeyOf(KEY_COMPRESSED);
    const CPubKey full = KeyOf(G_UNCOMPRESSED);
    // The header decides before x does: 02 sorts before 03 although x starts with 79 in the first
    // key and with 4f in the second. Comparing x first would reverse this result.
    EXPECT_TRUE(even < odd);
    EXPECT_TRUE(odd < full);
    EXPECT_FALSE(full < even);
    // Equal keys must not be less than each other, or ordered containers would misbehave. This
    // holds for two invalid keys as well.
    EXPECT_FALSE(CPubKey{} < CPubKey{});
    EXPECT_TRUE(even == KeyOf(G_COMPRESSED));
}

TEST(PubKeyTests, StreamForm)
{
    DataStream out;
    out << KeyOf(G_COMPRESSED) << CPubKey{};
    // The form is a length byte and then the key bytes: 21 hex is 33. An invalid key is written as
    // a single zero length.
    EXPECT_EQ(HexStrOf(std::as_bytes(std::span{out.data(), out.size()})), "21" + G_COMPRESSED + "00");

    CPubKey read;
    out >> read;
    EXPECT_EQ(read, KeyOf(G_COMPRESSED));
    // The object still holds G from the previous read, so reading the empty form has to clear it.
    out >> read;
    EXPECT_FALSE(read.IsValid());

    // 33 bytes that begin with 0x04 are not a key.
    DataStream mismatched{std::span<const unsigned char>{HexBytes("21" "04" + G_COMPRESSED.substr(2))}};
    // A length that fits but a header that asks for 65 bytes does not throw; the reader gets an
    // invalid key and must test IsValid.
    mismatched >> read;
    EXPECT_FALSE(read.IsValid());

    // An oversized key is skipped whole, then the stream goes on.
    DataStream oversized{std::span<const unsigned char>{HexBytes("42" + std::string(132, 'a') + "07")}};
    // 42 hex is 66, one more than the longest key, and the 132 digits supply exactly those 66
    // bytes.
    oversized >> read;
    EXPECT_FALSE(read.IsValid());
    uint8_t next = 0;
    // Reading 07 here proves that all 66 bytes were consumed. Leaving some behind would shift
    // every field that follows the key.
    oversized >> next;
    EXPECT_EQ(next, 7);

    DataStream truncated{std::span<const unsigned char>{HexBytes("42" + std::string(20, 'a'))}};
    // 66 bytes are announced and 10 are present. Running out of data is a stream error, in
    // contrast to an oversized key that is there in full.
    EXPECT_THROW(truncated >> read, std::ios_base::failure);
}

TEST(XOnlyPublicKeyTests, Bip340Verification)
{
    for (const auto& row : BIP340_ROWS) {
        const auto key_bytes = HexBytes(row.pubkey);
        const XOnlyPublicKey key{std::span<const unsigned char, 32>{key_bytes.data(), 32}};
        // Checked apart from the signature, so a row that fails on account of its key is not
        // mistaken for one with a bad signature.
        EXPECT_EQ(key.IsFullyValid(), !row.key_invalid) << row.index;
        // Also run for the rows with an invalid key, where it must return false and not throw.
        EXPECT_EQ(key.VerifySchnorr(HexBlob<uint256>(row.msg), HexBytes(row.sig)), row.valid) << row.index;
    }
}

TEST(XOnlyPublicKeyTests, TaprootTweaksOfTheKeyPathVectors)
{
    for (const auto& input : taproot_vectors::KEY_PATH_INPUTS) {
        const auto internal_bytes = HexBytes(input.internal_pubkey);
        const XOnlyPublicKey internal{std::span<const unsigned char, 32>{internal_bytes.data(), 32}};
        const std::string root_hex = input.merkle_root;
        const uint256 root = root_hex.empty() ? uint256{} : HexBlob<uint256>(root_hex);
        // A null pointer stands for an output without a script tree. The root lives in a named
        // variable above because this pointer has to stay valid for the calls below.
        const uint256* root_ptr = root_hex.empty() ? nullptr : &root;

        EXPECT_EQ(HexOf(internal.TapTweakHash(root_ptr)), input.tweak) << input.index;

        // The output key is the witness program of the spent output.
        const auto spk = HexBytes(taproot_vectors::SPENT_OUTPUTS[input.index].script_hex);
        // A version opcode, a push length and the 32-byte program make 34 bytes; subspan(2) below
        // strips the first two.
        ASSERT_EQ(spk.size(), 34U);
        // Returns the output key together with its parity bit, or nothing on failure, hence the
        // assertion before it is dereferenced.
        const auto tweaked = internal.ApplyTapTweak(root_ptr);
        ASSERT_TRUE(tweaked.has_value());
        EXPECT_EQ(HexStrOf(std::span{tweaked->first.begin(), 32}), HexStrOf(std::span{spk}.subspan(2)));
        // Called on the output key, with the internal key as the argument. The two calls after it
        // show that the parity bit is really compared and that the internal key does not pass as
        // its own output key.
        EXPECT_TRUE(tweaked->first.VerifyTapTweak(internal, root_ptr, tweaked->second));
        EXPECT_FALSE(tweaked->first.VerifyTapTweak(internal, root_ptr, !tweaked->second));
        EXPECT_FALSE(internal.VerifyTapTweak(internal, root_ptr, tweaked->second));
    }
}

TEST(XOnlyPublicKeyTests, NoRootDiffersFromZeroRoot)
{
    const auto bytes = HexBytes(G_COMPRESSED.substr(2));
    const XOnlyPublicKey key{std::span<const unsigned char, 32>{bytes.data(), 32}};
    const uint256 zero;
    // Without a root the tweak commits to the key alone; with a root, even one of zero bytes, it
    // commits to 32 bytes more. Callers must therefore pass null, not a zeroed uint256, when there
    // is no tree.
    const auto without = key.ApplyTapTweak(nullptr);
    const auto with_zero = key.ApplyTapTweak(&zero);
    ASSERT_TRUE(without && with_zero);
    EXPECT_NE(without->first, with_zero->first);

    const XOnlyPublicKey off_curve{std::span<const unsigned char, 32>{HexBytes(std::string(62, '0') + "05").data(), 32}};
    EXPECT_FALSE(off_curve.IsFullyValid());
    EXPECT_FALSE(off_curve.ApplyTapTweak(nullptr).has_value());
    // The output key and parity come from a real tweak, so the failure is due to the internal key.
    EXPECT_FALSE(without->first.VerifyTapTweak(off_curve, nullptr, without->second));
}

TEST(XOnlyPublicKeyTests, KeyIdsAndEvenKey)
{
    const auto bytes = HexBytes(G_COMPRESSED.substr(2));
    const XOnlyPublicKey key{std::span<const unsigned char, 32>{bytes.data(), 32}};
    // An x-only key does not record the parity of y, so a lookup by key id has to try both
    // compressed forms. The order is fixed: 02 first, then 03.
    const auto ids = key.GetKeyIDs();
    ASSERT_EQ(ids.size(), 2U);
    EXPECT_EQ(HexStrOf(std::span<const unsigned char>{ids[0].begin(), 20}), G_HASH160);
    EXPECT_EQ(ids[1], KeyOf("03" + G_COMPRESSED.substr(2)).GetKeyId());
    // The even choice always has header 02, so it corresponds to ids[0].
    EXPECT_EQ(HexStrOf(key.GetEvenCorrespondingPubKey().bytes()), G_COMPRESSED);
}
