// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_WALLETSTAGE_H
#define VESSARO_WALLET_WALLETSTAGE_H

#include <util/fs.h>
#include <util/translation.h>

#include <optional>

namespace wallet {

/** The file that marks a folder as a wallet being made, naming the process that makes it and holding a
 *  random token whose hash ends the folder's name, and the folder's identity: only a folder whose mark
 *  proves it so is ever removed as a staged one. Its maker holds a lock on it for as long as it runs: a
 *  mark nobody holds is what a process that is gone left. */
inline constexpr const char* STAGED_WALLET_MARK{".staged-wallet"};

/** A new wallet made in a marked folder of its own next to the place it is meant for, and put in
 *  place by one rename once it is whole. A command cut off before that leaves only the marked
 *  folder, which the next start (or the next command on the same wallet) removes, or puts in place
 *  when its mark says that it is whole: never a part of a wallet under the wallet's name. */
class StagedWallet
{
public:
    /** Prepares the folder for a wallet meant for `wallet_path` (the wallet's folder, which may
     *  exist and hold other files, as the wallet directory does for the default wallet). Refused, with
     *  nothing left, where the file system takes no lock on the mark. A `wallet_dir` the path lies
     *  under is never made: where it is gone (renamed or deleted since the path was found) the
     *  refusal is `WalletDirectory`'s, and only the wallet's own folders below it are made. */
    static std::optional<StagedWallet> Begin(const fs::path& wallet_path, bilingual_str& error,
                                             const fs::path& wallet_dir = {});
    /** Prepares the folder for a new data file that is to replace `data_file` (its publication
     *  renames over it; the caller keeps what it needs of the old one first). */
    static std::optional<StagedWallet> BeginReplacing(const fs::path& data_file, bilingual_str& error);

    StagedWallet(StagedWallet&& other) noexcept;
    StagedWallet& operator=(StagedWallet&&) = delete;
    StagedWallet(const StagedWallet&) = delete;
    StagedWallet& operator=(const StagedWallet&) = delete;
    /** Removes the folder with what is in it, unless it was published. */
    ~StagedWallet();

    /** Where the new wallet's database is made. */
    const fs::path& Folder() const { return m_folder; }
    /** Puts the wallet, whose database must be closed, in place by one rename; refused when the
     *  place holds a wallet file already. False with `Published()` true: the wallet is in place, but
     *  the folder holding it could not be synced (the error says so); should a power failure undo
     *  the rename, the next open of the wallet puts it in place again. */
    bool Publish(bilingual_str& error);
    /** Whether the wallet was put in place. */
    bool Published() const { return m_published; }

private:
    StagedWallet(fs::path target, fs::path folder, bool into_existing, int mark_fd)
        : m_target{std::move(target)}, m_folder{std::move(folder)}, m_into_existing{into_existing}, m_mark_fd{mark_fd} {}
    void ReleaseMark();
    static std::optional<StagedWallet> Make(const fs::path& wallet_path, bool into_existing, const fs::path& parent,
                                            const std::string& prefix, bilingual_str& error);

    fs::path m_target;
    fs::path m_folder;
    //! The target folder existed: only the data file moves into it.
    bool m_into_existing;
    //! The name of the data file in the target folder, and whether it replaces one there.
    fs::path m_target_file{"wallet.dat"};
    bool m_replace{false};
    bool m_done{false};
    bool m_published{false};
    //! The open mark, whose lock tells every other process (and this one) that the maker lives.
    int m_mark_fd{-1};
};

/** Settles what a cut-off making of a wallet for `wallet_path` left behind, in the folders whose
 *  marks prove them made for it by a maker that is gone: a wallet made whole is put in place, the
 *  rest is removed (its mark last). Nothing a live maker holds, and nothing its mark does not prove
 *  to be a staged wallet, is touched; a folder this program made that is left so (a copy of one, or
 *  one on a file system that takes no lock now) is named in the log once in each run, as it may hold
 *  a new wallet's keys. */
void RemoveStagedLeftovers(const fs::path& wallet_path);

/** Settles what cut-off makings of wallets left anywhere in the wallet directory `wallet_dir`, as
 *  RemoveStagedLeftovers does for one wallet: run at the start, so that a wallet made whole is under
 *  its name before anything lists, loads or makes wallets, and no dead staged folder stays. */
void SettleStagedWallets(const fs::path& wallet_dir);

/** Whether a wallet's path is a file or a folder holding the data file's name: no place for a new one. */
bool WalletDataFileExists(const fs::path& wallet_path);

/** Whether `dir` is the marked folder of a wallet being made (never a wallet of its own). */
bool IsStagedWalletFolder(const fs::path& dir);

} // namespace wallet

#endif // VESSARO_WALLET_WALLETSTAGE_H
