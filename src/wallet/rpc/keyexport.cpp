// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/keyexport.h>

#include <key.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <sync.h>
#include <univalue.h>
#include <wallet/rpc/util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <set>

namespace wallet {

// Answers three wallet calls that hand out key material: the private key of one address, the
// extended master key of the active HD chain, and the descriptor list of a descriptor wallet. The
// first two go through the legacy key manager and hold the wallet mutex and that manager's lock
// from the unlock check to the read of the key. The listing instead walks the wallet's key
// managers, gathers plain entries, sorts them by text and only then builds the JSON. Refusals
// leave the handlers as JSON-RPC errors.
void SortDescriptorEntries(std::vector<DescriptorListEntry>& entries)
{
    // std::string compares its chars as unsigned bytes, a prefix first.
    std::sort(entries.begin(), entries.end(),
              [](const DescriptorListEntry& a, const DescriptorListEntry& b) { return a.descriptor < b.descriptor; });
}

// Maps the address to a key id, then asks the legacy manager for the secret under that id. Each
// step fails with its own error code, so a caller can tell a malformed address from one that
// stands for no key, and both from a key whose secret cannot be had.
RPCHelpMan dumpprivkey()
{
    return RPCHelpMan{
        "dumpprivkey",
        "\nReveals the private key corresponding to 'address'.\nThen the importprivkey can be used with this "
        "output\nNote: This command is only compatible with legacy wallets.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The vessaro address for the private key"},
        },
        RPCResult{RPCResult::Type::STR, "key", "The private key"},
        RPCHelpExamples{CliHelpExample("dumpprivkey", "\"myaddress\"") +
                        CliHelpExample("importprivkey", "\"mykey\"") + RpcHelpExample("dumpprivkey", "\"myaddress\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            const LegacyDataSPKM& legacy{RequireLegacyKeyManager(*wallet)};
            // Wallet mutex first, key manager lock second, the order the other handlers here keep
            // too. Threads taking the two in opposite orders could deadlock.
            LOCK2(wallet->m_wallet_mutex, legacy.m_lock);
            RequireUnlockedWallet(*wallet);
            const std::string& address{uv::GetStr(request.params[0])};
            const OutputDestination dest{DecodeAddress(address)};
            if (!IsValidDestination(dest)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid Vessaro address");
            const CKeyID key_id{KeyIdForDestination(legacy, dest)};
            // A null id means the destination decoded well but leads to no single key, so there is
            // nothing to look up.
            if (key_id.IsNull()) throw MakeJSONRPCError(WRONG_TYPE, "Address does not refer to a key");
            CKey key;
            if (!legacy.GetPrivateKey(key_id, key)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Private key for address " + address + " is not known");
            }
            return EncodeWifPrivateKey(key);
        },
    };
}

RPCHelpMan dumpmasterprivkey()
{
    return RPCHelpMan{
        "dumpmasterprivkey",
        "Reveals the current master private key.\n",
        {},
        RPCResult{RPCResult::Type::STR, "key", "The HD master private key"},
        RPCHelpExamples{CliHelpExample("dumpmasterprivkey", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            const LegacyDataSPKM& legacy{RequireLegacyKeyManager(*wallet)};
            LOCK2(wallet->m_wallet_mutex, legacy.m_lock);
            RequireUnlockedWallet(*wallet);
            // The chain stores only the id of its seed key; the secret itself is fetched from the
            // key manager below. A null id means that no HD chain is active.
            const CKeyID seed_id{legacy.GetActiveHDChain().seed_id};
            if (seed_id.IsNull()) throw MakeJSONRPCError(WALLET_FAILURE, "Wallet is not a HD wallet.");
            CKey seed;
            if (!legacy.GetPrivateKey(seed_id, seed)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Unable to retrieve HD master private key");
            }
            ExtendedPrivateKey master;
            // The raw bytes of the seed key are the input of the master key derivation. The caller
            // therefore gets the derived extended key, not the seed key in its own encoding.
            master.SetFromSeed(std::span<const unsigned char>{seed.begin(), seed.size()});
            return EncodeExtendedPrivateKey(master);
        },
    };
}

// Works in two passes: one collects an entry per key manager under the locks, the other writes the
// sorted entries as JSON. One manager that cannot be listed fails the whole call, so a partial
// list is not returned.
RPCHelpMan listdescriptors()
{
    return RPCHelpMan{
        "listdescriptors",
        "List all descriptors present in a descriptor-enabled wallet.",
        {
            {"private", RPCArg::Type::BOOL, RPCArg::Default{false}, "Show private descriptors."},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "wallet_name", "Name of wallet this operation was performed on"},
                {RPCResult::Type::ARR, "descriptors", "Array of descriptor objects (sorted by descriptor string representation)",
                 {{RPCResult::Type::OBJ, "", "",
                   {
                       {RPCResult::Type::STR, "desc", "Descriptor string representation"},
                       {RPCResult::Type::NUM, "timestamp", "The creation time of the descriptor"},
                       {RPCResult::Type::BOOL, "active", "Whether this descriptor is currently used to generate new addresses"},
                       {RPCResult::Type::BOOL, "internal", /*optional=*/true,
                        "True if this descriptor is used to generate change addresses. False if this descriptor is "
                        "used to generate receiving addresses; defined only for active descriptors"},
                       {RPCResult::Type::ARR_TUPLE, "range", /*optional=*/true, "Defined only for ranged descriptors",
                        {
                            {RPCResult::Type::NUM, "", "Range start inclusive"},
                            {RPCResult::Type::NUM, "", "Range end inclusive"},
                        }},
                       {RPCResult::Type::NUM, "next", /*optional=*/true,
                        "Same as next_index field. Kept for compatibility reason."},
                       {RPCResult::Type::NUM, "next_index", /*optional=*/true,
                        "The next index to generate addresses from; defined only for ranged descriptors"},
                   }}}},
            }},
        RPCHelpExamples{CliHelpExample("listdescriptors", "") + RpcHelpExample("listdescriptors", "") +
                        CliHelpExample("listdescriptors", "true") + RpcHelpExample("listdescriptors", "true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            if (!wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "listdescriptors is not available for non-descriptor wallets");
            }
            // A missing or null argument counts as false. Only the private form needs the wallet
            // unlocked; the public form also works on a locked one.
            const bool with_private{!request.params[0].isNull() && uv::GetBool(request.params[0])};
            if (with_private) RequireUnlockedWallet(*wallet);

            LOCK(wallet->m_wallet_mutex);
            // Fetched once before the loop, so that each manager's active state is a set lookup by
            // pointer.
            const std::set<ScriptPubKeyMan*> active{wallet->GetActiveKeyManagers()};
            std::vector<DescriptorListEntry> entries;
            for (ScriptPubKeyMan* spkm : wallet->GetAllKeyManagers()) {
                auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
                if (!desc_spkm) throw MakeJSONRPCError(WALLET_FAILURE, "Unexpected ScriptPubKey manager type.");
                // Held until the end of this loop pass, so the descriptor copy and the descriptor
                // text come from the same state of the manager.
                LOCK(desc_spkm->cs_descriptor_manager);
                const WalletDescriptor wallet_desc{desc_spkm->GetWalletDescriptorCopy()};
                DescriptorListEntry entry;
                if (!desc_spkm->DescriptorToString(entry.descriptor, with_private)) {
                    throw MakeJSONRPCError(WALLET_FAILURE, "Can't get descriptor string.");
                }
                entry.creation_time = wallet_desc.creation_time;
                entry.active = active.contains(spkm);
                // Stays empty for an inactive descriptor, which leaves the field out of the reply
                // instead of reporting a misleading false.
                if (entry.active) entry.internal = wallet->IsInternalScriptPubKeyMan(spkm);
                // Set for ranged descriptors only. The later pass takes its presence as the sign
                // that range, next and next_index belong in the reply.
                if (wallet_desc.descriptor->IsRange()) entry.range = {wallet_desc.range_start, wallet_desc.range_end};
                entry.next_index = wallet_desc.next_index;
                entries.push_back(std::move(entry));
            }
            // Sorting makes the reply independent of the order in which the wallet hands out its
            // managers.
            SortDescriptorEntries(entries);

            UniValue descriptors{UniValue::VARR};
            for (const DescriptorListEntry& entry : entries) {
                UniValue item{UniValue::VOBJ};
                item.pushKV("desc", entry.descriptor);
                item.pushKV("timestamp", entry.creation_time);
                item.pushKV("active", entry.active);
                if (entry.internal) item.pushKV("internal", *entry.internal);
                if (entry.range) {
                    UniValue range{UniValue::VARR};
                    range.push_back(entry.range->first);
                    // The stored end is exclusive while the reply promises an inclusive one: a
                    // stored range of 0 to 1000 is shown as [0, 999].
                    range.push_back(entry.range->second - 1);
                    item.pushKV("range", std::move(range));
                    // Both names carry the same number and must stay equal, since clients may read
                    // either.
                    item.pushKV("next", entry.next_index);
                    item.pushKV("next_index", entry.next_index);
                }
                descriptors.push_back(std::move(item));
            }
            UniValue result{UniValue::VOBJ};
            result.pushKV("wallet_name", wallet->GetName());
            result.pushKV("descriptors", std::move(descriptors));
            return result;
        },
    };
}

} // namespace wallet
