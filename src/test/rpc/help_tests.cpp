// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/util.h>

#include <clientversion.h>
#include <config/vessaro-config.h>
#include <test/rpc/rpc_test_util.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Type = RPCArg::Type;
using RType = RPCResult::Type;

/** The text of the NonFatalCheckError that building raises, or "" when it builds. */
std::string CheckFailure(const std::function<void()>& build)
{
    // Only NonFatalCheckError is turned into text. Another exception leaves the helper and fails
    // the calling test, which is why the std::out_of_range case below stands apart from the table.
    try {
        build();
    } catch (const NonFatalCheckError& e) {
        return e.what();
    }
    // An empty text means that no check fired. A caller can compare it with "" to require success,
    // or hand it to FailedCheck, which then reports a difference.
    return "";
}

/** Whether the failure names the condition and the function that checked it. */
testing::AssertionResult FailedCheck(const std::string& failure, const std::string& condition, const std::string& func)
{
    // With start position 0, rfind can match only at the beginning, so this is a prefix test. The
    // line feed after the condition forces a whole match: "!(param_type & POSITIONAL)" does not
    // pass for the longer "!(param_type & POSITIONAL) || inner.m_opts.also_positional".
    if (failure.rfind("Internal bug detected: " + condition + "\n", 0) != 0) {
        return testing::AssertionFailure() << "condition differs: " << failure;
    }
    if (failure.find("(" + func + ")\n") == std::string::npos) return testing::AssertionFailure() << "function differs: " << failure;
    return testing::AssertionSuccess();
}

// The ANY result and the empty examples add no section to the help text, so the texts expected
// from such a method hold just the summary, the description and the arguments. The handler may be
// left out where a test only builds or describes the method.
RPCHelpMan Method(std::vector<RPCArg> args, RPCMethodFunction fun = nullptr)
{
    return RPCHelpMan{"m", "d", std::move(args), RPCResult{RType::ANY, "", ""}, RPCHelpExamples{""}, std::move(fun)};
}

// With the names alone the argument is optional and has no default. The names may hold aliases
// separated by a bar, as in "a|b".
RPCArg Num(const std::string& names, RPCArg::Fallback fallback = RPCArg::Presence::OMITTED, RPCArgDisplayOptions opts = {})
{
    return RPCArg{names, Type::NUM, std::move(fallback), "", std::move(opts)};
}

// Each case wraps its construction in a function, so the checks run inside CheckFailure and not
// while the table is being filled. The conditions are compared as source text: rewording a checked
// condition, or moving it to another function, means editing this table too.
TEST(RPCHelpManConstruction, NameAndDefaultChecks)
{
    struct Case {
        std::string label;
        std::function<void()> build;
        std::string condition; // empty: builds
        // The checks on names and on default values run in the RPCHelpMan constructor. Cases that
        // fail earlier, while an argument or a result is being built, name their own function.
        std::string func{"RPCHelpMan"};
    };
    // The cases capture this function by reference, which holds because they run before this test
    // body ends.
    const auto named = [](std::vector<RPCArg> inner) {
        return RPCArg{"options", Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "", std::move(inner)};
    };
    // A name, counting each alias, may belong to one positional argument only: "a|b" takes a and
    // b, so a following "b" fails. An option may share its name with a positional argument if it
    // is marked also_positional, whichever of the two comes first. For defaults, the JSON kind
    // must suit the declared type: the number 1 suits AMOUNT and RANGE, while the string "1" does
    // not suit NUM.
    const std::vector<Case> cases{
        {"aliases claim both names", [] { Method({Num("a|b"), Num("b")}); }, "!(param_type & POSITIONAL)"},
        {"distinct names", [] { Method({Num("a|b"), Num("c")}); }, ""},
        {"empty alias counts as a name", [] { Method({Num("a|"), Num("")}); }, "!(param_type & POSITIONAL)"},
        {"named repeats positional", [&] { Method({Num("a"), named({Num("a")})}); },
         "!(param_type & POSITIONAL) || inner.m_opts.also_positional"},
        {"named repeats positional, marked", [&] { Method({Num("a"), named({Num("a", RPCArg::Presence::OMITTED, {.also_positional = true})})}); }, ""},
        {"positional after marked named", [&] { Method({named({Num("a", RPCArg::Presence::OMITTED, {.also_positional = true})}), Num("a")}); }, ""},
        {"positional after named-only", [&] { Method({named({Num("p")}), Num("p")}); }, "!(param_type & NAMED_ONLY)"},
        {"two options share named-only", [&] { Method({named({Num("p")}), RPCArg{"o2", Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "", {Num("p")}}}); },
         "!(param_type & NAMED_ONLY)"},
        {"two options share also-positional", [&] {
             // The mark lets p be shared with a positional argument, not with a second option.
             // Once the first object has registered p, the second finds the NAMED bit set.
             Method({named({Num("p", RPCArg::Presence::OMITTED, {.also_positional = true})}),
                     RPCArg{"o2", Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "", {Num("p", RPCArg::Presence::OMITTED, {.also_positional = true})}}});
         },
         "!(param_type & NAMED)"},
        {"per-name types register inner names", [] {
             // The second name stands for a plain BOOL, yet the inner p of the object form still
             // claims its name, so the positional p after it is refused.
             Method({RPCArg{"options|show_header", std::vector<Type>{Type::OBJ_NAMED_PARAMS, Type::BOOL}, RPCArg::Presence::OMITTED, "", {Num("p")}},
                     Num("p")});
         },
         "!(param_type & NAMED_ONLY)"},
        {"null default suits any type", [] { Method({RPCArg{"s", Type::STR, RPCArg::Default{NullUniValue}, ""}}); }, ""},
        {"number default for amount", [] { Method({RPCArg{"a", Type::AMOUNT, RPCArg::Default{UniValue{1}}, ""}}); }, ""},
        {"number default for range", [] { Method({RPCArg{"r", Type::RANGE, RPCArg::Default{UniValue{1}}, ""}}); }, ""},
        {"string default for hex", [] { Method({RPCArg{"h", Type::STR_HEX, RPCArg::Default{UniValue{"00"}}, ""}}); }, ""},
        {"string default for number", [] { Method({RPCArg{"n", Type::NUM, RPCArg::Default{UniValue{"1"}}, ""}}); },
         "type == RPCArg::Type::STR || type == RPCArg::Type::STR_HEX || type == RPCArg::Type::AMOUNT"},
        {"bool default for string", [] { Method({RPCArg{"s", Type::STR, RPCArg::Default{UniValue{true}}, ""}}); }, "type == RPCArg::Type::BOOL"},
        {"number default for bool", [] { Method({RPCArg{"b", Type::BOOL, RPCArg::Default{UniValue{0}}, ""}}); },
         "type == RPCArg::Type::NUM || type == RPCArg::Type::AMOUNT || type == RPCArg::Type::RANGE"},
        {"object default for array", [] { Method({RPCArg{"a", Type::ARR, RPCArg::Default{UniValue{UniValue::VOBJ}}, "", {Num("e")}}}); },
         "type == RPCArg::Type::OBJ"},
        {"array default for object", [] { Method({RPCArg{"o", Type::OBJ, RPCArg::Default{UniValue{UniValue::VARR}}, "", {Num("e")}}}); },
         "type == RPCArg::Type::ARR"},
        {"leaf built as container", [] { RPCArg{"x", Type::STR, RPCArg::Presence::REQUIRED, "", std::vector<RPCArg>{}}; },
         "type == Type::ARR || type == Type::OBJ || type == Type::OBJ_NAMED_PARAMS || type == Type::OBJ_USER_KEYS", "RPCArg"},
        {"container built as leaf", [] { RPCArg{"x", Type::ARR, RPCArg::Presence::REQUIRED, ""}; },
         "type != Type::ARR && type != Type::OBJ && type != Type::OBJ_NAMED_PARAMS && type != Type::OBJ_USER_KEYS", "RPCArg"},
        {"one type for two names", [] { RPCArg{"a|b", std::vector<Type>{Type::BOOL}, RPCArg::Presence::REQUIRED, "", {}}; },
         "m_type_per_name.size() == size_t(std::count(m_names.begin(), m_names.end(), '|')) + 1", "RPCArg"},
        {"empty object result", [] { RPCResult{RType::OBJ, "", ""}; }, ""},
        {"array without inner", [] { RPCResult{RType::ARR, "", ""}; }, "inner_needed != m_inner.empty()", "CheckInnerDoc"},
        {"dynamic object without inner", [] { RPCResult{RType::OBJ_DYNAMIC, "", ""}; }, "inner_needed != m_inner.empty()", "CheckInnerDoc"},
        {"tuple without inner", [] { RPCResult{RType::ARR_TUPLE, "", ""}; }, "inner_needed != m_inner.empty()", "CheckInnerDoc"},
        {"string with inner", [] { RPCResult{RType::STR, "", "", {RPCResult{RType::NUM, "", ""}}}; }, "inner_needed != m_inner.empty()", "CheckInnerDoc"},
        {"conditional without condition", [] { RPCResult{"", RType::STR, "", ""}; }, "!m_cond.empty()", "RPCResult"},
    };
    for (const Case& c : cases) {
        // The cases share two expectations, so the label is what tells them apart in a failure
        // message.
        SCOPED_TRACE(c.label);
        const std::string failure{CheckFailure(c.build)};
        if (c.condition.empty()) {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_TRUE(FailedCheck(failure, c.condition, c.func));
        }
    }
    // An empty type list ends in std::out_of_range and not in a failed check. The extra
    // parentheses keep the preprocessor from splitting the braced initializer at its commas.
    EXPECT_THROW((RPCArg{"a", std::vector<Type>{}, RPCArg::Presence::REQUIRED, "", {}}), std::out_of_range);
}

/** The method of the worked example: a hash, a level with two names and an options object. */
RPCHelpMan WorkedExample()
{
    // The help text drops the two leading blanks and the final line feed of the description. The
    // options object has an empty description, and the help prints a standard sentence about named
    // arguments in its place.
    return RPCHelpMan{
        "m",
        "  Example.\n",
        {
            {"blockhash", Type::STR_HEX, RPCArg::Presence::REQUIRED, "The block hash"},
            {"verbosity|verbose", Type::NUM, RPCArg::Default{UniValue{1}}, "The level"},
            {"options", Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"include_tx", Type::BOOL, RPCArg::Default{UniValue{false}}, "With transactions"},
             }},
        },
        RPCResult{RType::OBJ, "", "",
                  {
                      {RType::STR_HEX, "hash", "The hash"},
                      {RType::ARR, "tx", "The transactions",
                       {
                           {RType::STR_HEX, "", "A txid"},
                       }},
                  }},
        RPCHelpExamples{CliHelpExample("m", "\"00\"")},
    };
}

TEST(RPCHelpText, WorkedExample)
{
    // Each section aligns its right column by itself, four blanks past its longest left text. "1.
    // blockhash" has 12 characters, so the arguments' types start at column 16, counted from zero.
    // "include_tx" has 10, which gives 14, and the "hash" line of the result has 17, which gives
    // 21.
    const std::string expected{
        "m \"blockhash\" ( verbosity {\"include_tx\":bool,...} )\n"
        "\n"
        "Example.\n"
        "\n"
        "Arguments:\n"
        "1. blockhash    (string, required) The block hash\n"
        "2. verbosity    (numeric, optional, default=1) The level\n"
        "3. options      (json object, optional) Options object that can be used to pass named arguments, listed below.\n"
        "\n"
        "Named Arguments:\n"
        "include_tx    (boolean, optional, default=false) With transactions\n"
        "\n"
        "Result:\n"
        "{                    (json object)\n"
        "  \"hash\" : \"hex\",    (string) The hash\n"
        "  \"tx\" : [           (json array) The transactions\n"
        "    \"hex\",           (string) A txid\n"
        "    ...\n"
        "  ]\n"
        "}\n"
        "\n"
        "Examples:\n"
        "> vessaro-cli m \"00\"\n"};
    EXPECT_EQ(WorkedExample().FormatHelpText(), expected);
    EXPECT_EQ(WorkedExample().FormatHelp("default"), expected);
    // This form keeps both names of an argument joined by the bar, where the help text shows just
    // verbosity. The inner include_tx is left out and represented by its options object.
    EXPECT_EQ(WorkedExample().FormatArgsForCli(), "blockhash:string,verbosity|verbose:numeric,options:json object");
    try {
        WorkedExample().FormatHelp("xml");
        // If FormatHelp returned normally, the handler below would not run and the test would
        // pass. This line turns a missing exception into a failure.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unrecogonized help format");
    }
}

TEST(RPCHelpText, SummaryGroupsHiddenArgumentsAndCliKinds)
{
    // Neighbouring optional arguments share one pair of brackets, and a required argument closes
    // it: a2 and a3 form a group, a4 ends it, and a5 starts a second one.
    const RPCHelpMan groups{Method({Num("a1", RPCArg::Presence::REQUIRED), Num("a2"), Num("a3"), Num("a4", RPCArg::Presence::REQUIRED), Num("a5")})};
    EXPECT_EQ(groups.FormatHelpText().substr(0, groups.FormatHelpText().find('\n')), "m a1 ( a2 a3 ) a4 ( a5 )");

    // The hidden h also ends the visible list. The argument "after" is not marked hidden, but it
    // comes behind h and is missing from both the summary and the arguments section.
    const RPCHelpMan hidden{Method({Num("a1", RPCArg::Presence::REQUIRED), Num("h", RPCArg::Presence::OMITTED, {.hidden_from_help = true}),
                                    RPCArg{"after", Type::STR, RPCArg::Presence::OMITTED, "Path of the Profile"}})};
    EXPECT_EQ(hidden.FormatHelpText(), "m a1\n\nd\n\nArguments:\n1. a1    (numeric, required)\n");
    // The command-line client still learns every argument; "file" inside a word counts.
    EXPECT_EQ(hidden.FormatArgsForCli(), "a1:numeric,h:numeric,after:file");

    // Without arguments the section disappears together with its heading, and the summary is the
    // bare method name.
    const RPCHelpMan none{Method({})};
    EXPECT_EQ(none.FormatHelpText(), "m\n\nd\n");
    EXPECT_EQ(none.FormatArgsForCli(), "");
}

TEST(RPCHelpText, ArgumentForms)
{
    // The type_text of r has two parts: the first replaces the value shown in the arguments
    // section, the second the type word in the brackets. The summary line uses neither and keeps
    // "n or [n,n]".
    const RPCHelpMan method{Method({
        {"s", Type::STR, RPCArg::Default{UniValue{"abc"}}, "Str"},
        {"t", Type::STR, RPCArg::DefaultText{"the tip"}, "Text"},
        {"obj", Type::OBJ, RPCArg::Presence::OMITTED, "Obj",
         {
             {"n", Type::NUM, RPCArg::Presence::OMITTED, "N"},
             {"r", Type::RANGE, RPCArg::Presence::REQUIRED, "R", {.type_text = {"\"range form\"", "custom"}}},
             {"list", Type::ARR, RPCArg::Presence::OMITTED, "L",
              {
                  {"elem", Type::STR, RPCArg::Presence::OMITTED, "E"},
              }},
         }},
        {"keys", Type::OBJ_USER_KEYS, RPCArg::Presence::REQUIRED, "Keys",
         {
             {"k", Type::AMOUNT, RPCArg::Presence::REQUIRED, "Amount"},
         }},
    })};
    // The longest left text is the line of "r", 25 characters with its indent, so the right column
    // starts at 29. A string default keeps its JSON quotes, while a DefaultText is printed as
    // given. The array element shows its type alone, without the word optional. The list and the
    // user keys can repeat, so each closes with "...".
    const std::string expected{
        "m ( \"s\" \"t\" {\"n\":n,\"r\":n or [n,n],\"list\":[\"elem\",...]} ) {\"k\":amount,...}\n"
        "\n"
        "d\n"
        "\n"
        "Arguments:\n"
        "1. s                         (string, optional, default=\"abc\") Str\n"
        "2. t                         (string, optional, default=the tip) Text\n"
        "3. obj                       (json object, optional) Obj\n"
        "     {\n"
        "       \"n\": n,               (numeric, optional) N\n"
        "       \"r\": \"range form\",    (custom, required) R\n"
        "       \"list\": [             (json array, optional) L\n"
        "         \"elem\",             (string) E\n"
        "         ...\n"
        "       ],\n"
        "     }\n"
        "4. keys                      (json object, required) Keys\n"
        "     {\n"
        "       \"k\": amount,          (numeric or string, required) Amount\n"
        "       ...\n"
        "     }\n"};
    EXPECT_EQ(method.FormatHelpText(), expected);
}

TEST(RPCHelpText, RightColumnContinuationLines)
{
    // The right column starts four past the longest left text, even if that section has no right
    // text: "only left" has 9 characters, so the column is 13.
    HelpSections sections;
    // After a line feed the next line's own leading blanks are dropped and replaced by the
    // padding, so "   two" lands under "one". The final line feed opens one more padded line, with
    // nothing on it.
    sections.Add({"ab", "one\n   two\n"});
    sections.Add({"abcd", "x\n\ny"});
    sections.Add({"only left", ""});
    EXPECT_EQ(sections.ToString(),
              "ab           one\n"
              "             two\n"
              "             \n"
              "abcd         x\n"
              "             \n"
              "y\n"
              "only left\n");
    // A left text must be a single line. The rule is checked when the text is put together and not
    // in Add, so only ToString needs to run inside CheckFailure.
    HelpSections bad;
    bad.Add({"a\nb", "x"});
    EXPECT_TRUE(FailedCheck(CheckFailure([&] { (void)bad.ToString(); }), "s.m_left.find('\\n') == std::string::npos", "ToString"));
}

TEST(RPCHelpText, ResultForms)
{
    // The ANY result in the middle contributes nothing, not even a heading, so a list of three
    // results prints two. The condition of each printed result goes into its heading.
    const RPCResultList results{{
        RPCResult{"for verbosity = 1", RType::OBJ_DYNAMIC, "", "Dyn",
                  {
                      RPCResult{RType::OBJ, "", ""},
                  }},
        RPCResult{RType::ANY, "", ""},
        RPCResult{"for verbosity = 2", RType::OBJ, "", "",
                  {
                      {RType::NONE, "ignored", "Nothing"},
                      {RType::ARR_TUPLE, "pair", true, "A pair",
                       {
                           {RType::TIMESTAMP, "", "When"},
                           {RType::BOOL, "", "Flag"},
                       }},
                      {RType::ELIDED, "", "Same as above"},
                  }},
    }};
    // Each result has its own column. In the first, the inner empty object takes 10 characters,
    // which gives 14. In the second, the indented true|false takes 14, a comma would make it 15,
    // and four more give 19; the comma itself is not printed, because the flag is the last element
    // of the tuple. NONE prints null without its key, and ELIDED prints "..." with its description
    // but no type.
    const std::string expected{
        "\nResult (for verbosity = 1):\n"
        "{             (json object) Dyn\n"
        "  \"\" : {},    (empty JSON object)\n"
        "  ...\n"
        "}\n"
        "\nResult (for verbosity = 2):\n"
        "{                  (json object)\n"
        "  null,            (json null) Nothing\n"
        "  \"pair\" : [       (json array, optional) A pair\n"
        "    xxx,           (numeric) When\n"
        "    true|false     (boolean) Flag\n"
        "  ],\n"
        "  ...              Same as above\n"
        "}\n"};
    EXPECT_EQ(results.ToHelpText(), expected);
}

// The request goes straight to HandleRequest, without a server or a login. A NullUniValue keeps
// its place in the array, so the arguments after it stay at their positions.
JSONRPCRequest Call(std::vector<UniValue> params)
{
    JSONRPCRequest req;
    req.method = "m";
    req.params = UniValue(UniValue::VARR);
    for (UniValue& p : params) req.params.push_back(p);
    return req;
}

std::string ThrownText(const std::function<void()>& f)
{
    // Errors arrive in two forms. A JSON-RPC error is thrown as a UniValue, which is not a
    // std::exception, while the help text and failed checks are exceptions with a message, so each
    // form needs its own handler.
    try {
        f();
    } catch (const UniValue& e) {
        return e.write();
    } catch (const std::exception& e) {
        return e.what();
    }
    // The marker tells a call that returned normally from an exception whose message is empty.
    return "<none>";
}

TEST(RPCHelpManInvocation, ArgumentCountAndTypes)
{
    const auto method = [] {
        return Method({{"s", Type::STR, RPCArg::Presence::REQUIRED, ""}, Num("n")},
                      [](const RPCHelpMan& self, const JSONRPCRequest&) -> UniValue {
                          // A missing or null n has no value and becomes -1. The cast drops the
                          // decimals that std::to_string prints for a double, so 7 gives "a:7" and
                          // not "a:7.000000".
                          return self.Arg<std::string>("s") + ":" + std::to_string(static_cast<int>(self.MaybeArg<double>("n").value_or(-1)));
                      });
    };
    const std::string help{method().FormatHelpText()};
    // A wrong number of arguments is answered with the help text. No argument leaves out the
    // required s, and three are more than the two declared.
    EXPECT_EQ(ThrownText([&] { method().HandleRequest(Call({})); }), help);
    EXPECT_EQ(ThrownText([&] { method().HandleRequest(Call({UniValue{"a"}, UniValue{1}, UniValue{2}})); }), help);
    EXPECT_EQ(method().HandleRequest(Call({UniValue{"a"}})).getValStr(), "a:-1");
    EXPECT_EQ(method().HandleRequest(Call({UniValue{"a"}, NullUniValue})).getValStr(), "a:-1");
    EXPECT_EQ(method().HandleRequest(Call({UniValue{"a"}, UniValue{7}})).getValStr(), "a:7");

    // The mismatches of one call are gathered in one object, keyed by the position counted from
    // one and the name, before the error is thrown. The written text is compared, so the order of
    // these entries matters.
    UniValue mismatch(UniValue::VOBJ);
    mismatch.pushKV("Position 1 (s)", "JSON value of type number is not of expected type string");
    mismatch.pushKV("Position 2 (n)", "JSON value of type string is not of expected type number");
    const UniValue expected{MakeJSONRPCError(WRONG_TYPE, "Wrong type passed:\n" + mismatch.write(4))};
    EXPECT_EQ(ThrownText([&] { method().HandleRequest(Call({UniValue{1}, UniValue{"x"}})); }), expected.write());

    JSONRPCRequest help_request{Call({})};
    help_request.mode = JSONRPCRequest::DESCRIBE_HELP;
    EXPECT_EQ(ThrownText([&] { method().HandleRequest(help_request); }), help);
}

TEST(RPCHelpManInvocation, TypeChecksOfSpecialArguments)
{
    const RPCHelpMan method{Method({
        {"amount", Type::AMOUNT, RPCArg::Presence::REQUIRED, ""},
        {"options|flag", std::vector<Type>{Type::OBJ_NAMED_PARAMS, Type::BOOL}, RPCArg::Presence::REQUIRED, "", {}},
        {"free", Type::NUM, RPCArg::Presence::REQUIRED, "", RPCArgDisplayOptions{.no_type_check = true}},
    })};
    const RPCArg& amount = RPCArg{"amount", Type::AMOUNT, RPCArg::Presence::REQUIRED, ""};
    // CheckJSONType answers with true or with a message, so a match is read with isTrue and a
    // mismatch with getValStr. A required amount lets null through here, whereas the required
    // number below refuses it.
    EXPECT_TRUE(amount.CheckJSONType(UniValue{"1.5"}).isTrue());
    EXPECT_TRUE(amount.CheckJSONType(NullUniValue).isTrue());
    const RPCArg per_name{"options|flag", std::vector<Type>{Type::OBJ_NAMED_PARAMS, Type::BOOL}, RPCArg::Presence::REQUIRED, "", {}};
    EXPECT_TRUE(per_name.CheckJSONType(UniValue{UniValue::VOBJ}).isTrue());
    EXPECT_TRUE(per_name.CheckJSONType(UniValue{true}).isTrue());
    // With one type per name, a value may match either of them. The message still mentions only
    // the type of the first name, here object.
    EXPECT_EQ(per_name.CheckJSONType(UniValue{"x"}).getValStr(), "JSON value of type string is not of expected type object");
    const RPCArg required_num{"n", Type::NUM, RPCArg::Presence::REQUIRED, ""};
    EXPECT_EQ(required_num.CheckJSONType(NullUniValue).getValStr(), "JSON value of type null is not of expected type number");
    const RPCArg free{"free", Type::NUM, RPCArg::Presence::REQUIRED, "", RPCArgDisplayOptions{.no_type_check = true}};
    EXPECT_TRUE(free.CheckJSONType(UniValue{"x"}).isTrue());
    (void)method;
}

TEST(RPCHelpManInvocation, AccessorsAndDefaults)
{
    // The accessors read the request being handled, so body has to run as the handler inside
    // HandleRequest. The five arguments cover the kinds of fallback: required, a real default,
    // omitted and a default given only as text.
    const auto run = [](std::vector<UniValue> params, std::function<UniValue(const RPCHelpMan&)> body) {
        return Method(
                   {
                       {"req", Type::STR, RPCArg::Presence::REQUIRED, ""},
                       {"def", Type::NUM, RPCArg::Default{UniValue{5}}, ""},
                       {"opt", Type::BOOL, RPCArg::Presence::OMITTED, ""},
                       {"text", Type::STR, RPCArg::DefaultText{"something"}, ""},
                       {"amt", Type::AMOUNT, RPCArg::Presence::REQUIRED, ""},
                   },
                   [body](const RPCHelpMan& self, const JSONRPCRequest&) { return body(self); })
            .HandleRequest(Call(std::move(params)));
    };
    // The nulls leave def, opt and text unset while keeping amt at its position. Of these three,
    // only def has a value to fall back on.
    const std::vector<UniValue> base{UniValue{"r"}, NullUniValue, NullUniValue, NullUniValue, UniValue{"1"}};
    EXPECT_EQ(run(base, [](const RPCHelpMan& m) { return UniValue{m.Arg<int>("def")}; }).getValStr(), "5");
    // The stored default 5 is converted to whichever number type the accessor asks for.
    EXPECT_EQ(run(base, [](const RPCHelpMan& m) { return UniValue{static_cast<int64_t>(m.Arg<uint64_t>("def"))}; }).getValStr(), "5");
    EXPECT_EQ(run(base, [](const RPCHelpMan& m) { return UniValue{m.MaybeArg<double>("def").value_or(0)}; }).getValStr(), "5");
    EXPECT_TRUE(run(base, [](const RPCHelpMan& m) { return UniValue{!m.MaybeArg<bool>("opt").has_value()}; }).isTrue());
    // For strings MaybeArg gives a pointer, so absence is nullptr and not an empty optional. A
    // DefaultText is documentation only and supplies no value.
    EXPECT_TRUE(run(base, [](const RPCHelpMan& m) { return UniValue{m.MaybeArg<std::string>("text") == nullptr}; }).isTrue());
    EXPECT_EQ(run(base, [](const RPCHelpMan& m) { return m.Arg<UniValue>("amt"); }).getValStr(), "1");

    // Does for a handler body what CheckFailure does for a construction. An empty text again means
    // that no check fired.
    const auto failure = [&](std::function<UniValue(const RPCHelpMan&)> body, const std::vector<UniValue>& params) {
        try {
            run(params, std::move(body));
        } catch (const NonFatalCheckError& e) {
            return std::string{e.what()};
        }
        return std::string{};
    };
    // Arg must be able to return a value, so it is refused for an argument that is neither
    // required nor has a Default. MaybeArg is the accessor for opt.
    EXPECT_TRUE(FailedCheck(failure([](const RPCHelpMan& m) { return UniValue{m.Arg<bool>("opt")}; }, base),
                            "required || std::holds_alternative<RPCArg::Default>(param.m_fallback)", "CheckRequiredOrDefault"));
    EXPECT_TRUE(FailedCheck(failure([](const RPCHelpMan& m) { return UniValue{m.Arg<int>("verbose")}; }, base), "it != m_args.end()",
                            "GetParamIndex"));
    // Reading outside a running handler.
    EXPECT_TRUE(FailedCheck(CheckFailure([] { (void)Method({Num("a")}).MaybeArg<double>("a"); }), "req", "DetailMaybeArg"));
    // A null required amount passes the type check but not the accessor, whose report names the
    // instance that was misused.
    std::vector<UniValue> null_amount{base};
    // Index 4 is the position of amt.
    null_amount[4] = NullUniValue;
    EXPECT_TRUE(FailedCheck(failure([](const RPCHelpMan& m) { return m.Arg<UniValue>("amt"); }, null_amount), "maybe_arg",
                            "ArgValue<const UniValue&>"));
    EXPECT_TRUE(FailedCheck(failure([](const RPCHelpMan& m) { return UniValue{m.Arg<bool>("amt")}; }, null_amount), "maybe_arg",
                            "ArgValue<bool>"));
}

TEST(RPCHelpManInvocation, NamesAndArgumentRows)
{
    const RPCHelpMan method{WorkedExample()};
    const std::vector<std::pair<std::string, bool>> names{method.ListArgNames()};
    // The flag is true for include_tx, which can be passed only by name, and false for names that
    // have a position. The inner name is listed ahead of the object that holds it.
    const std::vector<std::pair<std::string, bool>> expected{
        {"blockhash", false}, {"verbosity|verbose", false}, {"include_tx", true}, {"options", false}};
    EXPECT_EQ(names, expected);
    // An argument with two names gets one row for each, both with position 1, and include_tx
    // shares position 2 with its object. Here the object comes before its inner name, the reverse
    // of ListArgNames.
    EXPECT_EQ(method.DescribeArgs().write(),
              R"([["m",0,"blockhash",true],["m",1,"verbosity",false],["m",1,"verbose",false],["m",2,"options",false],["m",2,"include_tx",false]])");
    JSONRPCRequest req;
    // No parameters are set although blockhash is required, so this mode is answered without the
    // argument count being enforced.
    req.mode = JSONRPCRequest::DESCRIBE_ARGS;
    EXPECT_EQ(method.HandleRequest(req).write(), method.DescribeArgs().write());
}

TEST(RPCHelpManInvocation, ResultCheckUnderDocCheck)
{
    // Returned values are compared with the documentation only while this option is on.
    ScopedOptions doccheck{{{"-rpcdoccheck", {"1"}}}};
    // The method takes no arguments and returns ret unchanged, so the outcome depends on the
    // documented results and ret alone.
    const auto run = [](RPCResultList results, UniValue ret) {
        return ThrownText([&] {
            RPCHelpMan{"m", "d", {}, std::move(results), RPCHelpExamples{""},
                       [ret](const RPCHelpMan&, const JSONRPCRequest&) { return ret; }}
                .HandleRequest(Call({}));
        });
    };
    // The product name, version and report address come from the same constants as the real
    // message, so the expectation holds for whichever version is built.
    const auto report = [](const std::string& explanation) {
        return "Internal bug detected: RPC call \"m\" returned incorrect type:\n" + explanation + "\n" + CLIENT_NAME + " " +
               FullVersionString() + "\nPlease report this issue here: " + CLIENT_BUGREPORT + "\n";
    };
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("a", 1);
    obj.pushKV("b", 2);
    const RPCResult doc_a{RType::OBJ, "", "", {{RType::NUM, "a", ""}}};

    // The object has a and b while the documentation knows only a. The explanation maps the
    // offending key to a reason and does not mention the key that fits.
    UniValue extra(UniValue::VOBJ);
    extra.pushKV("b", "key returned that was not in doc");
    EXPECT_EQ(run(doc_a, obj), report(extra.write(4)));

    // Here c is documented but not returned. In the expectation after this one the added true
    // marks c as optional, and the same object passes.
    UniValue missing(UniValue::VOBJ);
    missing.pushKV("c", "key missing, despite not being optional in doc");
    EXPECT_EQ(run(RPCResult{RType::OBJ, "", "", {{RType::NUM, "a", ""}, {RType::NUM, "b", ""}, {RType::NUM, "c", ""}}}, obj),
              report(missing.write(4)));
    EXPECT_EQ(run(RPCResult{RType::OBJ, "", "", {{RType::NUM, "a", ""}, {RType::NUM, "b", ""}, {RType::NUM, "c", true, ""}}}, obj),
              "<none>");

    UniValue arr(UniValue::VARR);
    arr.push_back(1);
    arr.push_back("x");
    arr.push_back(2);
    UniValue arr_errors(UniValue::VOBJ);
    // Array elements are reported by their index from zero: [1,"x",2] against an array of numbers
    // gives a single entry under "1".
    arr_errors.pushKV("1", "returned type is string, but declared as number in doc");
    EXPECT_EQ(run(RPCResult{RType::ARR, "", "", {{RType::NUM, "", ""}}}, arr), report(arr_errors.write(4)));

    EXPECT_EQ(run(RPCResult{RType::ANY, "", ""}, arr), "<none>");
    // An empty list of results is not the same as ANY: ANY accepts whatever is returned, while an
    // empty list leaves nothing that could match.
    EXPECT_EQ(run(RPCResultList{std::vector<RPCResult>{}}, arr), report("no possible results defined"));

    // One matching result would be enough. When none fits, the explanations are gathered in an
    // array, in the order in which the results are documented.
    UniValue two(UniValue::VARR);
    two.push_back("returned type is array, but declared as string in doc");
    two.push_back("returned type is array, but declared as bool in doc");
    EXPECT_EQ(run(RPCResultList{{RPCResult{RType::STR, "", ""}, RPCResult{RType::BOOL, "", ""}}}, arr), report(two.write(4)));

    // Without the option nothing is checked.
    ScopedOptions off{{{"-rpcdoccheck", {"0"}}}};
    EXPECT_EQ(run(doc_a, obj), "<none>");
}

TEST(RPCHelpManInvocation, OnelineDescriptionQuoteCheck)
{
    const RPCHelpMan method{Method({RPCArg{"n", Type::NUM, RPCArg::Presence::REQUIRED, "", {.oneline_description = "\"n\""}}})};
    // The quotes are accepted while the doc check is off, so this line has to come before the
    // option is set. The summary with its line feed has 6 characters.
    EXPECT_EQ(method.FormatHelpText().substr(0, 6), "m \"n\"\n");
    ScopedOptions doccheck{{{"-rpcdoccheck", {"1"}}}};
    const std::string failure{ThrownText([&] { (void)method.FormatHelpText(); })};
    EXPECT_EQ(failure.rfind("Internal bug detected: non-string RPC arg \"n\" quotes oneline_description:\n\"n\"\n", 0), 0u);
    // An options object whose alias is a string may be quoted.
    const RPCHelpMan aliased{Method({RPCArg{"options|label", {Type::OBJ_NAMED_PARAMS, Type::STR}, RPCArg::Presence::OMITTED, "",
                                            {{"address_type", Type::STR, RPCArg::Presence::OMITTED, ""}},
                                            {.oneline_description = "\"options\""}}})};
    // The doc check is still on here, so the alias type STR is what lets the quotes pass. The
    // expected summary has 15 characters.
    EXPECT_EQ(aliased.FormatHelpText().substr(0, 15), "m ( \"options\" )");
}

TEST(RPCHelpExamplesText, Lines)
{
    // The blank after the method name is written even when no arguments follow.
    EXPECT_EQ(CliHelpExample("getblockcount", ""), "> vessaro-cli getblockcount \n");
    EXPECT_EQ(RpcHelpExample("getblockcount", ""),
              "> curl --user myusername --data-binary '{\"jsonrpc\": \"2.0\", \"id\": \"curltest\", \"method\": \"getblockcount\", "
              "\"params\": []}' -H 'content-type: application/json' http://127.0.0.1:8332/\n");
    EXPECT_NE(RpcHelpExample("m", "1, 2").find("\"params\": [1, 2]}'"), std::string::npos);
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("a", 1);
    // Quoting depends on the value: the label with a blank and the JSON object are quoted, while
    // 6, abc and the empty value stay bare.
    EXPECT_EQ(CliNamedHelpExample("send", {{"label", UniValue{"my label"}}, {"minconf", UniValue{6}}, {"q", UniValue{"it's"}},
                                           {"plain", UniValue{"abc"}}, {"empty", UniValue{""}}, {"o", obj}}),
              "> vessaro-cli -named send label='my label' minconf=6 q='it'''s' plain=abc empty= o='{\"a\":1}'\n");
    EXPECT_EQ(CliNamedHelpExample("m", {}), "> vessaro-cli -named m\n");
    // A repeated name keeps its first place but takes its last value, so a, b, a gives a as 2,
    // followed by b.
    EXPECT_EQ(RpcNamedHelpExample("m", {{"a", UniValue{1}}, {"b", UniValue{"x"}}, {"a", UniValue{2}}}),
              "> curl --user myusername --data-binary '{\"jsonrpc\": \"2.0\", \"id\": \"curltest\", \"method\": \"m\", "
              "\"params\": {\"a\":2,\"b\":\"x\"}}' -H 'content-type: application/json' http://127.0.0.1:8332/\n");
}

TEST(RPCHelpExamplesText, OutputScriptDocs)
{
    // The list is compared as a whole, so adding, renaming or reordering a type shows up here.
    EXPECT_EQ(ListOutputScriptTypes(),
              "nonstandard, anchor, pubkey, pubkeyhash, scripthash, multisig, nulldata, witness_v0_scripthash, "
              "witness_v0_keyhash, witness_v1_taproot, witness_unknown");
    const std::vector<RPCResult> doc{OutputScriptResultDoc()};
    // ASSERT_EQ ends the test on a mismatch, before entries 3 and 4 of a shorter vector could be
    // read.
    ASSERT_EQ(doc.size(), 5u);
    EXPECT_EQ(doc[3].m_key, "address");
    EXPECT_TRUE(doc[3].m_is_optional);
    EXPECT_EQ(doc[4].m_description, "The type (one of: " + ListOutputScriptTypes() + ")");
    EXPECT_EQ(EXAMPLE_ADDRESSES[0].size(), 42u);
    EXPECT_EQ(EXAMPLE_ADDRESSES[1].substr(0, 4), "kv1q");
}

} // namespace
