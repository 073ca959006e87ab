// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Request bodies on the server's own way: read by the node's reader and each request object given
// up to the call record, as the HTTP handler does for a single request and for every element of a
// batch. The records must equal those parsed from a copy read by the JSON library's reader, errors
// included.

#include <rpc/json_read.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>

#include <univalue.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

bool Zeros(const std::string& text) { return text.find_first_not_of('\0') == std::string::npos; }

/** Whether every text in the value (strings, numbers, member names) is all zero bytes. */
bool Wiped(const UniValue& value)
{
    if (!Zeros(value.getValStr())) return false;
    if (value.isObject()) {
        for (const std::string& key : value.getKeys()) {
            if (!Zeros(key)) return false;
        }
    }
    if (!value.isObject() && !value.isArray()) return true;
    for (const UniValue& member : value.getValues()) {
        if (!Wiped(member)) return false;
    }
    return true;
}

/** The call record's fields, or the error object its parse threw, as one text. */
template <typename Parse>
std::string Outcome(Parse parse)
{
    JSONRPCRequest request;
    try {
        parse(request);
    } catch (const UniValue& error) {
        if (!error["code"].isNum() || !error["message"].isStr()) std::abort();
        return "error " + error.write();
    }
    std::string text{request.method};
    text += '\n';
    text += request.id ? request.id->write() : "(no id)";
    text += '\n';
    text += request.json_version == JSONRPCProtocolVersion::V2_0 ? "2.0" : "1.0";
    text += request.IsNotification() ? " notification\n" : "\n";
    text += request.params.write();
    // The server wipes every record's texts after the call: nothing of them may be left.
    uv::WipeTexts(request.params);
    if (!Wiped(request.params)) std::abort();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text{reinterpret_cast<const char*>(data), size};
    UniValue theirs;
    const bool their_ok{theirs.read(text)};
    UniValue ours;
    if (uv::ReadJSON(text, ours) != their_ok) std::abort();
    if (!their_ok) return 0;
    // Each request is given up once parsed, as the server gives up the body's values.
    const auto compare{[](UniValue& given, const UniValue& copy) {
        const std::string taken{Outcome([&](JSONRPCRequest& r) { r.parse(std::move(given)); })};
        const std::string copied{Outcome([&](JSONRPCRequest& r) { r.parse(copy); })};
        if (taken != copied) std::abort();
    }};
    if (ours.isArray()) {
        if (ours.size() != theirs.size()) std::abort();
        for (size_t i{0}; i < ours.size(); ++i) compare(const_cast<UniValue&>(ours[i]), theirs[i]);
    } else {
        compare(ours, theirs);
    }
    return 0;
}
