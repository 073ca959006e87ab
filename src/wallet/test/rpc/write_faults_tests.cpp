// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Commands that write more than once, with their k-th write failing for every k, on both file formats
// and both kinds of wallet: the answer says whether the command took effect, and the wallet, as it
// stays loaded and as its file opens again, holds every key it had and derives new ones from a seed
// that is there.

#include <univalue.h>
#include <wallet/context.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

class WriteFaultsTest : public WalletRpcCommandTest
{
protected:
    /** A new wallet on a new file of the format, in the context, its writes counted by `db`. */
    std::shared_ptr<CWallet> AddFailing(const std::string& name, DatabaseFileFormat format, bool legacy,
                                        FailingWritesDatabase*& db)
    {
        auto owned{std::make_unique<FailingWritesDatabase>(OpenWalletFormat(m_dir / PathFromUtf8String(name), format))};
        db = owned.get();
        auto wallet{std::make_unique<CWallet>(m_chain, name, std::move(owned))};
        wallet->m_keypool_target = 2;
        if (!legacy) {
            SetupTestDescriptors(*wallet);
        } else {
            SetupTestLegacyKeys(*wallet);
        }
        return Add(std::move(wallet));
    }

    /** Unloads the wallet and opens its file afresh, with nothing in between that fails. */
    std::unique_ptr<CWallet> Reopen(std::shared_ptr<CWallet> wallet, DatabaseFileFormat format)
    {
        const std::string name{wallet->GetName()};
        std::vector<bilingual_str> warnings;
        EXPECT_TRUE(RemoveWalletFromContext(m_context, wallet, std::nullopt, warnings));
        UnloadWalletAndWait(std::move(wallet));
        auto reopened{std::make_unique<CWallet>(m_chain, name, OpenWalletFormat(m_dir / PathFromUtf8String(name), format))};
        reopened->m_keypool_target = 2;
        EXPECT_EQ(reopened->LoadWallet(), WalletLoadResult::RESULT_OK) << name;
        return reopened;
    }
};

TEST_F(WriteFaultsTest, ACommandWhoseWriteFailsTakesEffectWhollyOrNotAtAll)
{
    struct Command {
        std::string method;
        std::vector<UniValue> args;
        bool legacy_only;
        //! Whether the command, when it takes effect, gives the wallet a new source of addresses.
        bool new_source;
    };
    const std::vector<Command> commands{
        {"sethdseed", {}, true, true},
        {"sethdseed", {false}, true, true},
        {"keypoolrefill", {6}, false, false},
    };
    for (const auto& [format_name, format] : WritableDatabaseFormats()) {
        for (const bool legacy : {false, true}) {
            for (const Command& command : commands) {
                if (command.legacy_only && !legacy) continue;
                for (const bool keep_failing : {true, false}) {
                    int total{0};
                    for (int fail_at = 0; fail_at == 0 || fail_at <= total; ++fail_at) {
                        const std::string where{command.method + std::to_string(command.args.size()) + "_" + format_name +
                                                (legacy ? "_legacy_" : "_desc_") + (keep_failing ? "full_" : "once_") +
                                                std::to_string(fail_at)};
                        FailingWritesDatabase* db;
                        std::shared_ptr<CWallet> wallet{AddFailing(where, format, legacy, db)};
                        const WalletKeys before{KeysOf(*wallet)};
                        db->keep_failing = keep_failing;
                        db->changes = 0;
                        db->fail_at = fail_at;
                        // The server answers a thrown exception as a miscellaneous error.
                        std::string answer;
                        try {
                            answer = Error(where, command.method, command.args);
                        } catch (const std::exception& e) {
                            answer = std::string{"-1: "} + e.what();
                        }
                        db->fail_at = 0;
                        if (fail_at == 0) {
                            ASSERT_EQ(answer, "ok") << where;
                            total = db->changes;
                        }
                        const bool took_effect{answer == "ok"};
                        const WalletKeys loaded{KeysOf(*wallet)};
                        ExpectDerivesNewKeys(*wallet, where + " (loaded)");
                        std::unique_ptr<CWallet> reopened{Reopen(std::move(wallet), format)};
                        for (const WalletKeys& now : {loaded, KeysOf(*reopened)}) {
                            for (const std::string& id : before.ids) EXPECT_TRUE(now.ids.contains(id)) << where << " " << id;
                            EXPECT_EQ(now.source != before.source, took_effect && command.new_source) << where << ": " << answer;
                        }
                        ExpectDerivesNewKeys(*reopened, where + " (reopened)");
                    }
                }
            }
        }
    }
}

TEST_F(WriteFaultsTest, ASeedThatCannotBeStoredLeavesABlankWalletBlank)
{
    for (const auto& [format_name, format] : WritableDatabaseFormats()) {
        const std::string name{"blank_" + format_name};
        auto owned{std::make_unique<FailingWritesDatabase>(OpenWalletFormat(m_dir / PathFromUtf8String(name), format))};
        FailingWritesDatabase* db{owned.get()};
        auto made{std::make_unique<CWallet>(m_chain, name, std::move(owned))};
        ASSERT_EQ(made->LoadWallet(), WalletLoadResult::RESULT_OK);
        {
            LOCK(made->m_wallet_mutex);
            made->RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
            made->InitWalletFlags(WALLET_FLAG_BLANK_WALLET);
            made->SetupLegacyKeyManager();
        }
        std::shared_ptr<CWallet> wallet{Add(std::move(made))};
        db->fail_at = 1;
        EXPECT_EQ(Error(name, "sethdseed", {}),
                  "-4: Error: the new HD seed could not be stored; the wallet keeps its old one.") << name;
        db->fail_at = 0;
        EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) << name;
        std::unique_ptr<CWallet> reopened{Reopen(std::move(wallet), format)};
        EXPECT_TRUE(reopened->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) << name;
    }
}

} // namespace
} // namespace wallet
