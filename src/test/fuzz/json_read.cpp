// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Request bodies as clients send them: the node's reader must refuse what the JSON library's own
// reader refuses and give the value it gives.

#include <rpc/json_read.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text{reinterpret_cast<const char*>(data), size};
    UniValue theirs;
    const bool their_ok{theirs.read(text)};
    UniValue ours;
    const bool our_ok{uv::ReadJSON(text, ours)};
    if (our_ok != their_ok) std::abort();
    if (our_ok && (ours.getType() != theirs.getType() || ours.write() != theirs.write())) std::abort();
    if (!our_ok && !ours.isNull()) std::abort();
    return 0;
}
