// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Input: one byte choosing the context (even: witness script, odd: tapscript), then miniscript text.
// Parsing never crashes; a parsed tree prints as text that parses to a tree printing the same text
// with the same script; a decodable script encodes back to itself.

#include <hash.h>
#include <script/miniscript.h>
#include <script/miniscript_text.h>
#include <script/miniscript_text_impl.h>
#include <script/script.h>
#include <util/strencodings.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

/** Keys are hexadecimal byte strings of the context's key length, referred to by index. */
struct FuzzCtx {
    miniscript::MsContext ctx;
    mutable std::vector<Bytes> keys;

    explicit FuzzCtx(miniscript::MsContext c) : ctx{c} {}
    miniscript::MsContext MsContext() const { return ctx; }
    std::optional<uint32_t> Add(std::span<const unsigned char> bytes) const
    {
        if (bytes.size() != (miniscript::IsTapscript(ctx) ? 32u : 33u)) return std::nullopt;
        keys.emplace_back(bytes.begin(), bytes.end());
        return static_cast<uint32_t>(keys.size() - 1);
    }
    std::optional<uint32_t> KeyFromText(std::string_view text) const
    {
        if (!IsHexString(text)) return std::nullopt;
        return Add(HexToBytes(text));
    }
    std::optional<std::string> KeyText(uint32_t key) const
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char b : keys.at(key)) {
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        return out;
    }
    bool KeyCompare(uint32_t a, uint32_t b) const { return keys.at(a) < keys.at(b); }
    Bytes KeyBytes(uint32_t key) const { return keys.at(key); }
    Bytes KeyHashBytes(uint32_t key) const
    {
        Bytes out(20);
        Hash160Hasher{}.Write(keys.at(key)).Finalize(std::span<unsigned char, 20>{out.data(), 20});
        return out;
    }
    std::optional<uint32_t> KeyFromBytes(std::span<const unsigned char> bytes) const { return Add(bytes); }
    std::optional<uint32_t> KeyFromKeyHashBytes(std::span<const unsigned char> hash) const
    {
        for (uint32_t i = 0; i < keys.size(); ++i) {
            if (KeyHashBytes(i) == Bytes(hash.begin(), hash.end())) return Add(Bytes{keys[i]});
        }
        return std::nullopt;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const auto ms_ctx = (data[0] & 1) ? miniscript::MsContext::TAPSCRIPT : miniscript::MsContext::P2WSH;
    const std::string_view text{reinterpret_cast<const char*>(data + 1), size - 1};

    FuzzCtx ctx{ms_ctx};
    miniscript::NodeRef<uint32_t> node = miniscript::Parse<uint32_t>(text, ctx);
    if (!node) return 0;
    const std::optional<std::string> printed = node->ToString(ctx);
    assert(printed);
    const CScript script = node->ToScript(ctx);
    assert(script.size() == node->script_size);

    FuzzCtx ctx2{ms_ctx};
    miniscript::NodeRef<uint32_t> again = miniscript::Parse<uint32_t>(*printed, ctx2);
    assert(again);
    assert(again->ToString(ctx2) == printed);
    assert(again->ToScript(ctx2) == script);
    assert(again->type == node->type);

    if (node->IsValidRoot()) {
        FuzzCtx dctx{ms_ctx};
        dctx.keys = ctx.keys;
        miniscript::NodeRef<uint32_t> decoded = miniscript::NodeFromScript<uint32_t>(script, dctx);
        if (decoded) assert(decoded->ToScript(dctx) == script);
    }
    return 0;
}
