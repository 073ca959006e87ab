// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <key_io.h>

#include <base58.h>
#include <bech32.h>
#include <chainparams.h>
#include <crypto/cleanse.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/string.h>

#include <algorithm>
#include <type_traits>

namespace {

/** Bech32 strings of addresses are at most 90 characters. */
constexpr size_t ADDRESS_BECH32_LIMIT = 90;

/** Wipes a buffer that held secret key bytes when it goes out of scope, on every path. */
class WipeOnExit
{
public:
    // Keeps a reference, not a copy, so the vector must be declared before the guard. Locals are
    // destroyed in reverse order, and the wipe then runs while the vector still owns its bytes.
    explicit WipeOnExit(std::vector<unsigned char>& data) : m_data{data} {}
    // Pointer and size are read here, not at construction, so a guard placed on an empty vector
    // still covers what is written to it later.
    ~WipeOnExit() { WipeMemory(m_data.data(), m_data.size()); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    std::vector<unsigned char>& m_data;
};

// The size test comes first because std::equal reads as many bytes from `data` as the prefix has.
// An empty prefix matches everything.
bool StartsWith(std::span<const unsigned char> data, std::span<const unsigned char> prefix)
{
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// Joins prefix and payload, in that order, into the byte string that Base58Check encodes. It does
// no wiping, so it is used here for address hashes and not for keys.
std::vector<unsigned char> PrefixedPayload(std::span<const unsigned char> prefix, std::span<const unsigned char> payload)
{
    std::vector<unsigned char> data;
    data.reserve(prefix.size() + payload.size());
    data.insert(data.end(), prefix.begin(), prefix.end());
    data.insert(data.end(), payload.begin(), payload.end());
    return data;
}

// Encodes witness versions 1 to 16, which take the Bech32m checksum. Version 0 is refused because
// it needs plain Bech32 and has its own branch in DestinationToAddressForChain. A version or
// program size outside the limits gives an empty string, the same answer as for a destination
// without an address.
std::string EncodeWitnessProgramAddress(const std::string& hrp, unsigned int version, std::span<const unsigned char> program)
{
    if (version < 1 || version > 16 || program.size() < 2 || program.size() > 40) return {};
    // The version goes in as a 5-bit value of its own, ahead of the regrouped program. A 32-byte
    // program is 256 bits, so it becomes 52 values with 4 padding bits, 53 with the version.
    std::vector<uint8_t> values{static_cast<uint8_t>(version)};
    ConvertBits(8, 5, true, program, values);
    return Bech32Encode(Encoding::BECH32M, hrp, values);
}


// Tells the two hash address types apart by prefix and exact length. Failures go through
// progressively looser tests, so that the error names the most specific cause.
OutputDestination DecodeBase58Address(std::string_view text, const CChainParams& params, std::string& error)
{
    std::vector<unsigned char> data;
    // 21 bytes is one prefix byte plus a 20-byte hash; longer payloads fail here and reach the
    // checksum or length message below.
    if (DecodeBase58Check(text, data, 21)) {
        const auto& key_prefix = params.AddressPrefix(KEY_HASH_ADDRESS);
        const auto& script_prefix = params.AddressPrefix(SCRIPT_HASH_ADDRESS);
        if (data.size() == key_prefix.size() + 20 && StartsWith(data, key_prefix)) {
            return PKHash{Blob160{std::span<const unsigned char, 20>{data.data() + key_prefix.size(), 20}}};
        }
        if (data.size() == script_prefix.size() + 20 && StartsWith(data, script_prefix)) {
            return ScriptHash{Blob160{std::span<const unsigned char, 20>{data.data() + script_prefix.size(), 20}}};
        }
        // Reached only when no full match was found, so a known prefix at this point means that
        // the payload has the wrong length.
        if (StartsWith(data, script_prefix) || StartsWith(data, key_prefix)) {
            error = "Invalid length for Base58 address (P2PKH or P2SH)";
        } else {
            error = "Invalid or unsupported Base58-encoded address.";
        }
    } else if (DecodeBase58(text, data, 100)) {
        // The text decodes as plain Base58 of up to 100 bytes, so its characters are fine and the
        // checksum or the length must be at fault.
        error = "Invalid checksum or length of Base58 address (P2PKH or P2SH)";
    } else {
        error = "Invalid or unsupported Segwit (Bech32) or Base58 encoding.";
    }
    return CNoDestination{};
}

// Checks run from the whole string inwards: checksum, prefix, version, padding, then program size.
// `error_positions` may be null, and it is written only when the string fails to decode as Bech32;
// later failures leave it untouched.
OutputDestination DecodeBech32Address(std::string_view text, const CChainParams& params, std::string& error,
                                      std::vector<int>* error_positions)
{
    const Bech32DecodeResult dec = Bech32Decode(text, ADDRESS_BECH32_LIMIT);
    if (dec.encoding == Encoding::INVALID) {
        auto [message, positions] = Bech32LocateErrors(text, ADDRESS_BECH32_LIMIT);
        error = std::move(message);
        if (error_positions) *error_positions = std::move(positions);
        return CNoDestination{};
    }
    // Must precede the read of the version from dec.data[0].
    if (dec.data.empty()) {
        error = "Empty Bech32 data section";
        return CNoDestination{};
    }
    if (dec.hrp != params.Bech32Hrp()) {
        error = tinyformat::formatString("Invalid or unsupported prefix for Segwit (Bech32) address (expected %s, got %s).",
                                         params.Bech32Hrp(), dec.hrp);
        return CNoDestination{};
    }
    const unsigned int version = dec.data[0];
    // The checksum variant is tied to the version: 0 goes with Bech32, all others with Bech32m. A
    // string with a valid checksum of the wrong kind is still rejected.
    if (version == 0 && dec.encoding != Encoding::BECH32) {
        error = "Version 0 witness address must use Bech32 checksum";
        return CNoDestination{};
    }
    if (version != 0 && dec.encoding != Encoding::BECH32M) {
        error = "Version 1+ witness address must use Bech32m checksum";
        return CNoDestination{};
    }
    std::vector<unsigned char> program;
    // Skips the version value and regroups the rest into bytes without padding. For example, 52
    // values hold 260 bits, which give 32 bytes and 4 left-over bits.
    if (!ConvertBits(5, 8, false, std::span{dec.data}.subspan(1), program)) {
        error = "Invalid padding in Bech32 data section";
        return CNoDestination{};
    }
    const size_t size = program.size();
    const char* const unit = size == 1 ? "byte" : "bytes";
    // Version 0 has just two valid sizes, 20 bytes for a key hash and 32 for a script hash. This
    // branch always returns, so the code below sees only version 1 and up.
    if (version == 0) {
        if (size == WitnessV0KeyHash::size()) {
            return WitnessV0KeyHash{Blob160{std::span<const unsigned char, 20>{program.data(), 20}}};
        }
        if (size == WitnessV0ScriptHash::size()) {
            return WitnessV0ScriptHash{uint256{std::span<const unsigned char, 32>{program.data(), 32}}};
        }
        error = tinyformat::formatString("Invalid Bech32 v0 address program size (%d %s), per BIP141", size, unit);
        return CNoDestination{};
    }
    // Only the 32-byte size makes version 1 taproot; other sizes fall through to the anchor and
    // unknown cases.
    if (version == 1 && size == XOnlyPublicKey::size()) {
        return WitnessV1Taproot{XOnlyPublicKey{std::span<const unsigned char, 32>{program.data(), 32}}};
    }
    // Has to come before the generic return, which would otherwise report an anchor as
    // WitnessUnknown.
    if (CScript::IsAnchorProgram(static_cast<int>(version), program)) return PayToAnchor{};
    // A 5-bit value can reach 31, but witness versions end at 16.
    if (version > 16) {
        error = "Invalid Bech32 address witness version";
        return CNoDestination{};
    }
    if (size < 2 || size > 40) {
        error = tinyformat::formatString("Invalid Bech32 address program size (%d %s)", size, unit);
        return CNoDestination{};
    }
    // Well-formed programs with no specific type are kept with their version, so
    // DestinationToAddressForChain can encode them again.
    return WitnessUnknown{version, std::move(program)};
}

} // namespace

// Picks the encoding at compile time from the destination's type. Destinations that have no
// address form give an empty string, so callers must test for that.
std::string DestinationToAddressForChain(const OutputDestination& dest, const CChainParams& params)
{
    return std::visit(
        [&params](const auto& d) -> std::string {
            using T = std::decay_t<decltype(d)>;
            const std::string& hrp = params.Bech32Hrp();
            if constexpr (std::is_same_v<T, CNoDestination> || std::is_same_v<T, PubKeyDestination>) {
                return {};
            } else if constexpr (std::is_same_v<T, PKHash>) {
                return EncodeBase58Check(PrefixedPayload(params.AddressPrefix(KEY_HASH_ADDRESS), d));
            } else if constexpr (std::is_same_v<T, ScriptHash>) {
                return EncodeBase58Check(PrefixedPayload(params.AddressPrefix(SCRIPT_HASH_ADDRESS), d));
            } else if constexpr (std::is_same_v<T, WitnessV0ScriptHash> || std::is_same_v<T, WitnessV0KeyHash>) {
                // The braces make a vector with one element, the version 0, and not an empty
                // vector. ConvertBits then appends to it: a 20-byte hash adds 32 values, 33 in
                // all.
                std::vector<uint8_t> values{0};
                ConvertBits(8, 5, true, d, values);
                return Bech32Encode(Encoding::BECH32, hrp, values);
            } else if constexpr (std::is_same_v<T, WitnessV1Taproot>) {
                std::vector<uint8_t> values{1};
                ConvertBits(8, 5, true, d.bytes(), values);
                return Bech32Encode(Encoding::BECH32M, hrp, values);
            } else {
                // Stops the build when a new destination type is added without a branch here.
                static_assert(std::is_same_v<T, PayToAnchor> || std::is_same_v<T, WitnessUnknown>);
                return EncodeWitnessProgramAddress(hrp, d.GetWitnessVersion(), d.GetWitnessProgram());
            }
        },
        dest);
}

std::string DestinationToAddress(const OutputDestination& dest)
{
    return DestinationToAddressForChain(dest, CurrentChainParams());
}

// The start of the text alone selects the decoder, and there is no fallback: text that begins with
// the chain's Bech32 prefix is never tried as Base58. On success `error` is left empty; on failure
// it holds the reason and the result is CNoDestination.
OutputDestination DecodeAddressForChain(std::string_view text, const CChainParams& params, std::string& error,
                                        std::vector<int>* error_positions)
{
    error.clear();
    const std::string& hrp = params.Bech32Hrp();
    // Only the text is lowercased, so an all-uppercase address is also recognised.
    const bool bech32_candidate = text.size() >= hrp.size() && LowercaseAscii(text.substr(0, hrp.size())) == hrp;
    if (!bech32_candidate) return DecodeBase58Address(text, params, error);
    return DecodeBech32Address(text, params, error, error_positions);
}

OutputDestination DecodeAddressWithErrors(std::string_view text, std::string& error, std::vector<int>* error_positions)
{
    return DecodeAddressForChain(text, CurrentChainParams(), error, error_positions);
}

// Drops the error text; failure shows only as CNoDestination.
OutputDestination DecodeAddress(std::string_view text)
{
    std::string error;
    return DecodeAddressWithErrors(text, error);
}

bool IsValidAddressStringForChain(std::string_view text, const CChainParams& params)
{
    std::string error;
    return IsValidDestination(DecodeAddressForChain(text, params, error));
}

bool IsValidAddressString(std::string_view text)
{
    return IsValidAddressStringForChain(text, CurrentChainParams());
}

std::string EncodeWifPrivateKey(const CKey& key)
{
    return EncodeWifPrivateKeyForChain(key, CurrentChainParams());
}

std::string EncodeWifPrivateKeyForChain(const CKey& key, const CChainParams& params)
{
    // An invalid key has null begin and end pointers, so the code below would encode a payload
    // without a secret.
    Assert(key.IsValid());
    const auto& prefix = params.AddressPrefix(WIF_SECRET);
    std::vector<unsigned char> data;
    WipeOnExit wipe{data};
    // Reserved up front so that no reallocation leaves an unwiped copy of the secret behind.
    data.reserve(prefix.size() + 33);
    data.insert(data.end(), prefix.begin(), prefix.end());
    data.insert(data.end(), key.begin(), key.end());
    // The trailing 1 marks a compressed key. With a one-byte prefix the payload is 34 bytes with
    // it and 33 without.
    if (key.IsCompressed()) data.push_back(1);
    return EncodeBase58Check(data);
}

CKey ParseWifPrivateKey(std::string_view text)
{
    return ParseWifPrivateKeyForChain(text, CurrentChainParams());
}

// Every failure returns an invalid key with no reason given, so callers must check IsValid().
CKey ParseWifPrivateKeyForChain(std::string_view text, const CChainParams& params)
{
    CKey key;
    std::vector<unsigned char> data;
    WipeOnExit wipe{data};
    // 34 bytes is the longest form: one prefix byte, the 32-byte secret and the compression
    // marker.
    if (!DecodeBase58Check(text, data, 34)) return key;
    const auto& prefix = params.AddressPrefix(WIF_SECRET);
    const bool uncompressed = data.size() == prefix.size() + 32;
    // Length decides the form, and a longer payload counts only if its last byte is exactly 1; any
    // other marker is rejected.
    const bool compressed = data.size() == prefix.size() + 33 && data.back() == 1;
    if ((uncompressed || compressed) && StartsWith(data, prefix)) {
        // Passes on just the 32 secret bytes. Set still refuses zero or a value at or above the
        // group order, so a correct checksum alone does not make the key valid.
        key.Set(std::span<const unsigned char>{data.data() + prefix.size(), 32}, compressed);
    }
    return key;
}

std::string EncodeExtendedPublicKey(const ExtendedPublicKey& key)
{
    return EncodeExtendedPublicKeyForChain(key, CurrentChainParams());
}

std::string EncodeExtendedPublicKeyForChain(const ExtendedPublicKey& key, const CChainParams& params)
{
    const auto& prefix = params.AddressPrefix(EXTENDED_PUBLIC);
    // Sized up front, not just reserved, because WriteBytes fills a fixed 74-byte span behind the
    // prefix.
    std::vector<unsigned char> data(prefix.size() + ExtendedPublicKey::ENCODED_SIZE);
    std::copy(prefix.begin(), prefix.end(), data.begin());
    key.WriteBytes(std::span<unsigned char, ExtendedPublicKey::ENCODED_SIZE>{data.data() + prefix.size(), ExtendedPublicKey::ENCODED_SIZE});
    return EncodeBase58Check(data);
}

ExtendedPublicKey DecodeExtendedPublicKey(std::string_view text)
{
    return DecodeExtendedPublicKeyForChain(text, CurrentChainParams());
}

ExtendedPublicKey DecodeExtendedPublicKeyForChain(std::string_view text, const CChainParams& params)
{
    ExtendedPublicKey key;
    std::vector<unsigned char> data;
    // 78 bytes is a 4-byte prefix plus the 74-byte encoding. A failure here, or a wrong length or
    // prefix below, returns the default-constructed key.
    if (!DecodeBase58Check(text, data, 78)) return key;
    const auto& prefix = params.AddressPrefix(EXTENDED_PUBLIC);
    if (data.size() == prefix.size() + ExtendedPublicKey::ENCODED_SIZE && StartsWith(data, prefix)) {
        key.ReadBytes(std::span<const unsigned char, ExtendedPublicKey::ENCODED_SIZE>{data.data() + prefix.size(), ExtendedPublicKey::ENCODED_SIZE});
    }
    return key;
}

std::string EncodeExtendedPrivateKey(const ExtendedPrivateKey& key)
{
    return EncodeExtendedPrivateKeyForChain(key, CurrentChainParams());
}

// The key must be valid, as Encode requires it. The buffer gets its full size before any secret is
// written, so it never reallocates and the guard wipes the only buffer used here.
std::string EncodeExtendedPrivateKeyForChain(const ExtendedPrivateKey& key, const CChainParams& params)
{
    const auto& prefix = params.AddressPrefix(EXTENDED_SECRET);
    std::vector<unsigned char> data(prefix.size() + ExtendedPrivateKey::ENCODED_SIZE);
    WipeOnExit wipe{data};
    std::copy(prefix.begin(), prefix.end(), data.begin());
    key.Encode(std::span<unsigned char, ExtendedPrivateKey::ENCODED_SIZE>{data.data() + prefix.size(), ExtendedPrivateKey::ENCODED_SIZE});
    return EncodeBase58Check(data);
}

ExtendedPrivateKey DecodeExtendedPrivateKey(std::string_view text)
{
    return DecodeExtendedPrivateKeyForChain(text, CurrentChainParams());
}

ExtendedPrivateKey DecodeExtendedPrivateKeyForChain(std::string_view text, const CChainParams& params)
{
    ExtendedPrivateKey key;
    std::vector<unsigned char> data;
    WipeOnExit wipe{data};
    if (!DecodeBase58Check(text, data, 78)) return key;
    const auto& prefix = params.AddressPrefix(EXTENDED_SECRET);
    if (data.size() == prefix.size() + ExtendedPrivateKey::ENCODED_SIZE && StartsWith(data, prefix)) {
        // Decode applies BIP 32's own rules and leaves m_key invalid when they are broken. Callers
        // therefore detect every failure of this function through m_key.IsValid().
        key.Decode(std::span<const unsigned char, ExtendedPrivateKey::ENCODED_SIZE>{data.data() + prefix.size(), ExtendedPrivateKey::ENCODED_SIZE});
    }
    return key;
}
