#include <crypto/chacha20poly1305.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// Received packets reach the AEAD's decryption with arbitrary bytes. Input layout: 32 key bytes,
// 12 nonce bytes, one byte for the aad length, one byte for the split of the plaintext, the aad,
// then the packet. Decryption of garbage must fail cleanly and touch nothing; what Encrypt
// produces must decrypt back at any split.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 32 + 12 + 2) return 0;
    const std::span<const std::byte> input{reinterpret_cast<const std::byte*>(data), size};
    const auto key = input.first(32);
    uint32_t first;
    uint64_t second;
    std::memcpy(&first, data + 32, 4);
    std::memcpy(&second, data + 36, 8);
    const ChaCha20Nonce nonce{first, second};
    const size_t aad_len = std::min<size_t>(data[44], size - 46);
    const auto aad = input.subspan(46, aad_len);
    const auto packet = input.subspan(46 + aad_len);

    ChaCha20Poly1305Aead aead(key);
    if (packet.size() >= ChaCha20Poly1305Aead::EXPANSION) {
        const size_t plain_len = packet.size() - ChaCha20Poly1305Aead::EXPANSION;
        const size_t split = plain_len == 0 ? 0 : data[45] % (plain_len + 1);
        std::vector<std::byte> plain(plain_len, std::byte{0x5a});
        const bool ok = aead.Decrypt(packet, aad, nonce, std::span{plain}.first(split), std::span{plain}.subspan(split));
        if (!ok) {
            assert(std::all_of(plain.begin(), plain.end(), [](std::byte b) { return b == std::byte{0x5a}; }));
        } else {
            // Only a packet that re-encrypts to itself can have authenticated.
            std::vector<std::byte> again(packet.size());
            aead.Encrypt(plain, {}, aad, nonce, again);
            assert(std::equal(again.begin(), again.end(), packet.begin()));
        }
    }

    // Treat the packet as plaintext: encryption in two parts equals encryption in one, and
    // decryption restores it.
    const size_t split = packet.empty() ? 0 : data[45] % (packet.size() + 1);
    std::vector<std::byte> whole(packet.size() + ChaCha20Poly1305Aead::EXPANSION);
    std::vector<std::byte> parts(whole.size());
    aead.Encrypt(packet, {}, aad, nonce, whole);
    aead.Encrypt(packet.first(split), packet.subspan(split), aad, nonce, parts);
    assert(whole == parts);
    std::vector<std::byte> back(packet.size());
    assert(aead.Decrypt(whole, aad, nonce, back, {}));
    assert(std::equal(back.begin(), back.end(), packet.begin(), packet.end()));
    if (!whole.empty()) {
        whole[data[45] % whole.size()] ^= std::byte{0x01};
        assert(!aead.Decrypt(whole, aad, nonce, back, {}));
    }
    return 0;
}
