#include <crypto/aes.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Wallet files hand the CBC decryptor arbitrary bytes. Input layout: 32 key bytes, 16 IV bytes,
// one flag byte (padding on when odd), then the data. Decryption never reports more than it was
// given, and whatever encrypts must decrypt back to itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 32 + 16 + 1 || size > 4096) return 0;
    const unsigned char* key = data;
    const unsigned char* iv = data + 32;
    const bool pad = data[48] & 1;
    const unsigned char* body = data + 49;
    const int len = static_cast<int>(size - 49);

    Aes256CbcDecryptor dec(key, iv, pad);
    std::vector<unsigned char> out(len + 16);
    const int got = dec.Decrypt(body, len, out.data());
    assert(got >= 0 && got <= len);
    if (got > 0) {
        assert(len % 16 == 0);
        if (pad) assert(got >= len - 16);
    }

    Aes256CbcEncryptor enc(key, iv, pad);
    std::vector<unsigned char> cipher(len + 16);
    const int written = enc.Encrypt(body, len, cipher.data());
    if (len == 0 || (!pad && len % 16 != 0)) {
        assert(written == 0);
        return 0;
    }
    assert(written == (pad ? (len / 16 + 1) * 16 : len));
    std::vector<unsigned char> back(written);
    assert(dec.Decrypt(cipher.data(), written, back.data()) == len);
    assert(std::memcmp(back.data(), body, len) == 0);
    return 0;
}
