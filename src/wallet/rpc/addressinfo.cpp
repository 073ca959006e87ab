// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/addressinfo.h>

#include <core_write.h>
#include <crypto/hex_base.h>
#include <crypto/ripemd160.h>
#include <key_io.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <script/descriptor.h>
#include <script/descriptor_keys.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <script/solver.h>
#include <sync.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/result.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <wallet/keymetadata.h>
#include <wallet/receive.h>
#include <wallet/db.h>
#include <wallet/rpc/util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <limits>
#include <set>
#include <variant>
#include <vector>

namespace wallet {
namespace {

/** The largest script a legacy key manager stores and a legacy redeem script may be. */
constexpr size_t MAX_LEGACY_SCRIPT_SIZE{520};
/** The key pool size a wallet keeps without -keypool. */
constexpr unsigned int DEFAULT_KEYPOOL_SIZE{1000};

// Copies each key and value of one object into another, in the source's order. pushKV replaces the
// value of a key that is already there, so on a clash the source wins, and callers must merge in
// the order of precedence they want. Both arguments have to be objects, because keys and values
// are read by the same index.
void PushAll(UniValue& target, const UniValue& source)
{
    for (size_t i{0}; i < source.size(); ++i) target.pushKV(source.getKeys()[i], source.getValues()[i]);
}

/** A key element shown as hex, or "" when its length does not match what its first byte says. */
std::string KeyElementText(const std::vector<unsigned char>& element)
{
    // The emptiness test must come first, since element[0] is read right after it. The header byte
    // fixes the length of a serialized key: 0x02 or 0x03 needs 33 bytes and is shown as 66 hex
    // digits, while a 33-byte element starting with 0x04 gives "" because that header stands for
    // 65 bytes.
    if (element.empty() || CPubKey::LengthFromHeader(element[0]) != element.size()) return "";
    return HexStrOf(element);
}

// Turns a type name from the caller into an OutputType that a legacy multisig can use. Unknown
// names and bech32m both throw, so a value returned from here can be used without a further check.
// addmultisigaddress also calls it with a fixed name just to raise the bech32m error.
OutputType ParseMultisigType(const std::string& name)
{
    const std::optional<OutputType> type{ParseOutputTypeName(name)};
    if (!type) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Unknown address type '" + name + "'");
    if (*type == OutputType::BECH32M) {
        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Bech32m multisig addresses cannot be created with legacy wallets");
    }
    return *type;
}

} // namespace

// Collects what the provider knows about a destination beyond what the address itself shows. It
// works together with DescribeRedeemScript: a script hash leads to its script, and that script may
// hold another destination which comes back here. The result is an object in every case, and an
// empty one means that nothing was known.
UniValue DescribeWalletDestination(const OutputDestination& dest, const SigningProvider* provider)
{
    UniValue obj{UniValue::VOBJ};
    // Callers pass the raw pointer of a provider that may not exist, so null is a normal input and
    // adds no fields.
    if (!provider) return obj;
    // The destination kind is picked at compile time for each alternative of the variant. Kinds
    // without a branch below fall through and leave obj empty, so a new destination type compiles
    // without being described until a branch is added for it.
    std::visit(
        [&](const auto& d) {
            using T = std::decay_t<decltype(d)>;
            CPubKey pubkey;
            CScript script;
            if constexpr (std::is_same_v<T, PKHash>) {
                // The address holds just a hash of the key, so the key can be shown only if the
                // provider can look it up by that hash. If it can't, both fields are left out
                // rather than shown empty.
                if (provider->GetPublicKey(ToKeyID(d), pubkey)) {
                    obj.pushKV("pubkey", HexStrOf(pubkey));
                    obj.pushKV("iscompressed", pubkey.IsCompressed());
                }
            } else if constexpr (std::is_same_v<T, WitnessV0KeyHash>) {
                if (provider->GetPublicKey(ToKeyID(d), pubkey)) obj.pushKV("pubkey", HexStrOf(pubkey));
            } else if constexpr (std::is_same_v<T, ScriptHash>) {
                // A script hash can't be reversed. The redeem script has to be known to the
                // provider, and without it neither "script" nor "hex" appears.
                if (provider->GetScript(ToScriptId(d), script)) DescribeRedeemScript(script, provider, obj);
            } else if constexpr (std::is_same_v<T, WitnessV0ScriptHash>) {
                unsigned char hash[20];
                // Scripts are looked up by RIPEMD160(SHA256(script)). A version 0 witness script
                // hash is already the 32-byte SHA256 of the script, so one RIPEMD160 over it gives
                // the 20-byte id under which the same script is found. Hashing with SHA256 again
                // here would make each lookup miss.
                Ripemd160Hasher().Write(d.begin(), d.size()).Finalize(hash);
                const ScriptId id{Blob160{std::span<const unsigned char, 20>{hash, 20}}};
                if (provider->GetScript(id, script)) DescribeRedeemScript(script, provider, obj);
            }
        },
        dest);
    return obj;
}

// Adds the fields for a known redeem or witness script to obj. A script that is itself an address
// form is described as a nested "embedded" object, a bare multisig is split into its threshold and
// keys, and other types get just "script" and "hex". For P2SH around P2WSH around a multisig, the
// outer call adds "embedded" and the call for the inner script adds "sigsrequired" and "pubkeys"
// inside it.
void DescribeRedeemScript(const CScript& script, const SigningProvider* provider, UniValue& obj)
{
    std::vector<std::vector<unsigned char>> solutions;
    const OutputScriptType type{ClassifyOutputScript(script, solutions)};
    obj.pushKV("script", OutputScriptTypeName(type));
    obj.pushKV("hex", HexStrOf(script));
    OutputDestination embedded;
    if (ScriptToDestination(script, embedded)) {
        UniValue inner{DescribeDestination(embedded)};
        // This can call back into DescribeRedeemScript for a script within a script. Each level
        // needs the provider to know the preimage of another hash, so the nesting ends at the
        // first script that is unknown or is no script hash.
        PushAll(inner, DescribeWalletDestination(embedded, provider));
        inner.pushKV("address", DestinationToAddress(embedded));
        inner.pushKV("scriptPubKey", HexStrOf(script));
        // The key of a wrapped single-key address is copied to the outer object, so callers find
        // "pubkey" without walking the nesting. With several wrappers it rises one level per call.
        // This must happen before inner is moved from on the next line.
        if (inner.exists("pubkey")) obj.pushKV("pubkey", inner["pubkey"]);
        obj.pushKV("embedded", std::move(inner));
    } else if (type == OutputScriptType::MULTISIG) {
        // For a multisig the solver returns the threshold, then the keys, then the key count, with
        // both numbers as single bytes. A 2-of-3 script gives five elements: 2, three keys, 3.
        obj.pushKV("sigsrequired", static_cast<int>(solutions.front()[0]));
        UniValue pubkeys{UniValue::VARR};
        // Starts after the threshold and stops before the final count, so the five elements of a
        // 2-of-3 yield indexes 1 to 3. Writing the bound as i + 1 < size avoids the unsigned
        // wraparound that size - 1 would have on an empty vector.
        for (size_t i{1}; i + 1 < solutions.size(); ++i) pubkeys.push_back(KeyElementText(solutions[i]));
        obj.pushKV("pubkeys", std::move(pubkeys));
    }
}

// Tops up the key pools of all key managers of the wallet to a requested size. The cheap refusals
// come first, then the unlock check, and key generation runs last inside one all-or-nothing wallet
// change.
RPCHelpMan keypoolrefill()
{
    return RPCHelpMan{
        "keypoolrefill",
        tinyformat::formatString(
            "\nRefills each descriptor keypool in the wallet up to the specified number of new keys.\nBy default, "
            "descriptor wallets have 4 active ranged descriptors (\"legacy\", \"p2sh-segwit\", \"bech32\", "
            "\"bech32m\"), each with %d entries.\n",
            DEFAULT_KEYPOOL_SIZE) +
            PASSPHRASE_REQUIRED_HELP,
        {
            {"newsize", RPCArg::Type::NUM,
             RPCArg::DefaultText{tinyformat::formatString("%u, or as set by -keypool", DEFAULT_KEYPOOL_SIZE)},
             "The new keypool size"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("keypoolrefill", "") + RpcHelpExample("keypoolrefill", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            // Only a legacy wallet is refused here. A descriptor wallet without private keys goes
            // on to the top-up.
            if (wallet->IsLegacy() && wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error: Private keys are disabled for this wallet");
            }
            LOCK(wallet->m_wallet_mutex);
            // Zero stands for an omitted newsize and is handed on as it is. With zero the size
            // check after the top-up can't fail, because an unsigned total is not below 0.
            int32_t size{0};
            if (!request.params[0].isNull()) {
                size = uv::GetInt32(request.params[0]);
                // The size is cast to unsigned further down, where -1 would turn into 4294967295,
                // so negative values have to be stopped before that.
                if (size < 0) throw MakeJSONRPCError(BAD_PARAMETER, "Invalid parameter, expected valid size.");
            }
            // A legacy pool stops at the positions a descriptor top-up may reach: a larger size cannot be
            // met, and is refused before hours of key generation with the wallet locked.
            if (wallet->IsLegacy() && size > MAX_DESCRIPTOR_RANGE_POSITIONS) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error refreshing keypool.");
            }
            RequireUnlockedWallet(*wallet);
            // Every manager's new keys land together, or none does and the pools are as they were: an
            // error after some of them were stored would say the pool was not refilled when it was.
            ChangeWalletWholly(*wallet, "Error refreshing keypool.",
                               [&] { wallet->TopUpAllKeyManagers(static_cast<unsigned int>(size)); });
            // The top-up can return without having reached the requested size, so the result is
            // measured rather than assumed. The cast is sound because negative sizes were refused
            // above.
            if (wallet->GetTotalKeyPoolSize() < static_cast<unsigned int>(size)) {
                throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause("Error refreshing keypool."));
            }
            return UniValue::VNULL;
        },
    };
}

// Throws away the legacy key pool and builds a new one. It works on the legacy key manager alone,
// and the lock, the manager lookup and the unlock check all come before the old pool is touched.
RPCHelpMan newkeypool()
{
    return RPCHelpMan{
        "newkeypool",
        "\nEntirely clears and refills the keypool.\nWARNING: On non-HD wallets, this will require a new backup "
        "immediately, to include the new keys.\nWhen restoring a backup of an HD wallet created before the newkeypool "
        "command is run, funds received to\nnew addresses may not appear automatically. They have not been lost, but "
        "the wallet may not find them.\nThis can be fixed by running the newkeypool command on the backup and then "
        "rescanning, so the wallet\nre-generates the required keys." +
            PASSPHRASE_REQUIRED_HELP,
        {},
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("newkeypool", "") + RpcHelpExample("newkeypool", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            LOCK(wallet->m_wallet_mutex);
            // The result is a reference, so a wallet that can't provide a legacy manager has to be
            // reported by an exception and not by null. Here also_create is true, unlike in
            // addmultisigaddress, which works only with a manager that already exists.
            LegacyScriptPubKeyMan& legacy{RequireLegacyKeyManager(*wallet, /*also_create=*/true)};
            // Erasing the pools of a locked wallet would leave it without keys to hand out: the
            // refill needs the unlocked seed.
            RequireUnlockedWallet(*wallet);
            // The old pool's erasure and the new pool land together: a pool erased in the file and
            // refilled only in memory would hand out keys the file lacks.
            // A pool that cannot be refilled (no private keys, no seed) is not an error, as before.
            ChangeWalletWholly(*wallet, "Error: the key pool could not be renewed; the wallet keeps the old one.",
                               [&] { (void)legacy.NewKeyPool(); });
            return UniValue::VNULL;
        },
    };
}

// Shows an address on the external signer and returns once the wallet reports how that went. The
// wallet mutex is not taken in this handler.
RPCHelpMan walletdisplayaddress()
{
    return RPCHelpMan{
        "walletdisplayaddress",
        "Display address on an external signer for verification.",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "vessaro address to display"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {{RPCResult::Type::STR, "address", "The address as confirmed by the signer"}}},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            const std::string& address{uv::GetStr(request.params[0])};
            const OutputDestination dest{DecodeAddress(address)};
            // Decoding reports failure through an invalid destination and not through an
            // exception, so this test has to stand before the signer is asked.
            if (!IsValidDestination(dest)) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid address");
            const util::Result<void> shown{wallet->ShowAddressOnSigner(dest)};
            // The error carries both a translated and an untranslated text. RPC replies use the
            // untranslated one, so clients see the same message whatever the language of the node.
            if (!shown) throw MakeJSONRPCError(GENERAL_FAILURE, util::ErrorString(shown).original);
            UniValue result{UniValue::VOBJ};
            // The reply repeats the caller's own string. getaddressinfo, in contrast, encodes the
            // decoded destination again.
            result.pushKV("address", address);
            return result;
        },
    };
}

// Merges three sources into one reply: what the address itself encodes, what the wallet's key
// managers know about its script, and what the address book and the transactions say. Fields that
// could not be determined are left out, except for those set on every path, such as "solvable" and
// "labels".
RPCHelpMan getaddressinfo()
{
    return RPCHelpMan{
        "getaddressinfo",
        "\nReturn information about the given vessaro address.\nSome of the information will only be present if the "
        "address is in the active wallet.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The vessaro address for which to get information."},
        },
        RPCResult{
            RPCResult::Type::OBJ, "", "",
            {
                {RPCResult::Type::STR, "address", "The vessaro address validated."},
                {RPCResult::Type::STR_HEX, "scriptPubKey", "The hex-encoded output script generated by the address."},
                {RPCResult::Type::BOOL, "ismine", "If the address is yours."},
                {RPCResult::Type::BOOL, "isactive",
                 "If the key is in the active keypool (always equal to \"ismine\" in descriptor wallets)."},
                {RPCResult::Type::BOOL, "iswatchonly", "If the address is watchonly."},
                {RPCResult::Type::BOOL, "solvable",
                 "If we know how to spend coins sent to this address, ignoring the possible lack of private keys."},
                {RPCResult::Type::STR, "desc", /*optional=*/true,
                 "A descriptor for spending coins sent to this address (only when solvable)."},
                {RPCResult::Type::STR, "parent_desc", /*optional=*/true,
                 "The descriptor used to derive this address if this is a descriptor wallet"},
                {RPCResult::Type::BOOL, "isscript", /*optional=*/true, "If the key is a script."},
                {RPCResult::Type::BOOL, "ischange", "If the address was used for change output."},
                {RPCResult::Type::BOOL, "iswitness", "If the address is a witness address."},
                {RPCResult::Type::NUM, "witness_version", /*optional=*/true,
                 "The version number of the witness program."},
                {RPCResult::Type::STR_HEX, "witness_program", /*optional=*/true,
                 "The hex value of the witness program."},
                {RPCResult::Type::STR, "script", /*optional=*/true,
                 "The output script type. Only if isscript is true and the redeemscript is known. Possible\ntypes: "
                 "nonstandard, pubkey, pubkeyhash, scripthash, multisig, nulldata, witness_v0_keyhash,\n"
                 "witness_v0_scripthash, witness_unknown."},
                {RPCResult::Type::STR_HEX, "hex", /*optional=*/true, "The redeemscript for the p2sh address."},
                {RPCResult::Type::ARR, "pubkeys", /*optional=*/true,
                 "Array of pubkeys associated with the known redeemscript (only if script is multisig).",
                 {{RPCResult::Type::STR, "pubkey", ""}}},
                {RPCResult::Type::NUM, "sigsrequired", /*optional=*/true,
                 "The number of signatures required to spend multisig output (only if script is multisig)."},
                {RPCResult::Type::STR_HEX, "pubkey", /*optional=*/true,
                 "The hex value of the raw public key for single-key addresses (possibly embedded in P2SH or "
                 "P2WSH)."},
                {RPCResult::Type::OBJ, "embedded", /*optional=*/true,
                 "Information about the address embedded in P2SH or P2WSH, if relevant and known.",
                 {{RPCResult::Type::ELIDED, "",
                   "Includes all getaddressinfo output fields for the embedded address, excluding metadata "
                   "(timestamp, hdkeypath, hdseedid)\nand relation to the wallet (ismine, iswatchonly)."}}},
                {RPCResult::Type::BOOL, "iscompressed", /*optional=*/true, "If the pubkey is compressed."},
                {RPCResult::Type::TIMESTAMP, "timestamp", /*optional=*/true,
                 "The creation time of the key, if available, expressed in " + UNIX_EPOCH_TIME_TEXT + "."},
                {RPCResult::Type::STR, "hdkeypath", /*optional=*/true, "The HD keypath, if the key is HD and available."},
                {RPCResult::Type::STR_HEX, "hdseedid", /*optional=*/true, "The Hash160 of the HD seed."},
                {RPCResult::Type::STR_HEX, "hdmasterfingerprint", /*optional=*/true,
                 "The fingerprint of the master key."},
                {RPCResult::Type::ARR, "labels",
                 "Array of labels associated with the address. Currently limited to one label but returned\nas an "
                 "array to keep the API stable if multiple labels are enabled in the future.",
                 {{RPCResult::Type::STR, "label name", "Label name (defaults to \"\")."}}},
                {RPCResult::Type::ARR, "use_txids", "",
                 {{RPCResult::Type::STR_HEX, "txid",
                   "The ids of transactions involving this wallet which received with the address"}}},
            }},
        RPCHelpExamples{CliHelpExample("getaddressinfo", "\"" + EXAMPLE_ADDRESSES[0] + "\"") +
                        RpcHelpExample("getaddressinfo", "\"" + EXAMPLE_ADDRESSES[0] + "\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            // Held to the end of the handler, so that the fields describe one state of the wallet
            // and the raw key manager pointers fetched below are used under the same lock.
            LOCK(wallet->m_wallet_mutex);
            std::string error;
            const OutputDestination dest{DecodeAddressWithErrors(uv::GetStr(request.params[0]), error)};
            if (!IsValidDestination(dest)) {
                // The decoder may give a specific reason. The general text is used only when it
                // left none.
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, error.empty() ? "Invalid address" : error);
            }
            const CScript script{DestinationToScript(dest)};
            UniValue ret{UniValue::VOBJ};
            // Encoded from the destination and not copied from the input, so the reply has the
            // standard spelling. An upper-case bech32 input, for instance, comes back in lower
            // case.
            ret.pushKV("address", DestinationToAddress(dest));
            ret.pushKV("scriptPubKey", HexStrOf(script));
            // Ownership is a set of bits. "ismine" and "iswatchonly" each test their own bit, so
            // neither is derived as the opposite of the other, and both are false for a foreign
            // address.
            const OwnershipType mine{wallet->IsMineDestination(dest)};
            ret.pushKV("ismine", (mine & ISMINE_SPENDABLE) != 0);
            ret.pushKV("isactive", wallet->IsOwnedByActiveKeyManager(dest));
            if (const std::unique_ptr<SigningProvider> provider{wallet->GetSolvingProviderForScript(script)}) {
                // Inference yields a descriptor even for a script that can't be solved, such as
                // one that merely names the address or the raw script. For this reason "desc" is
                // added only after IsSolvable confirms it, and having a provider is not enough.
                const std::unique_ptr<Descriptor> inferred{InferDescriptorFromScript(script, *provider)};
                const bool solvable{inferred->IsSolvable()};
                ret.pushKV("solvable", solvable);
                if (solvable) ret.pushKV("desc", inferred->ToString());
            } else {
                ret.pushKV("solvable", false);
            }
            const std::set<ScriptPubKeyMan*> spkms{wallet->GetKeyManagersForScript(script)};
            // Several managers may know the same script, and the first in the set's order is used
            // for both the parent descriptor and the metadata. Null means that no manager knows
            // it, which later code has to allow for.
            ScriptPubKeyMan* spkm{spkms.empty() ? nullptr : *spkms.begin()};
            // The cast gives null for a missing manager as well as for one of another kind. The
            // pointer therefore also serves below as the test for which style of key path to
            // print.
            const auto* desc_spkm{dynamic_cast<const DescriptorScriptPubKeyMan*>(spkm)};
            // The null test comes first and guards the call. The descriptor is requested without
            // private keys because the text goes straight into the reply, and the field is skipped
            // when the manager can't produce it.
            if (std::string parent; desc_spkm && desc_spkm->DescriptorToString(parent, /*with_private_keys=*/false)) {
                ret.pushKV("parent_desc", parent);
            }
            ret.pushKV("iswatchonly", (mine & ISMINE_WATCHED) != 0);

            UniValue detail{DescribeDestination(dest)};
            // The provider fetched above lived only inside its if statement, so it is fetched
            // again here. It may be null, in which case the description adds nothing from the
            // wallet.
            const std::unique_ptr<SigningProvider> provider{wallet->GetSolvingProviderForScript(script)};
            PushAll(detail, DescribeWalletDestination(dest, provider.get()));
            // Merging overwrites fields of the same name in ret. The address and script of a
            // wrapped destination don't clash with the outer ones, since they sit inside the
            // nested "embedded" object.
            PushAll(ret, detail);

            ret.pushKV("ischange", ScriptCountsAsChange(*wallet, script));
            if (spkm) {
                // A manager can know the script and still have no metadata for it. The timestamp
                // needs just the record, while the path, seed id and fingerprint also need a known
                // key origin.
                if (const std::unique_ptr<KeyMetadataRecord> meta{spkm->MetadataForDestination(dest)}) {
                    ret.pushKV("timestamp", meta->nCreateTime);
                    if (meta->has_key_origin) {
                        // Legacy key paths keep the apostrophes they have always been shown with.
                        std::string path{"m"};
                        path += FormatKeyPath(meta->key_origin.path, /*apostrophe=*/!desc_spkm);
                        ret.pushKV("hdkeypath", path);
                        ret.pushKV("hdseedid", meta->hd_seed_id.GetHex());
                        ret.pushKV("hdmasterfingerprint", HexStrOf(meta->key_origin.master_fingerprint));
                    }
                }
            }
            UniValue labels{UniValue::VARR};
            // An address that is not in the book gives an empty array. One that is there gives
            // exactly one element, even if its label is the empty string, so [] and [""] mean
            // different things.
            if (const std::optional<AddressBookEntry> entry{wallet->LookupAddressBookEntry(dest)}) {
                labels.push_back(entry->GetLabel());
            }
            ret.pushKV("labels", std::move(labels));
            UniValue txids{UniValue::VARR};
            // The search takes a set of scripts and calls back for each transaction it finds. The
            // callback appends to the local array by reference, so it must run before txids is
            // moved into the reply.
            wallet->FindScriptUsage({script}, CWallet::ScriptUsageTxCallback{[&](const CWalletTx& wtx) {
                txids.push_back(wtx.GetHash().GetHex());
            }});
            ret.pushKV("use_txids", std::move(txids));
            return ret;
        },
    };
}

// Returns groups of addresses, each address as a small positional array. Grouping and balances are
// computed separately and joined here by destination.
RPCHelpMan listaddressgroupings()
{
    return RPCHelpMan{
        "listaddressgroupings",
        "\nLists groups of addresses which have had their common ownership\nmade public by common use as inputs or as "
        "the resulting change\nin past transactions\n",
        {},
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::ARR, "", "",
                    {{RPCResult::Type::ARR_TUPLE, "", "",
                      {
                          {RPCResult::Type::STR, "address", "The vessaro address"},
                          {RPCResult::Type::AMOUNT, "amount", "The amount in " + CURRENCY_UNIT},
                          {RPCResult::Type::STR, "label", /*optional=*/true, "The label"},
                      }}}}}},
        RPCHelpExamples{CliHelpExample("listaddressgroupings", "") + RpcHelpExample("listaddressgroupings", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            // Must run before the mutex is taken. The pending chain notifications need that same
            // mutex to update the wallet, so waiting for them while holding it would deadlock.
            wallet->WaitUntilChainNotificationsProcessed();
            LOCK(wallet->m_wallet_mutex);
            // Computed once for the whole wallet and then looked up per address, which avoids
            // going through the transactions again for each entry.
            const std::map<OutputDestination, CAmount> balances{ComputeAddressBalances(*wallet)};
            UniValue groups{UniValue::VARR};
            for (const std::set<OutputDestination>& grouping : ComputeAddressGroupings(*wallet)) {
                UniValue group{UniValue::VARR};
                for (const OutputDestination& dest : grouping) {
                    UniValue entry{UniValue::VARR};
                    entry.push_back(DestinationToAddress(dest));
                    const auto balance{balances.find(dest)};
                    // An address can belong to a group without having an entry in the balance map,
                    // for instance because its coins were spent. It is then listed with amount 0
                    // and not dropped.
                    entry.push_back(AmountToJSONValue(balance == balances.end() ? 0 : balance->second));
                    // The label is the third element and exists only for addresses in the book, so
                    // an entry has two or three elements. Clients read them by position, which is
                    // why the address and amount have to be pushed first.
                    if (const std::optional<AddressBookEntry> book{wallet->LookupAddressBookEntry(dest)}) {
                        entry.push_back(book->GetLabel());
                    }
                    group.push_back(std::move(entry));
                }
                groups.push_back(std::move(group));
            }
            return groups;
        },
    };
}

// Builds a multisig script from keys or known addresses, stores each script needed to spend it in
// the legacy key manager, and then records the address in the address book. All arguments are
// parsed before the first change to the wallet, so a bad argument leaves it as it was.
RPCHelpMan addmultisigaddress()
{
    return RPCHelpMan{
        "addmultisigaddress",
        "\nAdd an nrequired-to-sign multisignature address to the wallet. Requires a new wallet backup.\nEach key is "
        "a Vessaro address or hex-encoded public key.\nThis functionality is only intended for use with non-watchonly "
        "addresses.\nSee `importaddress` for watchonly p2sh address support.\nIf 'label' is specified, assign address "
        "to that label.\nPublic keys can be sorted according to BIP67 during the request if required.\nNote: This "
        "command is only compatible with legacy wallets.\n",
        {
            {"nrequired", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
             "The number of required signatures out of the n keys or addresses."},
            {"keys", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "The vessaro addresses or hex-encoded public keys",
             {
                 {"key", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "vessaro address or hex-encoded public key"},
             }},
            {"options|label",
             {RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Type::STR},
             RPCArg::Presence::OMITTED,
             "",
             {
                 {"address_type", RPCArg::Type::STR, RPCArg::DefaultText{"set by -addresstype"},
                  "The address type to use. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\".",
                  RPCArgDisplayOptions{.also_positional = true}},
                 {"label", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "A label to assign the address to.",
                  RPCArgDisplayOptions{.also_positional = true}},
                 {"sort", RPCArg::Type::BOOL, RPCArg::Default{false}, "Whether to sort public keys according to BIP67."},
             },
             RPCArgDisplayOptions{.oneline_description = "\"options\""}},
            {"address_type", RPCArg::Type::STR, RPCArg::Presence::OMITTED, "",
             RPCArgDisplayOptions{.hidden_from_help = true}},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "address", "The value of the new multisig address"},
                      {RPCResult::Type::STR_HEX, "redeemScript", "The string value of the hex-encoded redemption script"},
                      {RPCResult::Type::STR, "descriptor", "The descriptor for this multisig"},
                      {RPCResult::Type::ARR, "warnings", /*optional=*/true,
                       "Any warnings resulting from the creation of this multisig",
                       {{RPCResult::Type::STR, "", ""}}},
                  }},
        RPCHelpExamples{"\nAdd a multisig address from 2 addresses\n" +
                        CliHelpExample("addmultisigaddress", "2 \"[\\\"" + EXAMPLE_ADDRESSES[0] + "\\\",\\\"" +
                                                                 EXAMPLE_ADDRESSES[1] + "\\\"]\"") +
                        "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("addmultisigaddress", "2, \"[\\\"" + EXAMPLE_ADDRESSES[0] + "\\\",\\\"" +
                                                                 EXAMPLE_ADDRESSES[1] + "\\\"]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            // Fetched before locking because the next line needs the manager's own lock. With
            // also_create false, the call does not ask for a legacy manager to be set up.
            LegacyScriptPubKeyMan& legacy{RequireLegacyKeyManager(*wallet, /*also_create=*/false)};
            LOCK2(wallet->m_wallet_mutex, legacy.m_lock);

            const int required{uv::GetInt32(request.params[0])};
            // The wallet's default applies until an option or the fourth argument replaces it.
            // type_given remembers whether that happened, since a default of bech32m gets its own
            // check once all arguments are read.
            OutputType type{wallet->m_addresstype};
            bool type_given{false};
            std::string label;
            bool sort{false};
            const UniValue& third{request.params[2]};
            const bool fourth_given{!request.params[3].isNull()};
            // The third argument has two forms: a plain string is the label, an object holds named
            // options. With the string form, the address type can come only from the fourth
            // argument.
            if (third.isStr()) {
                label = ParseLabelValue(third);
            } else if (!third.isNull()) {
                // Strict checking refuses unknown option names, so a misspelled one is not
                // silently ignored. Null values pass, which is why each option below is tested for
                // null as well as for presence.
                CheckObjectFieldTypes(third,
                                      {
                                          {"address_type", ExpectedJSONType{.type = UniValue::VSTR}},
                                          {"label", ExpectedJSONType{.type = UniValue::VSTR}},
                                          {"sort", ExpectedJSONType{.type = UniValue::VBOOL}},
                                      },
                                      /*allow_null=*/true, /*strict=*/true);
                if (third.exists("address_type") && !third["address_type"].isNull()) {
                    // Giving the type in both places is an error even when the two agree, so there
                    // is no order of precedence to remember.
                    if (fourth_given) throw std::runtime_error("address_type provided in both options and 4th parameter");
                    type = ParseMultisigType(uv::GetStr(third["address_type"]));
                    type_given = true;
                }
                if (third.exists("label") && !third["label"].isNull()) label = ParseLabelValue(third["label"]);
                if (third.exists("sort") && !third["sort"].isNull()) sort = uv::GetBool(third["sort"]);
            }

            std::vector<CPubKey> pubkeys;
            for (const UniValue& key_value : uv::GetValues(request.params[1])) {
                const std::string& text{uv::GetStr(key_value)};
                // A compressed key has 33 bytes and an uncompressed one 65, so their hex forms
                // have 66 and 130 digits. Any other text, including hex of another length, is
                // treated as an address.
                if (IsHexString(text) && (text.size() == 66 || text.size() == 130)) {
                    pubkeys.push_back(ParsePubKeyHex(text));
                } else {
                    // An address reveals only a hash, so the public key has to come from the
                    // legacy manager. The manager's lock is already held at this point.
                    pubkeys.push_back(AddressToPubKey(legacy, text));
                }
                // BIP67 defines its key order for compressed keys only. The test looks at the key
                // just added, so the message can quote the text the caller gave for it.
                if (sort && !pubkeys.back().IsCompressed()) {
                    throw std::runtime_error(tinyformat::formatString("Compressed key required for BIP67: %s", text));
                }
            }
            if (fourth_given) {
                type = ParseMultisigType(uv::GetStr(request.params[3]));
                type_given = true;
            }
            // A bech32m default cannot make a multisig address either; say so as for an explicit one.
            if (!type_given && type == OutputType::BECH32M) ParseMultisigType("bech32m");

            FlatSigningProvider provider;
            CScript inner;
            // Besides the returned destination, this fills provider with the scripts needed to
            // spend it and inner with the multisig script. The threshold was not checked against
            // the number of keys up to here.
            const OutputDestination dest{CreateMultisigDestination(required, pubkeys, type, provider, inner, sort)};
            // A wrapped type can need more than one script: P2SH around P2WSH has the multisig
            // script and the witness program that the P2SH hash commits to. All of them have to be
            // stored, or the wallet could not solve the address.
            for (const auto& [id, script] : provider.m_scripts) {
                // With compressed keys a script takes 34 bytes per key plus 3 for the threshold,
                // the count and the opcode. Fifteen keys make 513 bytes and fit, while sixteen
                // make 547 and are refused.
                if (script.size() > MAX_LEGACY_SCRIPT_SIZE) {
                    throw MakeJSONRPCError(WALLET_FAILURE,
                                           "Unsupported multisig script size for legacy wallet. Upgrade to "
                                           "descriptors to overcome this limitation for p2sh-segwit or bech32 scripts");
                }
                // A refusal is not yet an error, as the script may already be in the manager. If
                // it is found under the same id and is identical, the loop goes on, so adding the
                // same multisig twice works. Only a script that is absent afterwards counts as a
                // failed import.
                if (!legacy.AddCScript(script)) {
                    CScript stored;
                    if (!legacy.GetScript(id, stored)) {
                        throw MakeJSONRPCError(WALLET_FAILURE, "Error importing script into the wallet");
                    }
                    CHECK_NONFATAL(stored == script, "inner_script == script");
                }
            }
            // Cleared right before the write, so that a cause attached to the error below belongs
            // to this write and not to an earlier one.
            LastWriteFailure() = 0;
            // The entry is written with an empty label when the caller gave none. The purpose is
            // SEND in every case, whether or not the wallet holds any of the keys.
            if (!wallet->SetAddressBookEntry(dest, label, AddressPurpose::SEND)) {
                throw MakeJSONRPCError(WALLET_FAILURE, WithWriteFailureCause("Error: the label could not be written to the wallet"));
            }
            // Inferred from the legacy manager and not from the temporary provider, so it reflects
            // what the wallet can now solve. It has to come after the loop that stores the
            // scripts.
            const std::unique_ptr<Descriptor> descriptor{InferDescriptorFromScript(DestinationToScript(dest), legacy)};

            UniValue result{UniValue::VOBJ};
            result.pushKV("address", DestinationToAddress(dest));
            result.pushKV("redeemScript", HexStrOf(inner));
            result.pushKV("descriptor", descriptor->ToString());
            UniValue warnings{UniValue::VARR};
            // Segwit outputs need compressed keys, so a request with an uncompressed one can end
            // in another address type. Asking for bech32 with one 65-byte key, for example, gives
            // a legacy address, and comparing the types turns that into a warning and not a
            // failure.
            if (descriptor->DeriveOutputType() != type) {
                warnings.push_back(
                    "Unable to make chosen address type, please ensure no uncompressed public keys are present.");
            }
            AppendWarningsValue(warnings, result);
            return result;
        },
    };
}

} // namespace wallet
