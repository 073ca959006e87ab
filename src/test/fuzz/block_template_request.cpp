// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/miner.h>
#include <rpc/block_template.h>
#include <test/fuzz/rpc_call.h>
#include <util/check.h>

#include <univalue.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// A getblocktemplate request object from a client: any members, any values, any long-poll id.
// Reading it ends with a request or one error (an error object, a JSON type or range error),
// never with the internal check of the assembler options or a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const node::BlockAssembler::Options defaults{node::Clamped(node::BlockAssembler::Options{})};
    const std::string text{reinterpret_cast<const char*>(data), size};
    UniValue request;
    if (!request.read(text) || !request.isObject()) {
        // Not an object: the bytes as a long-poll id text.
        try {
            (void)ParseLongPollId(text);
        } catch (const UniValue& error) {
            assert(error.isObject() && error.exists("code"));
        }
        return 0;
    }
    try {
        const TemplateRequest req{ParseTemplateRequest(request, defaults)};
        const node::BlockAssembler::Options& o{req.options};
        assert(o.block_max_weight >= o.block_reserved_weight && o.block_max_weight <= 4'000'000);
        assert(o.block_max_size >= o.block_reserved_size && o.block_max_size <= 4'000'000);
        if (req.longpollid.isStr()) (void)ParseLongPollId(req.longpollid.get_str());
    } catch (const UniValue& error) {
        AssertErrorObject(error);
    } catch (const NonFatalCheckError&) {
        assert(false);
    } catch (const std::runtime_error&) {
        // The JSON library's type and range errors, which the dispatcher reports as -3 and -1.
    }
    return 0;
}
