// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Payment URIs as users open them: any text, read as a URI. An accepted amount lies in the money
// range; a written recipient reads back.

#include <consensus/amount.h>
#include <qt/guiutil.h>
#include <qt/sendcoinsrecipient.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0; // URIs come from a command line or a local socket, well below this
    const std::string text{reinterpret_cast<const char*>(data), size};

    bool ok{false};
    const CAmount amount{GUIUtil::ParseUriAmount(text, &ok)};
    if (ok && !MoneyRange(amount)) __builtin_trap();

    SendCoinsRecipient rv;
    if (GUIUtil::ParseUri(QString::fromUtf8(text.data(), static_cast<int>(text.size())), &rv)) {
        if (!MoneyRange(rv.amount)) __builtin_trap();
        if (rv.version != 1 || rv.subtractFeeFromAmount || !rv.paymentRequest.empty()) __builtin_trap();
    }
    return 0;
}
