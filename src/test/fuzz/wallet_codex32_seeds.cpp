// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Arbitrary JSON as the "seeds" argument of importdescriptors: one master key per entry, or a
// JSON-RPC error, or the JSON library's type error for an entry that is no array.

#include <univalue.h>
#include <wallet/import.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    UniValue seeds;
    if (!seeds.read(std::string{reinterpret_cast<const char*>(data), size})) return 0;
    try {
        const std::vector<ExtendedPrivateKey> keys{wallet::ReadCodex32SeedMasterKeys(seeds)};
        if (keys.size() != (seeds.isArray() ? seeds.size() : 0)) __builtin_trap();
        for (const ExtendedPrivateKey& key : keys) {
            if (key.m_depth != 0) __builtin_trap();
        }
    } catch (const UniValue& error) {
        if (error["code"].get_int() != -5) __builtin_trap();
    } catch (const std::runtime_error&) {
    }
    return 0;
}
