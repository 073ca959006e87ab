// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <bech32.h>
#include <codex32.h>
#include <test/lib/hex.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/** The seed bytes of a share: the payload values regrouped 5 to 8, leftover bits dropped. */
std::vector<unsigned char> SeedOf(const Codex32Share& share)
{
    // The first six values of a share are its header (threshold, four id characters, share index),
    // so the payload starts at offset 6. The share must hold at least those six values: with
    // fewer, the unsigned subtraction below would wrap around.
    std::vector<uint8_t> bytes;
    const std::span<const uint8_t> payload{share.m_data.data() + 6, share.m_data.size() - 6};
    EXPECT_TRUE(ConvertBits(5, 8, true, payload, bytes));
    // Only whole bytes are kept. A 16-byte seed takes 26 values, which is 130 bits, and 130 / 8
    // gives 16, so the last 2 bits do not turn into a 17th byte.
    bytes.resize(payload.size() * 5 / 8);
    return bytes;
}

// Copies the data values into a plain vector so that two shares can be compared on them alone: the
// human-readable part and the error are left out. A share whose parse failed early gives an empty
// vector, so at least one side of a comparison should be known to be valid.
std::vector<uint8_t> DataOf(const Codex32Share& share) { return {share.m_data.begin(), share.m_data.end()}; }

/** The seed bytes used for the shares built in these tests (the same in the Python model). */
std::vector<unsigned char> TestPayload(size_t size)
{
    std::vector<unsigned char> payload(size);
    // The bytes start 11, 48, 85 and wrap at the eighth: 7 * 37 + 11 = 270 becomes 14. As 37 is
    // odd, no byte value repeats within 256 positions, so a shifted or swapped byte shows up in a
    // comparison. A shorter payload is a prefix of a longer one.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<unsigned char>((i * 37 + 11) & 255);
    return payload;
}

// One known string and the fields a parse of it must give. The tests below pick entries by
// position (0 is an unshared seed, 1 to 3 the "name" set, 4 to 9 the "cash" set, 11 the
// long-checksum string), so inserting or reordering entries changes what those tests check.
struct Bip93Vector {
    // May be in upper or lower case; the id and index fields hold the lower-case form that the
    // parsed share reports.
    std::string text;
    // The threshold: how many shares are needed for recovery, or 0 for a seed that was not split.
    unsigned int k;
    std::string id;
    char index;
    // Hex of the seed, left empty for the shares whose payload is not compared with any bytes; the
    // round-trip test skips its seed checks for those.
    std::string seed;
};

// Test vectors of BIP 93: strings of unshared seeds and of shares, with the seeds they carry.
const Bip93Vector BIP93_VECTORS[] = {
    {"ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlw", 0, "test", 's', "318c6318c6318c6318c6318c6318c631"},
    {"MS12NAMEA320ZYXWVUTSRQPNMLKJHGFEDCAXRPP870HKKQRM", 2, "name", 'a', ""},
    {"MS12NAMECACDEFGHJKLMNPQRSTUVWXYZ023FTR2GDZMPY6PN", 2, "name", 'c', ""},
    {"MS12NAMES6XQGUZTTXKEQNJSJZV4JV3NZ5K3KWGSPHUH6EVW", 2, "name", 's', "d19232f0ed8853651c18988bb43ff4ea"},
    {"ms13cashsllhdmn9m42vcsamx24zrxgs3qqjzqud4m0d6nln", 3, "cash", 's', "ffeeddccbbaa99887766554433221100"},
    {"ms13casha320zyxwvutsrqpnmlkjhgfedca2a8d0zehn8a0t", 3, "cash", 'a', ""},
    {"ms13cashcacdefghjklmnpqrstuvwxyz023949xq35my48dr", 3, "cash", 'c', ""},
    {"ms13cashd0wsedstcdcts64cd7wvy4m90lm28w4ffupqs7rm", 3, "cash", 'd', ""},
    {"ms13casheekgpemxzshcrmqhaydlp6yhms3ws7320xyxsar9", 3, "cash", 'e', ""},
    {"ms13cashf8jh6sdrkpyrsp5ut94pj8ktehhw2hfvyrj48704", 3, "cash", 'f', ""},
    {"ms10leetsllhdmn9m42vcsamx24zrxgs3qrl7ahwvhw4fnzrhve25gvezzyqqtum9pgv99ycma", 0, "leet", 's',
     "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100"},
    {"MS100C8VSM32ZXFGUHPCHTLUPZRY9X8GF2TVDW0S3JN54KHCE6MUA7LQPZYGSFJD6AN074RXVCEMLH8WU3TK925ACDEFGHJKLMNPQRSTUVWXY06FHPV80UNDVARHRAK",
     0, "0c8v", 's',
     "dc5423251cb87175ff8110c8531d0952d8d73e1194e95b5f19d6f9df7c01111104c9baecdfea8cccc677fb9ddc8aec5553b86e528bcadfdcc201c17c638c47e9"},
};

// Parses a string the calling test relies on being valid. ASSERT_TRUE cannot be used in a function
// that returns a value, so a failure is recorded here and the invalid share is still returned to
// the caller.
Codex32Share Parse(std::string_view text)
{
    Codex32Share share = Codex32ParseShare(text);
    EXPECT_TRUE(share.IsValid()) << text << ": " << Codex32ErrorText(share.m_error);
    return share;
}

TEST(Codex32Test, Bip93VectorsParseAndWriteBack)
{
    for (const auto& v : BIP93_VECTORS) {
        const Codex32Share share = Codex32ParseShare(v.text);
        ASSERT_TRUE(share.IsValid()) << v.text << ": " << Codex32ErrorText(share.m_error);
        EXPECT_EQ(share.m_hrp, "ms");
        EXPECT_EQ(share.GetThreshold(), v.k) << v.text;
        EXPECT_EQ(share.GetIdString(), v.id) << v.text;
        EXPECT_EQ(share.GetShareIndex(), v.index) << v.text;
        // The written form is in lower case whatever the case of the input. The parsed data does
        // not include the checksum (32 values for the 45 data characters of a 16-byte seed), so
        // equality here also covers the checksum characters that ToString() writes.
        EXPECT_EQ(share.ToString(), LowercaseAscii(v.text));
        if (!v.seed.empty()) {
            EXPECT_EQ(SeedOf(share), HexBytes(v.seed)) << v.text;
            // Built from its parts, the share differs at most in the padding bits of its last value
            // (the vectors carry non-zero padding; the writer pads with zeros).
            const Codex32Share built = Codex32ShareFromParts("ms", v.k, v.id, v.index, HexBytes(v.seed));
            ASSERT_TRUE(built.IsValid()) << Codex32ErrorText(built.m_error);
            // This has to stop the test on a mismatch: std::equal below takes its length from the
            // built share alone and would read past the end of a shorter parsed one.
            ASSERT_EQ(built.m_data.size(), share.m_data.size());
            EXPECT_TRUE(std::equal(built.m_data.begin(), built.m_data.end() - 1, share.m_data.begin()));
            EXPECT_EQ(SeedOf(built), HexBytes(v.seed));
        }
        // The other case parses the same.
        const std::string other = LowercaseAscii(v.text) == v.text ? UppercaseAscii(v.text) : LowercaseAscii(v.text);
        // The parsed share was asserted valid above, so its data is not empty and a failed parse
        // of the other case cannot pass as equal.
        EXPECT_EQ(DataOf(Codex32ParseShare(other)), DataOf(share));
    }
}

// Recovery treats each data position as a polynomial over the 32-element field, with the share
// index as the x coordinate. A threshold of k fixes a polynomial of degree k - 1, and the result
// is its value at the requested index, 's' being the one that holds the seed.
TEST(Codex32Test, Bip93Recovery)
{
    // Vector 2: two shares of threshold 2 give the seed share.
    const std::vector<Codex32Share> two{Parse(BIP93_VECTORS[1].text), Parse(BIP93_VECTORS[2].text)};
    const Codex32Share secret = Codex32RecoverSecret(two, 's');
    ASSERT_TRUE(secret.IsValid());
    EXPECT_EQ(secret.ToString(), LowercaseAscii(BIP93_VECTORS[3].text));
    EXPECT_EQ(SeedOf(secret), HexBytes("d19232f0ed8853651c18988bb43ff4ea"));
    // The requested index may be given in either case.
    EXPECT_EQ(Codex32RecoverSecret(two, 'S').ToString(), secret.ToString());

    // Vector 3: shares s, a, c of threshold 3 give d, e and f; d, e, f give the seed back.
    const std::vector<Codex32Share> sac{Parse(BIP93_VECTORS[4].text), Parse(BIP93_VECTORS[5].text), Parse(BIP93_VECTORS[6].text)};
    // The seed share is an ordinary point of the polynomial, so it can serve as an input for
    // deriving further shares just as 'a' and 'c' do.
    EXPECT_EQ(Codex32RecoverSecret(sac, 'd').ToString(), BIP93_VECTORS[7].text);
    EXPECT_EQ(Codex32RecoverSecret(sac, 'e').ToString(), BIP93_VECTORS[8].text);
    EXPECT_EQ(Codex32RecoverSecret(sac, 'f').ToString(), BIP93_VECTORS[9].text);
    const std::vector<Codex32Share> def{Parse(BIP93_VECTORS[7].text), Parse(BIP93_VECTORS[8].text), Parse(BIP93_VECTORS[9].text)};
    EXPECT_EQ(DataOf(Codex32RecoverSecret(def, 's')), DataOf(sac[0]));
    // Asking for the index of a given share returns that share.
    EXPECT_EQ(DataOf(Codex32RecoverSecret(def, 'e')), DataOf(def[1]));
    // More shares than the threshold of one polynomial still interpolate to it.
    std::vector<Codex32Share> five{sac[1], sac[2], def[0], def[1], def[2]};
    EXPECT_EQ(DataOf(Codex32RecoverSecret(five, 's')), DataOf(sac[0]));
    // A lone unshared seed is returned as it is.
    const std::vector<Codex32Share> lone{Parse(BIP93_VECTORS[0].text)};
    // With threshold 0 a single share is enough, and no interpolation is needed to get index 's'
    // from a share that already has it.
    EXPECT_EQ(Codex32RecoverSecret(lone, 's').ToString(), BIP93_VECTORS[0].text);
}

TEST(Codex32Test, ParseErrors)
{
    // A length is valid when the payload leaves at most 4 bits after its last whole byte. With a
    // 13-character checksum, 92 data characters leave 92 - 13 - 6 = 73 values, or 365 bits: 45
    // bytes and 5 bits over, so it is refused, while 93 give 370 bits, 46 bytes and 2 over. The
    // decode failures cover mixed case, a character outside the alphabet, a missing separator, an
    // empty prefix and too little data. The strings for a bad threshold or index end in checksum
    // characters of their own, as a wrong checksum would be reported instead.
    const struct {
        std::string text;
        Codex32Error error;
    } cases[] = {
        // 44 data characters: one short of a 16-byte seed.
        {"ms12cashxrrrrrrrrrrrrrrrrrrrrrrrrrr67vw24zh7lx8", Codex32Error::INVALID_LENGTH},
        // 92 data characters: 5 padding bits.
        {"ms12cashxrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrtlk5756lv7nde", Codex32Error::INVALID_LENGTH},
        // 94 and 95 data characters fit neither checksum.
        {"ms12cashxrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrkrdsrjse64f7j", Codex32Error::INVALID_LENGTH},
        {"ms12cashxrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrvqvcqdcknl4tg", Codex32Error::INVALID_LENGTH},
        // 96 data characters with a valid long checksum: 7 padding bits.
        {"ms12cashxrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr3s8fvrlpxer3zq8", Codex32Error::INVALID_LENGTH},
        // 128 characters with a valid long checksum.
        {"ms12cashxrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrljrsv6veyx53ghs", Codex32Error::INVALID_LENGTH},
        {std::string(200, 'q'), Codex32Error::INVALID_LENGTH},
        {"ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlW", Codex32Error::BECH32_DECODE_FAILURE},
        {"ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlb", Codex32Error::BECH32_DECODE_FAILURE},
        {"ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczl ", Codex32Error::BECH32_DECODE_FAILURE},
        {"ms0testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlw", Codex32Error::BECH32_DECODE_FAILURE},
        {"1ms0testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlw", Codex32Error::BECH32_DECODE_FAILURE},
        {"ms1qqqqq", Codex32Error::BECH32_DECODE_FAILURE},
        {"", Codex32Error::BECH32_DECODE_FAILURE},
        {"mt10testsxxxxxxxxxxxxxxxxxxxxxxxxxxkhqe3m5zl8spt", Codex32Error::HRP_NOT_MS},
        {"m10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlw", Codex32Error::HRP_NOT_MS},
        {"ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlq", Codex32Error::BAD_CHECKSUM},
        {"ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxy4nzvca9cmczlw", Codex32Error::BAD_CHECKSUM},
        {"ms10leetsllhdmn9m42vcsamx24zrxgs3qrl7ahwvhw4fnzrhve25gvezzyqqtum9pgv99ycmq", Codex32Error::BAD_CHECKSUM},
        {"MS100C8VSM32ZXFGUHPCHTLUPZRY9X8GF2TVDW0S3JN54KHCE6MUA7LQPZYGSFJD6AN074RXVCEMLH8WU3TK925ACDEFGHJKLMNPQRSTUVWXY06FHPV80UNDVARHRAQ", Codex32Error::BAD_CHECKSUM},
        {"ms1atestsxxxxxxxxxxxxxxxxxxxxxxxxxx0jvyjz6w79yex", Codex32Error::INVALID_THRESHOLD},
        {"ms10testaxxxxxxxxxxxxxxxxxxxxxxxxxxzd568kp774rau", Codex32Error::INVALID_SHARE_INDEX},
    };
    for (const auto& c : cases) {
        const Codex32Share share = Codex32ParseShare(c.text);
        EXPECT_EQ(share.m_error, c.error) << c.text << ": " << Codex32ErrorText(share.m_error);
        EXPECT_FALSE(share.IsValid());
    }
    // A threshold or share-index error leaves the data filled; earlier errors leave it empty.
    EXPECT_EQ(Codex32ParseShare("ms10testaxxxxxxxxxxxxxxxxxxxxxxxxxxzd568kp774rau").m_data.size(), 32u);
    EXPECT_TRUE(Codex32ParseShare("ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlq").m_data.empty());
    // A failed parse does not hand back the foreign prefix it found, unlike Codex32ShareFromParts,
    // which keeps the prefix it was given even when it refuses it.
    EXPECT_TRUE(Codex32ParseShare("mt10testsxxxxxxxxxxxxxxxxxxxxxxxxxxkhqe3m5zl8spt").m_hrp.empty());
}

TEST(Codex32Test, EveryWrittenStringReadsBack)
{
    // Short checksum for 16..46 seed bytes, long checksum for 47..64.
    for (size_t size = 16; size <= 64; ++size) {
        const std::vector<unsigned char> payload = TestPayload(size);
        const Codex32Share built = Codex32ShareFromParts("ms", 2, "cash", 'x', payload);
        ASSERT_TRUE(built.IsValid()) << size;
        const std::string text = built.ToString();
        // Leaves out the prefix "ms" and the separator "1".
        const size_t data_chars = text.size() - 3;
        // Adding 4 before dividing by 5 rounds the payload up to whole values. For 16 bytes this
        // is 6 + 132 / 5 + 13 = 6 + 26 + 13 = 45; for 47 bytes, the first size with the long
        // checksum, it is 6 + 76 + 15 = 97. No seed size gives 94 or 95.
        EXPECT_EQ(data_chars, 6 + (size * 8 + 4) / 5 + (size <= 46 ? 13 : 15)) << size;
        const Codex32Share parsed = Codex32ParseShare(text);
        ASSERT_TRUE(parsed.IsValid()) << size << " " << text << ": " << Codex32ErrorText(parsed.m_error);
        EXPECT_EQ(DataOf(parsed), DataOf(built));
        EXPECT_EQ(SeedOf(parsed), payload);
    }
    // The longest short-checksum strings, 91 and 93 data characters (45 and 46 seed bytes), as
    // test/models/codex32.py writes them.
    EXPECT_EQ(Codex32ShareFromParts("ms", 2, "cash", 'x', TestPayload(45)).ToString(),
              "ms12cashxpvc9275lcn5suv6c0k3v0mq3xedcpfw2au2rjh5r4rxly9euvxr2h584rglkfzdw60up6sn87cyrm4msth9ug");
    EXPECT_EQ(Codex32ShareFromParts("ms", 2, "cash", 'x', TestPayload(46)).ToString(),
              "ms12cashxpvc9275lcn5suv6c0k3v0mq3xedcpfw2au2rjh5r4rxly9euvxr2h584rglkfzdw60up6sn83seydtlwy3wz5g0");
    // One byte more moves to the 15-character checksum, so the data part grows from 93 to 97
    // characters.
    EXPECT_EQ(Codex32ShareFromParts("ms", 2, "cash", 'x', TestPayload(47)).ToString(),
              "ms12cashxpvc9275lcn5suv6c0k3v0mq3xedcpfw2au2rjh5r4rxly9euvxr2h584rglkfzdw60up6sn83jcsw8t0l4kc978hkdd");
    // Seeds the two forms cannot carry are refused when the share is built.
    EXPECT_EQ(Codex32ShareFromParts("ms", 2, "cash", 'x', TestPayload(15)).m_error, Codex32Error::INVALID_LENGTH);
    // 15 and 65 are the sizes just outside the accepted range of 16 to 64 bytes.
    EXPECT_EQ(Codex32ShareFromParts("ms", 2, "cash", 'x', TestPayload(65)).m_error, Codex32Error::INVALID_LENGTH);
    EXPECT_EQ(Codex32ShareFromParts("ms", 2, "cash", 'x', {}).m_error, Codex32Error::INVALID_LENGTH);
}

TEST(Codex32Test, ShareFromPartsErrors)
{
    // A seed of valid length, so that no case below can end in INVALID_LENGTH.
    const auto seed = TestPayload(16);
    // Valid thresholds are 0 and 2 to 9, and threshold 0 goes only with index 's'. The letter 'b'
    // is not in the bech32 alphabet, so it serves as the bad character for both index and id. The
    // index '\xe2' is negative where char is signed, so it must be rejected without being used
    // directly as a table position. In the last case the id is too short, then the index does not
    // suit threshold 0, then the id holds a 'b': the character check runs last and its error is
    // the one that stays.
    const struct {
        // Compared exactly: "MS" is refused here, although the parser accepts a whole string in
        // upper case and reports its prefix as "ms".
        std::string hrp;
        unsigned int k;
        std::string id;
        char index;
        Codex32Error error;
    } cases[] = {
        {"ms", 0, "test", 's', Codex32Error::OK},
        {"ms", 0, "TEST", 'S', Codex32Error::OK},
        {"ms", 9, "test", 'a', Codex32Error::OK},
        {"MS", 2, "test", 'a', Codex32Error::HRP_NOT_MS},
        {"mt", 2, "test", 'a', Codex32Error::HRP_NOT_MS},
        {"ms", 1, "test", 'a', Codex32Error::INVALID_THRESHOLD},
        {"ms", 10, "test", 'a', Codex32Error::INVALID_THRESHOLD},
        {"ms", 2, "tes", 'a', Codex32Error::SEED_ID_LENGTH},
        {"ms", 2, "tests", 'a', Codex32Error::SEED_ID_LENGTH},
        {"ms", 2, "test", 'b', Codex32Error::INVALID_SHARE_INDEX},
        {"ms", 2, "test", '\xe2', Codex32Error::INVALID_SHARE_INDEX},
        {"ms", 0, "test", 'a', Codex32Error::INVALID_SHARE_INDEX},
        {"ms", 2, "tbst", 'a', Codex32Error::SEED_ID_CHARACTER},
        // Each failure overwrites the one before: the last in check order remains.
        {"mt", 1, "test", 'a', Codex32Error::INVALID_THRESHOLD},
        {"mt", 1, "tes", 'b', Codex32Error::INVALID_SHARE_INDEX},
        {"ms", 0, "tb", 'a', Codex32Error::SEED_ID_CHARACTER},
    };
    for (const auto& c : cases) {
        const Codex32Share share = Codex32ShareFromParts(c.hrp, c.k, c.id, c.index, seed);
        EXPECT_EQ(share.m_error, c.error) << c.hrp << " " << c.k << " " << c.id << " " << c.index;
        EXPECT_EQ(share.m_hrp, c.hrp);
        if (share.IsValid()) {
            EXPECT_EQ(share.GetThreshold(), c.k);
            // The id is stored as data values, which carry no case, so an id given as "TEST" is
            // read back as "test".
            EXPECT_EQ(share.GetIdString(), LowercaseAscii(c.id));
            // Kept to the valid branch because ToString() on an invalid share fails its internal
            // check.
            EXPECT_EQ(Codex32ParseShare(share.ToString()).ToString(), share.ToString());
        } else {
            // A refused share holds no data, so none of the seed passed in is left in it.
            EXPECT_TRUE(share.m_data.empty());
        }
    }
}

TEST(Codex32Test, RecoveryErrors)
{
    const Codex32Share s = Parse(BIP93_VECTORS[4].text);
    const Codex32Share a = Parse(BIP93_VECTORS[5].text);
    const Codex32Share c = Parse(BIP93_VECTORS[6].text);
    const Codex32Share name_a = Parse(BIP93_VECTORS[1].text);
    const Codex32Share name_c = Parse(BIP93_VECTORS[2].text);
    const auto seed = TestPayload(16);
    // This share and the next two each differ from the "cash" set in one property: id, threshold
    // or length. Their indexes 'd' and 'e' do not collide with s, a and c, so a case that adds one
    // of them to s and a shows that mismatch and no duplicate.
    const Codex32Share other_id = Codex32ShareFromParts("ms", 3, "cask", 'd', seed);
    const Codex32Share other_k = Codex32ShareFromParts("ms", 2, "cash", 'd', seed);
    // 17 bytes need 28 payload values where 16 bytes need 26, so the data lengths differ.
    const Codex32Share longer = Codex32ShareFromParts("ms", 3, "cash", 'e', TestPayload(17));
    const Codex32Share unshared = Parse(BIP93_VECTORS[0].text);
    // An invalid share would make recovery report that share's own error and hide the mismatch
    // under test.
    ASSERT_TRUE(other_id.IsValid() && other_k.IsValid() && longer.IsValid());

    // The cases that mix failures pin the order of the checks. In {name_a, name_c, s} both the
    // threshold (2 against 3) and the id differ, and the id error is reported, so the id is
    // checked after the threshold. The last two cases place the duplicate and the length checks
    // after the id as well. Reordering the checks in the recovery code changes these results.
    const struct {
        std::vector<Codex32Share> shares;
        char target;
        Codex32Error error;
    } cases[] = {
        {{}, 's', Codex32Error::TOO_FEW_SHARES},
        {{s, a}, 's', Codex32Error::TOO_FEW_SHARES},
        {{s, a, c}, 'b', Codex32Error::INVALID_SHARE_INDEX},
        {{s, a, c}, '1', Codex32Error::INVALID_SHARE_INDEX},
        {{s, a, a}, 's', Codex32Error::DUPLICATE_SHARE_INDEX},
        {{unshared, unshared}, 's', Codex32Error::DUPLICATE_SHARE_INDEX},
        {{s, a, other_id}, 's', Codex32Error::SEED_ID_MISMATCH},
        {{s, a, other_k}, 's', Codex32Error::THRESHOLD_MISMATCH},
        {{s, a, longer}, 's', Codex32Error::LENGTH_MISMATCH},
        {{name_a, name_c, s}, 's', Codex32Error::SEED_ID_MISMATCH},
        // The last failure in check order remains: the repeated index is checked after the id.
        {{s, a, other_id, a}, 's', Codex32Error::DUPLICATE_SHARE_INDEX},
        {{s, other_id, longer}, 's', Codex32Error::LENGTH_MISMATCH},
    };
    for (const auto& cs : cases) {
        const Codex32Share result = Codex32RecoverSecret(cs.shares, cs.target);
        EXPECT_EQ(result.m_error, cs.error) << Codex32ErrorText(result.m_error);
        // A failed recovery returns neither prefix nor data, so a caller that overlooks the error
        // finds no partial result.
        EXPECT_TRUE(result.m_hrp.empty());
        EXPECT_TRUE(result.m_data.empty());
    }
}

TEST(Codex32Test, RecoveryRefusesInvalidShares)
{
    // Shares typed by users reach recovery as parsed, valid or not: the first failure is reported
    // instead of ending the process.
    const Codex32Share a = Parse(BIP93_VECTORS[5].text);
    const Codex32Share c = Parse(BIP93_VECTORS[6].text);
    // Share 'a' with its last checksum character changed from 't' to 'q'.
    const Codex32Share bad_checksum = Codex32ParseShare("ms13casha320zyxwvutsrqpnmlkjhgfedca2a8d0zehn8a0q");
    const Codex32Share bad_hrp = Codex32ShareFromParts("mt", 3, "cash", 'd', TestPayload(16));
    ASSERT_FALSE(bad_checksum.IsValid());
    // The invalid share is tried in first, last and middle place, each time among three shares, so
    // the threshold of 3 is met by number and the share's own error is what comes back.
    EXPECT_EQ(Codex32RecoverSecret(std::vector{bad_checksum, a, c}, 's').m_error, Codex32Error::BAD_CHECKSUM);
    EXPECT_EQ(Codex32RecoverSecret(std::vector{a, c, bad_checksum}, 's').m_error, Codex32Error::BAD_CHECKSUM);
    EXPECT_EQ(Codex32RecoverSecret(std::vector{a, bad_hrp, c}, 's').m_error, Codex32Error::HRP_NOT_MS);
    // A record that claims validity under another human-readable part.
    Codex32Share foreign = c;
    // The copy keeps the OK error of c, so recovery has to look at the prefix itself and cannot
    // rely on the recorded error.
    foreign.m_hrp = "mt";
    EXPECT_EQ(Codex32RecoverSecret(std::vector{a, foreign, Parse(BIP93_VECTORS[4].text)}, 's').m_error, Codex32Error::HRP_NOT_MS);
    Codex32Share headless;
    // With the prefix set, the empty data is what gets reported: there is no header to read a
    // threshold or index from.
    headless.m_hrp = "ms";
    EXPECT_EQ(Codex32RecoverSecret(std::vector{a, c, headless}, 's').m_error, Codex32Error::INVALID_LENGTH);
    Codex32Share out_of_alphabet = c;
    // Position 5 is the share index. Data values are 5 bits wide, 0 to 31, so 32 is the first one
    // with no character in the alphabet; it must be refused before it is used to look anything up.
    out_of_alphabet.m_data[5] = 32;
    EXPECT_EQ(Codex32RecoverSecret(std::vector{a, out_of_alphabet, Parse(BIP93_VECTORS[4].text)}, 's').m_error,
              Codex32Error::BECH32_DECODE_FAILURE);
    // More than 32 shares always repeat an index.
    const std::vector<Codex32Share> many(40, a);
    EXPECT_EQ(Codex32RecoverSecret(many, 's').m_error, Codex32Error::DUPLICATE_SHARE_INDEX);
}

TEST(Codex32Test, ErrorTextsAndCallerErrors)
{
    // Listed in the numeric order of Codex32Error, since the loop below casts each position to the
    // enum. A new error code needs its text at the matching place here and a higher loop bound.
    const char* const texts[] = {
        "ok",
        "bad checksum",
        "bech32 decode failure (invalid character, no HRP, or inconsistent case)",
        "hrp differed from 'ms'",
        "seed ID was not 4 characters",
        "seed ID used a non-bech32 character",
        "invalid length",
        "invalid threshold (k) value",
        "invalid share index",
        "tried to derive a share but did not have enough input shares",
        "tried to derive a share but two input shares had the same index",
        "tried to derive a share but input shares had inconsistent threshold (k) values",
        "tried to derive a share but input shares had inconsistent seed IDs",
        "tried to derive a share but input shares had inconsistent lengths",
    };
    for (int code = 0; code < 14; ++code) EXPECT_EQ(Codex32ErrorText(static_cast<Codex32Error>(code)), texts[code]);

    // This flag is global and makes a failed internal check throw, so it has to be cleared before
    // the test ends or later tests would run with it set. The checks in between are EXPECT_THROW,
    // which carry on after a failure; an ASSERT would return early and skip the reset.
    g_check_failures_throw = true;
    // 14 is the first value past the last error code, so there is no text for it.
    EXPECT_THROW(Codex32ErrorText(static_cast<Codex32Error>(14)), NonFatalCheckError);
    // Fails on its checksum and therefore has no data: the accessors below would have no header
    // values to read, and each reports a caller error instead of returning a made-up value.
    const Codex32Share invalid = Codex32ParseShare("ms10testsxxxxxxxxxxxxxxxxxxxxxxxxxx4nzvca9cmczlq");
    EXPECT_THROW(invalid.ToString(), NonFatalCheckError);
    EXPECT_THROW(invalid.GetThreshold(), NonFatalCheckError);
    EXPECT_THROW(invalid.GetIdString(), NonFatalCheckError);
    EXPECT_THROW(invalid.GetShareIndex(), NonFatalCheckError);
    g_check_failures_throw = false;
}

TEST(Codex32Test, ResiduesOfTheTargets)
{
    // A string whose data part is just its checksum against nothing: the empty residue state
    // advanced over the expanded "ms" differs from the target, so an all-'q' string fails.
    EXPECT_NE(Codex32ShortResidue(Bech32ExpandHrpAndValues("ms", std::vector<uint8_t>(45, 0))),
              (std::array<uint8_t, 13>{16, 25, 24, 3, 25, 11, 16, 23, 29, 3, 25, 17, 10}));
    // The residue of a valid string is the target (the values of "secretshare32").
    const Bech32HrpAndData split = Bech32SplitHrpAndData(BIP93_VECTORS[0].text, 127, 6);
    // The residue is taken over the expanded prefix and all data values, checksum included. The
    // checksum characters are what bring the result to this fixed target, so a parser can verify a
    // string by comparing the two.
    EXPECT_EQ(Codex32ShortResidue(Bech32ExpandHrpAndValues(split.hrp, split.values)),
              (std::array<uint8_t, 13>{16, 25, 24, 3, 25, 11, 16, 23, 29, 3, 25, 17, 10}));
    const Bech32HrpAndData long_split = Bech32SplitHrpAndData(BIP93_VECTORS[11].text, 127, 6);
    // The long target is the short one followed by 25 and 6, the values of 'e' and 'x'. This
    // vector is written in upper case, while bech32 checksums are computed over the lower-case
    // prefix, so the match also depends on the prefix being expanded in lower case.
    EXPECT_EQ(Codex32LongResidue(Bech32ExpandHrpAndValues(long_split.hrp, long_split.values)),
              (std::array<uint8_t, 15>{16, 25, 24, 3, 25, 11, 16, 23, 29, 3, 25, 17, 10, 25, 6}));
}

} // namespace
