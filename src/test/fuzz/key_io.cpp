// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Address, private-key and extended-key strings as users paste them, on every chain's prefixes.

#include <addresstype.h>
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <util/chaintype.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Made once per process. Members are initialised in the order they are declared, so the curve
// context exists before the chain parameters, and the main network is selected after both.
struct Setup {
    EllipticCurveContext context;
    std::unique_ptr<const CChainParams> main{CChainParams::MakeMain()};
    std::unique_ptr<const CChainParams> test{CChainParams::MakeTestNet3()};
    std::unique_ptr<const CChainParams> regtest{CChainParams::MakeRegTest({})};
    Setup() { SelectChainParams(ChainKind::MAIN); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Setup setup;
    const std::string_view text{reinterpret_cast<const char*>(data), size};

    for (const CChainParams* params : {setup.main.get(), setup.test.get(), setup.regtest.get()}) {
        std::string error;
        std::vector<int> positions;
        const OutputDestination dest = DecodeAddressForChain(text, *params, error, &positions);
        if (IsValidDestination(dest) != error.empty()) __builtin_trap();
        // Stricter than the line above: a failed decode must give the no-destination alternative,
        // not another one that merely counts as invalid.
        if (!error.empty() && !std::holds_alternative<CNoDestination>(dest)) __builtin_trap();
        // Positions are indexes into the text: 0 to 9 for ten characters, and none at all for
        // empty text.
        for (const int pos : positions) {
            if (pos < 0 || static_cast<size_t>(pos) >= text.size()) __builtin_trap();
        }
        if (IsValidAddressStringForChain(text, *params) != IsValidDestination(dest)) __builtin_trap();
    }

    // The selected chain is the main network.
    const OutputDestination dest = DecodeAddress(text);
    // An address of another network may be valid in the loop above and skipped here. Destinations
    // are compared, not strings, so the text may differ from the form written back.
    if (IsValidDestination(dest)) {
        const std::string address = DestinationToAddress(dest);
        if (address.empty() || DecodeAddress(address) != dest) __builtin_trap();
    }

    // A key that comes out invalid ends the check there; only an accepted one must survive
    // encoding and parsing again. The extended keys below follow the same rule.
    const CKey key = ParseWifPrivateKey(text);
    if (key.IsValid() && !(ParseWifPrivateKey(EncodeWifPrivateKey(key)) == key)) __builtin_trap();

    const ExtendedPublicKey xpub = DecodeExtendedPublicKey(text);
    if (xpub.pubkey.IsValid() && !(DecodeExtendedPublicKey(EncodeExtendedPublicKey(xpub)) == xpub)) __builtin_trap();

    const ExtendedPrivateKey xprv = DecodeExtendedPrivateKey(text);
    if (xprv.m_key.IsValid() && !(DecodeExtendedPrivateKey(EncodeExtendedPrivateKey(xprv)) == xprv)) __builtin_trap();
    return 0;
}
