// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/rawtransaction.h>

#include <base58.h>
#include <coins.h>
#include <consensus/amount.h>
#include <core_write.h>
#include <crypto/hex_base.h>
#include <index/txindex.h>
#include <node/coin.h>
#include <node/context.h>
#include <node/psbt.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <pubkey.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/server_util.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/descriptor_keys.h>
#include <script/keyorigin.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <streams.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <validation.h>

#include <univalue.h>

#include <array>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// Hex text of a byte container, read through its data() and size(). One template therefore serves
// key hashes, public keys, signatures, scripts and 256-bit hashes alike, and the bytes go out in
// the order the container stores them. A type without those two members does not compile here.
template <typename Bytes>
std::string HexOf(const Bytes& bytes)
{
    return HexStrOf(std::span<const unsigned char>{bytes.data(), bytes.size()});
}

// The four bytes become eight hex digits in stored order, with no integer conversion in between
// that could swap them: {0x01, 0x02, 0x03, 0x04} gives "01020304".
std::string FingerprintText(const std::array<unsigned char, 4>& fingerprint) { return HexOf(fingerprint); }

// The leading "m" stands for the master key whose fingerprint the callers print beside the path.
// FormatKeyPath supplies everything after it, separators included.
std::string KeyPathText(const std::vector<uint32_t>& path)
{
    // Appended rather than prefixed: g++ 12 misreads the prefix insertion as an overlapping copy.
    std::string text{"m"};
    // The flag chooses the marker for hardened steps. Clients compare these strings, so changing
    // it would alter the path text in each command output that goes through KeyPathText.
    text += FormatKeyPath(path, /*apostrophe=*/false);
    return text;
}

// The JSON form of a redeem or witness script. The address is left out because these scripts are
// the ones an output commits to, not the output script itself, and ScriptObjectDoc promises no
// such field.
UniValue ScriptObject(const CScript& script)
{
    UniValue o(UniValue::VOBJ);
    OutputScriptToJSON(script, o, /*include_hex=*/true, /*include_address=*/false);
    return o;
}

// Builds an array and not a keyed object, because an entry is told apart by identifier, subtype
// and key together, and two entries may share one of these. The order is that of the set, so equal
// sets give equal output. An empty set gives an empty array, which decodepsbt shows for the global
// map.
UniValue ProprietaryArray(const std::set<PsbtProprietaryEntry>& entries)
{
    UniValue arr(UniValue::VARR);
    for (const PsbtProprietaryEntry& entry : entries) {
        UniValue o(UniValue::VOBJ);
        o.pushKV("identifier", HexOf(entry.identifier));
        o.pushKV("subtype", entry.subtype);
        o.pushKV("key", HexOf(entry.key));
        o.pushKV("value", HexOf(entry.value));
        arr.push_back(std::move(o));
    }
    return arr;
}

// The raw key becomes the JSON key, so {0x10} mapped to {0x20, 0x30} is shown as "10": "2030". Map
// keys are distinct and hex keeps them distinct, so no entry can replace another in the object.
UniValue UnknownObject(const std::map<std::vector<unsigned char>, std::vector<unsigned char>>& entries)
{
    UniValue o(UniValue::VOBJ);
    for (const auto& [key, value] : entries) o.pushKV(HexOf(key), HexOf(value));
    return o;
}

// Each public key gets its own element with the origin's fingerprint and path. Several keys may
// share one master fingerprint, which is why that value is a field and not the key of an object.
UniValue KeyPathArray(const std::map<CPubKey, KeyOrigin>& derivs)
{
    UniValue arr(UniValue::VARR);
    for (const auto& [pubkey, origin] : derivs) {
        UniValue o(UniValue::VOBJ);
        o.pushKV("pubkey", HexOf(pubkey));
        o.pushKV("master_fingerprint", FingerprintText(origin.master_fingerprint));
        o.pushKV("path", KeyPathText(origin.path));
        arr.push_back(std::move(o));
    }
    return arr;
}

// Like KeyPathArray, but for x-only keys, each with the set of leaf hashes whose scripts use it. A
// key that appears in no leaf, such as one used for the key path alone, still gets a "leaf_hashes"
// field holding an empty array, in line with TaprootKeyPathDoc, where that field is not optional.
UniValue TaprootKeyPathArray(const std::map<XOnlyPublicKey, std::pair<std::set<uint256>, KeyOrigin>>& derivs)
{
    UniValue arr(UniValue::VARR);
    for (const auto& [xonly, leaves_origin] : derivs) {
        const auto& [leaf_hashes, origin] = leaves_origin;
        UniValue o(UniValue::VOBJ);
        o.pushKV("pubkey", HexOf(xonly));
        o.pushKV("master_fingerprint", FingerprintText(origin.master_fingerprint));
        o.pushKV("path", KeyPathText(origin.path));
        UniValue hashes(UniValue::VARR);
        for (const uint256& leaf_hash : leaf_hashes) hashes.push_back(HexOf(leaf_hash));
        o.pushKV("leaf_hashes", hashes);
        arr.push_back(std::move(o));
    }
    return arr;
}

// Shared by the four preimage maps of an input, which differ in their hash type. The hash is the
// JSON key and the preimage its value, both as hex.
template <typename Hash>
UniValue PreimageObject(const std::map<Hash, std::vector<unsigned char>>& preimages)
{
    UniValue o(UniValue::VOBJ);
    for (const auto& [hash, preimage] : preimages) o.pushKV(HexOf(hash), HexOf(preimage));
    return o;
}

// Turns one input's PSBT fields into JSON for decodepsbt. A field that is null, empty or unset is
// left out, which is why the fields in PsbtInputsResultDoc are marked optional. A field added here
// needs an entry there, under the same name and with the same type.
UniValue DecodedInput(const PSBTInputData& input)
{
    UniValue in(UniValue::VOBJ);
    // An unset witness UTXO is a null output, not an absent optional, so IsNull() is the test for
    // presence. Without it a null output would be printed as if it were a real coin.
    if (!input.witness_utxo.IsNull()) {
        UniValue out(UniValue::VOBJ);
        out.pushKV("amount", AmountToJSONValue(input.witness_utxo.nValue));
        UniValue spk(UniValue::VOBJ);
        // This is a real output script, so the address is asked for here, unlike in ScriptObject.
        OutputScriptToJSON(input.witness_utxo.scriptPubKey, spk, /*include_hex=*/true, /*include_address=*/true);
        out.pushKV("scriptPubKey", spk);
        in.pushKV("witness_utxo", out);
    }
    if (input.non_witness_utxo) {
        UniValue non_wit(UniValue::VOBJ);
        // The empty block hash means that no block is named for the previous transaction. The raw
        // hex is left out because the decoded fields are what this view shows.
        TxToUniv(*input.non_witness_utxo, uint256{}, non_wit, /*include_hex=*/false);
        in.pushKV("non_witness_utxo", non_wit);
    }
    if (!input.partial_signatures.empty()) {
        UniValue partial_sigs(UniValue::VOBJ);
        // The map is keyed by key ID, but the value carries the full public key next to its
        // signature. The JSON uses the full key, so a reader need not find the key behind a hash.
        for (const auto& [key_id, pubkey_sig] : input.partial_signatures) {
            partial_sigs.pushKV(HexOf(pubkey_sig.first), HexOf(pubkey_sig.second));
        }
        in.pushKV("partial_signatures", partial_sigs);
    }
    // The stored type is wider than the single byte that ends a signature, so the low byte alone
    // is named: 0x00000181 & 0xff gives 0x81. The field is left out when the PSBT sets no type,
    // and that differs from a type that is set to zero.
    if (input.sighash) in.pushKV("sighash", SighashTypeName(static_cast<unsigned char>(*input.sighash & 0xff)));
    if (!input.redeem_script.empty()) in.pushKV("redeem_script", ScriptObject(input.redeem_script));
    if (!input.witness_script.empty()) in.pushKV("witness_script", ScriptObject(input.witness_script));
    if (!input.bip32_derivs.empty()) in.pushKV("bip32_derivs", KeyPathArray(input.bip32_derivs));
    if (!input.final_scriptSig.empty()) {
        UniValue scriptsig(UniValue::VOBJ);
        // With decode_sighash the disassembly can show the hash type of a signature by name
        // instead of as the last byte of its hex. The exact bytes follow in "hex".
        scriptsig.pushKV("asm", ScriptToAsm(input.final_scriptSig, /*decode_sighash=*/true));
        scriptsig.pushKV("hex", HexOf(input.final_scriptSig));
        in.pushKV("final_scriptSig", scriptsig);
    }
    if (!input.final_scriptwitness.IsNull()) {
        UniValue txinwitness(UniValue::VARR);
        // One array element per stack item, in stack order. Order matters because the script reads
        // the items by position, and an empty item stays in the array as an empty string so that
        // the others keep their places.
        for (const auto& item : input.final_scriptwitness.stack) txinwitness.push_back(HexOf(item));
        in.pushKV("final_scriptwitness", txinwitness);
    }
    if (!input.ripemd160_preimages.empty()) in.pushKV("ripemd160_preimages", PreimageObject(input.ripemd160_preimages));
    if (!input.sha256_preimages.empty()) in.pushKV("sha256_preimages", PreimageObject(input.sha256_preimages));
    if (!input.hash160_preimages.empty()) in.pushKV("hash160_preimages", PreimageObject(input.hash160_preimages));
    if (!input.hash256_preimages.empty()) in.pushKV("hash256_preimages", PreimageObject(input.hash256_preimages));
    if (!input.taproot_key_path_sig.empty()) in.pushKV("taproot_key_path_sig", HexOf(input.taproot_key_path_sig));
    if (!input.taproot_script_path_sigs.empty()) {
        UniValue script_sigs(UniValue::VARR);
        // The map key is a pair of x-only public key and leaf hash, since one key may sign for
        // several leaves and each signature is bound to its leaf. An object keyed by public key
        // alone would lose all but one of them, hence an array of triples.
        for (const auto& [pubkey_leaf, sig] : input.taproot_script_path_sigs) {
            UniValue o(UniValue::VOBJ);
            o.pushKV("pubkey", HexOf(pubkey_leaf.first));
            o.pushKV("leaf_hash", HexOf(pubkey_leaf.second));
            o.pushKV("sig", HexOf(sig));
            script_sigs.push_back(std::move(o));
        }
        in.pushKV("taproot_script_path_sigs", script_sigs);
    }
    if (!input.taproot_scripts.empty()) {
        UniValue tap_scripts(UniValue::VARR);
        // The map key is a pair of script and leaf version. The same leaf can stand at more than
        // one place in the tree, and each place has its own control block, so the value is a
        // collection and is printed as an array.
        for (const auto& [leaf, control_blocks] : input.taproot_scripts) {
            UniValue o(UniValue::VOBJ);
            o.pushKV("script", HexOf(leaf.first));
            o.pushKV("leaf_ver", leaf.second);
            UniValue blocks(UniValue::VARR);
            for (const auto& control_block : control_blocks) blocks.push_back(HexOf(control_block));
            o.pushKV("control_blocks", blocks);
            tap_scripts.push_back(std::move(o));
        }
        in.pushKV("taproot_scripts", tap_scripts);
    }
    if (!input.taproot_bip32_derivs.empty()) in.pushKV("taproot_bip32_derivs", TaprootKeyPathArray(input.taproot_bip32_derivs));
    if (!input.taproot_internal_key.IsNull()) in.pushKV("taproot_internal_key", HexOf(input.taproot_internal_key));
    if (!input.taproot_merkle_root.IsNull()) in.pushKV("taproot_merkle_root", HexOf(input.taproot_merkle_root));
    if (!input.proprietary.empty()) in.pushKV("proprietary", ProprietaryArray(input.proprietary));
    if (!input.unknown.empty()) in.pushKV("unknown", UnknownObject(input.unknown));
    return in;
}

// The counterpart of DecodedInput for outputs: absent data leaves no field, and an output without
// any metadata gives an empty object. That object must still be returned, because decodepsbt
// relies on array positions to match the outputs of the transaction. PsbtOutputsResultDoc
// describes the same fields.
UniValue DecodedOutput(const PSBTOutputData& output)
{
    UniValue out(UniValue::VOBJ);
    if (!output.redeem_script.empty()) out.pushKV("redeem_script", ScriptObject(output.redeem_script));
    if (!output.witness_script.empty()) out.pushKV("witness_script", ScriptObject(output.witness_script));
    if (!output.bip32_derivs.empty()) out.pushKV("bip32_derivs", KeyPathArray(output.bip32_derivs));
    if (!output.taproot_internal_key.IsNull()) out.pushKV("taproot_internal_key", HexOf(output.taproot_internal_key));
    if (!output.taproot_tree.empty()) {
        UniValue tree(UniValue::VARR);
        // The leaves come in depth-first order, and with their depths this order is enough to
        // rebuild the tree. Depths 1, 2, 2 mean one leaf directly below the root, with the other
        // branch splitting into two leaves. Sorting the array would lose that shape.
        for (const auto& [depth, leaf_ver, script] : output.taproot_tree) {
            UniValue elem(UniValue::VOBJ);
            // The casts to int make sure that depth and leaf version are written as JSON numbers,
            // whatever narrow integer type the tuple uses.
            elem.pushKV("depth", static_cast<int>(depth));
            elem.pushKV("leaf_ver", static_cast<int>(leaf_ver));
            elem.pushKV("script", HexOf(script));
            tree.push_back(std::move(elem));
        }
        out.pushKV("taproot_tree", tree);
    }
    if (!output.taproot_bip32_derivs.empty()) out.pushKV("taproot_bip32_derivs", TaprootKeyPathArray(output.taproot_bip32_derivs));
    if (!output.proprietary.empty()) out.pushKV("proprietary", ProprietaryArray(output.proprietary));
    if (!output.unknown.empty()) out.pushKV("unknown", UnknownObject(output.unknown));
    return out;
}

// Describes what ScriptObject emits, with the given name worked into the texts. "redeem script",
// for example, yields "Disassembly of the redeem script". It has no "address" entry because
// ScriptObject asks for none.
std::vector<RPCResult> ScriptObjectDoc(const std::string& what)
{
    return {
        {RPCResult::Type::STR, "asm", "Disassembly of the " + what},
        {RPCResult::Type::STR_HEX, "hex", "The raw " + what + " bytes, hex-encoded"},
        {RPCResult::Type::STR, "type", "The type (one of: " + ListOutputScriptTypes() + ")"},
    };
}

// Describes one element of ProprietaryArray. The global, input and output maps share it, so a
// change here shows in three places of the decodepsbt help.
std::vector<RPCResult> ProprietaryDoc()
{
    return {
        {RPCResult::Type::OBJ, "", "",
         {
             {RPCResult::Type::STR_HEX, "identifier", "The hex string for the proprietary identifier"},
             {RPCResult::Type::NUM, "subtype", "The number for the subtype"},
             {RPCResult::Type::STR_HEX, "key", "The hex for the key"},
             {RPCResult::Type::STR_HEX, "value", "The hex for the value"},
         }},
    };
}

// Describes one element of TaprootKeyPathArray, for inputs and outputs alike. The fields here must
// keep the names and types that function writes.
std::vector<RPCResult> TaprootKeyPathDoc()
{
    return {
        {RPCResult::Type::OBJ, "", "",
         {
             {RPCResult::Type::STR, "pubkey", "The x-only public key this path corresponds to"},
             {RPCResult::Type::STR, "master_fingerprint", "The fingerprint of the master key"},
             {RPCResult::Type::STR, "path", "The path"},
             {RPCResult::Type::ARR, "leaf_hashes", "The hashes of the leaves this pubkey appears in",
              {
                  {RPCResult::Type::STR_HEX, "hash", "The hash of a leaf this pubkey appears in"},
              }},
         }},
    };
}

// The result description that goes with DecodedInput. The object is a function-local static: it is
// built on the first call, C++ makes that thread-safe, and the returned reference stays valid
// until the program exits. Each field is optional here because DecodedInput writes it under a
// condition.
const RPCResult& PsbtInputsResultDoc()
{
    static const RPCResult doc{
        RPCResult::Type::ARR, "inputs", "",
        {
            {RPCResult::Type::OBJ, "", "",
             {
                 {RPCResult::Type::OBJ, "non_witness_utxo", /*optional=*/true, "Decoded network transaction for non-witness UTXOs",
                  {
                      {RPCResult::Type::ELIDED, "", ""},
                  }},
                 {RPCResult::Type::OBJ, "witness_utxo", /*optional=*/true, "Transaction output for witness UTXOs",
                  {
                      {RPCResult::Type::NUM, "amount", "The value in " + CURRENCY_UNIT},
                      {RPCResult::Type::OBJ, "scriptPubKey", "",
                       {
                           {RPCResult::Type::STR, "asm", "Disassembly of the output script"},
                           {RPCResult::Type::STR, "desc", "Inferred descriptor for the script"},
                           {RPCResult::Type::STR_HEX, "hex", "The raw output script bytes, hex-encoded"},
                           {RPCResult::Type::STR, "address", /*optional=*/true,
                            "The Vessaro address (only if a well-defined address exists)"},
                           {RPCResult::Type::STR, "type", "The type (one of: " + ListOutputScriptTypes() + ")"},
                       }},
                  }},
                 {RPCResult::Type::OBJ_DYNAMIC, "partial_signatures", /*optional=*/true, "",
                  {
                      {RPCResult::Type::STR, "pubkey", "The public key and signature that corresponds to it."},
                  }},
                 {RPCResult::Type::STR, "sighash", /*optional=*/true, "The sighash type to be used"},
                 {RPCResult::Type::OBJ, "redeem_script", /*optional=*/true, "", ScriptObjectDoc("redeem script")},
                 {RPCResult::Type::OBJ, "witness_script", /*optional=*/true, "", ScriptObjectDoc("witness script")},
                 {RPCResult::Type::ARR, "bip32_derivs", /*optional=*/true, "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR, "pubkey", "The public key with the derivation path as the value."},
                           {RPCResult::Type::STR, "master_fingerprint", "The fingerprint of the master key"},
                           {RPCResult::Type::STR, "path", "The path"},
                       }},
                  }},
                 {RPCResult::Type::OBJ, "final_scriptSig", /*optional=*/true, "",
                  {
                      {RPCResult::Type::STR, "asm", "Disassembly of the final signature script"},
                      {RPCResult::Type::STR_HEX, "hex", "The raw final signature script bytes, hex-encoded"},
                  }},
                 {RPCResult::Type::ARR, "final_scriptwitness", /*optional=*/true, "",
                  {
                      {RPCResult::Type::STR_HEX, "", "hex-encoded witness data (if any)"},
                  }},
                 {RPCResult::Type::OBJ_DYNAMIC, "ripemd160_preimages", /*optional=*/true, "",
                  {{RPCResult::Type::STR, "hash", "The hash and preimage that corresponds to it."}}},
                 {RPCResult::Type::OBJ_DYNAMIC, "sha256_preimages", /*optional=*/true, "",
                  {{RPCResult::Type::STR, "hash", "The hash and preimage that corresponds to it."}}},
                 {RPCResult::Type::OBJ_DYNAMIC, "hash160_preimages", /*optional=*/true, "",
                  {{RPCResult::Type::STR, "hash", "The hash and preimage that corresponds to it."}}},
                 {RPCResult::Type::OBJ_DYNAMIC, "hash256_preimages", /*optional=*/true, "",
                  {{RPCResult::Type::STR, "hash", "The hash and preimage that corresponds to it."}}},
                 {RPCResult::Type::STR_HEX, "taproot_key_path_sig", /*optional=*/true,
                  "hex-encoded signature for the Taproot key path spend"},
                 {RPCResult::Type::ARR, "taproot_script_path_sigs", /*optional=*/true, "",
                  {
                      {RPCResult::Type::OBJ, "signature", /*optional=*/true, "The signature for the pubkey and leaf hash combination",
                       {
                           {RPCResult::Type::STR, "pubkey", "The x-only pubkey for this signature"},
                           {RPCResult::Type::STR, "leaf_hash", "The leaf hash for this signature"},
                           {RPCResult::Type::STR, "sig", "The signature itself"},
                       }},
                  }},
                 {RPCResult::Type::ARR, "taproot_scripts", /*optional=*/true, "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR_HEX, "script", "A leaf script"},
                           {RPCResult::Type::NUM, "leaf_ver", "The version number for the leaf script"},
                           {RPCResult::Type::ARR, "control_blocks", "The control blocks for this script",
                            {
                                {RPCResult::Type::STR_HEX, "control_block", "A hex-encoded control block for this script"},
                            }},
                       }},
                  }},
                 {RPCResult::Type::ARR, "taproot_bip32_derivs", /*optional=*/true, "", TaprootKeyPathDoc()},
                 {RPCResult::Type::STR_HEX, "taproot_internal_key", /*optional=*/true, "The hex-encoded Taproot x-only internal key"},
                 {RPCResult::Type::STR_HEX, "taproot_merkle_root", /*optional=*/true, "The hex-encoded Taproot merkle root"},
                 {RPCResult::Type::OBJ_DYNAMIC, "unknown", /*optional=*/true, "The unknown input fields",
                  {
                      {RPCResult::Type::STR_HEX, "key", "(key-value pair) An unknown key-value pair"},
                  }},
                 {RPCResult::Type::ARR, "proprietary", /*optional=*/true, "The input proprietary map", ProprietaryDoc()},
             }},
        }};
    return doc;
}

// The result description that goes with DecodedOutput, built once on first use like
// PsbtInputsResultDoc. Here too each named field is optional, so an output with no metadata
// matches it as an empty object.
const RPCResult& PsbtOutputsResultDoc()
{
    static const RPCResult doc{
        RPCResult::Type::ARR, "outputs", "",
        {
            {RPCResult::Type::OBJ, "", "",
             {
                 {RPCResult::Type::OBJ, "redeem_script", /*optional=*/true, "", ScriptObjectDoc("redeem script")},
                 {RPCResult::Type::OBJ, "witness_script", /*optional=*/true, "", ScriptObjectDoc("witness script")},
                 {RPCResult::Type::ARR, "bip32_derivs", /*optional=*/true, "",
                  {
                      {RPCResult::Type::OBJ, "", "",
                       {
                           {RPCResult::Type::STR, "pubkey", "The public key this path corresponds to"},
                           {RPCResult::Type::STR, "master_fingerprint", "The fingerprint of the master key"},
                           {RPCResult::Type::STR, "path", "The path"},
                       }},
                  }},
                 {RPCResult::Type::STR_HEX, "taproot_internal_key", /*optional=*/true, "The hex-encoded Taproot x-only internal key"},
                 {RPCResult::Type::ARR, "taproot_tree", /*optional=*/true,
                  "The tuples that make up the Taproot tree, in depth first search order",
                  {
                      {RPCResult::Type::OBJ, "tuple", /*optional=*/true, "A single leaf script in the taproot tree",
                       {
                           {RPCResult::Type::NUM, "depth", "The depth of this element in the tree"},
                           {RPCResult::Type::NUM, "leaf_ver", "The version of this leaf"},
                           {RPCResult::Type::STR, "script", "The hex-encoded script itself"},
                       }},
                  }},
                 {RPCResult::Type::ARR, "taproot_bip32_derivs", /*optional=*/true, "", TaprootKeyPathDoc()},
                 {RPCResult::Type::OBJ_DYNAMIC, "unknown", /*optional=*/true, "The unknown output fields",
                  {
                      {RPCResult::Type::STR_HEX, "key", "(key-value pair) An unknown key-value pair"},
                  }},
                 {RPCResult::Type::ARR, "proprietary", /*optional=*/true, "The output proprietary map", ProprietaryDoc()},
             }},
        }};
    return doc;
}

// The common entry for PSBT text in these commands. Malformed input ends the command with an RPC
// error that carries the decoder's own message, so callers get a decoded PSBT or do not continue
// at all.
PartiallySignedTransaction DecodePsbtOrThrow(const std::string& text)
{
    PartiallySignedTransaction psbtx;
    std::string error;
    if (!DecodePsbtBase64(psbtx, text, error)) {
        throw MakeJSONRPCError(DECODE_FAILED, tinyformat::formatString("TX decode failed %s", error));
    }
    return psbtx;
}

// Hex of the network serialization. Asking for the witness form still gives the plain form when no
// input has a witness, so the same call serves both kinds of transaction. The callers use it for
// extracted, complete transactions.
std::string TransactionHex(const CMutableTransaction& tx)
{
    DataStream ss;
    WriteTransaction(ss, tx, /*with_witness=*/true);
    return HexStrOf(std::span<const std::byte>{ss.data(), ss.size()});
}

// The element types that a "descriptors" array accepts: a plain string, or an object when a range
// is needed. With a range a ranged descriptor is expanded up to that index. Both commands that
// take descriptors use this list, so their help stays the same.
std::vector<RPCArg> DescriptorsArgInner()
{
    return {
        {"", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "An output descriptor"},
        {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "An object with an output descriptor and extra information",
         {
             {"desc", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "An output descriptor"},
             {"range", RPCArg::Type::RANGE, RPCArg::Default{1000},
              "Up to what index HD chains should be explored (either end or [begin,end])"},
         }},
    };
}

// Used as a positional argument by utxoupdatepsbt and as a named option by descriptorprocesspsbt.
// The latter looks the option up as "prevtxs", so renaming it here means changing that lookup and
// its type check as well.
RPCArg PrevTxsArg()
{
    return {"prevtxs", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "An array of dependant serialized transactions as hex",
            {
                {"", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "A serialized previous transaction in hex"},
            }};
}

/** A uniform Fisher-Yates permutation. */
void ShuffleIndices(std::vector<int>& indices, FastRandomContext& rng)
{
    // Position i is swapped with a uniform pick from 0..i, itself included. For three elements the
    // draws have 2 and then 3 outcomes, 2 * 3 = 6 in all, one for each of the 3! orders. Drawing
    // below i instead of i + 1 would never leave an element in place and would skew the result.
    // Zero or one element needs no draw.
    for (size_t i{1}; i < indices.size(); ++i) std::swap(indices[i], indices[rng.RandomBelow(i + 1)]);
}

// Gathers the keys and scripts of all given descriptors in one provider, which the caller then
// uses for the whole PSBT. Whatever ExpandScanObject returns is dropped, since the provider is
// what counts here. With expand_priv the private keys in the descriptors are taken in too, which
// signing needs. A value that is not an array makes get_array() throw.
void ExpandDescriptorsInto(const UniValue& descriptors, FlatSigningProvider& provider, bool expand_priv)
{
    for (const UniValue& descriptor : descriptors.get_array().getValues()) {
        ExpandScanObject(descriptor, provider, expand_priv);
    }
}

} // namespace

// Works in stages whose order matters: decode, collect previous transactions, fall back to the
// UTXO set, then sign, update outputs and trim. The provider decides how much the signing stage
// can do: utxoupdatepsbt passes one that conceals private keys, so that the call adds scripts and
// key origins, while descriptorprocesspsbt passes one that reveals them.
PartiallySignedTransaction UpdatePsbtFromNodeData(const std::string& psbt_string, const std::any& context,
                                                  const SigningProvider& provider, int sighash_type,
                                                  const std::optional<std::vector<CTransactionRef>>& prev_txs,
                                                  bool finalize)
{
    PartiallySignedTransaction psbtx{DecodePsbtOrThrow(psbt_string)};

    // The pointer is null when the node runs without the index. Waiting first lets the index catch
    // up with the chain, because otherwise the lookup below could miss a transaction from a block
    // that was connected just before the call.
    if (g_transaction_index) g_transaction_index->BlockUntilSyncedToCurrentChain();
    const node::NodeContext& node{EnsureAnyNodeContext(context)};

    std::map<uint256, CTransactionRef> prev_txs_by_id;
    if (prev_txs) {
        for (const CTransactionRef& tx : *prev_txs) {
            // The lookup below goes by txid, so two entries with the same txid would leave it open
            // which one is used. The txid does not cover witness data, so two copies that differ
            // in their witness alone are refused as duplicates too.
            if (!prev_txs_by_id.emplace(tx->GetHash().ToUint256(), tx).second) {
                throw MakeJSONRPCError(DECODE_FAILED, tinyformat::formatString("Duplicate txids in prev_txs %s", tx->GetHash().GetHex()));
            }
        }
    }

    std::map<COutPoint, Coin> coins;
    // Each input takes the first source that has its whole previous transaction: the caller's
    // list, then the index, then the memory pool. Inputs that find none are noted in coins for the
    // UTXO set. The PSBT's inputs run parallel to the transaction's vin, so one index serves both.
    for (unsigned int i{0}; i < psbtx.tx->vin.size(); ++i) {
        PSBTInputData& input{psbtx.inputs.at(i)};
        // A previous transaction that is already in the PSBT is kept, and none of the sources is
        // asked again.
        if (input.non_witness_utxo) continue;
        const COutPoint& prevout{psbtx.tx->vin[i].prevout};
        if (const auto it{prev_txs_by_id.find(prevout.hash.ToUint256())}; it != prev_txs_by_id.end()) {
            // The caller's transaction has the right txid, but the input may still point past its
            // outputs. With two outputs the indexes 0 and 1 are valid and 2 is refused. Later
            // steps use this index to pick the spent output, so it has to be checked before the
            // transaction is stored.
            if (prevout.n >= it->second->vout.size()) {
                throw MakeJSONRPCError(DECODE_FAILED, tinyformat::formatString("Previous tx has too few outputs for PSBT input %s",
                                                                               it->second->GetHash().GetHex()));
            }
            input.non_witness_utxo = it->second;
            continue;
        }
        if (g_transaction_index) {
            uint256 block_hash;
            CTransactionRef tx;
            if (g_transaction_index->FindTx(prevout.hash, block_hash, tx)) {
                input.non_witness_utxo = tx;
                continue;
            }
        }
        // The pool may be absent from the node context. It is the source for parents that are not
        // yet confirmed, which the index, built from blocks, does not hold.
        if (node.mempool) {
            if (CTransactionRef tx{node.mempool->get(prevout.hash)}) {
                input.non_witness_utxo = tx;
                continue;
            }
        }
        // The empty coin is a request: LookupUnspentCoins gets the map and fills in the coins for
        // its keys. One that it cannot find stays null, which the loop below tests for.
        coins.emplace(prevout, Coin{});
    }

    if (!coins.empty()) {
        // The coin lookup needs both; a node context without them answers an error, not an assertion.
        ChainstateManager& chainman{EnsureNodeChainman(node)};
        node::LookupUnspentCoins(chainman, EnsureNodeMempool(node), coins);
        for (unsigned int i{0}; i < psbtx.tx->vin.size(); ++i) {
            PSBTInputData& input{psbtx.inputs.at(i)};
            if (input.non_witness_utxo) continue;
            // at() finds an entry here, because the first loop left each input either with a full
            // previous transaction, skipped just above, or with a key in coins.
            const Coin& coin{coins.at(psbtx.tx->vin[i].prevout)};
            // The bare output is enough for segwit inputs alone, because their signature hash
            // commits to the amount. A legacy input needs the whole previous transaction to prove
            // the amount, so it is left without a UTXO here and can't be completed by this call.
            // The provider is passed along so that scripts it knows can be taken into account.
            if (!coin.out.IsNull() && IsWitnessOutputScript(provider, coin.out.scriptPubKey)) {
                input.witness_utxo = coin.out;
            }
        }
    }

    // Has to come after the UTXO slots are filled, so that it sees the outputs being spent. The
    // result is computed once and shared by all inputs in the loop below, which saves hashing the
    // same transaction parts again for each input.
    const PrecomputedTransactionData txdata{PrecomputeHashesForPsbt(psbtx)};
    for (unsigned int i{0}; i < psbtx.tx->vin.size(); ++i) {
        // An input that is already final has nothing left to add, and going over it again could
        // disturb its finished scripts.
        if (IsPsbtInputFinalized(psbtx.inputs.at(i))) continue;
        SignOnePsbtInput(provider, psbtx, i, &txdata, sighash_type, /*out_sigdata=*/nullptr, finalize);
    }
    for (unsigned int i{0}; i < psbtx.tx->vout.size(); ++i) {
        // Outputs are not signed. This adds what the provider knows about their scripts and keys,
        // so that a later signer can recognise its own change.
        UpdatePSBTOutput(provider, psbtx, static_cast<int>(i));
    }
    // Stays last, because the signing loop above may need the full previous transactions that this
    // step can take out of the PSBT.
    DropRedundantPrevTransactions(psbtx, /*sighash_type=*/1);
    return psbtx;
}

// Reads nothing but the PSBT text, so it gives the same answer on any node, whatever the state of
// its chain. The global fields are present even when empty, while input and output fields appear
// when set. The fee comes from the UTXO data inside the PSBT and is not checked against the chain.
RPCHelpMan decodepsbt()
{
    return RPCHelpMan{
        "decodepsbt",
        "Return a JSON object representing the serialized, base64-encoded partially signed Vessaro transaction.",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The PSBT base64 string"},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::OBJ, "tx", "The decoded network-serialized unsigned transaction.",
                 {
                     {RPCResult::Type::ELIDED, "", "The layout is the same as the output of decoderawtransaction."},
                 }},
                {RPCResult::Type::ARR, "global_xpubs", "",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::STR, "xpub", "The extended public key this path corresponds to"},
                          {RPCResult::Type::STR_HEX, "master_fingerprint", "The fingerprint of the master key"},
                          {RPCResult::Type::STR, "path", "The path"},
                      }},
                 }},
                {RPCResult::Type::NUM, "psbt_version", "The PSBT version number. Not to be confused with the unsigned transaction version"},
                {RPCResult::Type::ARR, "proprietary", "The global proprietary map", ProprietaryDoc()},
                {RPCResult::Type::OBJ_DYNAMIC, "unknown", "The unknown global fields",
                 {
                     {RPCResult::Type::STR_HEX, "key", "(key-value pair) An unknown key-value pair"},
                 }},
                PsbtInputsResultDoc(),
                PsbtOutputsResultDoc(),
                {RPCResult::Type::AMOUNT, "fee", /*optional=*/true,
                 "The transaction fee paid if all UTXOs slots in the PSBT have been filled."},
            }},
        RPCHelpExamples{CliHelpExample("decodepsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const PartiallySignedTransaction psbtx{DecodePsbtOrThrow(request.params[0].get_str())};

            UniValue result(UniValue::VOBJ);
            UniValue tx_univ(UniValue::VOBJ);
            // The unsigned transaction belongs to no block, hence the empty block hash.
            TxToUniv(CTransaction::FromMutable(*psbtx.tx), uint256{}, tx_univ, /*include_hex=*/false);
            result.pushKV("tx", tx_univ);

            UniValue global_xpubs(UniValue::VARR);
            // The map groups extended keys by origin. The output is flat, so an origin with two
            // keys gives two elements that repeat the same fingerprint and path.
            for (const auto& [origin, xpubs] : psbtx.global_xpubs) {
                for (const ExtendedPublicKey& xpub : xpubs) {
                    std::array<unsigned char, ExtendedPublicKey::PREFIXED_SIZE> ser;
                    xpub.SerializeWithPrefix(ser);
                    UniValue keypath(UniValue::VOBJ);
                    keypath.pushKV("xpub", EncodeBase58Check(ser));
                    keypath.pushKV("master_fingerprint", FingerprintText(origin.master_fingerprint));
                    keypath.pushKV("path", KeyPathText(origin.path));
                    global_xpubs.push_back(std::move(keypath));
                }
            }
            result.pushKV("global_xpubs", std::move(global_xpubs));
            result.pushKV("psbt_version", static_cast<uint64_t>(psbtx.GetFormatVersion()));
            result.pushKV("proprietary", ProprietaryArray(psbtx.proprietary));
            result.pushKV("unknown", UnknownObject(psbtx.unknown));

            // The fee is shown if the amount of each input is known and the sums are valid. Inputs
            // of 50000 and 30000 with outputs of 60000 and 15000 give 80000 - 75000 = 5000. If the
            // second input had no UTXO, a fee worked out from the first alone would be wrong, so
            // the field is left out.
            bool have_all_utxos{true};
            CAmount total_in{0};
            UniValue inputs(UniValue::VARR);
            for (unsigned int i{0}; i < psbtx.inputs.size(); ++i) {
                const PSBTInputData& input{psbtx.inputs[i]};
                std::optional<CTxOut> spent;
                if (!input.witness_utxo.IsNull()) spent = input.witness_utxo;
                // When both UTXO forms are present the full transaction wins, since it replaces
                // the value set one step before. The checked at() turns an index beyond its
                // outputs into an exception instead of a stray read.
                if (input.non_witness_utxo) spent = input.non_witness_utxo->vout.at(psbtx.tx->vin[i].prevout.n);
                // A missing UTXO or a failed sum clears the flag but doesn't end the loop, so the
                // remaining inputs are still decoded and shown.
                if (!spent || !AddMoney(total_in, spent->nValue)) have_all_utxos = false;
                inputs.push_back(DecodedInput(input));
            }
            result.pushKV("inputs", std::move(inputs));

            CAmount total_out{0};
            bool outputs_valid{true};
            UniValue outputs(UniValue::VARR);
            for (unsigned int i{0}; i < psbtx.outputs.size(); ++i) {
                outputs.push_back(DecodedOutput(psbtx.outputs[i]));
                // The outputs have a flag of their own, so a bad output amount drops the fee but
                // keeps the rest of the result.
                if (!AddMoney(total_out, psbtx.tx->vout[i].nValue)) outputs_valid = false;
            }
            result.pushKV("outputs", std::move(outputs));
            if (have_all_utxos && outputs_valid) result.pushKV("fee", AmountToJSONValue(total_in - total_out));
            return result;
        },
    };
}

// Merges signatures and metadata from several copies of the same transaction. This differs from
// joinpsbts, which builds a new transaction out of different ones.
RPCHelpMan combinepsbt()
{
    return RPCHelpMan{
        "combinepsbt",
        "\nCombine multiple partially signed Vessaro transactions into one transaction.\n"
        "Implements the Combiner role.\n",
        {
            {"txs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The base64 strings of partially signed transactions",
             {
                 {"psbt", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "A base64 string of a PSBT"},
             }},
        },
        RPCResult{RPCResult::Type::STR, "", "The base64-encoded partially signed transaction"},
        RPCHelpExamples{CliHelpExample("combinepsbt", R"('["mybase64_1", "mybase64_2", "mybase64_3"]')")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const UniValue& txs{request.params[0].get_array()};
            // CombinePsbts needs something to start from, so an empty list is refused with a clear
            // message. A list of one is accepted.
            if (txs.empty()) throw MakeJSONRPCError(BAD_PARAMETER, "Parameter 'txs' cannot be empty");
            std::vector<PartiallySignedTransaction> psbtxs;
            // All strings are decoded before anything is merged, so one malformed entry fails the
            // whole call and no partial result is returned.
            for (const UniValue& tx : txs.getValues()) psbtxs.push_back(DecodePsbtOrThrow(uv::GetStr(tx)));
            PartiallySignedTransaction merged_psbt;
            // A false result is reported as a mismatch: the copies must share the same unsigned
            // transaction, since signatures made for one don't fit another.
            if (!CombinePsbts(merged_psbt, psbtxs)) {
                throw MakeJSONRPCError(BAD_PARAMETER, "PSBTs not compatible (different transactions)");
            }
            return EncodePsbtBase64(merged_psbt);
        },
    };
}

// Uses nothing but the data in the PSBT. No provider is involved, so it can assemble signatures
// that are already there but can't create any.
RPCHelpMan finalizepsbt()
{
    return RPCHelpMan{
        "finalizepsbt",
        "Finalize the inputs of a PSBT. If the transaction is fully signed, it will produce a\n"
        "network serialized transaction which can be broadcast with sendrawtransaction. Otherwise a PSBT will be\n"
        "created which has the final_scriptSig and final_scriptwitness fields filled for inputs that are complete.\n"
        "Implements the Finalizer and Extractor roles.\n",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "A base64 string of a PSBT"},
            {"extract", RPCArg::Type::BOOL, RPCArg::Default{true},
             "If true and the transaction is complete,\n"
             "                             extract and return the complete transaction in normal network serialization "
             "instead of the PSBT."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "psbt", /*optional=*/true, "The base64-encoded partially signed transaction if not extracted"},
                      {RPCResult::Type::STR_HEX, "hex", /*optional=*/true, "The hex-encoded network transaction if extracted"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                  }},
        RPCHelpExamples{CliHelpExample("finalizepsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            PartiallySignedTransaction psbtx{DecodePsbtOrThrow(request.params[0].get_str())};
            // An omitted or null argument counts as true, which is the default stated in the help.
            const bool extract{request.params[1].isNull() || request.params[1].get_bool()};
            CMutableTransaction mtx;
            // Works on psbtx in place, so inputs that can be finalized keep their final fields
            // even if others can't. The PSBT returned below carries that progress. mtx is read
            // further down only when this returns true.
            const bool complete{FinalizeAndExtractPSBT(psbtx, mtx)};

            UniValue result(UniValue::VOBJ);
            // A complete transaction gives "hex" unless the caller passed extract=false, and in
            // that case the finalized PSBT comes back with "complete" still true. An incomplete
            // one gives the PSBT whatever extract says. So exactly one of "hex" and "psbt" is
            // present.
            if (complete && extract) {
                result.pushKV("hex", TransactionHex(mtx));
            } else {
                result.pushKV("psbt", EncodePsbtBase64(psbtx));
            }
            result.pushKV("complete", complete);
            return result;
        },
    };
}

// Adds data but no signatures. Private keys are kept out twice: the descriptors are expanded
// without them, and the provider handed on conceals them as well. Finalizing is switched off too.
RPCHelpMan utxoupdatepsbt()
{
    return RPCHelpMan{
        "utxoupdatepsbt",
        "\nUpdates all segwit inputs and outputs in a PSBT with data from output descriptors, provided dependant "
        "transactions, the UTXO set, txindex, or the mempool.\n",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "A base64 string of a PSBT"},
            {"descriptors", RPCArg::Type::ARR, RPCArg::Presence::OMITTED, "An array of either strings or objects",
             DescriptorsArgInner()},
            PrevTxsArg(),
        },
        RPCResult{RPCResult::Type::STR, "", "The base64-encoded partially signed transaction with inputs updated"},
        RPCHelpExamples{CliHelpExample("utxoupdatepsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            FlatSigningProvider provider;
            // Without descriptors the provider stays empty, and the PSBT can still gain UTXO data
            // from the node or from the caller's transactions.
            if (!request.params[1].isNull()) ExpandDescriptorsInto(request.params[1], provider, /*expand_priv=*/false);
            std::optional<std::vector<CTransactionRef>> prev_txs;
            // The optional stays unset when the argument is omitted, and UpdatePsbtFromNodeData
            // then skips the caller's list and goes straight to the node's own sources.
            if (!request.params[2].isNull()) prev_txs = ParseTransactionList(request.params[2]);
            // Key origins stay visible because the derivation paths are part of what this command
            // is meant to add. The wrapper is given a pointer to provider, which therefore has to
            // be declared first and outlive it.
            const HidingSigningProvider public_provider(&provider, /*conceal_keys=*/true, /*conceal_origins=*/false);
            const PartiallySignedTransaction psbtx{UpdatePsbtFromNodeData(request.params[0].get_str(), request.context,
                                                                          public_provider, /*sighash_type=*/1, prev_txs,
                                                                          /*finalize=*/false)};
            return EncodePsbtBase64(psbtx);
        },
    };
}

// The signing counterpart of utxoupdatepsbt, with keys taken from the descriptors in the request
// and not from a wallet. The third argument has two forms, a plain signature-hash name followed by
// two positional flags, or one options object. Both are reduced to the same four settings before
// the PSBT is touched.
RPCHelpMan descriptorprocesspsbt()
{
    return RPCHelpMan{
        "descriptorprocesspsbt",
        "\nUpdate all segwit inputs in a PSBT with information from output descriptors, the UTXO set or the mempool. \n"
        "Then, sign the inputs we are able to with information from the output descriptors. ",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The transaction base64 string"},
            {"descriptors", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "An array of either strings or objects",
             DescriptorsArgInner()},
            {"options|sighashtype", {RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Type::STR}, RPCArg::Presence::OMITTED, "",
             {
                 {"sighashtype", RPCArg::Type::STR, RPCArg::Default{"DEFAULT for Taproot, ALL otherwise"},
                  "The signature hash type to sign with if not specified by the PSBT. Must be one of\n" + SIGHASH_NAMES_HELP,
                  RPCArgDisplayOptions{.also_positional = true}},
                 {"bip32derivs", RPCArg::Type::BOOL, RPCArg::Default{true},
                  "Include BIP 32 derivation paths for public keys if we know them",
                  RPCArgDisplayOptions{.also_positional = true}},
                 {"finalize", RPCArg::Type::BOOL, RPCArg::Default{true}, "Also finalize inputs if possible",
                  RPCArgDisplayOptions{.also_positional = true}},
                 PrevTxsArg(),
             },
             RPCArgDisplayOptions{.oneline_description = "options"}},
            {"bip32derivs", RPCArg::Type::BOOL, RPCArg::Default{true}, "for backwards compatibility",
             RPCArgDisplayOptions{.hidden_from_help = true}},
            {"finalize", RPCArg::Type::BOOL, RPCArg::Default{true}, "for backwards compatibility",
             RPCArgDisplayOptions{.hidden_from_help = true}},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "psbt", "The base64-encoded partially signed transaction"},
                      {RPCResult::Type::BOOL, "complete", "If the transaction has a complete set of signatures"},
                      {RPCResult::Type::STR_HEX, "hex", /*optional=*/true, "The hex-encoded network transaction if complete"},
                  }},
        RPCHelpExamples{CliHelpExample("descriptorprocesspsbt", "\"psbt\" \"[\\\"descriptor1\\\", \\\"descriptor2\\\"]\"") +
                        CliHelpExample("descriptorprocesspsbt", "\"psbt\" \"[{\\\"desc\\\":\\\"mydescriptor\\\", \\\"range\\\":21}]\"")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            FlatSigningProvider provider;
            // Private keys are expanded here, since the signing step can use no others. A
            // descriptor with public keys alone still contributes scripts and derivation paths.
            ExpandDescriptorsInto(request.params[1], provider, /*expand_priv=*/true);

            // Parsing a null value gives the default type, so an options object without
            // "sighashtype" behaves like an omitted argument.
            int sighash_type{ParseSighashArg(UniValue{})};
            std::optional<std::vector<CTransactionRef>> prev_txs;
            bool bip32derivs{true};
            bool finalize{true};
            const UniValue& third{request.params[2]};
            // The positional form, as in psbt, descriptors, "ALL", true, false. A null third
            // argument lands here too, so that the flags after it are still read. An index past
            // the end of the parameters yields null, which makes the missing flags default to
            // true. This form has no place for previous transactions, so prev_txs stays unset.
            if (third.isStr() || third.isNull()) {
                sighash_type = ParseSighashArg(third);
                bip32derivs = request.params[3].isNull() || request.params[3].get_bool();
                finalize = request.params[4].isNull() || request.params[4].get_bool();
            } else {
                const UniValue& options{uv::GetObj(third)};
                // The field types are checked as a group before any option is read. An option
                // added to the help above must be added to this list too, and then read below.
                CheckObjectFieldTypes(options,
                                      {
                                          {"bip32derivs", {false, UniValue::VBOOL}},
                                          {"finalize", {false, UniValue::VBOOL}},
                                          {"prevtxs", {false, UniValue::VARR}},
                                          {"sighashtype", {false, UniValue::VSTR}},
                                      },
                                      /*allow_null=*/true, /*strict=*/true);
                if (options.exists("bip32derivs")) bip32derivs = uv::GetBool(options["bip32derivs"]);
                if (options.exists("finalize")) finalize = uv::GetBool(options["finalize"]);
                if (options.exists("prevtxs")) prev_txs = ParseTransactionList(options["prevtxs"]);
                if (options.exists("sighashtype")) sighash_type = ParseSighashArg(options["sighashtype"]);
                // The object already holds the flags, so positional arguments after it would leave
                // two sources for one setting. Such a call is answered with the help text before
                // any work on the PSBT starts.
                if (request.params.size() > 3) throw std::runtime_error(self.FormatHelpText());
            }

            // Private keys are visible to the signing step. Key origins are concealed when
            // bip32derivs is false, which keeps derivation paths that come from the descriptors
            // out of the PSBT.
            const HidingSigningProvider signing_provider(&provider, /*conceal_keys=*/false, /*conceal_origins=*/!bip32derivs);
            const PartiallySignedTransaction psbtx{UpdatePsbtFromNodeData(request.params[0].get_str(), request.context,
                                                                          signing_provider, sighash_type, prev_txs, finalize)};
            bool complete{true};
            // One input that isn't final makes the whole result incomplete. With finalize=false an
            // input may therefore have its signatures and still count as unfinished, and "hex" is
            // then left out.
            for (const PSBTInputData& input : psbtx.inputs) complete &= IsPsbtInputFinalized(input);

            UniValue result(UniValue::VOBJ);
            result.pushKV("psbt", EncodePsbtBase64(psbtx));
            result.pushKV("complete", complete);
            if (complete) {
                // Extraction modifies the PSBT it is given, so it runs on a copy; psbtx itself is
                // const.
                PartiallySignedTransaction psbtx_copy{psbtx};
                CMutableTransaction mtx;
                // All inputs were found final just above, so extraction is expected to succeed. If
                // it does not, the check raises an internal error for this request instead of
                // returning hex from an unfinished transaction.
                CHECK_NONFATAL(FinalizeAndExtractPSBT(psbtx_copy, mtx));
                result.pushKV("hex", TransactionHex(mtx));
            }
            return result;
        },
    };
}

// Builds one transaction that spends all inputs and pays all outputs of the given PSBTs. It does
// so in two passes: the first merges in request order and looks for duplicate inputs, the second
// copies the merged parts in a random order.
RPCHelpMan joinpsbts()
{
    return RPCHelpMan{
        "joinpsbts",
        "\nJoins multiple distinct PSBTs with different inputs and outputs into one PSBT with inputs and outputs from all "
        "of the PSBTs\n"
        "No input in any of the PSBTs can be in more than one of the PSBTs.\n",
        {
            {"txs", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The base64 strings of partially signed transactions",
             {
                 {"psbt", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "A base64 string of a PSBT"},
             }},
        },
        RPCResult{RPCResult::Type::STR, "", "The base64-encoded partially signed transaction"},
        RPCHelpExamples{CliHelpExample("joinpsbts", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const UniValue& txs{request.params[0].get_array()};
            // A single PSBT has nothing to be joined with, so both zero and one entry are refused.
            if (txs.size() <= 1) throw MakeJSONRPCError(BAD_PARAMETER, "At least two PSBTs are required to join PSBTs.");

            // The start values are chosen for the max and min below. Version 1 is the floor for
            // the result, and 0xffffffff is the largest lock time, so the first PSBT's value
            // replaces it or equals it. Versions 1 and 2 with lock times 800000 and 0 give version
            // 2 and lock time 0.
            uint32_t best_version{1};
            uint32_t best_locktime{0xffffffff};
            std::vector<PartiallySignedTransaction> psbtxs;
            for (const UniValue& tx : txs.getValues()) {
                psbtxs.push_back(DecodePsbtOrThrow(uv::GetStr(tx)));
                // This reference points into the vector and is valid until the next push_back may
                // move the elements, so it is used within this iteration alone.
                const CMutableTransaction& unsigned_tx{*psbtxs.back().tx};
                best_version = std::max(best_version, static_cast<uint32_t>(unsigned_tx.version));
                best_locktime = std::min(best_locktime, unsigned_tx.nLockTime);
            }

            PartiallySignedTransaction merged_psbt;
            // The transaction member is optional and starts out empty. It has to be set before the
            // version is written or an input is appended through it.
            merged_psbt.tx = CMutableTransaction{};
            merged_psbt.tx->version = best_version;
            merged_psbt.tx->nLockTime = best_locktime;
            // An ordered set keeps the duplicate search logarithmic per input on requests of any size.
            std::set<COutPoint> spent;
            for (PartiallySignedTransaction& psbt : psbtxs) {
                for (unsigned int i{0}; i < psbt.tx->vin.size(); ++i) {
                    // insert() reports whether the outpoint was new, so the test and the record
                    // are one step. A transaction can't spend the same outpoint twice, and the
                    // whole call fails at the first repeat.
                    if (!spent.insert(psbt.tx->vin[i].prevout).second) {
                        throw MakeJSONRPCError(BAD_PARAMETER,
                                               tinyformat::formatString("Input %s:%d exists in multiple PSBTs",
                                                                        psbt.tx->vin[i].prevout.hash.ToString(),
                                                                        psbt.tx->vin[i].prevout.n));
                    }
                    // The transaction input and its PSBT data are handed over together, which
                    // keeps the two lists parallel. The second pass below relies on that.
                    merged_psbt.AppendInput(psbt.tx->vin[i], psbt.inputs[i]);
                }
                for (unsigned int i{0}; i < psbt.tx->vout.size(); ++i) {
                    merged_psbt.AddOutput(psbt.tx->vout[i], psbt.outputs[i]);
                }
                for (const auto& [origin, xpubs] : psbt.global_xpubs) {
                    // Origins that occur in several PSBTs are merged into one entry, and an
                    // extended key listed more than once is stored once.
                    merged_psbt.global_xpubs[origin].insert(xpubs.begin(), xpubs.end());
                }
                // A map insert doesn't overwrite. If two PSBTs use the same unknown key, the value
                // from the earlier one in the request is kept.
                merged_psbt.unknown.insert(psbt.unknown.begin(), psbt.unknown.end());
            }

            // Inputs and outputs are shuffled independently so that their order tells nothing of their origin.
            std::vector<int> input_indices(merged_psbt.inputs.size());
            // Fills the list with 0, 1, 2 and so on, so each input occurs exactly once. Shuffling
            // swaps entries and keeps that property, and no input can be lost or doubled.
            std::iota(input_indices.begin(), input_indices.end(), 0);
            std::vector<int> output_indices(merged_psbt.outputs.size());
            std::iota(output_indices.begin(), output_indices.end(), 0);
            FastRandomContext rng_inputs;
            ShuffleIndices(input_indices, rng_inputs);
            FastRandomContext rng_outputs;
            ShuffleIndices(output_indices, rng_outputs);

            PartiallySignedTransaction shuffled_psbt;
            shuffled_psbt.tx = CMutableTransaction{};
            shuffled_psbt.tx->version = merged_psbt.tx->version;
            shuffled_psbt.tx->nLockTime = merged_psbt.tx->nLockTime;
            // The same index picks the transaction input and its PSBT data, so each pair stays
            // together in the new order. Using two different indexes would attach signatures and
            // UTXOs to the wrong input.
            for (int i : input_indices) shuffled_psbt.AppendInput(merged_psbt.tx->vin[i], merged_psbt.inputs[i]);
            for (int i : output_indices) shuffled_psbt.AddOutput(merged_psbt.tx->vout[i], merged_psbt.outputs[i]);
            // Global data doesn't refer to input or output positions, so it is copied over as it
            // is.
            shuffled_psbt.global_xpubs = merged_psbt.global_xpubs;
            shuffled_psbt.unknown = merged_psbt.unknown;
            return EncodePsbtBase64(shuffled_psbt);
        },
    };
}

// Reports what each input still lacks and who has to act next. The judgement is made by
// node::AnalyzePSBT, and the handler turns its result into JSON, leaving out what is empty or
// unknown. The PSBT is const here and no node state is passed in.
RPCHelpMan analyzepsbt()
{
    return RPCHelpMan{
        "analyzepsbt",
        "\nAnalyzes and provides information about the current status of a PSBT and its inputs\n",
        {
            {"psbt", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "A base64 string of a PSBT"},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::ARR, "inputs", /*optional=*/true, "",
                 {
                     {RPCResult::Type::OBJ, "", "",
                      {
                          {RPCResult::Type::BOOL, "has_utxo", "Whether a UTXO is provided"},
                          {RPCResult::Type::BOOL, "is_final", "Whether the input is finalized"},
                          {RPCResult::Type::OBJ, "missing", /*optional=*/true,
                           "Things that are missing that are required to complete this input",
                           {
                               {RPCResult::Type::ARR, "pubkeys", /*optional=*/true, "",
                                {
                                    {RPCResult::Type::STR_HEX, "keyid",
                                     "Public key ID, hash160 of the public key, of a public key whose BIP 32 derivation path is missing"},
                                }},
                               {RPCResult::Type::ARR, "signatures", /*optional=*/true, "",
                                {
                                    {RPCResult::Type::STR_HEX, "keyid",
                                     "Public key ID, hash160 of the public key, of a public key whose signature is missing"},
                                }},
                               {RPCResult::Type::STR_HEX, "redeemscript", /*optional=*/true, "Hash160 of the redeem script that is missing"},
                               {RPCResult::Type::STR_HEX, "witnessscript", /*optional=*/true, "SHA256 of the witness script that is missing"},
                           }},
                          {RPCResult::Type::STR, "next", /*optional=*/true, "Role of the next person that this input needs to go to"},
                      }},
                 }},
                {RPCResult::Type::NUM, "estimated_vsize", /*optional=*/true, "Estimated vsize of the final signed transaction"},
                {RPCResult::Type::AMOUNT, "estimated_feerate", /*optional=*/true,
                 "Estimated feerate of the final signed transaction in " + CURRENCY_UNIT +
                     "/kvB. Shown only if all UTXO slots in the PSBT have been filled"},
                {RPCResult::Type::AMOUNT, "fee", /*optional=*/true,
                 "The transaction fee paid. Shown only if all UTXO slots in the PSBT have been filled"},
                {RPCResult::Type::STR, "next", "Role of the next person that this psbt needs to go to"},
                {RPCResult::Type::STR, "error", /*optional=*/true, "Error message (if there is one)"},
            }},
        RPCHelpExamples{CliHelpExample("analyzepsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const PartiallySignedTransaction psbtx{DecodePsbtOrThrow(request.params[0].get_str())};
            const node::PSBTAnalysis psbta{node::AnalyzePSBT(psbtx)};

            UniValue result(UniValue::VOBJ);
            UniValue inputs_result(UniValue::VARR);
            for (const node::PSBTInputAnalysis& input : psbta.inputs) {
                UniValue input_univ(UniValue::VOBJ);
                input_univ.pushKV("has_utxo", input.has_utxo);
                input_univ.pushKV("is_final", input.is_final);
                input_univ.pushKV("next", PsbtRoleName(input.next));

                // Collected in an object of its own first, because whether "missing" appears at
                // all depends on one of the four checks below adding something.
                UniValue missing(UniValue::VOBJ);
                if (!input.missing_pubkeys.empty()) {
                    UniValue pubkeys(UniValue::VARR);
                    // Shown as hashes of the public keys, since for a key that is missing the full
                    // key may not be known.
                    for (const CKeyID& key_id : input.missing_pubkeys) pubkeys.push_back(HexOf(key_id));
                    missing.pushKV("pubkeys", pubkeys);
                }
                // The hash of a script that is lacking. A null hash means that no such script is
                // missing, so the field is left out rather than shown as zeros.
                if (!input.missing_redeem_script.IsNull()) missing.pushKV("redeemscript", HexOf(input.missing_redeem_script));
                if (!input.missing_witness_script.IsNull()) missing.pushKV("witnessscript", HexOf(input.missing_witness_script));
                if (!input.missing_sigs.empty()) {
                    UniValue sigs(UniValue::VARR);
                    for (const CKeyID& key_id : input.missing_sigs) sigs.push_back(HexOf(key_id));
                    missing.pushKV("signatures", sigs);
                }
                // An input that lacks nothing gets no "missing" field, instead of an empty object.
                if (!missing.getKeys().empty()) input_univ.pushKV("missing", missing);
                inputs_result.push_back(std::move(input_univ));
            }
            // A result with no input entries omits the field, which is why the help marks "inputs"
            // as optional.
            if (!inputs_result.empty()) result.pushKV("inputs", inputs_result);
            // The size, the fee rate and the fee are separate optionals. Each is tested by itself,
            // so one that could not be worked out doesn't hide the others.
            if (psbta.estimated_vsize) result.pushKV("estimated_vsize", static_cast<int>(*psbta.estimated_vsize));
            // The rate is given per 1000 virtual bytes, matching the unit in the help. A fee of
            // 500 for 250 virtual bytes corresponds to 2000 per 1000.
            if (psbta.estimated_feerate) result.pushKV("estimated_feerate", AmountToJSONValue(psbta.estimated_feerate->GetFeePerK()));
            if (psbta.fee) result.pushKV("fee", AmountToJSONValue(*psbta.fee));
            result.pushKV("next", PsbtRoleName(psbta.next));
            // A problem with the PSBT's content is reported as a field of a normal result. A PSBT
            // that can't be decoded ends in an RPC error at the top of the handler instead, so a
            // client has to look at both.
            if (!psbta.error.empty()) result.pushKV("error", psbta.error);
            return result;
        },
    };
}
