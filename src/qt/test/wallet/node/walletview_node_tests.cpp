// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/guiutil.h>
#include <qt/test/wallet/node/real_wallet_fixture.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletview.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fstream>
#include <iterator>
#include <string>

namespace {

/** A node whose initial-download state the test sets. */
class DownloadingNode : public ScriptedNode
{
public:
    bool initial_download{true};
    bool isInitialBlockDownload() override { return initial_download; }
};

class WalletViewNodeTest : public RealWalletModelTest
{
protected:
    void TearDown() override
    {
        GUIUtil::SetFileDialogHooks(nullptr, nullptr);
        RealWalletModelTest::TearDown();
    }
    //! The backup dialog answers `path` with the filter at `filter` among those offered.
    void answerBackup(const fs::path& path, int filter)
    {
        GUIUtil::SetFileDialogHooks(
            [path, filter, this](QWidget*, const QString&, const QString&, const QString& filters, QString* selected) {
                offered = filters.split(";;");
                *selected = offered.value(filter);
                return GUIUtil::PathAsQString(path);
            },
            nullptr);
    }
    static unsigned Mode(const fs::path& path)
    {
        struct stat st{};
        EXPECT_EQ(::stat(PathToUtf8String(path).c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream file{path, std::ios::binary};
        return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    }
    QStringList offered;
};

TEST_F(WalletViewNodeTest, BackupsOfBothKindsAreCreatedForTheOwnerOnly)
{
    WalletView view{model.get(), style.get(), nullptr};
    QSignalSpy messages{&view, &WalletView::message};
    // An earlier file readable by everyone is replaced, not reused with its mode.
    const fs::path copy{m_dir / "backup.dat"};
    std::ofstream{copy} << "old";
    ASSERT_EQ(::chmod(PathToUtf8String(copy).c_str(), 0644), 0);
    answerBackup(copy, 0);
    view.backupWallet();
    // The wallet's format is SQLite: both filters are offered.
    EXPECT_EQ(offered, QStringList({"Wallet Data (*.dat)", "Wallet Database Dump File (*.walletdbdump)"}));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "Backup Successful");
    EXPECT_EQ(Mode(copy), 0600U);
    // A copy of the database: SQLite's file header.
    EXPECT_EQ(Read(copy).substr(0, 16), std::string("SQLite format 3\0", 16));

    // The dump kind follows the filter, whatever the name typed ends in.
    const fs::path dump{m_dir / "dump.dat"};
    answerBackup(dump, 1);
    view.backupWallet();
    ASSERT_EQ(messages.count(), 2);
    EXPECT_EQ(messages[1][0].toString(), "Backup Successful");
    EXPECT_EQ(Mode(dump), 0600U);
    const std::string text{Read(dump)};
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.substr(0, 16), std::string("SQLite format 3\0", 16));
}

TEST_F(WalletViewNodeTest, RefusedBackupBoxNamesTheCause)
{
    WalletView view{model.get(), style.get(), nullptr};
    QSignalSpy messages{&view, &WalletView::message};
    // A folder that is not there: the copy cannot be made in it, and the box says so and why.
    const fs::path missing{m_dir / "missing"};
    const fs::path copy{missing / "backup.dat"};
    const std::string cause{"Cannot make a file in \"" + PathToUtf8String(missing) + "\": " +
                            std::generic_category().message(ENOENT) + " (" + std::to_string(ENOENT) + ")"};
    answerBackup(copy, 0);
    view.backupWallet();
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "Backup Failed");
    EXPECT_EQ(messages[0][1].toString().toStdString(),
              "There was an error trying to save the wallet data to " + PathToUtf8String(copy) + ": " + cause);
    EXPECT_EQ(messages[0][2].toUInt(), 0x10000402U);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(WalletViewNodeTest, IncomingTransactionNoticesWaitForTheEndOfInitialDownload)
{
    // As the application registers them, so that the notice's arguments can be recorded.
    qRegisterMetaType<int64_t>("CAmount");
    qRegisterMetaType<VessaroUnit>("VessaroUnit");
    DownloadingNode downloading;
    ClientModel downloading_client{downloading, nullptr, style.get()};
    WalletView view{model.get(), style.get(), nullptr};
    view.attachClientModel(&downloading_client);
    QSignalSpy notices{&view, &WalletView::incomingTransaction};
    TransactionTableModel& table{*model->transactionTableModel()};

    const auto pay{[&](const std::string& label, CAmount amount) {
        const util::Result<OutputDestination> dest{cwallet->NewReceivingDestination(OutputType::BECH32, label)};
        EXPECT_TRUE(dest);
        const int rows{table.rowCount()};
        m_node->Mine({m_node->Pay(DestinationToScript(*dest), amount)});
        for (int i = 0; i < 20 && table.rowCount() == rows; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(table.rowCount(), rows + 1);
        return QString::fromStdString(DestinationToAddress(*dest));
    }};
    pay("during download", 1'000'000);
    EXPECT_EQ(notices.count(), 0);

    downloading.initial_download = false;
    const QString address{pay("<b>Bob</b> & co", 12'345'678)};
    ASSERT_EQ(notices.count(), 1);
    const QList<QVariant>& notice{notices[0]};
    EXPECT_EQ(notice[2].value<CAmount>(), 12'345'678);
    EXPECT_EQ(notice[4].toString(), address);
    EXPECT_EQ(notice[5].toString(), "&lt;b&gt;Bob&lt;/b&gt; &amp; co");
    EXPECT_EQ(notice[6].toString(), "gui");
    view.attachClientModel(nullptr);
}

} // namespace
