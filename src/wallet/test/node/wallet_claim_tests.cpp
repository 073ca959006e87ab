// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/node_wallet_fixture.h>

#include <interfaces/wallet.h>
#include <test/lib/env_var.h>
#include <test/lib/scoped_options.h>
#include <tinyformat.h>
#include <util/fs.h>
#include <wallet/context.h>
#include <wallet/load.h>
#include <wallet/wallet_migrate.h>
#include <wallet/walletname.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace wallet {
namespace {

/** Wallets added, removed and migrated by name in the scratch wallet directory, from several threads. */
class WalletClaimTest : public NodeWalletTest
{
protected:
    // Compares the listed names letter by letter, without resolving paths: a wallet loaded as "w"
    // counts 0 under "./w". A result above 1 means that the same name was listed twice.
    size_t LoadedCount(const std::string& name)
    {
        const auto wallets{GetLoadedWallets(m_context)};
        return std::ranges::count_if(wallets, [&](const auto& w) { return w->GetName() == name; });
    }

    bool Load(const std::string& name)
    {
        DatabaseOptions options;
        // A missing wallet is a failure, never a reason to create one. The returned pointer is
        // dropped at once, so after a successful load this helper holds no reference to the
        // wallet.
        options.must_exist = true;
        DatabaseStatus status;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        return LoadWalletByName(m_context, name, std::nullopt, options, status, error, warnings) != nullptr;
    }

    bool Create(const std::string& name, bool descriptors)
    {
        DatabaseOptions options;
        options.must_create = true;
        // Without the descriptor flag the wallet is a legacy one, which has the other file format;
        // the tests use this to cover both.
        options.creation_flags = descriptors ? uint64_t{WALLET_FLAG_DESCRIPTORS} : uint64_t{0};
        DatabaseStatus status;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        // Qualified because the fixture's own CreateWallet would otherwise hide the free function.
        return wallet::CreateWallet(m_context, name, std::nullopt, options, status, error, warnings) != nullptr;
    }

    bool Restore(const std::string& name, const fs::path& backup)
    {
        DatabaseStatus status;
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        return RestoreWallet(m_context, backup, name, std::nullopt, status, error, warnings) != nullptr;
    }

    /** The GUI's Close wallet on the loaded wallet of that name, if any. */
    void Close(const std::string& name)
    {
        std::unique_ptr<interfaces::Wallet> iface;
        // The local pointer ends with the if statement, before the unload starts. With no wallet
        // of that name loaded, nothing happens, so Close can race with an operation that has
        // already removed it.
        if (const auto wallet{FindLoadedWallet(m_context, name)}) iface = MakeWalletInterface(m_context, wallet);
        if (iface) iface->unloadWallet();
    }

    // Built after the base class, whose m_dir it reads. Plain names such as "w" then mean folders
    // in the scratch directory, the same ones that the tests spell out as absolute paths.
    const ScopedOptions m_walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
    //! The migration adds its side wallets to the node's settings file: kept in the scratch directory.
    const EnvVar m_home{"HOME", PathToUtf8String(m_dir.path())};
};

// For each kind of claim, one thread holds "w" while another tries it under four spellings. The
// refusal must carry the text of the claim that is held, not of the one asked for: the second
// thread always asks to load, yet is told of an unloading or a migration.
TEST_F(WalletClaimTest, AClaimIsRefusedToOtherThreadsWithTheHoldersTextAndSharedByEveryNameOfOneWallet)
{
    const std::array<std::pair<WalletClaimKind, std::string>, 3> kinds{{
        {WalletClaimKind::LOADING, "Wallet already loading."},
        {WalletClaimKind::UNLOADING, "Wallet already unloading."},
        {WalletClaimKind::MIGRATING, "Error: This wallet is already being migrated"},
    }};
    const std::string absolute{PathToUtf8String(m_dir.path() / "w")};
    for (const auto& [kind, text] : kinds) {
        auto held{WalletClaim::Try(m_context, "w", kind)};
        ASSERT_TRUE(held);
        // The holder's own thread claims it again: a migration reloads the wallet it holds.
        EXPECT_TRUE(WalletClaim::Try(m_context, "w", WalletClaimKind::LOADING));
        // A separate thread is essential, since the holder's own thread is let in again. Joining
        // at once keeps the claim held for the whole of the attempt.
        std::thread{[&] {
            for (const std::string& name : {std::string{"w"}, std::string{"./w"}, std::string{"w/"}, absolute}) {
                const auto refused{WalletClaim::Try(m_context, name, WalletClaimKind::LOADING)};
                ASSERT_FALSE(refused) << name;
                EXPECT_EQ(util::ErrorString(refused).original, text) << name;
            }
            // Claims are per wallet: "v" stays free while "w" is held.
            EXPECT_TRUE(WalletClaim::Try(m_context, "v", WalletClaimKind::LOADING));
        }}.join();
    }
    // Every claim above has ended, the nested ones included.
    std::thread{[&] { EXPECT_TRUE(WalletClaim::Try(m_context, "w", WalletClaimKind::MIGRATING)); }}.join();
}

TEST_F(WalletClaimTest, AWaitingClaimIsGrantedWhenTheHolderLetsGo)
{
    std::atomic<bool> granted{false};
    // Declared outside the block so that the thread can outlive the held claim and be joined after
    // it.
    std::thread waiter;
    {
        auto held{WalletClaim::Try(m_context, "w", WalletClaimKind::MIGRATING)};
        ASSERT_TRUE(held);
        waiter = std::thread{[&] {
            const WalletClaim claim{WalletClaim::Wait(m_context, "w", WalletClaimKind::UNLOADING)};
            granted = true;
            // Held now by this thread: refused to the others with its own text.
            std::thread{[&] {
                EXPECT_EQ(util::ErrorString(WalletClaim::Try(m_context, "w", WalletClaimKind::LOADING)).original,
                          "Wallet already unloading.");
            }}.join();
        }};
        // Holds however far the waiter has got: whether it already waits or has not started yet,
        // the claim is still held here.
        EXPECT_FALSE(granted);
    }
    // Only after the block has ended the claim; joining inside it would wait for ever, as the
    // waiter needs that claim released.
    waiter.join();
    EXPECT_TRUE(granted);
}

TEST_F(WalletClaimTest, AMigrationIsRefusedWhileItsSideWalletIsClaimed)
{
    for (const char* side : {"m_watchonly", "m_solvables"}) {
        // held tells this thread that the side wallet is claimed before the migration starts, and
        // done keeps the claim alive until the migration has answered.
        std::latch held{1};
        std::latch done{1};
        std::thread holder{[&] {
            const auto claim{WalletClaim::Try(m_context, side, WalletClaimKind::LOADING)};
            EXPECT_TRUE(claim);
            held.count_down();
            done.wait();
        }};
        held.wait();
        // The test creates no wallet "m", so the expected text also shows that the claim on the
        // side wallet is what stops the migration. It is the text for LOADING, the kind the holder
        // took.
        const auto migrated{MigrateLegacyWalletByName("m", "", m_context)};
        done.count_down();
        // Joined before any assertion: an ASSERT that returned early with the thread still
        // joinable would end the whole process.
        holder.join();
        ASSERT_FALSE(migrated);
        EXPECT_EQ(util::ErrorString(migrated).original, "Wallet already loading.") << side;
    }
}

TEST_F(WalletClaimTest, TwoDetachesAtOnceDropTheChainRegistrationOnce)
{
    for (int round = 0; round < 20; ++round) {
        // A new wallet every round, because a detach only has something to drop once per wallet.
        auto wallet{CreateWallet(tinyformat::formatString("d%d", round))};
        ASSERT_TRUE(wallet) << m_error.original;
        std::latch start{2};
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&] {
                // Both threads leave the latch together, which makes the two detaches overlap as
                // closely as possible.
                start.arrive_and_wait();
                wallet->DetachChainNotifications();
            });
        }
        for (auto& t : threads) t.join();
        Release(std::move(wallet));
    }
}

/** Every other name of a loaded wallet's data file, in both formats: its claim is the loaded wallet's,
 *  and a load under it answers "already loaded" with the file, listing nothing new. */
TEST_F(WalletClaimTest, EveryNameOfALoadedWalletsFileSharesItsClaimAndIsRefusedAsLoaded)
{
    // Has to exist, because the spelling "sub/../" is walked through the file system.
    fs::create_directories(m_dir.path() / "sub");
    for (const bool descriptors : {false, true}) {
        const std::string name{descriptors ? "sq" : "lg"};
        SCOPED_TRACE(name);
        ASSERT_TRUE(Create(name, descriptors));
        const fs::path folder{m_dir.path() / PathFromUtf8String(name)};
        fs::create_directory_symlink(folder, m_dir.path() / PathFromUtf8String(name + "_link"));
        fs::create_directories(m_dir.path() / PathFromUtf8String(name + "_hard"));
        // Another folder holding the same file under a second directory entry. No comparison of
        // paths can match the two; only the identity of the file does.
        fs::create_hard_link(folder / "wallet.dat", m_dir.path() / PathFromUtf8String(name + "_hard") / "wallet.dat");
        // The message names the file by the folder it was created in, whichever spelling was asked
        // for.
        const std::string loaded_text{"Refusing to load database. Data file '" + PathToUtf8String(folder / "wallet.dat") +
                                      "' is already loaded."};
        const std::vector<std::string> spellings{"./" + name, name + "/", name + "/.", "sub/../" + name,
                                                 PathToUtf8String(folder), name + "_link", name + "_hard"};
        for (const std::string& spelling : spellings) {
            SCOPED_TRACE(spelling);
            {
                const auto held{WalletClaim::Try(m_context, name, WalletClaimKind::UNLOADING)};
                ASSERT_TRUE(held);
                // The claim is held by the main thread here and tried from another; it ends with
                // this block, before the load below.
                std::thread{[&] { EXPECT_FALSE(WalletClaim::Try(m_context, spelling, WalletClaimKind::LOADING)); }}.join();
            }
            DatabaseOptions options;
            options.must_exist = true;
            DatabaseStatus status;
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            EXPECT_FALSE(LoadWalletByName(m_context, spelling, std::nullopt, options, status, error, warnings));
            EXPECT_EQ(status, DatabaseStatus::STATUS_ALREADY_LOADED);
            EXPECT_EQ(error.original, loaded_text);
            // The refused spelling is not listed as a wallet of its own, while the original name
            // is still listed once.
            EXPECT_EQ(LoadedCount(spelling), 0u);
            EXPECT_EQ(LoadedCount(name), 1u);
            EXPECT_EQ(FindLoadedWalletByFile(m_context, spelling), FindLoadedWallet(m_context, name));
        }
    }
    // The wallet directory's own file is both the default wallet "" and "wallet.dat".
    ASSERT_TRUE(Create("", /*descriptors=*/false));
    const auto held{WalletClaim::Try(m_context, "", WalletClaimKind::UNLOADING)};
    ASSERT_TRUE(held);
    std::thread{[&] { EXPECT_FALSE(WalletClaim::Try(m_context, "wallet.dat", WalletClaimKind::MIGRATING)); }}.join();
    // Compares pointers: both lookups must arrive at the very same wallet object.
    EXPECT_EQ(FindLoadedWalletByFile(m_context, "wallet.dat"), FindLoadedWallet(m_context, ""));
    UnloadAllWallets(m_context);
}

/** A loaded wallet is the file it has open: moved to another folder with a copy put back, or
 *  opened through a folder link that is then repointed, the file is found, claimed and refused
 *  under the name that leads to it now, and the name that leads elsewhere is another wallet. */
TEST_F(WalletClaimTest, ALoadedWalletIsTheFileItHasOpenWhereverItsNameLeadsLater)
{
    const fs::path dir{m_dir.path()};
    // Tells whether another thread can claim one name while this thread holds the other: false
    // means that both lead to the same wallet. The trial claim is a temporary and is gone before
    // the thread ends.
    const auto claimable_elsewhere{[&](const std::string& held_name, const std::string& other) {
        const auto held{WalletClaim::Try(m_context, held_name, WalletClaimKind::UNLOADING)};
        EXPECT_TRUE(held);
        bool claimed{false};
        std::thread{[&] { claimed = bool{WalletClaim::Try(m_context, other, WalletClaimKind::LOADING)}; }}.join();
        return claimed;
    }};
    for (const bool descriptors : {false, true}) {
        const std::string m{descriptors ? "m_sq" : "m_lg"}, m2{m + "2"};
        SCOPED_TRACE(m);
        ASSERT_TRUE(Create(m, descriptors));
        fs::create_directories(dir / PathFromUtf8String(m2));
        // The rename moves the very file the wallet has open, and the copy then put in its old
        // place is a different file with the same content. From here the loaded wallet answers to
        // m2, although it is still listed as m.
        fs::rename(dir / PathFromUtf8String(m) / "wallet.dat", dir / PathFromUtf8String(m2) / "wallet.dat");
        fs::copy_file(dir / PathFromUtf8String(m2) / "wallet.dat", dir / PathFromUtf8String(m) / "wallet.dat");
        EXPECT_EQ(FindLoadedWalletByFile(m_context, m2), FindLoadedWallet(m_context, m));
        EXPECT_FALSE(claimable_elsewhere(m, m2));
        EXPECT_FALSE(Load(m2));
        EXPECT_EQ(LoadedCount(m2), 0u);

        const std::string a{descriptors ? "a_sq" : "a_lg"}, b{a + "b"}, link{a + "_link"};
        ASSERT_TRUE(Create(a, descriptors));
        ASSERT_TRUE(Create(b, descriptors));
        // Unloads both but leaves their files, so that each can be opened again by another route.
        for (const std::string& name : {a, b}) RemoveLoadedWalletByName(m_context, name);
        ASSERT_EQ(LoadedCount(a) + LoadedCount(b), 0u);
        fs::create_directory_symlink(dir / PathFromUtf8String(a), dir / PathFromUtf8String(link));
        ASSERT_TRUE(Load(link));
        // The wallet was opened while the link led to a. Repointing the link to b changes neither
        // the open file nor the listed name, so the wallet is found by file under a and by name
        // under the link.
        fs::remove(dir / PathFromUtf8String(link));
        fs::create_directory_symlink(dir / PathFromUtf8String(b), dir / PathFromUtf8String(link));
        EXPECT_EQ(FindLoadedWalletByFile(m_context, a), FindLoadedWallet(m_context, link));
        EXPECT_EQ(FindLoadedWalletByFile(m_context, b), nullptr);
        EXPECT_FALSE(claimable_elsewhere(link, a));
        EXPECT_TRUE(claimable_elsewhere(link, b));
        EXPECT_FALSE(Load(a));
        // Loads although the listed link now leads to b, because what counts is the file open
        // behind the link, which is a's.
        EXPECT_TRUE(Load(b));
        EXPECT_EQ(LoadedCount(b), 1u);
        UnloadAllWallets(m_context);
    }
}

/** The GUI's Close lets go of the wallet while a model still holds it: a load right after it waits
 *  for the last holder to let go of the file instead of answering that the file is loaded. */
TEST_F(WalletClaimTest, AClosedLegacyWalletLoadsAgainWhileItsLastHolderLetsGo)
{
    ASSERT_TRUE(Create("closed", /*descriptors=*/false));
    // Stands in for the model: a second owner that keeps the wallet object alive after Close has
    // taken it off the list.
    std::shared_ptr<CWallet> model_reference{FindLoadedWallet(m_context, "closed")};
    Close("closed");
    ASSERT_EQ(LoadedCount("closed"), 0u);
    std::thread model{[&] {
        // Long enough for the load below to begin while the reference is still held. A load that
        // did not wait would meet the open file and return false.
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
        model_reference.reset();
    }};
    const bool loaded{Load("closed")};
    model.join();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(LoadedCount("closed"), 1u);
    UnloadAllWallets(m_context);
}

/** Every pair of the operations that add, remove or migrate a wallet, run at once on one wallet of
 *  each file format; a pair on a wallet that exists runs once with it loaded and once without. */
TEST_F(WalletClaimTest, EveryPairOfOperationsAtOnceLeavesTheWalletListedAtMostOnceAndLoadable)
{
    // The values run from 0 to 6 and end up in the wallet names: "sqlite-1-5-0" is CREATE against
    // CLOSE in round 0 on a descriptor wallet.
    enum Op { LOAD, CREATE, RESTORE, MIGRATE, UNLOAD_AT_SHUTDOWN, CLOSE, STARTUP_UNLOAD, OP_COUNT };
    for (const bool descriptors : {true, false}) {
        const std::string fmt{descriptors ? "sqlite" : "bdb"};
        const fs::path backup{m_dir.path() / PathFromUtf8String("template-" + fmt + ".bak")};
        ASSERT_TRUE(Create("template-" + fmt, descriptors));
        ASSERT_TRUE(FindLoadedWallet(m_context, "template-" + fmt)->BackupToFile(PathToUtf8String(backup)));
        UnloadAllWallets(m_context);

        for (int first = 0; first < OP_COUNT; ++first) {
            // Starting at first takes each pair once, and an operation with itself too: 7
            // operations make 28 pairs, with two rounds and two formats 112 runs.
            for (int second = first; second < OP_COUNT; ++second) {
                for (int round = 0; round < 2; ++round) {
                    const std::string name{tinyformat::formatString("%s-%d-%d-%d", fmt, first, second, round)};
                    // A pair that creates or restores needs the name to be free, so nothing is
                    // prepared for it and both of its rounds start from no wallet at all.
                    const bool makes{first == CREATE || first == RESTORE || second == CREATE || second == RESTORE};
                    if (!makes) {
                        ASSERT_TRUE(Restore(name, backup));
                        // Restoring also loads the wallet, so round 0 starts with it loaded and
                        // round 1 with only its file on disk.
                        if (round == 1) UnloadAllWallets(m_context);
                    }
                    const bool starts_loaded{!makes && round == 0};
                    // Starts as false for both. The unload and close operations report nothing and
                    // leave it so; each thread writes only its own element.
                    std::array<bool, 2> succeeded{};
                    std::latch start{2};
                    const auto run{[&](int op, bool& ok) {
                        start.arrive_and_wait();
                        switch (op) {
                        case LOAD: ok = Load(name); break;
                        case CREATE: ok = Create(name, descriptors); break;
                        case RESTORE: ok = Restore(name, backup); break;
                        case MIGRATE: ok = bool{MigrateLegacyWalletByName(name, "", m_context)}; break;
                        case UNLOAD_AT_SHUTDOWN: UnloadAllWallets(m_context); break;
                        case CLOSE: Close(name); break;
                        case STARTUP_UNLOAD: RemoveLoadedWalletByName(m_context, name); break;
                        }
                    }};
                    // std::thread copies its arguments, so the result has to be passed by std::ref
                    // to reach the array.
                    std::thread a{run, first, std::ref(succeeded[0])};
                    std::thread b{run, second, std::ref(succeeded[1])};
                    a.join();
                    b.join();

                    const std::string pair{tinyformat::formatString("%s: %d and %d, round %d", fmt, first, second, round)};
                    EXPECT_LE(LoadedCount(name), 1u) << pair;
                    // Two equal operations that both need the wallet absent or unloaded must have
                    // exactly one winner. LOAD against LOAD is left out when the wallet starts
                    // loaded, since neither can load it then. For mixed pairs the outcome depends
                    // on the order, so only the listing and the reload are checked.
                    if (first == second && (first == CREATE || first == RESTORE || (first == LOAD && !starts_loaded))) {
                        EXPECT_EQ(std::ranges::count(succeeded, true), 1) << pair;
                    }
                    // What is left works: unloaded, it loads again.
                    UnloadAllWallets(m_context);
                    // Whether a file is left depends on the pair and on who came first; the reload
                    // is tried only where there is one.
                    if (fs::exists(m_dir.path() / PathFromUtf8String(name) / "wallet.dat")) {
                        EXPECT_TRUE(Load(name)) << pair;
                        EXPECT_EQ(LoadedCount(name), 1u) << pair;
                        UnloadAllWallets(m_context);
                    }
                    EXPECT_EQ(LoadedCount(name), 0u) << pair;
                }
            }
        }
    }
}

} // namespace
} // namespace wallet
