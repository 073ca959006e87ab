// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_UTIL_H
#define VESSARO_RPC_UTIL_H

#include <consensus/amount.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <addresstype.h>
#include <uint256.h>
#include <util/translation.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

class CBlockIndex;
class CFeeRate;
class CPubKey;
class CScript;
class CTransaction;
class FillableSigningProvider;
class FlatSigningProvider;
enum class OutputType;
enum class TransactionError : int;
namespace common {
enum class PSBTError : int;
} // namespace common

/** "UNIX epoch time", quoted by command descriptions. */
extern const std::string UNIX_EPOCH_TIME_TEXT;
/** Two example addresses of the main network, quoted by command examples. */
extern const std::string EXAMPLE_ADDRESSES[2];

/** Display and check options of one argument. */
struct RPCArgDisplayOptions {
    bool no_type_check{false};
    /** Replaces the value form in the one-line call summary. */
    std::string oneline_description{};
    /** Empty, or [value form as a named member, type name in the description]. */
    std::vector<std::string> type_text{};
    /** Hides this argument and every later one from the help text. */
    bool hidden_from_help{false};
    /** A parameter of an options object whose name may also name a positional argument. */
    bool also_positional{false};
};

/** The description of one argument (or one member or element of an argument). */
struct RPCArg {
    enum class Type {
        OBJ,
        ARR,
        STR,
        NUM,
        BOOL,
        OBJ_NAMED_PARAMS,
        OBJ_USER_KEYS,
        AMOUNT,
        STR_HEX,
        RANGE,
    };

    enum class Presence {
        REQUIRED,
        OMITTED,
    };
    /** A text that describes the default in the help only; no value is supplied. */
    struct DefaultText {
        std::string text;
    };
    /** The value that stands for the argument when it is absent or null. */
    using Default = UniValue;
    using Fallback = std::variant<Presence, DefaultText, Default>;

    std::string m_names;
    Type m_type;
    std::vector<Type> m_type_per_name;
    std::vector<RPCArg> m_inner;
    Fallback m_fallback;
    std::string m_description;
    RPCArgDisplayOptions m_opts;

    RPCArg(std::string name, Type type, Fallback fallback, std::string description, RPCArgDisplayOptions opts = {});
    RPCArg(std::string name, Type type, Fallback fallback, std::string description, std::vector<RPCArg> inner,
           RPCArgDisplayOptions opts = {});
    RPCArg(std::string name, std::vector<Type> types, Fallback fallback, std::string description,
           std::vector<RPCArg> inner, RPCArgDisplayOptions opts = {});

    bool MayBeOmitted() const;
    /** The only name; checks that there are no aliases. */
    std::string GetName() const;
    /** The primary name (before the first '|'). */
    std::string FirstName() const;
    /** JSON true when the value suits the argument, else a string naming the mismatch. */
    UniValue CheckJSONType(const UniValue& value) const;

    /** The argument as a member of an object ("name": value form). */
    std::string ToStringObj(bool oneline) const;
    /** The value form of the argument. */
    std::string ToString(bool oneline) const;
    /** The right-column text of the argument in the help. */
    std::string DescribeForHelp(bool is_named_arg) const;
};

/** The type name of an argument type in the help text ("json object", "string", ...). */
std::string ArgTypeName(RPCArg::Type type);

struct HelpSections;

/** What encloses an element being laid out in the help text. */
enum class HelpEnclosing {
    ARR,
    OBJ,
    NONE,
};

/** The description of one element of a returned value. */
struct RPCResult {
    enum class Type {
        OBJ,
        ARR,
        STR,
        NUM,
        BOOL,
        NONE,
        ANY,
        AMOUNT,
        STR_HEX,
        OBJ_DYNAMIC,
        ARR_TUPLE,
        TIMESTAMP,
        ELIDED,
    };

    Type m_type;
    std::string m_key;
    std::vector<RPCResult> m_inner;
    bool m_is_optional;
    bool m_no_type_check;
    std::string m_description;
    std::string m_cond;

    RPCResult(Type type, std::string key, std::string description, std::vector<RPCResult> inner = {},
              bool no_type_check = false);
    RPCResult(Type type, std::string key, bool optional, std::string description, std::vector<RPCResult> inner = {},
              bool no_type_check = false);
    /** A top-level alternative that applies under a condition (which must not be empty). */
    RPCResult(std::string cond, Type type, std::string key, std::string description, std::vector<RPCResult> inner = {});

    /** Appends the rows of this description to the help sections. */
    void ToSections(HelpSections& sections, HelpEnclosing enclosing = HelpEnclosing::NONE, int indent = 0) const;
    /** JSON true when the value matches, else a string or an object naming the mismatches. */
    UniValue CheckJSONType(const UniValue& value) const;
    /** Checks that containers have inner descriptions and other types none. */
    void CheckInnerDoc() const;
};

/** The result alternatives of one method. */
struct RPCResultList {
    std::vector<RPCResult> m_results;

    RPCResultList(RPCResult result) : m_results{{std::move(result)}} {}
    RPCResultList(std::vector<RPCResult> results) : m_results{std::move(results)} {}
    RPCResultList(std::initializer_list<RPCResult> results) : m_results{results} {}

    std::string ToHelpText() const;
};

/** The examples block of a method's help. */
struct RPCHelpExamples {
    std::string m_examples;
    explicit RPCHelpExamples(std::string examples = {}) : m_examples{std::move(examples)} {}
    std::string ToHelpText() const;
};

class RPCHelpMan;
using RPCMethodFunction = std::function<UniValue(const RPCHelpMan&, const JSONRPCRequest&)>;

/** The self-describing definition of one RPC method. */
class RPCHelpMan
{
public:
    RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
               RPCHelpExamples examples);
    RPCHelpMan(std::string name, std::string description, std::vector<RPCArg> args, RPCResultList results,
               RPCHelpExamples examples, RPCMethodFunction fun);

    UniValue HandleRequest(const JSONRPCRequest& request) const;

    /** The argument at the position of `key` (its primary name); required or with a default. */
    template <typename R>
    decltype(auto) Arg(std::string_view key) const
    {
        const size_t i{GetParamIndex(key)};
        if constexpr (std::is_arithmetic_v<R>) {
            return ArgValue<R>(i);
        } else {
            return ArgValue<const R&>(i);
        }
    }
    /** The argument at the position of `key`, or nothing (its default when it has one). */
    template <typename R>
    auto MaybeArg(std::string_view key) const
    {
        const size_t i{GetParamIndex(key)};
        if constexpr (std::is_arithmetic_v<R>) {
            return ArgValue<std::optional<R>>(i);
        } else {
            return ArgValue<const R*>(i);
        }
    }
    template <typename R>
    R ArgValue(size_t i) const;

    size_t GetParamIndex(std::string_view key) const;
    bool AcceptsArgCount(size_t num_args) const;
    /** (names pattern, named-only) per argument position and per options-object parameter. */
    std::vector<std::pair<std::string, bool>> ListArgNames() const;
    UniValue DescribeArgs() const;
    std::string FormatHelp(const std::string& format) const;
    std::string FormatHelpText() const;
    std::string FormatArgsForCli() const;

    const std::string m_name;

private:
    const RPCMethodFunction m_handler;
    const std::string m_description;
    const std::vector<RPCArg> m_args;
    const RPCResultList m_results;
    const RPCHelpExamples m_examples;
    mutable const JSONRPCRequest* m_req{nullptr};
};

/** One row of the help layout: a one-line left column and a right column. */
struct HelpSection {
    std::string m_left;
    std::string m_right;
};

/** Rows of the help layout, aligned on the widest left column. */
struct HelpSections {
    std::vector<HelpSection> m_sections;
    size_t m_left_width{0};

    void Add(HelpSection section);
    void AddArg(const RPCArg& arg, int indent, HelpEnclosing enclosing);
    std::string ToString() const;
};

// Help examples.
using ExampleArgList = std::vector<std::pair<std::string, UniValue>>;
std::string CliHelpExample(const std::string& method, const std::string& args);
std::string RpcHelpExample(const std::string& method, const std::string& args);
std::string CliNamedHelpExample(const std::string& method, const ExampleArgList& args);
std::string RpcNamedHelpExample(const std::string& method, const ExampleArgList& args);
/** The names of all output script types, joined by ", ". */
std::string ListOutputScriptTypes();
/** The result description of an output script object. */
std::vector<RPCResult> OutputScriptResultDoc();

// Parameter parsers. Failures throw error objects.
CAmount AmountFromJSONValue(const UniValue& value, int decimals = 8);
CFeeRate ParseFeeRateArg(const UniValue& value);
uint256 ParseHashValue(const UniValue& value, std::string_view name);
uint256 ParseHashField(const UniValue& obj, std::string_view name);
std::vector<unsigned char> ParseHexValue(const UniValue& value, std::string_view name);
unsigned int ParseConfTargetArg(const UniValue& value, unsigned int max_target);
int ParseVerbosityArg(const UniValue& value, int default_verbosity, bool allow_bool);
std::pair<int64_t, int64_t> ParseRangeArg(const UniValue& value);
/** The signature-hash type named by the value; 0 (the default) for null. */
int ParseSighashArg(const UniValue& value);
/** Hex transactions (with witness data) of a JSON array. */
std::vector<std::shared_ptr<const CTransaction>> ParseTransactionList(const UniValue& value);
/** The error object of a transaction error kind; `message` replaces the kind's text when not empty. */
UniValue MakeTransactionRPCError(TransactionError error, const std::string& message = "");
UniValue MakePSBTRPCError(common::PSBTError error);

/** What a member must be: any type, or the given JSON type. */
struct ExpectedJSONType {
    bool any_type{false};
    UniValue::VType type{UniValue::VNULL};
};
void CheckObjectFieldTypes(const UniValue& obj, const std::map<std::string, ExpectedJSONType>& types,
                           bool allow_null = false, bool strict = false);

/** True, with the wallet name in `wallet_out`, when the request is restricted to a wallet. */
bool GetWalletRestriction(const JSONRPCRequest& request, std::string& wallet_out);
/** Fails for a request restricted to a wallet (or never authorised). */
void EnsureNotWalletRestricted(const JSONRPCRequest& request);

// Key, script and result helpers.

/** The longest descriptor text taken from a caller: multipath expressions grow with its square. */
inline constexpr size_t MAX_DESCRIPTOR_TEXT_LENGTH{10000};
/** Error -8 "Descriptor is too long (...)" for a text above MAX_DESCRIPTOR_TEXT_LENGTH. */
void CheckDescriptorTextLength(std::string_view text);
/** The most positions one call derives from a descriptor, over all its multipath expansions. */
inline constexpr uint64_t MAX_DERIVED_POSITIONS{1000000};

CPubKey ParsePubKeyHex(const std::string& hex_in);
CPubKey AddressToPubKey(const FillableSigningProvider& keystore, const std::string& addr_in);
/** A k-of-n multisig script (into `script_out`) and the destination paying to it. */
OutputDestination CreateMultisigDestination(int required, const std::vector<CPubKey>& pubkeys, OutputType type,
                                            FlatSigningProvider& keystore, CScript& script_out, bool sort = false);
/** The output scripts of a scan object: a descriptor text, or {"desc", "range"}. */
std::vector<CScript> ExpandScanObject(const UniValue& scanobject, FlatSigningProvider& provider, bool expand_priv = false);
UniValue DescribeDestination(const OutputDestination& dest);
void AppendWarningsValue(const UniValue& warnings, UniValue& obj);
void AppendWarningsField(const std::vector<bilingual_str>& warnings, UniValue& obj);
/** The proof-of-work target of a block index (NonFatalCheckError for one the chain rules refuse). */
uint256 GetTarget(const CBlockIndex& blockindex, const uint256& pow_limit);

#endif // VESSARO_RPC_UTIL_H
