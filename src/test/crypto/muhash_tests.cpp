/*
 * Checks the MuHash3072 set hash and the Uint3072 arithmetic beneath it against digests from an
 * independent model and against algebraic identities. A set is a fraction: Insert multiplies the
 * numerator, Remove the denominator, and Finalize divides the two and hashes the quotient, so
 * order does not matter and an insert cancels a remove. The set tests compare digests through
 * Digest, while the number tests build values from limbs or from hashed strings and compare them
 * directly or through ReducedDigest.
 */
#include <crypto/hex_base.h>
#include <crypto/muhash.h>
#include <crypto/sha256.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

// Expected digests come from test/models/muhash.py, an independent model: elements are the 384-byte
// little-endian number from ChaCha20 keyed with the SHA-256 of the element, multiplied with Python
// integers modulo 2^3072 - 1103717.

namespace {

// The length comes from strlen, so the terminating zero is left out and a string with a zero byte
// inside would be cut there. The span only borrows the characters, which is fine for the literals
// passed here.
std::span<const unsigned char> Text(const char* s)
{
    return {reinterpret_cast<const unsigned char*>(s), std::strlen(s)};
}

// Takes the set by value because Finalize rewrites the state it is called on; the caller's object
// keeps its numerator and denominator.
std::string Digest(MuHash3072 muhash)
{
    std::array<unsigned char, 32> out;
    muhash.Finalize(std::span<unsigned char, 32>{out});
    return HexStrOf(std::span{out});
}

/** SHA-256 of the fully reduced 384-byte form. */
std::string ReducedDigest(Uint3072 x)
{
    // Values from p up to 2^3072 - 1 fit in the limbs but stand for a smaller number. Reducing
    // them first gives equal residues equal bytes, and so equal digests.
    if (x.IsOverflow()) x.FullReduce();
    unsigned char bytes[Uint3072::BYTE_SIZE];
    x.ToBytes(bytes);
    unsigned char out[32];
    Sha256Hasher().Write(bytes, sizeof(bytes)).Finalize(out);
    return HexStrOf(std::span{out});
}

// Builds limb0 + others * (2^64 + 2^128 + ...), which reaches the edges of the range with two
// arguments: all ones everywhere is 2^3072 - 1, and others = 0 gives a small number.
Uint3072 FromLimbs(uint64_t limb0, uint64_t others)
{
    Uint3072 x;
    x.limbs[0] = limb0;
    for (size_t i = 1; i < Uint3072::LIMBS; ++i) x.limbs[i] = others;
    return x;
}

Uint3072 Element(const char* s)
{
    // An element is the set of one string; its numerator is readable through the serialized form.
    unsigned char state[MuHash3072::SERIALIZED_SIZE];
    MuHash3072(Text(s)).ToBytes(state);
    // The serialized state holds the numerator in its first 384 bytes and the denominator in the
    // next 384; only the first half is read here.
    return Uint3072{std::span<const unsigned char, Uint3072::BYTE_SIZE>{state, Uint3072::BYTE_SIZE}};
}

constexpr uint64_t ALL_ONES = ~uint64_t{0};
// Lowest limb of p: 2^64 - 1103717. The other 47 limbs of p are all ones, so FromLimbs(P_LIMB0,
// ALL_ONES) is p itself.
constexpr uint64_t P_LIMB0 = 0xFFFFFFFFFFEF289BULL;

const std::string EMPTY_SET = "c85525462fdcf30a2c18d6f4b92923000974355c2477f59594d2c205a1d25add";
const std::string SET_A = "5b7c80c9e37893d9e391c6f91a7df883e4946e566012b40fd890323fef5b6fc8";
const std::string SET_AB = "e384c914eed07d0a166a00a956214adbe9dfd2d327e1d3e6dfb69fa5f9cb8327";
const std::string SET_AA = "1fed3b524b20d7a08ec1dd90a424664129b3c99e18b8754b51ea2af18e5887b7";

/** A minimal byte stream for the serialization templates. */
struct VectorStream {
    std::vector<std::byte> data;
    // Read position only; write appends at the end and leaves it alone, so one stream can be
    // filled and then read from its start.
    size_t pos{0};
    void write(std::span<const std::byte> bytes) { data.insert(data.end(), bytes.begin(), bytes.end()); }
    void read(std::span<std::byte> out)
    {
        // A failed ASSERT returns from read alone: out and pos stay unchanged and the calling test
        // goes on, marked as failed.
        ASSERT_LE(pos + out.size(), data.size());
        std::copy_n(data.begin() + pos, out.size(), out.begin());
        pos += out.size();
    }
};

} // namespace

TEST(MuHashTest, KnownDigests)
{
    EXPECT_EQ(Digest(MuHash3072()), EMPTY_SET);
    EXPECT_EQ(Digest(MuHash3072(Text("a"))), SET_A);
    EXPECT_EQ(Digest(MuHash3072().Insert(Text("a"))), SET_A);
    EXPECT_EQ(Digest(MuHash3072().Insert(Text("a")).Insert(Text("b"))), SET_AB);
    EXPECT_EQ(Digest(MuHash3072().Insert(Text("a")).Insert(Text("a"))), SET_AA);

    // Strings of lengths 0 to 9, one removed again and one removed that was never inserted.
    MuHash3072 mixed;
    for (int i = 0; i < 10; ++i) {
        // At i = 0 this is the empty string, which is an element like any other; at i = 3 it is
        // three bytes of value 3, the string removed below.
        const std::vector<unsigned char> s(i, static_cast<unsigned char>(i));
        mixed.Insert(s);
    }
    mixed.Remove(std::vector<unsigned char>(3, 3)).Remove(Text("never inserted"));
    EXPECT_EQ(Digest(mixed), "3fc9fd526f9cdf88852a14f341665cf3890e4dc405352e9187b0dcd66ffd5800");
}

TEST(MuHashTest, OrderAndRemoval)
{
    EXPECT_EQ(Digest(MuHash3072().Insert(Text("b")).Insert(Text("a"))), SET_AB);
    EXPECT_EQ(Digest(MuHash3072().Insert(Text("x")).Remove(Text("x"))), EMPTY_SET);
    // Removing before inserting works since the denominator just holds x until the same factor
    // reaches the numerator.
    EXPECT_EQ(Digest(MuHash3072().Remove(Text("x")).Insert(Text("x"))), EMPTY_SET);
    EXPECT_EQ(Digest(MuHash3072().Insert(Text("a")).Insert(Text("x")).Insert(Text("b")).Remove(Text("x"))), SET_AB);
}

TEST(MuHashTest, FinalizeNormalisesState)
{
    MuHash3072 muhash;
    muhash.Insert(Text("a")).Insert(Text("b")).Insert(Text("c")).Remove(Text("c"));
    std::array<unsigned char, 32> first, second;
    muhash.Finalize(std::span<unsigned char, 32>{first});
    // The second call starts from the already divided state, so it must divide by 1 and give the
    // same digest.
    muhash.Finalize(std::span<unsigned char, 32>{second});
    EXPECT_EQ(HexStrOf(std::span{first}), SET_AB);
    EXPECT_EQ(first, second);

    // The denominator is now 1, and the state can be extended further.
    unsigned char state[MuHash3072::SERIALIZED_SIZE];
    muhash.ToBytes(state);
    unsigned char one[Uint3072::BYTE_SIZE] = {1};
    EXPECT_EQ(std::memcmp(state + Uint3072::BYTE_SIZE, one, sizeof(one)), 0);
    // b went in before the two Finalize calls; taking it out now shows that the quotient is still
    // a usable numerator.
    muhash.Remove(Text("b"));
    EXPECT_EQ(Digest(muhash), SET_A);
}

TEST(MuHashTest, SerializedStateRestores)
{
    MuHash3072 muhash;
    muhash.Insert(Text("a")).Insert(Text("b")).Insert(Text("z")).Remove(Text("z"));

    VectorStream stream;
    muhash.Serialize(stream);
    ASSERT_EQ(stream.data.size(), 768u);
    MuHash3072 restored;
    restored.Unserialize(stream);
    EXPECT_EQ(Digest(restored), SET_AB);
    // Serializing must leave the source as it was, with z still in both halves of its fraction.
    EXPECT_EQ(Digest(muhash), SET_AB);

    // The empty set: numerator 1, then denominator 1, each as 48 little-endian limbs.
    unsigned char bytes[MuHash3072::SERIALIZED_SIZE];
    MuHash3072().ToBytes(bytes);
    unsigned char expected[MuHash3072::SERIALIZED_SIZE] = {};
    expected[0] = 1;
    expected[Uint3072::BYTE_SIZE] = 1;
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof(bytes)), 0);
}

TEST(MuHashTest, UnionAndDifference)
{
    MuHash3072 a, b;
    a.Insert(Text("a"));
    b.Insert(Text("b")).Insert(Text("q")).Remove(Text("q"));
    MuHash3072 both = a;
    both *= b;
    EXPECT_EQ(Digest(both), SET_AB);
    // b carries q in numerator and denominator, so this also shows that a whole fraction is
    // divided out, not just a numerator.
    both /= b;
    EXPECT_EQ(Digest(both), SET_A);

    MuHash3072 self;
    self.Insert(Text("a")).Insert(Text("b")).Remove(Text("c"));
    // The argument is the object being changed, so its halves must not be overwritten before they
    // have been read.
    self /= self;
    EXPECT_EQ(Digest(self), EMPTY_SET);
}

TEST(Uint3072Test, OverflowAndFullReduce)
{
    EXPECT_FALSE(FromLimbs(P_LIMB0 - 1, ALL_ONES).IsOverflow()); // p - 1
    EXPECT_TRUE(FromLimbs(P_LIMB0, ALL_ONES).IsOverflow());      // p
    EXPECT_TRUE(FromLimbs(ALL_ONES, ALL_ONES).IsOverflow());     // 2^3072 - 1
    EXPECT_FALSE(FromLimbs(ALL_ONES, 0).IsOverflow());
    // The low limb is above that of p, but the higher limbs are not all ones, so the number is
    // still below p.
    EXPECT_FALSE(FromLimbs(ALL_ONES, ALL_ONES - 1).IsOverflow());

    Uint3072 p = FromLimbs(P_LIMB0, ALL_ONES);
    p.FullReduce();
    EXPECT_EQ(p, FromLimbs(0, 0));
    Uint3072 max = FromLimbs(ALL_ONES, ALL_ONES);
    max.FullReduce();
    // 2^3072 - 1 minus p, which is 2^3072 - 1103717, leaves 1103716.
    EXPECT_EQ(max, FromLimbs(1103716, 0));
}

TEST(Uint3072Test, MultiplyMatchesModel)
{
    // Times one gives the value itself, reduced when it was not.
    Uint3072 x = FromLimbs(ALL_ONES, ALL_ONES);
    // A default Uint3072 is the number one, not zero.
    x.Multiply(Uint3072{});
    EXPECT_EQ(x, FromLimbs(1103716, 0));
    Uint3072 y = Element("y");
    Uint3072 y_times_one = y;
    y_times_one.Multiply(Uint3072{});
    EXPECT_EQ(ReducedDigest(y_times_one), ReducedDigest(y));

    // Both factors stand for 1103716, so the reduced product is 1103716 * 1103716 = 1218189008656,
    // which fits in the lowest limb.
    Uint3072 max_sq = FromLimbs(ALL_ONES, ALL_ONES);
    max_sq.Multiply(FromLimbs(ALL_ONES, ALL_ONES));
    EXPECT_EQ(ReducedDigest(max_sq), "1724303002e50c85bf36a6bd1a272587537b966f26b9e3d54b0a2e09d6ded663");

    // p - 1 is -1 modulo p, and its square is 1.
    Uint3072 minus_one_sq = FromLimbs(P_LIMB0 - 1, ALL_ONES);
    minus_one_sq.Multiply(FromLimbs(P_LIMB0 - 1, ALL_ONES));
    EXPECT_EQ(minus_one_sq, Uint3072{});

    // p stands for zero, so the reduced product is zero whatever the other factor is.
    Uint3072 p_times = FromLimbs(P_LIMB0, ALL_ONES);
    p_times.Multiply(Element("x"));
    EXPECT_EQ(ReducedDigest(p_times), "a1a4f5721c1c4610af7f71078f3a68c330536d679803b0e0507ee8dc10c5dfca");

    Uint3072 yz = Element("y");
    yz.Multiply(Element("z"));
    EXPECT_EQ(ReducedDigest(yz), "0b98634c4686e2fc2fb6399ebb870759149506653db559574f84324f28bc35cc");
    // Squaring in place (the argument is the object itself).
    Uint3072 sq = FromLimbs(ALL_ONES, ALL_ONES);
    sq.Multiply(sq);
    EXPECT_EQ(ReducedDigest(sq), ReducedDigest(max_sq));
}

TEST(Uint3072Test, InverseAndDivide)
{
    Uint3072 y = Element("y");
    if (y.IsOverflow()) y.FullReduce();
    const Uint3072 inverse = y.GetInverse();
    EXPECT_EQ(ReducedDigest(inverse), "790c385dafc584fb73a0e26b5d1154585d6ed8b20f2e1bbed8e335bc0c115786");
    Uint3072 product = y;
    product.Multiply(inverse);
    // The product may come out as p + 1, which also fits in the limbs; reducing it leaves the one
    // form that equals 1.
    if (product.IsOverflow()) product.FullReduce();
    EXPECT_EQ(product, Uint3072{});

    Uint3072 quotient = Element("y");
    quotient.Divide(Element("z"));
    EXPECT_FALSE(quotient.IsOverflow());
    EXPECT_EQ(ReducedDigest(quotient), "99a185f55732718ba6a908639c6609d47d39ff3bd47a270683e12461112f0ee0");

    // Small and extreme values: 1, 2, p - 1 (its own inverse), and a non-reduced divisor.
    EXPECT_EQ(Uint3072{}.GetInverse(), Uint3072{});
    Uint3072 two = FromLimbs(2, 0);
    Uint3072 half = two.GetInverse();
    half.Multiply(two);
    EXPECT_EQ(half, Uint3072{});
    const Uint3072 minus_one = FromLimbs(P_LIMB0 - 1, ALL_ONES);
    EXPECT_EQ(minus_one.GetInverse(), minus_one);
    Uint3072 q = FromLimbs(5, 0);
    q.Divide(FromLimbs(ALL_ONES, ALL_ONES)); // the divisor stands for 1103716
    // Multiplying by the reduced divisor undoes the division: 5 / 1103716 * 1103716 = 5.
    q.Multiply(FromLimbs(1103716, 0));
    EXPECT_EQ(q, FromLimbs(5, 0));
}
