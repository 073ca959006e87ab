// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletutil.h>

#include <chainparams.h>
#include <common/args.h>
#include <key_io.h>
#include <script/descriptor_checksum.h>
#include <script/signingprovider.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/time.h>
#include <util/translation.h>

#include <array>
#include <ios>
#include <stdexcept>
#include <system_error>

namespace wallet {

// Holds the wallet's version, purpose, descriptor and directory helpers. Version checks are plain
// numeric comparisons, and purposes map to fixed names and back. A WalletDescriptor gets its id
// from the parsed descriptor, whether it is built in memory, read from a stored text or made for a
// new wallet. Directory lookup runs in layers: ChooseWalletDirectory records a choice under a
// mutex, ResolveWalletDirectory applies it or returns an empty path, WalletDirectory turns that
// empty path into an error text, and WalletFileIdentity falls back to the bare name on that error.
bool IsWalletFeatureSupported(int wallet_version, int feature_version)
{
    return wallet_version >= feature_version;
}

WalletFeature ClosestWalletFeature(int version)
{
    // Must stay in descending order, because the loop returns the first entry not above the
    // version: 150000 passes over 169900 and 159900 and gives FEATURE_HD_SPLIT (139900).
    static constexpr std::array<WalletFeature, 8> wallet_features{
        WALLET_VERSION_LATEST, WALLET_VERSION_PRE_SPLIT_KEYPOOL, WALLET_VERSION_159900, FEATURE_HD_SPLIT,
        WALLET_VERSION_HD, WALLET_VERSION_COMPRESSED_KEYS, WALLET_VERSION_ENCRYPTION, WALLET_VERSION_BASE};
    for (const WalletFeature wf : wallet_features) {
        if (version >= wf) return wf;
    }
    // Reached only below 10500; the 0 is not one of the named enumerators.
    return static_cast<WalletFeature>(0);
}

std::optional<AddressPurpose> AddressPurposeFromName(const std::string& name)
{
    if (name == "receive") return AddressPurpose::RECEIVE;
    if (name == "send") return AddressPurpose::SEND;
    if (name == "refund") return AddressPurpose::REFUND;
    return std::nullopt;
}

std::string AddressPurposeName(AddressPurpose purpose)
{
    switch (purpose) {
    case AddressPurpose::RECEIVE: return "receive";
    case AddressPurpose::SEND: return "send";
    case AddressPurpose::REFUND: return "refund";
    }
    // The switch has no default, so compilers can warn about an unhandled purpose; a value cast
    // from outside the enum ends here.
    assert(false);
}

// The id is computed from the member, not from the parameter, which has been moved from by then.
// This relies on `descriptor` being declared before `id` in the class.
WalletDescriptor::WalletDescriptor(std::shared_ptr<Descriptor> descriptor_in, int64_t creation_time_in,
                                   int32_t range_start_in, int32_t range_end_in, int32_t next_index_in)
    : descriptor{std::move(descriptor_in)},
      id{ComputeDescriptorID(*descriptor)},
      creation_time{creation_time_in},
      range_start{range_start_in},
      range_end{range_end_in},
      next_index{next_index_in}
{
}

// Every check throws before a member is assigned, so a refused text leaves the previous descriptor
// and id in place. A text of exactly 10000 bytes still passes the length check.
void WalletDescriptor::ParseStoredDescriptor(const std::string& text)
{
    if (text.size() > MAX_STORED_DESCRIPTOR_LENGTH) {
        throw std::ios_base::failure(tinyformat::formatString("Invalid descriptor: descriptor is too long (%u bytes, at most %u)",
                                                              text.size(), MAX_STORED_DESCRIPTOR_LENGTH));
    }
    std::string error;
    FlatSigningProvider keys;
    auto descs{ParseDescriptor(text, keys, error, /*require_checksum=*/true)};
    if (descs.empty()) {
        throw std::ios_base::failure("Invalid descriptor: " + error);
    }
    if (descs.size() > 1) {
        throw std::ios_base::failure("Can't load a multipath descriptor from databases");
    }
    descriptor = std::move(descs.at(0));
    id = ComputeDescriptorID(*descriptor);
}

WalletDescriptor BuildDefaultDescriptor(const ExtendedPublicKey& master_key, OutputType type, bool internal)
{
    const int64_t creation_time{NodeTimeSeconds()};
    const std::string xpub{EncodeExtendedPublicKey(master_key)};

    std::string desc_prefix;
    std::string desc_suffix{"/*)"};
    switch (type) {
    case OutputType::LEGACY:
        desc_prefix = "pkh(" + xpub + "/44h";
        break;
    case OutputType::P2SH_SEGWIT:
        desc_prefix = "sh(wpkh(" + xpub + "/49h";
        // Closes the outer sh( as well; the initial suffix closes only one parenthesis.
        desc_suffix += ")";
        break;
    case OutputType::BECH32:
        desc_prefix = "wpkh(" + xpub + "/84h";
        break;
    case OutputType::BECH32M:
        desc_prefix = "tr(" + xpub + "/86h";
        break;
    case OutputType::UNKNOWN:
        assert(false);
    }

    desc_prefix += CurrentChainParams().GetChainKind() == ChainKind::MAIN ? "/0h" : "/1h";
    const std::string desc_str{desc_prefix + "/0h" + (internal ? "/1" : "/0") + desc_suffix};

    FlatSigningProvider keys;
    std::string error;
    auto descs{ParseDescriptor(desc_str, keys, error, /*require_checksum=*/false)};
    return WalletDescriptor{std::shared_ptr<Descriptor>{std::move(descs.at(0))}, creation_time, 0, 0, 0};
}

util::FileIdentity WalletFileIdentity(const std::string& name)
{
    // Not absolute, so no path's identity can equal it.
    util::FileIdentity by_name{"name:" + name, std::nullopt};
    const util::Result<fs::path> dir{WalletDirectory()};
    if (!dir) return by_name;
    try {
        const fs::path path{JoinAbsolutePath(*dir, PathFromUtf8String(name))};
        std::error_code ec;
        // A folder "savings" leads to savings/wallet.dat, while a regular file is used as it is.
        // With the error code, a missing path counts as not a regular file instead of throwing.
        return util::FileIdentity::Of(fs::is_regular_file(path, ec) ? path : path / "wallet.dat");
    } catch (const std::exception&) {
        return by_name;
    }
}

namespace {
//! Which folder the wallet directory is when -walletdir is not given, as chosen at start: the data
//! directory's "wallets" folder or the data directory itself. Chosen once, so that a "wallets" folder
//! renamed while the node runs never makes the data directory the wallet directory (the wallets made
//! then would be lost from sight once the folder is back), nor one made later takes the wallets away.
struct DefaultWalletDirectory {
    // Kept with the choice so that ResolveWalletDirectory can ignore it when the data directory is
    // a different one.
    fs::path data_dir;
    bool wallets_folder;
};
GlobalMutex g_default_wallet_dir_mutex;
std::optional<DefaultWalletDirectory> g_default_wallet_dir GUARDED_BY(g_default_wallet_dir_mutex);

fs::path WalletsFolderOf(const fs::path& data_dir) { return data_dir / "wallets"; }
} // namespace

// Does nothing with -walletdir set. The folder is examined before the mutex is taken, so the lock
// covers only the assignment.
void ChooseWalletDirectory()
{
    if (g_process_args.IsOptionSet("-walletdir")) return;
    const fs::path data_dir{g_process_args.GetDataDirectory(/*net_specific=*/true)};
    std::error_code ec;
    const bool wallets_folder{fs::is_directory(WalletsFolderOf(data_dir), ec)};
    LOCK(g_default_wallet_dir_mutex);
    g_default_wallet_dir = DefaultWalletDirectory{data_dir, wallets_folder};
}

fs::path ResolveWalletDirectory()
{
    if (g_process_args.IsOptionSet("-walletdir")) {
        const fs::path path{g_process_args.GetPathOption("-walletdir")};
        std::error_code ec;
        if (path.empty() || !fs::is_directory(path, ec)) return {};
        return path;
    }
    const fs::path data_dir{g_process_args.GetDataDirectory(/*net_specific=*/true)};
    // Three states: true for the "wallets" folder, false for the data directory, empty when no
    // choice was recorded for this data directory.
    std::optional<bool> chosen;
    {
        LOCK(g_default_wallet_dir_mutex);
        if (g_default_wallet_dir && g_default_wallet_dir->data_dir == data_dir) chosen = g_default_wallet_dir->wallets_folder;
    }
    // An empty optional does not equal false, so only a recorded choice of the data directory
    // returns here.
    if (chosen == false) return data_dir;
    std::error_code ec;
    if (fs::is_directory(WalletsFolderOf(data_dir), ec)) return WalletsFolderOf(data_dir);
    // The folder is absent here. If it was the recorded choice, the empty path reports the loss;
    // with no choice recorded, the data directory serves.
    return chosen.has_value() ? fs::path{} : data_dir;
}

util::Result<fs::path> WalletDirectory()
{
    fs::path dir{ResolveWalletDirectory()};
    if (!dir.empty()) return dir;
    // Without -walletdir, an empty path arises only when the "wallets" folder was chosen and is
    // gone, so the message can name that folder.
    if (!g_process_args.IsOptionSet("-walletdir")) {
        return util::Error{Untranslated(tinyformat::formatString(
            "The wallet directory \"%s\" is not there: it was moved, renamed or deleted. Put it back, or start "
            "again with -walletdir naming where it is now.",
            PathToUtf8String(WalletsFolderOf(g_process_args.GetDataDirectory(/*net_specific=*/true)))))};
    }
    return util::Error{Untranslated(tinyformat::formatString(
        "The wallet directory \"%s\" given by -walletdir is not there: it was moved, renamed or deleted. Put it "
        "back, or start again with -walletdir naming where it is now.",
        g_process_args.GetStringOption("-walletdir", "")))};
}

} // namespace wallet
