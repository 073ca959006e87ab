// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Descriptor texts as users and peers' wallets hand them over: parse, write back in every form,
// parse again, expand, and infer back from the scripts.

#include <chainparams.h>
#include <key.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <util/chaintype.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Setup {
    EllipticCurveContext context;
    Setup() { SelectChainParams(ChainKind::MAIN); }
};

std::string Reparse(const std::string& text)
{
    FlatSigningProvider keys;
    std::string error;
    auto again = ParseDescriptor(text, keys, error, /*require_checksum=*/true);
    if (again.empty()) std::abort();
    return again[0]->ToString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    // Descriptors of a few thousand characters cover every construct; longer ones only slow the search.
    if (size > 10000) return 0;
    const std::string_view text{reinterpret_cast<const char*>(data), size};

    FlatSigningProvider keys;
    std::string error;
    const auto descs = ParseDescriptor(text, keys, error);
    for (const auto& desc : descs) {
        // The public text parses back to a descriptor that writes the same text.
        const std::string pub = desc->ToString();
        if (Reparse(pub) != pub) std::abort();
        const std::string compat = desc->ToString(/*compat_format=*/true);
        Reparse(compat);
        std::string priv;
        if (desc->ToStringWithPrivateKeys(keys, priv)) Reparse(priv);
        std::string normalized;
        if (desc->ToStringNormalized(keys, normalized)) Reparse(normalized);

        desc->IsSolvable();
        desc->IsSingleType();
        desc->DeriveOutputType();
        desc->OutputScriptSize();
        desc->WorstSatisfactionWeight(true);
        desc->WorstSatisfactionStackSize();

        for (int pos : {0, 1}) {
            std::vector<CScript> scripts;
            FlatSigningProvider out;
            DescriptorCache cache;
            if (!desc->ExpandScripts(pos, keys, scripts, out, &cache)) continue;
            std::vector<CScript> cached;
            FlatSigningProvider cached_out;
            if (!desc->ExpandScriptsFromCache(pos, cache, cached, cached_out) || cached != scripts) std::abort();
            desc->ExpandPrivateKeys(pos, keys, out);
            for (const CScript& script : scripts) {
                auto inferred = InferDescriptorFromScript(script, out);
                if (!inferred) std::abort();
                inferred->ToString();
            }
            if (!desc->IsRange()) break;
        }
    }
    return 0;
}
