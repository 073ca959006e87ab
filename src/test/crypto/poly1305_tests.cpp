#include <crypto/hex_base.h>
#include <crypto/poly1305.h>
#include <crypto/poly1305_impl.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::byte> TextBytes(std::string_view text)
{
    std::vector<std::byte> out(text.size());
    for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<std::byte>(text[i]);
    return out;
}

std::string Tag(std::span<const std::byte> key, std::span<const std::byte> msg)
{
    std::byte tag[Poly1305Mac::TAGLEN];
    Poly1305Mac(key).Update(msg).Finalize(tag);
    return HexStrOf(std::span<const std::byte>{tag});
}

std::vector<std::byte> Repeat(std::string_view hex_byte, size_t n) { return HexStdBytes(RepeatText(hex_byte, n)); }

std::vector<std::byte> Concat(std::initializer_list<std::vector<std::byte>> parts)
{
    std::vector<std::byte> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const char* const IETF_TEXT =
    "Any submission to the IETF intended by the Contributor for publication as all or part of an IETF "
    "Internet-Draft or RFC and any statement made within the context of an IETF activity is considered an "
    "\"IETF Contribution\". Such statements include oral statements in IETF sessions, as well as written and "
    "electronic communications made at any time or place, which are addressed to";

} // namespace

// RFC 8439 section 2.5.2 and appendix A.3. Vectors 5 to 11 drive the accumulator to and past the
// modulus, where a faulty reduction shows.
TEST(Poly1305Test, Rfc8439Vectors)
{
    const auto zero16 = Repeat("00", 16);
    const auto r2 = Concat({HexStdBytes("02"), Repeat("00", 15)});
    const auto r1 = Concat({HexStdBytes("01"), Repeat("00", 15)});
    const auto r10 = HexStdBytes("01000000000000000400000000000000");
    const auto msg10 = HexStdBytes("e33594d7505e43b900000000000000003394d7505e4379cd010000000000000000000000000000000000000000000000"
                                "01000000000000000000000000000000");
    struct Case {
        std::vector<std::byte> key;
        std::vector<std::byte> msg;
        const char* tag;
    };
    const std::vector<Case> cases = {
        {HexStdBytes("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
         TextBytes("Cryptographic Forum Research Group"), "a8061dc1305136c6c22b8baf0c0127a9"},
        {Repeat("00", 32), Repeat("00", 64), "00000000000000000000000000000000"},
        {Concat({zero16, HexStdBytes("36e5f6b5c5e06070f0efca96227a863e")}), TextBytes(IETF_TEXT),
         "36e5f6b5c5e06070f0efca96227a863e"},
        {Concat({HexStdBytes("36e5f6b5c5e06070f0efca96227a863e"), zero16}), TextBytes(IETF_TEXT),
         "f3477e7cd95417af89a6b8794c310cf0"},
        {HexStdBytes("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0"),
         TextBytes("'Twas brillig, and the slithy toves\nDid gyre and gimble in the wabe:\nAll mimsy were the "
                   "borogoves,\nAnd the mome raths outgrabe."),
         "4541669a7eaaee61e708dc7cbcc5eb62"},
        {Concat({r2, zero16}), Repeat("ff", 16), "03000000000000000000000000000000"},
        {Concat({r2, Repeat("ff", 16)}), r2, "03000000000000000000000000000000"},
        {Concat({r1, zero16}), Concat({Repeat("ff", 16), HexStdBytes("f0"), Repeat("ff", 15), HexStdBytes("11"), Repeat("00", 15)}),
         "05000000000000000000000000000000"},
        {Concat({r1, zero16}), Concat({Repeat("ff", 16), HexStdBytes("fb"), Repeat("fe", 15), Repeat("01", 16)}),
         "00000000000000000000000000000000"},
        {Concat({r2, zero16}), Concat({HexStdBytes("fd"), Repeat("ff", 15)}), "faffffffffffffffffffffffffffffff"},
        {Concat({r10, zero16}), msg10, "14000000000000005500000000000000"},
        {Concat({r10, zero16}), std::vector<std::byte>(msg10.begin(), msg10.begin() + 48), "13000000000000000000000000000000"},
    };
    int number = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(Tag(c.key, c.msg), c.tag) << "case " << number;
        ++number;
    }
}

// The tag depends only on the concatenated message; in particular partial blocks held between
// updates are padded only at the end. An empty message gives s.
TEST(Poly1305Test, UpdatesOfAnySize)
{
    const auto key = HexStdBytes("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    const auto msg = TextBytes(IETF_TEXT);
    const std::string expected = Tag(key, msg);
    for (size_t piece : {1, 7, 15, 16, 17, 33}) {
        Poly1305Mac mac(key);
        for (size_t pos = 0; pos < msg.size(); pos += piece) {
            mac.Update(std::span{msg}.subspan(pos, std::min(piece, msg.size() - pos)));
        }
        mac.Update({});
        std::byte tag[Poly1305Mac::TAGLEN];
        mac.Finalize(tag);
        EXPECT_EQ(HexStrOf(std::span<const std::byte>{tag}), expected) << "piece " << piece;
    }
    EXPECT_EQ(Tag(key, {}), "0103808afb0db2fd4abff6af4149f51b");
    // One byte short of a block, exactly a block, one byte over (values from python3-cryptography).
    EXPECT_EQ(Tag(key, std::span{msg}.first(15)), "2c973e3bf4c7fa2154ef2aa64bbbae61");
    EXPECT_EQ(Tag(key, std::span{msg}.first(16)), "444c1636471730c9e3761c701a1c392f");
    EXPECT_EQ(Tag(key, std::span{msg}.first(17)), "465bdc5d576373852e9543e81e60fd25");
}

// Long messages, with the key r at its largest clamped value and all-ones data to push every limb
// to its bound. Updates of up to 255 bytes stay on the block-by-block path; longer ones take the
// processor's vector path where there is one; both must give python3-cryptography's tags.
TEST(Poly1305Test, LongMessagesOnEveryPath)
{
    std::vector<std::byte> msg(70000);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<std::byte>(i * 29 + 3);
    const auto key = HexStdBytes("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
    const auto max_key = Concat({HexStdBytes("ffffff0ffcffff0ffcffff0ffcffff0f"), Repeat("ff", 16)});
    const std::vector<std::byte> ones(4096, std::byte{0xff});
    struct Case {
        const std::vector<std::byte>* key;
        const std::vector<std::byte>* data;
        size_t len;
        const char* tag;
    };
    const Case cases[] = {
        {&key, &msg, 127, "f9df6379a13e7156a533a079e2751b62"},
        {&key, &msg, 128, "6b89a2359f946a83861b97621d5f19e9"},
        {&key, &msg, 129, "c1cc014b648406a14df6b0f92fd404c4"},
        {&key, &msg, 255, "da245f55c928550b3ca1690cf35ac083"},
        {&key, &msg, 256, "5c1415971bd472baeaf353fe7589c28f"},
        {&key, &msg, 511, "47a9e8e5403979c1f6840dc90e9c6198"},
        {&key, &msg, 512, "ce989e2793e49670a5d7f7ba91ca63a4"},
        {&key, &msg, 1000, "ce435289d8b87a4f04e2d6971c071a9a"},
        {&key, &msg, 4099, "7d4a171575715d023fce59a3aa05f02a"},
        {&key, &msg, 65541, "a997131bcc75daff0adde7c21c984ff4"},
        {&max_key, &ones, 256, "c30c8c6a3af35fc6645a7e3a51df3f04"},
        {&max_key, &ones, 4096, "2827279b4c1d3e6b93286238199e131a"},
        {&max_key, &ones, 4095, "2d274f69561d66399d288a06239e3bf0"},
    };
    for (const auto& c : cases) {
        const auto data = std::span{*c.data}.first(c.len);
        EXPECT_EQ(Tag(*c.key, data), c.tag) << "length " << c.len;
        for (size_t piece : {200, 1000, 4097}) {
            Poly1305Mac mac(*c.key);
            for (size_t pos = 0; pos < data.size(); pos += piece) {
                mac.Update(data.subspan(pos, std::min(piece, data.size() - pos)));
            }
            std::byte tag[Poly1305Mac::TAGLEN];
            mac.Finalize(tag);
            EXPECT_EQ(HexStrOf(std::span<const std::byte>{tag}), c.tag) << "length " << c.len << " piece " << piece;
        }
    }
}

TEST(Poly1305DeathTest, WrongTagBufferStops)
{
    const auto key = Repeat("01", 32);
    Poly1305Mac mac(key);
    std::byte out[15];
    EXPECT_DEATH(mac.Finalize(out), "out.size\\(\\) == TAGLEN");
}

#if defined(__x86_64__)
namespace {

/** h = h0 + h1 2^64 + h2 2^128 (below 2^131) fully reduced modulo 2^130 - 5, as three words. */
std::array<uint64_t, 3> Reduced(const uint64_t (&h)[3])
{
    using u128 = unsigned __int128;
    u128 lo = h[0] | (u128{h[1]} << 64);
    uint64_t top = h[2];
    // 2^130 = 5 modulo p: fold the bits from 130 up, twice to absorb the carry of the first fold.
    for (int i = 0; i < 2; ++i) {
        const u128 fold = u128{top >> 2} * 5;
        top &= 3;
        const u128 sum = lo + fold;
        top += sum < lo;
        lo = sum;
    }
    // Now below 2^130 + 5 * 2: subtract p once if needed (h >= p exactly when h + 5 reaches 2^130).
    const u128 plus5 = lo + 5;
    const uint64_t top5 = top + (plus5 < lo);
    if (top5 >> 2) {
        lo = plus5;
        top = top5 & 3;
    }
    return {static_cast<uint64_t>(lo), static_cast<uint64_t>(lo >> 64), top};
}

} // namespace

TEST(Poly1305Test, VectorRoutinesMatchPortableBlocks)
{
    // The portable block routine is the reference: random clamped keys, accumulators anywhere below
    // 2^131 (as the routines leave them), every block count that takes or leaves groups (tails of
    // every length), at odd addresses. Results are compared modulo 2^130 - 5, since each routine
    // may leave a different partially reduced representative.
    __builtin_cpu_init();
    struct Variant {
        const char* name;
        size_t (*fn)(uint64_t*, const uint64_t*, const unsigned char*, size_t);
        size_t lanes;
        size_t chains;
        bool usable;
    };
    const Variant variants[] = {
        {"avx2", poly1305_detail::BlocksAvx2, 4, 1, bool(__builtin_cpu_supports("avx2"))},
        {"avx512", poly1305_detail::BlocksAvx512, 8, 1, bool(__builtin_cpu_supports("avx512f"))},
        {"avx512ifma", poly1305_detail::BlocksAvx512Ifma, 8, 2,
         __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma")},
    };
    std::mt19937_64 rng(35);
    std::vector<unsigned char> msg(16 * 128 + 1);
    // Whole steps of all chains (two groups of each at least), then with two chains the single
    // chain on a tail of two groups or more.
    const auto taken = [](size_t blocks, size_t lanes, size_t chains) {
        const size_t width = lanes * chains;
        const size_t wide = blocks / width >= 2 ? blocks / width * width : 0;
        const size_t rest = blocks - wide;
        return wide + (chains > 1 && rest / lanes >= 2 ? rest / lanes * lanes : 0);
    };
    for (const auto& v : variants) {
        if (!v.usable) continue;
        for (int round = 0; round < 400; ++round) {
            for (auto& b : msg) b = static_cast<unsigned char>(rng());
            if (round % 5 == 0) std::fill(msg.begin(), msg.end(), 0xff);
            const uint64_t r[2] = {rng() & 0x0ffffffc0fffffffULL, rng() & 0x0ffffffc0ffffffcULL};
            const uint64_t max_r[2] = {0x0ffffffc0fffffffULL, 0x0ffffffc0ffffffcULL};
            const uint64_t* key = round % 7 == 0 ? max_r : r;
            uint64_t start[3] = {rng(), rng(), rng() & 7};
            const size_t blocks = rng() % 128;
            const unsigned char* p = msg.data() + round % 2;

            uint64_t expected[3] = {start[0], start[1], start[2]};
            poly1305_detail::Blocks(expected, key, p, blocks, 1);
            uint64_t got[3] = {start[0], start[1], start[2]};
            const size_t done = v.fn(got, key, p, blocks);
            ASSERT_EQ(done, taken(blocks, v.lanes, v.chains)) << v.name << " " << blocks;
            EXPECT_LT(got[2], 8U) << v.name;
            poly1305_detail::Blocks(got, key, p + 16 * done, blocks - done, 1);
            EXPECT_EQ(Reduced(got), Reduced(expected)) << v.name << " blocks " << blocks << " round " << round;
        }
    }
}
#endif
