// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/sweepprivkeydialog.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/wallet/fake_wallet.h>
#include <qt/test/wallet/fake_wallet_loader.h>
#include <qt/walletmodel.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>

#include <univalue.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace {
TEST(SweepParamsTest, OneKeyPerNonEmptyTrimmedLine)
{
    // Keys keep the order they were typed in. A label that trims to nothing leaves out the "label"
    // member instead of sending an empty one, as the "   " row shows.
    const struct {
        const char* keys;
        const char* label;
        const char* json; // nullptr: nothing to send
    } cases[]{
        {"cKey1", "", R"([{"privkeys":["cKey1"]}])"},
        {"\n\n  cKey1  \n\n\tcKey2\n", "", R"([{"privkeys":["cKey1","cKey2"]}])"},
        {"cKey1\r\ncKey2\r\n", " savings ", R"([{"privkeys":["cKey1","cKey2"],"label":"savings"}])"},
        {"cKey2\n \ncKey1", "   ", R"([{"privkeys":["cKey2","cKey1"]}])"},
        {"  \n\r\n \t ", "x", nullptr},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<UniValue> params{SweepPrivKeyDialog::SweepParams(c.keys, c.label)};
        if (!c.json) {
            EXPECT_FALSE(params) << c.keys;
            continue;
        }
        // Stops the test before an empty optional is dereferenced below.
        ASSERT_TRUE(params) << c.keys;
        // Comparing the written JSON also pins the member order and the single object inside the
        // outer array.
        EXPECT_EQ(params->write(), c.json);
    }
}

TEST(SweepParamsTest, WalletPathIsPercentEncodedUtf8)
{
    // The default wallet has an empty name and still gets the full prefix, so the request names a
    // wallet explicitly.
    EXPECT_EQ(SweepPrivKeyDialog::WalletPath(""), "/wallet/");
    EXPECT_EQ(SweepPrivKeyDialog::WalletPath("my wallet"), "/wallet/my%20wallet");
    // These characters pass through unchanged. A slash inside a name does not: it becomes %2F
    // below, so it cannot be taken for a path separator.
    EXPECT_EQ(SweepPrivKeyDialog::WalletPath("AZaz09-._~"), "/wallet/AZaz09-._~");
    // U+00FC is C3 BC in UTF-8; U+20AC is E2 82 AC.
    EXPECT_EQ(SweepPrivKeyDialog::WalletPath(QString::fromUtf8("Z\xc3\xbcrich \xe2\x82\xac/1")),
              "/wallet/Z%C3%BCrich%20%E2%82%AC%2F1");
}

// Drives a real dialog over a fake node and wallet. Answer() scripts the node's reply, Fill()
// enters the input, and SweepAndWait() runs one sweep to its end and returns the texts of the
// message boxes.
class SweepDialogTest : public testing::Test
{
protected:
    // Declared first so that the chain is selected before the other members are built and released
    // after they are gone.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    LoaderNode node;
    std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<SweepPrivKeyDialog> dialog;
    // Filled by the rpc callback, which runs on the dialog's worker thread, and not guarded by a
    // lock. Read it only when no sweep is running: after the sweep button is enabled again, or
    // after the dialog is destroyed.
    std::vector<std::tuple<std::string, std::string, std::string>> calls; // method, params, path

    void SetUp() override
    {
        client = std::make_unique<ClientModel>(node, nullptr, style.get());
        auto wallet{std::make_unique<FakeWallet>()};
        wallet->name = "gui";
        model = std::make_unique<WalletModel>(std::move(wallet), *client, nullptr);
        // The list has to be in place before setModel(), which fills the selector. It holds the
        // unnamed default wallet, the model's own wallet and a name outside ASCII.
        node.loader.loaded = {"", "gui", "Z\xc3\xbcrich"};
        dialog = std::make_unique<SweepPrivKeyDialog>();
        dialog->setModel(model.get());
    }
    void TearDown() override
    {
        // Users go before what they use: the dialog holds the model, and the model was built on
        // the client.
        dialog.reset();
        model.reset();
        client.reset();
    }
    Ui_SweepPrivKeyDialog& ui() { return *dialog->form(); }
    void Answer(std::function<UniValue()> answer)
    {
        // The answer is captured by value because the callback outlives this call. The call is
        // recorded before the answer runs, so a request whose answer throws is counted too.
        node.rpc = [this, answer](const std::string& method, const UniValue& params, const std::string& path) {
            calls.emplace_back(method, params.write(), path);
            return answer();
        };
    }
    void Fill(const QString& keys, const QString& label)
    {
        ui().privkeyEdit->setPlainText(keys);
        ui().labelEdit->setText(label);
    }
    //! Sweeps and waits until the result is shown.
    QStringList SweepAndWait()
    {
        // Has to exist before the event loop runs, since the success box is modal and would
        // otherwise wait for a user.
        const ModalAnswerer boxes;
        ui().sweepButton->click();
        // The result arrives through the event loop, which has not run since the click, so the
        // busy state is still visible here however fast the node answered.
        EXPECT_FALSE(ui().closeButton->isEnabled());
        EXPECT_TRUE(ui().clearButton->isEnabled());
        // Waiting this way keeps processing events, which the result needs to get through. The
        // sweep button being enabled again is the sign that the sweep is over.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ui().sweepButton->isEnabled(); }, 10'000));
        EXPECT_TRUE(ui().closeButton->isEnabled());
        return boxes.texts();
    }
};

TEST_F(SweepDialogTest, WalletListPreselectsTheViewsWallet)
{
    ASSERT_EQ(ui().walletSelector->count(), 3);
    // The caption is only for display; the item's data keeps the real, empty name, from which the
    // wallet path can be built.
    EXPECT_EQ(ui().walletSelector->itemText(0), "[default wallet]");
    EXPECT_EQ(ui().walletSelector->itemData(0).toString(), "");
    EXPECT_EQ(ui().walletSelector->currentIndex(), 1);
    EXPECT_FALSE(ui().walletSelector->isHidden());
    EXPECT_FALSE(ui().walletLabel->isHidden());

    // With a single wallet there is nothing to choose, so the selector and its label are hidden.
    // The test asks isHidden() because the dialog is never shown, and isVisible() would be false
    // for its children in either case.
    node.loader.loaded = {"gui"};
    SweepPrivKeyDialog single;
    single.setModel(model.get());
    EXPECT_EQ(single.form()->walletSelector->count(), 1);
    EXPECT_TRUE(single.form()->walletSelector->isHidden());
    EXPECT_TRUE(single.form()->walletLabel->isHidden());
}

TEST_F(SweepDialogTest, SuccessWipesTheFields)
{
    Answer([] { return UniValue{"ab12"}; });
    // Index 2 is not the wallet of the view, which sits at index 1, so the path checked below
    // proves that the selector decides where the request goes.
    ui().walletSelector->setCurrentIndex(2);
    Fill("\n cKeyOne \r\n\n  cKeyTwo", "  a label ");
    const QStringList boxes{SweepAndWait()};
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(std::get<0>(calls[0]), "sweepprivkeys");
    EXPECT_EQ(std::get<1>(calls[0]), R"([{"privkeys":["cKeyOne","cKeyTwo"],"label":"a label"}])");
    EXPECT_EQ(std::get<2>(calls[0]), "/wallet/Z%C3%BCrich");
    EXPECT_EQ(boxes, QStringList{"Coins swept successfully.\n\nTransaction ID:\nab12"});
    EXPECT_TRUE(ui().privkeyEdit->toPlainText().isEmpty());
    EXPECT_TRUE(ui().labelEdit->text().isEmpty());
    EXPECT_TRUE(ui().statusLabel->text().isEmpty());
    // Emptying the text is not enough: with undo history left, the private keys could be brought
    // back into the field.
    EXPECT_FALSE(ui().privkeyEdit->document()->isUndoAvailable());
}

TEST_F(SweepDialogTest, FailuresKeepTheFields)
{
    // Only an error object with a "message" has its text shown. An error without one, a bare
    // string, a C++ exception and a reply of the wrong type end in the same general text, so
    // "secret detail" never reaches the user.
    const struct {
        std::function<UniValue()> answer;
        const char* status;
    } cases[]{
        {[]() -> UniValue {
             UniValue error{UniValue::VOBJ};
             error.pushKV("code", -5);
             error.pushKV("message", "Invalid private key encoding");
             throw error;
         },
         "Error: Invalid private key encoding"},
        {[]() -> UniValue {
             UniValue error{UniValue::VOBJ};
             error.pushKV("code", -1);
             throw error;
         },
         "Error: Sweep failed"},
        {[]() -> UniValue { throw UniValue{"a bare text"}; }, "Error: Sweep failed"},
        {[]() -> UniValue { throw std::runtime_error{"secret detail"}; }, "Error: Sweep failed"},
        {[]() -> UniValue { return UniValue{UniValue::VOBJ}; }, "Error: Sweep failed"}, // not a transaction id
    };
    // Filled once, outside the loop: each failure has to leave the fields intact, or the next pass
    // would have nothing to sweep.
    Fill("cKeyOne", "label");
    for (const auto& c : cases) {
        Answer(c.answer);
        EXPECT_TRUE(SweepAndWait().isEmpty());
        EXPECT_EQ(ui().statusLabel->text(), c.status);
        EXPECT_EQ(ui().privkeyEdit->toPlainText(), "cKeyOne");
        EXPECT_EQ(ui().labelEdit->text(), "label");
    }
    // One request per case shows that a failed sweep is not repeated by itself.
    EXPECT_EQ(calls.size(), std::size(cases));
}

TEST_F(SweepDialogTest, NothingToSweepSendsNothing)
{
    Answer([] { return UniValue{"ab12"}; });
    for (const char* keys : {"", " \n\t\r\n "}) {
        Fill(keys, "label");
        ui().sweepButton->click();
        EXPECT_EQ(ui().statusLabel->text(), "Please enter at least one private key.");
        // The button stays enabled because no sweep was started, so the user can enter a key and
        // try again.
        EXPECT_TRUE(ui().sweepButton->isEnabled());
    }
    EXPECT_TRUE(calls.empty());

    // Without a wallet model the button does nothing.
    SweepPrivKeyDialog unbound;
    unbound.form()->privkeyEdit->setPlainText("cKeyOne");
    unbound.form()->sweepButton->click();
    EXPECT_TRUE(unbound.form()->statusLabel->text().isEmpty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(SweepDialogTest, ClosingWipesTheFields)
{
    Fill("cKeyOne\ncKeyTwo", "label");
    ui().statusLabel->setText("Error: x");
    // Shown first, so that the isVisible() check after Escape proves the dialog was closed.
    dialog->show();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(ui().privkeyEdit->toPlainText().isEmpty());
    EXPECT_TRUE(ui().labelEdit->text().isEmpty());
    EXPECT_TRUE(ui().statusLabel->text().isEmpty());
    EXPECT_FALSE(ui().privkeyEdit->document()->isUndoAvailable());
}

TEST_F(SweepDialogTest, WalletClosedDuringASweep)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool started{false}, release{false};
    // Runs on the worker thread and holds the command open until the test sets release. It refers
    // to locals of this test, so the sweep has to finish before the test returns; the wait for the
    // sweep button sees to that.
    Answer([&] {
        std::unique_lock lock{mutex};
        started = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return UniValue{"ab12"};
    });
    Fill("cKeyOne", "");
    ui().sweepButton->click();
    {
        // Blocks until the command is running, so the model is certain to disappear in the middle
        // of it. This also needs the command to run off the GUI thread, which is blocked here.
        std::unique_lock lock{mutex};
        cv.wait(lock, [&] { return started; });
    }
    // The wallet goes away while the command runs; the worker holds only the node.
    model.reset();
    {
        // Setting the flag under the mutex keeps the worker from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard lock{mutex};
        release = true;
    }
    cv.notify_all();
    // Early enough even after the release, because the result box can appear only once qWaitFor
    // runs the event loop.
    const ModalAnswerer boxes;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui().sweepButton->isEnabled(); }, 10'000));
    EXPECT_EQ(boxes.texts(), QStringList{"Coins swept successfully.\n\nTransaction ID:\nab12"});
    // A later click finds no wallet and does nothing.
    Fill("cKeyOne", "");
    ui().sweepButton->click();
    EXPECT_EQ(calls.size(), 1U);
    EXPECT_TRUE(ui().sweepButton->isEnabled());
}

TEST_F(SweepDialogTest, DestroyedDuringASweepWaitsForTheCommand)
{
    std::mutex mutex;
    std::condition_variable cv;
    bool started{false};
    // Unlike in the test above, the command answers without being held back. The dialog may be
    // destroyed before, during or after it, and the outcome has to be the same.
    Answer([&] {
        {
            std::lock_guard lock{mutex};
            started = true;
        }
        cv.notify_all();
        return UniValue{"ab12"};
    });
    Fill("cKeyOne", "");
    ui().sweepButton->click();
    dialog.reset(); // joins the worker; its result is dropped with the dialog
    std::unique_lock lock{mutex};
    // True only if the command ran before reset() returned, so destroying the dialog did not skip
    // a sweep already asked for.
    EXPECT_TRUE(started);
    EXPECT_EQ(calls.size(), 1U);
}
} // namespace
