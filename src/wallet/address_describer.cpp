// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/address_describer.h>

#include <crypto/hex_base.h>
#include <crypto/ripemd160.h>
#include <key_io.h>
#include <pubkey.h>
#include <rpc/util.h>
#include <script/signingprovider.h>
#include <script/solver.h>

namespace wallet {

namespace {
/** A multisig solution item shown as a key: its hex when its length fits its header, else "". */
std::string KeyItemHex(const std::vector<unsigned char>& item)
{
    // The empty test guards item[0]. An item of 33 bytes with header 0x02 becomes 66 hex digits;
    // the same header on 32 bytes gives "".
    if (item.empty() || CPubKey::LengthFromHeader(item[0]) != item.size()) return "";
    return HexStrOf(std::span{item});
}
} // namespace

// Works together with DescribeSubScript, which calls back here for the destination a script
// embeds. A script hash over a witness script hash over a multisig is thus followed level by
// level, for as long as the provider knows the next script.
UniValue AddressSolvingDescriber::Describe(const OutputDestination& dest) const
{
    UniValue obj(UniValue::VOBJ);
    if (!m_provider) return obj;
    if (const auto* pkhash = std::get_if<PKHash>(&dest)) {
        CPubKey pubkey;
        if (m_provider->GetPublicKey(ToKeyID(*pkhash), pubkey)) {
            obj.pushKV("pubkey", HexStrOf(pubkey.bytes()));
            obj.pushKV("iscompressed", pubkey.IsCompressed());
        }
    } else if (const auto* wpkhash = std::get_if<WitnessV0KeyHash>(&dest)) {
        CPubKey pubkey;
        if (m_provider->GetPublicKey(ToKeyID(*wpkhash), pubkey)) obj.pushKV("pubkey", HexStrOf(pubkey.bytes()));
    } else if (const auto* shash = std::get_if<ScriptHash>(&dest)) {
        CScript script;
        if (m_provider->GetScript(ToScriptId(*shash), script)) DescribeSubScript(script, obj);
    } else if (const auto* wshash = std::get_if<WitnessV0ScriptHash>(&dest)) {
        // A witness script is stored under the RIPEMD-160 of its SHA-256, the program.
        Blob160 id;
        // The result equals the RIPEMD-160 of the SHA-256 of the script, the same 20 bytes that a
        // plain script hash of it would have.
        Ripemd160Hasher{}.Write(wshash->data(), wshash->size()).Finalize(id.data());
        CScript script;
        if (m_provider->GetScript(ScriptId{id}, script)) DescribeSubScript(script, obj);
    }
    return obj;
}

void AddressSolvingDescriber::DescribeSubScript(const CScript& script, UniValue& obj) const
{
    std::vector<std::vector<unsigned char>> solutions;
    const OutputScriptType type{ClassifyOutputScript(script, solutions)};
    obj.pushKV("script", OutputScriptTypeName(type));
    obj.pushKV("hex", HexStrOf(std::span{script.data(), script.size()}));

    OutputDestination embedded;
    if (ScriptToDestination(script, embedded)) {
        UniValue sub{DescribeDestination(embedded)};
        sub.pushKVs(Describe(embedded));
        sub.pushKV("address", DestinationToAddress(embedded));
        sub.pushKV("scriptPubKey", HexStrOf(std::span{script.data(), script.size()}));
        // This is a reference into sub, so the key must be copied to obj before sub is moved from
        // below.
        const UniValue& pubkey{find_value(sub, "pubkey")};
        if (!pubkey.isNull()) obj.pushKV("pubkey", pubkey);
        obj.pushKV("embedded", std::move(sub));
    } else if (type == OutputScriptType::MULTISIG) {
        // The first item holds the number of signatures and the last the number of keys, with the
        // keys between them. A 2-of-3 script has five items, and the loop takes 1 to 3.
        obj.pushKV("sigsrequired", static_cast<int>(solutions.front().at(0)));
        UniValue pubkeys(UniValue::VARR);
        // A malformed key adds "" rather than being skipped, so positions in the array still match
        // those in the script.
        for (size_t i = 1; i + 1 < solutions.size(); ++i) pubkeys.push_back(KeyItemHex(solutions[i]));
        obj.pushKV("pubkeys", std::move(pubkeys));
    }
}

} // namespace wallet
