/*
 * Checks SHA-256, its double hash over 64-byte blocks and the choice between processor-specific
 * routines against published digests, hashlib values and the portable functions. The routines in
 * use sit in global function slots, which SelectSha256Implementation fills and the hasher and
 * Sha256D64Batch run through. Tests that change the slots first create a SlotGuard; many then loop
 * over RunnableSelections, confirm the returned text and hash under that choice. Planted wrong
 * functions show that SelfTest notices them, and the last tests call the x86 routines directly,
 * behind a check of the processor's features.
 */
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <crypto/sha256_variants.h>
#include <test/crypto/hash_test_helpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace hash_test;
using namespace sha256;

namespace {

// Expected values: FIPS 180-4 examples, and Python's hashlib for the pattern inputs.
struct LengthVector {
    size_t len;
    const char* hex;
};
// The lengths crowd where padding or block count changes. 55 bytes plus a marker byte and 8 length
// bytes fill one block, while 56 need a second; 119 and 120 are the same edge one block later (119
// + 9 = 128). 4095 to 4097 lie around 64 whole blocks.
const LengthVector SHA256_PATTERN[] = {
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {1, "ca358758f6d27e6cf45272937977a748fd88391db679ceda7dc7bf1f005ee879"},
    {3, "4edb724b536fb02da97f9703a42e4952db514a6dff70632909abdfffe80fdcef"},
    {31, "bab7e7a83c3550f3da7f0023cac42514d89c4d588e325f863ca4116d757b859c"},
    {32, "7950b1eed77a3a30faf4f1465ee2ee8dcc8befacec5172f3f2b847ecc58fde89"},
    {33, "38c0eab978eb5caffc9abe20b22d318375eb0cc5fbd8221a89947453de633431"},
    {55, "d14d313943876f628793d6073d653c87ca45e914702873c3d7b15e3a80e808d3"},
    {56, "7bc42675415d336fb1bddaa7cfeea08146e2d3dd44adaad1782767ebad4d2e6d"},
    {57, "86080c95dde8bcd56a31b72f3548c1f58d4c87ab0a08903f1eed8e4df051ef93"},
    {63, "1887658415150defc5fccc9430953e9db275454ea0c349b50338e0a03cd894fc"},
    {64, "81fe3f4ee307c96cef9d10a163ae604fad19ff29fd837e4f35de40d78d5dd2c1"},
    {65, "1e431ee4992d06803bc868d52cb16fd39443084c53dc75c2606a43facc9f4591"},
    {100, "2fc054f6cdc5c06115bd9688018d3119341ab0c5a40d5ce9d11a271081828461"},
    {119, "33ffc5b66a2cea86ed79ea48b4f39132ddd194c55cc3e846bb5443b3a580adce"},
    {120, "941d18e9005dcec8442277e343a5f1971aa482d0bc59467b055cc856a483f134"},
    {127, "d0d77bdd98832fb31c0521b9bd92a545101ecde75386a95f8fcecb15cb368762"},
    {128, "4c1d58141b8fee27bcbdbc1b05e6b29ab0f74b8f95700c88e224ccb90c99ed75"},
    {129, "a2066e3291cd7d465ccb1ae2edfc45e7990beb948dc444cf7354637b1310d898"},
    {191, "0be42a5294d061ce8a5938ce739c6146c08ae798209249ce44b969c58bb35d59"},
    {192, "35a308f5f1d8a3849fb7d7b5fd5106c4b0e913674e9c3dad3a8a8e5e7c90d70e"},
    {255, "8be218c530ae628e1ecb18386bfe2670715e0250116c7bcfb54f951e135dd1a9"},
    {256, "234d413daac915331e4232617ef44b3a8b617259beeea5c3785cb200a4b80190"},
    {1000, "dfe4a3bed161a1534b37be9a6e7b8b4fc54ce0b3631b7cc37151645ad05e86cb"},
    {4095, "3ed512e0560a85b26eabf9faa2f7904285797f64607de099f594c547470f0e36"},
    {4096, "db5ef65d6506f9ee692151a27c45c077c1d6e3113497016729babfecd49d6553"},
    {4097, "fff0d7cc43228c03adb75794e7e9cd650ebcfd4bbdcdcf4845546e2bb366d670"},
};

/** SHA-256(SHA-256(block i)) of the 64-byte blocks of Pattern(64 * 20, 1), from hashlib. */
const char* const D64_PATTERN[20] = {
    "349237bb7adf7d9916531b197183af2a69a02bc3c903bd2bce0d19cfb82dec1f",
    "55946b93610e06fecd858bc20f505fb872d127785b01aabbf6b45f10192baae2",
    "f30f2811554e2cae7614fc434a7281a028f6dbb7cf3d51ec063944f164fa5f9a",
    "c4436c81681afcd62caad41bc19eb1a35eff24e90c000e8ebbaebc0e252ca863",
    "98ad3fc0715fbb290025e69671c1f0ea6b76c10afa20601f08781fe03bb80157",
    "b8bdde95f841107b59a21c5e3509a75755f58ac7d3997e8688543e05838250b9",
    "2618dd12de153ec2905b5051a6094c9cfc4ef8b1083bd7abfd18d05ff3faa509",
    "167cdce1bc84321e090df24bd30c4a770669bc19ade4e3673f6e70e6df9dcc59",
    "3a0100847e8e49ec1ad4932c40e0174daf20d42d2473473b8a1d1d85bdf05317",
    "1d27dbd81c07245bfed3062b43d5eb92bb093ef15b645386680e3fc1e553c10d",
    "c2af45554426802f533d73b224787488468490183e58e43c293b5a6cd4a6ea02",
    "6240dabbdc2f13a80a82c50380d9e8b2faf6489a8e9c62fa37a0bcf024003707",
    "da5bc129c4852b854029087e7df432c02ee7edae14f75e6e30e8c88641de132d",
    "12c21f6d0d2a57254fb4387f2857fa04b30fe673f158328c217a119b388d080d",
    "726be6dfb2c7a6ae01ea0ce6cea128feec667e8eaaefb31b789f327c9f2acacc",
    "3e9423cf0f8da1c464b01db792f405b34d0fc56483317a2f38ee1736d0485b9a",
    "96bfc5e544824599ea0d682ae161e29728e99b900a3c940d60269b74db537eff",
    "24409b999973ee229be0cbfc715a28d859c2671f8ada2b8735641c5d55eb703d",
    "b82defc7223b69f8755c8fb445f4654a022e6b900d1769952a0ffab94c5dab04",
    "d4d16e8f2870f9fa3ecebd3df897b64fe34fb8e46f843dc8191116a958ca425b",
};

/** Restores the function slots when a test has changed them. */
class SlotGuard
{
public:
    // Copies the slots as they are now, so the guard has to exist before the test's first
    // selection or assignment; one made later would save the changed values.
    SlotGuard()
        : m_transform{g_sha256_transform}, m_transform_2way{g_sha256_transform_2way}, m_d64{g_sha256d64}, m_2way{g_sha256d64_2way},
          m_4way{g_sha256d64_4way}, m_8way{g_sha256d64_8way} {}
    // Runs on every way out of the test body, including the early return of a failed ASSERT or a
    // GTEST_SKIP, so later tests do not inherit a test's slots.
    ~SlotGuard()
    {
        g_sha256_transform = m_transform;
        g_sha256_transform_2way = m_transform_2way;
        g_sha256d64 = m_d64;
        g_sha256d64_2way = m_2way;
        g_sha256d64_4way = m_4way;
        g_sha256d64_8way = m_8way;
    }

private:
    // One saved pointer for each of the six slots. A further slot needs a member here, a copy in
    // the constructor and an assignment in the destructor, or changes to it would leak between
    // tests.
    Sha256TransformFn m_transform;
    Sha256Transform2Fn m_transform_2way;
    Sha256D64Fn m_d64, m_2way, m_4way, m_8way;
};

/** One way of filling the slots: a mask and the features the selection is told about. */
struct Selection {
    // The text SelectSha256Implementation has to return for this mask and these features. The
    // tests also print it to tell which selection failed.
    const char* expected_text;
    // The families the selection may consider; zero leaves only the portable functions.
    Sha256VariantMask mask;
    // A copy of the detected features with some flags cleared, never with one added, so whatever
    // gets selected can run on this processor.
    Sha256CpuFeatures cpu;
    /** The double-hash kernels a batch runs, widest first. */
    const char* expected_kernels;
};

/** Every selection outcome this processor can run; the portable one always. */
std::vector<Selection> RunnableSelections()
{
    // The checks below are nested the way the outcomes build on each other: AVX2 needs SSE4.1, the
    // AVX2 one-way transform needs BMI1 and BMI2 as well, and the AVX-512 form needs all of those.
    const Sha256CpuFeatures cpu = DetectSha256CpuFeatures();
    std::vector<Selection> out{{"standard", 0, cpu, "standard(1way)"}};
    // Without SSE4.1 the list stays at the portable entry, since the selection takes nothing else
    // on such a processor, not even the SHA extensions.
    if (cpu.sse41) {
        Sha256CpuFeatures no_avx2 = cpu;
        no_avx2.avx2 = false;
        out.push_back({"sse4(1way);sse41(4way)", SHA256_SSE4, no_avx2, "sse41(4way);sse4(1way)"});
        // Two of these flags are about the operating system: AVX2 instructions are usable only if
        // it has enabled saving of the wide registers.
        if (cpu.avx2 && cpu.avx && cpu.osxsave && cpu.avx_state_enabled) {
            // Clearing BMI2 holds the one-way transform at SSE4 while the 8-way double hash still
            // comes from AVX2. Otherwise a newer processor would never run this mix.
            Sha256CpuFeatures no_bmi2 = cpu;
            no_bmi2.bmi2 = false;
            out.push_back({"sse4(1way);sse41(4way);avx2(8way)", SHA256_SSE4 | SHA256_AVX2, no_bmi2, "avx2(8way);sse41(4way);sse4(1way)"});
            if (cpu.bmi1 && cpu.bmi2) {
                Sha256CpuFeatures no_avx512 = cpu;
                // One missing AVX-512 flag is enough to fall back to the AVX2 form, so clearing
                // this one makes that outcome reachable on processors that have AVX-512.
                no_avx512.avx512vl = false;
                out.push_back({"avx2(1way;2way);sse41(4way);avx2(8way)", SHA256_SSE4 | SHA256_AVX2, no_avx512,
                               "avx2(8way);sse41(4way);avx2(1way)"});
                if (cpu.avx512f && cpu.avx512vl && cpu.avx512_state_enabled) {
                    // The mask leaves out the SHA extensions, which would otherwise win on a
                    // processor that has both.
                    out.push_back({"avx512(1way;2way);sse41(4way);avx2(8way)", SHA256_SSE4 | SHA256_AVX2, cpu,
                                   "avx2(8way);sse41(4way);avx512(1way)"});
                }
            }
        }
        // Sits outside the AVX2 branch because the SHA extensions do not depend on AVX2. The
        // kernels differ from the selection text: a batch also has a four-way one.
        if (cpu.shani) out.push_back({"x86_shani(1way;2way)", SHA256_ALL, cpu, "x86_shani(4way);x86_shani(2way);x86_shani(1way)"});
    }
    return out;
}

// Result i of a batch lies at byte 32 * i: for i = 3 that is bytes 96 to 127. The buffer must hold
// at least 32 * (i + 1) bytes.
std::string D64Hex(const unsigned char* p, size_t i)
{
    return HexStrOf(std::span<const unsigned char>(p + 32 * i, 32));
}

} // namespace

TEST(Sha256Test, Fips180Examples)
{
    struct {
        std::string msg;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    };
    // Under every selection this processor can run, the portable one included.
    SlotGuard guard;
    for (const Selection& sel : RunnableSelections()) {
        // Stops the test when another implementation was chosen than the one named; otherwise the
        // digests below could pass without the intended routine having run.
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        for (const auto& c : cases) EXPECT_EQ(DigestHex<Sha256Hasher>(Bytes(c.msg)), c.hex) << sel.expected_text << " " << c.msg;
    }
}

TEST(Sha256Test, MillionA)
{
    SlotGuard guard;
    const std::vector<unsigned char> chunk(1000, 'a');
    for (const Selection& sel : RunnableSelections()) {
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        Sha256Hasher h;
        // 1000 is not a multiple of 64, so the writes mix pending bytes with runs of whole blocks,
        // which the transform can take in one call.
        for (int i = 0; i < 1000; ++i) h.Write(chunk.data(), chunk.size());
        unsigned char out[32];
        h.Finalize(out);
        EXPECT_EQ(HexStrOf(out), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0") << sel.expected_text;
    }
}

TEST(Sha256Test, ResetAndDoubleHash)
{
    // Runs on whatever the slots hold when the test starts. It changes none of them, so it needs
    // no guard.
    const auto abc = Bytes("abc");
    Sha256Hasher h;
    // first keeps the single hash of "abc", since it becomes the 32-byte message of the second
    // pass further down.
    unsigned char first[32], second[32];
    h.Write(abc.data(), abc.size()).Finalize(first);
    // A reset hasher behaves like a new one, also after unrelated input was written.
    h.Reset().Write(abc.data(), abc.size()).Finalize(second);
    EXPECT_EQ(HexStrOf(second), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Finalize, Reset, Write(digest), Finalize is the double hash (hashlib).
    h.Reset().Write(first, 32).Finalize(second);
    EXPECT_EQ(HexStrOf(second), "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358");
}

TEST(Sha256Test, CopyContinuesFromPrefix)
{
    const auto data = Pattern(200);
    Sha256Hasher prefix;
    // 70 bytes are one whole block and 6 bytes over, so the state is copied with a compressed
    // block behind it and a partial one pending.
    prefix.Write(data.data(), 70);
    // The copy has to carry the chaining state, the 6 pending bytes and the total length; if any
    // were missing, the digest of the 200 bytes would differ.
    Sha256Hasher copy = prefix;
    unsigned char out[32];
    copy.Write(data.data() + 70, 130).Finalize(out);
    EXPECT_EQ(HexStrOf(out), DigestHex<Sha256Hasher>(data));
}

TEST(Sha256Test, EveryImplementationMatchesHashlib)
{
    SlotGuard guard;
    // The fixed seed gives the same sequence on each run, so a failing split can be repeated. The
    // generator is not restarted between selections, which therefore see different cuts.
    std::mt19937 rng(1234);
    for (const Selection& sel : RunnableSelections()) {
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        for (const auto& v : SHA256_PATTERN) {
            const auto data = Pattern(v.len);
            EXPECT_EQ(DigestHex<Sha256Hasher>(data), v.hex) << sel.expected_text << " len " << v.len;
            // The same input split at random points, with zero-length writes, gives the same digest.
            std::vector<size_t> cuts;
            // The remainder by len + 1 lets a cut fall on either end: 0 makes the first piece
            // empty, len the last.
            for (int i = 0; i < 6; ++i) cuts.push_back(v.len ? rng() % (v.len + 1) : 0);
            // Repeating one cut guarantees an empty write even when the six random ones are all
            // different.
            cuts.push_back(cuts.front());
            // The cuts are offsets into the message and have to ascend, as each piece runs from
            // one cut to the next.
            std::sort(cuts.begin(), cuts.end());
            EXPECT_EQ(DigestHexSplit<Sha256Hasher>(data, cuts), v.hex) << sel.expected_text << " len " << v.len;
        }
    }
}

TEST(Sha256Test, EveryLengthMatchesPortable)
{
    // Random messages of every length up to five blocks and a few long ones, at an odd address:
    // each selection against the portable functions, which the known answers above pin.
    SlotGuard guard;
    std::mt19937 rng(41);
    // 70 blocks and one spare byte. The messages start at index 1, and the longest, 64 * 69 + 17 =
    // 4433 bytes, ends well inside.
    std::vector<unsigned char> data(64 * 70 + 1);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    std::vector<size_t> lengths;
    for (size_t len = 0; len <= 5 * 64; ++len) lengths.push_back(len);
    // One byte short of 16 blocks, exactly 33 blocks, and 69 blocks with 17 bytes over: long runs
    // that end before, on and after a block boundary.
    for (size_t len : {size_t{64 * 16 - 1}, size_t{64 * 33}, size_t{64 * 69 + 17}}) lengths.push_back(len);
    // Mask zero with no features installs the portable functions. The expected digests must be
    // computed now, before the loop below puts other routines in the slots.
    SelectSha256Implementation(0, Sha256CpuFeatures{});
    std::vector<std::string> expected;
    for (size_t len : lengths) expected.push_back(DigestHex<Sha256Hasher>(std::vector<unsigned char>(data.begin() + 1, data.begin() + 1 + len)));
    for (const Selection& sel : RunnableSelections()) {
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        for (size_t i = 0; i < lengths.size(); ++i) {
            unsigned char out[32];
            // Hashes straight from index 1 of the buffer, so the routine reads at an odd address.
            // The reference above hashed the same bytes from a vector of their own.
            Sha256Hasher().Write(data.data() + 1, lengths[i]).Finalize(out);
            EXPECT_EQ(HexStrOf(out), expected[i]) << sel.expected_text << " len " << lengths[i];
        }
    }
}

TEST(Sha256Test, SplitAtEveryPoint)
{
    const auto data = Pattern(129);
    // Both ends are included: a = 0 puts everything in the second piece, a = 129 everything in the
    // first, and 64 and 128 cut right on a block boundary.
    for (size_t a = 0; a <= data.size(); ++a) {
        EXPECT_EQ(DigestHexSplit<Sha256Hasher>(data, {a}), "a2066e3291cd7d465ccb1ae2edfc45e7990beb948dc444cf7354637b1310d898") << a;
    }
    const auto big = Pattern(1000);
    std::vector<size_t> bytewise;
    // Cuts at 1 to 999 give a thousand writes of one byte, so each block is gathered entirely in
    // the hasher's buffer.
    for (size_t i = 1; i < big.size(); ++i) bytewise.push_back(i);
    EXPECT_EQ(DigestHexSplit<Sha256Hasher>(big, bytewise), "dfe4a3bed161a1534b37be9a6e7b8b4fc54ce0b3631b7cc37151645ad05e86cb");
}

namespace {
// Reference for the combined finalizers: two complete hashes, each by a new hasher, with nothing
// shared between the passes.
std::string DoubleHashHex(const unsigned char* data, size_t len)
{
    unsigned char h[32];
    Sha256Hasher().Write(data, len).Finalize(h);
    // Write reads h before Finalize stores over it, so one buffer serves as message and result.
    Sha256Hasher().Write(h, 32).Finalize(h);
    return HexStrOf(std::span<const unsigned char>(h, 32));
}
} // namespace

TEST(Sha256Test, DoubleFinalizeKnownAnswers)
{
    // SHA-256(SHA-256(m)) from Python's hashlib: "abc", nothing, and 56 and 64 bytes 0, 1, 2, ...
    // (two final blocks, and a final block of padding only).
    SlotGuard guard;
    // Built by a lambda called on the spot so that it can be const. The 56-byte case is its
    // prefix, and the 64-byte case is the whole of it.
    const std::vector<unsigned char> counting = [] {
        std::vector<unsigned char> v(64);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i);
        return v;
    }();
    const struct {
        std::vector<unsigned char> message;
        const char* hex;
    } cases[] = {
        {{'a', 'b', 'c'}, "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358"},
        {{}, "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456"},
        {std::vector<unsigned char>(counting.begin(), counting.begin() + 56), "4eeb9212e2bddb17e1c3729dd14359db530818515ed375cc184cf231044bbb44"},
        {counting, "01c9f464780a1b6af4eb400fe2f2896cfb2169f5a65701439e4c2c4e213903ef"},
    };
    for (const Selection& sel : RunnableSelections()) {
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        // Covers a message that ends in its first block, no message at all, one whose padding
        // spills into a second block, and one that fills its block exactly.
        for (const auto& c : cases) {
            unsigned char h[32];
            Sha256Hasher hasher;
            hasher.Write(c.message.data(), c.message.size()).DoubleFinalize(h);
            EXPECT_EQ(HexStrOf(std::span<const unsigned char>(h, 32)), c.hex) << sel.expected_text;
            // The hasher starts over after a reset.
            hasher.Reset().Write(c.message.data(), c.message.size()).DoubleFinalize(h);
            EXPECT_EQ(HexStrOf(std::span<const unsigned char>(h, 32)), c.hex) << sel.expected_text << " after reset";
            // Both at once, with the other hasher on the same or on different input.
            for (const auto& other : cases) {
                // New hashers for each pair, as finalizing uses them up. All 16 ordered pairs
                // occur, among them \"abc\" with 56 bytes, where one side has one final block to
                // process and the other has two.
                Sha256Hasher first, second;
                first.Write(c.message.data(), c.message.size());
                second.Write(other.message.data(), other.message.size());
                unsigned char h2[32];
                // The results go to separate buffers and each is compared with its own answer, so
                // an exchange of the two sides would show whenever the messages differ.
                Sha256Hasher::DoubleFinalizeBoth(first, h, second, h2);
                EXPECT_EQ(HexStrOf(std::span<const unsigned char>(h, 32)), c.hex) << sel.expected_text;
                EXPECT_EQ(HexStrOf(std::span<const unsigned char>(h2, 32)), other.hex) << sel.expected_text;
            }
        }
    }
}

TEST(Sha256Test, PairedHashersMatchSeparateOnes)
{
    // Two hashers fed the same writes after prefixes of their own, so that their blocks start at
    // different offsets; every pending length before the final blocks (one or two of them on
    // either side). The reference runs each hasher alone through Write and Finalize.
    SlotGuard guard;
    std::mt19937 rng(2);
    // 700 bytes cover every slice below: the prefixes end at 629 and 429 at most, the shared
    // writes at 199 + 299 = 498, and the one-sided bytes at 669.
    const auto data = Pattern(700, 3);
    for (const Selection& sel : RunnableSelections()) {
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        for (int round = 0; round < 300; ++round) {
            // Up to 129 bytes put zero to two whole blocks behind each hasher. With prefixes of 10
            // and 70 bytes, 10 and 6 bytes are pending, so the next block is complete after 54
            // more bytes on one side and 58 on the other.
            const size_t prefix_a = rng() % 130, prefix_b = rng() % 130;
            Sha256Hasher a, b;
            a.Write(data.data() + 500, prefix_a);
            b.Write(data.data() + 300, prefix_b);
            // fed_a and fed_b record all that each hasher has been given. Each write below must be
            // added to them, as the reference digests are computed from these vectors alone.
            std::vector<unsigned char> fed_a(data.begin() + 500, data.begin() + 500 + prefix_a);
            std::vector<unsigned char> fed_b(data.begin() + 300, data.begin() + 300 + prefix_b);
            // Zero to three writes. With zero, the finalizers run directly on what the prefixes
            // left.
            for (int w = 0, writes = rng() % 4; w < writes; ++w) {
                const size_t off = rng() % 200, len = rng() % 300;
                if (rng() % 2) {
                    // Both sides read the same bytes, yet their block boundaries generally lie at
                    // different places in them.
                    Sha256Hasher::WriteBoth(a, b, data.data() + off, len);
                    fed_a.insert(fed_a.end(), data.begin() + off, data.begin() + off + len);
                    fed_b.insert(fed_b.end(), data.begin() + off, data.begin() + off + len);
                } else {
                    // Different data of different lengths on each side.
                    const size_t off_b = rng() % 200, len_b = rng() % 300;
                    Sha256Hasher::WriteEach(a, data.data() + off, len, b, data.data() + off_b, len_b);
                    fed_a.insert(fed_a.end(), data.begin() + off, data.begin() + off + len);
                    fed_b.insert(fed_b.end(), data.begin() + off_b, data.begin() + off_b + len_b);
                }
                // Some bytes for one side only between the shared writes.
                const size_t own = rng() % 3 == 0 ? rng() % 70 : 0;
                // With own = 0 this is an empty write, which must change nothing. Otherwise it
                // moves b's block offset against a's before the next shared write.
                b.Write(data.data() + 600, own);
                fed_b.insert(fed_b.end(), data.begin() + 600, data.begin() + 600 + own);
            }
            unsigned char ha[32], hb[32];
            // The round number picks the way to finish: remainder 1 the paired double hash, 2 the
            // paired single hash, 0 the separate Finalize calls. Of 300 rounds, each gets 100.
            if (round % 3 == 1) {
                Sha256Hasher::DoubleFinalizeBoth(a, ha, b, hb);
                EXPECT_EQ(HexStrOf(std::span<const unsigned char>(ha, 32)), DoubleHashHex(fed_a.data(), fed_a.size())) << sel.expected_text << " " << fed_a.size();
                EXPECT_EQ(HexStrOf(std::span<const unsigned char>(hb, 32)), DoubleHashHex(fed_b.data(), fed_b.size())) << sel.expected_text << " " << fed_b.size();
            } else {
                if (round % 3 == 2) {
                    Sha256Hasher::FinalizeBoth(a, ha, b, hb);
                } else {
                    // Finishing separately checks the paired writes on their own, without a paired
                    // finalizer that could be the cause of a difference.
                    a.Finalize(ha);
                    b.Finalize(hb);
                }
                unsigned char ra[32], rb[32];
                // One write into a new hasher, so the reference depends neither on the split into
                // writes nor on the paired functions.
                Sha256Hasher().Write(fed_a.data(), fed_a.size()).Finalize(ra);
                Sha256Hasher().Write(fed_b.data(), fed_b.size()).Finalize(rb);
                EXPECT_EQ(0, std::memcmp(ha, ra, 32)) << sel.expected_text << " " << fed_a.size();
                EXPECT_EQ(0, std::memcmp(hb, rb, 32)) << sel.expected_text << " " << fed_b.size();
            }
        }
    }
}

TEST(Sha256Test, BatchedDoubleHashEveryImplementation)
{
    SlotGuard guard;
    // Twenty blocks of 64 bytes, the same input from which the D64_PATTERN answers were made;
    // block i belongs to entry i.
    const auto input = Pattern(64 * 20, 1);
    for (const Selection& sel : RunnableSelections()) {
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        // Twenty lets an eight-way selection run two full groups and a four-way one, and the
        // smaller counts leave the different tails. Zero has to write nothing.
        for (size_t n = 0; n <= 20; ++n) {
            // Separate output, with a canary behind it: exactly 32 n bytes are written.
            std::vector<unsigned char> out(32 * n + 1, 0xa5);
            Sha256D64Batch(out.data(), input.data(), n);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(D64Hex(out.data(), i), D64_PATTERN[i]) << sel.expected_text << " n " << n;
            // The extra byte just after the last hash catches a kernel that stores a whole wider
            // group for a short tail.
            EXPECT_EQ(out[32 * n], 0xa5);
            // In place: the list of 2n hashes becomes the list of the n hashes of its pairs.
            std::vector<unsigned char> buf(input.begin(), input.begin() + 64 * n);
            // Works on one buffer because output i ends at 32 * (i + 1), never past the end of its
            // own input block at 64 * (i + 1).
            Sha256D64Batch(buf.data(), buf.data(), n);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(D64Hex(buf.data(), i), D64_PATTERN[i]) << sel.expected_text << " in place n " << n;
            if (n) {
                // Just the first half may change. For n = 3 the hashes take bytes 0 to 95, and
                // bytes 96 to 191 must still hold the input.
                EXPECT_TRUE(std::equal(buf.begin() + 32 * n, buf.end(), input.begin() + 32 * n));
            }
        }
        // Unaligned input and output.
        std::vector<unsigned char> in_buf(64 * 20 + 3), out_buf(32 * 20 + 5);
        // Offsets 3 and 5 keep both pointers off any even alignment, so a kernel that used aligned
        // loads or stores would fault or go wrong here.
        std::copy(input.begin(), input.end(), in_buf.begin() + 3);
        Sha256D64Batch(out_buf.data() + 5, in_buf.data() + 3, 20);
        for (size_t i = 0; i < 20; ++i) EXPECT_EQ(D64Hex(out_buf.data() + 5, i), D64_PATTERN[i]) << sel.expected_text;
    }
}

TEST(Sha256Test, RandomBatchesMatchPortable)
{
    // Every count from 1 to 17 runs every tail of every interleave (8, 4, 2 and single inputs);
    // odd addresses and in-place use on top. The portable one-input function is the reference.
    SlotGuard guard;
    std::mt19937 rng(35);
    for (const Selection& sel : RunnableSelections()) {
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        for (int round = 0; round < 4; ++round) {
            for (size_t n = 1; n <= 17; ++n) {
                // Input and output offsets are drawn separately, so the two can be misaligned
                // against each other too.
                const size_t in_off = rng() % 4, out_off = rng() % 4;
                std::vector<unsigned char> in(64 * n + in_off);
                for (auto& b : in) b = static_cast<unsigned char>(rng());
                std::vector<unsigned char> expected(32 * n);
                // Calls the portable function by name and not through a slot, so the selection
                // under test has no part in the reference. It has to come before the in-place
                // call, which overwrites the input.
                for (size_t i = 0; i < n; ++i) Sha256D64Generic(expected.data() + 32 * i, in.data() + in_off + 64 * i);
                std::vector<unsigned char> out(32 * n + out_off);
                Sha256D64Batch(out.data() + out_off, in.data() + in_off, n);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + out_off)) << sel.expected_text << " n " << n;
                // Last use of the input in this turn, as its first 32 * n bytes are replaced by
                // the hashes.
                Sha256D64Batch(in.data() + in_off, in.data() + in_off, n);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), in.begin() + in_off)) << sel.expected_text << " in place n " << n;
            }
        }
    }
}

namespace {
// Counting stand-ins for the multi-way slots, built on the portable one-input function.
int g_calls[9];
// Handles W inputs per call and adds one to g_calls[W], so the array index is the group width;
// eight is the widest, hence nine entries.
template <int W>
void CountingD64(unsigned char* out, const unsigned char* in)
{
    ++g_calls[W];
    // The hashes are gathered here and copied out at the end, so out may overlap in, as it does
    // when the batch runs in place.
    unsigned char tmp[32 * W];
    for (int i = 0; i < W; ++i) Sha256D64Generic(tmp + 32 * i, in + 64 * i);
    std::memcpy(out, tmp, sizeof(tmp));
}

} // namespace

TEST(Sha256Test, BatchTakesWidestGroupsFirst)
{
    SlotGuard guard;
    const auto input = Pattern(64 * 20, 1);
    struct {
        // Multi-way functions for the slots of the same width; null means that the selection has
        // no kernel of that width.
        Sha256D64Fn w2, w4, w8;
        // Expected number of calls, indexed by width: expect[8] = 1 and expect[1] = 3 mean one
        // group of eight and three single inputs.
        int expect[9];
    } cases[] = {
        // 8-way, 4-way and one-input (an SSE4-style selection): 15 = 8 + 4 + 1 + 1 + 1.
        {nullptr, CountingD64<4>, CountingD64<8>, {0, 3, 0, 0, 1, 0, 0, 0, 1}},
        // 2-way and one-input only: 15 = 7 x 2 + 1.
        {CountingD64<2>, nullptr, nullptr, {0, 1, 7, 0, 0, 0, 0, 0, 0}},
        // 4-way, 2-way and one-input (the SHA-extension selection): 15 = 3 x 4 + 2 + 1.
        {CountingD64<2>, CountingD64<4>, nullptr, {0, 1, 1, 0, 3, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // The one-input slot is filled in each case, since it takes what no wider group can.
        g_sha256d64 = CountingD64<1>;
        g_sha256d64_2way = c.w2;
        g_sha256d64_4way = c.w4;
        g_sha256d64_8way = c.w8;
        // The counters are global and would otherwise add up over the cases.
        std::memset(g_calls, 0, sizeof(g_calls));
        std::vector<unsigned char> buf(input.begin(), input.begin() + 64 * 15);
        // Fifteen is one short of two groups of eight, so it leaves work for the narrower widths.
        Sha256D64Batch(buf.data(), buf.data(), 15);
        for (int w = 0; w <= 8; ++w) EXPECT_EQ(g_calls[w], c.expect[w]) << "width " << w;
        // The call counts alone would not show a group run at the wrong offset; the digests do.
        for (size_t i = 0; i < 15; ++i) EXPECT_EQ(D64Hex(buf.data(), i), D64_PATTERN[i]);
    }
    std::memset(g_calls, 0, sizeof(g_calls));
    unsigned char canary = 0x5a;
    // The slots still hold the last case's counting functions. An empty batch must call none of
    // them and leave the byte behind the output pointer alone.
    Sha256D64Batch(&canary, input.data(), 0);
    EXPECT_EQ(canary, 0x5a);
    EXPECT_EQ(g_calls[1] + g_calls[2] + g_calls[4] + g_calls[8], 0);
}

/** The kernels named are the ones a batch runs: the SHA extensions' four-way kernel, for one,
 *  which the selection's own text leaves out. */
TEST(Sha256Test, BatchKernelsAreNamedForEverySelection)
{
    SlotGuard guard;
    for (const Selection& sel : RunnableSelections()) {
        ASSERT_EQ(SelectSha256Implementation(sel.mask, sel.cpu), sel.expected_text);
        // Asks which kernels the current slots hold, so it depends on the selection made in the
        // line above.
        EXPECT_EQ(Sha256D64Kernels(), sel.expected_kernels) << sel.expected_text;
    }
    // A slot holding a function the table does not know is not given another's name.
    g_sha256d64_2way = [](unsigned char* out, const unsigned char* in) { Sha256D64Generic(out, in); };
    // Emptied so that the text depends only on the two-way slot with its unnamed function and the
    // one-way slot set below.
    g_sha256d64_4way = nullptr;
    g_sha256d64_8way = nullptr;
    g_sha256d64 = Sha256D64Generic;
    // The names run from the widest down: the two-way function is not known, the empty slots are
    // left out, and the portable one-way function comes last.
    EXPECT_EQ(Sha256D64Kernels(), "unknown;standard(1way)");
}

TEST(Sha256Test, SelectionOutcomes)
{
    SlotGuard guard;
    const Sha256CpuFeatures cpu = DetectSha256CpuFeatures();
    // The portable choice, whatever the processor has.
    for (Sha256VariantMask mask : {0, 2, 6}) {
        EXPECT_EQ(SelectSha256Implementation(mask, cpu), "standard") << int(mask);
        // Besides the text, the slots themselves are compared, since they decide what runs.
        EXPECT_EQ(g_sha256_transform, Sha256TransformGeneric);
        // Slots that a selection does not use have to be null again. A function left there by an
        // earlier selection would still be taken as available.
        EXPECT_EQ(g_sha256_transform_2way, nullptr);
        EXPECT_EQ(g_sha256d64, Sha256D64Generic);
        EXPECT_EQ(g_sha256d64_2way, nullptr);
        EXPECT_EQ(g_sha256d64_4way, nullptr);
        EXPECT_EQ(g_sha256d64_8way, nullptr);
    }
    // Only SSE4.1 is cleared while the other flags stay as detected. The portable result shows
    // that all other choices depend on this one.
    Sha256CpuFeatures no_sse41 = cpu;
    no_sse41.sse41 = false;
    EXPECT_EQ(SelectSha256Implementation(SHA256_ALL, no_sse41), "standard");
    EXPECT_EQ(g_sha256_transform, Sha256TransformGeneric);

#if defined(VESSARO_SHA256_X86)
    // The skip leaves the test here; the portable checks above have already run, and the outcomes
    // below all need SSE4.1.
    if (!cpu.sse41) GTEST_SKIP() << "no SSE4.1";
    // With both AVX2 and the SHA extensions cleared, even the full mask can give no more than the
    // SSE4 pair.
    Sha256CpuFeatures plain = cpu;
    plain.avx2 = false;
    plain.shani = false;
    EXPECT_EQ(SelectSha256Implementation(SHA256_ALL, plain), "sse4(1way);sse41(4way)");
    EXPECT_EQ(g_sha256_transform, Sha256TransformSse4);
    EXPECT_EQ(g_sha256d64_4way, Sha256D64x4Sse41);
    EXPECT_EQ(g_sha256d64_8way, nullptr);
    // The SSE4 family has no two-way double hash, so tails below four go through the one-input
    // slot.
    EXPECT_EQ(g_sha256d64_2way, nullptr);

    if (cpu.avx2 && cpu.avx && cpu.osxsave && cpu.avx_state_enabled) {
        // AVX2 without BMI2 (or BMI1): the SSE4 one-way transform with the 8-way double hash.
        for (bool bmi1 : {false, true}) {
            // Exactly one of the two flags is set on each turn: first BMI2 without BMI1, then BMI1
            // without BMI2. Either gap alone has to keep the AVX2 one-way transform out.
            Sha256CpuFeatures partial = cpu;
            partial.bmi1 = bmi1;
            partial.bmi2 = !bmi1;
            EXPECT_EQ(SelectSha256Implementation(SHA256_SSE4 | SHA256_AVX2, partial), "sse4(1way);sse41(4way);avx2(8way)");
            EXPECT_EQ(g_sha256_transform, Sha256TransformSse4);
            EXPECT_EQ(g_sha256d64_8way, Sha256D64x8Avx2);
            EXPECT_EQ(g_sha256d64_4way, Sha256D64x4Sse41);
        }
        if (cpu.bmi1 && cpu.bmi2) {
            // Without the SHA extensions the AVX2 one-way transform, or its AVX-512VL form where
            // the processor has AVX-512F and AVX-512VL and the system saves their registers.
            Sha256CpuFeatures no_shani = cpu;
            // Cleared because the full mask is used below and the SHA extensions would be chosen
            // before AVX2.
            no_shani.shani = false;
            for (int missing = 0; missing < 3; ++missing) {
                // One requirement is taken away per turn: 0 drops AVX-512F, 1 AVX-512VL, 2 the
                // saved register state. Each alone must lead back to the AVX2 form, also on
                // processors that have the other two.
                Sha256CpuFeatures no_avx512 = no_shani;
                (missing == 0 ? no_avx512.avx512f : missing == 1 ? no_avx512.avx512vl : no_avx512.avx512_state_enabled) = false;
                EXPECT_EQ(SelectSha256Implementation(SHA256_ALL, no_avx512), "avx2(1way;2way);sse41(4way);avx2(8way)") << missing;
                EXPECT_EQ(g_sha256_transform, Sha256TransformAvx2);
                // Checks only that the one-input double hash is no longer the portable one; which
                // function took its place is not fixed here.
                EXPECT_NE(g_sha256d64, Sha256D64Generic);
                EXPECT_EQ(g_sha256_transform_2way, Sha256Transform2Avx2);
                // The 2way in the text stands for the two-stream transform checked just above. The
                // two-way double hash slot stays empty in this selection.
                EXPECT_EQ(g_sha256d64_2way, nullptr);
                EXPECT_EQ(g_sha256d64_4way, Sha256D64x4Sse41);
                EXPECT_EQ(g_sha256d64_8way, Sha256D64x8Avx2);
            }
            if (cpu.avx512f && cpu.avx512vl && cpu.avx512_state_enabled) {
                // The same features as in the loop above, but with all three AVX-512 conditions in
                // place.
                EXPECT_EQ(SelectSha256Implementation(SHA256_SSE4 | SHA256_AVX2, no_shani), "avx512(1way;2way);sse41(4way);avx2(8way)");
                EXPECT_EQ(g_sha256_transform, Sha256TransformAvx512);
                EXPECT_EQ(g_sha256_transform_2way, Sha256Transform2Avx512);
                EXPECT_NE(g_sha256d64, Sha256D64Generic);
                EXPECT_EQ(g_sha256d64_2way, nullptr);
                EXPECT_EQ(g_sha256d64_4way, Sha256D64x4Sse41);
                // The batch kernels are the same as in the AVX2 outcome; the AVX-512 form changes
                // the one-way and two-stream functions only.
                EXPECT_EQ(g_sha256d64_8way, Sha256D64x8Avx2);
                // AVX-512 without BMI2 leaves the one-way transform to SSE4.
                Sha256CpuFeatures no_bmi2 = no_shani;
                // AVX-512 flags stay set here, so the result shows that the BMI2 condition is
                // checked for that form too.
                no_bmi2.bmi2 = false;
                EXPECT_EQ(SelectSha256Implementation(SHA256_SSE4 | SHA256_AVX2, no_bmi2), "sse4(1way);sse41(4way);avx2(8way)");
                EXPECT_EQ(g_sha256_transform, Sha256TransformSse4);
            }
        }
        // AVX2 reported, but the operating system does not save the 256-bit state.
        Sha256CpuFeatures no_state = cpu;
        // The processor flags stay set and only the system's part is cleared, as on a system that
        // has not turned on the wide registers. Running AVX2 there would raise an illegal
        // instruction.
        no_state.avx_state_enabled = false;
        EXPECT_EQ(SelectSha256Implementation(SHA256_SSE4 | SHA256_AVX2, no_state), "sse4(1way);sse41(4way)");
        EXPECT_EQ(g_sha256_transform, Sha256TransformSse4);
        EXPECT_EQ(g_sha256d64_8way, nullptr);
        // The mask without AVX2 leaves it out too.
        EXPECT_EQ(SelectSha256Implementation(SHA256_SSE4, cpu), "sse4(1way);sse41(4way)");
        // Here the processor could do more and only the mask holds it back, so the mask and the
        // features limit the choice independently.
        EXPECT_EQ(g_sha256_transform, Sha256TransformSse4);
        EXPECT_EQ(g_sha256d64_8way, nullptr);
    }
    if (cpu.shani) {
        // The SHA extensions win, AVX2 or not; their batch runs four interleaved streams, never
        // the AVX2 eight lanes, and the text still names only the family.
        EXPECT_EQ(SelectSha256Implementation(SHA256_ALL, cpu), "x86_shani(1way;2way)");
        // All slots up to four-way come from the SHA extensions, so no batch mixes them with
        // SSE4.1 or AVX2 kernels.
        EXPECT_EQ(g_sha256_transform, Sha256TransformShani);
        EXPECT_EQ(g_sha256_transform_2way, Sha256Transform2Shani);
        EXPECT_EQ(g_sha256d64, Sha256D64Shani);
        EXPECT_EQ(g_sha256d64_2way, Sha256D64x2Shani);
        EXPECT_EQ(g_sha256d64_4way, Sha256D64x4Shani);
        // Stays empty even with AVX2 allowed by mask and processor; a filled slot would be taken
        // first, before the four-way kernel.
        EXPECT_EQ(g_sha256d64_8way, nullptr);
        // The mask without AVX2 must lead to the same text, since this choice does not rest on
        // AVX2.
        EXPECT_EQ(SelectSha256Implementation(SHA256_SSE4 | SHA256_SHANI, cpu), "x86_shani(1way;2way)");
        // Without the SSE4 bit nothing is considered, not even the SHA extensions.
        EXPECT_EQ(SelectSha256Implementation(SHA256_SHANI, cpu), "standard");
    }
    // Running the selection again gives the same outcome.
    const std::string first = SelectSha256Implementation(SHA256_ALL);
    // The second call finds the slots filled by the first, so an outcome that depended on their
    // earlier contents would differ.
    EXPECT_EQ(SelectSha256Implementation(SHA256_ALL), first);
#endif
}

TEST(Sha256Test, DetectedFeaturesMatchCompilerProbe)
{
#if defined(VESSARO_SHA256_X86)
    // Sets up the data that __builtin_cpu_supports reads; calling it more than once does no harm.
    __builtin_cpu_init();
    const Sha256CpuFeatures cpu = DetectSha256CpuFeatures();
    // The builtin returns some nonzero int for yes, not necessarily 1. Without the conversion to
    // bool, true would be compared with that number.
    EXPECT_EQ(cpu.sse41, bool(__builtin_cpu_supports("sse4.1")));
    // The compiler's probe counts AVX2 only with the operating system's support, like the selection.
    EXPECT_EQ(cpu.avx2 && cpu.avx && cpu.osxsave && cpu.avx_state_enabled, bool(__builtin_cpu_supports("avx2")));
    // BMI1, BMI2 and the SHA extensions work on general or 128-bit registers, so no condition on
    // the wide register state is added for them.
    EXPECT_EQ(cpu.bmi1, bool(__builtin_cpu_supports("bmi")));
    EXPECT_EQ(cpu.bmi2, bool(__builtin_cpu_supports("bmi2")));
    EXPECT_EQ(cpu.shani, bool(__builtin_cpu_supports("sha")));
    // As for AVX2, the probe counts AVX-512 only with the system saving its registers.
    EXPECT_EQ(cpu.avx512f && cpu.osxsave && cpu.avx && cpu.avx512_state_enabled, bool(__builtin_cpu_supports("avx512f")));
    // AVX-512VL is compared separately from AVX-512F because the selection asks for both, and a
    // processor may have the second alone.
    EXPECT_EQ(cpu.avx512vl && cpu.osxsave && cpu.avx && cpu.avx512_state_enabled, bool(__builtin_cpu_supports("avx512vl")));
#else
    GTEST_SKIP() << "x86-64 only";
#endif
}

namespace {
// Wrong for a count of zero only, which becomes 1, while 5 stays 5. SelfTest can notice it only by
// calling the transform with no blocks and checking that the state is unchanged.
void TransformOneBlockTooMany(uint32_t* state, const unsigned char* data, size_t blocks)
{
    Sha256TransformGeneric(state, data, blocks + (blocks == 0));
}
// Right for up to four blocks; 5 or 8 are processed as 4. Catching it takes a single call with
// more than four blocks.
void TransformStopsEarly(uint32_t* state, const unsigned char* data, size_t blocks)
{
    Sha256TransformGeneric(state, data, blocks > 4 ? 4 : blocks);
}
// Gives each state the other stream's block. With two equal blocks that makes no difference, so
// two different ones are needed to notice it.
void Transform2SwapsStates(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b)
{
    // Right when both states are equal, wrong otherwise.
    Sha256TransformGeneric(state_a, data_b, 1);
    Sha256TransformGeneric(state_b, data_a, 1);
}
// The first stream is right and the second differs in one bit of its last word, so a check of the
// first state alone, or of fewer than all eight words, would let it pass.
void Transform2SecondOnlyWrong(uint32_t* state_a, const unsigned char* data_a, uint32_t* state_b, const unsigned char* data_b)
{
    Sha256TransformGeneric(state_a, data_a, 1);
    Sha256TransformGeneric(state_b, data_b, 1);
    state_b[7] ^= 1;
}
// Flips the lowest bit of the last byte, so all 32 bytes of the hash have to be compared to notice
// it.
void D64FlipsABit(unsigned char* out, const unsigned char* in)
{
    Sha256D64Generic(out, in);
    out[31] ^= 1;
}
// All lanes but the last are right, and in that one just the last byte is wrong: for W = 4 it is
// byte 127. A check that looked at the first lane only would miss it.
template <int W>
void D64WrongLastLane(unsigned char* out, const unsigned char* in)
{
    for (int i = 0; i < W; ++i) Sha256D64Generic(out + 32 * i, in + 64 * i);
    out[32 * W - 1] ^= 0x80;
}

} // namespace

TEST(Sha256Test, SelfTestCatchesBrokenFunctions)
{
    SlotGuard guard;
    // Starts from the portable functions with the multi-way slots empty, so that below exactly one
    // slot at a time holds a wrong function.
    SelectSha256Implementation(0, Sha256CpuFeatures{});
    // The starting point has to pass; otherwise the failures expected below would prove nothing
    // about the planted functions.
    EXPECT_TRUE(SelfTest());

    g_sha256_transform = TransformOneBlockTooMany;
    EXPECT_FALSE(SelfTest());
    g_sha256_transform = TransformStopsEarly;
    EXPECT_FALSE(SelfTest());
    // Put back before the next slot is tried, or the next failure could still come from this one.
    g_sha256_transform = Sha256TransformGeneric;

    g_sha256_transform_2way = Transform2SwapsStates;
    EXPECT_FALSE(SelfTest());
    g_sha256_transform_2way = Transform2SecondOnlyWrong;
    EXPECT_FALSE(SelfTest());
    // Null is this slot's value in the portable selection, so clearing it is the way to restore
    // it.
    g_sha256_transform_2way = nullptr;

    g_sha256d64 = D64FlipsABit;
    EXPECT_FALSE(SelfTest());
    g_sha256d64 = Sha256D64Generic;

    g_sha256d64_2way = D64WrongLastLane<2>;
    EXPECT_FALSE(SelfTest());
    g_sha256d64_2way = nullptr;
    g_sha256d64_4way = D64WrongLastLane<4>;
    EXPECT_FALSE(SelfTest());
    g_sha256d64_4way = nullptr;
    g_sha256d64_8way = D64WrongLastLane<8>;
    EXPECT_FALSE(SelfTest());
    g_sha256d64_8way = nullptr;
    // Passing again shows that all slots were put back, so each failure above came from the
    // function planted for it.
    EXPECT_TRUE(SelfTest());
}

#if defined(VESSARO_SHA256_X86)
namespace {

// A block transform to be called directly, past the slots and the selection.
struct TransformVariant {
    const char* name;
    Sha256TransformFn fn;
    // Must be checked before fn is called: on a processor without the instructions the call would
    // end the whole test program. Unusable entries stay in the list and are skipped by the loops.
    bool usable;
};
struct D64Variant {
    const char* name;
    Sha256D64Fn fn;
    // Number of 64-byte inputs per call, so a call reads 64 * width bytes and writes 32 * width.
    // It also decides which slot the function belongs in.
    int width;
    bool usable;
};

// Covers only the AVX-512 part of the conditions; the callers add those for AVX2, BMI1 and BMI2
// themselves.
bool Avx512Usable(const Sha256CpuFeatures& cpu) { return cpu.avx512f && cpu.avx512vl && cpu.avx512_state_enabled; }

std::vector<TransformVariant> TransformVariants()
{
    const Sha256CpuFeatures cpu = DetectSha256CpuFeatures();
    // The processor's AVX2 and the system's saving of the registers together, as the selection
    // demands them.
    const bool avx2 = cpu.avx2 && cpu.avx && cpu.osxsave && cpu.avx_state_enabled;
    return {{"sse4", Sha256TransformSse4, cpu.sse41},
            {"avx2", Sha256TransformAvx2, avx2 && cpu.bmi1 && cpu.bmi2},
            {"avx512", Sha256TransformAvx512, avx2 && cpu.bmi1 && cpu.bmi2 && Avx512Usable(cpu)},
            {"shani", Sha256TransformShani, cpu.sse41 && cpu.shani}};
}

std::vector<D64Variant> D64Variants()
{
    const Sha256CpuFeatures cpu = DetectSha256CpuFeatures();
    // The SHA-extension and AVX2 entries ask for SSE4.1 too, which keeps them in step with the
    // selection, where nothing is chosen without it.
    return {{"sse41 4-way", Sha256D64x4Sse41, 4, cpu.sse41},
            {"avx2 8-way", Sha256D64x8Avx2, 8, cpu.sse41 && cpu.avx2 && cpu.avx && cpu.osxsave && cpu.avx_state_enabled},
            {"shani 1-way", Sha256D64Shani, 1, cpu.sse41 && cpu.shani},
            {"shani 2-way", Sha256D64x2Shani, 2, cpu.sse41 && cpu.shani},
            {"shani 4-way", Sha256D64x4Shani, 4, cpu.sse41 && cpu.shani}};
}

} // namespace

TEST(Sha256VariantTest, TransformsMatchPortable)
{
    std::mt19937 rng(99);
    // 17 blocks and one more byte, so that the longest run still fits when it starts at offset 1.
    std::vector<unsigned char> data(64 * 17 + 1);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    for (const auto& v : TransformVariants()) {
        if (!v.usable) continue;
        // From zero blocks up, odd and even, so that a routine that takes several blocks per step
        // is tested with and without a remainder.
        for (size_t blocks = 0; blocks <= 17; ++blocks) {
            for (size_t offset : {0, 1}) {
                uint32_t start[8];
                // Random states instead of the standard starting value, since a transform has to
                // continue from whatever the blocks before it left.
                for (auto& w : start) w = rng();
                uint32_t expected[8], got[8];
                std::memcpy(expected, start, sizeof(start));
                std::memcpy(got, start, sizeof(start));
                Sha256TransformGeneric(expected, data.data() + offset, blocks);
                v.fn(got, data.data() + offset, blocks);
                EXPECT_EQ(0, std::memcmp(expected, got, sizeof(got))) << v.name << " blocks " << blocks << " offset " << offset;
                // Both sides could agree after changing the state in the same way, so for zero
                // blocks the result is also compared with the start itself.
                if (blocks == 0) {
                    EXPECT_EQ(0, std::memcmp(start, got, sizeof(got))) << v.name;
                }
            }
        }
    }
}

namespace {
/** Every two-stream transform this processor can run. */
std::vector<std::pair<const char*, Sha256Transform2Fn>> TwoStreamVariants()
{
    // Unlike the two lists above, this one holds only what can run here, so its users need no
    // usable flag but have to expect an empty list.
    const Sha256CpuFeatures cpu = DetectSha256CpuFeatures();
    std::vector<std::pair<const char*, Sha256Transform2Fn>> out;
    if (cpu.avx2 && cpu.avx && cpu.osxsave && cpu.avx_state_enabled && cpu.bmi1 && cpu.bmi2) {
        out.emplace_back("avx2", Sha256Transform2Avx2);
        // Nested because the AVX-512 form needs the AVX2 and BMI conditions as well.
        if (Avx512Usable(cpu)) out.emplace_back("avx512", Sha256Transform2Avx512);
    }
    if (cpu.sse41 && cpu.shani) out.emplace_back("shani", Sha256Transform2Shani);
    return out;
}
} // namespace

TEST(Sha256VariantTest, TwoStreamTransformMatchesPortable)
{
    // Without this the loop would run zero times and the test would pass as if something had been
    // checked.
    if (TwoStreamVariants().empty()) GTEST_SKIP() << "no two-stream transform on this processor";
    std::mt19937 rng(12);
    for (const auto& [name, transform2] : TwoStreamVariants()) {
        for (int round = 0; round < 200; ++round) {
            // One block for each stream and a spare byte, so that a block can also start at offset
            // 1.
            unsigned char data[2][65];
            for (auto& block : data) {
                for (auto& b : block) b = static_cast<unsigned char>(rng());
            }
            // Each stream has its own random state and its own block, so a routine that mixed up
            // the streams would give a wrong result.
            uint32_t states[2][8], expected[2][8];
            for (int i = 0; i < 2; ++i) {
                for (auto& w : states[i]) w = rng();
                std::memcpy(expected[i], states[i], sizeof(expected[i]));
                // Unaligned blocks on odd rounds.
                Sha256TransformGeneric(expected[i], data[i] + round % 2, 1);
            }
            transform2(states[0], data[0] + round % 2, states[1], data[1] + round % 2);
            // The two states lie one after the other, so a single comparison of 64 bytes covers
            // both streams.
            EXPECT_EQ(0, std::memcmp(states, expected, sizeof(states))) << name << " " << round;
        }
    }
}

TEST(Sha256VariantTest, DoubleHashesMatchPortable)
{
    std::mt19937 rng(7);
    for (const auto& v : D64Variants()) {
        if (!v.usable) continue;
        for (int round = 0; round < 200; ++round) {
            // Runs through 0, 1 and 2, so aligned and unaligned addresses both occur for each
            // width.
            const size_t offset = round % 3;
            std::vector<unsigned char> in(64 * v.width + offset);
            for (auto& b : in) b = static_cast<unsigned char>(rng());
            std::vector<unsigned char> expected(32 * v.width), got(32 * v.width + offset);
            // Computed one input at a time before the routine runs in place below, where it
            // overwrites the blocks.
            for (int i = 0; i < v.width; ++i) Sha256D64Generic(expected.data() + 32 * i, in.data() + offset + 64 * i);
            v.fn(got.data() + offset, in.data() + offset);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), got.begin() + offset)) << v.name;
            // Output on top of the input.
            v.fn(in.data() + offset, in.data() + offset);
            // The routine has to have read what it needs before it stores: with width 4 the hashes
            // cover bytes 0 to 127, where the first two input blocks were.
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), in.begin() + offset)) << v.name << " in place";
        }
    }
}

TEST(Sha256VariantTest, EachPassesSelfTestInItsSlot)
{
    SlotGuard guard;
    for (const auto& v : TransformVariants()) {
        if (!v.usable) continue;
        // Back to the portable functions on each turn, so that the self-test runs with a single
        // slot changed and a failure points at the named routine.
        SelectSha256Implementation(0, Sha256CpuFeatures{});
        g_sha256_transform = v.fn;
        EXPECT_TRUE(SelfTest()) << v.name;
    }
    for (const auto& v : D64Variants()) {
        if (!v.usable) continue;
        // Also empties the multi-way slots, so a kernel placed for one width is gone before the
        // next is tried.
        SelectSha256Implementation(0, Sha256CpuFeatures{});
        (v.width == 1 ? g_sha256d64 : v.width == 2 ? g_sha256d64_2way : v.width == 4 ? g_sha256d64_4way : g_sha256d64_8way) = v.fn;
        EXPECT_TRUE(SelfTest()) << v.name;
    }
    for (const auto& [name, transform2] : TwoStreamVariants()) {
        SelectSha256Implementation(0, Sha256CpuFeatures{});
        // The one-way transform stays portable here, so only the two-stream routine is under test.
        g_sha256_transform_2way = transform2;
        EXPECT_TRUE(SelfTest()) << name;
    }
}
#endif
