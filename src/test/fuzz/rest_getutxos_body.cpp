// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <primitives/transaction.h>
#include <rest.h>
#include <serialize.h>
#include <streams.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The body of a getutxos request and the format split of a REST subpath: both come straight from
// the network. A body that reads writes back to the bytes it consumed; the split never grows the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const unsigned char> input{data, size};
    bool check_mempool{false};
    std::vector<COutPoint> outpoints;
    if (ReadGetUtxosBody(input, check_mempool, outpoints)) {
        DataStream out;
        out << uint8_t{check_mempool} << outpoints;
        assert(out.size() <= size);
        // The flag byte may be any non-zero value; everything after it is written back as read.
        assert(std::equal(input.begin() + 1, input.begin() + static_cast<std::ptrdiff_t>(out.size()),
                          reinterpret_cast<const unsigned char*>(out.data()) + 1));
        assert((input[0] != 0) == check_mempool);
    }

    const std::string subpath(reinterpret_cast<const char*>(data), size);
    std::string param;
    const RESTReplyFormat format{ParseRESTFormat(param, subpath)};
    assert(param.size() <= subpath.size());
    assert(subpath.compare(0, param.size(), param) == 0);
    if (format != RESTReplyFormat::UNDEFINED) assert(param.size() < subpath.size());
    return 0;
}
