// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/hdkeys.h>

#include <hash.h>
#include <key.h>
#include <key_io.h>
#include <outputtype.h>
#include <pubkey.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/univalue_helpers.h>
#include <script/descriptor.h>
#include <script/descriptor_checksum.h>
#include <script/descriptor_keys.h>
#include <script/signingprovider.h>
#include <sync.h>
#include <univalue.h>
#include <util/check.h>
#include <crypto/hex_base.h>
#include <wallet/rpc/util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <map>
#include <stdexcept>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace wallet {

// Implements the RPC commands that list HD keys, add default descriptors, replace the HD seed of a
// legacy wallet and change wallet flags. gethdkeys and createwalletdescriptor refuse wallets
// without descriptors, while sethdseed works on the legacy key manager. The two descriptor
// commands rebuild an extended private key in the same way: the extended public key supplies
// depth, parent fingerprint, child index and chain code, and the wallet supplies the secret. The
// mask below is shared by the help text of setwalletflag and by the check that guards it, so the
// advertised flags and the accepted ones stay the same.
const uint64_t CHANGEABLE_WALLET_FLAGS{WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_EXTERNAL_SIGNER};

namespace {

/** One descriptor that uses an HD key: its text, whether it is active, whether the wallet holds the key's secret. */
using HDKeyUse = std::tuple<std::string, bool, bool>;

/** Where a listed HD key comes from, for the message about a missing private key. */
struct HDKeyOrigin {
    // Copied from the descriptor text when an origin is written there, else eight hex digits
    // computed from the key itself.
    std::string fingerprint;
    // Starts with "m"; it is "m" alone when there are no derivation steps to show.
    std::string path;
};

/** The origin written before the key in the descriptor text, else the key itself as the root. */
HDKeyOrigin OriginOfKey(const std::string& descriptor_text, const ExtendedPublicKey& xpub)
{
    // The search works on text, so the key has to be encoded in the same form that the descriptor
    // prints. If it is not found, the function falls through to the fingerprint of the key itself.
    const std::string encoded{EncodeExtendedPublicKey(xpub)};
    const size_t at{descriptor_text.find(encoded)};
    // The test for `at > 0` must come before the index: at is unsigned, so at - 1 would wrap
    // around for a key at the very start of the text.
    if (at != std::string::npos && at > 0 && descriptor_text[at - 1] == ']') {
        const size_t open{descriptor_text.rfind('[', at - 1)};
        if (open != std::string::npos) {
            // In "wpkh([d34db33f/84h]xpub..." the bracket opens at 5 and closes at 18, and the key
            // starts at 19. The origin therefore begins at 6 and is 19 - 2 - 5 = 12 characters
            // long: "d34db33f/84h".
            const std::string origin{descriptor_text.substr(open + 1, at - 2 - open)};
            const size_t slash{origin.find('/')};
            // An origin such as "d34db33f" has a fingerprint but no steps. With "d34db33f/84h" the
            // slash is at 8, which gives the fingerprint "d34db33f" and the path "m/84h"; the
            // slash stays in the second part so that "m" can be put straight in front of it.
            if (slash == std::string::npos) return {origin, "m"};
            return {origin.substr(0, slash), "m" + origin.substr(slash)};
        }
    }
    // BIP 32 defines a key's fingerprint as the first four bytes of its identifier. The key is
    // treated as its own root here, whatever depth it has, because the text names no ancestor.
    const CKeyID id{xpub.pubkey.GetKeyId()};
    return {HexStrOf(std::span<const unsigned char>{id.begin(), 4}), "m"};
}

bool OptionIsTrue(const UniValue& options, const std::string& key)
{
    // A missing option counts as false, which agrees with the defaults in the help of gethdkeys.
    // The presence test comes first, so GetBool is called only on a member that exists.
    return options.exists(key) && uv::GetBool(options[key]);
}

/** The member `key` of an options object, absent when missing or JSON null. */
const UniValue* OptionalMember(const UniValue& options, const std::string& key)
{
    // An explicit null is treated like a missing member, so passing hdkey as null still selects
    // the key of the active descriptors. The returned pointer refers into `options`, which has to
    // outlive it.
    if (!options.exists(key) || options[key].isNull()) return nullptr;
    return &options[key];
}

// gethdkeys depends on this check later: it casts the wallet's key managers to the descriptor type
// and raises an internal error if one is of another type.
void RequireDescriptorWallet(const CWallet& wallet, const std::string& command)
{
    if (!wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        throw MakeJSONRPCError(WALLET_FAILURE, command + " is not available for non-descriptor wallets");
    }
}

// The text is built without private keys, so gethdkeys can put it in its answer even when private
// keys were asked for; those appear only in the xprv member. A failed conversion is raised as an
// error and does not turn into an empty descriptor.
std::string PublicDescriptorText(const DescriptorScriptPubKeyMan& spkm)
{
    std::string text;
    CHECK_NONFATAL(spkm.DescriptorToString(text, /*with_private_keys=*/false), "ok");
    return text;
}

} // namespace

// One secret has two public keys, a compressed one of 33 bytes and an uncompressed one of 65, and
// they hash to different key ids. The provider is asked by id, so testing only the given form
// would miss a key that is already held in the other form. sethdseed uses this to refuse a seed
// the wallet already has.
bool HasKeyInEitherForm(const SigningProvider& provider, const CKey& key)
{
    const CPubKey own{key.DerivePublicKey()};
    CKey other_form;
    // The same secret bytes with the compression flag inverted, which is all that differs between
    // the two forms.
    other_form.Set(key.begin(), key.end(), !key.IsCompressed());
    const CPubKey other{other_form.DerivePublicKey()};
    return provider.HasPrivateKey(own.GetKeyId()) || provider.HasPrivateKey(other.GetKeyId());
}

// Only checks and translates: it returns the bit for the name, and the caller changes the wallet.
// The order decides which error the user sees: first an unknown name, then a flag that may not be
// changed, last a change that would have no effect.
uint64_t CheckWalletFlagChange(const std::string& name, uint64_t wallet_flags, bool value)
{
    const auto it{WalletFlagNames.find(name)};
    if (it == WalletFlagNames.end()) throw MakeJSONRPCError(BAD_PARAMETER, "Unknown wallet flag: " + name);
    const uint64_t bit{it->second};
    if (bit == WALLET_FLAG_EXTERNAL_SIGNER) {
        const uint64_t watch_only_descriptors{WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_DESCRIPTORS};
        // Both bits are required, so the masked value is compared with the whole mask and not with
        // zero. A wallet that has descriptors but allows private keys gives a nonzero value and is
        // still refused. The condition does not look at `value`, so it applies to clearing the
        // flag as well as to setting it.
        if ((wallet_flags & watch_only_descriptors) != watch_only_descriptors) {
            throw MakeJSONRPCError(WALLET_FAILURE, "This flag can only be set on a watch-only descriptor wallet");
        }
    } else if (!(bit & CHANGEABLE_WALLET_FLAGS)) {
        throw MakeJSONRPCError(BAD_PARAMETER, "Wallet flag is immutable: " + name);
    }
    // The comparison with zero turns the bit into a bool before it is compared with the request.
    // If the bit is clear and value is false, false equals false and the call is refused; if the
    // bit is clear and value is true, the change may go ahead.
    if (((wallet_flags & bit) != 0) == value) {
        throw MakeJSONRPCError(BAD_PARAMETER,
                               "Wallet flag is already set to " + std::string{value ? "true" : "false"} + ": " + name);
    }
    return bit;
}

RPCHelpMan gethdkeys()
{
    return RPCHelpMan{
        "gethdkeys",
        "\nList all BIP 32 HD keys in the wallet and which descriptors use them.\n",
        {
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"active_only", RPCArg::Type::BOOL, RPCArg::Default{false}, "Show the keys for only active descriptors"},
                 {"private", RPCArg::Type::BOOL, RPCArg::Default{false}, "Show private keys"},
             }},
        },
        RPCResult{RPCResult::Type::ARR, "", "",
                  {{RPCResult::Type::OBJ, "", "",
                    {
                        {RPCResult::Type::STR, "xpub", "The extended public key"},
                        {RPCResult::Type::BOOL, "has_private", "Whether the wallet has the private key for this xpub"},
                        {RPCResult::Type::STR, "xprv", /*optional=*/true,
                         "The extended private key if \"private\" is true"},
                        {RPCResult::Type::ARR, "descriptors", "Array of descriptor objects that use this HD key",
                         {{RPCResult::Type::OBJ, "", "",
                           {
                               {RPCResult::Type::STR, "desc", "Descriptor string representation"},
                               {RPCResult::Type::BOOL, "active",
                                "Whether this descriptor is currently used to generate new addresses"},
                           }}}},
                    }}}},
        RPCHelpExamples{CliHelpExample("gethdkeys", "") + RpcHelpExample("gethdkeys", "") +
                        CliHelpExample("-named gethdkeys", "active_only=true private=true") +
                        RpcHelpExample("gethdkeys", "{\"active_only\":true,\"private\":true}")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            RequireDescriptorWallet(*wallet, "gethdkeys");
            LOCK(wallet->m_wallet_mutex);

            const UniValue options{request.params[0].isNull() ? UniValue{UniValue::VOBJ} : request.params[0]};
            const bool active_only{OptionIsTrue(options, "active_only")};
            const bool with_private{OptionIsTrue(options, "private")};
            // Public data can be listed while the wallet is locked; only secrets need the unlock.
            // The wallet mutex is already held, and walletlock and the timed relock need it too,
            // so the wallet stays unlocked until the answer is complete.
            if (with_private) RequireUnlockedWallet(*wallet);

            // The work is done in two passes because several descriptors may share one key. The
            // first pass gathers the data by extended public key, the second writes one entry per
            // key. The uses are kept in a set, so identical ones are listed once and the
            // descriptors come out sorted by their text.
            std::map<ExtendedPublicKey, std::set<HDKeyUse>> uses;
            std::map<ExtendedPublicKey, HDKeyOrigin> origins;
            std::map<ExtendedPublicKey, ExtendedPrivateKey> private_keys;
            const std::set<ScriptPubKeyMan*> spkms{active_only ? wallet->GetActiveKeyManagers()
                                                               : wallet->GetAllKeyManagers()};
            for (ScriptPubKeyMan* spkm : spkms) {
                auto* desc_spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
                CHECK_NONFATAL(desc_spkm);
                // Taken after the wallet mutex and held for the rest of this round, so the
                // descriptor copy, its text and the private key lookups describe the same state of
                // the manager.
                LOCK(desc_spkm->cs_descriptor_manager);
                const WalletDescriptor wallet_desc{desc_spkm->GetWalletDescriptorCopy()};
                std::set<CPubKey> plain_keys;
                ExtPubKeySet xpubs;
                // The call fills two sets, but only extended keys are listed by this command; the
                // plain keys are dropped.
                wallet_desc.descriptor->CollectPubKeys(plain_keys, xpubs);
                const std::string text{PublicDescriptorText(*desc_spkm)};
                const bool active{wallet->IsKeyManagerActive(spkm)};
                for (const ExtendedPublicKey& xpub : xpubs) {
                    const CKeyID id{xpub.pubkey.GetKeyId()};
                    uses[xpub].emplace(text, active, desc_spkm->HasPrivateKeyFor(id));
                    // The first origin found for a key is kept, even if another descriptor writes
                    // a different one. It is used only in the error about a missing private key.
                    origins.try_emplace(xpub, OriginOfKey(wallet_desc.descriptor->ToString(), xpub));
                    if (!with_private) continue;
                    // GetKey yields the bare secret, so the other fields are copied from the
                    // public key to make the xprv match the listed xpub. A missing secret is no
                    // error yet: another descriptor that uses the same key may still provide it.
                    if (const std::optional<CKey> key{desc_spkm->GetKey(id)}) {
                        ExtendedPrivateKey xprv;
                        xprv.m_depth = xpub.depth;
                        xprv.m_parent_fingerprint = xpub.parent_fingerprint;
                        xprv.m_child_index = xpub.child_index;
                        xprv.m_chain_code = xpub.chain_code;
                        xprv.m_key = *key;
                        private_keys.insert_or_assign(xpub, std::move(xprv));
                    }
                }
            }

            UniValue result{UniValue::VARR};
            for (const auto& [xpub, key_uses] : uses) {
                UniValue entry{UniValue::VOBJ};
                UniValue descriptors{UniValue::VARR};
                bool has_private{false};
                for (const auto& [text, active, holds_private] : key_uses) {
                    UniValue use{UniValue::VOBJ};
                    use.pushKV("desc", text);
                    use.pushKV("active", active);
                    descriptors.push_back(std::move(use));
                    // One descriptor with the secret is enough. If a key is used by two
                    // descriptors and only the second holds its secret, false and then true give
                    // true.
                    has_private |= holds_private;
                }
                entry.pushKV("xpub", EncodeExtendedPublicKey(xpub));
                entry.pushKV("has_private", has_private);
                if (with_private) {
                    const auto found{private_keys.find(xpub)};
                    // A single key without a secret fails the whole call, so the caller never
                    // receives a list with an xprv silently left out. A wallet that holds the
                    // secret of only one of its two keys can list both without the private option
                    // but gets this error with it.
                    if (found == private_keys.end()) {
                        // Name the key, so that the user can tell which descriptor lacks its secret.
                        const HDKeyOrigin& origin{origins.at(xpub)};
                        throw MakeJSONRPCError(GENERAL_FAILURE, "Private key for HD key with fingerprint " +
                                                                    origin.fingerprint + " and derivation path " +
                                                                    origin.path + " is not known");
                    }
                    entry.pushKV("xprv", EncodeExtendedPrivateKey(found->second));
                }
                entry.pushKV("descriptors", std::move(descriptors));
                result.push_back(std::move(entry));
            }
            return result;
        },
    };
}

RPCHelpMan createwalletdescriptor()
{
    return RPCHelpMan{
        "createwalletdescriptor",
        "Creates the wallet's descriptor for the given address type. The address type must be one that the wallet "
        "does not already have a descriptor for." + PASSPHRASE_REQUIRED_HELP,
        {
            {"type", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The address type the descriptor will produce. Options are \"legacy\", \"p2sh-segwit\", \"bech32\", and "
             "\"bech32m\"."},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"internal", RPCArg::Type::BOOL,
                  RPCArg::DefaultText{"Both external and internal will be generated unless this parameter is specified"},
                  "Whether to only make one descriptor that is internal (if parameter is true) or external (if "
                  "parameter is false)"},
                 {"hdkey", RPCArg::Type::STR, RPCArg::DefaultText{"The HD key used by all other active descriptors"},
                  "The HD key that the wallet knows the private key of, listed using 'gethdkeys', to use for this "
                  "descriptor's key"},
             }},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {{RPCResult::Type::ARR, "descs", "The public descriptors that were added to the wallet",
                    {{RPCResult::Type::STR, "", ""}}}}},
        RPCHelpExamples{CliHelpExample("createwalletdescriptor", "bech32m") +
                        RpcHelpExample("createwalletdescriptor", "bech32m")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            RequireDescriptorWallet(*wallet, "createwalletdescriptor");
            const std::string& type_name{uv::GetStr(request.params[0])};
            const std::optional<OutputType> type{ParseOutputTypeName(type_name)};
            if (!type) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Unknown address type '" + type_name + "'");

            const UniValue options{request.params[1].isNull() ? UniValue{UniValue::VOBJ} : request.params[1]};
            std::vector<bool> chains;
            if (const UniValue* internal{OptionalMember(options, "internal")}) {
                // The vector holds one entry per descriptor to make: false stands for external and
                // true for internal. An explicit choice gives one entry; without it both are made,
                // the external one first.
                chains.push_back(uv::GetBool(*internal));
            } else {
                chains = {false, true};
            }

            LOCK(wallet->m_wallet_mutex);
            RequireUnlockedWallet(*wallet);

            ExtendedPublicKey hd_key;
            if (const UniValue* given{OptionalMember(options, "hdkey")}) {
                hd_key = DecodeExtendedPublicKey(uv::GetStr(*given));
                // The decoder's result is judged by its public key: an invalid one means that the
                // given text could not be read as an xpub.
                if (!hd_key.pubkey.IsValid()) {
                    throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Unable to parse HD key. Please provide a valid xpub");
                }
            } else {
                const std::set<ExtendedPublicKey> active_keys{wallet->GetActiveHDPubKeys()};
                // No active key and several active keys both end here, since a default exists only
                // when the active descriptors agree on exactly one key.
                if (active_keys.size() != 1) {
                    throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Unable to determine which HD key to use from active "
                                                               "descriptors. Please specify with 'hdkey'");
                }
                hd_key = *active_keys.begin();
            }
            // A well-formed xpub may still be unknown to the wallet, or known without its secret.
            // Both cases stop here, before anything is written to the database.
            const std::optional<CKey> key{wallet->GetKey(hd_key.pubkey.GetKeyId())};
            if (!key) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY,
                                       "Private key for " + EncodeExtendedPublicKey(hd_key) + " is not known");
            }
            ExtendedPrivateKey master_key;
            // The lookup returns only the secret. Child keys also depend on the chain code, and
            // the encoded form on the other fields, so all of them are taken over from the public
            // key.
            master_key.m_depth = hd_key.depth;
            master_key.m_parent_fingerprint = hd_key.parent_fingerprint;
            master_key.m_child_index = hd_key.child_index;
            master_key.m_chain_code = hd_key.chain_code;
            master_key.m_key = *key;

            WalletBatch batch{wallet->GetWalletDatabase()};
            std::vector<const DescriptorScriptPubKeyMan*> created;
            for (const bool internal : chains) {
                const WalletDescriptor desc{BuildDefaultDescriptor(hd_key, *type, internal)};
                // The id is computed from the descriptor built with the public key alone, so an
                // existing one is found before anything is created. If the wallet already has the
                // external descriptor but not the internal one, a call without `internal` skips
                // the first, adds the second and succeeds.
                if (wallet->FindKeyManagerById(ComputeDescriptorID(*desc.descriptor))) continue;
                created.push_back(&wallet->SetupDescriptorScriptPubKeyMan(batch, master_key, *type, internal));
            }
            // Reached with an empty list only when each requested descriptor was skipped as
            // already present. A partial success is not an error; the answer lists just the new
            // ones.
            if (created.empty()) throw MakeJSONRPCError(WALLET_FAILURE, "Descriptor already exists");

            UniValue descs{UniValue::VARR};
            for (const DescriptorScriptPubKeyMan* spkm : created) descs.push_back(PublicDescriptorText(*spkm));
            UniValue result{UniValue::VOBJ};
            result.pushKV("descs", std::move(descs));
            return result;
        },
    };
}

RPCHelpMan sethdseed()
{
    return RPCHelpMan{
        "sethdseed",
        "\nSet or generate a new HD wallet seed. Non-HD wallets will not be upgraded to being a HD wallet. Wallets "
        "that are already\nHD will have a new HD seed set so that new keys added to the keypool will be derived from "
        "this new seed.\n\nNote that you will need to MAKE A NEW BACKUP of your wallet after setting the HD wallet "
        "seed." + PASSPHRASE_REQUIRED_HELP + "Note: This command is only compatible with legacy wallets.\n",
        {
            {"newkeypool", RPCArg::Type::BOOL, RPCArg::Default{true},
             "Whether to flush old unused addresses, including change addresses, from the keypool and regenerate "
             "it.\nIf true, the next address from getnewaddress and change address from getrawchangeaddress will be "
             "from this new seed.\nIf false, addresses (including change addresses if the wallet already had HD Chain "
             "Split enabled) from the existing\nkeypool will be used until it has been depleted."},
            {"seed", RPCArg::Type::STR, RPCArg::DefaultText{"random seed"},
             "The WIF private key to use as the new HD seed.\nThe seed value can be retrieved using the dumpwallet "
             "command. It is the private key marked hdseed=1"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("sethdseed", "") + CliHelpExample("sethdseed", "false") +
                        CliHelpExample("sethdseed", "true \"wifkey\"") +
                        RpcHelpExample("sethdseed", "true, \"wifkey\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            // The manager has to be fetched first because its own lock is taken together with the
            // wallet mutex below.
            LegacyScriptPubKeyMan& legacy{RequireLegacyKeyManager(*wallet, /*also_create=*/true)};
            if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Cannot set a HD seed to a wallet with private keys disabled");
            }
            // The wallet mutex comes before the key manager's lock, the same order as in
            // gethdkeys. Both stay held to the end, so the keys cannot change between the
            // duplicate check and the storing of the seed.
            LOCK2(wallet->m_wallet_mutex, legacy.m_lock);
            if (!wallet->CanSupportFeature(WALLET_VERSION_HD)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Cannot set an HD seed on a non-HD wallet. Use the upgradewallet "
                                                       "RPC in order to upgrade a non-HD wallet to HD");
            }
            RequireUnlockedWallet(*wallet);
            // An omitted or null argument means true. The null test must come first, so that
            // GetBool is not asked to read a null.
            const bool new_keypool{request.params[0].isNull() || uv::GetBool(request.params[0])};
            // Stays invalid when no seed is passed. The validity test further down uses this to
            // choose between the given seed and a random one, which is why a key that fails to
            // parse must be refused here and not carried on.
            CKey given;
            if (!request.params[1].isNull()) {
                given = ParseWifPrivateKey(uv::GetStr(request.params[1]));
                if (!given.IsValid()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid private key");
                if (HasKeyInEitherForm(legacy, given)) {
                    throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY,
                                           "Already have this key (either as an HD seed or as a loose private key)");
                }
            }
            // The seed, the chain that uses it and the new pool are stored together or not at all: a
            // chain whose seed is missing from the file could never derive a key again.
            ChangeWalletWholly(*wallet, "Error: the new HD seed could not be stored; the wallet keeps its old one.", [&] {
                // The new seed is derived or made first, and its result is what the chain is
                // switched to. The key pool has to come after that, or it would be filled from the
                // old seed.
                legacy.ActivateSeed(given.IsValid() ? legacy.DeriveNewSeed(given) : legacy.MakeNewSeed());
                // The false result is turned into an exception so that ChangeWalletWholly sees the
                // failure and the seed is not kept without its pool. When the caller passed false
                // for newkeypool, the short circuit skips the call and the old pool stays in use.
                if (new_keypool && !legacy.NewKeyPool()) throw std::runtime_error("the new key pool could not be made");
            });
            return UniValue::VNULL;
        },
    };
}

RPCHelpMan setwalletflag()
{
    // The list in the help is built from the table of flag names and the mask, so a flag added to
    // both appears without a change here. The separator is written only when something is already
    // in the list, so one name gives no comma and two names give exactly one.
    std::string changeable;
    for (const auto& [name, bit] : WalletFlagNames) {
        if (!(bit & CHANGEABLE_WALLET_FLAGS)) continue;
        if (!changeable.empty()) changeable += ", ";
        changeable += name;
    }
    return RPCHelpMan{
        "setwalletflag",
        "\nChange the state of the given wallet flag for a wallet.\n",
        {
            {"flag", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
             "The name of the flag to change. Current available flags: " + changeable},
            {"value", RPCArg::Type::BOOL, RPCArg::Default{true}, "The new state."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "flag_name", "The name of the flag that was modified"},
                      {RPCResult::Type::BOOL, "flag_state", "The new state of the flag"},
                      {RPCResult::Type::STR, "warnings", /*optional=*/true, "Any warnings associated with the change"},
                  }},
        RPCHelpExamples{CliHelpExample("setwalletflag", "avoid_reuse") +
                        RpcHelpExample("setwalletflag", "\"avoid_reuse\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            const std::string name{uv::GetStr(request.params[0])};
            const bool value{request.params[1].isNull() || uv::GetBool(request.params[1])};
            // All refusals happen in this call, before the wallet is touched. Whatever passes is a
            // real change of one bit, so the code below need not compare the old state again.
            const uint64_t bit{CheckWalletFlagChange(name, wallet->GetWalletFlags(), value)};
            UniValue result{UniValue::VOBJ};
            result.pushKV("flag_name", name);
            result.pushKV("flag_state", value);
            if (value) {
                wallet->SetWalletFlag(bit);
                // Notices are looked up only when a flag is turned on. A flag without an entry
                // leaves the optional member "warnings" out of the answer.
                const auto notice{WALLET_FLAG_NOTICES.find(bit)};
                if (notice != WALLET_FLAG_NOTICES.end()) result.pushKV("warnings", notice->second);
            } else {
                wallet->UnsetWalletFlag(bit);
            }
            return result;
        },
    };
}

} // namespace wallet
