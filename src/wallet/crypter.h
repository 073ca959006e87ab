// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_CRYPTER_H
#define VESSARO_WALLET_CRYPTER_H

#include <serialize.h>
#include <support/allocators/secure.h>

#include <cstdint>
#include <vector>

namespace wallet {

/** Key material kept in non-swappable memory, wiped when freed. */
using CKeyingMaterial = std::vector<unsigned char, secure_allocator<unsigned char>>;

/** The wallet's master key encrypted under a passphrase-derived key (the value of an "mkey"
 *  record). */
class CMasterKey
{
public:
    std::vector<unsigned char> encrypted_key;
    std::vector<unsigned char> salt;
    /** 0 = iterated SHA-512. */
    uint32_t derivation_method{0};
    uint32_t nDeriveIterations{25000};
    /** Reserved for other derivation methods; never interpreted. */
    std::vector<unsigned char> other_derivation_params;

    friend bool operator==(const CMasterKey&, const CMasterKey&) = default;

    SERIALIZE_METHODS(CMasterKey, obj)
    {
        READWRITE(obj.encrypted_key, obj.salt, obj.derivation_method, obj.nDeriveIterations, obj.other_derivation_params);
    }
};

} // namespace wallet

#endif // VESSARO_WALLET_CRYPTER_H
