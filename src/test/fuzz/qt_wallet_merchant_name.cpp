// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Stored payment requests of sent transactions, as the details page searches them for the
// merchant's name. The search looks at the fuzzer's buffer itself, so AddressSanitizer sees any
// read past the stored bytes; a name found is a piece of the request after a common-name tag.

#include <qt/transactiondesc.h>

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view request{reinterpret_cast<const char*>(data), size};
    QString merchant{"unset"};
    if (ExtractMerchantName(request, merchant)) {
        const QByteArray name{merchant.toUtf8()};
        // The name is decoded from at most 127 stored bytes; an invalid sequence decodes to one
        // replacement character (three bytes) per byte.
        if (static_cast<size_t>(name.size()) > 3 * 127) __builtin_trap();
        if (request.find(std::string_view{"\x06\x03\x55\x04\x03"}) == std::string_view::npos) __builtin_trap();
    } else if (merchant != "unset") {
        __builtin_trap();
    }
    return 0;
}
