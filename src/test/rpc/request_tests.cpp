// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/request.h>

#include <rpc/univalue_helpers.h>

#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

/** The error object thrown by parse, or null when it succeeds; `give_up` parses a copy given up to it. */
UniValue ParseError(JSONRPCRequest& req, const UniValue& value, bool give_up = false)
{
    // Only a thrown UniValue is caught. An exception of another type passes through and fails the
    // calling test. Since `req` is taken by reference, fields that parse filled in before throwing
    // stay visible to the caller, and Table relies on that to check the id of a rejected request.
    try {
        if (give_up) {
            // The temporary is a fresh copy, so `value` itself is intact whatever parse does with
            // the one it is handed.
            req.parse(UniValue{value});
        } else {
            req.parse(value);
        }
    } catch (const UniValue& e) {
        return e;
    }
    // Null can stand for success because the errors expected here are objects with a code and a
    // message.
    return NullUniValue;
}

// Parses every row into a new request and compares the error, id and version. Method and params
// are compared only for rows that expect success. Rejected rows still expect their own id, as in
// {"method":5,"id":4}, so parse has to read the id before it judges the method, or an error reply
// could not be matched to its request.
TEST(JSONRPCRequestParse, Table)
{
    struct Case {
        std::string request;
        std::string error;      // expected error object, compact JSON; empty for success
        std::string id;         // expected id (compact JSON), "<absent>" when absent
        // True only for the string "2.0" exactly. The rows with "1.0", the number 2 and "2.0 "
        // with a trailing space all expect the legacy dialect.
        bool v2;
        // Compared, like `params`, only where `error` is empty.
        std::string method;
        std::string params;
    };
    // Missing and null params both come out as an empty array, while a null method gives the same
    // error as a missing one.
    const std::vector<Case> cases{
        {R"({"method":"getblockcount"})", "", "<absent>", false, "getblockcount", "[]"},
        {R"({"jsonrpc":"2.0","method":"x","id":7})", "", "7", true, "x", "[]"},
        {R"({"jsonrpc":"1.0","method":"x","id":1})", "", "1", false, "x", "[]"},
        {R"({"jsonrpc":2,"method":"x","id":1})", "", "1", false, "x", "[]"},
        {R"({"jsonrpc":"2.0 ","method":"x","id":1})", "", "1", false, "x", "[]"},
        {R"({"method":"x","id":null})", "", "null", false, "x", "[]"},
        {R"({"method":"x","id":{"a":[1]}})", "", R"({"a":[1]})", false, "x", "[]"},
        {R"({"method":"x","params":null})", "", "<absent>", false, "x", "[]"},
        {R"({"method":"x","params":[1,"a"]})", "", "<absent>", false, "x", R"([1,"a"])"},
        {R"({"method":"x","params":{"a":1}})", "", "<absent>", false, "x", R"({"a":1})"},
        {R"({"method":"x","params":"x","id":3})", R"({"code":-32600,"message":"Params must be an array or object"})", "3", false, "x", ""},
        {R"({"method":5,"id":4})", R"({"code":-32600,"message":"Method must be a string"})", "4", false, "", ""},
        {R"({"method":null,"id":5})", R"({"code":-32600,"message":"Missing method"})", "5", false, "", ""},
        {R"({"id":6})", R"({"code":-32600,"message":"Missing method"})", "6", false, "", ""},
        // Not an object: the id of a new request stays present and null.
        {R"([1,2])", R"({"code":-32600,"message":"Invalid Request object"})", "null", false, "", ""},
        {R"("text")", R"({"code":-32600,"message":"Invalid Request object"})", "null", false, "", ""},
    };
    // A request kept by the caller and one it gives up are read alike.
    for (const bool give_up : {false, true}) {
        // Rows are independent of one another, so a new case can go anywhere in the table.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.request + (give_up ? " (given up)" : ""));
            // A new request per row is needed: the rows that are not objects expect the initial
            // null id, and a reused request would show the id of the row before.
            JSONRPCRequest req;
            const UniValue error{ParseError(req, Json(c.request), give_up)};
            // Null is mapped to empty text by hand because write() would give "null" for it, which
            // no success row expects.
            EXPECT_EQ(error.isNull() ? "" : error.write(), c.error);
            // An empty optional and a present null are different results: without an id the row
            // expects "<absent>", with "id":null it expects "null".
            EXPECT_EQ(req.id ? req.id->write() : "<absent>", c.id);
            EXPECT_EQ(req.json_version == JSONRPCProtocolVersion::V2_0, c.v2);
            if (c.error.empty()) {
                EXPECT_EQ(req.method, c.method);
                EXPECT_EQ(req.params.write(), c.params);
            }
        }
    }
}

// The fields set here do not come from the JSON body, so parse must neither clear nor overwrite
// them. Each gets a recognisable value before the call and is compared after it.
TEST(JSONRPCRequestParse, CallerFieldsAreLeftAlone)
{
    JSONRPCRequest req;
    // The default is "-", not empty. Setting the field to empty below therefore shows that parse
    // does not put the default back.
    EXPECT_EQ(req.wallet_restriction, "-");
    req.uri = "/wallet/w";
    req.auth_user = "alice";
    req.wallet_restriction = "";
    req.peer_address = "127.0.0.1:1";
    req.mode = JSONRPCRequest::DESCRIBE_HELP;
    req.parse(Json(R"({"jsonrpc":"2.0","method":"m"})"));
    // A 2.0 request without an id is a notification. This also proves that parse really processed
    // the body, so the unchanged fields below mean something.
    EXPECT_TRUE(req.IsNotification());
    EXPECT_EQ(req.uri, "/wallet/w");
    EXPECT_EQ(req.auth_user, "alice");
    EXPECT_EQ(req.wallet_restriction, "");
    EXPECT_EQ(req.peer_address, "127.0.0.1:1");
    EXPECT_EQ(req.mode, JSONRPCRequest::DESCRIBE_HELP);
}

// Compares whole texts, so member order is pinned as well as content. A 2.0 reply carries either
// result or error, while a legacy reply carries both and sets the unused one to null.
TEST(JSONRPCReply, ShapesOfBothDialects)
{
    const UniValue err{MakeJSONRPCError(-5, "Block not found")};
    EXPECT_EQ(err.write(), R"({"code":-5,"message":"Block not found"})");
    // The three ids cover a value, a present null and none at all. A legacy reply writes the
    // second as "id":null and leaves the member out for the third.
    const std::optional<UniValue> id7{UniValue{7}};
    const std::optional<UniValue> null_id{NullUniValue};
    const std::optional<UniValue> no_id;
    using V = JSONRPCProtocolVersion;
    EXPECT_EQ(MakeJSONRPCReply(UniValue{1}, NullUniValue, id7, V::V2_0).write(), R"({"jsonrpc":"2.0","result":1,"id":7})");
    EXPECT_EQ(MakeJSONRPCReply(NullUniValue, err, id7, V::V2_0).write(),
              R"({"jsonrpc":"2.0","error":{"code":-5,"message":"Block not found"},"id":7})");
    EXPECT_EQ(MakeJSONRPCReply(UniValue{1}, NullUniValue, id7, V::LEGACY_1_0).write(), R"({"result":1,"error":null,"id":7})");
    EXPECT_EQ(MakeJSONRPCReply(NullUniValue, err, null_id, V::LEGACY_1_0).write(),
              R"({"result":null,"error":{"code":-5,"message":"Block not found"},"id":null})");
    EXPECT_EQ(MakeJSONRPCReply(UniValue{"x"}, NullUniValue, no_id, V::LEGACY_1_0).write(), R"({"result":"x","error":null})");
    // In a request the version member comes last, while in a 2.0 reply it comes first.
    EXPECT_EQ(MakeJSONRPCRequest("getblock", Json("[1]"), UniValue{"a"}).write(),
              R"({"method":"getblock","params":[1],"id":"a","jsonrpc":"2.0"})");
}

// A reply with id k belongs at index k of the result, whatever its place in the batch. The result
// has as many entries as the batch.
TEST(OrderBatchReplies, PositionsByIdAndErrors)
{
    const std::vector<UniValue> swapped{OrderBatchReplies(Json(R"([{"id":1,"r":"b"},{"id":0,"r":"a"}])"))};
    ASSERT_EQ(swapped.size(), 2u);
    EXPECT_EQ(swapped[0]["r"].getValStr(), "a");
    EXPECT_EQ(swapped[1]["r"].getValStr(), "b");

    // Both replies claim position 0: the later one replaces the earlier, and position 1, which
    // nobody claimed, stays null. A caller must therefore expect null entries even when the sizes
    // match.
    const std::vector<UniValue> dup{OrderBatchReplies(Json(R"([{"id":0,"r":"first"},{"id":0,"r":"second"}])"))};
    ASSERT_EQ(dup.size(), 2u);
    EXPECT_EQ(dup[0]["r"].getValStr(), "second");
    EXPECT_TRUE(dup[1].isNull());

    struct Case {
        std::string batch;
        std::string error;
    };
    // Ids must be below the batch size, so id 2 in a batch of two is refused, and -1 gets the same
    // message. 0.5 and 4294967296 (2 to the power 32) already fail while being read as integers. A
    // missing id reads as null and fails on its type.
    const std::vector<Case> errors{
        {R"({"id":0})", "Batch must be an array"},
        {R"([1])", "Batch member must be an object"},
        {R"([{"id":2},{"id":0}])", "Batch member id is larger than batch size"},
        {R"([{"id":-1}])", "Batch member id is larger than batch size"},
        {R"([{"id":0.5}])", "JSON integer out of range"},
        {R"([{"id":4294967296}])", "JSON integer out of range"},
        {R"([{"id":"0"}])", "JSON value of type string is not of expected type number"},
        {R"([{"r":1}])", "JSON value of type null is not of expected type number"},
    };
    for (const Case& c : errors) {
        SCOPED_TRACE(c.batch);
        try {
            OrderBatchReplies(Json(c.batch));
            // Without this a call that returns normally would pass unnoticed, as the only
            // expectation sits in the handler.
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string{e.what()}, c.error);
        }
    }
}

// Reads the limits of each integer type first, then the values that must be refused. The refusals
// come in two kinds: a wrong JSON type, and a number that does not fit the type asked for.
TEST(UniValueHelpers, TypedReadsAndTheirErrors)
{
    // The value is wrapped in an array and taken out with [0]. The temporary array lives until the
    // end of the full expression, so the element is still valid while it is read.
    EXPECT_EQ(uv::GetInt32(Json("[-2147483648]")[0]), -2147483648);
    EXPECT_EQ(uv::GetInt64(Json("[9223372036854775807]")[0]), 9223372036854775807);
    EXPECT_EQ(uv::GetUInt64(Json("[18446744073709551615]")[0]), 18446744073709551615u);
    EXPECT_DOUBLE_EQ(uv::GetReal(Json("[1.5e2]")[0]), 150.0);
    EXPECT_EQ(uv::GetStr(Json(R"(["s"])")[0]), "s");
    EXPECT_TRUE(uv::GetBool(Json("[true]")[0]));

    struct Case {
        std::string value;
        std::function<void(const UniValue&)> read;
        std::string error;
        // Tells which of the two handlers below has to catch the error.
        bool type_error;
    };
    // 2147483648 is one above the largest 32-bit signed value. 1.0 and 1e3 are whole numbers in
    // value, yet they are refused as integers because of how they are written.
    const std::vector<Case> cases{
        {"[2147483648]", [](const UniValue& v) { uv::GetInt32(v); }, "JSON integer out of range", false},
        {"[1.0]", [](const UniValue& v) { uv::GetInt64(v); }, "JSON integer out of range", false},
        {"[1e3]", [](const UniValue& v) { uv::GetInt64(v); }, "JSON integer out of range", false},
        {"[-1]", [](const UniValue& v) { uv::GetUInt64(v); }, "JSON integer out of range", false},
        {R"(["1"])", [](const UniValue& v) { uv::GetInt32(v); }, "JSON value of type string is not of expected type number", true},
        {"[1]", [](const UniValue& v) { uv::GetStr(v); }, "JSON value of type number is not of expected type string", true},
        {"[null]", [](const UniValue& v) { uv::GetBool(v); }, "JSON value of type null is not of expected type bool", true},
        {"[[]]", [](const UniValue& v) { uv::GetObj(v); }, "JSON value of type array is not of expected type object", true},
        {"[{}]", [](const UniValue& v) { uv::GetArray(v); }, "JSON value of type object is not of expected type array", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value + " " + c.error);
        // The element is copied out, since the array it comes from is gone after this statement.
        const UniValue value{Json(c.value)[0]};
        try {
            c.read(value);
            ADD_FAILURE() << "no error";
        } catch (const uv::type_error& e) {
            // The type_error handler stands before the broader one, so a type mismatch is told
            // apart from a range error even though both texts are read through what().
            EXPECT_TRUE(c.type_error);
            EXPECT_EQ(std::string{e.what()}, c.error);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.type_error);
            EXPECT_EQ(std::string{e.what()}, c.error);
        }
    }
}


/** The library's own writer is the reference: AppendJSON must give its text byte for byte. */
TEST(UniValueHelpers, AppendJSONWritesWhatTheLibraryWrites)
{
    // Starting from a non-empty string shows that AppendJSON adds to the output and leaves what is
    // already there.
    const auto expect_same{[](const UniValue& value) {
        std::string ours{"prefix"};
        uv::AppendJSON(value, ours);
        EXPECT_EQ(ours, "prefix" + value.write());
    }};
    // Every byte alone in a string and as a member name, and all of them in one string.
    std::string all;
    // The counter is an int because an 8-bit type could never reach 256 and the loop would not
    // end.
    for (int c{0}; c < 256; ++c) {
        SCOPED_TRACE(c);
        // The count-and-character constructor keeps byte 0 as a string of length one. With braces,
        // the two arguments would be taken as a list of two characters.
        const std::string one(1, static_cast<char>(c));
        // The "x" puts a plain byte after each tested one, so `all` ends up 512 bytes long.
        all += one + "x";
        expect_same(UniValue{one});
        UniValue obj{UniValue::VOBJ};
        obj.pushKV(one, one);
        expect_same(obj);
    }
    expect_same(UniValue{all});
    // Plain runs are passed over eight bytes at a time: every byte that needs an escape, at every
    // place within and across those blocks, in texts of every length around them.
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f'}) {
        // Lengths 1 to 25 cover texts shorter than one block of eight, exactly one, two and three
        // blocks, and one byte beyond each.
        for (size_t length{1}; length <= 25; ++length) {
            for (size_t at{0}; at < length; ++at) {
                std::string text(length, 'a');
                text[at] = special;
                // Converted to int so that the trace shows a number instead of a control
                // character.
                SCOPED_TRACE(testing::Message() << int{special} << " at " << at << " of " << length);
                expect_same(UniValue{text});
            }
        }
    }
    // Bytes next to the escaped ones that a word-wide test could mistake for them.
    expect_same(UniValue{std::string{"\x20\x21\x23\x5b\x5d\x7e\x80\xa2\xdc\xff\x20\x21\x23\x5b\x5d\x7e\x80\xa2"}});
    // Covers the other value types, empty and nested containers, and the largest unsigned 64-bit
    // number.
    expect_same(Json(R"([null,true,false,0,-1.5e-7,18446744073709551615,"",[],{},[[[]]],{"a":{"b":[1,{"c":null}]}}])"));
    UniValue nested{UniValue::VOBJ};
    nested.pushKV("result", Json(R"({"hash":"00ff","confirmations":1,"difficulty":4.656542373906925e-10})"));
    nested.pushKV("error", NullUniValue);
    nested.pushKV("id", 1);
    expect_same(nested);
    expect_same(UniValue{});
}

// The text written by the library for the same double is the reference, so rounding and exponent
// form must agree with it exactly.
TEST(UniValueHelpers, RealsWriteAsTheLibrarysOwn)
{
    // Includes negative zero, the smallest positive double (5e-324) and the largest finite one.
    std::vector<double> values{0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3.0, 4.656542373906925e-10, 1e16, 123456789012345678.0,
                               1e-300, 5e-324, 1.7976931348623157e308, 65535.0 / 0x00ffff * 256 * 256, 2.5e-7, 1e21, 1e15};
    // Difficulties of many compact targets, as the header commands write them.
    for (uint32_t bits : {0x1d00ffffu, 0x207fffffu, 0x1b0404cbu, 0x170331dbu, 0x1e0fffffu, 0x03000001u}) {
        // The top byte is the exponent and 29 is the point where no scaling is needed: 0x1d00ffff
        // gives 65535/65535 = 1. For 0x1b0404cb the exponent is 27, so 65535/263371, about 0.2488,
        // is multiplied by 256 twice and gives about 16307.42.
        const int shift{static_cast<int>(bits >> 24)};
        double difficulty{65535.0 / static_cast<double>(bits & 0x00ffffff)};
        for (int s{shift}; s < 29; ++s) difficulty *= 256.0;
        for (int s{shift}; s > 29; --s) difficulty /= 256.0;
        values.push_back(difficulty);
    }
    for (const double v : values) {
        SCOPED_TRACE(v);
        EXPECT_EQ(uv::Real(v).write(), UniValue{v}.write());
        EXPECT_TRUE(uv::Real(v).isNum());
    }
}

// Builds the same containers once with the library's copying calls and once with the moving
// helpers, then compares the texts.
TEST(UniValueHelpers, MovedMembersAndElementsEqualCopiedOnes)
{
    const UniValue member{Json(R"({"hash":"00ff","list":[1,"two",{"x":null}],"text":"a text longer than the short-string buffer"})")};
    UniValue copied{UniValue::VOBJ};
    UniValue moved{UniValue::VOBJ};
    // __pushKV appends without looking for an existing name, so the second call leaves two members
    // "m". PushKVEnd must keep both as well.
    copied.__pushKV("m", member);
    copied.__pushKV("m", member);
    // Each call gets its own copy to consume, which leaves `member` usable for the next one.
    uv::PushKVEnd(moved, "m", UniValue{member});
    uv::PushKVEnd(moved, "m", UniValue{member});
    EXPECT_EQ(moved.write(), copied.write());

    UniValue copied_list{UniValue::VARR};
    UniValue moved_list{UniValue::VARR};
    copied_list.push_back(member);
    uv::PushBack(moved_list, UniValue{member});
    EXPECT_EQ(moved_list.write(), copied_list.write());

    // A string value that takes its text over is the library's string value.
    for (const std::string text : {"", "short", "a text longer than the short-string buffer", "quote \" and \\"}) {
        const UniValue taken{uv::String(std::string{text})};
        EXPECT_EQ(taken.getType(), UniValue{text}.getType());
        EXPECT_EQ(taken.write(), UniValue{text}.write());
    }

    // On anything but a container the library's own copying forms decide; the shared null is never written to.
    UniValue scalar{UniValue::VSTR, "s"};
    uv::PushKVEnd(scalar, "k", UniValue{member});
    uv::PushBack(scalar, UniValue{member});
    // NullUniValue is one object shared by the whole process, so anything added to it would show
    // up in every later lookup that returns it.
    EXPECT_TRUE(NullUniValue.isNull());
    EXPECT_EQ(NullUniValue.size(), 0u);
}

TEST(UniValueHelpers, IntegersWriteAsTheLibrarysOwn)
{
    // Both ends of the signed range are included because negating the minimum overflows, a usual
    // trap when digits are written by hand.
    for (const int64_t v : {int64_t{0}, int64_t{-1}, int64_t{7}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        EXPECT_EQ(uv::Integer(v).write(), UniValue{v}.write());
        EXPECT_TRUE(uv::Integer(v).isNum());
    }
    EXPECT_EQ(uv::Integer(std::numeric_limits<uint64_t>::max()).write(), UniValue{std::numeric_limits<uint64_t>::max()}.write());
    EXPECT_EQ(uv::Integer(std::numeric_limits<int>::min()).write(), UniValue{std::numeric_limits<int>::min()}.write());
    // 4,000,000,000 is above the signed 32-bit maximum of 2,147,483,647, so a detour through int
    // would turn it into -294,967,296.
    EXPECT_EQ(uv::GetUInt32(uv::Integer(uint32_t{4'000'000'000})), 4'000'000'000u);
}

} // namespace
