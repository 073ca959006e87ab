// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_WALLETUTIL_H
#define VESSARO_WALLET_WALLETUTIL_H

#include <outputtype.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/descriptor_cache.h>
#include <serialize.h>
#include <uint256.h>
#include <util/file_identity.h>
#include <util/fs.h>
#include <util/result.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wallet {

/** Client version numbers of the legacy wallet features: a wallet of version V may use every
 *  feature whose value is at most V. */
enum WalletFeature : int32_t {
    WALLET_VERSION_BASE = 10500,
    WALLET_VERSION_ENCRYPTION = 40000,
    WALLET_VERSION_COMPRESSED_KEYS = 60000,
    WALLET_VERSION_HD = 130000,
    FEATURE_HD_SPLIT = 139900,
    WALLET_VERSION_159900 = 159900,
    WALLET_VERSION_PRE_SPLIT_KEYPOOL = 169900,
    WALLET_VERSION_LATEST = WALLET_VERSION_PRE_SPLIT_KEYPOOL,
};

bool IsWalletFeatureSupported(int wallet_version, int feature_version);
/** The feature the version number rounds down to; 0 below the first one. */
WalletFeature ClosestWalletFeature(int version);

/** Bits of the wallet's 64-bit flags (the "flags" record). */
enum WalletFlagBits : uint64_t {
    WALLET_FLAG_AVOID_REUSE = (uint64_t{1} << 0),
    WALLET_FLAG_KEY_ORIGIN_METADATA = (uint64_t{1} << 1),
    WALLET_FLAG_LAST_HARDENED_XPUB_CACHED = (uint64_t{1} << 2),
    WALLET_FLAG_DISABLE_PRIVATE_KEYS = (uint64_t{1} << 32),
    WALLET_FLAG_BLANK_WALLET = (uint64_t{1} << 33),
    WALLET_FLAG_DESCRIPTORS = (uint64_t{1} << 34),
    WALLET_FLAG_EXTERNAL_SIGNER = (uint64_t{1} << 35),
};

/** How an encryption or a passphrase change ended. */
enum class PassphraseOutcome {
    //! Took effect, and the file no longer holds what it replaced.
    DONE,
    //! Took effect, but the file could not be rewritten: what it replaced may remain in it.
    DONE_NOT_REWRITTEN,
    //! A change whose old passphrase opens no master key: nothing was written.
    WRONG_PASSPHRASE,
    //! Nothing took effect (a write failed): the wallet is as before, its old passphrase (or none)
    //! in force.
    NOT_STORED,
};

/** How the rewrite after an encryption or a passphrase change ended. */
enum class RewriteResult {
    DONE,
    //! The file could not be rewritten: its free space may hold what was replaced.
    FILE_KEPT,
    //! The file was rewritten, but an old log file of its environment could not be removed.
    LOG_KEPT,
};

constexpr bool TookEffect(PassphraseOutcome outcome)
{
    return outcome == PassphraseOutcome::DONE || outcome == PassphraseOutcome::DONE_NOT_REWRITTEN;
}

/** Purposes of an address book entry, stored as their names in "purpose" records. */
enum class AddressPurpose {
    RECEIVE = 0,
    SEND = 1,
    REFUND = 2,
};

/** "receive", "send", "refund"; nothing for any other text (case and length count). */
std::optional<AddressPurpose> AddressPurposeFromName(const std::string& name);
std::string AddressPurposeName(AddressPurpose purpose);

/** Stored descriptor texts come from a file: longer ones are refused before parsing, whose cost
 *  grows with the square of the text for multipath expressions. */
constexpr size_t MAX_STORED_DESCRIPTOR_LENGTH{10000};

/** The descriptor of a descriptor key manager with its range and cache (the value of a
 *  "walletdescriptor" record holds all but the id and the cache). */
class WalletDescriptor
{
public:
    std::shared_ptr<Descriptor> descriptor;
    uint256 id;
    int64_t creation_time{0};
    int32_t range_start{0};
    int32_t range_end{0};
    int32_t next_index{0};
    DescriptorCache cache;

    WalletDescriptor() = default;
    WalletDescriptor(std::shared_ptr<Descriptor> descriptor_in, int64_t creation_time_in, int32_t range_start_in,
                     int32_t range_end_in, int32_t next_index_in);

    /** Parses a stored text (checksum required); throws std::ios_base::failure "Invalid
     *  descriptor: ..." or "Can't load a multipath descriptor from databases". */
    void ParseStoredDescriptor(const std::string& text);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << descriptor->ToString() << creation_time << next_index << range_start << range_end;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::string text;
        s >> text;
        ParseStoredDescriptor(text);
        s >> creation_time >> next_index >> range_start >> range_end;
    }
};

/** The descriptor a new descriptor wallet gets for an output type and chain (BIP 44, 49, 84, 86
 *  paths; coin type 1h off the main network). Throws std::out_of_range when the text does not
 *  parse. */
WalletDescriptor BuildDefaultDescriptor(const ExtendedPublicKey& master_key, OutputType type, bool internal);

/** The wallet directory: -walletdir when set (empty when it is not an existing directory), else
 *  the network data directory's "wallets" when it is a directory, else the data directory. Once
 *  `ChooseWalletDirectory` has run for the data directory, its choice between the two holds: a
 *  "wallets" folder chosen then and gone now gives the empty path. */
fs::path ResolveWalletDirectory();

/** Fixes, at start and without -walletdir, whether the data directory's "wallets" folder or the
 *  data directory itself is the wallet directory for as long as the process runs. */
void ChooseWalletDirectory();

/** The wallet directory for a command that needs it, or the text of why there is none: a
 *  -walletdir, or the "wallets" folder chosen at start, that no longer names a directory (moved,
 *  renamed or deleted while the node runs). */
util::Result<fs::path> WalletDirectory();

/** The data file a wallet name leads to in the wallet directory, as the file system knows it: a
 *  folder's "wallet.dat" (also for a name that names nothing yet, as a new wallet gets a folder),
 *  or the file the name names. Every spelling of one wallet's path, and the default wallet's ""
 *  and "wallet.dat", give identities that are the same file (`util::FileIdentity::SameAs`). A
 *  name that is no path has an identity of its own, which only the same name shares. */
util::FileIdentity WalletFileIdentity(const std::string& name);

} // namespace wallet

#endif // VESSARO_WALLET_WALLETUTIL_H
