// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Arbitrary JSON as import requests: both request forms, each with fresh collections, end with
// material and warnings, a JSON-RPC error object or the JSON library's type error; the timestamp
// rule likewise. Material is only what the request can name.

#include <chainparams.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <wallet/import.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool selected{(SelectChainParams(ChainKind::REGTEST), true)};
    (void)selected;
    UniValue request;
    if (!request.read(std::string{reinterpret_cast<const char*>(data), size})) return 0;
    try {
        (void)wallet::ReadImportTimestamp(request, 1234);
    } catch (const UniValue&) {
    } catch (const std::runtime_error&) {
    }
    for (const bool descriptor : {false, true}) {
        wallet::ImportRequestData record;
        wallet::ImportMaterial material;
        try {
            const UniValue warnings{descriptor ? wallet::ProcessImportDescriptor(record, material, request)
                                               : wallet::ProcessLegacyImportRequest(record, material, request)};
            if (!warnings.isArray()) __builtin_trap();
            for (const auto& [id, key] : material.private_keys) {
                if (!key.IsValid() || key.DerivePublicKey().GetKeyId() != id) __builtin_trap();
            }
            if (!descriptor && material.output_scripts.size() != 1) __builtin_trap();
        } catch (const UniValue& error) {
            if (!error.exists("code") || !error.exists("message")) __builtin_trap();
        } catch (const std::runtime_error&) {
            // A field of the wrong JSON type.
        }
    }
    return 0;
}
