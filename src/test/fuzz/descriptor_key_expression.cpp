// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Key expressions of descriptors (keys, extended keys with origins, paths, ranges and multipath
// steps) in every parse context, then everything a parsed expression can do.

#include <chainparams.h>
#include <key.h>
#include <script/descriptor_keys.h>
#include <script/signingprovider.h>
#include <util/chaintype.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

namespace {

struct Setup {
    EllipticCurveContext context;
    Setup() { SelectChainParams(ChainKind::MAIN); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    if (size < 2 || size > 4096) return 0;
    const auto ctx = static_cast<DescriptorParseContext>(data[0] % 5);
    const int pos = data[1] & 0x7f;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    FlatSigningProvider keys;
    std::string error;
    const auto providers = ParseKeyExpression(0, std::span<const char>{text}, ctx, keys, error);
    if (providers.empty() == error.empty()) std::abort();

    for (const auto& p : providers) {
        const std::string pub = p->ToString();
        (void)p->ToString(KeyStringForm::COMPAT);
        std::string out;
        (void)p->ToStringWithPrivateKeys(keys, out);
        (void)p->ToStringNormalized(keys, out);

        // The public text parses back to itself.
        FlatSigningProvider none;
        std::string reparse_error;
        const auto again = ParseKeyExpression(0, std::span<const char>{pub}, ctx, none, reparse_error);
        if (again.size() != 1 || again[0]->ToString() != pub) std::abort();

        // A key derived with the keys is derived again from the cache alone.
        DescriptorCache cache;
        CPubKey key;
        KeyOrigin origin;
        if (p->DerivePubKey(pos, keys, key, origin, nullptr, &cache)) {
            if (!key.IsValid() || key.size() != p->KeySize()) std::abort();
            CPubKey cached;
            KeyOrigin cached_origin;
            if (!p->DerivePubKey(pos, EMPTY_SIGNING_PROVIDER, cached, cached_origin, &cache)) std::abort();
            if (cached != key || !(cached_origin == origin)) std::abort();
            std::string normalized;
            if (!p->ToStringNormalized(EMPTY_SIGNING_PROVIDER, normalized, &cache)) std::abort();
        }
        CKey priv;
        if (p->FetchPrivateKey(pos, keys, priv) && !priv.IsValid()) std::abort();
        if (p->Clone()->ToString() != pub) std::abort();
    }
    return 0;
}
