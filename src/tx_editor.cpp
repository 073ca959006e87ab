// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <tx_editor.h>

#include <addresstype.h>
#include <chainparams.h>
#include <coins.h>
#include <common/args.h>
#include <chainparamsbase.h>
#include <common/init.h>
#include <consensus/amount.h>
#include <core_read.h>
#include <core_write.h>
#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <rpc/univalue_helpers.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sighash.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/solver.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/exception.h>
#include <util/fs.h>
#include <util/moneystr.h>
#include <util/result.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

//! Highest output index that "in" accepts for a new input.
constexpr int64_t MAX_NEW_INPUT_VOUT{111111};
//! Largest script that "outscript" takes.
constexpr size_t MAX_OUTSCRIPT_BYTES{MAX_SCRIPT_BYTES};
//! Largest script that the "S" flag wraps into a pay-to-script-hash output.
constexpr size_t MAX_REDEEM_SCRIPT_BYTES{MAX_ELEMENT_BYTES};
//! Sequence that "replaceable" sets on inputs above it.
constexpr uint32_t RBF_OPT_IN_SEQUENCE{0xfffffffd};
//! Amount a "prevtxs" entry without "amount" gets: the money limit.
constexpr CAmount MISSING_AMOUNT{MAX_MONEY};
//! Stdin and register files are read in chunks of this size.
constexpr size_t READ_CHUNK{4096};


// Used for the VALUE field of the output commands. The parser reports bad text as an empty
// optional, which becomes an exception here, so callers never see a half-parsed amount.
CAmount ParseOutputAmount(const std::string& text)
{
    const std::optional<CAmount> amount{ParseMoneyAmount(text)};
    if (!amount) throw std::runtime_error("invalid TX output value");
    return *amount;
}

// Reads a decimal number that may have blanks around it, for input sequences and the two multisig
// counts. `message` is only the start of the error; the text is appended in quotes as the user
// typed it, untrimmed.
uint32_t ParseTrimmedUInt32(const std::string& text, const std::string& message)
{
    // Space and the control characters 9 to 13 (tab, line feed, vertical tab, form feed, carriage
    // return) are trimmed, independent of the locale. " 7\t" is read as "7".
    const auto is_space = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
    size_t begin{0};
    size_t end{text.size()};
    while (begin < end && is_space(text[begin])) ++begin;
    while (end > begin && is_space(text[end - 1])) --end;
    const std::string_view trimmed{std::string_view{text}.substr(begin, end - begin)};
    // Starts as false for empty text, since the loop below would otherwise let it through.
    // Requiring plain digits rejects "+5" and "-1" before the integer parser sees them, which
    // leaves that parser to catch values beyond 32 bits.
    bool digits_only{!trimmed.empty()};
    for (const char c : trimmed) digits_only = digits_only && c >= '0' && c <= '9';
    uint32_t value{0};
    if (!digits_only || !ParseUnsignedInt32(trimmed, &value)) {
        throw std::runtime_error(message + " '" + text + "'");
    }
    return value;
}

/** A transaction id as 64 hexadecimal digits, most significant byte first; nothing otherwise. */
std::optional<uint256> ParseTxidText(const std::string& text)
{
    // The length is tested as well as the digits, so the conversion below receives exactly 32
    // bytes' worth of hex and a shortened id is refused.
    if (text.size() != 64 || !IsHexString(text)) return std::nullopt;
    return ParsePaddedHexHash(text);
}

/** Index N of "delin", "delout" and "replaceable": 0 ..< count. */
size_t ParseIndex(const std::string& text, size_t count, const std::string& message)
{
    // The sign is tested before the cast to unsigned; a negative index would otherwise turn into a
    // huge one. With a count of 2, "0" and "1" pass and "2" throws; with a count of 0 every index
    // throws. Callers pass a message that ends in an opening quote, which is closed here.
    int64_t index{0};
    if (!ParseSignedInt64(text, &index) || index < 0 || static_cast<uint64_t>(index) >= count) {
        throw std::runtime_error(message + text + "'");
    }
    return static_cast<size_t>(index);
}

// Accepts versions 1 to 3 and leaves the transaction untouched when it throws.
void RawTxSetVersion(CMutableTransaction& tx, const std::string& value)
{
    uint32_t version{0};
    if (!ParseUnsignedInt32(value, &version) || version < 1 || version > 3) {
        throw std::runtime_error("Invalid TX version requested: '" + value + "'");
    }
    tx.version = version;
}

void RawTxSetLockTime(CMutableTransaction& tx, const std::string& value)
{
    // Parsed as a signed 64-bit number so that values outside the 32-bit field can be seen and
    // refused. 4294967295 is accepted, while 4294967296 throws instead of wrapping to 0.
    int64_t locktime{0};
    if (!ParseSignedInt64(value, &locktime) || locktime < 0 || locktime > int64_t{0xffffffff}) {
        throw std::runtime_error("Invalid TX locktime requested: '" + value + "'");
    }
    tx.nLockTime = static_cast<uint32_t>(locktime);
}

// An empty value, from either "replaceable" or "replaceable=", selects all inputs and does nothing
// when there are none. A given index must exist, so "replaceable=0" on a transaction without
// inputs throws.
void RawTxOptInReplacement(CMutableTransaction& tx, const std::string& value)
{
    std::optional<size_t> only;
    if (!value.empty()) only = ParseIndex(value, tx.vin.size(), "Invalid TX input index '");
    for (size_t i = 0; i < tx.vin.size(); ++i) {
        if (only && *only != i) continue;
        // Sequences are only ever lowered: 0xffffffff and 0xfffffffe become 0xfffffffd, but an
        // input at 5 keeps its 5. Smaller values already signal replacement and may encode a
        // relative lock time that must survive.
        if (tx.vin[i].nSequence > RBF_OPT_IN_SEQUENCE) tx.vin[i].nSequence = RBF_OPT_IN_SEQUENCE;
    }
}

// Later inputs move down by one, and the next command counts from the new positions: "delin=0
// delin=0" removes the first two inputs.
void RawTxDeleteInput(CMutableTransaction& tx, const std::string& value)
{
    const size_t index{ParseIndex(value, tx.vin.size(), "Invalid TX input index '")};
    tx.vin.erase(tx.vin.begin() + static_cast<std::ptrdiff_t>(index));
}

// Renumbers the remaining outputs in the same way as RawTxDeleteInput does for inputs.
void RawTxDeleteOutput(CMutableTransaction& tx, const std::string& value)
{
    const size_t index{ParseIndex(value, tx.vout.size(), "Invalid TX output index '")};
    tx.vout.erase(tx.vout.begin() + static_cast<std::ptrdiff_t>(index));
}

// Takes TXID:VOUT with an optional sequence. All fields are checked before the input is appended
// at the end with an empty scriptSig, which "sign" can fill in later.
void RawTxAddInput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> fields{SplitToStrings(value, ':')};
    if (fields.size() < 2) throw std::runtime_error("TX input missing separator");
    const std::optional<uint256> txid{ParseTxidText(fields[0])};
    if (!txid) throw std::runtime_error("invalid TX input txid");
    int64_t vout{0};
    if (!ParseSignedInt64(fields[1], &vout) || vout < 0 || vout > MAX_NEW_INPUT_VOUT) {
        throw std::runtime_error("invalid TX input vout '" + fields[1] + "'");
    }
    // Without a third field the input is final, so it does not opt in to replacement unless a
    // later "replaceable" lowers it.
    uint32_t sequence{CTxIn::SEQUENCE_FINAL};
    if (fields.size() > 2) sequence = ParseTrimmedUInt32(fields[2], "invalid TX sequence id");
    tx.vin.emplace_back(COutPoint{Txid::FromUint256(*txid), static_cast<uint32_t>(vout)}, CScript{}, sequence);
}

void RawTxAddAddressOutput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> fields{SplitToStrings(value, ':')};
    // Exactly two fields are needed, as an address output takes no flags: the address itself
    // determines the script type.
    if (fields.size() != 2) throw std::runtime_error("TX output missing or too many separators");
    const CAmount amount{ParseOutputAmount(fields[0])};
    const OutputDestination dest{DecodeAddress(fields[1])};
    if (!IsValidDestination(dest)) throw std::runtime_error("invalid TX output address");
    tx.vout.emplace_back(amount, DestinationToScript(dest));
}

CPubKey ParsePubKeyField(const std::string& text)
{
    const CPubKey key{HexToBytes(text)};
    // The first test looks at the form of the key, the second at whether it is a point on the
    // curve. Without the second, an output could be built that nobody is able to spend.
    if (!key.IsValid() || !key.ParsesOnCurve()) throw std::runtime_error("invalid TX output pubkey");
    return key;
}

/** Applies the "W" and "S" flags to a script output: witness script hash first, then the wrap. */
CScript WrapScriptByFlags(CScript script, const std::string& flags, bool keys_compressed)
{
    // The flags are searched as letters, so "WS" and "SW" give the same result and other letters
    // have no effect. The witness step has to come first because the script hash must cover the
    // witness program, not the inner script.
    if (flags.find('W') != std::string::npos) {
        if (!keys_compressed) throw std::runtime_error("Uncompressed pubkeys are not useable for SegWit outputs");
        script = DestinationToScript(WitnessV0ScriptHash{script});
    }
    if (flags.find('S') != std::string::npos) {
        // Measured after the "W" step. With both flags the script is by then a 34-byte witness
        // program, so the limit matters for "S" alone, where the whole script must later be pushed
        // as one stack element to be spent.
        if (script.size() > MAX_REDEEM_SCRIPT_BYTES) {
            throw std::runtime_error(
                tinyformat::formatString("redeemScript exceeds size limit: %d > %d", script.size(), MAX_REDEEM_SCRIPT_BYTES));
        }
        script = DestinationToScript(ScriptHash{script});
    }
    return script;
}

// Builds a pay-to-pubkey script and then replaces or wraps it according to the flags. It does not
// use WrapScriptByFlags, because "W" here means a witness output to the key's hash rather than to
// a script's hash.
void RawTxAddPubKeyOutput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> fields{SplitToStrings(value, ':')};
    if (fields.size() < 2 || fields.size() > 3) throw std::runtime_error("TX output missing or too many separators");
    const CAmount amount{ParseOutputAmount(fields[0])};
    const CPubKey key{ParsePubKeyField(fields[1])};
    CScript script{BuildPayToPubKeyScript(key)};
    const std::string flags{fields.size() == 3 ? fields[2] : std::string{}};
    if (flags.find('W') != std::string::npos) {
        if (!key.IsCompressed()) throw std::runtime_error("Uncompressed pubkeys are not useable for SegWit outputs");
        script = DestinationToScript(WitnessV0KeyHash{PKHash{key}});
    }
    // With "W" this hashes the witness program set above; without it, the bare pay-to-pubkey
    // script. No size check is needed, as a single key keeps either script short.
    if (flags.find('S') != std::string::npos) script = DestinationToScript(ScriptHash{script});
    tx.vout.emplace_back(amount, script);
}

// Fields are VALUE, REQUIRED, PUBKEYS, the keys and optional flags. "0.1:2:3:A:B:C:WS" has 7
// fields: total is 3, the keys are fields 3 to 5, and the seventh field is the flags because 3 + 4
// = 7.
void RawTxAddMultisigOutput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> fields{SplitToStrings(value, ':')};
    if (fields.size() < 3) throw std::runtime_error("Not enough multisig parameters");
    const CAmount amount{ParseOutputAmount(fields[0])};
    const uint32_t required{ParseTrimmedUInt32(fields[1], "invalid multisig required number")};
    const uint32_t total{ParseTrimmedUInt32(fields[2], "invalid multisig total number")};
    // Added in 64 bits, since in 32 bits a total of 4294967295 plus 3 would wrap to 2 and pass.
    // This check also keeps the index 3 + i in the key loop within the fields.
    if (fields.size() < uint64_t{total} + 3) throw std::runtime_error("incorrect number of multisig pubkeys");
    const auto max_keys{static_cast<uint32_t>(MAX_PUBKEYS_PER_MULTISIG)};
    // A total of 0 gets past the field count above and is stopped here. The bounds also make the
    // later cast of `required` to int lossless.
    if (required < 1 || required > max_keys || total < 1 || total > max_keys || total < required) {
        throw std::runtime_error(
            tinyformat::formatString("multisig parameter mismatch. Required %d of %d signatures.", required, total));
    }
    std::vector<CPubKey> keys;
    // One uncompressed key is enough to make this false, and WrapScriptByFlags then refuses the
    // "W" flag for the whole output.
    bool all_compressed{true};
    for (uint32_t i = 0; i < total; ++i) {
        keys.push_back(ParsePubKeyField(fields[3 + i]));
        all_compressed = all_compressed && keys.back().IsCompressed();
    }
    std::string flags;
    if (fields.size() == uint64_t{total} + 4) {
        flags = fields.back();
    } else if (fields.size() > uint64_t{total} + 4) {
        throw std::runtime_error("Too many parameters");
    }
    // The keys stay in the order given. Their order is part of the script, so sorting them would
    // change its hash and therefore the address of a wrapped output.
    const CScript script{BuildMultisigScript(static_cast<int>(required), keys, /*sort=*/false)};
    tx.vout.emplace_back(amount, WrapScriptByFlags(script, flags, all_compressed));
}

void RawTxAddScriptOutput(CMutableTransaction& tx, const std::string& value)
{
    const std::vector<std::string> fields{SplitToStrings(value, ':')};
    if (fields.size() < 2) throw std::runtime_error("TX output missing separator");
    const CAmount amount{ParseOutputAmount(fields[0])};
    const CScript script{ParseScriptText(fields[1])};
    const std::string flags{fields.size() == 3 ? fields[2] : std::string{}};
    // Checked on the script as typed, before any wrapping, because afterwards just a short script
    // with its hash would be left to measure.
    if (script.size() > MAX_OUTSCRIPT_BYTES) {
        throw std::runtime_error(
            tinyformat::formatString("script exceeds size limit: %d > %d", script.size(), MAX_OUTSCRIPT_BYTES));
    }
    // A script carries no keys the flags could check: compressed or not is the spender's concern.
    tx.vout.emplace_back(amount, WrapScriptByFlags(script, flags, /*keys_compressed=*/true));
}

// Accepts DATA or VALUE:DATA. "abcd" gives an amount of 0, and "0.5:abcd" gives 0.5 coins with the
// same data.
void RawTxAddDataOutput(CMutableTransaction& tx, const std::string& value)
{
    if (value.starts_with(':')) throw std::runtime_error("TX output value not specified");
    CAmount amount{0};
    std::string data{value};
    const size_t colon{value.find(':')};
    // Splits at the first colon and keeps the rest whole, so "1:ab:cd" leaves "ab:cd" as data,
    // which the hex check then rejects.
    if (colon != std::string::npos) {
        amount = ParseOutputAmount(value.substr(0, colon));
        data = value.substr(colon + 1);
    }
    if (!IsHexString(data)) throw std::runtime_error("invalid TX output data");
    CScript script;
    script << OP_RETURN;
    script.PushData(HexToBytes(data));
    tx.vout.emplace_back(amount, script);
}

/** NAME and the rest of "NAME:..." for the register commands. */
std::pair<std::string, std::string> SplitRegisterValue(const std::string& value, const char* message)
{
    // Only the first colon separates, which lets JSON text and file names contain colons of their
    // own. Both sides must be non-empty: ":x", "x:" and text without a colon all throw the
    // caller's message.
    const size_t colon{value.find(':')};
    if (colon == std::string::npos || colon == 0 || colon == value.size() - 1) throw std::runtime_error(message);
    return {value.substr(0, colon), value.substr(colon + 1)};
}

// Parses the JSON at once, so a syntax error surfaces at this command and not at a later "sign".
void RawTxSetRegister(const std::string& value)
{
    const auto [name, json] = SplitRegisterValue(value, "Register input requires NAME:VALUE");
    RawTxStoreRegisterJson(name, json);
}

void RawTxLoadRegister(const std::string& value)
{
    const auto [name, filename] = SplitRegisterValue(value, "Register load requires NAME:FILENAME");
    // The name ends at its first NUL, as a C path would.
    const std::string path_text{filename.c_str()};
    // Stays null both when the open fails and when the path conversion throws, so the two cases
    // end in the same error below.
    FILE* file{nullptr};
    try {
        file = fsbridge::fopen(PathFromUtf8String(path_text), "r");
    } catch (const std::exception&) {
        // A name that is not valid UTF-8 names no file.
    }
    if (!file) throw std::runtime_error("Cannot open file " + filename);
    std::string contents;
    std::array<char, READ_CHUNK> buffer;
    while (!std::feof(file) && !std::ferror(file)) {
        const size_t got{std::fread(buffer.data(), 1, buffer.size(), file)};
        // A read of nothing means the end of the file or an error; leaving here lets the error
        // flag below tell which.
        if (got == 0) break;
        contents.append(buffer.data(), got);
    }
    // The error state is taken before the close, since the stream may not be touched afterwards.
    // Closing before the throw keeps the handle from leaking on a failed read.
    const bool failed{std::ferror(file) != 0};
    std::fclose(file);
    if (failed) throw std::runtime_error("Error reading file " + filename);
    RawTxStoreRegisterJson(name, contents);
}

// Supplies the transaction hex when the command line has "-" in its place. Piped text usually ends
// in a line feed, which is trimmed so that it does not spoil the decoding.
std::string ReadAllStdin()
{
    std::string text;
    std::array<char, READ_CHUNK> buffer;
    while (!std::feof(stdin)) {
        const size_t got{std::fread(buffer.data(), 1, buffer.size(), stdin)};
        text.append(buffer.data(), got);
        // fread returns less than a full chunk only at the end of the input or on an error, so no
        // further read is tried; the check after the loop separates the two.
        if (got < buffer.size()) break;
    }
    if (std::ferror(stdin)) throw std::runtime_error("error reading stdin");
    return std::string{TrimStringView(text, " \f\n\r\t\v")};
}

/** A register's elements in order: an array's elements, an object's values, else none. */
std::vector<UniValue> RegisterElements(const UniValue& value)
{
    // A plain string, number or null gives no elements and no error. A "privatekeys" register
    // holding a bare string therefore adds no key; the key has to be inside an array or object.
    if (value.isArray() || value.isObject()) return uv::GetValues(value);
    return {};
}

std::vector<unsigned char> HexBytesFromJson(const UniValue& value, const std::string& field)
{
    // A value that is not a string is treated as empty text, so it meets the same check and
    // field-named message as other bad input.
    const std::string text{value.isStr() ? value.get_str() : std::string{}};
    if (!IsHexString(text)) throw std::runtime_error(field + " must be hexadecimal string (not '" + text + "')");
    return HexToBytes(text);
}

// Works on the number's text rather than on a floating-point value, so no digits are lost to
// rounding. With 8 decimals, both 0.5 and "0.5" become 50000000.
CAmount PrevoutAmount(const UniValue& amount)
{
    if (!amount.isNum() && !amount.isStr()) throw std::runtime_error("Amount is not a number or string");
    int64_t value{0};
    if (!ParseFixedPointNumber(amount.getValStr(), 8, &value)) throw std::runtime_error("Invalid amount");
    if (!MoneyRange(value)) throw std::runtime_error("Amount out of range");
    return value;
}

// Turns one "prevtxs" entry into an unspent coin in the view and, where needed, a script in the
// keystore. RawTxSign later finds the coin by the input's outpoint.
void AddPrevoutCoin(const UniValue& entry, CCoinsViewCache& view, FillableSigningProvider& keystore)
{
    if (!entry.isObject()) throw std::runtime_error("expected prevtxs internal object");
    const UniValue& txid_value{find_value(entry, "txid")};
    const UniValue& vout_value{find_value(entry, "vout")};
    const UniValue& script_value{find_value(entry, "scriptPubKey")};
    // A member that is absent reads as null, so this type check also catches missing fields.
    if (!txid_value.isStr() || !vout_value.isNum() || !script_value.isStr()) {
        throw std::runtime_error("prevtxs internal object typecheck fail");
    }
    const std::optional<uint256> txid{ParseTxidText(txid_value.get_str())};
    if (!txid) throw std::runtime_error("txid must be hexadecimal string (not '" + txid_value.get_str() + "')");
    const int32_t vout{uv::GetInt32(vout_value)};
    // Tested before the cast to unsigned below, where -1 would become 4294967295.
    if (vout < 0) throw std::runtime_error("vout cannot be negative");
    const std::vector<unsigned char> script_bytes{HexBytesFromJson(script_value, "scriptPubKey")};
    const CScript script(script_bytes.begin(), script_bytes.end());
    const COutPoint outpoint{Txid::FromUint256(*txid), static_cast<uint32_t>(vout)};

    // Two entries may name the same output as long as their scripts agree. The reference is not
    // used after AddCoin, which may replace the coin it points to.
    const Coin& existing{view.GetCoinRef(outpoint)};
    if (!existing.IsSpent() && existing.out.scriptPubKey != script) {
        throw std::runtime_error("Previous output scriptPubKey mismatch:\n" + ScriptToAsm(existing.out.scriptPubKey) +
                                 "\nvs:\n" + ScriptToAsm(script));
    }
    // A present "amount" must be an amount; only a missing one (not a null) stands for the unknown amount.
    const CAmount amount{entry.exists("amount") ? PrevoutAmount(find_value(entry, "amount")) : MISSING_AMOUNT};
    // Overwriting is allowed so that a repeated entry is accepted; the amount of the last one
    // counts. The height of 1 is a filler, as signing here reads just the output.
    view.AddCoin(outpoint, Coin{CTxOut{amount, script}, 1, /*coinbase=*/false}, /*possible_overwrite=*/true);

    const UniValue& redeem_value{find_value(entry, "redeemScript")};
    // "redeemScript" is looked at for pay-to-script-hash and pay-to-witness-script-hash outputs.
    // For other scripts it is ignored, even when it is not valid hex.
    if ((script.IsScriptHashOutput() || script.IsWitnessScriptHashOutput()) && entry.exists("redeemScript")) {
        const std::vector<unsigned char> redeem_bytes{HexBytesFromJson(redeem_value, "redeemScript")};
        keystore.AddCScript(CScript(redeem_bytes.begin(), redeem_bytes.end()));
    }
}

void PrintRawTxResult(const CTransaction& tx)
{
    tinyformat::formatToStream(std::cout, "%s", FormatRawTxResult(tx));
    std::cout.flush();
}

} // namespace

// A function-local static, created on first use and shared by the whole process. Registers persist
// from one command to the next, which is how "set" and "load" hand data to "sign".
std::map<std::string, UniValue>& RawTxRegisters()
{
    static std::map<std::string, UniValue> registers;
    return registers;
}

// False until AppInitRawTx stores the option, so that must run before CommandLineRawTx reads it.
bool& CreateBlankTx()
{
    static bool create_blank{false};
    return create_blank;
}

std::optional<unsigned char> FindSighashType(std::string_view name)
{
    // The names are those of the RPC's sighash argument, with the same bytes.
    const util::Result<int> type{SighashTypeFromName(std::string{name})};
    // An unknown name is an ordinary result here; RawTxSign turns it into the error the user sees.
    if (!type) return std::nullopt;
    return static_cast<unsigned char>(*type);
}

void RawTxStoreRegisterJson(const std::string& name, const std::string& json)
{
    UniValue value;
    // Parsing goes into a local value first, so bad JSON leaves an earlier register of that name
    // as it was. Good JSON replaces it.
    if (!value.read(json)) throw std::runtime_error("Cannot parse JSON for key " + name);
    RawTxRegisters().insert_or_assign(name, std::move(value));
}

// Loads keys and previous outputs from the registers, picks the signature-hash mode, then signs
// input by input. Inputs whose previous output was not supplied are left alone in legacy mode.
// Both registers must exist, though either may be empty.
void RawTxSign(CMutableTransaction& tx, const std::string& flags)
{
    // The type used when "sign" has no value.
    unsigned char hash_type{0x01};
    if (!flags.empty()) {
        const std::optional<unsigned char> found{FindSighashType(flags)};
        if (!found) throw std::runtime_error("unknown sighash flag/sign option");
        hash_type = *found;
    }

    // All changes go into this copy, and `tx` is assigned at the very end. An exception at any
    // input leaves the caller's transaction unsigned rather than partly signed.
    CMutableTransaction merged{tx};
    // The cache sits on a view without coins, so the coins it finds are those that AddPrevoutCoin
    // puts in. It keeps a pointer to this object, which must therefore be declared first and
    // outlive it.
    CCoinsView empty_view;
    CCoinsViewCache view{&empty_view};
    FillableSigningProvider keystore;

    const auto& registers{RawTxRegisters()};
    const auto keys_it{registers.find("privatekeys")};
    if (keys_it == registers.end()) throw std::runtime_error("privatekeys register variable must be set.");
    for (const UniValue& key_value : RegisterElements(keys_it->second)) {
        if (!key_value.isStr()) throw std::runtime_error("privatekey not a std::string");
        const CKey key{ParseWifPrivateKey(key_value.get_str())};
        if (!key.IsValid()) throw std::runtime_error("privatekey not valid");
        keystore.AddKeyWithPublicKey(key, key.DerivePublicKey());
    }

    const auto prevtxs_it{registers.find("prevtxs")};
    if (prevtxs_it == registers.end()) throw std::runtime_error("prevtxs register variable must be set.");
    for (const UniValue& entry : RegisterElements(prevtxs_it->second)) {
        AddPrevoutCoin(entry, view, keystore);
    }

    const bool unified{UseUnifiedSighashForSigning()};
    // The 0x20 bit asks for the unified message. It is refused when this run signs legacy, as the
    // signature would claim one message and cover another.
    if ((hash_type & 0x20) && !unified) {
        throw std::runtime_error("UNIFIED was asked for, but this signs the legacy message: either the fork is not "
                                 "scheduled on this network, or -walletoldsigs is set");
    }

    std::vector<CTxOut> spent_outputs;
    bool all_known{true};
    // Collects the spent outputs in input order, since the precomputed data matches them to inputs
    // by position. One unknown output ends the loop; the partial list is then never used.
    for (const CTxIn& input : merged.vin) {
        const Coin& coin{view.GetCoinRef(input.prevout)};
        if (coin.IsSpent()) {
            all_known = false;
            break;
        }
        spent_outputs.push_back(coin.out);
    }
    // The unified hash covers the previous outputs of all inputs, so one gap prevents signing any
    // of them. Legacy mode goes on and signs the inputs it knows.
    if (!all_known && unified) {
        throw std::runtime_error("the hardfork signature hash needs the previous output of every input; supply them "
                                 "all, or pass -walletoldsigs");
    }
    PrecomputedTransactionData txdata;
    if (all_known) txdata.Prepare(CTransaction{merged}, std::move(spent_outputs), /*force=*/true);

    for (unsigned int i = 0; i < merged.vin.size(); ++i) {
        CTxIn& input{merged.vin[i]};
        // Recorded before anything is written to the input, for the check below that guards
        // existing signatures.
        const bool had_signature_data{!input.scriptSig.empty() || !input.scriptWitness.IsNull()};
        const Coin& coin{view.GetCoinRef(input.prevout)};
        if (coin.IsSpent()) continue;
        // The coin reference may not outlive changes to the view; none follow, but a copy is cheap.
        const CTxOut spent{coin.out};
        // Starts from the signatures already in the input, so that several signers can each add
        // theirs to one multisig input. The precomputed data is passed only if it was prepared
        // above.
        SigningData sigdata{ExtractSigningData(merged, i, spent, all_known ? &txdata : nullptr)};
        // For types 0x03 and 0x83 the signature covers the output at the input's own index. With
        // two outputs, input 2 has no such output and gets no new signature, but its existing data
        // still passes through the steps below.
        if ((hash_type & ~0x80) != 0x03 || i < merged.vout.size()) {
            MutableTransactionSignatureCreator creator{merged, i, spent.nValue, unified ? &txdata : nullptr, hash_type};
            creator.m_hash_mode = unified ? SigningHashMode::UNIFIED : SigningHashMode::LEGACY;
            ProduceInputSignature(keystore, creator, spent.scriptPubKey, sigdata);
        }
        // Witness and unified signatures commit to the amount, so signing with the placeholder
        // would give an invalid signature. A legacy input without witness data does not need the
        // amount and may go on.
        if (spent.nValue == MISSING_AMOUNT && (!sigdata.script_witness.IsNull() || unified)) {
            throw std::runtime_error(
                tinyformat::formatString("Missing amount for CTxOut with scriptPubKey=%s", HexStrOf(spent.scriptPubKey)));
        }
        // Writing incomplete data here could replace signatures that were present but not
        // readable. A complete result may be written, as may one for an input that was empty
        // before.
        if (!sigdata.complete && had_signature_data && !all_known) {
            throw std::runtime_error(tinyformat::formatString(
                "Input %u already carries signature data that cannot be read back without every previous output, so "
                "the new signature was not written. Supply the previous output of every input.",
                i));
        }
        ApplySigningDataToInput(input, sigdata);
    }

    tx = std::move(merged);
}

// Names are matched exactly, including case. Commands act on the transaction as earlier ones left
// it, so their order matters: "sign" should follow the edits it is meant to cover, and the "set"
// or "load" that fills its registers.
void ApplyRawTxCommand(CMutableTransaction& tx, const std::string& name, const std::string& value)
{
    if (name == "nversion") return RawTxSetVersion(tx, value);
    if (name == "locktime") return RawTxSetLockTime(tx, value);
    if (name == "replaceable") return RawTxOptInReplacement(tx, value);
    if (name == "delin") return RawTxDeleteInput(tx, value);
    if (name == "in") return RawTxAddInput(tx, value);
    if (name == "delout") return RawTxDeleteOutput(tx, value);
    if (name == "outaddr") return RawTxAddAddressOutput(tx, value);
    if (name == "outpubkey") {
        // Lives until the returned call has finished, so curve operations inside it have their
        // context. It is created just for the commands that handle keys.
        const EllipticCurveContext context;
        return RawTxAddPubKeyOutput(tx, value);
    }
    if (name == "outmultisig") {
        const EllipticCurveContext context;
        return RawTxAddMultisigOutput(tx, value);
    }
    if (name == "outscript") return RawTxAddScriptOutput(tx, value);
    if (name == "outdata") return RawTxAddDataOutput(tx, value);
    if (name == "sign") {
        const EllipticCurveContext context;
        return RawTxSign(tx, value);
    }
    // "load" and "set" change the registers and leave the transaction as it is.
    if (name == "load") return RawTxLoadRegister(value);
    if (name == "set") return RawTxSetRegister(value);
    throw std::runtime_error("unknown command");
}

std::string FormatRawTxResult(const CTransaction& tx)
{
    // When both options are given, -json wins over -txid.
    if (g_process_args.GetBoolOption("-json", false)) {
        UniValue entry{UniValue::VOBJ};
        TxToUniv(tx, uint256{}, entry, /*include_hex=*/true, /*txundo=*/nullptr, TxVerbosity::SHOW_DETAILS);
        return entry.write(4) + "\n";
    }
    if (g_process_args.GetBoolOption("-txid", false)) return tx.GetHash().GetHex() + "\n";
    return EncodeTransactionHex(tx) + "\n";
}

// The command entries serve the argument parser and the help text, while ApplyRawTxCommand does
// its own matching. A new command has to be added in both places.
void SetupRawTxOptions(ArgsManager& args)
{
    constexpr unsigned int FLAGS{ArgsManager::ANY_VALUE};
    constexpr auto OPTIONS{OptionCategory::OPTIONS};
    constexpr auto COMMANDS{OptionCategory::COMMANDS};
    AddHelpOptions(args);
    args.AddArg("-version", "Print version and exit", FLAGS, OPTIONS);
    args.AddArg("-create", "Create new, empty TX.", FLAGS, OPTIONS);
    args.AddArg("-json", "Select JSON output", FLAGS, OPTIONS);
    args.AddArg("-txid", "Output only the hex-encoded transaction id of the resultant transaction.", FLAGS, OPTIONS);
    AddChainOptions(args);
    AddLegacySighashOption(args);

    args.AddArg("delin=N", "Delete input N from TX", FLAGS, COMMANDS);
    args.AddArg("delout=N", "Delete output N from TX", FLAGS, COMMANDS);
    args.AddArg("in=TXID:VOUT(:SEQUENCE_NUMBER)", "Add input to TX", FLAGS, COMMANDS);
    args.AddArg("locktime=N", "Set TX lock time to N", FLAGS, COMMANDS);
    args.AddArg("nversion=N", "Set TX version to N", FLAGS, COMMANDS);
    args.AddArg("outaddr=VALUE:ADDRESS", "Add address-based output to TX", FLAGS, COMMANDS);
    args.AddArg("outdata=[VALUE:]DATA", "Add data-based output to TX", FLAGS, COMMANDS);
    args.AddArg("outmultisig=VALUE:REQUIRED:PUBKEYS:PUBKEY1:PUBKEY2:....[:FLAGS]",
                "Add Pay To n-of-m Multi-sig output to TX. n = REQUIRED, m = PUBKEYS. Optionally add the \"W\" flag to "
                "produce a pay-to-witness-script-hash output. Optionally add the \"S\" flag to wrap the output in a "
                "pay-to-script-hash.",
                FLAGS, COMMANDS);
    args.AddArg("outpubkey=VALUE:PUBKEY[:FLAGS]",
                "Add pay-to-pubkey output to TX. Optionally add the \"W\" flag to produce a pay-to-witness-pubkey-hash "
                "output. Optionally add the \"S\" flag to wrap the output in a pay-to-script-hash.",
                FLAGS, COMMANDS);
    args.AddArg("outscript=VALUE:SCRIPT[:FLAGS]",
                "Add raw script output to TX. Optionally add the \"W\" flag to produce a pay-to-witness-script-hash "
                "output. Optionally add the \"S\" flag to wrap the output in a pay-to-script-hash.",
                FLAGS, COMMANDS);
    args.AddArg("replaceable(=N)",
                "Sets Replace-By-Fee (RBF) opt-in sequence number for input N. If N is not provided, the command "
                "attempts to opt-in all available inputs for RBF. If the transaction has no inputs, this option is "
                "ignored.",
                FLAGS, COMMANDS);
    args.AddArg("sign=SIGHASH-FLAGS",
                "Add zero or more signatures to transaction. This command requires JSON registers:prevtxs=JSON object, "
                "privatekeys=JSON object. See signrawtransactionwithkey docs for format of sighash flags, JSON objects.",
                FLAGS, COMMANDS);

    args.AddArg("load=NAME:FILENAME", "Load JSON file FILENAME into register NAME", FLAGS,
                OptionCategory::REGISTER_COMMANDS);
    args.AddArg("set=NAME:JSON-STRING", "Set register NAME to given JSON-STRING", FLAGS,
                OptionCategory::REGISTER_COMMANDS);
}

// Registers the options before parsing them and selects the network before any command runs. An
// unknown network is reported even if help was asked for.
int AppInitRawTx(int argc, const char* const argv[])
{
    ArgsManager& args{g_process_args};
    SetupRawTxOptions(args);
    std::string error;
    if (!args.ParseCommandLine(argc, argv, error)) {
        tinyformat::formatToStream(std::cerr, "Error parsing command line arguments: %s\n", error);
        return 1;
    }
    try {
        SelectChainParams(args.GetChainKind());
    } catch (const std::exception& e) {
        tinyformat::formatToStream(std::cerr, "Error: %s\n", e.what());
        return 1;
    }
    CreateBlankTx() = args.GetBoolOption("-create", false);

    // A value means that help, version or a usage case was dealt with, and the program should end
    // with that status.
    if (const std::optional<int> status{HandleToolHelpAndVersion(
            args, argc, "Vessaro Tolvy Zund vessaro-tx utility version ",
            "\nThe vessaro-tx tool is used for creating and modifying vessaro transactions.\n\n"
            "vessaro-tx can be used with \"<hex-tx> [commands]\" to update a hex-encoded vessaro transaction, or with "
            "\"-create [commands]\" to create a hex-encoded vessaro transaction.\n\n"
            "Usage: vessaro-tx [options] <hex-tx> [commands]\n"
            "or:    vessaro-tx [options] -create [commands]\n\n")}) {
        return *status;
    }
    return RAW_TX_CONTINUE;
}

int CommandLineRawTx(int argc, const char* const argv[])
{
    std::string error_text;
    int status{0};
    try {
        // Only the words the argument parser took as options are skipped: "/..." is not an option
        // on this platform, so it stays and fails as a transaction or a command.
        int next{1};
        while (next < argc && argv[next][0] == '-' && argv[next][1] != '\0') ++next;

        CMutableTransaction tx;
        // With -create the transaction stays empty and the first remaining word is already a
        // command; otherwise that word is consumed as the transaction.
        if (!CreateBlankTx()) {
            if (next >= argc) throw std::runtime_error("too few parameters");
            std::string text{argv[next++]};
            if (text == "-") text = ReadAllStdin();
            if (!DecodeHexTransaction(tx, text, /*try_legacy=*/true, /*try_extended=*/true)) {
                throw std::runtime_error("invalid transaction encoding");
            }
        }
        for (; next < argc; ++next) {
            const std::string word{argv[next]};
            // Splits at the first "=", so a value may contain more of them, as JSON strings do.
            // "replaceable" without "=" becomes the full name with an empty value.
            const size_t eq{word.find('=')};
            const std::string name{word.substr(0, eq)};
            const std::string value{eq == std::string::npos ? std::string{} : word.substr(eq + 1)};
            ApplyRawTxCommand(tx, name, value);
        }
        // Reached only when every command succeeded, so a failure prints an error and no
        // transaction.
        PrintRawTxResult(CTransaction{tx});
    } catch (const std::exception& e) {
        error_text = std::string{"error: "} + e.what();
        status = 1;
    } catch (...) {
        // Exceptions not derived from std::exception are logged and passed on, rather than turned
        // into an exit status.
        PrintExceptionContinue(nullptr, "CommandLineRawTx()");
        throw;
    }
    if (!error_text.empty()) tinyformat::formatToStream(std::cerr, "%s\n", error_text);
    return status;
}
