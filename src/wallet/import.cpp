// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/import.h>

#include <codex32.h>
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
#include <wallet/walletutil.h>

#include <limits>
#include <memory>
#include <string>

namespace wallet {
namespace {

/** The exclusive range end a stored descriptor can hold. */
constexpr int64_t MAX_STORED_RANGE_END{std::numeric_limits<int32_t>::max()};

std::string ReadLabel(const UniValue& value)
{
    if (value.isNull()) return "";
    const std::string& label{uv::GetStr(value)};
    if (label == "*") throw MakeJSONRPCError(BAD_LABEL, "Invalid label name");
    return label;
}

/** The stored range (start, exclusive end, next index) a request asks for. */
struct ImportRange {
    int64_t start{0};
    int64_t end{1};
    int64_t next_index{0};
};

ImportRange ReadImportRange(const CWallet& wallet, const UniValue& request, bool ranged, UniValue& warnings)
{
    ImportRange range;
    if (!ranged) {
        if (request.exists("range")) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Range should not be specified for an un-ranged descriptor");
        }
        return range;
    }
    if (request.exists("range")) {
        const auto [begin, end]{ParseRangeArg(request["range"])};
        // The stored end is exclusive and a signed 32-bit field: an inclusive end of 2^31 - 1 has no
        // stored form, so it is refused like the larger ends.
        if (end >= MAX_STORED_RANGE_END) throw MakeJSONRPCError(BAD_PARAMETER, "End of range is too high");
        range.start = begin;
        range.end = end + 1;
    } else {
        warnings.push_back("Range not given, using default keypool range");
        range.start = 0;
        range.end = std::max<int64_t>(wallet.m_keypool_target, 1);
    }
    // Loading refuses a wider range, so none is ever written.
    if (range.end - range.start > MAX_DESCRIPTOR_RANGE_POSITIONS) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Range is too large");
    }
    range.next_index = range.start;
    if (request.exists("next_index")) {
        range.next_index = uv::GetInt64(request["next_index"]);
        if (range.next_index < range.start || range.next_index >= range.end) {
            throw MakeJSONRPCError(BAD_PARAMETER, "next_index is out of range");
        }
    }
    return range;
}

/** Every key of the expansion's origins has its private key, and there is at least one. */
bool HasAllPrivateKeys(const FlatSigningProvider& expanded)
{
    if (expanded.key_by_id.empty()) return false;
    for (const auto& [keyid, origin] : expanded.origin_by_id) {
        CKey key;
        if (!expanded.GetPrivateKey(keyid, key)) return false;
    }
    return true;
}

void ImportOneDescriptor(CWallet& wallet, const std::string& desc_text,
                         std::unique_ptr<Descriptor> parsed, bool desc_internal, bool active, const ImportRange& range,
                         int64_t timestamp, const std::string& label, const FlatSigningProvider& keys,
                         UniValue& warnings) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    std::vector<CScript> scripts;
    FlatSigningProvider expand_keys;
    if (!parsed->ExpandScripts(0, keys, scripts, expand_keys)) {
        throw MakeJSONRPCError(WALLET_FAILURE, "Cannot expand descriptor. Probably because of hardened derivations "
                                               "without private keys provided");
    }
    parsed->ExpandPrivateKeys(0, keys, expand_keys);

    if (!wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        if (keys.key_by_id.empty()) {
            throw MakeJSONRPCError(WALLET_FAILURE,
                                   "Cannot import descriptor without private keys to a wallet with private keys enabled");
        }
        if (!HasAllPrivateKeys(expand_keys)) {
            warnings.push_back("Not all private keys provided. Some wallet functionality may return unexpected errors");
        }
    }

    const std::optional<OutputType> type{parsed->DeriveOutputType()};
    WalletDescriptor w_desc{std::shared_ptr<Descriptor>{std::move(parsed)}, timestamp, static_cast<int32_t>(range.start),
                            static_cast<int32_t>(range.end), static_cast<int32_t>(range.next_index)};
    if (DescriptorScriptPubKeyMan* existing{wallet.FindDescriptorKeyManager(w_desc)}) {
        std::string error;
        if (!existing->CanReplaceWalletDescriptor(w_desc, error)) throw MakeJSONRPCError(BAD_PARAMETER, error);
    }
    DescriptorScriptPubKeyMan* spkm{wallet.AddOrUpdateWalletDescriptor(w_desc, keys, label, desc_internal)};
    if (!spkm) {
        throw MakeJSONRPCError(WALLET_FAILURE, tinyformat::formatString("Could not add descriptor '%s'", desc_text));
    }
    if (active) {
        if (type) {
            wallet.ActivateKeyManager(spkm->KeyManagerId(), *type, desc_internal);
        } else {
            warnings.push_back("Unknown output type, cannot set descriptor to active.");
        }
    } else if (type) {
        wallet.DeactivateScriptPubKeyMan(spkm->KeyManagerId(), *type, desc_internal);
    }
}

} // namespace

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
    if (data.size() <= 6) return seed;
    seed.reserve((data.size() - 6) * 5 / 8);
    uint32_t acc{0};
    int bits{0};
    for (size_t i = 6; i < data.size(); ++i) {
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

UniValue ProcessDescriptorImport(CWallet& wallet, const UniValue& request, int64_t timestamp,
                                 std::span<const ExtendedPrivateKey> seed_master_keys)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    UniValue warnings{UniValue::VARR};
    UniValue result{UniValue::VOBJ};
    try {
        if (!request.exists("desc")) throw MakeJSONRPCError(BAD_PARAMETER, "Descriptor not found.");
        const std::string& desc_text{uv::GetStr(request["desc"])};
        const bool active{request.exists("active") ? uv::GetBool(request["active"]) : false};
        const std::string label{ReadLabel(request["label"])};
        CheckDescriptorTextLength(desc_text);

        FlatSigningProvider keys;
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
        if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !keys.key_by_id.empty()) {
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

void ImportDescriptorString(CWallet& wallet, const std::string& text, const std::string& label)
{
    UniValue request{UniValue::VOBJ};
    request.pushKV("desc", AppendDescriptorChecksum(text));
    if (!label.empty()) request.pushKV("label", label);
    const UniValue result{ProcessDescriptorImport(wallet, request, /*timestamp=*/1, {})};
    if (result.exists("error")) throw result["error"];
}

} // namespace wallet
