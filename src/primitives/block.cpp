// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <primitives/block.h>

#include <crypto/blake2b.h>
#include <crypto/common.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <tinyformat.h>
#include <util/check.h>

#include <algorithm>
#include <cstring>

namespace {

/** Appends bytes to a fixed buffer; the final position is checked against the expected length. */
class ByteAppender
{
public:
    explicit ByteAppender(unsigned char* buf) : m_buf{buf} {}

    // Nothing here knows the buffer's length, so the caller must size it for the whole sequence.
    // Returning the writer lets the fields be chained in wire order.
    ByteAppender& Bytes(std::span<const unsigned char> bytes)
    {
        std::memcpy(m_buf + m_pos, bytes.data(), bytes.size());
        m_pos += bytes.size();
        return *this;
    }
    ByteAppender& U32(uint32_t v)
    {
        WriteLE32(m_buf + m_pos, v);
        m_pos += 4;
        return *this;
    }
    ByteAppender& U16(uint16_t v)
    {
        WriteLE16(m_buf + m_pos, v);
        m_pos += 2;
        return *this;
    }
    ByteAppender& U8(uint8_t v)
    {
        m_buf[m_pos++] = v;
        return *this;
    }
    ByteAppender& Zeros(size_t n)
    {
        std::memset(m_buf + m_pos, 0, n);
        m_pos += n;
        return *this;
    }
    size_t size() const { return m_pos; }

private:
    // Not owned; the buffer must outlive the writer.
    unsigned char* m_buf;
    size_t m_pos{0};
};

/** Reads fields from a wire form in order. */
class ByteTaker
{
public:
    explicit ByteTaker(std::span<const unsigned char> in) : m_in{in} {}

    // The field's own array size sets how many bytes are taken, so changing a field's type changes
    // the wire form.
    template <size_t N>
    void Bytes(std::array<unsigned char, N>& out)
    {
        std::memcpy(out.data(), m_in.data() + m_pos, N);
        m_pos += N;
    }
    void Blob(uint256& out)
    {
        out = uint256{m_in.subspan(m_pos).first<32>()};
        m_pos += 32;
    }
    uint32_t U32()
    {
        const uint32_t v = ReadLE32(m_in.data() + m_pos);
        m_pos += 4;
        return v;
    }
    uint16_t U16()
    {
        const uint16_t v = ReadLE16(m_in.data() + m_pos);
        m_pos += 2;
        return v;
    }
    uint8_t U8() { return m_in[m_pos++]; }

private:
    std::span<const unsigned char> m_in;
    size_t m_pos{0};
};

/**
 * dst = the 32 bytes of a reversed, each XORed with the byte of b at the same place in a: eight
 * bytes at a time, where a byte loop costs as much as a compression of the hashes around it.
 */
void ReverseXor32(unsigned char* dst, const unsigned char* a, const unsigned char* b)
{
    // The first pass turns source bytes 24 to 31 into output bytes 0 to 7, so a[31] lands in
    // dst[0]. Output is written before the front of the sources is read, so dst must not overlap a
    // or b.
    for (int k = 0; k < 4; ++k) {
        WriteLE64(dst + 8 * k, ReadBE64(a + 24 - 8 * k) ^ ReadBE64(b + 24 - 8 * k));
    }
}

/** Reports a broken invariant of the version-2 hash; no header content can reach it. */
[[noreturn]] void HashInvariantFailed(int line, const char* assertion)
{
    AssertionFailure("primitives/block.cpp", line, "GetHash", assertion);
}

/** The tagged hash writers of the version-2 construction, built once and copied for each use. */
struct BlockHashTags {
    // Separate tags keep the roles apart: the same xor_key bytes go through the first two writers
    // and give unrelated digests. A tagged writer starts with a 64-byte prefix already counted,
    // which is the 0x40 in the length checks below.
    HashWriter xor_key{MakeTaggedHashWriter("Vessaro block hash PoW XOR key")};
    HashWriter xor_mask{MakeTaggedHashWriter("Vessaro block hash PoW XOR mask")};
    HashWriter prev_block{MakeTaggedHashWriter("Vessaro prevblock header, hashed")};
    HashWriter header1{MakeTaggedHashWriter("Vessaro block header 1")};
    HashWriter merge_mining{MakeTaggedHashWriter("Merge-mining hook")};
};

const BlockHashTags& Tags()
{
    // Built on the first call, which the language makes safe between threads. Callers copy a
    // writer before adding data, so the shared ones keep only their prefix.
    static const BlockHashTags tags;
    return tags;
}

} // namespace

// Returns the number of bytes used: 80 for the common fields, plus 84 for a version-2 header. The
// order must match ReadWireBytes field for field.
size_t CBlockHeader::WriteWireBytes(std::span<unsigned char, V2_SIZE> out) const
{
    ByteAppender w{out.data()};
    w.U32(VersionWord()).Bytes(hashPrevBlock).Bytes(hashMerkleRoot).U32(WireTime()).U32(nBits).U32(nNonce);
    if (is_v2) {
        w.U32(nonce2).U32(nonce3).Bytes(extranonce).U32(time_offset).U16(txcount).U8(header_flags);
        w.U8(xor_key_mask_clear_bits).Bytes(xor_key).U32(height).Bytes(mm_rhs);
    }
    return w.size();
}

// `in` must hold the complete form, since the reads do not check its length. The first word
// decides how much is consumed.
void CBlockHeader::ReadWireBytes(std::span<const unsigned char> in)
{
    ByteTaker r{in};
    const uint32_t version_word = r.U32();
    // The top bit of the version word marks the longer form and is kept apart from nVersion, which
    // gets the low 31 bits.
    is_v2 = (version_word & 0x80000000U) != 0;
    nVersion = static_cast<int32_t>(version_word & 0x7fffffffU);
    r.Blob(hashPrevBlock);
    r.Blob(hashMerkleRoot);
    const uint32_t wire_time = r.U32();
    nBits = r.U32();
    nNonce = r.U32();
    if (is_v2) {
        nonce2 = r.U32();
        nonce3 = r.U32();
        r.Bytes(extranonce);
        time_offset = r.U32();
        txcount = r.U16();
        header_flags = r.U8();
        xor_key_mask_clear_bits = r.U8();
        r.Bytes(xor_key);
        height = r.U32();
        r.Bytes(mm_rhs);
        // Computed last because the flag and the offset arrive after the wire time. With wire time
        // 1000 and offset 50, nTime is 1050 when the flag is set and 1000 otherwise.
        nTime = (header_flags & FLAG_TIME_OFFSET) ? wire_time + time_offset : wire_time;
    } else {
        // The short form carries none of these, so they are cleared; an object reused after a
        // version-2 header would otherwise keep its old values.
        nonce2 = 0;
        nonce3 = 0;
        extranonce.fill(0);
        header_flags = 0;
        time_offset = 0;
        xor_key_mask_clear_bits = 0;
        xor_key.fill(0);
        mm_rhs.fill(0);
        txcount = 0;
        height = 0;
        nTime = wire_time;
    }
}

uint256 CBlockHeader::GetHash() const
{
    if (is_v2) return GetHashV2();
    std::array<unsigned char, V2_SIZE> buf;
    const size_t len = WriteWireBytes(buf);
    uint256 result;
    Sha256Hasher sha;
    sha.Write(buf.data(), len).Finalize(result.begin());
    // The second round of double SHA-256 takes the first digest as input and replaces it.
    sha.Reset().Write(result.begin(), uint256::size()).Finalize(result.begin());
    return result;
}

// Works as a chain: the header fields go into h1, h1 into h2, h2 with the extranonce into mid, and
// mid with the nonces into the final digest, which is then masked and reversed. Changing the order
// or width of any field changes the block's hash.
uint256 CBlockHeader::GetHashV2() const
{
    const BlockHashTags& tags = Tags();

    // The key commits the header to its proof-of-work mask. The key, mask and previous-block
    // hashes are independent of each other, so two of them share each compression where the
    // processor runs two streams at once.
    HashWriter xor_key_hash{tags.xor_key};
    xor_key_hash.write(std::as_bytes(std::span{xor_key}));
    if (!(xor_key_hash.BytesWritten() == 0x40 + 0x10)) HashInvariantFailed(__LINE__, "xor_key_hash.BytesWritten() == 0x40 + 0x10");

    static constexpr std::array<unsigned char, 32> ZEROS{};
    std::array<unsigned char, 32> prev_reversed;
    // XORing with zeros leaves a plain byte reversal. Both the previous-block hash and the first
    // header message use this reversed form.
    ReverseXor32(prev_reversed.data(), hashPrevBlock.data(), ZEROS.data());
    HashWriter prev_hash{tags.prev_block};
    prev_hash.write(std::as_bytes(std::span{prev_reversed}));

    uint256 key_commitment, prev_commitment;
    // Stays zero when no key byte is set, and the closing XOR then changes nothing.
    std::array<unsigned char, 32> mask{};
    if (std::any_of(xor_key.begin(), xor_key.end(), [](unsigned char b) { return b != 0; })) {
        HashWriter mask_hash{tags.xor_mask};
        mask_hash.write(std::as_bytes(std::span{xor_key}));
        uint256 m;
        HashWriter::SingleHashBoth(xor_key_hash, key_commitment, mask_hash, m);
        prev_commitment = prev_hash.SingleHash();
        std::copy(m.begin(), m.end(), mask.begin());
        // The cleared leading bits become the most significant bits of the hash, which reach the
        // proof-of-work comparison unmasked.
        const unsigned int clear = xor_key_mask_clear_bits;
        // For 12 cleared bits, byte 0 becomes zero and byte 1 is ANDed with 0xff >> 4 = 0x0f. The
        // count is one byte, at most 255, so the index clear / 8 never passes 31.
        std::fill_n(mask.begin(), clear / 8, 0);
        mask[clear / 8] &= static_cast<unsigned char>(0xff >> (clear % 8));
    } else {
        HashWriter::SingleHashBoth(xor_key_hash, key_commitment, prev_hash, prev_commitment);
    }

    // Shared by all the messages below, each starting again at offset 0, so one must be hashed
    // before the next is written. 160 bytes is exactly the longest layout, 80 + 32 + 16 + 32.
    unsigned char msg[160];

    ByteAppender m1{msg};
    // The wire time goes in here, while time_offset enters only with the nonces in the last
    // message. Note that txcount takes four bytes here but two on the wire. The fields add up to
    // 81 + 38 = 119 bytes.
    m1.U32(VersionWord()).Bytes(prev_reversed).U32(height).Bytes(hashMerkleRoot).U32(WireTime()).Zeros(1).U32(nBits);
    m1.U32(txcount).U8(header_flags).U8(xor_key_mask_clear_bits).Bytes(key_commitment);
    HashWriter h1{tags.header1};
    h1.write(std::as_bytes(std::span{msg, m1.size()}));
    if (!(h1.BytesWritten() == 0x40 + 119)) HashInvariantFailed(__LINE__, "h1.BytesWritten() == 0x40 + 119");
    const uint256 h1_hash = h1.SingleHash();

    ByteAppender m2{msg};
    // Three 32-byte parts, the middle one zero, give the 0x60 checked below.
    m2.Bytes(h1_hash).Zeros(32).Bytes(mm_rhs);
    HashWriter h2{tags.merge_mining};
    h2.write(std::as_bytes(std::span{msg, m2.size()}));
    if (!(h2.BytesWritten() == 0x40 + 0x60)) HashInvariantFailed(__LINE__, "h2.BytesWritten() == 0x40 + 0x60");
    const uint256 h2_hash = h2.SingleHash();

    ByteAppender ss{msg};
    // 4 + 32 + 16 = 52 bytes.
    ss.Zeros(4).Bytes(h2_hash).Bytes(extranonce);
    if (!(ss.size() == 52)) HashInvariantFailed(__LINE__, "ss.size() == 52");
    std::array<unsigned char, 32> mid;
    if (!(0 == blake2b_nokey(mid.data(), mid.size(), msg, ss.size()))) {
        HashInvariantFailed(__LINE__, "0 == blake2b_nokey((void*)hash.begin(), hash.size(), (void*)ss.data(), ss.size())");
    }

    ByteAppender s{msg};
    // The flags choose how the last message is arranged: 80 bytes for 0 and 1, 128 for 2 and 160
    // for any other value. Each arrangement contains mid, and through it the header fields hashed
    // above.
    switch (header_flags & FLAG_LAYOUT_MASK) {
    case 0:
        // The first six bytes of the previous-block commitment are replaced by zeros, leaving 26
        // of its 32. No other layout uses this commitment directly.
        s.Zeros(6).Bytes(std::span{prev_commitment.begin() + 6, prev_commitment.end()});
        s.U32(nNonce).U32(nonce2).U32(time_offset).U32(nonce3).Bytes(mid);
        break;
    case 1:
        // Here nonce3 comes before time_offset, unlike in the other layouts.
        s.U32(nNonce).U32(nonce2).U32(nonce3).U32(time_offset).Bytes(mid).Bytes(h2_hash);
        break;
    case 2:
        s.Zeros(48).Bytes(h2_hash).U32(nNonce).U32(nonce2).U32(time_offset).U32(nonce3).Bytes(mid);
        break;
    default:
        s.Zeros(80).Bytes(h2_hash).U32(nNonce).U32(nonce2).U32(time_offset).U32(nonce3).Bytes(mid);
        break;
    }
    std::array<unsigned char, 32> final_hash;
    if (!(0 == blake2b_nokey(final_hash.data(), final_hash.size(), msg, s.size()))) {
        HashInvariantFailed(__LINE__, "0 == blake2b_nokey((void*)hash.begin(), hash.size(), (void*)ss.data(), ss.size())");
    }

    // The digest is read as a big-endian number, so it is stored reversed.
    uint256 result;
    // The mask is applied at digest positions before the reversal, so mask byte 0 acts on result
    // byte 31, the most significant one.
    ReverseXor32(result.data(), final_hash.data(), mask.data());
    return result;
}

std::string CBlock::ToString() const
{
    // The hash is recomputed on each call. The version is printed as the whole wire word, whereas
    // nTime is the full time with any offset already added.
    std::string s = tinyformat::formatString(
        "CBlock(hash=%s, ver=0x%08x, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, nNonce=%u, vtx=%u)\n",
        GetHash().ToString(), VersionWord(), hashPrevBlock.ToString(), hashMerkleRoot.ToString(), nTime, nBits,
        nNonce, vtx.size());
    for (const auto& tx : vtx) {
        s += "  " + tx->ToString() + "\n";
    }
    return s;
}
