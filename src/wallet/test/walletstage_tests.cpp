// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletstage.h>

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <test/lib/files.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <tinyformat.h>
#include <wallet/db.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wallet {
namespace {

/** The number of a process that has ended (a child that exited and was reaped). */
pid_t EndedProcess()
{
    const pid_t child{::fork()};
    if (child == 0) ::_exit(0);
    int status{0};
    ::waitpid(child, &status, 0);
    return child;
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream{path, std::ios::binary} << text;
}

std::string Mark(pid_t pid) { return tinyformat::formatString("staged wallet of process %d\n", pid); }

/** The name a maker gives its folder for `token`: "<prefix><pid>-" and the first 8 bytes of the token's
 *  SHA-256 in hex. */
fs::path StagedName(const std::string& prefix, pid_t pid, const std::string& token)
{
    unsigned char hash[32];
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(token.data()), token.size()).Finalize(hash);
    return PathFromUtf8String(tinyformat::formatString("%s%d-%s", prefix, pid, HexStrOf(std::span<const unsigned char>{hash, 8})));
}

/** A token of the form a maker draws (32 hex digits), told apart by `n`. */
std::string Token(int n) { return tinyformat::formatString("%032x", n); }

/** The mark a maker writes with `token` in `identity_of` (its own folder, which must exist), whole
 *  when `leaf` is given. */
std::string OurMark(const fs::path& identity_of, pid_t pid, const std::string& token, const std::optional<std::string>& leaf = std::nullopt)
{
    struct stat st;
    EXPECT_EQ(::lstat(identity_of.c_str(), &st), 0);
    std::string text{Mark(pid) + "token " + token + "\n" +
                     tinyformat::formatString("folder %u %u\n", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino))};
    if (leaf) text += "whole, to be put in place as " + *leaf + "\n";
    return text;
}

/** A folder in `parent` as a maker of `pid` makes it for `token`, with its mark and, when `data` is
 *  given, a data file holding it. */
fs::path MakeStaged(const fs::path& parent, const std::string& prefix, pid_t pid, int token,
                    const std::optional<std::string>& leaf = std::nullopt, const std::optional<std::string>& data = "data")
{
    const fs::path folder{parent / StagedName(prefix, pid, Token(token))};
    fs::create_directories(folder);
    WriteFile(folder / STAGED_WALLET_MARK, OurMark(folder, pid, Token(token), leaf));
    if (data) WriteFile(folder / "wallet.dat", *data);
    return folder;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    return std::string(std::istreambuf_iterator<char>{in}, {});
}

/** A process that holds the lock of a mark as a live maker does, whatever pid the mark names (as a
 *  maker in another pid namespace would look): until it is destroyed. */
class LiveMaker
{
public:
    explicit LiveMaker(const fs::path& mark)
    {
        int ready[2], stop[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(stop), 0);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            const int fd{::open(mark.c_str(), O_RDWR)};
            struct flock lock{};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char held{fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? '1' : '0'};
            (void)!::write(ready[1], &held, 1);
            char byte;
            (void)!::read(stop[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        char held{'0'};
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, '1');
        ::close(ready[0]);
        m_stop = stop[1];
    }
    ~LiveMaker()
    {
        ::close(m_stop);
        int status{0};
        ::waitpid(m_child, &status, 0);
    }

private:
    pid_t m_child{-1};
    int m_stop{-1};
};

TEST(StagedWalletTest, OnlyAMarkedFolderOfAnEndedMakerIsRemoved)
{
    const ScratchDir dir{"vessaro_stage_"};
    const pid_t ended{EndedProcess()};
    const pid_t live{1};
    const fs::path wallet{dir.path() / "w"};
    const fs::path existing{dir.path() / "e"};
    fs::create_directories(existing);
    WriteFile(existing / "wallet.dat", "kept");
    const fs::path other_folder{dir.path() / "other"};
    fs::create_directories(other_folder);
    const auto beside{[&](pid_t pid, int token) { return dir.path() / StagedName(".w.staged-", pid, Token(token)); }};
    //! How the mark of a case is written: its text from the folder it is in.
    using MarkText = std::function<std::optional<std::string>(const fs::path&)>;
    const auto ours{[](pid_t pid, int token) { return MarkText{[=](const fs::path& f) { return OurMark(f, pid, Token(token)); }}; }};
    const auto text{[](std::optional<std::string> t) { return MarkText{[=](const fs::path&) { return t; }}; }};
    const struct {
        const char* what;
        fs::path folder;
        MarkText mark; //!< the mark's text, none for no mark file
        bool data;     //!< a data file in the folder
        bool removed;
    } cases[]{
        {"marked, maker ended", beside(ended, 1), ours(ended, 1), true, true},
        {"marked by a live pid nobody holds the mark of", beside(live, 2), ours(live, 2), true, true},
        {"unmarked with a data file", beside(ended, 3), text(std::nullopt), true, false},
        {"only a mark that is no mark", beside(ended, 4), text("staged wal"), false, false},
        {"only a mark of another maker", beside(ended, 5), text(Mark(live)), false, false},
        {"only an empty mark", beside(ended, 6), text(""), false, true},
        {"empty", beside(ended, 7), text(std::nullopt), false, true},
        {"mark names another maker", beside(ended, 8), ours(live, 8), true, false},
        {"another wallet's folder", dir.path() / StagedName(".x.staged-", ended, Token(9)), ours(ended, 9), true, false},
        {"no staged name", dir.path() / "w-copy", ours(ended, 10), true, false},
        {"inside the wallet's folder", existing / StagedName(".staged-", ended, Token(11)), ours(ended, 11), true, true},
        // What a user can write: a mark's first line, even naming pid 1, holds no token.
        {"a user's text mark", beside(live, 12), text(Mark(live)), true, false},
        {"a user's text mark of an ended pid", beside(ended, 13), text(Mark(ended)), true, false},
        // A token that does not make the folder's name, or a mark of another folder (a copy).
        {"a token of another name", beside(ended, 14), ours(ended, 15), true, false},
        {"a copied folder", beside(ended, 16), [&](const fs::path&) -> std::optional<std::string> { return OurMark(other_folder, ended, Token(16)); }, true, false},
    };
    for (const auto& c : cases) {
        fs::create_directories(c.folder);
        if (const std::optional<std::string> mark{c.mark(c.folder)}) WriteFile(c.folder / STAGED_WALLET_MARK, *mark);
        if (c.data) WriteFile(c.folder / "wallet.dat", "data");
    }
    RemoveStagedLeftovers(wallet);
    RemoveStagedLeftovers(existing);
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(c.folder), !c.removed) << c.what;
        if (!c.removed && c.data) {
            EXPECT_EQ(ReadText(c.folder / "wallet.dat"), "data") << c.what;
        }
    }
    EXPECT_TRUE(fs::exists(existing / "wallet.dat"));
}

TEST(StagedWalletTest, ACopiedStagedFolderIsNamedInTheLogAtEachStart)
{
    // A data directory copied after a kill: the copy of a staged folder holds the mark its maker wrote
    // for the original, so it is not removed; the log says where it is and that it may hold keys.
    const ScratchDir dir{"vessaro_stage_"};
    const pid_t ended{EndedProcess()};
    const fs::path original{dir.path() / "original"};
    const fs::path copy{dir.path() / "copy"};
    const fs::path staged{MakeStaged(original, ".w.staged-", ended, 21)};
    fs::create_directories(copy);
    fs::copy(original, copy, fs::copy_options::recursive);
    const fs::path copied{copy / fs::path{staged.filename()}};
    // A user's folder of the same shape whose mark holds no token of its name is not named.
    const fs::path users{copy / StagedName(".w.staged-", ended, Token(22))};
    fs::create_directories(users);
    WriteFile(users / STAGED_WALLET_MARK, Mark(ended));
    WriteFile(users / "wallet.dat", "mine");
    {
        LogCapture log;
        SettleStagedWallets(copy);
        EXPECT_EQ(ReadText(copied / "wallet.dat"), "data");
        EXPECT_EQ(ReadText(users / "wallet.dat"), "mine");
        std::vector<std::string> named;
        for (const std::string& line : log.Lines()) {
            if (line.find(PathToUtf8String(copied)) != std::string::npos) named.push_back(line);
            EXPECT_EQ(line.find(PathToUtf8String(users)), std::string::npos) << line;
        }
        ASSERT_EQ(named.size(), 1U);
        EXPECT_NE(named[0].find("keys"), std::string::npos) << named[0];
        EXPECT_NE(named[0].find("copy"), std::string::npos) << named[0];
        // Once in a run, not at every command.
        SettleStagedWallets(copy);
        EXPECT_EQ(log.Lines().size(), named.size());
    }
    // The original, whose mark names it, is settled as ever.
    SettleStagedWallets(original);
    EXPECT_FALSE(fs::exists(staged));
}

/** The birth time of the folder entry `path` as a mark's folder line ends with it (" <s>.<ns>"),
 *  shifted by `shift` nanoseconds; none where the file system keeps no birth time. */
std::optional<std::string> BirthField(const fs::path& path, uint32_t shift = 0)
{
    struct statx stx;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &stx) != 0 || !(stx.stx_mask & STATX_BTIME)) return std::nullopt;
    return tinyformat::formatString(" %d.%09u", static_cast<long long>(stx.stx_btime.tv_sec), (stx.stx_btime.tv_nsec + shift) % 1000000000u);
}

TEST(StagedWalletTest, AMarkWithItsFoldersBirthTimeNamesThatFolderOnly)
{
    const ScratchDir dir{"vessaro_stage_"};
    const pid_t ended{EndedProcess()};
    const fs::path wallet{dir.path() / "w"};
    if (!BirthField(dir.path())) GTEST_SKIP() << "the file system records no birth time";
    // The mark's folder line with the folder's birth time, or with another one (of an earlier folder
    // on the same inode): only the first names the folder.
    const struct {
        const char* what;
        uint32_t shift;
        bool removed;
    } cases[]{{"its own birth time", 0, true}, {"another birth time", 1, false}};
    const auto with_birth{[](const std::string& mark, const fs::path& folder, uint32_t shift) {
        const size_t end{mark.find('\n', mark.find("\nfolder ") + 1)};
        return mark.substr(0, end) + *BirthField(folder, shift) + mark.substr(end);
    }};
    int token{20};
    for (const auto& c : cases) {
        // A staged folder beside the wallet: it goes with its mark.
        const fs::path folder{dir.path() / StagedName(".w.staged-", ended, Token(++token))};
        fs::create_directories(folder);
        WriteFile(folder / STAGED_WALLET_MARK, with_birth(OurMark(folder, ended, Token(token)), folder, c.shift));
        WriteFile(folder / "wallet.dat", "data");
        RemoveStagedLeftovers(wallet);
        EXPECT_EQ(fs::exists(folder), !c.removed) << c.what;
        if (!c.removed) {
            EXPECT_EQ(ReadText(folder / "wallet.dat"), "data") << c.what;
        }
        // A folder put in place under its name: only its mark goes.
        const fs::path published{dir.path() / PathFromUtf8String(tinyformat::formatString("p%d", token))};
        fs::create_directories(published);
        WriteFile(published / "wallet.dat", "kept");
        const std::string leaf{PathToUtf8String(published.filename())};
        WriteFile(published / STAGED_WALLET_MARK, with_birth(OurMark(published, ended, Token(token), leaf), published, c.shift));
        RemoveStagedLeftovers(published);
        EXPECT_EQ(fs::exists(published / STAGED_WALLET_MARK), !c.removed) << c.what;
        EXPECT_EQ(ReadText(published / "wallet.dat"), "kept") << c.what;
    }
}

TEST(StagedWalletTest, AMarkCopiedIntoAFolderMadeAgainOnItsInodeRemovesNothing)
{
    // A staged folder goes, and a user makes a folder of the same name on the freed inode (as ext4
    // gives it to a later folder), and copies the mark into it beside a wallet file: it is not the
    // staged folder.
    const ScratchDir dir{"vessaro_stage_"};
    const fs::path wallet{dir.path() / "w"};
    bilingual_str error;
    fs::path folder;
    std::string mark;
    struct stat made;
    fs::create_directories(dir.path() / "aside");
    {
        std::optional<StagedWallet> staged{StagedWallet::Begin(wallet, error)};
        ASSERT_TRUE(staged) << error.original;
        folder = staged->Folder();
        mark = ReadText(folder / STAGED_WALLET_MARK);
        ASSERT_EQ(::lstat(folder.c_str(), &made), 0);
    }
    ASSERT_FALSE(fs::exists(folder));
    if (!MakeOnFreedInode(folder, made.st_ino, /*folder=*/true, dir.path() / "aside")) {
        GTEST_SKIP() << "the file system did not give the freed inode to a later folder";
    }
    WriteFile(folder / STAGED_WALLET_MARK, mark);
    WriteFile(folder / "wallet.dat", "mine");
    RemoveStagedLeftovers(wallet);
    EXPECT_EQ(ReadText(folder / "wallet.dat"), "mine");
}

TEST(StagedWalletTest, OnlyTheMarkAPublicationLeftInItsFolderIsRemoved)
{
    const ScratchDir dir{"vessaro_stage_"};
    const pid_t ended{EndedProcess()};
    // A folder put in place keeps its mark until the step after the rename: the next open removes it.
    const fs::path published{dir.path() / "p"};
    fs::create_directories(published);
    WriteFile(published / "wallet.dat", "kept");
    WriteFile(published / STAGED_WALLET_MARK, OurMark(published, ended, Token(1), "p"));
    // A user's file of that name, or the mark of another folder: kept.
    for (const char* leaf : {"u", "c"}) fs::create_directories(dir.path() / leaf);
    WriteFile(dir.path() / "u" / STAGED_WALLET_MARK, Mark(ended));
    WriteFile(dir.path() / "c" / STAGED_WALLET_MARK, OurMark(published, ended, Token(1), "c"));
    for (const char* leaf : {"p", "u", "c"}) RemoveStagedLeftovers(dir.path() / leaf);
    EXPECT_FALSE(fs::exists(published / STAGED_WALLET_MARK));
    EXPECT_EQ(ReadText(published / "wallet.dat"), "kept");
    EXPECT_EQ(ReadText(dir.path() / "u" / STAGED_WALLET_MARK), Mark(ended));
    EXPECT_TRUE(fs::exists(dir.path() / "c" / STAGED_WALLET_MARK));
}

TEST(StagedWalletTest, ALiveMakersFolderIsNeverTouched)
{
    const ScratchDir dir{"vessaro_stage_"};
    const fs::path wallet{dir.path() / "w"};
    bilingual_str error;
    // Made by this process: neither a clean-up of the name nor an open of the staged folder by its
    // own name (as a wallet of that name) takes anything of it.
    std::optional<StagedWallet> staged{StagedWallet::Begin(wallet, error)};
    ASSERT_TRUE(staged) << error.original;
    WriteFile(staged->Folder() / "wallet.dat", "new");
    RemoveStagedLeftovers(wallet);
    RemoveStagedLeftovers(staged->Folder());
    EXPECT_EQ(ReadText(staged->Folder() / STAGED_WALLET_MARK).substr(0, Mark(::getpid()).size()), Mark(::getpid()));
    EXPECT_TRUE(fs::exists(staged->Folder() / "wallet.dat"));
    ASSERT_TRUE(staged->Publish(error)) << error.original;
    EXPECT_EQ(ReadText(wallet / "wallet.dat"), "new");

    // Made by another process whose pid the mark names as one that has ended: its lock says it lives.
    const pid_t ended{EndedProcess()};
    const fs::path other{MakeStaged(dir.path(), ".v.staged-", ended, 1, std::nullopt, "theirs")};
    {
        const LiveMaker maker{other / STAGED_WALLET_MARK};
        RemoveStagedLeftovers(dir.path() / "v");
        EXPECT_TRUE(fs::exists(other / "wallet.dat"));
        EXPECT_TRUE(fs::exists(other / STAGED_WALLET_MARK));
    }
    RemoveStagedLeftovers(dir.path() / "v");
    EXPECT_FALSE(fs::exists(other));
}

TEST(StagedWalletTest, AWholeWalletOfAnEndedMakerIsPutInPlace)
{
    const ScratchDir dir{"vessaro_stage_"};
    const pid_t ended{EndedProcess()};
    const auto staged_beside{[&](const std::string& name, const std::string& leaf) {
        return MakeStaged(dir.path(), "." + name + ".staged-", ended, 1, leaf, "whole " + name);
    }};
    // Beside a free name, and beside the empty folder a publication cut off between its two steps
    // leaves: the folder becomes the wallet's, without its mark.
    fs::create_directories(dir.path() / "cut");
    for (const char* const leaf : {"free", "cut"}) {
        const std::string name{leaf};
        const fs::path folder{staged_beside(name, name)};
        RemoveStagedLeftovers(dir.path() / leaf);
        EXPECT_FALSE(fs::exists(folder)) << name;
        EXPECT_EQ(ReadText(dir.path() / leaf / "wallet.dat"), "whole " + name);
        EXPECT_FALSE(fs::exists(dir.path() / leaf / STAGED_WALLET_MARK)) << name;
    }
    // A name that holds something else, or a mark meant for another name: left as it is.
    fs::create_directories(dir.path() / "taken");
    WriteFile(dir.path() / "taken" / "other", "other");
    const fs::path kept{staged_beside("taken", "taken")};
    const fs::path misnamed{staged_beside("named", "another")};
    RemoveStagedLeftovers(dir.path() / "taken");
    RemoveStagedLeftovers(dir.path() / "named");
    EXPECT_EQ(ReadText(kept / "wallet.dat"), "whole taken");
    EXPECT_EQ(ReadText(misnamed / "wallet.dat"), "whole named");
    EXPECT_FALSE(fs::exists(dir.path() / "taken" / "wallet.dat"));
    EXPECT_FALSE(fs::exists(dir.path() / "named"));

    // Inside an existing folder: the data file moves in; one already linked in place (a kill between
    // the link and the removal of the staged name) is not a second wallet, and the staged name goes.
    for (const bool linked : {false, true}) {
        const fs::path wallet{dir.path() / (linked ? "linked" : "inside")};
        const fs::path folder{MakeStaged(wallet, ".staged-", ended, 1, "wallet.dat", "inside")};
        fs::create_directories(folder / "database");
        WriteFile(folder / "database" / "log.0000000001", "log");
        if (linked) fs::create_hard_link(folder / "wallet.dat", wallet / "wallet.dat");
        RemoveStagedLeftovers(wallet);
        EXPECT_FALSE(fs::exists(folder)) << linked;
        EXPECT_EQ(ReadText(wallet / "wallet.dat"), "inside");
        EXPECT_EQ(fs::hard_link_count(wallet / "wallet.dat"), 1U);
    }
}

TEST(StagedWalletTest, TheStartSettlesEveryStagedFolderOfTheWalletDirectory)
{
    const ScratchDir dir{"vessaro_stage_"};
    const fs::path wallets{dir.path() / "wallets"};
    const fs::path outside{dir.path() / "outside"};
    fs::create_directories(wallets / "sub" / "deeper");
    fs::create_directories(outside);
    const pid_t ended{EndedProcess()};
    // Whole: beside a free name at the top and two folders down, and inside the wallet directory
    // itself (the default wallet's data file).
    const fs::path top{MakeStaged(wallets, ".cw.staged-", ended, 1, "cw", "top")};
    const fs::path deep{MakeStaged(wallets / "sub" / "deeper", ".n.staged-", ended, 2, "n", "deep")};
    const fs::path dflt{MakeStaged(wallets, ".staged-", ended, 3, "wallet.dat", "default")};
    // Not whole, of a maker that is gone: removed, with its seed.
    const fs::path cut{MakeStaged(wallets / "sub", ".legacy.staged-", ended, 4, std::nullopt, "seed")};
    // A live maker's, a user's look-alike, and one outside, reached only through a link: kept.
    const fs::path live{MakeStaged(wallets, ".live.staged-", ended, 5, "live", "live")};
    const fs::path users{wallets / StagedName(".mine.staged-", 1, Token(6))};
    fs::create_directories(users);
    WriteFile(users / STAGED_WALLET_MARK, Mark(1));
    WriteFile(users / "wallet.dat", "mine");
    const fs::path far{MakeStaged(outside, ".o.staged-", ended, 7, std::nullopt, "far")};
    fs::create_directory_symlink(outside, wallets / "link");
    {
        const LiveMaker maker{live / STAGED_WALLET_MARK};
        SettleStagedWallets(wallets);
        EXPECT_EQ(ReadText(live / "wallet.dat"), "live");
    }
    EXPECT_EQ(ReadText(wallets / "cw" / "wallet.dat"), "top");
    EXPECT_EQ(ReadText(wallets / "sub" / "deeper" / "n" / "wallet.dat"), "deep");
    EXPECT_EQ(ReadText(wallets / "wallet.dat"), "default");
    for (const fs::path& gone : {top, deep, dflt, cut}) EXPECT_FALSE(fs::exists(gone)) << PathToUtf8String(gone);
    EXPECT_FALSE(fs::exists(wallets / "cw" / STAGED_WALLET_MARK));
    EXPECT_FALSE(fs::exists(wallets / "sub" / "legacy"));
    EXPECT_EQ(ReadText(users / "wallet.dat"), "mine");
    EXPECT_EQ(ReadText(far / "wallet.dat"), "far");
    EXPECT_FALSE(fs::exists(outside / "o"));
}

// A wallet being made whose wallet directory went since its path was found: the folder is not
// made again at its old path, and the refusal names it; the wallet's own folders below it are made.
TEST(StagedWalletTest, BeginNeverMakesTheWalletDirectory)
{
    const ScratchDir dir{"vessaro_stage_"};
    const fs::path wd{dir.path() / "wd"};
    fs::create_directories(wd);
    const ScopedOptions walletdir{{{"-walletdir", {PathToUtf8String(wd)}}}};
    bilingual_str error;
    {
        std::optional<StagedWallet> staged{StagedWallet::Begin(wd / "a" / "b" / "new", error, wd)};
        ASSERT_TRUE(staged) << error.original;
        EXPECT_EQ(fs::path{staged->Folder().parent_path()}, wd / "a" / "b");
    }
    fs::rename(wd, dir.path() / "wd_moved");
    for (const fs::path& wallet : {wd / "x", wd / "a" / "x", wd}) {
        error = {};
        EXPECT_FALSE(StagedWallet::Begin(wallet, error, wd)) << PathToUtf8String(wallet);
        EXPECT_EQ(error.original, "The wallet directory \"" + PathToUtf8String(wd) + "\" given by -walletdir is not "
                                  "there: it was moved, renamed or deleted. Put it back, or start again with "
                                  "-walletdir naming where it is now.");
        EXPECT_FALSE(fs::exists(wd)) << PathToUtf8String(wallet);
    }
    // A path of its own outside the wallet directory gets its folders.
    EXPECT_TRUE(StagedWallet::Begin(dir.path() / "elsewhere" / "x", error, wd)) << error.original;
}

TEST(StagedWalletTest, PublishPutsTheWholeWalletInPlaceAndNeverReplacesOne)
{
    const ScratchDir dir{"vessaro_stage_"};
    bilingual_str error;
    // A new folder: the staged one becomes it, without its mark; nothing staged is left.
    {
        std::optional<StagedWallet> staged{StagedWallet::Begin(dir.path() / "sub" / "new", error)};
        ASSERT_TRUE(staged) << error.original;
        EXPECT_TRUE(IsStagedWalletFolder(staged->Folder()));
        WriteFile(staged->Folder() / "wallet.dat", "new");
        ASSERT_TRUE(staged->Publish(error)) << error.original;
    }
    EXPECT_TRUE(fs::exists(dir.path() / "sub" / "new" / "wallet.dat"));
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / "new" / STAGED_WALLET_MARK));
    // An existing folder with other files: only the data file moves in, the staged folder goes.
    fs::create_directories(dir.path() / "old");
    WriteFile(dir.path() / "old" / "other", "other");
    {
        std::optional<StagedWallet> staged{StagedWallet::Begin(dir.path() / "old", error)};
        ASSERT_TRUE(staged) << error.original;
        WriteFile(staged->Folder() / "wallet.dat", "into");
        ASSERT_TRUE(staged->Publish(error)) << error.original;
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "old")) names.push_back(PathToUtf8String(entry.path().filename()));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other", "wallet.dat"}));
    // A name taken while the wallet was made, as a folder or as a data file: refused, the other one
    // kept, and the staged folder removed when the attempt ends.
    for (const bool as_folder : {true, false}) {
        const fs::path target{dir.path() / (as_folder ? "taken_folder" : "taken_file")};
        if (!as_folder) fs::create_directories(target);
        fs::path folder;
        {
            std::optional<StagedWallet> staged{StagedWallet::Begin(target, error)};
            ASSERT_TRUE(staged) << error.original;
            folder = staged->Folder();
            WriteFile(folder / "wallet.dat", "late");
            fs::create_directories(target);
            WriteFile(target / "wallet.dat", "first");
            EXPECT_FALSE(staged->Publish(error));
            EXPECT_EQ(error.original, "Failed to create database path '" + PathToUtf8String(target) + "'. Database already exists.");
        }
        EXPECT_FALSE(fs::exists(folder)) << as_folder;
        std::ifstream in{target / "wallet.dat"};
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>{in}, {}), "first") << as_folder;
    }
}

} // namespace
} // namespace wallet
