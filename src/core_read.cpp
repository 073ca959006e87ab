// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <core_read.h>

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/translation.h>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

namespace {

/** Opcode names the script text accepts, with and without their "OP_" prefix. */
const std::map<std::string, ScriptOpcode>& OpcodeByName()
{
    // The lambda fills the map once, on the first call. Later calls share the same constant table,
    // and C++ makes that first initialization thread-safe.
    static const std::map<std::string, ScriptOpcode> table{[] {
        std::map<std::string, ScriptOpcode> names;
        for (unsigned op{0}; op <= OP_NOP10; ++op) {
            // Pushes and small numbers are written as numbers and quoted or raw data instead.
            if (op < OP_NOP && op != OP_RESERVED) continue;
            const std::string name{OpcodeName(static_cast<ScriptOpcode>(op))};
            // Without this skip, unnamed bytes would all land under the one key "OP_UNKNOWN", and
            // that word would be accepted as an opcode.
            if (name == "OP_UNKNOWN") continue;
            names[name] = static_cast<ScriptOpcode>(op);
            // Both spellings lead to the same byte, so "OP_DUP" and "DUP" parse alike.
            if (name.size() > 2 && name.starts_with("OP_")) names[name.substr(3)] = static_cast<ScriptOpcode>(op);
        }
        return names;
    }()};
    return table;
}

// Takes one optional minus and then at least one digit: "-5" passes, while "", "-" and "+5" do
// not. The size of the number is not judged here; ParseScriptText checks its range.
bool IsDecimalWord(std::string_view word)
{
    if (!word.empty() && word.front() == '-') word.remove_prefix(1);
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/** Reads one transaction form from the whole of the bytes; nothing when anything fails or is left over. */
std::optional<CMutableTransaction> ReadTransaction(const std::vector<unsigned char>& bytes, bool with_witness)
{
    try {
        SpanReader reader{bytes};
        CMutableTransaction tx;
        reader >> TransactionFormat{with_witness}(tx);
        // Leftover bytes mean the data does not fit this form, so DecodeTransactionBytes can fall
        // back to the other one.
        if (!reader.empty()) return std::nullopt;
        return tx;
    } catch (const std::exception&) {
        // Deserialization reports short or malformed input by throwing; an empty result lets the
        // caller go on to the other form.
        return std::nullopt;
    }
}

} // namespace

// Each word is tried as a decimal number, raw hex, quoted text and opcode name, in that order, and
// its bytes are appended to the result. Words end at blanks, so quoted text cannot contain one.
CScript ParseScriptText(std::string_view text)
{
    CScript result;
    for (const std::string& word : SplitToStrings(text, " \t\n")) {
        if (word.empty()) continue;
        if (IsDecimalWord(word)) {
            const std::optional<int64_t> n{ParseIntegral<int64_t>(word)};
            // An empty `n` covers numbers that do not fit int64_t. 4294967295 is taken, 4294967296
            // throws.
            if (!n || *n > int64_t{0xffffffff} || *n < -int64_t{0xffffffff}) {
                throw std::runtime_error{"script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF"};
            }
            result.PushInteger(*n);
        } else if (word.size() > 2 && word.starts_with("0x") && IsHexString(std::string_view{word}.substr(2))) {
            const std::vector<unsigned char> raw{HexToBytes(std::string_view{word}.substr(2))};
            // Raw bytes go in without a push opcode, so the text must supply its own: "0x02
            // 0xabcd" gives the bytes 02 ab cd, a push of two bytes.
            result.Insert(result.end(), raw.begin(), raw.end());
        } else if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
            // The size test keeps a lone quote from serving as both ends, and '' yields empty
            // data.
            const std::string_view quoted{std::string_view{word}.substr(1, word.size() - 2)};
            result.PushData(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(quoted.data()), quoted.size()});
        } else {
            const auto& names = OpcodeByName();
            const auto it = names.find(word);
            if (it == names.end()) throw std::runtime_error{"script parse error: unknown opcode"};
            result.push_back(static_cast<unsigned char>(it->second));
        }
    }
    return result;
}

// The match is exact, so flags must come in the table's order: "ALL|UNIFIED|ANYONECANPAY" is an
// error. Values are the base type with its flags added, such as 0xa3 = 0x03 | 0x80 | 0x20.
util::Result<int> SighashTypeFromName(const std::string& name)
{
    static const std::map<std::string, int> SighashTypesByName{
        {"DEFAULT", 0},
        {"ALL", 0x01},
        {"ALL|ANYONECANPAY", 0x81},
        {"NONE", 0x02},
        {"NONE|ANYONECANPAY", 0x82},
        {"SINGLE", 0x03},
        {"SINGLE|ANYONECANPAY", 0x83},
        {"ALL|UNIFIED", 0x21},
        {"ALL|ANYONECANPAY|UNIFIED", 0xa1},
        {"NONE|UNIFIED", 0x22},
        {"NONE|ANYONECANPAY|UNIFIED", 0xa2},
        {"SINGLE|UNIFIED", 0x23},
        {"SINGLE|ANYONECANPAY|UNIFIED", 0xa3},
    };
    const auto it = SighashTypesByName.find(name);
    if (it == SighashTypesByName.end()) return util::Error{Untranslated("'" + name + "' is not a valid sighash parameter.")};
    return it->second;
}

bool TransactionScriptsAreSane(const CMutableTransaction& tx)
{
    const auto sane = [](const CScript& script) { return script.HasOnlyValidOps() && script.size() <= MAX_SCRIPT_BYTES; };
    // A coinbase input script carries free-form data that need not parse as operations, so only
    // the outputs of such a transaction are judged.
    const bool coinbase{tx.vin.size() == 1 && tx.vin[0].prevout.IsNull()};
    if (!coinbase) {
        for (const CTxIn& txin : tx.vin) {
            if (!sane(txin.scriptSig)) return false;
        }
    }
    for (const CTxOut& txout : tx.vout) {
        if (!sane(txout.scriptPubKey)) return false;
    }
    return true;
}

bool DecodeTransactionBytes(CMutableTransaction& tx, const std::vector<unsigned char>& bytes, bool try_legacy, bool try_extended)
{
    // A transaction without inputs reads in both forms; the sane reading wins, the extended one
    // when both are.
    std::optional<CMutableTransaction> extended;
    if (try_extended) extended = ReadTransaction(bytes, /*with_witness=*/true);
    if (extended && TransactionScriptsAreSane(*extended)) {
        tx = std::move(*extended);
        return true;
    }
    std::optional<CMutableTransaction> legacy;
    if (try_legacy) legacy = ReadTransaction(bytes, /*with_witness=*/false);
    if (legacy && TransactionScriptsAreSane(*legacy)) {
        tx = std::move(*legacy);
        return true;
    }
    // Neither reading is sane, but one that parses is still returned, the extended one first. A
    // true result therefore does not promise sane scripts.
    if (extended) {
        tx = std::move(*extended);
        return true;
    }
    if (legacy) {
        tx = std::move(*legacy);
        return true;
    }
    return false;
}

bool DecodeHexTransaction(CMutableTransaction& tx, const std::string& hex, bool try_legacy, bool try_extended)
{
    if (!IsHexString(hex)) return false;
    return DecodeTransactionBytes(tx, HexToBytes(hex), try_legacy, try_extended);
}

bool DecodeHexHeader(CBlockHeader& header, const std::string& hex)
{
    if (!IsHexString(hex)) return false;
    const std::vector<unsigned char> bytes{HexToBytes(hex)};
    try {
        SpanReader reader{bytes};
        // This fills the caller's header directly, so its fields are only meaningful after a true
        // result.
        reader >> header;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool DecodeHexBlock(CBlock& block, const std::string& hex)
{
    if (!IsHexString(hex)) return false;
    const std::vector<unsigned char> bytes{HexToBytes(hex)};
    try {
        SpanReader reader{bytes};
        // Bad hex returns before this point and leaves the block as it was; from here on its old
        // transactions are gone, even if reading then fails.
        block.vtx.clear();
        reader >> TX_WITH_WITNESS(block);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
