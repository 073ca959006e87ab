// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/test/node_wallet_fixture.h>

#include <chain.h>
#include <common/messages.h>
#include <common/signmessage.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <key.h>
#include <key_io.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <pubkey.h>
#include <scheduler.h>
#include <test/lib/files.h>
#include <test/lib/env_var.h>
#include <test/lib/failed_check.h>
#include <test/lib/scoped_options.h>
#include <util/fs.h>
#include <wallet/coincontrol.h>
#include <wallet/context.h>
#include <wallet/dump.h>
#include <wallet/spend.h>
#include <wallet/test/mock_db.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <future>
#include <limits>
#include <thread>

namespace wallet {
namespace {

/** A destination of a key no wallet holds. */
OutputDestination ForeignDestination() { return WitnessV0KeyHash{CreateRandomPrivateKey().DerivePublicKey().GetKeyId()}; }

// Exercises the wallet and loader interfaces against a real wallet on an in-process node. SetUp
// wraps the wallet in an interface object, pays it and mines the payment, and the tests compare
// what the interface answers with m_payment and m_block. m_wallet and m_iface stand for the same
// wallet, so a test can act on m_wallet directly, to raise a signal, hold the lock or set a state,
// and watch the effect through m_iface. The last tests go through a WalletLoader instead, which
// creates, loads, migrates and unloads wallets by name.
class WalletInterfaceTest : public NodeWalletTest
{
protected:
    /** A wallet with one confirmed payment of 50,000 to its first address. */
    void SetUp() override
    {
        // The base set-up comes first because the node, the wallet context and the scratch
        // directory used from here on belong to it.
        NodeWalletTest::SetUp();
        m_wallet = CreateWallet("w");
        // A fatal failure in SetUp keeps the test body from running, so the tests use m_wallet and
        // m_iface without checking them again.
        ASSERT_TRUE(m_wallet) << m_error.original;
        m_iface = MakeWalletInterface(m_context, m_wallet);
        m_payment = m_node->Pay(NewScript(*m_wallet), 50'000);
        ASSERT_EQ(m_node->Submit(m_payment), "");
        // The index entry of the payment's block is the source of the expected heights, times and
        // hashes. Directly after SetUp this block is also the tip, which is why the payment has
        // depth 1.
        m_block = m_node->Mine({m_payment});
    }
    void TearDown() override
    {
        // The interface goes before the wallet pointer, and both before the base fixture takes
        // down the node and the context they were made with. Resetting a pointer that a test has
        // already reset does nothing, so tests may drop m_iface early.
        m_iface.reset();
        m_wallet.reset();
        NodeWalletTest::TearDown();
    }

    // Has the name of the type Txid and hides it inside the tests. Txid::FromUint256 still
    // compiles there because the lookup of a name before "::" passes over functions, but a plain
    // Txid means this call.
    uint256 Txid() const { return m_payment->GetHash().ToUint256(); }
    //! Index of the output paying the wallet (the payment has one output).
    static constexpr uint32_t PAID{0};

    std::shared_ptr<CWallet> m_wallet;
    std::unique_ptr<interfaces::Wallet> m_iface;
    CTransactionRef m_payment;
    // Points into the node's block index and owns nothing, so it must not be used once the base
    // TearDown has run.
    const CBlockIndex* m_block{nullptr};
};

// Reads one payment through the snapshot, the snapshot with status, the try variant, the listing
// and the balances. All of them have to tell the same story.
TEST_F(WalletInterfaceTest, SnapshotAndStatusOfAConfirmedPayment)
{
    const interfaces::WalletTx record{m_iface->getWalletTxRecord(Txid())};
    ASSERT_TRUE(record.transaction);
    ASSERT_EQ(record.transaction->GetHash(), m_payment->GetHash());
    EXPECT_EQ(record.output_ownership, std::vector<unsigned int>{ISMINE_SPENDABLE});
    EXPECT_EQ(record.output_destination_ownership, std::vector<unsigned int>{ISMINE_SPENDABLE});
    // The payment's input is not the wallet's, so nothing is debited and the whole 50,000 counts
    // as credit.
    EXPECT_EQ(record.input_ownership, std::vector<unsigned int>{ISMINE_NO});
    EXPECT_EQ(record.credit, 50'000);
    EXPECT_EQ(record.debit, 0);
    EXPECT_FALSE(record.is_coinbase);

    interfaces::WalletTxStatusView status;
    // The output arguments start with values that cannot be right: a stale entry, true for a mined
    // transaction and a negative height. The checks below therefore fail if the call leaves one of
    // them unwritten.
    interfaces::WalletOrderForm order_form{{"stale", "entry"}};
    bool in_mempool{true};
    int blocks{-5};
    const interfaces::WalletTx same{m_iface->getWalletTxWithStatus(Txid(), status, order_form, in_mempool, blocks)};
    ASSERT_TRUE(same.transaction);
    EXPECT_EQ(same.transaction->GetHash(), m_payment->GetHash());
    EXPECT_TRUE(order_form.empty());
    EXPECT_FALSE(in_mempool);
    // The block count is the height of the tip. Payment and tip share one block, so it equals the
    // payment's block height, and the depth is height - height + 1 = 1.
    EXPECT_EQ(blocks, m_block->nHeight);
    EXPECT_EQ(status.block_height, m_block->nHeight);
    EXPECT_EQ(status.depth, 1);
    EXPECT_EQ(status.blocks_until_mature, 0);
    EXPECT_TRUE(status.is_confirmed);
    EXPECT_FALSE(status.is_abandoned);

    int64_t block_time{0};
    interfaces::WalletTxStatusView tried;
    ASSERT_TRUE(m_iface->tryGetTxStatus(Txid(), tried, blocks, block_time));
    // The block's time is widened to int64_t so that both sides of the comparison have the same
    // signed type.
    EXPECT_EQ(block_time, int64_t{m_block->nTime});
    EXPECT_EQ(tried.depth, 1);

    const std::set<interfaces::WalletTx> all{m_iface->listWalletTxs()};
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.begin()->transaction->GetHash(), m_payment->GetHash());
    // The totals and the single trusted figure are separate calls and have to agree on the only
    // coin.
    EXPECT_EQ(m_iface->getBalanceTotals().trusted_balance, 50'000);
    EXPECT_EQ(m_iface->getTrustedBalance(), 50'000);
}

// The status call asks the chain for the time of the wallet's last processed block. With a hash
// the chain does not know that lookup fails, and the call stops at its check instead of reporting
// a made-up time.
TEST_F(WalletInterfaceTest, StatusOfAWalletAheadOfItsChainIsAnInternalError)
{
    // A last processed block the chain does not know: only an inconsistent wallet gets here.
    WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->SetLastBlockProcessed(m_block->nHeight + 1, uint256::ONE));
    interfaces::WalletTxStatusView status;
    int blocks{0};
    int64_t block_time{0};
    // The expected value is the source text of the failing condition and the function it stands
    // in. Rewording that condition or moving it to another function breaks this comparison even
    // when the behaviour stays the same.
    EXPECT_EQ(FailedCheckOf([&] { m_iface->tryGetTxStatus(Txid(), status, blocks, block_time); }),
              (FailedCheck{"m_wallet->chain().findBlock(m_wallet->GetLastBlockHash(), FoundBlock().time(block_time))",
                           "tryGetTxStatus"}));
}

// Lookups that find nothing answer with null, false or a default row, and none of them stops the
// program.
TEST_F(WalletInterfaceTest, UnknownTransactionsAndOutputsGiveTheDefaults)
{
    const uint256 unknown{uint256::ONE};
    EXPECT_EQ(m_iface->findTransaction(unknown), nullptr);
    EXPECT_EQ(m_iface->getWalletTxRecord(unknown).transaction, nullptr);
    interfaces::WalletTxStatusView status;
    // A recognisable depth, to show that a failed status call leaves the caller's structure as it
    // was.
    status.depth = 77;
    int blocks{-5};
    int64_t block_time{-6};
    EXPECT_FALSE(m_iface->tryGetTxStatus(unknown, status, blocks, block_time));
    EXPECT_EQ(status.depth, 77);
    // Abandoning a transaction the wallet does not hold answers false instead of stopping.
    EXPECT_FALSE(m_iface->abandonWalletTransaction(unknown));

    const COutPoint paid{m_payment->GetHash(), PAID};
    // The payment has a single output, so index 7 names a transaction the wallet holds but an
    // output that does not exist. The next outpoint fails earlier, at the transaction itself.
    const COutPoint beyond{m_payment->GetHash(), 7};
    const COutPoint foreign{Txid::FromUint256(unknown), 0};
    // The answer has one row for each requested outpoint, in the order asked and with repeats
    // kept: rows 0 and 3 are the paid coin, rows 1 and 2 the two that cannot be found. Callers may
    // match rows to requests by index.
    const std::vector<interfaces::WalletOutputView> rows{m_iface->getOutputViews({paid, beyond, foreign, paid})};
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i : {0u, 3u}) {
        EXPECT_EQ(rows[i].output, m_payment->vout[PAID]);
        EXPECT_EQ(rows[i].depth, 1);
        EXPECT_FALSE(rows[i].is_spent);
    }
    for (size_t i : {1u, 2u}) {
        EXPECT_TRUE(rows[i].output.IsNull()) << i;
        // A null output carries the value -1 rather than 0, which keeps a missing output apart
        // from one that pays nothing.
        EXPECT_EQ(rows[i].output.nValue, -1) << i;
        EXPECT_EQ(rows[i].time, 0) << i;
        EXPECT_EQ(rows[i].depth, -1) << i;
    }
}

// The lock is held by a second thread because contention cannot be shown from one: a try-lock by
// the thread that already owns a mutex either succeeds or is undefined.
TEST_F(WalletInterfaceTest, TryOperationsUnderContentionLeaveTheirOutputsUntouched)
{
    // Two signals fix the order: "held" tells the test that the lock is taken, "release" tells the
    // holder that the checks under contention are over.
    std::promise<void> held;
    std::promise<void> release;
    std::thread holder{[&] {
        LOCK(m_wallet->m_wallet_mutex);
        held.set_value();
        release.get_future().wait();
    }};
    // Without this wait the try calls could run before the holder has the lock, and would then
    // succeed.
    held.get_future().wait();
    interfaces::WalletTxStatusView status;
    status.depth = 77;
    int blocks{-5};
    int64_t block_time{-6};
    // The checks up to the join are EXPECT and not ASSERT on purpose: a fatal one would return
    // with the holder still waiting, and destroying a thread that has not been joined ends the
    // whole process.
    EXPECT_FALSE(m_iface->tryGetTxStatus(Txid(), status, blocks, block_time));
    EXPECT_EQ(status.depth, 77);
    EXPECT_EQ(blocks, -5);
    EXPECT_EQ(block_time, -6);
    interfaces::WalletBalances balances;
    balances.trusted_balance = 123;
    uint256 hash{uint256::ONE};
    EXPECT_FALSE(m_iface->tryGetBalanceTotals(balances, hash));
    EXPECT_EQ(balances.trusted_balance, 123);
    EXPECT_EQ(hash, uint256::ONE);
    // Must come before the join, since the holder does not finish until it is released.
    release.set_value();
    holder.join();
    // With the lock free the same call succeeds and overwrites both arguments: the balance goes
    // from 123 to 50,000 and the hash becomes that of the tip the balance was computed at.
    ASSERT_TRUE(m_iface->tryGetBalanceTotals(balances, hash));
    EXPECT_EQ(balances.trusted_balance, 50'000);
    EXPECT_EQ(hash, m_block->GetBlockHash());
}

// Takes one output through locking, querying, listing and unlocking, so that the single query and
// the listing are seen to follow the same state.
TEST_F(WalletInterfaceTest, LockedOutputsWithAndWithoutPersistence)
{
    const COutPoint paid{m_payment->GetHash(), PAID};
    EXPECT_TRUE(m_iface->lockOutput(paid, /*persist=*/false));
    EXPECT_TRUE(m_iface->isOutputLocked(paid));
    std::vector<COutPoint> locked;
    m_iface->listLockedOutputs(locked);
    EXPECT_EQ(locked, std::vector<COutPoint>{paid});
    EXPECT_TRUE(m_iface->unlockOutput(paid));
    EXPECT_FALSE(m_iface->isOutputLocked(paid));
    // Unlocking what is not locked succeeds.
    EXPECT_TRUE(m_iface->unlockOutput(paid));
}

TEST_F(WalletInterfaceTest, SubscriptionsDeliverUntilDisconnectedAndAnEmptyCallbackDoesNothing)
{
    std::vector<uint256> changed;
    auto handler{m_iface->handleTransactionChanged([&](const uint256& txid, int) { changed.push_back(txid); })};
    // An empty std::function throws when it is called. The signal raised below reaches the wallet
    // while this subscription exists, so the interface has to keep it from calling the empty
    // callback.
    auto empty{m_iface->handleTransactionChanged({})};
    ASSERT_TRUE(empty);
    m_wallet->NotifyTransactionChanged(Txid(), CHANGE_UPDATED);
    EXPECT_EQ(changed, std::vector<uint256>{Txid()});
    handler->disconnect();
    // Raised again after the disconnect: the recorded list must stay at one entry.
    m_wallet->NotifyTransactionChanged(Txid(), CHANGE_UPDATED);
    EXPECT_EQ(changed.size(), 1u);
    empty->disconnect();

    int unloads{0};
    auto unload{m_iface->handleWalletUnload([&] { ++unloads; })};
    // Raising the signal by hand tests the subscription alone; the wallet itself stays loaded.
    m_wallet->NotifyUnload();
    EXPECT_EQ(unloads, 1);
}

TEST_F(WalletInterfaceTest, AddressBookRowsAndAddressUsage)
{
    const util::Result<OutputDestination> mine{m_iface->newReceivingDestination(OutputType::BECH32, "salary")};
    ASSERT_TRUE(mine);
    std::string label;
    // Ownership and purpose start with values this address cannot have, so the checks prove that
    // the call filled them in.
    unsigned int ownership{99};
    AddressPurpose purpose{AddressPurpose::REFUND};
    ASSERT_TRUE(m_iface->getAddressBookData(*mine, &label, &ownership, &purpose));
    EXPECT_EQ(label, "salary");
    EXPECT_EQ(ownership, ISMINE_SPENDABLE);
    EXPECT_EQ(purpose, AddressPurpose::RECEIVE);
    EXPECT_TRUE(m_iface->isSpendableDestination(*mine));

    // A foreign entry without a stored purpose reads as one we send to.
    const OutputDestination foreign{WitnessV0KeyHash{}};
    ASSERT_TRUE(m_iface->setAddressBookEntry(foreign, "shop", std::nullopt));
    // The label pointer is null because a caller may leave out what it does not want. Ownership
    // and purpose still hold the answers for the wallet's own address, so their change to "no" and
    // SEND comes from this call.
    ASSERT_TRUE(m_iface->getAddressBookData(foreign, nullptr, &ownership, &purpose));
    EXPECT_EQ(ownership, ISMINE_NO);
    EXPECT_EQ(purpose, AddressPurpose::SEND);
    EXPECT_FALSE(m_iface->isSpendableDestination(foreign));

    // The paid address is a change-less receive entry of the wallet; no row is change.
    const std::vector<interfaces::WalletAddressView> rows{m_iface->getAddresses()};
    bool found_foreign{false};
    // The accumulating "or" keeps the flag set once a matching row was seen, wherever in the
    // listing it stands.
    for (const auto& row : rows) found_foreign |= row.destination == foreign && row.label == "shop";
    EXPECT_TRUE(found_foreign);

    EXPECT_TRUE(m_iface->storeReceiveRequest(*mine, "1", "request"));
    EXPECT_EQ(m_iface->listReceiveRequests(), std::vector<std::string>{"request"});
    // Uses the destination and id of the request stored above, so it acts on that entry instead of
    // adding a second one, and the listing ends up without it.
    EXPECT_TRUE(m_iface->storeReceiveRequest(*mine, "1", ""));
    EXPECT_TRUE(m_iface->listReceiveRequests().empty());

    OutputDestination paid;
    ASSERT_TRUE(ScriptToDestination(m_payment->vout[PAID].scriptPubKey, paid));
    const std::string paid_address{DestinationToAddress(paid)};
    EXPECT_TRUE(m_iface->isAnyAddressUsed({paid_address}));
    // No addresses and text that does not parse both count as unused; neither is an error.
    EXPECT_FALSE(m_iface->isAnyAddressUsed({}));
    EXPECT_FALSE(m_iface->isAnyAddressUsed({"not an address"}));
    std::vector<std::pair<std::string, uint32_t>> reports;
    // The callback gets the address text as it was passed in, the transaction and the index of the
    // output paying it. The text that does not parse is passed over without stopping the search,
    // and the call answers true because there was something to report.
    EXPECT_TRUE(m_iface->findAddressUsage({paid_address, "not an address"},
                                          [&](const std::string& address, const interfaces::WalletTx& tx, uint32_t n) {
                                              EXPECT_EQ(tx.transaction->GetHash(), m_payment->GetHash());
                                              reports.emplace_back(address, n);
                                          }));
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, uint32_t>>{{paid_address, PAID}}));
    // This address was handed out but never paid. The callback accepts any arguments and fails the
    // test if it runs at all.
    EXPECT_FALSE(m_iface->findAddressUsage({DestinationToAddress(*mine)}, [&](auto&&...) { ADD_FAILURE(); }));
}

TEST_F(WalletInterfaceTest, ExportKindsBackupDumpAndNothing)
{
    // Only a Berkeley DB file (read through the library) has no database dump.
    EXPECT_TRUE(m_iface->canExportDatabaseDump());
    // Stands in for a Berkeley DB wallet by its format name alone, so no such file has to be
    // written here.
    struct BerkeleyNamedDatabase : MockableDatabase {
        std::string FormatName() const override { return "bdb"; }
    };
    const auto berkeley{MakeWalletInterface(
        m_context, std::make_shared<CWallet>(m_node->chain.get(), "b", std::make_unique<BerkeleyNamedDatabase>()))};
    EXPECT_FALSE(berkeley->canExportDatabaseDump());

    const fs::path backup{m_dir / "backup.dat"};
    bilingual_str error{Untranslated("before")};
    // The number selects the kind of export: 0 copies the wallet file and 1 writes a text dump.
    // The loop at the end shows that 2 and -1 are refused.
    ASSERT_TRUE(m_iface->exportWallet(backup, 0, error));
    // The copy is a wallet file, and a backup leaves the error text alone.
    EXPECT_TRUE(IsSQLiteFile(backup));
    EXPECT_EQ(error.original, "before");

    const fs::path dump{m_dir / "dump.txt"};
    ASSERT_TRUE(m_iface->exportWallet(dump, 1, error)) << error.original;
    const std::string text{ReadTextFile(dump)};
    // Searching backwards from position 0 can only match at the very start, so this tests that the
    // text begins with the magic line followed by the format line.
    EXPECT_EQ(text.rfind(std::string{WALLET_DUMP_MAGIC} + ",1\nformat,sqlite\n", 0), 0u) << text.substr(0, 60);
    // The dump never overwrites: a second one to the same path fails with the writer's message.
    EXPECT_FALSE(m_iface->exportWallet(dump, 1, error));
    EXPECT_NE(error.original.find("already exists"), std::string::npos) << error.original;

    const fs::path other{m_dir / "other"};
    for (int kind : {2, -1}) {
        // Set again in each pass, because the failed dump above left its own message here. A
        // refused kind must create no file and must not touch the text.
        error = Untranslated("kept");
        EXPECT_FALSE(m_iface->exportWallet(other, kind, error)) << kind;
        EXPECT_FALSE(fs::exists(other)) << kind;
        EXPECT_EQ(error.original, "kept") << kind;
    }
}

TEST_F(WalletInterfaceTest, PublicKeysAndMessageSignaturesOfOwnAddresses)
{
    OutputDestination paid;
    ASSERT_TRUE(ScriptToDestination(m_payment->vout[PAID].scriptPubKey, paid));
    // The tests below need the key hash behind the address, which only a version 0 key-hash
    // destination gives directly; another address type from NewScript would end the test here.
    const auto* key_hash{std::get_if<WitnessV0KeyHash>(&paid)};
    ASSERT_NE(key_hash, nullptr);
    CPubKey pubkey;
    ASSERT_TRUE(m_iface->lookupPubKey(m_payment->vout[PAID].scriptPubKey, ToKeyID(*key_hash), pubkey));
    EXPECT_EQ(pubkey.GetKeyId(), ToKeyID(*key_hash));
    // A script the wallet cannot solve has no provider; a key the provider does not hold is unknown.
    const CScript foreign{DestinationToScript(ForeignDestination())};
    // The lookup has two steps, from script to provider and from provider to key. This call fails
    // in the first although the key id is right, the next one in the second although the script is
    // the wallet's.
    EXPECT_FALSE(m_iface->lookupPubKey(foreign, ToKeyID(*key_hash), pubkey));
    EXPECT_FALSE(m_iface->lookupPubKey(m_payment->vout[PAID].scriptPubKey, CKeyID{}, pubkey));

    // The compact form needs a key-hash address; the generic proof serves the segwit one.
    const util::Result<OutputDestination> legacy{m_iface->newReceivingDestination(OutputType::LEGACY, "")};
    ASSERT_TRUE(legacy);
    for (const auto& [format, dest] : {std::pair{MessageSignatureFormat::LEGACY, *legacy},
                                       std::pair{MessageSignatureFormat::SIMPLE, paid}}) {
        const std::string address{DestinationToAddress(dest)};
        std::string signature;
        ASSERT_EQ(m_iface->signMessageWithFormat(format, "pay the bearer", dest, signature), SigningResult::NO_ERROR) << address;
        // The verifier is given no format: address and signature have to be enough for it to tell
        // the two forms apart.
        EXPECT_EQ(VerifyTextMessage(address, signature, "pay the bearer"), MessageVerifyResult::VERIFIED) << address;
        // A changed text must not verify, otherwise the success above would say nothing about the
        // message being covered by the signature.
        EXPECT_NE(VerifyTextMessage(address, signature, "pay the bearer twice"), MessageVerifyResult::VERIFIED) << address;
    }
    std::string untouched{"untouched"};
    // The destination belongs to a fresh key outside the wallet, so signing fails, and the
    // caller's string must keep its content.
    EXPECT_EQ(m_iface->signMessageWithFormat(MessageSignatureFormat::LEGACY, "m", ForeignDestination(),
                                             untouched),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
    EXPECT_EQ(untouched, "untouched");

    // No key manager of this wallet talks to a signer.
    const util::Result<void> shown{m_iface->showAddressOnSigner(paid)};
    ASSERT_FALSE(shown);
    EXPECT_EQ(util::ErrorString(shown).original, "There is no ScriptPubKeyManager for this address");
}

TEST_F(WalletInterfaceTest, FilledPartiallySignedTransactionIsAcceptedByThePool)
{
    const CScript to{NewScript(*m_wallet)};
    // Spends the 50,000 coin into 40,000 and leaves 10,000 as fee. The same object is filled twice
    // below, first with data only and then with the signature.
    PartiallySignedTransaction psbt{CMutableTransaction{*MakeSpend(COutPoint{m_payment->GetHash(), PAID}, to, 40'000)}};
    bool complete{true};
    size_t signed_inputs{99};
    // Without signing the wallet only adds what it knows of the input.
    ASSERT_EQ(m_iface->fillPartiallySignedTx(std::nullopt, /*sign=*/false, /*include_derivations=*/true, &signed_inputs,
                                             psbt, complete),
              std::nullopt);
    // Both outputs started out wrong, "complete" as true and the count as 99. Without a signature
    // the transaction must be reported as incomplete.
    EXPECT_FALSE(complete);
    ASSERT_EQ(psbt.inputs.size(), 1u);
    EXPECT_FALSE(psbt.inputs[0].bip32_derivs.empty());

    ASSERT_EQ(m_iface->fillPartiallySignedTx(SIGHASH_ALL, /*sign=*/true, /*include_derivations=*/false, &signed_inputs,
                                             psbt, complete),
              std::nullopt);
    EXPECT_TRUE(complete);
    EXPECT_EQ(signed_inputs, 1u);
    CMutableTransaction mtx;
    ASSERT_TRUE(FinalizeAndExtractPSBT(psbt, mtx));
    // Acceptance by the node is the real proof: the pool verifies the signature by its own rules,
    // whatever the wallet said about completeness.
    EXPECT_EQ(m_node->Submit(MakeTransactionRef(std::move(mtx))), "");

    // An input asking for another hash type than the one requested is refused, with the count
    // pointer left out.
    PartiallySignedTransaction other{CMutableTransaction{*MakeSpend(COutPoint{m_payment->GetHash(), PAID}, to, 30'000)}};
    ASSERT_EQ(other.inputs.size(), 1u);
    // The input asks for ALL and the call below for NONE. That the coin is already spent by the
    // transaction in the pool does not matter, since this one is never submitted.
    other.inputs[0].sighash = SIGHASH_ALL;
    EXPECT_EQ(m_iface->fillPartiallySignedTx(SIGHASH_NONE, /*sign=*/true, /*include_derivations=*/false, nullptr, other, complete),
              common::PSBTError::SIGHASH_DOES_NOT_MATCH);
}

// Checks how pre-selected coins and the permission to use others combine into one figure.
TEST_F(WalletInterfaceTest, SpendableBalanceOfCoinControls)
{
    const COutPoint paid{m_payment->GetHash(), PAID};
    const COutPoint unknown{Txid::FromUint256(uint256::ONE), 3};
    struct Case {
        const char* name;
        std::vector<COutPoint> selected;
        bool allow_other_inputs;
        CAmount expected;
    };
    // The wallet has a single coin of 50,000, so each expected value is that or 0. An outpoint
    // that cannot be found adds nothing and raises no error: alone it gives 0, with other coins
    // allowed 0 + 50,000.
    const Case cases[]{
        {"every coin", {}, true, 50'000},
        {"nothing allowed", {}, false, 0},
        {"the pre-selected coin only", {paid}, false, 50'000},
        // The listing passes over pre-selected coins, so the coin counts once.
        {"pre-selected and others", {paid}, true, 50'000},
        {"an uncollectable pre-selection alone", {unknown}, false, 0},
        {"an uncollectable pre-selection and others", {unknown}, true, 50'000},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so that selected coins do not carry over to the next.
        CoinControl coin_control;
        coin_control.m_allow_other_inputs = c.allow_other_inputs;
        for (const COutPoint& outpoint : c.selected) coin_control.SelectInput(outpoint);
        EXPECT_EQ(m_iface->getSpendableBalance(coin_control), c.expected) << c.name;
    }
}

TEST_F(WalletInterfaceTest, CoinsByAddressCarryTheirOutputViews)
{
    // A second payment to the same address and one to another.
    const CScript paid_script{m_payment->vout[PAID].scriptPubKey};
    const CTransactionRef again{m_node->Pay(paid_script, 20'000)};
    const CTransactionRef other{m_node->Pay(NewScript(*m_wallet), 30'000)};
    ASSERT_EQ(m_node->Submit(again), "");
    ASSERT_EQ(m_node->Submit(other), "");
    // Mining both in a new block puts the first payment one block deeper: its depth becomes 2,
    // that of the new ones is 1.
    m_node->Mine({again, other});

    const interfaces::Wallet::CoinsByAddress coins{m_iface->listCoinsByAddress()};
    // Three coins under two addresses: 50,000 and 20,000 share the first, 30,000 stands alone.
    ASSERT_EQ(coins.size(), 2u);
    OutputDestination paid;
    ASSERT_TRUE(ScriptToDestination(paid_script, paid));
    ASSERT_TRUE(coins.contains(paid));
    const auto& rows{coins.at(paid)};
    ASSERT_EQ(rows.size(), 2u);
    // Turned into a map because the order of coins within one address is not something to rely on.
    std::map<COutPoint, interfaces::WalletOutputView> by_outpoint(rows.begin(), rows.end());
    ASSERT_TRUE(by_outpoint.contains(COutPoint{m_payment->GetHash(), PAID}));
    ASSERT_TRUE(by_outpoint.contains(COutPoint{again->GetHash(), 0}));
    const interfaces::WalletOutputView& first{by_outpoint.at(COutPoint{m_payment->GetHash(), PAID})};
    EXPECT_EQ(first.output, m_payment->vout[PAID]);
    EXPECT_EQ(first.depth, 2);
    EXPECT_FALSE(first.is_spent);
    EXPECT_GT(first.time, 0);
    EXPECT_EQ(by_outpoint.at(COutPoint{again->GetHash(), 0}).depth, 1);
    // The second address was never kept, so it is recognised as the entry that is not the paid
    // one. The size check above guarantees that there is exactly one.
    for (const auto& [dest, list] : coins) {
        if (dest == paid) continue;
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].second.output.nValue, 30'000);
    }
}

TEST_F(WalletInterfaceTest, AddressBookStatusWatchOnlyAndAvailabilitySubscriptions)
{
    // Holds the arguments of one address book notice, with a memberwise comparison, so that a
    // whole sequence of notices can be checked at once.
    struct Change {
        OutputDestination dest;
        std::string label;
        bool is_mine;
        AddressPurpose purpose;
        int status;
        bool operator==(const Change&) const = default;
    };
    // These are declared before the handlers whose callbacks refer to them. Locals are destroyed
    // in reverse order, so the subscriptions end before the lists do.
    std::vector<Change> changes;
    std::vector<std::string> order;
    auto book{m_iface->handleAddressBookChanged([&](const OutputDestination& dest, const std::string& label, bool is_mine,
                                                    AddressPurpose purpose, int status) {
        changes.push_back({dest, label, is_mine, purpose, status});
        order.push_back("first");
    })};
    auto second{m_iface->handleAddressBookChanged([&](auto&&...) { order.push_back("second"); })};
    const OutputDestination shop{ForeignDestination()};
    ASSERT_TRUE(m_iface->setAddressBookEntry(shop, "shop", std::nullopt));
    ASSERT_TRUE(m_iface->setAddressBookEntry(shop, "bakery", AddressPurpose::SEND));
    ASSERT_TRUE(m_iface->deleteAddressBookEntry(shop));
    // An entry stored without a purpose is announced as SEND, storing the same destination again
    // is an update and not a new entry, and a deletion is announced without the label.
    const std::vector<Change> expected{
        {shop, "shop", false, AddressPurpose::SEND, CHANGE_NEW},
        {shop, "bakery", false, AddressPurpose::SEND, CHANGE_UPDATED},
        {shop, "", false, AddressPurpose::SEND, CHANGE_DELETED},
    };
    EXPECT_EQ(changes, expected);
    // Three changes with two subscribers give six entries: each change reaches both, in the order
    // in which they subscribed, before the next one is announced.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second", "first", "second"}));
    const util::Result<OutputDestination> mine{m_iface->newReceivingDestination(OutputType::BECH32, "salary")};
    ASSERT_TRUE(mine);
    ASSERT_FALSE(changes.empty());
    // The notices for the shop are still in the list, so only the last one is compared.
    EXPECT_EQ(changes.back(), (Change{*mine, "salary", true, AddressPurpose::RECEIVE, CHANGE_NEW}));

    // Encrypting locks the wallet; each locking and unlocking is one call without arguments.
    int statuses{0};
    auto status{m_iface->handleStatusChanged([&] { ++statuses; })};
    ASSERT_TRUE(TookEffect(m_iface->encryptWithPassphrase("correct horse")));
    // Encryption may raise the signal more than once, so the count reached here serves as the
    // base: unlocking makes it +1, locking +2, and the unlocking after the disconnect leaves it at
    // +2.
    const int after_encryption{statuses};
    EXPECT_GE(after_encryption, 1);
    EXPECT_TRUE(m_iface->isWalletLocked());
    ASSERT_TRUE(m_iface->unlockWithPassphrase("correct horse"));
    EXPECT_EQ(statuses, after_encryption + 1);
    ASSERT_TRUE(m_iface->lockWallet());
    EXPECT_EQ(statuses, after_encryption + 2);
    status->disconnect();
    ASSERT_TRUE(m_iface->unlockWithPassphrase("correct horse"));
    EXPECT_EQ(statuses, after_encryption + 2);

    // These two are raised by the key managers; the subscription outlives the interface object.
    std::vector<bool> watch_only;
    int availability{0};
    auto watch{m_iface->handleWatchOnlyStateChanged([&](bool have) { watch_only.push_back(have); })};
    auto available{m_iface->handleAddressAvailabilityChanged([&] { ++availability; })};
    // The interface object goes while both handlers live on. The signals raised next must still
    // arrive, which shows that the subscriptions hang on the wallet.
    m_iface.reset();
    m_wallet->NotifyWatchOnlyStateChanged(true);
    m_wallet->NotifyWatchOnlyStateChanged(false);
    m_wallet->NotifyAddressAvailabilityChanged();
    EXPECT_EQ(watch_only, (std::vector<bool>{true, false}));
    EXPECT_EQ(availability, 1);
    // Destroying a handler ends its subscription just as an explicit disconnect does, so the two
    // signals that follow change nothing.
    watch.reset();
    available.reset();
    m_wallet->NotifyWatchOnlyStateChanged(true);
    m_wallet->NotifyAddressAvailabilityChanged();
    EXPECT_EQ(watch_only.size(), 2u);
    EXPECT_EQ(availability, 1);

    // Empty callbacks subscribe to nothing.
    m_iface = MakeWalletInterface(m_context, m_wallet);
    auto empty_book{m_iface->handleAddressBookChanged({})};
    auto empty_status{m_iface->handleStatusChanged({})};
    auto empty_watch{m_iface->handleWatchOnlyStateChanged({})};
    auto empty_available{m_iface->handleAddressAvailabilityChanged({})};
    ASSERT_TRUE(empty_book && empty_status && empty_watch && empty_available);
    // From here on each of the four kinds of notice is raised with an empty subscription in place.
    // There is nothing to compare: calling an empty callback would throw and fail the test.
    ASSERT_TRUE(m_iface->setAddressBookEntry(shop, "again", std::nullopt));
    ASSERT_TRUE(m_iface->lockWallet());
    m_wallet->NotifyWatchOnlyStateChanged(true);
    m_wallet->NotifyAddressAvailabilityChanged();
}

TEST_F(WalletInterfaceTest, WatchOnlyTotalsOnlyForLegacyKeyDataWithWatchedScripts)
{
    // The fixture's wallet has no watched scripts, so its totals say that the watch-only figures
    // do not apply.
    EXPECT_FALSE(m_iface->hasWatchOnlyScripts());
    EXPECT_FALSE(m_iface->getBalanceTotals().has_watch_only);

    std::shared_ptr<CWallet> legacy{CreateWallet("legacy", /*flags=*/0)};
    ASSERT_TRUE(legacy) << m_error.original;
    ASSERT_NE(legacy->GetLegacyKeyManager(), nullptr);
    std::unique_ptr<interfaces::Wallet> iface{MakeWalletInterface(m_context, legacy)};
    EXPECT_FALSE(iface->hasWatchOnlyScripts());
    std::vector<bool> told;
    int available{0};
    auto watch{iface->handleWatchOnlyStateChanged([&](bool have) { told.push_back(have); })};
    auto availability{iface->handleAddressAvailabilityChanged([&] { ++available; })};
    // Registering the wallet connects its key managers' signals and tells of its addresses.
    ASSERT_TRUE(AddWalletToContext(m_context, legacy));
    EXPECT_EQ(available, 1);

    const CScript watched{DestinationToScript(ForeignDestination())};
    {
        // The key manager is changed under the wallet's lock, and the lock is given back before
        // the interface is asked again.
        LOCK(legacy->m_wallet_mutex);
        ASSERT_TRUE(legacy->GetLegacyKeyManager()->AddWatchOnlyScript(watched, m_start_time));
    }
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_TRUE(iface->hasWatchOnlyScripts());
    const CTransactionRef payment{m_node->Pay(watched, 20'000)};
    ASSERT_EQ(m_node->Submit(payment), "");
    interfaces::WalletBalances balances{iface->getBalanceTotals()};
    EXPECT_TRUE(balances.has_watch_only);
    // The payment is in the pool but not in a block, so the 20,000 counts as pending. Mining it
    // below moves the same amount to the trusted figure and leaves 0 pending.
    EXPECT_EQ(balances.watch_pending_balance, 20'000);
    EXPECT_EQ(balances.watch_trusted_balance, 0);
    m_node->Mine({payment});
    balances = iface->getBalanceTotals();
    EXPECT_EQ(balances.watch_trusted_balance, 20'000);
    EXPECT_EQ(balances.watch_pending_balance, 0);
    // Watched money stays out of the wallet's own balance, since it holds no key to spend it.
    EXPECT_EQ(balances.trusted_balance, 0);
    EXPECT_EQ(balances.watch_immature_balance, 0);
    // The other holders let go first: the subscriptions, the interface and the context's list.
    // Only then is the wallet pointer itself handed over for release.
    watch.reset();
    availability.reset();
    iface.reset();
    {
        LOCK(m_context.wallets_lock);
        // Compares shared pointers, so only this wallet leaves the list. The list is changed under
        // its own lock.
        std::erase(m_context.wallets, legacy);
    }
    Release(std::move(legacy));
}

TEST_F(WalletInterfaceTest, LoaderMigratesALegacyWalletAndNamesItsSideWallet)
{
    // The loader is given only the name "old", so the wallet directory has to be the scratch
    // directory in which the file is written below.
    const ScopedOptions walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
    const EnvVar home{"HOME", PathToUtf8String(m_dir.path())};
    // A legacy wallet written by the Berkeley DB library, watching one script beside its own keys.
    const CScript watched{DestinationToScript(ForeignDestination())};
    {
        DatabaseOptions options;
        options.must_create = true;
        options.required_format = DatabaseFileFormat::Berkeley;
        DatabaseStatus status;
        bilingual_str error;
        auto db{OpenWalletDatabase(m_dir / "old", options, status, error)};
        ASSERT_TRUE(db) << error.original;
        // Made without a chain, since this wallet only has to produce a file. It lives in its own
        // block, so that wallet and database are gone before the loader opens the same path.
        CWallet wallet{nullptr, "old", std::move(db)};
        // Set ahead of the key generation below, so that the small target is already in force when
        // the keys are made.
        wallet.m_keypool_target = 3;
        ASSERT_EQ(wallet.LoadWallet(), WalletLoadResult::RESULT_OK);
        LOCK(wallet.m_wallet_mutex);
        wallet.RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
        wallet.InitWalletFlags(0);
        LegacyScriptPubKeyMan* legacy{wallet.GetOrCreateLegacyKeyManager()};
        ASSERT_NE(legacy, nullptr);
        ASSERT_TRUE(legacy->SetupKeyGeneration());
        ASSERT_TRUE(legacy->AddWatchOnlyScript(watched, m_start_time));
        // Closes the file by hand as the last step, after all records were written, so that the
        // loader finds a complete file.
        wallet.GetWalletDatabase().CloseFile();
    }
    std::unique_ptr<interfaces::WalletLoader> loader{CreateWalletLoader(*m_node->chain, m_args)};

    auto missing{loader->migrateLegacyWallet("no such wallet", "")};
    ASSERT_FALSE(missing);
    EXPECT_EQ(util::ErrorString(missing).original, "Error: Wallet does not exist");

    auto migrated{loader->migrateLegacyWallet("old", "")};
    ASSERT_TRUE(migrated) << util::ErrorString(migrated).original;
    ASSERT_TRUE(migrated->wallet);
    EXPECT_EQ(migrated->wallet->getWalletName(), "old");
    EXPECT_FALSE(migrated->wallet->isLegacyWallet());
    // The watched script has no key in the wallet and moves to a wallet of its own, named after
    // the original. There was no script that could be solved but not spent, so no third wallet is
    // named.
    EXPECT_EQ(migrated->watchonly_name, std::optional<std::string>{"old_watchonly"});
    EXPECT_EQ(migrated->solvables_name, std::nullopt);
    // The backup is the wallet as it was before the migration and therefore still in the Berkeley
    // DB format.
    EXPECT_TRUE(IsBDBFile(migrated->backup_path));
    std::vector<std::string> loaded;
    for (const auto& wallet : loader->listLoadedWallets()) loaded.push_back(wallet->getWalletName());
    // Sorted because the order in which the loader lists wallets is not part of what is tested.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<std::string>{"old", "old_watchonly"}));

    // Once migrated, a second attempt is refused with the migration's own text.
    migrated->wallet.reset();
    auto twice{loader->migrateLegacyWallet("old", "")};
    ASSERT_FALSE(twice);
    EXPECT_EQ(util::ErrorString(twice).original, "Error: This wallet is already a descriptor wallet");
    loader.reset();
}

TEST_F(WalletInterfaceTest, UnloadingSavesTheLastProcessedBlock)
{
    // Unloading with a load-on-start choice writes the node's settings, which must stay out of the real home.
    const EnvVar home{"HOME", PathToUtf8String(m_dir.path())};
    // Registered first, because unloading takes the wallet out of the context's list.
    ASSERT_TRUE(AddWalletToContext(m_context, m_wallet));
    // Blocks that change nothing for the wallet are not saved as they come.
    m_node->Mine();
    const CBlockIndex* tip{m_node->Mine()};
    // The wallet learns of blocks through queued notifications. Waiting for them makes sure that
    // it has processed both new blocks before the stored record is read.
    m_wallet->WaitUntilChainNotificationsProcessed();
    // Reads the record from the database on each call and not from the wallet's memory. A locator
    // begins with the block it stands for; without a record the result is the zero hash, which
    // matches no block compared here.
    const auto stored_tip = [&] {
        CBlockLocator locator;
        WalletBatch batch{m_wallet->GetWalletDatabase()};
        return batch.ReadBestBlockLocator(locator) && !locator.vHave.empty() ? locator.vHave[0] : uint256{};
    };
    // The chain is two blocks ahead by now, but the file still names the block with the payment,
    // the last one that concerned the wallet.
    EXPECT_EQ(stored_tip(), m_block->GetBlockHash());
    m_iface->unloadWallet();
    // m_wallet keeps the wallet object alive after the unloading, so its database can still be
    // read here.
    EXPECT_EQ(stored_tip(), tip->GetBlockHash());
}

TEST_F(WalletInterfaceTest, LoaderOverTheNodesChain)
{
    std::unique_ptr<interfaces::WalletLoader> loader{CreateWalletLoader(*m_node->chain, m_args)};
    ASSERT_TRUE(loader->walletContext());
    EXPECT_EQ(loader->walletContext()->chain, m_node->chain.get());
    EXPECT_EQ(loader->walletContext()->args, &m_args);
    // There is no scheduler until startWallets hands one over; the next test depends on that.
    EXPECT_EQ(loader->walletContext()->scheduler, nullptr);
    // Starts with an int, so the cast below succeeds only if the loader replaced the content with
    // its own context pointer.
    std::any holder{42};
    loader->setRequestContext(holder);
    // The cast on a pointer answers null for a wrong type, where the one on the value below would
    // throw. Checking it first turns a wrong type into an ordinary failure.
    ASSERT_NE(std::any_cast<WalletContext*>(&holder), nullptr);
    EXPECT_EQ(std::any_cast<WalletContext*>(holder), loader->walletContext());
    EXPECT_TRUE(loader->listLoadedWallets().empty());
}

TEST_F(WalletInterfaceTest, SchedulerMockForwardLeavesTheMoveToTheNode)
{
    std::unique_ptr<interfaces::WalletLoader> loader{CreateWalletLoader(*m_node->chain, m_args)};
    {
        ChecksThrow checks;
        // startWallets has not run, so the check for a scheduler is what stops this call.
        EXPECT_EQ(FailedCheckOf([&] { loader->schedulerMockForward(std::chrono::seconds{60}); }),
                  (FailedCheck{"m_context.scheduler", "schedulerMockForward"}));
    }
    // The wallets' tasks run on the node's own scheduler, which the node moves before it tells its
    // chain clients: moving it again here would bring a task 90 minutes away due after one hour.
    bool ran{false};
    CScheduler scheduler;
    loader->startWallets(scheduler);
    scheduler.ScheduleAfterDelay([&] { ran = true; }, std::chrono::minutes{90});
    scheduler.AdvanceMockTime(std::chrono::hours{1});
    loader->schedulerMockForward(std::chrono::hours{1});
    // Added after the clock was moved, so it is due at once and ends the queue. With a single move
    // the first task still has 30 minutes to go; moved twice it would be 30 minutes overdue, run
    // ahead of this one and set the flag.
    scheduler.ScheduleAfterDelay([&] { scheduler.Stop(); }, std::chrono::milliseconds{0});
    // Runs the queue on the test's own thread and returns once the stopping task has run, so the
    // flag is read without any locking.
    scheduler.ServiceQueue();
    EXPECT_FALSE(ran);
}

TEST_F(WalletInterfaceTest, LoaderCreatesListsTestsEncryptionAndUnloads)
{
    // Wallets by name resolve in the process's wallet directory: the fixture's scratch directory.
    const ScopedOptions walletdir{{{"-walletdir", {PathToUtf8String(m_dir.path())}}}};
    // Loading on start is remembered in the node's settings file, which must not land in the real home.
    const EnvVar home{"HOME", PathToUtf8String(m_dir.path())};
    std::unique_ptr<interfaces::WalletLoader> loader{CreateWalletLoader(*m_node->chain, m_args)};
    std::vector<std::string> announced;
    // Each notice hands over an interface object of its own. Keeping only the name lets it go at
    // the end of the callback, so the subscription does not hold a wallet that is to be unloaded.
    auto subscription{loader->subscribeWalletLoaded(
        [&](std::unique_ptr<interfaces::Wallet> wallet) { announced.push_back(wallet->getWalletName()); })};

    std::vector<bilingual_str> warnings;
    auto created{loader->createWalletByName("locked", "secret words", WALLET_FLAG_DESCRIPTORS, warnings)};
    ASSERT_TRUE(created) << util::ErrorString(created).original;
    EXPECT_TRUE((*created)->hasEncryption());
    EXPECT_EQ(announced, std::vector<std::string>{"locked"});
    ASSERT_EQ(loader->listLoadedWallets().size(), 1u);
    EXPECT_EQ(loader->listLoadedWallets()[0]->getWalletName(), "locked");
    EXPECT_TRUE(loader->isWalletEncrypted("locked"));
    EXPECT_FALSE(loader->isWalletEncrypted("no such wallet"));

    // Drops the test's interface, not the result around it, so that the test holds no part of the
    // wallet when the loader unloads it.
    created->reset();
    loader->stopWallets();
    EXPECT_TRUE(loader->listLoadedWallets().empty());
    // Not loaded any more: the answer comes from the file's master-key record.
    EXPECT_TRUE(loader->isWalletEncrypted("locked"));
    EXPECT_FALSE(loader->isWalletEncrypted("w"));
    bool listed{false};
    // The listing covers what lies in the wallet directory, so "locked" has to appear although it
    // is no longer loaded.
    for (const auto& [path, format] : loader->listWalletDatabases()) listed |= path == "locked" && format == "sqlite";
    EXPECT_TRUE(listed);

    auto missing{loader->loadWalletByName("no such wallet", warnings)};
    EXPECT_FALSE(missing);
    auto again{loader->loadWalletByName("locked", warnings)};
    ASSERT_TRUE(again) << util::ErrorString(again).original;
    // The second entry comes from loading the existing file. The failed attempt before it
    // announced nothing.
    EXPECT_EQ(announced, (std::vector<std::string>{"locked", "locked"}));
    again->reset();
    // The subscription lives in the loader's context, so it goes first; destroying the loader
    // then unloads what is still loaded.
    subscription.reset();
    loader.reset();
}

} // namespace
} // namespace wallet
