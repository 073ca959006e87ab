// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/util.h>

#include <arith_uint256.h>
#include <chain.h>
#include <clientversion.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <outputtype.h>
#include <pow.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <common/messages.h>
#include <core_read.h>
#include <primitives/transaction.h>
#include <common/args.h>
#include <config/vessaro-config.h>
#include <policy/feerate.h>
#include <rpc/univalue_helpers.h>
#include <script/solver.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <set>
#include <stdexcept>

// Implements self-describing RPC methods: one table of argument and result descriptions renders
// the help text and also checks the JSON that goes in and comes out. A request enters
// HandleRequest, which answers descriptions and help, or checks argument count and types and then
// runs the handler. While the handler runs, m_req points at the request, and the ArgValue
// accessors read arguments and defaults through it. For help, the descriptions add rows to
// HelpSections, which aligns its two columns once the rows are collected. The free functions after
// that parse single parameters, mostly raising JSON-RPC errors on bad input, and build shared
// pieces of results.
const std::string UNIX_EPOCH_TIME_TEXT{"UNIX epoch time"};
const std::string EXAMPLE_ADDRESSES[2]{"kv1qs8rmeauhg650x3t45evdgmcejzklvea9v9jap5",
                                       "kv1qztj5jukr6utt038eq7ahj45xkjwpq4rvexxzyk"};

namespace {

//! Where a result carries a time, the help layout prints this letter three times in place of the
//! number, as it prints "n" for other numbers.
constexpr char TIME_VALUE_LETTER{'x'};
constexpr size_t TIME_VALUE_WIDTH{3};

// The text is wrapped as it is, with no escaping, which suits the names shown in help but not
// arbitrary strings meant as JSON.
std::string Quoted(std::string_view text) { return "\"" + std::string{text} + "\""; }

/** The JSON type a value of an argument type must have; none for types the handler checks. */
std::optional<UniValue::VType> ExpectedType(RPCArg::Type type)
{
    using Type = RPCArg::Type;
    // There is no default label, so a compiler can warn about an enumerator left out; a value
    // outside the enum reaches the check after the switch.
    switch (type) {
    case Type::OBJ:
    case Type::OBJ_NAMED_PARAMS:
    case Type::OBJ_USER_KEYS:
        return UniValue::VOBJ;
    case Type::ARR:
        return UniValue::VARR;
    case Type::STR:
    case Type::STR_HEX:
        return UniValue::VSTR;
    case Type::NUM:
        return UniValue::VNUM;
    case Type::BOOL:
        return UniValue::VBOOL;
    // These two accept more than one JSON type (number or string, number or array), so no single
    // type can be demanded here; AmountFromJSONValue and ParseRangeArg tell the forms apart.
    case Type::AMOUNT:
    case Type::RANGE:
        return std::nullopt;
    }
    NONFATAL_UNREACHABLE();
}

// Unlike the overload for arguments, an amount has a fixed type here: a result must carry it as a
// number, while a caller may also pass it as a string.
std::optional<UniValue::VType> ExpectedType(RPCResult::Type type)
{
    using Type = RPCResult::Type;
    switch (type) {
    case Type::OBJ:
    case Type::OBJ_DYNAMIC:
        return UniValue::VOBJ;
    case Type::ARR:
    case Type::ARR_TUPLE:
        return UniValue::VARR;
    case Type::STR:
    case Type::STR_HEX:
        return UniValue::VSTR;
    case Type::NUM:
    case Type::AMOUNT:
    case Type::TIMESTAMP:
        return UniValue::VNUM;
    case Type::BOOL:
        return UniValue::VBOOL;
    case Type::NONE:
        return UniValue::VNULL;
    // Without an expected type, CheckJSONType accepts whatever value stands in this place and does
    // not look inside it.
    case Type::ANY:
    case Type::ELIDED:
        return std::nullopt;
    }
    NONFATAL_UNREACHABLE();
}

bool IsStringType(RPCArg::Type type) { return type == RPCArg::Type::STR || type == RPCArg::Type::STR_HEX; }

// The option is read anew on each call and is off by default, so the checks that depend on it cost
// ordinary calls one lookup.
bool DocCheckEnabled() { return g_process_args.GetBoolOption("-rpcdoccheck", false); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Argument descriptions

RPCArg::RPCArg(std::string name, Type type, Fallback fallback, std::string description, RPCArgDisplayOptions opts)
    : m_names{std::move(name)}, m_type{type}, m_fallback{std::move(fallback)}, m_description{std::move(description)},
      m_opts{std::move(opts)}
{
    // Types with inner descriptions must use the constructor that takes them; built here, a
    // container would have an empty m_inner and its help would show no members.
    CHECK_NONFATAL(type != Type::ARR && type != Type::OBJ && type != Type::OBJ_NAMED_PARAMS && type != Type::OBJ_USER_KEYS);
}

RPCArg::RPCArg(std::string name, Type type, Fallback fallback, std::string description, std::vector<RPCArg> inner,
               RPCArgDisplayOptions opts)
    : m_names{std::move(name)}, m_type{type}, m_inner{std::move(inner)}, m_fallback{std::move(fallback)},
      m_description{std::move(description)}, m_opts{std::move(opts)}
{
    // The mirror of the check above: a leaf type given an inner list would carry descriptions that
    // are not rendered. An empty inner list is accepted for a container.
    CHECK_NONFATAL(type == Type::ARR || type == Type::OBJ || type == Type::OBJ_NAMED_PARAMS || type == Type::OBJ_USER_KEYS);
}

// For an argument whose aliases take different types: types[n] belongs to the n-th name, and the
// first one becomes m_type, which the help uses. m_type reads the list before m_type_per_name
// takes it over, so m_type has to be declared earlier in the class; at(0) throws on an empty list.
RPCArg::RPCArg(std::string name, std::vector<Type> types, Fallback fallback, std::string description,
               std::vector<RPCArg> inner, RPCArgDisplayOptions opts)
    : m_names{std::move(name)}, m_type{types.at(0)}, m_type_per_name{std::move(types)}, m_inner{std::move(inner)},
      m_fallback{std::move(fallback)}, m_description{std::move(description)}, m_opts{std::move(opts)}
{
    // One type per name: "a|b" holds one separator and so needs exactly two types. DescribeArgs
    // indexes the types by name position and relies on this.
    CHECK_NONFATAL(m_type_per_name.size() == size_t(std::count(m_names.begin(), m_names.end(), '|')) + 1);
}

// Only the Presence alternative can say "required"; a default value or a default text makes the
// argument omittable by itself.
bool RPCArg::MayBeOmitted() const
{
    if (const auto* presence = std::get_if<Presence>(&m_fallback)) return *presence != Presence::REQUIRED;
    return true;
}

// For places where an argument must have a single name, such as a member printed inside an object.
// With aliases the check fails; FirstName is the accessor that copes with them.
std::string RPCArg::GetName() const
{
    CHECK_NONFATAL(std::string::npos == m_names.find('|'));
    return m_names;
}

// "a|b" gives "a". Without a separator find returns npos, and substr then takes the whole name.
std::string RPCArg::FirstName() const { return m_names.substr(0, m_names.find('|')); }

// Returns the JSON value true on a match and otherwise a string with the reason, so callers must
// test isTrue() and not merely that something came back.
UniValue RPCArg::CheckJSONType(const UniValue& value) const
{
    if (m_opts.no_type_check) return true;
    // Null stands for an omitted argument. For a required one it goes on to the type comparison
    // and fails there.
    if (MayBeOmitted() && value.isNull()) return true;
    // The value does not tell which alias it was passed under, so fitting the type of any one name
    // is enough.
    const std::vector<Type> types{m_type_per_name.empty() ? std::vector<Type>{m_type} : m_type_per_name};
    for (const Type type : types) {
        const std::optional<UniValue::VType> expected{ExpectedType(type)};
        if (!expected || *expected == value.getType()) return true;
    }
    // The dereference has a value here: the loop ends without returning only if every listed type
    // has an expected type, and m_type is one of those listed. With several types the message
    // names just the first. A number given for a string argument reads "JSON value of type number
    // is not of expected type string".
    return tinyformat::formatString("JSON value of type %s is not of expected type %s", uv::TypeName(value.getType()),
                                    uv::TypeName(*ExpectedType(m_type)));
}

// The wording for help readers, which differs from the library's type names used in error messages
// ("numeric" against "number"). Where ExpectedType has no answer, this names both accepted forms.
std::string ArgTypeName(RPCArg::Type type)
{
    using Type = RPCArg::Type;
    switch (type) {
    case Type::OBJ:
    case Type::OBJ_NAMED_PARAMS:
    case Type::OBJ_USER_KEYS:
        return "json object";
    case Type::ARR:
        return "json array";
    case Type::STR:
    case Type::STR_HEX:
        return "string";
    case Type::NUM:
        return "numeric";
    case Type::BOOL:
        return "boolean";
    case Type::AMOUNT:
        return "numeric or string";
    case Type::RANGE:
        return "numeric or array";
    }
    throw std::runtime_error{"unknown argument type"};
}

// Renders the argument as a member of an object, name first. A numeric member "count" becomes
// "count":n on one line and "count": n in the multi-line layout; the value is a placeholder for
// the type, as the name already stands before the colon.
std::string RPCArg::ToStringObj(bool oneline) const
{
    std::string res{Quoted(FirstName())};
    res += oneline ? ":" : ": ";
    switch (m_type) {
    case Type::STR:
        return res + "\"str\"";
    case Type::STR_HEX:
        return res + "\"hex\"";
    case Type::NUM:
        return res + "n";
    case Type::RANGE:
        return res + "n or [n,n]";
    case Type::AMOUNT:
        return res + "amount";
    case Type::BOOL:
        return res + "bool";
    case Type::ARR:
        res += "[";
        // Each element brings its own comma, so the closing "...]" follows directly: one string
        // element named "key" gives ["key",...].
        for (const RPCArg& inner : m_inner) res += inner.ToString(oneline) + ",";
        return res + "...]";
    case Type::OBJ:
    case Type::OBJ_NAMED_PARAMS:
    case Type::OBJ_USER_KEYS:
        break; // an object directly inside an object is never described this way
    }
    NONFATAL_UNREACHABLE();
}

std::string RPCArg::ToString(bool oneline) const
{
    // The short description replaces the generated text in the synopsis line only; the multi-line
    // layout goes on to the switch below.
    if (oneline && !m_opts.oneline_description.empty()) {
        // An alias that takes a string may be shown quoted, even when the first name takes an object.
        const bool takes_string{IsStringType(m_type) ||
                                std::any_of(m_type_per_name.begin(), m_type_per_name.end(), IsStringType)};
        // Reading the first character relies on the non-empty test above. A quoted text for an
        // argument that takes no string is reported only under -rpcdoccheck; otherwise it is shown
        // as given.
        if (m_opts.oneline_description[0] == '"' && !takes_string && DocCheckEnabled()) {
            throw std::runtime_error{FormatInternalBugReport(
                tinyformat::formatString("non-string RPC arg \"%s\" quotes oneline_description:\n%s", m_names,
                                         m_opts.oneline_description),
                __FILE__, __LINE__, "ToString")};
        }
        return m_opts.oneline_description;
    }
    switch (m_type) {
    case Type::STR_HEX:
    case Type::STR:
        return Quoted(FirstName());
    case Type::AMOUNT:
    case Type::RANGE:
    case Type::NUM:
    case Type::BOOL:
        return FirstName();
    case Type::OBJ:
    case Type::OBJ_NAMED_PARAMS:
    case Type::OBJ_USER_KEYS: {
        const std::string members{Join(m_inner, ",", [&](const RPCArg& a) { return a.ToStringObj(oneline); })};
        // A plain object lists its complete set of members, so it closes at once: {"a":n}. The
        // other two kinds may hold further members and show that: {"a":n,...}.
        return m_type == Type::OBJ ? "{" + members + "}" : "{" + members + ",...}";
    }
    case Type::ARR: {
        std::string res;
        // Two elements a and b of string type give ["a","b",...]; an empty inner list gives [...].
        for (const RPCArg& inner : m_inner) res += inner.ToString(oneline) + ",";
        return "[" + res + "...]";
    }
    }
    NONFATAL_UNREACHABLE();
}

std::string RPCArg::DescribeForHelp(bool is_named_arg) const
{
    std::string ret{"("};
    // type_text, when set, needs two entries: the first replaces the value placeholder in AddArg,
    // the second the type name here. With fewer, at() throws.
    ret += m_opts.type_text.empty() ? ArgTypeName(m_type) : m_opts.type_text.at(1);
    // The alternatives are tried in this order because std::get at the end throws unless
    // m_fallback holds a Presence; the two kinds of default have to be ruled out first.
    if (const auto* text = std::get_if<DefaultText>(&m_fallback)) {
        ret += ", optional, default=" + text->text;
    } else if (const auto* value = std::get_if<Default>(&m_fallback)) {
        // The default is written as JSON, so a string shows with its quotes, while a default text
        // above goes in word for word.
        ret += ", optional, default=" + value->write();
    } else if (std::get<Presence>(m_fallback) == Presence::REQUIRED) {
        ret += ", required";
    } else if (is_named_arg) {
        // Elements of an array are described with is_named_arg false and get no "optional", since
        // leaving out an element is not the same as leaving out a named value.
        ret += ", optional";
    }
    ret += ")";
    if (m_type == Type::OBJ_NAMED_PARAMS) ret += " Options object that can be used to pass named arguments, listed below.";
    if (!m_description.empty()) ret += " " + m_description;
    return ret;
}

// ---------------------------------------------------------------------------------------------
// Result descriptions

RPCResult::RPCResult(Type type, std::string key, std::string description, std::vector<RPCResult> inner,
                     bool no_type_check)
    : RPCResult{type, std::move(key), /*optional=*/false, std::move(description), std::move(inner), no_type_check}
{
}

// The other unconditional constructor delegates here with optional set to false, so both kinds
// pass the same check of the inner descriptions.
RPCResult::RPCResult(Type type, std::string key, bool optional, std::string description, std::vector<RPCResult> inner,
                     bool no_type_check)
    : m_type{type}, m_key{std::move(key)}, m_inner{std::move(inner)}, m_is_optional{optional},
      m_no_type_check{no_type_check}, m_description{std::move(description)}
{
    // Checking at construction makes a malformed description fail where the method's table is
    // built, not later when help is printed or a result compared.
    CheckInnerDoc();
}

RPCResult::RPCResult(std::string cond, Type type, std::string key, std::string description, std::vector<RPCResult> inner)
    : m_type{type}, m_key{std::move(key)}, m_inner{std::move(inner)}, m_is_optional{false}, m_no_type_check{false},
      m_description{std::move(description)}, m_cond{std::move(cond)}
{
    // An empty condition would make RPCResultList::ToHelpText print the plain "Result:" heading,
    // as if the result were unconditional.
    CHECK_NONFATAL(!m_cond.empty());
    CheckInnerDoc();
}

// Later code relies on this rule: CheckJSONType computes m_inner.size() - 1 and reads
// m_inner.at(0), which need at least one inner description for arrays and dynamic objects.
void RPCResult::CheckInnerDoc() const
{
    if (m_type == Type::OBJ) return; // an object may be documented as empty
    const bool inner_needed{m_type == Type::ARR || m_type == Type::ARR_TUPLE || m_type == Type::OBJ_DYNAMIC};
    // One comparison covers both directions. An array without inner gives true != true and fails;
    // a string with inner gives false != false and fails; a string without inner gives false !=
    // true and passes.
    CHECK_NONFATAL(inner_needed != m_inner.empty());
}

// Adds the rows of this result to sections, calling itself for inner results with two more blanks
// of indent. Inside a container each row ends with a comma; the container then removes the comma
// of its last member or prints "..." after it. The key is shown for members of an object and not
// for array elements.
void RPCResult::ToSections(HelpSections& sections, HelpEnclosing enclosing, int indent) const
{
    const std::string indentation(indent, ' ');
    const std::string indent_next(indent + 2, ' ');
    const std::string separator{enclosing == HelpEnclosing::NONE ? "" : ","};
    const std::string key{enclosing == HelpEnclosing::OBJ ? Quoted(m_key) + " : " : ""};
    const auto describe = [&](const std::string& type_name) {
        std::string d{"(" + type_name + (m_is_optional ? ", optional" : "") + ")"};
        if (!m_description.empty()) d += " " + m_description;
        return d;
    };
    // Drops the separator of the last row added (the last member or element).
    const auto drop_last_separator = [&] {
        // Must run before the closing bracket is added, while the last member's row is still at
        // the back; for a nested container that row is its own closing bracket. One character is
        // cut unconditionally, which holds because inner results are rendered with an enclosing of
        // ARR or OBJ and so end in a comma. The recorded column width is not reduced.
        std::string& left = sections.m_sections.back().m_left;
        left = left.substr(0, left.size() - 1);
    };

    switch (m_type) {
    case Type::ELIDED:
        // The description goes in without a type, and when it is empty the row has no right
        // column.
        sections.Add({indentation + "..." + separator, m_description});
        return;
    case Type::ANY:
        // RPCResultList::ToHelpText skips such a result at the top level, so this is reached when
        // one is nested in another result, which has no rendering.
        NONFATAL_UNREACHABLE();
    case Type::NONE:
        sections.Add({indentation + "null" + separator, describe("json null")});
        return;
    case Type::STR:
        sections.Add({indentation + key + "\"str\"" + separator, describe("string")});
        return;
    case Type::STR_HEX:
        sections.Add({indentation + key + "\"hex\"" + separator, describe("string")});
        return;
    case Type::NUM:
    case Type::AMOUNT:
        sections.Add({indentation + key + "n" + separator, describe("numeric")});
        return;
    case Type::TIMESTAMP:
        // The parentheses matter: they ask for a count of copies, giving "xxx", while braces would
        // build a two-character string from the list of both constants.
        sections.Add({indentation + key + std::string(TIME_VALUE_WIDTH, TIME_VALUE_LETTER) + separator, describe("numeric")});
        return;
    case Type::BOOL:
        sections.Add({indentation + key + "true|false" + separator, describe("boolean")});
        return;
    case Type::ARR_TUPLE:
    case Type::ARR:
        sections.Add({indentation + key + "[", describe("json array")});
        for (const RPCResult& inner : m_inner) inner.ToSections(sections, HelpEnclosing::ARR, indent + 2);
        CHECK_NONFATAL(!m_inner.empty());
        // An array repeats its last element, which the "..." row expresses: an array of numbers
        // prints "[", "n,", "..." and "]". A tuple has a fixed length, and an elided last element
        // has already printed its own dots, so there the trailing comma is dropped instead.
        if (m_type == Type::ARR && m_inner.back().m_type != Type::ELIDED) {
            sections.Add({indent_next + "...", ""});
        } else {
            drop_last_separator();
        }
        sections.Add({indentation + "]" + separator, ""});
        return;
    case Type::OBJ_DYNAMIC:
    case Type::OBJ:
        // Only a plain object can arrive here without members; CheckInnerDoc refuses an empty
        // dynamic object.
        if (m_inner.empty()) {
            sections.Add({indentation + key + "{}" + separator, describe("empty JSON object")});
            return;
        }
        sections.Add({indentation + key + "{", describe("json object")});
        for (const RPCResult& inner : m_inner) inner.ToSections(sections, HelpEnclosing::OBJ, indent + 2);
        // A dynamic object has keys that are not known beforehand, so its documented member is an
        // example and "..." follows. A plain object ends with its last documented member.
        if (m_type == Type::OBJ_DYNAMIC && m_inner.back().m_type != Type::ELIDED) {
            sections.Add({indent_next + "...", ""});
        } else {
            drop_last_separator();
        }
        sections.Add({indentation + "}" + separator, ""});
        return;
    }
    NONFATAL_UNREACHABLE();
}

// Returns true on a match, a string when the type itself is wrong, or an object that maps each
// failing index or key to its own error. Errors nest as the result does, so the path to a mismatch
// can be read from the outside in.
UniValue RPCResult::CheckJSONType(const UniValue& result) const
{
    if (m_no_type_check) return true;
    const std::optional<UniValue::VType> expected{ExpectedType(m_type)};
    if (!expected) return true;
    if (*expected != result.getType()) {
        return tinyformat::formatString("returned type is %s, but declared as %s in doc", uv::TypeName(result.getType()),
                                        uv::TypeName(*expected));
    }
    if (result.isArray()) {
        UniValue errors(UniValue::VOBJ);
        for (size_t i{0}; i < result.size(); ++i) {
            // The last description serves for all further elements: with two descriptions and four
            // elements, the indices used are 0, 1, 1, 1. Only elements that are present are
            // compared. The subtraction cannot wrap, as CheckInnerDoc demands an inner description
            // for arrays.
            const RPCResult& doc = m_inner.at(std::min(m_inner.size() - 1, i));
            UniValue match{doc.CheckJSONType(result[i])};
            if (!match.isTrue()) uv::PushKVEnd(errors, tinyformat::formatString("%d", i), match);
        }
        if (errors.empty()) return true;
        return errors;
    }
    if (result.isObject()) {
        // An elided first member means that the object's content is documented elsewhere or
        // loosely, so neither its keys nor its values are compared.
        if (!m_inner.empty() && m_inner.at(0).m_type == Type::ELIDED) return true;
        UniValue errors(UniValue::VOBJ);
        if (m_type == Type::OBJ_DYNAMIC) {
            // Keys are free in a dynamic object; each value is compared with the first inner
            // description, and errors are filed under the actual key.
            const RPCResult& doc = m_inner.at(0);
            for (size_t i{0}; i < result.getKeys().size(); ++i) {
                UniValue match{doc.CheckJSONType(result.getValues()[i])};
                if (!match.isTrue()) errors.pushKV(result.getKeys()[i], match);
            }
            if (errors.empty()) return true;
            return errors;
        }
        // The comparison runs both ways: first keys that were returned but not documented, then
        // documented keys that are missing or have the wrong content.
        std::set<std::string> doc_keys;
        for (const RPCResult& doc : m_inner) doc_keys.insert(doc.m_key);
        // The map allows a lookup by key for each description below and lists undocumented keys in
        // sorted order.
        std::map<std::string, UniValue> result_obj;
        result.getObjMap(result_obj);
        for (const auto& [key, value] : result_obj) {
            if (doc_keys.count(key) == 0) errors.pushKV(key, "key returned that was not in doc");
        }
        for (const RPCResult& doc : m_inner) {
            const auto it = result_obj.find(doc.m_key);
            // Absence is an error only for a member not marked optional; in either case there is
            // no value to compare, so the loop moves on.
            if (it == result_obj.end()) {
                if (!doc.m_is_optional) errors.pushKV(doc.m_key, "key missing, despite not being optional in doc");
                continue;
            }
            UniValue match{doc.CheckJSONType(it->second)};
            if (!match.isTrue()) errors.pushKV(doc.m_key, match);
        }
        if (errors.empty()) return true;
        return errors;
    }
    // For the remaining types the match of the JSON type above is the whole check.
    return true;
}

std::string RPCResultList::ToHelpText() const
{
    std::string result;
    for (const RPCResult& r : m_results) {
        if (r.m_type == RPCResult::Type::ANY) continue;
        result += r.m_cond.empty() ? "\nResult:\n" : "\nResult (" + r.m_cond + "):\n";
        // Each possible result gets its own sections, so the column width of one does not push out
        // the descriptions of another.
        HelpSections sections;
        r.ToSections(sections);
        result += sections.ToString();
    }
    return result;
}

std::string RPCHelpExamples::ToHelpText() const
{
    if (m_examples.empty()) return {};
    return "\nExamples:\n" + m_examples;
}

// ---------------------------------------------------------------------------------------------
// The help layout

void HelpSections::Add(HelpSection section)
{
    // The width is taken before the next line moves the section away, after which its left text
    // could no longer be relied on.
    m_left_width = std::max(section.m_left.size(), m_left_width);
    m_sections.push_back(std::move(section));
}

// Adds the multi-line form of one argument. At the top level the caller has already added a
// numbered or named row with the description, so a leaf adds nothing and a container adds its
// brackets without description or closing comma. Nested arguments describe themselves on their
// opening row.
void HelpSections::AddArg(const RPCArg& arg, int indent, HelpEnclosing enclosing)
{
    const std::string indentation(indent, ' ');
    const std::string indent_next(indent + 2, ' ');
    const bool named{enclosing == HelpEnclosing::OBJ};
    const bool top{enclosing == HelpEnclosing::NONE};
    // GetName refuses a name with aliases, so a member shown inside an object must have a single
    // one.
    const std::string member_prefix{named ? Quoted(arg.GetName()) + ": " : ""};
    const std::string right_open{top ? "" : arg.DescribeForHelp(named)};
    const std::string close_separator{top ? "" : ","};

    switch (arg.m_type) {
    case RPCArg::Type::STR_HEX:
    case RPCArg::Type::STR:
    case RPCArg::Type::NUM:
    case RPCArg::Type::AMOUNT:
    case RPCArg::Type::RANGE:
    case RPCArg::Type::BOOL:
    case RPCArg::Type::OBJ_NAMED_PARAMS: {
        if (top) return; // the numbered row describes a top-level leaf
        std::string value;
        // The replacement text stands for the value alone and is put after the member's name; an
        // array element ignores it here and takes its text from ToString.
        if (!arg.m_opts.type_text.empty() && named) {
            value = member_prefix + arg.m_opts.type_text.at(0);
        } else if (named) {
            value = arg.ToStringObj(/*oneline=*/false);
        } else {
            value = arg.ToString(/*oneline=*/false);
        }
        Add({indentation + value + ",", arg.DescribeForHelp(named)});
        return;
    }
    case RPCArg::Type::OBJ:
    case RPCArg::Type::OBJ_USER_KEYS:
        Add({indentation + member_prefix + "{", right_open});
        for (const RPCArg& inner : arg.m_inner) AddArg(inner, indent + 2, HelpEnclosing::OBJ);
        // User-chosen keys can go on, so the listed members are followed by "..."; a plain object
        // closes after its own members.
        if (arg.m_type == RPCArg::Type::OBJ_USER_KEYS) Add({indent_next + "...", ""});
        Add({indentation + "}" + close_separator, ""});
        return;
    case RPCArg::Type::ARR:
        Add({indentation + member_prefix + "[", right_open});
        for (const RPCArg& inner : arg.m_inner) AddArg(inner, indent + 2, HelpEnclosing::ARR);
        Add({indent_next + "...", ""});
        Add({indentation + "]" + close_separator, ""});
        return;
    }
    NONFATAL_UNREACHABLE();
}

// Run this once every row has been added: the right column starts behind the widest left text, and
// a row added later could move it.
std::string HelpSections::ToString() const
{
    std::string ret;
    // With a widest left text of 10 the right column starts after 14 characters, so a left text of
    // 3 is followed by 11 blanks. Add keeps m_left_width at least as large as any left text added,
    // so the subtraction below does not wrap.
    const size_t pad{m_left_width + 4};
    for (const HelpSection& s : m_sections) {
        // A line break in the left column would make its size useless for computing the padding.
        CHECK_NONFATAL(s.m_left.find('\n') == std::string::npos);
        // A row without a description ends right after its left text, with no trailing blanks.
        if (s.m_right.empty()) {
            ret += s.m_left + "\n";
            continue;
        }
        ret += s.m_left;
        ret.append(pad - s.m_left.size(), ' ');
        // A multi-line right column continues at its own column; the blanks that begin each
        // continuation line are dropped.
        size_t begin_new{0};
        // For the right text "a", a line break, two blanks and "b": the first pass writes "a",
        // breaks the line, pads to the column and moves begin_new to 4, where "b" stands; the
        // second pass finds no further break, writes "b" and leaves the loop.
        size_t new_line_pos{s.m_right.find_first_of('\n')};
        while (true) {
            // For the last piece new_line_pos is npos; the count is then huge, and substr cuts it
            // to what remains.
            ret += s.m_right.substr(begin_new, new_line_pos - begin_new);
            if (new_line_pos == std::string::npos) break;
            ret += '\n';
            ret.append(pad, ' ');
            begin_new = s.m_right.find_first_not_of(' ', new_line_pos + 1);
            // Nothing but blanks follows the line break. Going on would hand npos to substr as a
            // start position, which throws.
            if (begin_new == std::string::npos) break;
            new_line_pos = s.m_right.find_first_of('\n', begin_new + 1);
        }
        ret += "\n";
    }
    return ret;
}

// ---------------------------------------------------------------------------------------------
// Method definitions

namespace {
// Flags recorded per name while a method is defined, combined with bitwise or. The one combination
// the constructor lets through is POSITIONAL with NAMED (3), for an options member that declares
// it shares its name with a top-level argument.
enum ParamNameUse : unsigned {
    POSITIONAL = 1,
    NAMED = 2,
    NAMED_ONLY = 4,
};

} // namespace

// Builds a description without a handler. Help and argument listings work with it; a real call
// gets as far as the handler test in HandleRequest and throws there.
RPCHelpMan::RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
                       RPCHelpExamples examples)
    : RPCHelpMan{std::move(name), std::move(description), std::move(args), std::move(results), std::move(examples), nullptr}
{
}

RPCHelpMan::RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
                       RPCHelpExamples examples, RPCMethodFunction fun)
    : m_name{std::move(name)}, m_handler{std::move(fun)}, m_description{std::move(description)},
      m_args{std::move(args)}, m_results{std::move(results)}, m_examples{std::move(examples)}
{
    // Names must tell arguments apart: no two positions share a name, and a parameter of an
    // options object shares a top-level name only when it says so.
    std::map<std::string, unsigned> param_names;
    for (const RPCArg& arg : m_args) {
        for (const std::string& name : SplitToStrings(arg.m_names, '|')) {
            // The first use of a name creates its entry with value 0, meaning not seen yet.
            // Aliases are entered one by one, so an alias clashes just as a first name does.
            unsigned& param_type = param_names[name];
            CHECK_NONFATAL(!(param_type & POSITIONAL));
            CHECK_NONFATAL(!(param_type & NAMED_ONLY));
            param_type |= POSITIONAL;
        }
        if (arg.m_type == RPCArg::Type::OBJ_NAMED_PARAMS) {
            for (const RPCArg& inner : arg.m_inner) {
                for (const std::string& inner_name : SplitToStrings(inner.m_names, '|')) {
                    unsigned& param_type = param_names[inner_name];
                    // A shared name needs also_positional on the member. This sees only arguments
                    // handled so far; for a top-level argument that comes after the options
                    // object, the NAMED_ONLY check above catches the same clash.
                    CHECK_NONFATAL(!(param_type & POSITIONAL) || inner.m_opts.also_positional);
                    CHECK_NONFATAL(!(param_type & NAMED));
                    CHECK_NONFATAL(!(param_type & NAMED_ONLY));
                    // Members marked also_positional get the flag that a later top-level argument
                    // of the same name may be combined with; the others block such an argument.
                    param_type |= inner.m_opts.also_positional ? NAMED : NAMED_ONLY;
                }
            }
        }
        if (const auto* def = std::get_if<RPCArg::Default>(&arg.m_fallback)) {
            const RPCArg::Type type{arg.m_type};
            // A default is handed to the handler like a passed value, but without going through
            // the type check of a request, so its JSON type is compared with the declared type
            // here. For an argument with a type per name, the first type counts.
            switch (def->getType()) {
            case UniValue::VOBJ:
                CHECK_NONFATAL(type == RPCArg::Type::OBJ);
                break;
            case UniValue::VARR:
                CHECK_NONFATAL(type == RPCArg::Type::ARR);
                break;
            case UniValue::VSTR:
                CHECK_NONFATAL(type == RPCArg::Type::STR || type == RPCArg::Type::STR_HEX || type == RPCArg::Type::AMOUNT);
                break;
            case UniValue::VNUM:
                CHECK_NONFATAL(type == RPCArg::Type::NUM || type == RPCArg::Type::AMOUNT || type == RPCArg::Type::RANGE);
                break;
            case UniValue::VBOOL:
                CHECK_NONFATAL(type == RPCArg::Type::BOOL);
                break;
            case UniValue::VNULL:
                break; // a null default suits every type
            }
        }
    }
}

// Searches from the end for the last argument that is required; those before it must be given too,
// even if optional, as positions cannot be skipped. Required, optional, optional accepts 1 to 3
// values; optional, required accepts exactly 2.
bool RPCHelpMan::AcceptsArgCount(size_t num_args) const
{
    size_t num_required_args{0};
    for (size_t n{m_args.size()}; n > 0; --n) {
        if (!m_args.at(n - 1).MayBeOmitted()) {
            num_required_args = n;
            break;
        }
    }
    return num_required_args <= num_args && num_args <= m_args.size();
}

UniValue RPCHelpMan::HandleRequest(const JSONRPCRequest& request) const
{
    // Answered before the argument count is looked at, since a request for the description need
    // not carry arguments that would suit a call.
    if (request.mode == JSONRPCRequest::DESCRIBE_ARGS) return DescribeArgs();
    if (request.mode == JSONRPCRequest::DESCRIBE_HELP || !AcceptsArgCount(request.params.size())) {
        std::string format{"default"};
        if (request.method == "format" && request.params.size() > 1) format = uv::GetStr(request.params[1]);
        throw std::runtime_error{FormatHelp(format)};
    }

    UniValue mismatches(UniValue::VOBJ);
    for (size_t i{0}; i < m_args.size(); ++i) {
        const RPCArg& arg = m_args.at(i);
        // Indexing past the passed values gives null, which CheckJSONType accepts for an argument
        // that may be omitted. AcceptsArgCount has already made sure that the positions up to the
        // last required one were passed.
        UniValue match{arg.CheckJSONType(request.params[i])};
        if (!match.isTrue()) {
            // Mismatches are collected rather than thrown one at a time, so the caller learns of
            // each wrong argument in a single reply. Positions count from 1 in the text.
            mismatches.pushKV(tinyformat::formatString("Position %s (%s)", i + 1, arg.m_names), std::move(match));
        }
    }
    if (!mismatches.empty()) {
        throw MakeJSONRPCError(WRONG_TYPE, tinyformat::formatString("Wrong type passed:\n%s", mismatches.write(4)));
    }

    // The current request is kept in the object itself, so one instance can serve one request at a
    // time: a handler that calls HandleRequest on its own instance, or a second call running
    // alongside, trips this check.
    CHECK_NONFATAL(m_req == nullptr);
    m_req = &request;
    // Clears m_req however the handler ends, by return or by exception. A pointer left behind
    // would outlive the request and make the next call fail the check above.
    struct ResetReq {
        const JSONRPCRequest*& req;
        ~ResetReq() { req = nullptr; }
    } reset{m_req};
    if (!m_handler) throw std::bad_function_call{};
    UniValue ret{m_handler(*this, request)};

    // The handler has already run at this point, so a failed check replaces the reply with an
    // error but does not undo what the call did.
    if (DocCheckEnabled()) {
        UniValue mismatch(UniValue::VARR);
        bool matched{false};
        // Matching one of the documented results is enough; the errors of those tried before are
        // then dropped.
        for (const RPCResult& res : m_results.m_results) {
            UniValue match{res.CheckJSONType(ret)};
            if (match.isTrue()) {
                matched = true;
                break;
            }
            mismatch.push_back(match);
        }
        if (!matched) {
            std::string explain;
            // No match and no errors means that the list of results was empty. A single candidate
            // is explained directly, without an array around it; several are shown together, in
            // the order of the documentation.
            if (mismatch.empty()) {
                explain = "no possible results defined";
            } else if (mismatch.size() == 1) {
                explain = mismatch[0].write(4);
            } else {
                explain = mismatch.write(4);
            }
            throw std::runtime_error{tinyformat::formatString(
                "Internal bug detected: RPC call \"%s\" returned incorrect type:\n%s\n%s %s\nPlease report this issue here: %s\n",
                m_name, explain, CLIENT_NAME, FullVersionString(), CLIENT_BUGREPORT)};
        }
    }
    return ret;
}

size_t RPCHelpMan::GetParamIndex(std::string_view key) const
{
    // Only the first name of an argument is compared, so a key given by an alias is not found and
    // fails the check below.
    const auto it{std::find_if(m_args.begin(), m_args.end(), [&key](const RPCArg& arg) { return arg.FirstName() == key; })};
    CHECK_NONFATAL(it != m_args.end());
    return static_cast<size_t>(std::distance(m_args.begin(), it));
}

namespace {
// Finds the value an accessor should use: the passed one, else the default, else nullptr. An
// explicit null counts as not passed. The pointer refers into the request or into the argument
// table, so it must not be kept beyond them.
const UniValue* DetailMaybeArg(const std::function<void(const RPCArg&)>& check, const std::vector<RPCArg>& params,
                               const JSONRPCRequest* req, size_t i)
{
    CHECK_NONFATAL(i < params.size());
    // m_req is set only while HandleRequest runs the handler; an accessor used at another time
    // stops here.
    CHECK_NONFATAL(req);
    const UniValue& arg{req->params[i]};
    const RPCArg& param{params.at(i)};
    // Done before looking at the passed value, so an accessor that does not suit the argument's
    // description fails on every call and not just on those that omit the argument.
    if (check) check(param);
    if (!arg.isNull()) return &arg;
    if (const auto* def = std::get_if<RPCArg::Default>(&param.m_fallback)) return def;
    return nullptr;
}

// For accessors that return a plain value or a reference and have no way to say "absent". A
// default text does not count, since it is prose for the help and gives no value to return.
void CheckRequiredOrDefault(const RPCArg& param)
{
    const bool required{std::holds_alternative<RPCArg::Presence>(param.m_fallback) &&
                        std::get<RPCArg::Presence>(param.m_fallback) == RPCArg::Presence::REQUIRED};
    CHECK_NONFATAL(required || std::holds_alternative<RPCArg::Default>(param.m_fallback));
}
} // namespace

// Each instance names itself ("ArgValue<bool>"), so that a failed check says which accessor was
// misused; the function name alone would not tell the instances apart.
#define TMPL_INST(check_param, ret_type, return_code)                                      \
    template <>                                                                            \
    ret_type RPCHelpMan::ArgValue<ret_type>(size_t i) const                                \
    {                                                                                      \
        [[maybe_unused]] static constexpr const char* instance{"ArgValue<" #ret_type ">"}; \
        const UniValue* maybe_arg{DetailMaybeArg(check_param, m_args, m_req, i)};          \
        return return_code                                                                 \
    }                                                                                      \
    void force_semicolon(ret_type)
// Expands inside the body of TMPL_INST and uses its locals maybe_arg and instance; it raises a
// non-fatal check error naming the accessor if there is no value.
#define CHECKED_ARG CheckNonFatal(maybe_arg, __FILE__, __LINE__, instance, "maybe_arg")

// The first four forms suit arguments that may be absent: they return nullptr or an empty
// optional, so no check of the description is passed. The semicolon inside the macro argument ends
// the return statement of the generated body.
TMPL_INST(nullptr, const UniValue*, maybe_arg;);
TMPL_INST(nullptr, std::optional<double>, maybe_arg ? std::optional{uv::GetReal(*maybe_arg)} : std::nullopt;);
TMPL_INST(nullptr, std::optional<bool>, maybe_arg ? std::optional{uv::GetBool(*maybe_arg)} : std::nullopt;);
TMPL_INST(nullptr, const std::string*, maybe_arg ? &uv::GetStr(*maybe_arg) : nullptr;);
// From here on the result cannot express absence, so the argument has to be required or have a
// real default. The typed forms also throw if the value has another JSON type, and the integer
// forms if it does not fit.
TMPL_INST(CheckRequiredOrDefault, const UniValue&, *CHECKED_ARG;);
TMPL_INST(CheckRequiredOrDefault, bool, uv::GetBool(*CHECKED_ARG););
TMPL_INST(CheckRequiredOrDefault, int, uv::GetInt32(*CHECKED_ARG););
TMPL_INST(CheckRequiredOrDefault, uint64_t, uv::GetUInt64(*CHECKED_ARG););
TMPL_INST(CheckRequiredOrDefault, const std::string&, uv::GetStr(*CHECKED_ARG););
#undef CHECKED_ARG
#undef TMPL_INST

// Members of an options object are listed just before the object itself and marked as named only.
// Names keep their aliases joined by '|', so readers must split them. The reserved size is a lower
// bound, as members add entries.
std::vector<std::pair<std::string, bool>> RPCHelpMan::ListArgNames() const
{
    std::vector<std::pair<std::string, bool>> ret;
    ret.reserve(m_args.size());
    for (const RPCArg& arg : m_args) {
        if (arg.m_type == RPCArg::Type::OBJ_NAMED_PARAMS) {
            for (const RPCArg& inner : arg.m_inner) ret.emplace_back(inner.m_names, /*named_only=*/true);
        }
        ret.emplace_back(arg.m_names, /*named_only=*/false);
    }
    return ret;
}

UniValue RPCHelpMan::DescribeArgs() const
{
    UniValue arr(UniValue::VARR);
    // One row holds the method name, the position, one name and whether it takes a string. A
    // numeric argument "count" at the second position of method "foo" gives
    // ["foo",1,"count",false].
    const auto push_row = [&](size_t i, const std::string& name, RPCArg::Type type) {
        UniValue row(UniValue::VARR);
        row.push_back(m_name);
        row.push_back(static_cast<uint64_t>(i));
        row.push_back(name);
        row.push_back(IsStringType(type));
        arr.push_back(row);
    };
    for (size_t i{0}; i < m_args.size(); ++i) {
        const RPCArg& arg = m_args.at(i);
        const std::vector<std::string> names{SplitToStrings(arg.m_names, '|')};
        for (size_t n{0}; n < names.size(); ++n) {
            // With a type per name, each alias reports its own type; the constructor ensured that
            // there are as many types as names.
            const RPCArg::Type type{arg.m_type_per_name.empty() ? arg.m_type : arg.m_type_per_name.at(n)};
            push_row(i, names[n], type);
            if (type == RPCArg::Type::OBJ_NAMED_PARAMS) {
                for (const RPCArg& inner : arg.m_inner) {
                    for (const std::string& inner_name : SplitToStrings(inner.m_names, '|')) {
                        // Members carry the position of the options object that holds them, since
                        // that is where their values end up.
                        push_row(i, inner_name, inner.m_type);
                    }
                }
            }
        }
    }
    return arr;
}

std::string RPCHelpMan::FormatHelp(const std::string& format) const
{
    if (format == "default") return FormatHelpText();
    if (format == "args_cli") return FormatArgsForCli();
    throw std::runtime_error{"unrecogonized help format"};
}

std::string RPCHelpMan::FormatHelpText() const
{
    std::string ret{m_name};
    bool was_optional{false};
    for (const RPCArg& arg : m_args) {
        // Stops at the first hidden argument instead of skipping it, so hidden arguments have to
        // stand at the end of the list; the same holds for the detailed section below.
        if (arg.m_opts.hidden_from_help) break;
        const bool optional{arg.MayBeOmitted()};
        ret += " ";
        // Each run of optional arguments is enclosed in one pair of parentheses. For numeric a,
        // optional b and c, and required d, the line reads "name a ( b c ) d"; a run that reaches
        // the end is closed after the loop.
        if (optional) {
            if (!was_optional) ret += "( ";
            was_optional = true;
        } else {
            if (was_optional) ret += ") ";
            was_optional = false;
        }
        ret += arg.ToString(/*oneline=*/true);
    }
    if (was_optional) ret += " )";

    ret += "\n\n" + TrimString(m_description) + "\n";

    HelpSections sections;
    // Kept apart from the positional rows because it is printed under its own heading, with its
    // own column width.
    HelpSections named_only_sections;
    for (size_t i{0}; i < m_args.size(); ++i) {
        const RPCArg& arg = m_args.at(i);
        if (arg.m_opts.hidden_from_help) break;
        // The order matters: this row carries the number and the description, and AddArg then adds
        // just the inner structure below it, which it leaves out for a leaf.
        sections.Add({tinyformat::formatString("%d. %s", i + 1, arg.FirstName()), arg.DescribeForHelp(/*is_named_arg=*/true)});
        sections.AddArg(arg, 5, HelpEnclosing::NONE);
        if (arg.m_type == RPCArg::Type::OBJ_NAMED_PARAMS) {
            for (const RPCArg& inner : arg.m_inner) {
                named_only_sections.Add({inner.FirstName(), inner.DescribeForHelp(/*is_named_arg=*/true)});
                named_only_sections.AddArg(inner, 5, HelpEnclosing::NONE);
            }
        }
    }
    if (!sections.m_sections.empty()) ret += "\nArguments:\n" + sections.ToString();
    if (!named_only_sections.m_sections.empty()) ret += "\nNamed Arguments:\n" + named_only_sections.ToString();

    ret += m_results.ToHelpText();
    ret += m_examples.ToHelpText();
    return ret;
}

std::string RPCHelpMan::FormatArgsForCli() const
{
    // Gives entries such as "txid:string,verbose:boolean", aliases still joined. An argument
    // counts as a file when its description contains "file" in any letter case, so rewording a
    // description can change this output.
    return Join(m_args, ",", [](const RPCArg& arg) {
        const bool is_file{LowercaseAscii(arg.m_description).find("file") != std::string::npos};
        return arg.m_names + ":" + (is_file ? std::string{"file"} : ArgTypeName(arg.m_type));
    });
}

// ---------------------------------------------------------------------------------------------
// Help examples

namespace {
// The examples always show the fixed local endpoint, whatever the node's own port.
constexpr const char* EXAMPLE_RPC_URL{"http://127.0.0.1:8332/"};
// Ends inside the open JSON string for the method name. The callers close that string, add the
// params and the final brace, and CURL_SUFFIX begins with the quote that ends the shell argument.
constexpr const char* CURL_PREFIX{"> curl --user myusername --data-binary '{\"jsonrpc\": \"2.0\", \"id\": \"curltest\", \"method\": \""};
constexpr const char* CURL_SUFFIX{"' -H 'content-type: application/json' "};
} // namespace

std::string CliHelpExample(const std::string& method, const std::string& args)
{
    return "> vessaro-cli " + method + " " + args + "\n";
}

// The arguments are put between the brackets as they are, so they must already be JSON values
// separated by commas.
std::string RpcHelpExample(const std::string& method, const std::string& args)
{
    return CURL_PREFIX + method + "\", \"params\": [" + args + "]}" + CURL_SUFFIX + EXAMPLE_RPC_URL + "\n";
}

std::string CliNamedHelpExample(const std::string& method, const ExampleArgList& args)
{
    std::string result{"> vessaro-cli -named " + method};
    for (const auto& [name, value] : args) {
        std::string text{value.isStr() ? value.getValStr() : value.write()};
        // Plain text stays bare, as in count=5; text with a blank or a quote is wrapped, so that
        // "a b" becomes name='a b' and reaches the command as one argument.
        if (text.find_first_of(" \"'") != std::string::npos) {
            ReplaceAllMatches(text, "'", "'''");
            text = "'" + text + "'";
        }
        result += " " + name + "=" + text;
    }
    return result + "\n";
}

std::string RpcNamedHelpExample(const std::string& method, const ExampleArgList& args)
{
    UniValue params(UniValue::VOBJ);
    for (const auto& [name, value] : args) params.pushKV(name, value);
    // Named arguments travel as a JSON object in place of the usual array, so no brackets are
    // added here.
    return CURL_PREFIX + method + "\", \"params\": " + params.write() + "}" + CURL_SUFFIX + EXAMPLE_RPC_URL + "\n";
}

std::string ListOutputScriptTypes()
{
    std::string ret;
    // Walks the enum by number, so it relies on the values running without gaps from 0 and on
    // WITNESS_UNKNOWN being the last; a type placed after it would be missing from the help.
    for (int i{0}; i <= static_cast<int>(OutputScriptType::WITNESS_UNKNOWN); ++i) {
        if (i != 0) ret += ", ";
        ret += OutputScriptTypeName(static_cast<OutputScriptType>(i));
    }
    return ret;
}

std::vector<RPCResult> OutputScriptResultDoc()
{
    // With -rpcdoccheck on, CheckJSONType compares replies with these members: an undocumented key
    // or a missing one is reported, except that the address may be absent.
    return {
        {RPCResult::Type::STR, "asm", "Disassembly of the output script"},
        {RPCResult::Type::STR, "desc", "Inferred descriptor for the output"},
        {RPCResult::Type::STR_HEX, "hex", "The raw output script bytes, hex-encoded"},
        {RPCResult::Type::STR, "address", /*optional=*/true, "The Vessaro address (only if a well-defined address exists)"},
        {RPCResult::Type::STR, "type", "The type (one of: " + ListOutputScriptTypes() + ")"},
    };
}

// ---------------------------------------------------------------------------------------------
// Parameter parsers

CAmount AmountFromJSONValue(const UniValue& value, int decimals)
{
    // Both forms are read through their text, so a number is parsed from its decimal digits and
    // does not pass through a double, which could not hold every fraction exactly.
    if (!value.isNum() && !value.isStr()) throw MakeJSONRPCError(WRONG_TYPE, "Amount is not a number or string");
    int64_t amount{0};
    // The decimals tell how many digits are scaled into the integer: with 8, the text 0.5 becomes
    // 50000000.
    if (!ParseFixedPointNumber(value.getValStr(), decimals, &amount)) throw MakeJSONRPCError(WRONG_TYPE, "Invalid amount");
    if (!MoneyRange(amount)) throw MakeJSONRPCError(WRONG_TYPE, "Amount out of range");
    return amount;
}

CFeeRate ParseFeeRateArg(const UniValue& value)
{
    const CAmount rate{AmountFromJSONValue(value)};
    // The bound is exclusive: a rate of exactly COIN is refused, the next smaller one accepted.
    // Zero passes.
    if (rate >= COIN) throw MakeJSONRPCError(BAD_PARAMETER, "Fee rates larger than or equal to 1VSR/kvB are not accepted");
    return CFeeRate{rate};
}

uint256 ParseHashValue(const UniValue& value, std::string_view name)
{
    const std::string& text{uv::GetStr(value)};
    // Besides giving a more exact message, this length ensures 32 decoded bytes, which the
    // fixed-size span at the end requires.
    if (text.size() != 64) {
        throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("%s must be of length %d (not %d, for '%s')", name, 64,
                                                                       text.size(), text));
    }
    if (!IsHexString(text)) {
        throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("%s must be hexadecimal string (not '%s')", name, text));
    }
    // The text shows the most significant byte first; the hash stores it last.
    std::vector<unsigned char> bytes{HexToBytes(text)};
    // A text that starts with 01 has 0x01 in bytes[0] after decoding and in bytes[31] after this
    // step.
    std::reverse(bytes.begin(), bytes.end());
    return uint256{std::span<const unsigned char, 32>{bytes.data(), 32}};
}

uint256 ParseHashField(const UniValue& obj, std::string_view name)
{
    // A missing member reads as null, so it is reported by GetStr as a type_error about a null
    // value and not as a bad parameter.
    return ParseHashValue(obj[std::string{name}], name);
}

std::vector<unsigned char> ParseHexValue(const UniValue& value, std::string_view name)
{
    // A value of another type is read as empty text and judged by the hex test, so no type_error
    // is raised here.
    const std::string text{value.isStr() ? value.getValStr() : std::string{}};
    if (!IsHexString(text)) {
        throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("%s must be hexadecimal string (not '%s')", name, text));
    }
    return HexToBytes(text);
}

unsigned int ParseConfTargetArg(const UniValue& value, unsigned int max_target)
{
    const int target{uv::GetInt32(value)};
    // The lower bound is tested first, on the signed value; a negative target cast to unsigned
    // would turn into a very large number.
    if (target < 1 || static_cast<unsigned int>(target) > max_target) {
        throw MakeJSONRPCError(BAD_PARAMETER,
                               tinyformat::formatString("Invalid conf_target, must be between %u and %u", 1, max_target));
    }
    return static_cast<unsigned int>(target);
}

int ParseVerbosityArg(const UniValue& value, int default_verbosity, bool allow_bool)
{
    if (value.isNull()) return default_verbosity;
    // A boolean is the older style of asking for detail: false maps to 0 and true to 1, where the
    // caller allows it. Integers are returned without a range check, so callers must cope with
    // values they do not know.
    if (value.isBool()) {
        if (!allow_bool) throw MakeJSONRPCError(WRONG_TYPE, "Verbosity was boolean but only integer allowed");
        return value.isTrue() ? 1 : 0;
    }
    return uv::GetInt32(value);
}

std::pair<int64_t, int64_t> ParseRangeArg(const UniValue& value)
{
    int64_t low{0};
    int64_t high{0};
    if (value.isNum()) {
        // A single number is the end of a range that starts at 0, so 5 means 0 to 5 with both ends
        // included.
        high = uv::GetInt64(value);
    } else if (value.isArray() && value.size() == 2 && value[0].isNum() && value[1].isNum()) {
        low = uv::GetInt64(value[0]);
        high = uv::GetInt64(value[1]);
        if (low > high) throw MakeJSONRPCError(BAD_PARAMETER, "Range specified as [begin,end] must not have begin after end");
        if (low < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Range should be greater or equal than 0");
    } else {
        throw MakeJSONRPCError(BAD_PARAMETER, "Range must be specified as end or as [begin,end]");
    }
    // Also catches a negative end given as a single number. The upper limit keeps positions below
    // 2^31, which the casts to int in ExpandScanObject depend on.
    if (high < 0 || high >= (int64_t{1} << 31)) throw MakeJSONRPCError(BAD_PARAMETER, "End of range is too high");
    // Allows at most 1000000 positions, ends included: from 0, an end of 999999 passes and 1000000
    // does not. The sum cannot overflow, as low is by now between 0 and high.
    if (high >= low + 1000000) throw MakeJSONRPCError(BAD_PARAMETER, "Range is too large");
    return {low, high};
}

int ParseSighashArg(const UniValue& value)
{
    // Null skips the name lookup and gives 0, so callers must be ready for 0 as "nothing
    // specified".
    if (value.isNull()) return 0;
    const util::Result<int> type{SighashTypeFromName(uv::GetStr(value))};
    if (!type) throw MakeJSONRPCError(BAD_PARAMETER, util::ErrorString(type).original);
    return type.value();
}

std::vector<std::shared_ptr<const CTransaction>> ParseTransactionList(const UniValue& value)
{
    const std::vector<UniValue>& txs{uv::GetArray(value).getValues()};
    std::vector<std::shared_ptr<const CTransaction>> out;
    out.reserve(txs.size());
    for (const UniValue& tx : txs) {
        CMutableTransaction mtx;
        // One entry that fails to decode rejects the whole list. Only the extended form is tried,
        // not the legacy one. An entry that is no string raises type_error instead.
        if (!DecodeHexTransaction(mtx, uv::GetStr(tx), /*try_legacy=*/false, /*try_extended=*/true)) {
            throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed: " + tx.getValStr() + " Make sure the prev tx has at least one input.");
        }
        out.push_back(MakeTransactionRef(std::move(mtx)));
    }
    return out;
}

UniValue MakeTransactionRPCError(TransactionError error, const std::string& message)
{
    // The general verification code holds unless one of the special cases below replaces it. A
    // given message takes the place of the standard text but leaves the code as it is.
    int code{VERIFY_FAILED};
    if (error == TransactionError::OUTPUTS_ALREADY_IN_UTXO_SET) code = ALREADY_IN_CHAIN;
    if (error == TransactionError::REJECTED_BY_MEMPOOL) code = REJECTED;
    return MakeJSONRPCError(code, message.empty() ? TransactionErrorText(error).original : message);
}

UniValue MakePSBTRPCError(common::PSBTError error)
{
    int code{VERIFY_FAILED};
    if (error == common::PSBTError::SIGHASH_DOES_NOT_MATCH) code = DECODE_FAILED;
    if (error == common::PSBTError::PSBT_NOT_SUPPORTED_BY_SIGNER) code = BAD_PARAMETER;
    return MakeJSONRPCError(code, PSBTErrorText(error).original);
}

void CheckObjectFieldTypes(const UniValue& obj, const std::map<std::string, ExpectedJSONType>& types, bool allow_null,
                           bool strict)
{
    for (const auto& [name, expected] : types) {
        // A missing member reads as null, so a field left out and a field set to null are treated
        // alike.
        const UniValue& member{obj[name]};
        // This applies to fields of any type too: without allow_null they may hold whatever they
        // like but must be there.
        if (!allow_null && member.isNull()) {
            throw MakeJSONRPCError(WRONG_TYPE, tinyformat::formatString("Missing %s", name));
        }
        if (!(expected.any_type || member.getType() == expected.type || (allow_null && member.isNull()))) {
            throw MakeJSONRPCError(WRONG_TYPE, tinyformat::formatString("JSON value of type %s for field %s is not of expected type %s",
                                                                        uv::TypeName(member.getType()), name,
                                                                        uv::TypeName(expected.type)));
        }
    }
    // Runs after the declared fields have passed, so a missing or mistyped field is reported
    // before an unexpected one.
    if (strict) {
        for (const std::string& key : obj.getKeys()) {
            if (types.count(key) == 0) throw MakeJSONRPCError(WRONG_TYPE, tinyformat::formatString("Unexpected key %s", key));
        }
    }
}

bool GetWalletRestriction(const JSONRPCRequest& request, std::string& wallet_out)
{
    // Without a restriction wallet_out is left untouched, so it may be read only after a return of
    // true.
    if (request.wallet_restriction.empty()) return false;
    wallet_out = request.wallet_restriction;
    return true;
}

void EnsureNotWalletRestricted(const JSONRPCRequest& request)
{
    if (!request.wallet_restriction.empty()) {
        throw MakeJSONRPCError(METHOD_NOT_FOUND, "Method not available for wallet-restricted RPC users");
    }
}

// ---------------------------------------------------------------------------------------------
// Key, script and result helpers

CPubKey ParsePubKeyHex(const std::string& hex_in)
{
    if (!IsHexString(hex_in)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Pubkey \"" + hex_in + "\" must be a hex string");
    // Two hex digits per byte: 66 digits for a compressed key of 33 bytes, 130 for an uncompressed
    // one of 65.
    if (hex_in.size() != 66 && hex_in.size() != 130) {
        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Pubkey \"" + hex_in + "\" must have a length of either 33 or 65 bytes");
    }
    const CPubKey vchPubKey{HexToBytes(hex_in)};
    // The right length is not enough, since not every such byte sequence is a point on the curve.
    if (!(vchPubKey.IsValid() && vchPubKey.ParsesOnCurve())) {
        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Pubkey \"" + hex_in + "\" must be cryptographically valid.");
    }
    return vchPubKey;
}

CPubKey AddressToPubKey(const FillableSigningProvider& keystore, const std::string& addr_in)
{
    const OutputDestination dest{DecodeAddress(addr_in)};
    if (!IsValidDestination(dest)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid address: " + addr_in);
    // An address holds at most a hash of the key, which cannot be turned back, so the key is
    // looked up in the store by its id. Destinations that do not stand for one key give a null id.
    const CKeyID key{KeyIdForDestination(keystore, dest)};
    if (key.IsNull()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, tinyformat::formatString("'%s' does not refer to a key", addr_in));
    CPubKey vchPubKey;
    if (!keystore.GetPublicKey(key, vchPubKey)) {
        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, tinyformat::formatString("no full public key for address %s", addr_in));
    }
    // An internal error and not a bad address, because the faulty key came from the store and not
    // from the caller.
    if (!(vchPubKey.IsValid() && vchPubKey.ParsesOnCurve())) throw MakeJSONRPCError(INTERNAL_ERROR, "Wallet contains an invalid public key");
    return vchPubKey;
}

OutputDestination CreateMultisigDestination(int required, const std::vector<CPubKey>& pubkeys, OutputType type,
                                            FlatSigningProvider& keystore, CScript& script_out, bool sort)
{
    if (required < 1) throw MakeJSONRPCError(BAD_PARAMETER, "a multisignature address must require at least one key to redeem");
    if (static_cast<int>(pubkeys.size()) < required) {
        throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("not enough keys supplied (got %u keys, but need at least %d to redeem)",
                                                                       pubkeys.size(), required));
    }
    if (pubkeys.size() > MAX_PUBKEYS_PER_MULTISIG) {
        throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Number of keys involved in the multisignature address creation > %d\nReduce the number",
                                                                       MAX_PUBKEYS_PER_MULTISIG));
    }
    // Written before the size check below, so script_out may already be set when this function
    // throws.
    script_out = BuildMultisigScript(required, pubkeys, sort);
    // Uncompressed keys cannot be spent from witness programs.
    for (const CPubKey& pk : pubkeys) {
        // A single uncompressed key changes the whole address to legacy without an error; callers
        // that asked for another type must compare it with what they get back.
        if (!pk.IsCompressed()) type = OutputType::LEGACY;
    }
    // In a legacy spend the redeem script is pushed as one stack element, which consensus limits
    // in size. The wrapped form pushes just the short witness program there. The test follows the
    // loop so that it also covers a type changed to legacy.
    if (type == OutputType::LEGACY && script_out.size() > MAX_ELEMENT_BYTES) {
        throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("redeemScript exceeds size limit: %d > %d", script_out.size(),
                                                                       MAX_ELEMENT_BYTES));
    }
    keystore.m_scripts.emplace(ComputeScriptId(script_out), script_out);
    switch (type) {
    case OutputType::LEGACY:
        return ScriptHash{script_out};
    case OutputType::P2SH_SEGWIT:
    case OutputType::BECH32: {
        const CScript witness_script{DestinationToScript(WitnessV0ScriptHash{script_out})};
        // The witness script is stored next to the multisig script: for the wrapped form a signer
        // looks up the witness script by the address's hash first and from it finds the multisig
        // script.
        keystore.m_scripts.emplace(ComputeScriptId(witness_script), witness_script);
        if (type == OutputType::BECH32) return WitnessV0ScriptHash{script_out};
        return ScriptHash{witness_script};
    }
    // These types have no multisig form here and run into the Assert, so callers must rule them
    // out beforehand.
    case OutputType::BECH32M:
    case OutputType::UNKNOWN:
        break;
    }
    Assert(false);
    return CNoDestination{};
}

void CheckDescriptorTextLength(std::string_view text)
{
    // Bounded before parsing: a multipath key expression builds one provider per alternative.
    if (text.size() > MAX_DESCRIPTOR_TEXT_LENGTH) {
        throw MakeJSONRPCError(BAD_PARAMETER, tinyformat::formatString("Descriptor is too long (%u characters; at most %u)",
                                                                       text.size(), MAX_DESCRIPTOR_TEXT_LENGTH));
    }
}

std::vector<CScript> ExpandScanObject(const UniValue& scanobject, FlatSigningProvider& provider, bool expand_priv)
{
    std::string desc_str;
    // Both ends are included, so without a given range 1001 positions are derived.
    std::pair<int64_t, int64_t> range{0, 1000};
    if (scanobject.isStr()) {
        desc_str = scanobject.getValStr();
    } else if (scanobject.isObject()) {
        const UniValue& desc_uni{scanobject["desc"]};
        if (desc_uni.isNull()) throw MakeJSONRPCError(BAD_PARAMETER, "Descriptor needs to be provided in scan object");
        desc_str = uv::GetStr(desc_uni);
        const UniValue& range_uni{scanobject["range"]};
        if (!range_uni.isNull()) range = ParseRangeArg(range_uni);
    } else {
        throw MakeJSONRPCError(BAD_PARAMETER, "Scan object needs to be either a string or an object");
    }
    // Covers both the plain string and the object form, and has to come before ParseDescriptor,
    // whose work grows with the text.
    CheckDescriptorTextLength(desc_str);

    std::string error;
    const std::vector<std::unique_ptr<Descriptor>> descs{ParseDescriptor(desc_str, provider, error, /*require_checksum=*/false)};
    if (descs.empty()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, error);
    // A descriptor without a wildcard gives the same scripts at each position, so it is expanded
    // once. The first alternative stands for the others in this test.
    if (!descs.at(0)->IsRange()) range = {0, 0};
    // Every multipath expansion derives the whole range, so the cap counts them all.
    const uint64_t positions{static_cast<uint64_t>(range.second - range.first + 1) * descs.size()};
    // A descriptor with two alternatives over the default range counts 1001 * 2 = 2002 positions.
    // The range is ordered by now, so the difference behind the count is not negative.
    if (positions > MAX_DERIVED_POSITIONS) throw MakeJSONRPCError(BAD_PARAMETER, "Range is too large");

    std::vector<CScript> ret;
    for (int64_t i{range.first}; i <= range.second; ++i) {
        for (const auto& desc : descs) {
            std::vector<CScript> scripts;
            // The provider serves as source of keys and as destination for what the expansion
            // finds, so it fills up as the loop runs. Hardened steps cannot be derived from public
            // keys alone, which is the failure reported below.
            if (!desc->ExpandScripts(static_cast<int>(i), provider, scripts, provider)) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, tinyformat::formatString("Cannot derive script without private keys: '%s'", desc_str));
            }
            if (expand_priv) desc->ExpandPrivateKeys(static_cast<int>(i), provider, provider);
            // The scripts are grouped by position and, within a position, in the order of the
            // alternatives.
            std::move(scripts.begin(), scripts.end(), std::back_inserter(ret));
        }
    }
    return ret;
}

UniValue DescribeDestination(const OutputDestination& dest)
{
    UniValue obj(UniValue::VOBJ);
    const auto witness = [&](int version, std::span<const unsigned char> program) {
        obj.pushKV("iswitness", true);
        obj.pushKV("witness_version", version);
        obj.pushKV("witness_program", HexStrOf(program));
    };
    // The branch is picked at compile time from the destination's type. A type without a branch,
    // such as CNoDestination, leaves the object empty.
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, PKHash>) {
                obj.pushKV("isscript", false);
                obj.pushKV("iswitness", false);
            } else if constexpr (std::is_same_v<T, ScriptHash>) {
                obj.pushKV("isscript", true);
                obj.pushKV("iswitness", false);
            } else if constexpr (std::is_same_v<T, WitnessV0ScriptHash>) {
                obj.pushKV("isscript", true);
                witness(0, std::span<const unsigned char>{d.begin(), d.size()});
            } else if constexpr (std::is_same_v<T, WitnessV0KeyHash>) {
                obj.pushKV("isscript", false);
                witness(0, std::span<const unsigned char>{d.begin(), d.size()});
            } else if constexpr (std::is_same_v<T, WitnessV1Taproot>) {
                obj.pushKV("isscript", true);
                witness(1, std::span<const unsigned char>{d.data(), XOnlyPublicKey::SIZE});
            } else if constexpr (std::is_same_v<T, PayToAnchor>) {
                obj.pushKV("isscript", true);
                // Reported as a witness output without version and program, so readers of the
                // result cannot count on these two fields whenever iswitness is true.
                obj.pushKV("iswitness", true);
            } else if constexpr (std::is_same_v<T, WitnessUnknown>) {
                // The script kind of an unknown witness version cannot be told, so isscript is
                // left out.
                witness(static_cast<int>(d.GetWitnessVersion()), d.GetWitnessProgram());
            }
        },
        dest);
    return obj;
}

void AppendWarningsValue(const UniValue& warnings, UniValue& obj)
{
    // No key is added when there is nothing to report, so a result that uses this must document
    // "warnings" as optional.
    if (warnings.empty()) return;
    obj.pushKV("warnings", warnings);
}

void AppendWarningsField(const std::vector<bilingual_str>& warnings, UniValue& obj)
{
    if (warnings.empty()) return;
    UniValue list(UniValue::VARR);
    // The original text is used and not the translation, so replies do not depend on the language
    // set for the user interface.
    for (const bilingual_str& w : warnings) list.push_back(w.original);
    obj.pushKV("warnings", list);
}

uint256 GetTarget(const CBlockIndex& blockindex, const uint256& pow_limit)
{
    const std::optional<arith_uint256> target{DeriveTarget(blockindex.nBits, pow_limit)};
    // The bits come from the node's own block index and not from the caller, so a failure to
    // decode them is raised as an internal check error and not as a bad parameter.
    if (!target) throw NonFatalCheckError("DeriveTarget(blockindex.nBits, pow_limit)", __FILE__, __LINE__, "GetTarget");
    return ToUint256(*target);
}
