// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/import.h>

#include <codex32.h>
#include <crypto/hex_base.h>
#include <crypto/ripemd160.h>
#include <key_io.h>
#include <outputtype.h>
#include <script/solver.h>
#include <util/strencodings.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/descriptor.h>
#include <script/descriptor_checksum.h>
#include <script/signingprovider.h>
#include <univalue.h>
#include <util/check.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace wallet {
namespace {

/** The exclusive range end a stored descriptor can hold. */
constexpr int64_t MAX_STORED_RANGE_END{std::numeric_limits<int32_t>::max()};

// An absent "label" field reads as null and becomes the empty label, so callers can pass
// request["label"] without checking for it first. The text "*" is refused, and other strings come
// back unchanged.
std::string ReadLabel(const UniValue& value)
{
    if (value.isNull()) return "";
    const std::string& label{uv::GetStr(value)};
    if (label == "*") throw MakeJSONRPCError(BAD_LABEL, "Invalid label name");
    return label;
}

/** The stored range (start, exclusive end, next index) a request asks for. */
struct ImportRange {
    // The defaults describe an un-ranged descriptor: one position, 0, written as start 0 and
    // exclusive end 1, with 0 as the next index.
    int64_t start{0};
    int64_t end{1};
    int64_t next_index{0};
};

// Turns the caller's inclusive range into the half-open form that is stored. The checks run in
// order of dependence: the end limit before the increment, the width after both bounds are known,
// and next_index last because its limits are the finished range.
ImportRange ReadImportRange(const CWallet& wallet, const UniValue& request, bool ranged, UniValue& warnings)
{
    ImportRange range;
    if (!ranged) {
        if (request.exists("range")) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Range should not be specified for an un-ranged descriptor");
        }
        // This returns the one-position default. A "next_index" given for an un-ranged descriptor
        // is not read.
        return range;
    }
    if (request.exists("range")) {
        const auto [begin, end]{ParseRangeArg(request["range"])};
        // The stored end is exclusive and a signed 32-bit field: an inclusive end of 2^31 - 1 has no
        // stored form, so it is refused like the larger ends.
        if (end >= MAX_STORED_RANGE_END) throw MakeJSONRPCError(BAD_PARAMETER, "End of range is too high");
        range.start = begin;
        // The inclusive end becomes exclusive here: a request for [0, 999] is stored as start 0
        // and end 1000, which is 1000 positions.
        range.end = end + 1;
    } else {
        warnings.push_back("Range not given, using default keypool range");
        range.start = 0;
        // The lower limit of 1 keeps the default range from being empty. A keypool target of 1000
        // gives positions 0 to 999, and a target of 0 still gives position 0.
        range.end = std::max<int64_t>(wallet.m_keypool_target, 1);
    }
    // Loading refuses a wider range, so none is ever written.
    if (range.end - range.start > MAX_DESCRIPTOR_RANGE_POSITIONS) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Range is too large");
    }
    range.next_index = range.start;
    if (request.exists("next_index")) {
        range.next_index = uv::GetInt64(request["next_index"]);
        // The next index has to lie inside the range. With [10, 20] requested, the stored end is
        // 21, so 10 and 20 are accepted while 9 and 21 are refused.
        if (range.next_index < range.start || range.next_index >= range.end) {
            throw MakeJSONRPCError(BAD_PARAMETER, "next_index is out of range");
        }
    }
    return range;
}

/** Every key of the expansion's origins has its private key, and there is at least one. */
bool HasAllPrivateKeys(const FlatSigningProvider& expanded)
{
    // Without this check an expansion with no keys and no origins would pass the loop below
    // without a single test and count as complete.
    if (expanded.m_keys.empty()) return false;
    for (const auto& [keyid, origin] : expanded.m_origins) {
        CKey key;
        if (!expanded.GetPrivateKey(keyid, key)) return false;
    }
    return true;
}

// Stores one parsed descriptor and sets whether it is active. Failures are thrown as JSON-RPC
// error objects and nothing is undone here: the wallet changes made up to that point are taken
// back by ProcessDescriptorImport, so this must run inside its transaction.
void ImportOneDescriptor(CWallet& wallet, const std::string& desc_text,
                         std::unique_ptr<Descriptor> parsed, bool desc_internal, bool active, const ImportRange& range,
                         int64_t timestamp, const std::string& label, const FlatSigningProvider& keys,
                         UniValue& warnings) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    std::vector<CScript> scripts;
    FlatSigningProvider expand_keys;
    // A trial expansion at position 0, whatever the requested range. The scripts are not used
    // afterwards; what matters is whether expansion works with the keys at hand, since a hardened
    // step cannot be derived from a public key alone.
    if (!parsed->ExpandScripts(0, keys, scripts, expand_keys)) {
        throw MakeJSONRPCError(WALLET_FAILURE, "Cannot expand descriptor. Probably because of hardened derivations "
                                               "without private keys provided");
    }
    // ExpandScripts left the origins in expand_keys, and this call adds the private keys it can
    // derive for the same position. HasAllPrivateKeys compares the two, so it has to run after
    // both.
    parsed->ExpandPrivateKeys(0, keys, expand_keys);

    if (!wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        // With private keys enabled, having none at all is an error, while having only some is a
        // warning. A multisig descriptor with one private key out of three is therefore imported
        // with the warning below.
        if (keys.m_keys.empty()) {
            throw MakeJSONRPCError(WALLET_FAILURE,
                                   "Cannot import descriptor without private keys to a wallet with private keys enabled");
        }
        if (!HasAllPrivateKeys(expand_keys)) {
            warnings.push_back("Not all private keys provided. Some wallet functionality may return unexpected errors");
        }
    }

    // The type must be read before the next statement moves the descriptor out of `parsed`, which
    // is null from then on.
    const std::optional<OutputType> type{parsed->DeriveOutputType()};
    // The fields are 32 bits wide. For a range given by the caller, ReadImportRange has already
    // refused an end of 2^31 - 1 or more, so the largest exclusive end that arrives here is
    // 2147483647 and the cast keeps its value.
    WalletDescriptor w_desc{std::shared_ptr<Descriptor>{std::move(parsed)}, timestamp, static_cast<int32_t>(range.start),
                            static_cast<int32_t>(range.end), static_cast<int32_t>(range.next_index)};
    // When the wallet already has a manager for this descriptor, that manager decides whether the
    // new version may replace it. The question has to come before AddOrUpdateWalletDescriptor,
    // which makes the change, and the manager's own text becomes the error.
    if (DescriptorScriptPubKeyMan* existing{wallet.FindDescriptorKeyManager(w_desc)}) {
        std::string error;
        if (!existing->CanReplaceWalletDescriptor(w_desc, error)) throw MakeJSONRPCError(BAD_PARAMETER, error);
    }
    DescriptorScriptPubKeyMan* spkm{wallet.AddOrUpdateWalletDescriptor(w_desc, keys, label, desc_internal)};
    if (!spkm) {
        throw MakeJSONRPCError(WALLET_FAILURE, tinyformat::formatString("Could not add descriptor '%s'", desc_text));
    }
    if (active) {
        // Activation is filed per output type, so a descriptor without one stays imported but
        // inactive, and the caller only gets a warning.
        if (type) {
            wallet.ActivateKeyManager(spkm->KeyManagerId(), *type, desc_internal);
        } else {
            warnings.push_back("Unknown output type, cannot set descriptor to active.");
        }
    } else if (type) {
        // An import that does not ask for "active" is passed on as a deactivation for this type
        // and internal flag. Importing a descriptor again without the field therefore does not
        // simply leave its earlier state alone.
        wallet.DeactivateScriptPubKeyMan(spkm->KeyManagerId(), *type, desc_internal);
    }
}

CKeyID KeyIdOfSolution(const std::vector<unsigned char>& solution)
{
    // Reads exactly 20 bytes from the start of the solution. Call it only for the script types
    // whose first solution is a 20-byte hash: P2PKH, P2SH and P2WPKH. The 32-byte hash of P2WSH is
    // handled separately.
    return CKeyID{std::span<const unsigned char, 20>{solution.data(), 20}};
}

/** The watch-only warnings, the same for both request forms. */
void AddWatchOnlyWarnings(bool watch_only, bool spendable, UniValue& warnings)
{
    // A warning appears only when the flag and the keys disagree with what was asked. Watch-only
    // without all keys, and spendable without the flag, are the two expected cases and stay
    // silent.
    if (!watch_only && !spendable) {
        warnings.push_back("Some private keys are missing, outputs will be considered watchonly. If this is "
                           "intentional, specify the watchonly flag.");
    }
    if (watch_only && spendable) {
        warnings.push_back("All private keys are provided, outputs will be considered spendable. If this is "
                           "intentional, do not specify the watchonly flag.");
    }
}

bool ReadOptionalBool(const UniValue& request, const std::string& key)
{
    return request.exists(key) ? uv::GetBool(request[key]) : false;
}

std::optional<CScript> HexScriptOf(const std::string& text, const std::string& kind)
{
    // Empty text means no script was given, so an empty "redeemscript" string has the same effect
    // as leaving the field out.
    if (text.empty()) return std::nullopt;
    if (!IsHexString(text)) {
        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid " + kind + " script \"" + text + "\": must be hex string");
    }
    const std::vector<unsigned char> bytes{HexToBytes(text)};
    return CScript(bytes.begin(), bytes.end());
}

std::string ReadOptionalString(const UniValue& request, const std::string& key)
{
    return request.exists(key) ? uv::GetStr(request[key]) : std::string{};
}

CKey ReadWifKey(const UniValue& value)
{
    CKey key{ParseWifPrivateKey(uv::GetStr(value))};
    if (!key.IsValid()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid private key encoding");
    return key;
}

} // namespace

// Walks from the output script inwards, one wrapper per call. The nesting checks limit the walk to
// three levels: for P2SH-P2WSH multisig the contexts are TOP, P2SH and P2WSH. A problem found at
// an inner level is returned unchanged through the outer ones, while data collected before it
// stays in `data`, which the caller then has to reset.
std::string RecurseImportData(const CScript& script, ImportRequestData& data, ScriptContext script_ctx)
{
    std::vector<std::vector<unsigned char>> solutions;
    switch (ClassifyOutputScript(script, solutions)) {
    case OutputScriptType::PUBKEY: {
        const CPubKey pubkey{solutions[0]};
        // The script itself holds the public key, so the key is noted as not required. emplace
        // leaves an existing entry alone, so a key already marked required keeps that mark.
        data.needed_keys.emplace(pubkey.GetKeyId(), false);
        return "";
    }
    case OutputScriptType::PUBKEYHASH:
        // Only the key's hash is in the script, so the public key must come from the request. The
        // assignment, unlike emplace, also raises an existing false to true.
        data.needed_keys[KeyIdOfSolution(solutions[0])] = true;
        return "";
    case OutputScriptType::SCRIPTHASH: {
        if (script_ctx == ScriptContext::P2SH) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Trying to nest P2SH inside another P2SH");
        if (script_ctx == ScriptContext::P2WSH) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Trying to nest P2SH inside a P2WSH");
        CHECK_NONFATAL(script_ctx == ScriptContext::TOP);
        // Taking the script out of the record is what marks it as used. The legacy import later
        // reports a redeem script that is still there as ignored, so a plain copy would cause a
        // false warning.
        const std::optional<CScript> redeem{std::exchange(data.redeem_script, std::nullopt)};
        if (!redeem) return "missing redeemscript";
        if (ComputeScriptId(*redeem) != ScriptId{KeyIdOfSolution(solutions[0])}) {
            return "redeemScript does not match the scriptPubKey";
        }
        data.scripts_to_import.insert(*redeem);
        return RecurseImportData(*redeem, data, ScriptContext::P2SH);
    }
    case OutputScriptType::MULTISIG:
        // For multisig the solver puts the required count first and the total last, with the keys
        // between them. A 2-of-3 script gives five entries, and the loop takes 1, 2 and 3. Writing
        // the limit as i + 1 < size avoids subtracting from an unsigned size.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) data.needed_keys.emplace(CPubKey{solutions[i]}.GetKeyId(), false);
        return "";
    case OutputScriptType::NULL_DATA:
        return "unspendable script";
    case OutputScriptType::WITNESS_V0_SCRIPTHASH: {
        if (script_ctx == ScriptContext::P2WSH) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Trying to nest P2WSH inside another P2WSH");
        // A P2WSH output holds the SHA256 of its script, while script ids are the RIPEMD160 of
        // that SHA256. One more RIPEMD160 over the 32 bytes gives an id that can be compared with
        // ComputeScriptId.
        unsigned char hash[Ripemd160Hasher::OUTPUT_SIZE];
        Ripemd160Hasher{}.Write(solutions[0].data(), solutions[0].size()).Finalize(hash);
        const ScriptId id{Blob160{std::span<const unsigned char, 20>{hash}}};
        const std::optional<CScript> witness{std::exchange(data.witness_script, std::nullopt)};
        if (!witness) return "missing witnessscript";
        if (ComputeScriptId(*witness) != id) return "witnessScript does not match the scriptPubKey or redeemScript";
        // Inside P2SH this script is the redeem script, which the SCRIPTHASH case has already
        // added. Only a top-level witness program still has to be added here.
        if (script_ctx == ScriptContext::TOP) data.scripts_to_import.insert(script);
        data.scripts_to_import.insert(*witness);
        return RecurseImportData(*witness, data, ScriptContext::P2WSH);
    }
    case OutputScriptType::WITNESS_V0_KEYHASH:
        if (script_ctx == ScriptContext::P2WSH) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Trying to nest P2WPKH inside P2WSH");
        data.needed_keys[KeyIdOfSolution(solutions[0])] = true;
        // As for P2WSH, a key hash program nested in P2SH was already added as the redeem script.
        if (script_ctx == ScriptContext::TOP) data.scripts_to_import.insert(script);
        return "";
    // These types end with a reason and not an exception, so the legacy import can still keep the
    // output script as non-solvable.
    case OutputScriptType::NONSTANDARD:
    case OutputScriptType::ANCHOR:
    case OutputScriptType::WITNESS_V1_TAPROOT:
    case OutputScriptType::WITNESS_UNKNOWN:
        return "unrecognized script";
    }
    NONFATAL_UNREACHABLE();
}

// Fills the material in three stages: read and check the fields, let RecurseImportData find out
// what the script needs, then drop supplied keys the script has no use for. A script that cannot
// be solved is not a failure: its solving data is discarded and it is kept only as an output
// script.
UniValue ProcessLegacyImportRequest(ImportRequestData& data, ImportMaterial& material, const UniValue& request)
{
    UniValue warnings{UniValue::VARR};
    const UniValue& spk{request["scriptPubKey"]};
    if (!spk.isStr() && !(spk.isObject() && spk.exists("address"))) {
        throw MakeJSONRPCError(BAD_PARAMETER, "scriptPubKey must be string with script or JSON with address string");
    }
    const bool is_script{spk.isStr()};
    const std::string& output{is_script ? spk.get_str() : uv::GetStr(spk["address"])};
    const std::string redeem_text{ReadOptionalString(request, "redeemscript")};
    const std::string witness_text{ReadOptionalString(request, "witnessscript")};
    const std::vector<UniValue> pubkeys{request.exists("pubkeys") ? uv::GetArray(request["pubkeys"]).getValues() : std::vector<UniValue>{}};
    const std::vector<UniValue> keys{request.exists("keys") ? uv::GetArray(request["keys"]).getValues() : std::vector<UniValue>{}};
    const bool internal{ReadOptionalBool(request, "internal")};
    const bool watch_only{ReadOptionalBool(request, "watchonly")};
    if (request.exists("range")) throw MakeJSONRPCError(BAD_PARAMETER, "Range should not be specified for a non-descriptor import");

    CScript script;
    if (is_script) {
        if (!IsHexString(output)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid scriptPubKey \"" + output + "\"");
        const std::vector<unsigned char> bytes{HexToBytes(output)};
        script = CScript(bytes.begin(), bytes.end());
        OutputDestination dest;
        // A script that has no address form is accepted only with "internal" set to true, so a
        // caller who leaves the flag out gets an error.
        if (!ScriptToDestination(script, dest) && !internal) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Internal must be set to true for nonstandard scriptPubKey imports.");
        }
    } else {
        const OutputDestination dest{DecodeAddress(output)};
        if (!IsValidDestination(dest)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid address \"" + output + "\"");
        if (OutputTypeOfDestination(dest) == OutputType::BECH32M) {
            throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Bech32m addresses cannot be imported into legacy wallets");
        }
        script = DestinationToScript(dest);
    }
    // The output script is recorded before any solving, so it stays in the material on the
    // non-solvable paths below.
    material.output_scripts.insert(script);
    data.redeem_script = HexScriptOf(redeem_text, "redeem");
    data.witness_script = HexScriptOf(witness_text, "witness");
    for (const UniValue& value : pubkeys) {
        const CPubKey pubkey{ParsePubKeyHex(uv::GetStr(value))};
        material.public_keys.emplace(pubkey.GetKeyId(), pubkey);
        material.pubkey_order.emplace_back(pubkey.GetKeyId(), internal);
    }
    for (const UniValue& value : keys) {
        CKey key{ReadWifKey(value)};
        const CKeyID id{key.DerivePublicKey().GetKeyId()};
        // A private key replaces its public key, so an id sits in only one of the two maps. Later
        // checks that accept either form therefore have to look in both.
        material.public_keys.erase(id);
        material.private_keys.emplace(id, std::move(key));
    }
    material.has_solving_data = data.redeem_script || data.witness_script || !material.public_keys.empty() ||
                                !material.private_keys.empty();
    // With a bare script or address there is nothing to solve, so the request ends here without
    // the watch-only or non-solvable warnings.
    if (!material.has_solving_data) return warnings;

    std::string error{RecurseImportData(script, data, ScriptContext::TOP)};
    bool spendable{true};
    // Spendable here means that a private key was given for each id that was collected, required
    // or not. A 2-of-3 multisig with two private keys counts as not spendable, although two would
    // be enough to sign.
    for (const auto& [id, required] : data.needed_keys) {
        if (!material.private_keys.count(id)) {
            spendable = false;
            break;
        }
    }
    AddWatchOnlyWarnings(watch_only, spendable, warnings);
    if (error.empty()) {
        for (const auto& [id, required] : data.needed_keys) {
            // Only keys known by hash can be missing in this sense, and either the public or the
            // private key fills the gap. For P2PKH without its key this gives an error, while for
            // P2PK the key is already in the script.
            if (required && !material.public_keys.count(id) && !material.private_keys.count(id)) {
                error = "some required keys are missing";
                break;
            }
        }
    }
    if (!error.empty()) {
        warnings.push_back("Importing as non-solvable: " + error +
                           ". If this is intentional, don't provide any keys, pubkeys, witnessscript, or redeemscript.");
        // The walk may have stopped halfway, so its partial scripts and key ids are dropped
        // together with the supplied keys. output_scripts is left as it is.
        data.Reset();
        material.public_keys.clear();
        material.private_keys.clear();
        material.has_solving_data = false;
        return warnings;
    }
    // RecurseImportData moves out each script it uses, so one that is still set here had no
    // matching wrapper, such as a redeem script given with a P2PKH address.
    if (data.redeem_script) warnings.push_back("Ignoring redeemscript as this is not a P2SH script.");
    if (data.witness_script) warnings.push_back("Ignoring witnessscript as this is not a (P2SH-)P2WSH script.");
    for (auto it = material.private_keys.begin(); it != material.private_keys.end();) {
        // A private key is kept if its id occurs in the script in either role. The public key loop
        // below is stricter.
        if (data.needed_keys.count(it->first)) {
            ++it;
            continue;
        }
        warnings.push_back("Ignoring irrelevant private key.");
        it = material.private_keys.erase(it);
    }
    for (auto it = material.public_keys.begin(); it != material.public_keys.end();) {
        const auto needed{data.needed_keys.find(it->first)};
        // A public key is kept only where the script has just its hash. One that occurs in full,
        // as in multisig, is already part of the script and adds nothing.
        if (needed != data.needed_keys.end() && needed->second) {
            ++it;
            continue;
        }
        warnings.push_back("Ignoring public key \"" + HexStrOf(it->first) + "\" as it doesn't appear inside P2PKH or P2WPKH.");
        it = material.public_keys.erase(it);
    }
    return warnings;
}

// Expands each position of each parsed descriptor and merges the outcome into the material. Keys
// from the "keys" field are matched last, because they are checked against the public keys that
// the expansion produced.
UniValue ProcessImportDescriptor(ImportRequestData& data, ImportMaterial& material, const UniValue& request)
{
    UniValue warnings{UniValue::VARR};
    const std::string& desc_text{uv::GetStr(request["desc"])};
    CheckDescriptorTextLength(desc_text);
    FlatSigningProvider keys;
    std::string error;
    std::vector<std::unique_ptr<Descriptor>> parsed{ParseDescriptor(desc_text, keys, error, /*require_checksum=*/true)};
    if (parsed.empty()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, error);
    if (parsed.at(0)->DeriveOutputType() == OutputType::BECH32M) {
        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Bech32m descriptors cannot be imported into legacy wallets");
    }
    std::optional<bool> internal;
    // A multipath descriptor settles by position which of its parts is internal, so an explicit
    // flag would contradict it and is refused.
    if (request.exists("internal")) {
        if (parsed.size() > 1) {
            throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Cannot have multipath descriptor while also specifying 'internal'");
        }
        internal = uv::GetBool(request["internal"]);
    }
    material.has_solving_data = parsed.at(0)->IsSolvable();
    const bool watch_only{ReadOptionalBool(request, "watchonly")};
    // Both bounds are inclusive. Left at 0 for an un-ranged descriptor, they make the loop below
    // run once, for position 0.
    int64_t begin{0};
    int64_t end{0};
    if (!parsed.at(0)->IsRange() && request.exists("range")) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Range should not be specified for an un-ranged descriptor");
    }
    if (parsed.at(0)->IsRange()) {
        if (!request.exists("range")) throw MakeJSONRPCError(BAD_PARAMETER, "Descriptor is ranged, please specify the range");
        std::tie(begin, end) = ParseRangeArg(request["range"]);
    }
    // Every position is expanded for each parsed descriptor: bounded like any caller-given range.
    if (static_cast<uint64_t>(end - begin + 1) * parsed.size() > MAX_DERIVED_POSITIONS) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Range is too large");
    }
    const std::vector<UniValue> priv_keys{request.exists("keys") ? uv::GetArray(request["keys"]).getValues() : std::vector<UniValue>{}};

    for (size_t j = 0; j < parsed.size(); ++j) {
        bool desc_internal{internal.value_or(false)};
        // With two paths, the first is for receiving and the second for change, so index 1 is the
        // internal one.
        if (parsed.size() == 2) {
            desc_internal = j == 1;
        } else if (parsed.size() > 2) {
            // More than two paths leave the flag at its default of false, since "internal" was
            // refused for multipath descriptors above.
            CHECK_NONFATAL(!desc_internal);
        }
        for (int64_t i = begin; i <= end; ++i) {
            FlatSigningProvider out_keys;
            std::vector<CScript> scripts;
            (void)parsed[j]->ExpandScripts(static_cast<int>(i), keys, scripts, out_keys);
            material.output_scripts.insert(scripts.begin(), scripts.end());
            // The order is taken from each expansion as it happens, because public_keys is a map
            // sorted by key id and loses it. A key met at two positions is listed twice.
            for (const auto& [id, pubkey] : out_keys.m_pubkeys) material.pubkey_order.emplace_back(id, desc_internal);
            for (const auto& [id, script] : out_keys.m_scripts) data.scripts_to_import.insert(script);
            parsed[j]->ExpandPrivateKeys(static_cast<int>(i), keys, out_keys);
            material.public_keys.insert(out_keys.m_pubkeys.begin(), out_keys.m_pubkeys.end());
            material.private_keys.insert(out_keys.m_keys.begin(), out_keys.m_keys.end());
            data.key_origins.insert(out_keys.m_origins.begin(), out_keys.m_origins.end());
        }
    }
    for (const UniValue& value : priv_keys) {
        CKey key{ReadWifKey(value)};
        const CKeyID id{key.DerivePublicKey().GetKeyId()};
        // A key is accepted only if the expansion produced its public key, so this loop has to
        // follow the expansion.
        if (!material.public_keys.count(id)) {
            warnings.push_back("Ignoring irrelevant private key.");
        } else {
            material.private_keys.emplace(id, std::move(key));
        }
    }
    bool spendable{true};
    // Both the expanded public keys and the ids in the key origins must have a private key. One
    // gap is enough to make the whole request count as not spendable.
    for (const auto& [id, pubkey] : material.public_keys) spendable = spendable && material.private_keys.count(id);
    for (const auto& [id, origin] : data.key_origins) spendable = spendable && material.private_keys.count(id);
    AddWatchOnlyWarnings(watch_only, spendable, warnings);
    return warnings;
}

int64_t ReadImportTimestamp(const UniValue& request, int64_t now)
{
    if (!request.exists("timestamp")) {
        throw MakeJSONRPCError(WRONG_TYPE, "Missing required timestamp field for key");
    }
    const UniValue& timestamp{request["timestamp"]};
    if (timestamp.isNum()) return uv::GetInt64(timestamp);
    if (timestamp.isStr() && timestamp.get_str() == "now") return now;
    throw MakeJSONRPCError(WRONG_TYPE, tinyformat::formatString("Expected number or \"now\" timestamp value for key. got type %s",
                                                                uv::TypeName(timestamp.getType())));
}

std::vector<unsigned char, secure_allocator<unsigned char>> Codex32SeedBytes(std::span<const uint8_t> data)
{
    std::vector<unsigned char, secure_allocator<unsigned char>> seed;
    // The first six values are not seed data. With six or fewer nothing is left, and the early
    // return also keeps the size subtraction below from wrapping around.
    if (data.size() <= 6) return seed;
    // Reserving the full size first means the seed is not moved to another buffer while it grows.
    // With 32 values, 26 * 5 = 130 bits give 16 bytes, and 2 bits are dropped.
    seed.reserve((data.size() - 6) * 5 / 8);
    uint32_t acc{0};
    int bits{0};
    for (size_t i = 6; i < data.size(); ++i) {
        // At most 7 bits wait from the previous round, so 12 are in use after adding 5, and the
        // 13-bit mask loses none of them. For the values 1 and 2, acc becomes 34 with 10 bits;
        // shifting right by 2 gives the byte 8, and 2 bits wait.
        acc = ((acc << 5) | (data[i] & 0x1f)) & 0x1fff;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            seed.push_back(static_cast<unsigned char>((acc >> bits) & 0xff));
        }
    }
    acc = 0;
    return seed;
}

std::vector<ExtendedPrivateKey> ReadCodex32SeedMasterKeys(const UniValue& seeds)
{
    std::vector<ExtendedPrivateKey> master_keys;
    // A missing or null argument gives an empty list, which means that no seeds were supplied.
    if (!seeds.isArray()) return master_keys;
    for (const UniValue& entry : seeds.getValues()) {
        std::vector<Codex32Share> shares;
        for (const UniValue& element : uv::GetArray(entry).getValues()) {
            if (!element.isStr()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "codex32 shares must be strings");
            Codex32Share share{Codex32ParseShare(element.get_str())};
            if (!share.IsValid()) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid codex32 share: " + Codex32ErrorText(share.m_error));
            }
            shares.push_back(std::move(share));
        }
        Codex32Share secret;
        if (shares.size() == 1) {
            // A single share is not combined with anything, so it must already be the secret
            // itself, which has index 's'. Other entries, including an empty one, go through
            // recovery, and its error is reported.
            if (shares[0].GetShareIndex() != 's') {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid codex32: single share must be the S share");
            }
            secret = std::move(shares[0]);
        } else {
            secret = Codex32RecoverSecret(shares, 's');
            if (!secret.IsValid()) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Failed to derive codex32 seed: " + Codex32ErrorText(secret.m_error));
            }
        }
        const auto seed{Codex32SeedBytes(secret.m_data)};
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed.data(), seed.size()});
        master_keys.push_back(std::move(master));
    }
    return master_keys;
}

namespace {
// Checks one request completely before the first descriptor is stored, then imports its parts.
// JSON-RPC errors are thrown as UniValue objects and become a result with "success" false. JSON
// type errors are of another class and pass through to ProcessDescriptorImport.
UniValue ImportDescriptorRequest(CWallet& wallet, const UniValue& request, int64_t timestamp,
                                 std::span<const ExtendedPrivateKey> seed_master_keys)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    UniValue warnings{UniValue::VARR};
    UniValue result{UniValue::VOBJ};
    try {
        if (!request.exists("desc")) throw MakeJSONRPCError(BAD_PARAMETER, "Descriptor not found.");
        const std::string& desc_text{uv::GetStr(request["desc"])};
        const bool active{request.exists("active") ? uv::GetBool(request["active"]) : false};
        const std::string label{ReadLabel(request["label"])};
        CheckDescriptorTextLength(desc_text);

        FlatSigningProvider keys;
        // The seed keys go into the same provider as the keys found in the descriptor text. The
        // later checks on private keys therefore count both: a wallet with private keys disabled
        // refuses the import if a valid seed is given.
        for (const ExtendedPrivateKey& master : seed_master_keys) {
            if (master.m_key.IsValid()) keys.AddExtendedPrivateKey(master);
        }
        std::string error;
        std::vector<std::unique_ptr<Descriptor>> parsed{ParseDescriptor(desc_text, keys, error, /*require_checksum=*/true)};
        if (parsed.empty()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, error);

        std::optional<bool> internal;
        if (request.exists("internal")) {
            if (parsed.size() > 1) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Cannot have multipath descriptor while also specifying 'internal'");
            }
            internal = uv::GetBool(request["internal"]);
        }
        const bool ranged{parsed.at(0)->IsRange()};
        const ImportRange range{ReadImportRange(wallet, request, ranged, warnings)};
        // Presence is what counts, not content: an empty "label" string is also refused for
        // ranged, multipath and internal descriptors.
        const bool has_label{request.exists("label")};
        if (active && !ranged) throw MakeJSONRPCError(BAD_PARAMETER, "Active descriptors must be ranged");
        if (parsed.size() > 1 && has_label) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Multipath descriptors should not have a label");
        }
        if (ranged && has_label) throw MakeJSONRPCError(BAD_PARAMETER, "Ranged descriptors should not have a label");
        if (internal.value_or(false) && has_label) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Internal addresses should not have a label");
        }
        if (active && !parsed.at(0)->IsSingleType()) {
            throw MakeJSONRPCError(WALLET_FAILURE, "Combo descriptors cannot be set to active");
        }
        if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !keys.m_keys.empty()) {
            throw MakeJSONRPCError(WALLET_FAILURE, "Cannot import private keys to a wallet with private keys disabled");
        }

        const size_t count{parsed.size()};
        for (size_t j = 0; j < count; ++j) {
            bool desc_internal{internal.value_or(false)};
            if (count == 2) {
                desc_internal = j == 1;
            } else if (count > 2) {
                CHECK_NONFATAL(!desc_internal);
            }
            // Each part is moved away as it is imported, so parsed.at(0) must not be used after
            // the first round. The range, label and keys are shared by all parts.
            ImportOneDescriptor(wallet, desc_text, std::move(parsed[j]), desc_internal, active, range, timestamp,
                                label, keys, warnings);
        }
        result.pushKV("success", true);
    } catch (const UniValue& e) {
        result.pushKV("success", false);
        result.pushKV("error", e);
    }
    AppendWarningsValue(warnings, result);
    return result;
}

} // namespace

UniValue ProcessDescriptorImport(CWallet& wallet, const UniValue& request, int64_t timestamp,
                                 std::span<const ExtendedPrivateKey> seed_master_keys, bool* rescan_recorded)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    // The descriptor, its keys, cache and label, its activation and the range its rescan must cover
    // land in one transaction: a descriptor stored without that range would never have its coins
    // found after a crash, and one stored half (a default range) is not what was asked for.
    const CWallet::DescriptorManagersState before{wallet.SaveDescriptorManagers()};
    std::optional<UniValue> result;
    bool committed{false};
    bool recorded{false};
    try {
        SharedWalletTxn txn{wallet.GetWalletDatabase()};
        if (txn.IsOpen()) {
            result = ImportDescriptorRequest(wallet, request, timestamp, seed_master_keys);
            if ((*result)["success"].isTrue()) {
                // Three states are told apart: no value means the range could not be recorded and
                // blocks the commit, false means nothing was recorded, and true means it was.
                // Starting from false lets an import that did not ask for a record commit
                // normally.
                std::optional<bool> record{false};
                if (rescan_recorded) record = wallet.RecordImportRescan(timestamp);
                recorded = record.value_or(false);
                committed = record.has_value() && txn.Commit();
            }
        }
    } catch (const uv::type_error&) {
        wallet.RestoreDescriptorManagers(before);
        throw;
    } catch (const std::exception& e) {
        wallet.WalletLogPrintf("Error: %s\n", e.what());
    }
    if (committed) {
        // The caller's flag is touched only after a successful commit. It is never set to false
        // here, so the caller has to initialise it. `recorded` can be true only when the pointer
        // was given, which makes the dereference valid.
        if (recorded) *rescan_recorded = true;
        return *result;
    }
    wallet.RestoreDescriptorManagers(before);
    // A refused request has its own error, and none of it stays.
    if (result && !(*result)["success"].isTrue()) return *result;
    // This point is reached when the transaction did not open, the rescan range was not recorded,
    // the commit failed or an exception was logged. A "success" result made before that is
    // replaced, and only its warnings are carried over.
    UniValue failed{UniValue::VOBJ};
    failed.pushKV("success", false);
    failed.pushKV("error", MakeJSONRPCError(WALLET_FAILURE, "Error: the descriptor could not be written to the wallet; nothing of "
                                                            "it was imported"));
    if (result && result->exists("warnings")) failed.pushKV("warnings", (*result)["warnings"]);
    return failed;
}

void ImportDescriptorString(CWallet& wallet, const std::string& text, const std::string& label, bool* rescan_recorded)
{
    UniValue request{UniValue::VOBJ};
    // The import parses with a required checksum, so one is added to the text here.
    request.pushKV("desc", AppendDescriptorChecksum(text));
    // The field is left out when there is no label, because its mere presence would make a ranged
    // descriptor fail.
    if (!label.empty()) request.pushKV("label", label);
    const UniValue result{ProcessDescriptorImport(wallet, request, /*timestamp=*/1, {}, rescan_recorded)};
    // Only the error reaches the caller. Warnings in the result, such as the one about the default
    // range, are dropped.
    if (result.exists("error")) throw result["error"];
}

} // namespace wallet
