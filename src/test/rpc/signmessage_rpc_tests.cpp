// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected signatures come from test/models/message_sign_model.py (RFC 6979 nonces, low S, the
// recoverable compact form), for the key 1 on the main network.

#include <key.h>
#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <test/rpc/rpc_test_util.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace {

std::string Call(const std::string& method, const std::string& params)
{
    static CRPCCommandTable table;
    static std::once_flag once;
    std::call_once(once, [] { RegisterSignMessageRPCs(table); });
    return RunTableMethod(table, method, params);
}

const std::string WIF{"KwDiBf89QgGbjEhKnhXJuH7LrciVrZi3qYjgd9M7rFU73sVHnoWn"};
const std::string ADDRESS{"1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"};
const std::string SIG_MY_MESSAGE{"Hx1L6TdPwy6UCd6QAbhe0fxJCu2V3ubYgw1wJbq3fCJHO7kC+2+q297GHo4xDqsS5cxnPKmJno2baj5tgtaQPhQ="};
// Bech32 and bech32m texts from a Python model of BIP 173 and BIP 350 with the main network's "kv".
const std::string P2WSH_OP_1{"kv1qft5p2uhsdcdc3l2ua4ap5qqfg4pjaqlp250x7us7a8qqhrxrxfsqkqwe55"};
const std::string WITNESS_V2{"kv1zzyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zyg3zygswq6ntt"};
const std::string SIG_EMPTY{"ICECcnKMsp90ulg7MrKX1BOBdwgIfhanyMEUdO4jr5xxKVvvnAMyL5o8UoBe+MRLf/LICpNmpHtVcYE+kqS/w/E="};

} // namespace

TEST(SignMessageRpc, SignsDeterministically)
{
    EllipticCurveContext ecc;
    EXPECT_EQ(Call("signmessagewithprivkey", "[\"" + WIF + "\",\"my message\"]"), "ok:\"" + SIG_MY_MESSAGE + "\"");
    EXPECT_EQ(Call("signmessagewithprivkey", "[\"" + WIF + "\",\"\"]"), "ok:\"" + SIG_EMPTY + "\"");
    std::string bad_checksum{WIF};
    bad_checksum.back() = 'm';
    for (const std::string& key : {bad_checksum, WIF.substr(1), std::string{"notakey"}}) {
        EXPECT_EQ(Call("signmessagewithprivkey", "[\"" + key + "\",\"x\"]"), Error(-5, "Invalid private key")) << key;
    }
}

TEST(SignMessageRpc, VerifyOutcomes)
{
    const struct {
        std::string address, signature, message, expected;
    } cases[]{
        {ADDRESS, SIG_MY_MESSAGE, "my message", "ok:true"},
        {ADDRESS, SIG_EMPTY, "", "ok:true"},
        {ADDRESS, SIG_MY_MESSAGE, "my message!", "ok:false"},
        {ADDRESS, SIG_EMPTY, "my message", "ok:false"},
        {ADDRESS, "not base64!", "my message", Error(-3, "Malformed base64 encoding")},
        {ADDRESS, "", "my message", Error(-3, "Malformed base64 encoding")},
        {"nonsense", SIG_MY_MESSAGE, "my message", Error(-5, "Invalid address")},
        // The signature is judged before the address.
        {"nonsense", "not base64!", "my message", Error(-3, "Malformed base64 encoding")},
        // A script address (P2WSH of OP_1) with bytes that make no proof: one item declared 64 bytes
        // long with ten behind it.
        {P2WSH_OP_1, "AUD/////////////", "my message", Error(-3, "Address does not refer to key")},
        // An empty witness for an output of witness version 2 passes the basic rules only.
        {WITNESS_V2, "AA==", "my message", Error(-3, "This signature is not yet supported")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call("verifymessage", "[\"" + c.address + "\",\"" + c.signature + "\",\"" + c.message + "\"]"), c.expected)
            << c.address << " " << c.signature << " " << c.message;
    }
}
