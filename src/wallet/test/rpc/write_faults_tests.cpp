// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Commands that write more than once, with their k-th write failing for every k, on both file formats
// and both kinds of wallet: the answer says whether the command took effect, and the wallet, as it
// stays loaded and as its file opens again, holds every key it had, derives new ones from a seed that
// is there, and holds what the command recorded exactly when the answer says so.

#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <univalue.h>
#include <crypto/hex_base.h>
#include <rpc/univalue_helpers.h>
#include <script/descriptor_checksum.h>
#include <script/script.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/context.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

class WriteFaultsTest : public WalletRpcCommandTest
{
protected:
    /** A new empty wallet object on a new file of the format, its writes counted by `db`. */
    std::unique_ptr<CWallet> MakeFailing(const std::string& name, DatabaseFileFormat format, FailingWritesDatabase*& db)
    {
        auto owned{std::make_unique<FailingWritesDatabase>(OpenWalletFormat(m_dir / PathFromUtf8String(name), format))};
        db = owned.get();
        auto wallet{std::make_unique<CWallet>(m_chain, name, std::move(owned))};
        wallet->m_keypool_target = 2;
        return wallet;
    }

    /** A new wallet on a new file of the format, in the context, its writes counted by `db`. */
    std::shared_ptr<CWallet> AddFailing(const std::string& name, DatabaseFileFormat format, bool legacy,
                                        FailingWritesDatabase*& db)
    {
        std::unique_ptr<CWallet> wallet{MakeFailing(name, format, db)};
        if (!legacy) {
            SetupTestDescriptors(*wallet);
        } else {
            SetupTestLegacyKeys(*wallet);
        }
        return Add(std::move(wallet));
    }

    /** A new blank legacy wallet of `version` without keys on a new file of the format, in the context. */
    std::shared_ptr<CWallet> AddBlankLegacy(const std::string& name, DatabaseFileFormat format, int version,
                                            FailingWritesDatabase*& db)
    {
        std::unique_ptr<CWallet> made{MakeFailing(name, format, db)};
        EXPECT_EQ(made->LoadWallet(), WalletLoadResult::RESULT_OK) << name;
        {
            LOCK(made->m_wallet_mutex);
            made->RaiseMinVersion(version, nullptr);
            made->InitWalletFlags(WALLET_FLAG_BLANK_WALLET);
            made->SetupLegacyKeyManager();
        }
        return Add(std::move(made));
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

    /** Takes the wallet out of the context and unloads it. */
    void Drop(std::shared_ptr<CWallet> wallet)
    {
        std::vector<bilingual_str> warnings;
        EXPECT_TRUE(RemoveWalletFromContext(m_context, wallet, std::nullopt, warnings));
        UnloadWalletAndWait(std::move(wallet));
    }

    /** One run of a command under refused writes: its wallet's name, its file format, and from which
     *  write on the database refuses (0: none; only that one, or every one from it). */
    struct FaultRun {
        std::string where;
        DatabaseFileFormat format;
        bool keep_failing;
        int fail_at;
        /** Sets the refusals on the wallet's database, counting its writes from now. */
        void Arm(FailingWritesDatabase& db) const
        {
            db.keep_failing = keep_failing;
            db.changes = 0;
            db.fail_at = fail_at;
        }
    };

    /** Calls `run` on each writable format, for both kinds of refusal and every k from 0 to the number
     *  of writes the run without refusals counted (`run` sets `writes` to its database's count once
     *  the command is done, before writes succeed again). */
    void ForEveryRefusedWrite(const std::string& name, const std::function<void(const FaultRun&, int& writes)>& run)
    {
        for (const auto& [format_name, format] : WritableDatabaseFormats()) {
            for (const bool keep_failing : {true, false}) {
                int total{0};
                for (int fail_at = 0; fail_at == 0 || fail_at <= total; ++fail_at) {
                    int writes{0};
                    run({name + "_" + format_name + (keep_failing ? "_full_" : "_once_") + std::to_string(fail_at), format,
                         keep_failing, fail_at},
                        writes);
                    if (fail_at == 0) total = writes;
                }
            }
        }
    }
};

/** The answer of a command, an exception the server would report as a miscellaneous error included. */
std::string AnswerOf(const std::function<std::string()>& call)
{
    try {
        return call();
    } catch (const std::exception& e) {
        return std::string{"-1: "} + e.what();
    }
}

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
    for (const bool legacy : {false, true}) {
        for (const Command& command : commands) {
            if (command.legacy_only && !legacy) continue;
            const std::string name{command.method + std::to_string(command.args.size()) + (legacy ? "_legacy" : "_desc")};
            ForEveryRefusedWrite(name, [&](const FaultRun& run, int& writes) {
                FailingWritesDatabase* db;
                std::shared_ptr<CWallet> wallet{AddFailing(run.where, run.format, legacy, db)};
                const WalletKeys before{KeysOf(*wallet)};
                run.Arm(*db);
                const std::string answer{AnswerOf([&] { return Error(run.where, command.method, command.args); })};
                writes = db->changes;
                db->fail_at = 0;
                if (run.fail_at == 0) {
                    ASSERT_EQ(answer, "ok") << run.where;
                }
                const bool took_effect{answer == "ok"};
                const WalletKeys loaded{KeysOf(*wallet)};
                ExpectDerivesNewKeys(*wallet, run.where + " (loaded)");
                std::unique_ptr<CWallet> reopened{Reopen(std::move(wallet), run.format)};
                for (const WalletKeys& now : {loaded, KeysOf(*reopened)}) {
                    for (const std::string& id : before.ids) EXPECT_TRUE(now.ids.contains(id)) << run.where << " " << id;
                    EXPECT_EQ(now.source != before.source, took_effect && command.new_source) << run.where << ": " << answer;
                }
                ExpectDerivesNewKeys(*reopened, run.where + " (reopened)");
            });
        }
    }
}

TEST_F(WriteFaultsTest, ASeedThatCannotBeStoredLeavesABlankWalletBlank)
{
    for (const auto& [format_name, format] : WritableDatabaseFormats()) {
        const std::string name{"blank_" + format_name};
        FailingWritesDatabase* db;
        std::shared_ptr<CWallet> wallet{AddBlankLegacy(name, format, WALLET_VERSION_LATEST, db)};
        db->fail_at = 1;
        EXPECT_EQ(Error(name, "sethdseed", {}),
                  "-4: Error: the new HD seed could not be stored; the wallet keeps its old one.") << name;
        db->fail_at = 0;
        EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) << name;
        std::unique_ptr<CWallet> reopened{Reopen(std::move(wallet), format)};
        EXPECT_TRUE(reopened->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET)) << name;
    }
}

TEST_F(WriteFaultsTest, ARecordingCommandAnswersSuccessOnlyWhenItsWritesLanded)
{
    const std::string foreign{PYTHON_ADDRESSES.at({OutputType::BECH32, false})[1]};
    const std::string legacy_foreign{PYTHON_ADDRESSES.at({OutputType::LEGACY, false})[1]};
    const CPubKey imported_pubkey{CreateRandomPrivateKey(true).DerivePublicKey()};
    const CKey imported_key{CreateRandomPrivateKey(true)};
    const std::string imported_key_address{DestinationToAddress(PKHash{imported_key.DerivePublicKey()})};
    const auto has_label{[](const std::string& address, const std::string& label) {
        return [address, label](const CWallet& wallet) {
            LOCK(wallet.m_wallet_mutex);
            const auto entry{wallet.LookupAddressBookEntry(DecodeAddress(address))};
            return entry && entry->GetLabel() == label;
        };
    }};
    struct Command {
        std::string method;
        bool legacy_only;
        //! Makes what the command needs in the wallet, before any write fails; the command's arguments.
        std::function<std::vector<UniValue>(CWallet&)> prepare;
        //! Whether the wallet holds what the command records.
        std::function<bool(const CWallet&)> recorded;
    };
    auto abandoned_txid{std::make_shared<uint256>()};
    auto pool_before{std::make_shared<unsigned int>()};
    const auto pool_size{[](const CWallet& wallet) { return WITH_LOCK(wallet.m_wallet_mutex, return wallet.GetTotalKeyPoolSize()); }};
    const std::vector<Command> commands{
        {"setlabel", false, [&](CWallet&) { return std::vector<UniValue>{foreign, "shop"}; }, has_label(foreign, "shop")},
        {"importaddress", true, [&](CWallet&) { return std::vector<UniValue>{legacy_foreign, "watched", false}; },
         has_label(legacy_foreign, "watched")},
        {"importpubkey", true,
         [&](CWallet&) { return std::vector<UniValue>{HexStrOf(imported_pubkey.bytes()), "keyed", false}; },
         has_label(DestinationToAddress(PKHash{imported_pubkey}), "keyed")},
        {"importprivkey", true,
         [&](CWallet&) { return std::vector<UniValue>{EncodeWifPrivateKey(imported_key), "secret", false}; },
         [&](const CWallet& wallet) {
             const LegacyScriptPubKeyMan* legacy{wallet.GetLegacyKeyManager()};
             return has_label(imported_key_address, "secret")(wallet) && legacy &&
                    legacy->HasPrivateKey(imported_key.DerivePublicKey().GetKeyId());
         }},
        {"keypoolrefill", false,
         [&, pool_before](CWallet& wallet) {
             *pool_before = pool_size(wallet);
             return std::vector<UniValue>{6};
         },
         [&, pool_before](const CWallet& wallet) { return pool_size(wallet) > *pool_before; }},
        {"newkeypool", true,
         [&, pool_before](CWallet& wallet) {
             const std::set<int64_t> old{wallet.GetLegacyKeyManager()->ExternalPoolIndexes()};
             *pool_before = static_cast<unsigned int>(*old.rbegin());
             return std::vector<UniValue>{};
         },
         // Every entry of the new pool comes after the old pool's last.
         [pool_before](const CWallet& wallet) {
             const std::set<int64_t> now{wallet.GetLegacyKeyManager()->ExternalPoolIndexes()};
             return !now.empty() && *now.begin() > int64_t{*pool_before};
         }},
        {"abandontransaction", false,
         [abandoned_txid](CWallet& wallet) {
             const CTransactionRef tx{MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(7)), 0},
                                                CScript{} << OP_RETURN, 1000)};
             LOCK(wallet.m_wallet_mutex);
             EXPECT_NE(wallet.AddToWallet(tx, WalletTxInactive{}), nullptr);
             *abandoned_txid = tx->GetHash().ToUint256();
             return std::vector<UniValue>{tx->GetHash().GetHex()};
         },
         [abandoned_txid](const CWallet& wallet) {
             LOCK(wallet.m_wallet_mutex);
             const CWalletTx* wtx{wallet.GetWalletTx(*abandoned_txid)};
             return wtx && wtx->isAbandoned();
         }},
    };
    for (const bool legacy : {false, true}) {
        for (const Command& command : commands) {
            if (command.legacy_only && !legacy) continue;
            ForEveryRefusedWrite(command.method + (legacy ? "_legacy" : "_desc"), [&](const FaultRun& run, int& writes) {
                FailingWritesDatabase* db;
                std::shared_ptr<CWallet> wallet{AddFailing(run.where, run.format, legacy, db)};
                const std::vector<UniValue> args{command.prepare(*wallet)};
                ASSERT_FALSE(command.recorded(*wallet)) << run.where;
                run.Arm(*db);
                const std::string answer{AnswerOf([&] { return Error(run.where, command.method, args); })};
                writes = db->changes;
                db->fail_at = 0;
                if (run.fail_at == 0) {
                    ASSERT_EQ(answer, "ok") << run.where;
                }
                // A refusal names the wallet's write, never a library's internal text.
                if (answer != "ok") {
                    EXPECT_EQ(answer.rfind("-4: ", 0), 0u) << run.where << ": " << answer;
                }
                EXPECT_EQ(command.recorded(*wallet), answer == "ok") << run.where << " (loaded): " << answer;
                std::shared_ptr<CWallet> again{Add(Reopen(std::move(wallet), run.format))};
                EXPECT_EQ(command.recorded(*again), answer == "ok") << run.where << " (reopened): " << answer;
                // And the command works again on what is left.
                EXPECT_EQ(Error(run.where, command.method, args), "ok") << run.where;
                EXPECT_TRUE(command.recorded(*again)) << run.where;
                Drop(std::move(again));
            });
        }
    }
}

TEST_F(WriteFaultsTest, AnUpgradeToHDLandsWhollyOrLeavesTheWalletAsItWas)
{
    const auto is_hd{[](const CWallet& wallet) {
        const LegacyScriptPubKeyMan* legacy{wallet.GetLegacyKeyManager()};
        return legacy && !legacy->GetActiveHDChain().seed_id.IsNull();
    }};
    const std::string done{"Wallet upgraded successfully from version 60000 to version 169900."};
    // A blank legacy wallet without HD keys, as old versions made them.
    ForEveryRefusedWrite("upgrade", [&](const FaultRun& run, int& writes) {
        FailingWritesDatabase* db;
        std::shared_ptr<CWallet> wallet{AddBlankLegacy(run.where, run.format, WALLET_VERSION_COMPRESSED_KEYS, db)};
        ASSERT_FALSE(is_hd(*wallet));
        run.Arm(*db);
        UniValue answer;
        try {
            answer = Call(run.where, "upgradewallet", {});
        } catch (const std::exception& e) {
            ADD_FAILURE() << run.where << ": the upgrade threw " << e.what();
        }
        writes = db->changes;
        db->fail_at = 0;
        ASSERT_TRUE(answer.isObject()) << run.where;
        const bool upgraded{answer.exists("result")};
        if (run.fail_at == 0) {
            ASSERT_TRUE(upgraded) << run.where;
        }
        if (upgraded) {
            EXPECT_EQ(answer["result"].get_str(), done) << run.where;
        } else {
            EXPECT_EQ(answer["error"].get_str(), "Unable to write the upgraded wallet. Wallet version unchanged.") << run.where;
            EXPECT_EQ(uv::GetInt32(answer["current_version"]), 60000) << run.where;
        }
        const auto expect_as_answered{[&](const CWallet& now, const std::string& when) {
            EXPECT_EQ(is_hd(now), upgraded) << run.where << when;
            EXPECT_EQ(now.GetVersion(), upgraded ? 169900 : 60000) << run.where << when;
            EXPECT_EQ(now.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET), !upgraded) << run.where << when;
        }};
        expect_as_answered(*wallet, " (loaded)");
        std::shared_ptr<CWallet> again{Add(Reopen(std::move(wallet), run.format))};
        expect_as_answered(*again, " (reopened)");
        // The upgrade can be run again, and the wallet then derives its keys from the seed.
        const UniValue second{Call(run.where, "upgradewallet", {})};
        EXPECT_EQ(second["result"].get_str(), upgraded ? "Already at latest version. Wallet version unchanged." : done) << run.where;
        EXPECT_TRUE(is_hd(*again)) << run.where;
        ExpectDerivesNewKeys(*again, run.where + " (again)");
        Drop(std::move(again));
    });
}

TEST_F(WriteFaultsTest, ADescriptorImportLandsWithItsRangeOrNotAtAll)
{
    m_test_chain.m_blocks[m_tip] = {.height = 0, .time = 1'700'000'000, .max_time = 1'700'000'000};
    ExtendedPrivateKey master;
    const std::vector<unsigned char> seed(32, 0x5a);
    master.SetFromSeed(seed);
    const std::string desc{AppendDescriptorChecksum("wpkh(" + EncodeExtendedPrivateKey(master) + "/7/*)")};
    UniValue request{UniValue::VOBJ};
    request.pushKV("desc", desc);
    request.pushKV("timestamp", 1'600'000'000);
    UniValue range{UniValue::VARR};
    range.push_back(3);
    range.push_back(12);
    request.pushKV("range", range);
    UniValue requests{UniValue::VARR};
    requests.push_back(request);
    // The imported manager's range, or none.
    const auto imported{[](const CWallet& wallet) -> std::optional<std::pair<int32_t, int32_t>> {
        LOCK(wallet.m_wallet_mutex);
        for (ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) {
            const auto* manager{dynamic_cast<const DescriptorScriptPubKeyMan*>(spkm)};
            LOCK(manager->cs_descriptor_manager);
            const WalletDescriptor copy{manager->GetWalletDescriptorCopy()};
            if (copy.descriptor->ToString().find("/7/*") != std::string::npos) {
                return std::pair{copy.range_start, copy.range_end};
            }
        }
        return std::nullopt;
    }};
    const std::pair<int32_t, int32_t> asked{3, 13};
    ForEveryRefusedWrite("import", [&](const FaultRun& run, int& writes) {
        FailingWritesDatabase* db;
        std::shared_ptr<CWallet> wallet{AddFailing(run.where, run.format, /*legacy=*/false, db)};
        const WalletKeys before{KeysOf(*wallet)};
        run.Arm(*db);
        UniValue answer;
        try {
            answer = Call(run.where, "importdescriptors", {requests});
        } catch (const std::exception& e) {
            ADD_FAILURE() << run.where << ": the import threw " << e.what();
        }
        writes = db->changes;
        db->fail_at = 0;
        ASSERT_TRUE(answer.isArray() && answer.size() == 1) << run.where;
        const bool success{answer[0]["success"].isTrue()};
        if (run.fail_at == 0) {
            ASSERT_TRUE(success) << run.where << " " << answer.write();
            // The keys, the cache, the descriptor and the rescan's range at least.
            EXPECT_GE(writes, 4) << run.where;
        }
        if (!success) {
            EXPECT_EQ(answer[0]["error"].write(),
                      R"({"code":-4,"message":"Error: the descriptor could not be written to the wallet; nothing of it was imported"})")
                << run.where;
        }
        const std::optional<std::pair<int32_t, int32_t>> expected{success ? std::optional{asked} : std::nullopt};
        EXPECT_EQ(imported(*wallet), expected) << run.where << " (loaded)";
        ExpectDerivesNewKeys(*wallet, run.where + " (loaded)");
        std::shared_ptr<CWallet> again{Add(Reopen(std::move(wallet), run.format))};
        EXPECT_EQ(imported(*again), expected) << run.where << " (reopened)";
        EXPECT_EQ(KeysOf(*again).source, before.source) << run.where;
        const UniValue second{Call(run.where, "importdescriptors", {requests})};
        EXPECT_TRUE(second[0]["success"].isTrue()) << run.where << " " << second.write();
        EXPECT_EQ(imported(*again), std::optional{asked}) << run.where << " (again)";
        Drop(std::move(again));
    });
}

} // namespace
} // namespace wallet
