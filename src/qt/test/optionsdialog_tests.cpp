// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/optionsdialog.h>

#include <common/args.h>
#include <common/system.h>
#include <kernel/mempool_options.h>
#include <policy/policy.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsdialogform.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/options_fixture.h>
#include <qt/test/util.h>
#include <qt/vessaroamountfield.h>
#include <sync.h>
#include <txmempool.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

/** Answers the modal windows the dialog opens: the reset question and the font dialog through
 *  the given handlers, message boxes with the given button (their default one when 0), recording
 *  their texts. */
class ModalScript : public QObject
{
public:
    explicit ModalScript(int button = 0) : m_button{button}
    {
        // A zero-interval timer fires whenever an event loop is idle, including the nested loop
        // that a modal window runs while the calling test is blocked. The script must therefore
        // exist before the action that opens the window, and it stops answering at the end of its
        // scope.
        connect(&m_timer, &QTimer::timeout, this, &ModalScript::answer);
        m_timer.start(0);
    }
    std::function<void(QInputDialog*)> on_input;
    std::function<void(QFontDialog*)> on_font;
    QStringList texts;

private:
    void answer()
    {
        // Without a modal window this is null, all three casts fail and the tick does nothing. As
        // the timer keeps firing, several windows opened one after another are answered in turn.
        QWidget* widget{QApplication::activeModalWidget()};
        if (auto* input = qobject_cast<QInputDialog*>(widget)) {
            // A window without a handler is rejected, so a test that expects none cannot hang in
            // it.
            if (on_input) on_input(input); else input->reject();
        } else if (auto* font = qobject_cast<QFontDialog*>(widget)) {
            if (on_font) on_font(font); else font->reject();
        } else if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            // The text is recorded before the click, since the click closes the box. If the box
            // lacks the wanted button, or has no default one, it is rejected instead of being left
            // open.
            texts << box->text();
            QAbstractButton* button{m_button ? box->button(QMessageBox::StandardButton(m_button)) : box->defaultButton()};
            if (button) button->click(); else box->reject();
        }
    }
    int m_button;
    QTimer m_timer;
};

// f is declared before dialog, so the dialog is destroyed while the model it shows still exists.
// Settings are loaded before the first dialog opens.
struct DialogFixture {
    explicit DialogFixture(const std::vector<std::string>& extra_args = {}, bool wallet = true) : f{extra_args}
    {
        EnsureGuiResources();
        EXPECT_TRUE(f.Load());
        open(wallet);
    }
    // Tests call this again after writing to the model, because that is how a dialog that reads
    // the new values is obtained. It destroys the previous dialog, so widget pointers and form
    // references taken from that one must be fetched anew.
    void open(bool wallet = true)
    {
        dialog = std::make_unique<OptionsDialog>(nullptr, wallet);
        dialog->setModel(f.model.get());
    }
    // Looks a widget up by object name, which also reaches the policy widgets that are built in
    // code and have no form member here. An unknown name records a failure and returns null
    // without stopping the test.
    template <typename T>
    T* get(const char* name) const
    {
        T* widget{dialog->findChild<T*>(QString::fromLatin1(name))};
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    const Ui_OptionsDialog& ui() const { return dialog->form(); }
    QVariant read(int row) const { return Read(*f.model, row); }
    void ok() const { ui().okButton->click(); }
    QString status() const { return ui().statusLabel->text(); }

    OptionsFixture f;
    std::unique_ptr<OptionsDialog> dialog;
};

// Qt marks one property of an editor class as its user property, such as the value of a spin box,
// the text of a line edit or the checked state of a check box. Going through it lets one table
// drive widgets of different types.
QVariant UserValue(QWidget* widget) { return widget->metaObject()->userProperty().read(widget); }
void SetUserValue(QWidget* widget, const QVariant& value) { widget->metaObject()->userProperty().write(widget, value); }

kernel::MemPoolOptions PoolOptions(CTxMemPool& pool)
{
    // The options are copied while the pool's lock is held, so callers can inspect the result
    // without it.
    LOCK(pool.cs);
    return pool.m_opts;
}

/** The next widget of the focus chain that takes the focus by Tab, skipping the widget's own parts. */
QWidget* NextTabStop(QWidget* widget)
{
    // Only the Tab bit of the focus policy counts here, so a widget reachable by mouse alone is
    // passed over. The search gives null when the ring closes without finding another stop.
    for (QWidget* next{widget->nextInFocusChain()}; next && next != widget; next = next->nextInFocusChain()) {
        if (widget->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus)) continue;
        return next;
    }
    return nullptr;
}

QStringList TabTitles(const QTabWidget* tabs)
{
    QStringList titles;
    for (int i = 0; i < tabs->count(); ++i) titles << tabs->tabText(i);
    return titles;
}

TEST(OptionsDialogForm, BuiltAsGiven)
{
    QDialog named;
    // The name is set before setupUi() to show that the form keeps an existing name. A dialog
    // without one is called "OptionsDialog", as the next test checks.
    named.setObjectName(QStringLiteral("mine"));
    Ui_OptionsDialog ui;
    ui.setupUi(&named);
    EXPECT_EQ(named.objectName(), QStringLiteral("mine"));
    EXPECT_TRUE(named.isModal());
    EXPECT_EQ(named.windowTitle(), QStringLiteral("Options"));
    // The form alone sets no ranges, no items and resolves no placeholder.
    EXPECT_EQ(ui.databaseCache->maximum(), 99);
    EXPECT_EQ(ui.unit->count(), 0);
    EXPECT_EQ(ui.vessaroAtStartup->text(), QStringLiteral("&Start %1 on system login"));
    EXPECT_TRUE(ui.okButton->isDefault());
    // Push buttons inside a QDialog are auto-default unless told otherwise, and then Enter would
    // press whichever of them has the focus. With this off, OK remains the default button.
    for (const QPushButton* button : {ui.okButton, ui.cancelButton, ui.resetButton, ui.openVessaroConfButton}) {
        EXPECT_FALSE(button->autoDefault());
    }
    for (const QCheckBox* reach : {ui.proxyReachIPv4, ui.proxyReachIPv6, ui.proxyReachTor}) {
        EXPECT_FALSE(reach->isEnabled());
        EXPECT_TRUE(reach->text().isEmpty());
    }
    // The unit text after the number leads to the check box in front of it, not to the spin box.
    EXPECT_EQ(ui.maxuploadtargetUnitLabel->buddy(), ui.maxuploadtargetCheckbox);
    EXPECT_TRUE(ui.showTrayIcon->isChecked());
    EXPECT_EQ(ui.qrFont_preview->text(), QString::fromUtf8("1NS17iag9jJgT\u2026\nkv1p2q3rvn3gp\u2026"));
    EXPECT_TRUE(ui.thirdPartyTxUrls->placeholderText().endsWith(QStringLiteral("/tx/%s")));
}

TEST(OptionsDialog, TabsAndTexts)
{
    EnsureGuiResources();
    const OptionsDialog with_wallet{nullptr, true};
    EXPECT_EQ(with_wallet.objectName(), QStringLiteral("OptionsDialog"));
    EXPECT_EQ(TabTitles(with_wallet.form().tabWidget),
              (QStringList{"&Main", "W&allet", "&Network", "Mem&pool", "Spam &filtering", "M&ining", "&Window", "&Display"}));
    EXPECT_EQ(with_wallet.windowFlags() & 0x0800b000, 0x0800b000);
    // The form leaves "%1" in this text, and the dialog's constructor has filled it in by now.
    EXPECT_EQ(with_wallet.form().vessaroAtStartup->text(), QStringLiteral("&Start Vessaro Tolvy Zund on system login"));
    EXPECT_EQ(with_wallet.form().addressType->count(), 4);
    EXPECT_EQ(with_wallet.form().addressType->itemData(3).toString(), QStringLiteral("bech32m"));
    EXPECT_EQ(with_wallet.form().addressType->itemData(3, Qt::ToolTipRole).toString(),
              QStringLiteral("Lowest fees, but wallet support is still limited."));
    EXPECT_EQ(with_wallet.form().lang->itemText(0), QStringLiteral("(default)"));
    // The lower bound follows the machine, so the expected value is computed: with 8 hardware
    // threads it is -8.
    EXPECT_EQ(with_wallet.form().threadsScriptVerif->minimum(), -GetHardwareThreadCount());
    EXPECT_EQ(with_wallet.form().maxuploadtarget->minimum(), 144);

    // Without a wallet the wallet tab is absent, which moves the later tabs down by one index. The
    // transaction URL row still exists but is hidden, so code that reads it keeps working.
    const OptionsDialog without_wallet{nullptr, false};
    EXPECT_EQ(TabTitles(without_wallet.form().tabWidget),
              (QStringList{"&Main", "&Network", "Mem&pool", "Spam &filtering", "M&ining", "&Window", "&Display"}));
    EXPECT_TRUE(without_wallet.form().thirdPartyTxUrls->isHidden());
    EXPECT_TRUE(without_wallet.form().thirdPartyTxUrlsLabel->isHidden());
}

TEST(OptionsDialog, StartPage)
{
    EnsureGuiResources();
    OptionsDialog dialog{nullptr, true};
    dialog.setCurrentTab(OptionsDialog::Network);
    EXPECT_EQ(dialog.form().tabWidget->currentWidget(), dialog.form().tabNetwork);
    dialog.setCurrentTab(OptionsDialog::Main);
    EXPECT_EQ(dialog.form().tabWidget->currentWidget(), dialog.form().tabMain);
    // Tab 3 is neither of the two start pages, so it shows that a value outside the enumeration
    // leaves the current tab alone.
    dialog.form().tabWidget->setCurrentIndex(3);
    dialog.setCurrentTab(static_cast<OptionsDialog::StartPage>(7));
    EXPECT_EQ(dialog.form().tabWidget->currentIndex(), 3);
}

TEST(OptionsDialog, WidgetsShowAndWriteTheirRows)
{
    // stored goes into the model before the dialog opens, and entered is what the user then types.
    // They differ in every case, so a widget that fails to load or to save cannot pass by chance.
    struct Case {
        const char* widget;
        int row;
        QVariant stored;
        QVariant entered;
    };
    const Case cases[] = {
        {"databaseCache", OptionsModel::DatabaseCache, qlonglong{300}, 400},
        {"enableServer", OptionsModel::Server, true, false},
        {"thirdPartyTxUrls", OptionsModel::ThirdPartyTxUrls, QStringLiteral("https://a.example/tx/%s"), QStringLiteral("https://b.example/tx/%s")},
        {"minimizeOnClose", OptionsModel::MinimizeOnClose, true, false},
        {"walletrbf", OptionsModel::WalletRbf, false, true},
        {"maxmempool", OptionsModel::MaxMempool, qlonglong{200}, 250},
        {"minrelaytxfee", OptionsModel::MinRelayTxFee, qlonglong{2000}, qlonglong{3000}},
        {"bytespersigop", OptionsModel::BytesPerSigop, 30, 40},
        {"datacarriercost", OptionsModel::DatacarrierCost, 0.5, 1.25},
        {"blockreconstructionextratxnsize", OptionsModel::BlockReconstructionExtraTxnSize, qlonglong{20}, 30.0},
        {"rejectbaremultisig", OptionsModel::RejectBareMultisig, false, true},
        {"blockmaxweight", OptionsModel::BlockMaxWeight, qlonglong{3000}, 3500},
    };
    for (const Case& c : cases) {
        // A new node and settings store per case keep one row's value from influencing the next.
        DialogFixture d;
        ASSERT_TRUE(Write(*d.f.model, c.row, c.stored)) << c.widget;
        // The fixture's first dialog was filled before the write, so a second one has to be opened
        // to show the stored value.
        d.open();
        QWidget* widget{d.get<QWidget>(c.widget)};
        ASSERT_TRUE(widget);
        // Compared as text, because the widget and the model may hold the same number in different
        // types, such as int and qlonglong.
        EXPECT_EQ(UserValue(widget).toString(), d.read(c.row).toString()) << c.widget;
        SetUserValue(widget, c.entered);
        d.ok();
        EXPECT_EQ(d.dialog->result(), QDialog::Accepted) << c.widget;
        // Text that is not a number converts to 0 on both sides, so for the URL row it is the
        // comparison below that counts. For an entry such as 30.0 the text is "30" on both sides.
        EXPECT_EQ(d.read(c.row).toDouble(), c.entered.toDouble()) << c.widget;
        EXPECT_EQ(d.read(c.row).toString(), c.entered.toString()) << c.widget;
    }
}

TEST(OptionsDialog, OkReachesTheRunningNode)
{
    DialogFixture d;
    // This value is a global of the process, while the pool belongs to the fixture. It is saved
    // here and put back at the end so that later tests start from the same number.
    const unsigned strict_before{g_bytes_per_sigop_strict.load()};
    d.get<QSpinBox>("maxmempool")->setValue(250);
    d.get<VessaroAmountField>("minrelaytxfee")->setValue(3000);
    d.get<QCheckBox>("rejectparasites")->setChecked(false);
    d.get<QValueComboBox>("mempoolreplacement")->setValue(QStringLiteral("never"));
    d.get<QSpinBox>("bytespersigopstrict")->setValue(33);
    d.ok();
    // Read right after OK with no restart in between, so the new values must have been applied to
    // the live pool. The size is entered in decimal megabytes: 250 becomes 250,000,000 bytes.
    const kernel::MemPoolOptions opts{PoolOptions(d.f.Pool())};
    EXPECT_EQ(opts.size_limit_bytes, 250'000'000);
    EXPECT_EQ(opts.min_relay_fee_rate.GetFeePerK(), 3000);
    EXPECT_FALSE(opts.reject_parasites);
    EXPECT_EQ(opts.rbf_policy, ReplacementPolicy::NEVER);
    EXPECT_EQ(g_bytes_per_sigop_strict.load(), 33u);
    // The same OK must also store the choice in the read-write configuration file, or it would be
    // lost at the next start.
    EXPECT_NE(d.f.RWConfig().find("mempoolreplacement=never"), std::string::npos) << d.f.RWConfig();
    g_bytes_per_sigop_strict.store(strict_before);
}

TEST(OptionsDialog, WithoutSystemTrayTheTrayRowsStayAsStored)
{
    DialogFixture d;
    // The checks below hold only where no tray exists, so on other platforms the test ends here as
    // skipped.
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this platform has a system tray";
    EXPECT_FALSE(d.ui().showTrayIcon->isChecked());
    EXPECT_FALSE(d.ui().showTrayIcon->isEnabled());
    EXPECT_FALSE(d.ui().minimizeToTray->isEnabled());
    // The box shows unchecked although the stored value is true. Pressing OK must not take that
    // forced state for the user's choice and write it back.
    ASSERT_TRUE(d.read(OptionsModel::ShowTrayIcon).toBool());
    d.ok();
    EXPECT_TRUE(d.read(OptionsModel::ShowTrayIcon).toBool());
}

TEST(OptionsDialog, CancelWritesNothing)
{
    DialogFixture d;
    const QVariant cache{d.read(OptionsModel::DatabaseCache)};
    // Two widgets are changed, one from the form and one built in code, since both kinds must be
    // dropped on cancel.
    d.ui().databaseCache->setValue(d.ui().databaseCache->value() + 50);
    d.get<QSpinBox>("maxmempool")->setValue(123);
    QSignalSpy rejected{d.dialog.get(), &QDialog::rejected};
    d.ui().cancelButton->click();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(d.read(OptionsModel::DatabaseCache), cache);
    EXPECT_EQ(d.read(OptionsModel::MaxMempool).toInt(), 300);
}

TEST(OptionsDialog, EscapeInAnEditorCancels)
{
    DialogFixture d;
    const QVariant cache{d.read(OptionsModel::DatabaseCache)};
    d.ui().databaseCache->setValue(d.ui().databaseCache->value() + 7);
    QSignalSpy rejected{d.dialog.get(), &QDialog::rejected};
    // The key goes to the spin box and not to the dialog. The editor must let it through for the
    // dialog to be rejected.
    QTest::keyClick(d.ui().databaseCache, Qt::Key_Escape);
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(d.read(OptionsModel::DatabaseCache), cache);
}

TEST(OptionsDialog, InvalidPortBlocksOk)
{
    DialogFixture d;
    d.ui().networkPort->setText(QStringLiteral("80"));
    EXPECT_EQ(d.ui().networkPort->styleSheet(), QStringLiteral("color: #ff0000;"));
    // Leaving the network tab first makes it visible that a refused OK switches back to the tab
    // holding the bad field and selects its whole text, ready to be overtyped.
    d.ui().tabWidget->setCurrentIndex(0);
    {
        // The refusal is a modal box, so OK would not return without a script to close it. The
        // scope ends the script before the next part starts its own.
        ModalScript script;
        d.ok();
        EXPECT_EQ(script.texts, QStringList{QStringLiteral("The value entered is invalid.")});
    }
    EXPECT_NE(d.dialog->result(), QDialog::Accepted);
    EXPECT_EQ(d.ui().tabWidget->currentWidget(), d.ui().tabNetwork);
    EXPECT_EQ(d.ui().networkPort->selectedText(), QStringLiteral("80"));
    EXPECT_NE(d.read(OptionsModel::NetworkPort).toInt(), 80);
    d.ui().networkPort->setText(QStringLiteral("18444"));
    EXPECT_TRUE(d.ui().networkPort->styleSheet().isEmpty());

    // A stored value passes even when the validator would refuse it.
    ASSERT_TRUE(Write(*d.f.model, OptionsModel::NetworkPort, 80));
    d.open();
    EXPECT_EQ(d.ui().networkPort->text(), QStringLiteral("80"));
    // No box is expected here. The script is present so that an unwanted one would be recorded and
    // fail the test instead of blocking it.
    ModalScript script;
    d.ok();
    EXPECT_TRUE(script.texts.isEmpty());
    EXPECT_EQ(d.dialog->result(), QDialog::Accepted);
}

TEST(OptionsDialog, ProxyValidation)
{
    DialogFixture d;
    const Ui_OptionsDialog& ui{d.ui()};
    EXPECT_FALSE(ui.proxyIp->isEnabled());
    // Switching the proxy on is what enables its address and port fields.
    ui.connectSocks->setChecked(true);
    EXPECT_TRUE(ui.proxyIp->isEnabled());
    EXPECT_TRUE(ui.proxyPort->isEnabled());
    struct Case {
        const char* address;
        const char* port;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1", "9050", true},
        {"127.0.0.1:9050", "9050", false},
        {"localhost", "9050", false},
        {"0.0.0.0", "9050", false},
        {"::1", "9050", true},
        {"127.0.0.1", "", false},
        {"127.0.0.1", "0", false},
    };
    for (const Case& c : cases) {
        ui.proxyIp->setText(QString::fromLatin1(c.address));
        ui.proxyPort->setText(QString::fromLatin1(c.port));
        // Checked after both fields are set, as the state in between may mix the address of one
        // case with the port of another.
        EXPECT_EQ(ui.okButton->isEnabled(), c.ok) << c.address << " " << c.port;
        EXPECT_EQ(d.status(), c.ok ? QString() : QStringLiteral("The supplied proxy address is invalid.")) << c.address;
    }
    // A disabled port field is not checked.
    ui.connectSocks->setChecked(false);
    EXPECT_TRUE(ui.okButton->isEnabled());
    // A bad Tor proxy alone disables OK without a word.
    ui.connectSocksTor->setChecked(true);
    ui.proxyIpTor->setText(QStringLiteral("not an address"));
    EXPECT_FALSE(ui.okButton->isEnabled());
    EXPECT_TRUE(d.status().isEmpty());
    // A valid address alone brings OK back, so the Tor port field already holds an acceptable
    // value.
    ui.proxyIpTor->setText(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(ui.okButton->isEnabled());
}

TEST(OptionsDialog, ProxyRowsKeepTheAddressWhileOff)
{
    DialogFixture d;
    const Ui_OptionsDialog& ui{d.ui()};
    ui.connectSocks->setChecked(true);
    ui.proxyIp->setText(QStringLiteral("10.0.0.2"));
    ui.proxyPort->setText(QStringLiteral("1080"));
    d.ok();
    EXPECT_EQ(d.f.SettingsFile()["proxy"].get_str(), "10.0.0.2:1080");
    d.open();
    EXPECT_TRUE(d.ui().connectSocks->isChecked());
    EXPECT_EQ(d.ui().proxyIp->text(), QStringLiteral("10.0.0.2"));
    d.ui().connectSocks->setChecked(false);
    d.ok();
    // Switching the proxy off empties the active entry and moves the address to a second key. The
    // reopened dialog fills its disabled field from there, so the user need not type it again.
    EXPECT_EQ(d.f.SettingsFile()["proxy"].get_str(), "");
    EXPECT_EQ(d.f.SettingsFile()["proxy-prev"].get_str(), "10.0.0.2:1080");
    d.open();
    EXPECT_FALSE(d.ui().proxyIp->isEnabled());
    EXPECT_EQ(d.ui().proxyIp->text(), QStringLiteral("10.0.0.2"));
}

TEST(OptionsDialog, PruneBox)
{
    struct Case {
        int stored;
        bool tristate;
        Qt::CheckState state;
        bool size_enabled;
    };
    // Only a stored 1 makes the box three-state and shows it as partially checked. The size field
    // belongs to state 2 alone, while the peer block filter box is usable only with 0 and
    // otherwise has a note appended to its tool tip.
    const Case cases[] = {
        {0, false, Qt::Unchecked, false},
        {1, true, Qt::PartiallyChecked, false},
        {2, false, Qt::Checked, true},
    };
    const QString note{QStringLiteral("(only available if enabled at least once before turning on pruning)")};
    for (const Case& c : cases) {
        DialogFixture d;
        ASSERT_TRUE(Write(*d.f.model, OptionsModel::Prune, c.stored));
        d.open();
        const Ui_OptionsDialog& ui{d.ui()};
        EXPECT_EQ(ui.prune->isTristate(), c.tristate) << c.stored;
        EXPECT_EQ(ui.prune->checkState(), c.state) << c.stored;
        EXPECT_EQ(ui.pruneSizeMiB->isEnabled(), c.size_enabled) << c.stored;
        EXPECT_EQ(ui.peerblockfilters->isEnabled(), c.stored == 0) << c.stored;
        EXPECT_EQ(ui.peerblockfilters->toolTip().endsWith(note), c.stored != 0) << c.stored;
        EXPECT_EQ(ui.pruneSizeMiB->minimum(), 550);
    }
    // Clicking a three-state box walks through all three states; only "checked" enables the size.
    DialogFixture d;
    ASSERT_TRUE(Write(*d.f.model, OptionsModel::Prune, 1));
    d.open();
    const Ui_OptionsDialog& ui{d.ui()};
    ui.prune->click();
    EXPECT_EQ(ui.prune->checkState(), Qt::Checked);
    EXPECT_TRUE(ui.pruneSizeMiB->isEnabled());
    // isHidden() is used because this dialog is never shown: isVisible() would be false for every
    // widget in it, whatever its own state.
    EXPECT_FALSE(ui.pruneWarning->isHidden());
    ui.prune->click();
    EXPECT_EQ(ui.prune->checkState(), Qt::Unchecked);
    EXPECT_FALSE(ui.pruneSizeMiB->isEnabled());
    EXPECT_TRUE(ui.pruneWarning->isHidden());
    ui.prune->click();
    EXPECT_EQ(ui.prune->checkState(), Qt::PartiallyChecked);
    // Three clicks have gone once round the states and back to partially checked, so OK must store
    // 1 again.
    d.ok();
    EXPECT_EQ(d.read(OptionsModel::Prune).toInt(), 1);
}

TEST(OptionsDialog, UploadTarget)
{
    DialogFixture d;
    // 100 lies below the usual minimum of 144. The dialog lowers the minimum to the stored value,
    // since the spin box would otherwise raise it to 144 and OK would save a number the user never
    // chose.
    ASSERT_TRUE(Write(*d.f.model, OptionsModel::MaxUploadTarget, 100));
    d.open();
    // Held as a pointer because open() below replaces the dialog, and the new form has to be
    // fetched afterwards.
    const Ui_OptionsDialog* ui{&d.ui()};
    EXPECT_EQ(ui->maxuploadtarget->minimum(), 100);
    EXPECT_TRUE(ui->maxuploadtargetCheckbox->isChecked());
    EXPECT_TRUE(ui->maxuploadtarget->isEnabled());
    EXPECT_EQ(ui->maxuploadtarget->value(), 100);
    ui->maxuploadtargetCheckbox->setChecked(false);
    EXPECT_FALSE(ui->maxuploadtarget->isEnabled());
    d.ok();
    // There is no separate on/off row: a cleared check box is stored as a target of 0, which also
    // reaches the running connection manager.
    EXPECT_EQ(d.read(OptionsModel::MaxUploadTarget).toInt(), 0);
    EXPECT_EQ(d.f.context.connman->GetUploadTarget(), 0u);
    d.open();
    ui = &d.ui();
    EXPECT_FALSE(ui->maxuploadtargetCheckbox->isChecked());
    EXPECT_FALSE(ui->maxuploadtarget->isEnabled());
    // With 0 stored there is no number to show, so the spin box stands at its normal minimum while
    // disabled.
    EXPECT_EQ(ui->maxuploadtarget->value(), 144);
    ui->maxuploadtargetCheckbox->setChecked(true);
    ui->maxuploadtarget->setValue(500);
    d.ok();
    // The target is entered in MiB: 500 shifted left by 20 bits is 524,288,000 bytes.
    EXPECT_EQ(d.f.context.connman->GetUploadTarget(), uint64_t{500} << 20);
}

TEST(OptionsDialog, RestartNotices)
{
    DialogFixture d;
    const Ui_OptionsDialog& ui{d.ui()};
    EXPECT_TRUE(d.status().isEmpty());
    // The argument picks the text: false gives the notice about the present change, and the
    // persistent one appears once a restart is pending.
    d.dialog->showRestartWarning(false);
    EXPECT_EQ(d.status(), QStringLiteral("This change would require a client restart."));
    d.dialog->clearStatusLabel();
    EXPECT_TRUE(d.status().isEmpty());
    // Setting a spin box to the value it already has emits nothing. This line moves it to 1 if it
    // stands at 0 and to 0 otherwise, so at least one real change happens before it ends at 0.
    ui.threadsScriptVerif->setValue(0 == ui.threadsScriptVerif->value() ? 1 : 0);
    ui.threadsScriptVerif->setValue(0);
    EXPECT_EQ(d.status(), QStringLiteral("This change would require a client restart."));
    // The widgets in this sequence are chosen so that the two texts alternate. Each step must
    // therefore replace the text left by the one before, and a widget that is not connected is
    // noticed.
    ui.databaseCache->setValue(ui.databaseCache->value() + 1);
    EXPECT_EQ(d.status(), QStringLiteral("Client restart required to activate changes."));
    ui.allowIncoming->click();
    EXPECT_EQ(d.status(), QStringLiteral("This change would require a client restart."));
    d.get<QCheckBox>("rejectspkreuse")->click();
    EXPECT_EQ(d.status(), QStringLiteral("Client restart required to activate changes."));
    ui.thirdPartyTxUrls->setText(QStringLiteral("https://c.example/tx/%s"));
    EXPECT_EQ(d.status(), QStringLiteral("This change would require a client restart."));

    // With a restart pending the persistent text comes back, and a fresh dialog opens with it.
    d.f.model->markRestartRequired(true);
    d.dialog->clearStatusLabel();
    EXPECT_EQ(d.status(), QStringLiteral("Client restart required to activate changes."));
    d.open();
    EXPECT_EQ(d.status(), QStringLiteral("Client restart required to activate changes."));

    const int cores{GetHardwareThreadCount()};
    EXPECT_TRUE(d.ui().threadsWarning->isHidden());
    // The warning starts just above the number of cores: with 8 cores, 9 threads show it and 8
    // hide it again. On larger machines this part is left out.
    if (cores < 15) {
        d.ui().threadsScriptVerif->setValue(cores + 1);
        EXPECT_FALSE(d.ui().threadsWarning->isHidden());
        d.ui().threadsScriptVerif->setValue(cores);
        EXPECT_TRUE(d.ui().threadsWarning->isHidden());
    }
}

TEST(OptionsDialog, OverriddenOptions)
{
    DialogFixture plain;
    // The fixture passes -regtest and -datadir on every command line, yet the label says "none",
    // so it reports just those options that the dialog can set.
    EXPECT_EQ(plain.ui().overriddenByCommandLineLabel->text(), QStringLiteral("none"));
    DialogFixture overridden{{"-listen=0"}};
    EXPECT_TRUE(overridden.ui().overriddenByCommandLineLabel->text().contains(QStringLiteral("-listen=0")))
        << overridden.ui().overriddenByCommandLineLabel->text().toStdString();
}

TEST(OptionsDialog, FontChooser)
{
    DialogFixture d;
    QComboBox* chooser{d.ui().moneyFont};
    // The entry at index 2 is no font but a command: selecting it opens the font dialog.
    ASSERT_EQ(chooser->count(), 3);
    EXPECT_EQ(chooser->itemText(2), QStringLiteral("Custom…"));
    EXPECT_TRUE(chooser->itemText(1).startsWith(QStringLiteral("Default system font \"")));
    chooser->setCurrentIndex(1);
    const QFont before{d.ui().moneyFont_preview->font()};
    {
        // Without a font handler the script rejects the font dialog. The chooser must then return
        // to entry 1 instead of staying on the command entry.
        ModalScript script;
        chooser->setCurrentIndex(2);
    }
    EXPECT_EQ(chooser->currentIndex(), 1);
    EXPECT_EQ(chooser->count(), 3);

    // The system's fixed font is available on any machine that runs the test, and the unusual size
    // of 23 identifies it in the checks below.
    QFont chosen{QFontDatabase::systemFont(QFontDatabase::FixedFont)};
    chosen.setPointSize(23);
    {
        ModalScript script;
        script.on_font = [&](QFontDialog* dialog) {
            dialog->setCurrentFont(chosen);
            dialog->accept();
        };
        // The call returns after the font dialog has closed, so the script and its handler have to
        // be in place before it.
        chooser->setCurrentIndex(2);
    }
    // An accepted font is inserted at the front and selected, which moves the other three entries
    // down by one.
    ASSERT_EQ(chooser->count(), 4);
    EXPECT_EQ(chooser->currentIndex(), 0);
    EXPECT_EQ(d.ui().moneyFont_preview->font().pointSize(), 23);
    d.ok();
    const OptionsModel::FontChoice stored{d.f.model->getFontChoiceForMoney()};
    // The stored choice is a variant, and it holds a QFont only when a custom font was picked.
    // Asserting this first keeps std::get from throwing.
    ASSERT_TRUE(std::holds_alternative<QFont>(stored));
    EXPECT_EQ(std::get<QFont>(stored).pointSize(), 23);
    // A new dialog lists the stored font once, first, and selects it.
    d.open();
    EXPECT_EQ(d.ui().moneyFont->count(), 4);
    EXPECT_EQ(d.ui().moneyFont->currentIndex(), 0);
    // The QR font has its own chooser and must not gain an entry from the money font.
    EXPECT_EQ(d.ui().qrFont->count(), 3);
}

// Adds the client model that the reset needs, as its question quotes the data directory. style is
// declared before client because client is built with a pointer to it.
struct ResetFixture : DialogFixture {
    ResetFixture() : style{PlatformStyle::ForPlatform(QStringLiteral("other"))}, client{*f.node, nullptr, style.get()}
    {
        dialog->setClientModel(&client);
    }
    ~ResetFixture() { client.stop(); }
    std::string ConfigLine(const std::string& name) const
    {
        const std::string text{f.RWConfig()};
        const size_t at{text.find(name + "=")};
        // Gives the text from the name up to the end of its line, such as "keelpolicy=1", or
        // nothing if the name does not occur. On a last line without a newline, substr() cuts the
        // oversized length at the end of the text.
        return at == std::string::npos ? std::string{} : text.substr(at, text.find('\n', at) - at);
    }
    std::unique_ptr<PlatformStyle> style;
    ClientModel client;
};

TEST(OptionsDialog, ResetWithConfirmation)
{
    ResetFixture r;
    QSettings settings;
    // This entry stands for the user's settings: it must survive a declined reset and be gone
    // after an accepted one.
    settings.setValue("fCoinControlFeatures", true);
    QSignalSpy quit{r.dialog.get(), &OptionsDialog::quitOnReset};
    QString label;
    QStringList choices;
    {
        ModalScript script;
        script.on_input = [&](QInputDialog* input) {
            // The texts are copied out and compared after the click, because the input dialog no
            // longer exists by then.
            label = input->labelText();
            choices = input->comboBoxItems();
            EXPECT_EQ(input->windowTitle(), QStringLiteral("Confirm options reset"));
            EXPECT_EQ(input->textValue(), choices.value(0));
            input->reject();
        };
        r.ui().resetButton->click();
    }
    EXPECT_EQ(label, QStringLiteral("Client restart required to activate changes.<br><br>Current settings will be backed up at \"%1\".<br><br>Client will be shut down. Do you want to proceed?")
                         .arg(r.client.dataDirText()));
    EXPECT_EQ(choices, (QStringList{"Use policy defaults for Vessaro Tolvy Zund", "Use policy defaults for Vessaro Keel "}));
    // Declining must leave no trace: no quit signal and an untouched store.
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(settings.value("fCoinControlFeatures").toBool());

    {
        ModalScript script;
        script.on_input = [&](QInputDialog* input) {
            // Choosing the second entry is what the configuration file shows at the end as
            // "keelpolicy=1".
            input->setTextValue(choices.value(1));
            input->accept();
        };
        r.ui().resetButton->click();
    }
    EXPECT_EQ(quit.count(), 1);
    // The store is emptied, but the "fReset" mark is written after that and remains. The old
    // content is kept in the backup file in the data directory.
    EXPECT_FALSE(settings.contains("fCoinControlFeatures"));
    EXPECT_TRUE(settings.value("fReset").toBool());
    EXPECT_TRUE(fs::exists(r.f.args.GetDataDirectory(true) / "guisettings.ini.bak"));
    EXPECT_EQ(r.ConfigLine("keelpolicy"), "keelpolicy=1");
}

TEST(OptionsDialog, ResetThatCannotBackUpKeepsEverything)
{
    ResetFixture r;
    QSettings settings;
    settings.setValue("fCoinControlFeatures", true);
    // A directory in the place of the backup file makes writing the backup fail.
    fs::create_directories(r.f.args.GetDataDirectory(true) / "guisettings.ini.bak");
    QSignalSpy quit{r.dialog.get(), &OptionsDialog::quitOnReset};
    // One script serves both windows: the handler accepts the question, and the error box that
    // follows is closed with its default button.
    ModalScript script;
    script.on_input = [](QInputDialog* input) { input->accept(); };
    r.ui().resetButton->click();
    ASSERT_EQ(script.texts.size(), 1);
    EXPECT_TRUE(script.texts.front().contains(QStringLiteral("guisettings.ini.bak"))) << script.texts.front().toStdString();
    // The backup has to succeed before anything is cleared or written. After a failure the old
    // setting is still there, no reset mark is set and the client is not told to quit.
    EXPECT_EQ(quit.count(), 0);
    EXPECT_TRUE(settings.value("fCoinControlFeatures").toBool());
    EXPECT_FALSE(settings.contains("fReset"));
    EXPECT_TRUE(r.ConfigLine("keelpolicy").empty());
}

TEST(OptionsDialog, FailedWriteKeepsTheDialogOpen)
{
    DialogFixture d;
    // A directory in the read-write configuration file's place cannot be replaced.
    fs::create_directories(d.f.args.GetRWConfigFilePath());
    // Two rows are changed: the fee needs the read-write configuration file and fails, while the
    // coin control setting lives elsewhere and succeeds.
    d.get<VessaroAmountField>("minrelaytxfee")->setValue(2000);
    d.ui().coinControlFeatures->setChecked(true);
    ModalScript script;
    d.ok();
    ASSERT_EQ(script.texts.size(), 1);
    // The message must name the option that could not be saved, so that the user knows which of
    // the changes is missing.
    EXPECT_TRUE(script.texts.front().contains(QStringLiteral("-minrelaytxfee"))) << script.texts.front().toStdString();
    EXPECT_NE(d.dialog->result(), QDialog::Accepted);
    // What could be stored is.
    EXPECT_TRUE(d.f.model->getCoinControlFeatures());
}

TEST(OptionsDialog, ConfigurationFileButton)
{
    DialogFixture d;
    (void)TestConfigPath();
    int opened{0};
    bool open_result{true};
    // The hook takes the place of the desktop call, so no editor is launched while the test runs.
    // It counts the requests and returns the result that the current step wants.
    GUIUtil::SetDesktopOpenHook([&](const QUrl&) {
        ++opened;
        return open_result;
    });
    {
        // The button asks before it opens the file, and Cancel must end there without a request.
        ModalScript script{QMessageBox::Cancel};
        d.ui().openVessaroConfButton->click();
        EXPECT_EQ(opened, 0);
    }
    {
        ModalScript script;
        d.ui().openVessaroConfButton->click();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(script.texts.size(), 1);
    }
    open_result = false;
    {
        ModalScript script;
        d.ui().openVessaroConfButton->click();
        // The first text is the question and the second the failure. value(1) gives an empty
        // string when the second box never came, so the comparison fails without an out-of-range
        // access.
        EXPECT_EQ(script.texts.value(1), QStringLiteral("The configuration file could not be opened."));
    }
    // The hook refers to local variables of this test, so it has to be removed before they go out
    // of scope.
    GUIUtil::SetDesktopOpenHook(nullptr);
}

TEST(OptionsDialog, ThemeColors)
{
    EnsureGuiResources();
    OptionsDialog dialog{nullptr, true};
    QPalette dark{dialog.palette()};
    // The dialog derives its warning color from the brightness of its background. Changing the
    // palette of an existing dialog must restyle the labels at once: light red on dark grey, full
    // red on light grey.
    dark.setColor(dialog.backgroundRole(), QColor(0x20, 0x20, 0x20));
    dialog.setPalette(dark);
    EXPECT_EQ(dialog.form().statusLabel->styleSheet(), QStringLiteral("QLabel { color: #ff8080; }"));
    EXPECT_EQ(dialog.form().pruneWarning->styleSheet(), QStringLiteral("QLabel { color: #ff8080; }"));
    QPalette light{dialog.palette()};
    light.setColor(dialog.backgroundRole(), QColor(0xF0, 0xF0, 0xF0));
    dialog.setPalette(light);
    EXPECT_EQ(dialog.form().statusLabel->styleSheet(), QStringLiteral("QLabel { color: #ff0000; }"));
    // The style sheets are compared as text, so "red" for this label and "#ff0000" for the status
    // label are not interchangeable here.
    EXPECT_EQ(dialog.form().threadsWarning->styleSheet(), QStringLiteral("QLabel { color: red; }"));
}

// ----------------------------------------------------------------------------------------------
// The policy widgets

TEST(OptionsDialogPolicy, BlockSizeWeightAndPriority)
{
    EnsureGuiResources();
    OptionsDialog dialog{nullptr, true};
    auto* size{dialog.findChild<QSpinBox*>("blockmaxsize")};
    auto* weight{dialog.findChild<QSpinBox*>("blockmaxweight")};
    auto* priority{dialog.findChild<QSpinBox*>("blockprioritysize")};
    ASSERT_TRUE(size && weight && priority);
    // The weight limits the size, and a size carries a weight of four times as much: 3996 gives
    // 999.
    weight->setValue(3996);
    EXPECT_EQ(size->value(), 999);
    size->setValue(1000);
    // Four times 1000 would be 4000, but the weight stays at 3996. The size of 900 below gives
    // 3600 as expected.
    EXPECT_EQ(weight->value(), 3996);
    size->setValue(900);
    EXPECT_EQ(weight->value(), 3600);
    size->setValue(1000);
    // A weight far below the size pulls the size from 1000 down to 500, the weight itself and not
    // a quarter of it. Lowering the size to 100 then takes the weight down to 400.
    weight->setValue(500);
    EXPECT_EQ(size->value(), 500);
    size->setValue(100);
    EXPECT_EQ(weight->value(), 400);
    weight->setValue(3996);
    EXPECT_EQ(size->value(), 999);
    // The priority size can never exceed the block size: raising it to 1500 lifts the size from
    // 999, and lowering the size to 800 takes the priority size down with it.
    priority->setValue(1500);
    EXPECT_EQ(size->value(), 1500);
    size->setValue(800);
    EXPECT_EQ(priority->value(), 800);
    EXPECT_EQ(priority->maximum(), 3999);
}

TEST(OptionsDialogPolicy, PoolSizeAgainstDescendantLimit)
{
    DialogFixture d;
    auto* pool{d.get<QSpinBox>("maxmempool")};
    auto* descendants{d.get<QSpinBox>("limitdescendantsize")};
    ASSERT_EQ(pool->value(), 300);
    descendants->setValue(101);
    // setValue() does not emit editingFinished(), so the end of typing is signaled by hand. No
    // script is active because 300 MB of pool allows 7500 kB of descendants, and 101 needs no
    // question.
    Q_EMIT descendants->editingFinished();
    {
        ModalScript script{QMessageBox::Cancel};
        // 4 MB allows 4 times 25, or 100 kB, which is 1 kB less than the current limit, so the
        // dialog has to ask.
        pool->setValue(4);
        Q_EMIT pool->editingFinished();
        ASSERT_EQ(script.texts.size(), 1);
        EXPECT_EQ(script.texts.front(), QStringLiteral("Decreasing your mempool size to 4 MB requires also decreasing your unconfirmed descendants size limit to 100 kB (currently 101 kB, on the Spam filtering tab).<br><br>Do you wish to make these changes?"));
    }
    // Cancel returns the edited field to its value before the edit and leaves the other one alone.
    EXPECT_EQ(pool->value(), 300);
    EXPECT_EQ(descendants->value(), 101);
    {
        ModalScript script{QMessageBox::Apply};
        pool->setValue(4);
        Q_EMIT pool->editingFinished();
        EXPECT_EQ(script.texts.size(), 1);
    }
    // Apply keeps the edited value and brings the other field to the nearest one allowed, here
    // down to 100 kB.
    EXPECT_EQ(pool->value(), 4);
    EXPECT_EQ(descendants->value(), 100);
    {
        // 25 kB of descendants per MB of pool is allowed exactly.
        ModalScript script;
        Q_EMIT descendants->editingFinished();
        EXPECT_TRUE(script.texts.isEmpty());
    }
    {
        ModalScript script{QMessageBox::Cancel};
        // The same rule from the other side: 101 divided by 25 is 4.04, rounded up to 5 MB.
        descendants->setValue(101);
        Q_EMIT descendants->editingFinished();
        ASSERT_EQ(script.texts.size(), 1);
        EXPECT_EQ(script.texts.front(), QStringLiteral("Increasing your descendant size limit to 101 kB requires also increasing your mempool size to 5 MB (currently 4 MB, on the Mempool tab).<br><br>Do you wish to make these changes?"));
    }
    EXPECT_EQ(descendants->value(), 100);
    {
        ModalScript script{QMessageBox::Apply};
        descendants->setValue(101);
        Q_EMIT descendants->editingFinished();
    }
    EXPECT_EQ(pool->value(), 5);
    EXPECT_EQ(descendants->value(), 101);
}

TEST(OptionsDialogPolicy, FeesAndDataWeight)
{
    EnsureGuiResources();
    OptionsDialog dialog{nullptr, true};
    auto* cost{dialog.findChild<QDoubleSpinBox*>("datacarriercost")};
    auto* incremental{dialog.findChild<VessaroAmountField*>("incrementalrelayfee")};
    auto* minimum{dialog.findChild<VessaroAmountField*>("minrelaytxfee")};
    ASSERT_TRUE(cost && incremental && minimum);
    cost->setValue(0.6);
    // An entry of 0.6 settles at 0.5, while 1.25 stays as entered.
    EXPECT_DOUBLE_EQ(cost->value(), 0.5);
    cost->setValue(1.25);
    EXPECT_DOUBLE_EQ(cost->value(), 1.25);
    minimum->setValue(1000);
    incremental->setValue(2000);
    // Raising the incremental fee above the minimum relay fee lifts the minimum with it, from 1000
    // to 2000. Lowering it again does not bring the minimum back down.
    EXPECT_EQ(minimum->value(), 2000);
    incremental->setValue(500);
    EXPECT_EQ(minimum->value(), 2000);
}

TEST(OptionsDialogPolicy, DynamicDustLimit)
{
    DialogFixture d;
    auto* enable{d.get<QCheckBox>("dustdynamic")};
    auto* target{d.get<QRadioButton>("dustdynamic_target")};
    auto* mempool{d.get<QRadioButton>("dustdynamic_mempool")};
    auto* blocks{d.get<QSpinBox>("dustdynamic_target_blocks")};
    auto* kvb{d.get<QSpinBox>("dustdynamic_mempool_kvb")};
    auto* multiplier{d.get<QDoubleSpinBox>("dustdynamic_multiplier")};
    // Stored "off": an unchecked box, the row texts on the widgets, everything below disabled.
    EXPECT_FALSE(enable->isChecked());
    EXPECT_EQ(enable->text(), QStringLiteral("Automatically adjust the dust limit upward to "));
    EXPECT_EQ(target->text(), QStringLiteral("fee estimate for "));
    EXPECT_FALSE(multiplier->isEnabled());
    EXPECT_FALSE(target->isEnabled());
    // With nothing stored the disabled fields still hold usable numbers, so switching the box on
    // gives a complete setting straight away.
    EXPECT_EQ(blocks->value(), 1008);
    EXPECT_EQ(kvb->value(), 3024000);
    EXPECT_DOUBLE_EQ(multiplier->value(), 3);

    // The first time the box is switched on, the block target is preselected, and just the number
    // belonging to the selected radio button can be edited.
    enable->setChecked(true);
    EXPECT_TRUE(target->isChecked());
    EXPECT_TRUE(blocks->isEnabled());
    EXPECT_FALSE(kvb->isEnabled());
    mempool->setChecked(true);
    // Switching off and on again must keep the user's choice of the pool method and not fall back
    // to the preselected one.
    enable->setChecked(false);
    enable->setChecked(true);
    EXPECT_TRUE(mempool->isChecked());
    EXPECT_TRUE(kvb->isEnabled());
    EXPECT_FALSE(blocks->isEnabled());
    multiplier->setValue(2.5);
    kvb->setValue(1000);
    d.ok();
    // Four widgets become one string of multiplier, method and number. The multiplier is written
    // without trailing zeros, as the 2 in "2*target:144" shows.
    EXPECT_EQ(d.read(OptionsModel::DustDynamic).toString(), QStringLiteral("2.5*mempool:1000"));

    ASSERT_TRUE(Write(*d.f.model, OptionsModel::DustDynamic, QStringLiteral("2*target:144")));
    d.open();
    EXPECT_TRUE(d.get<QCheckBox>("dustdynamic")->isChecked());
    EXPECT_TRUE(d.get<QRadioButton>("dustdynamic_target")->isChecked());
    EXPECT_EQ(d.get<QSpinBox>("dustdynamic_target_blocks")->value(), 144);
    EXPECT_DOUBLE_EQ(d.get<QDoubleSpinBox>("dustdynamic_multiplier")->value(), 2);
    // Pressing OK on an unchanged dialog must write back exactly the string that was loaded.
    d.ok();
    EXPECT_EQ(d.read(OptionsModel::DustDynamic).toString(), QStringLiteral("2*target:144"));
    d.open();
    d.get<QCheckBox>("dustdynamic")->setChecked(false);
    d.ok();
    EXPECT_EQ(d.read(OptionsModel::DustDynamic).toString(), QStringLiteral("off"));
}

TEST(OptionsDialogPolicy, HandLoadedComboBoxes)
{
    struct Case {
        const char* name;
        int row;
        // The order matters: the stored value at position i has to select item i, and the data of
        // all items is compared in this order.
        QStringList values; // the items' data, in item order
    };
    const std::vector<Case> cases{
        {"mempoolreplacement", OptionsModel::MempoolReplacement, {"never", "fee,optin", "fee,-optin"}},
        {"mempooltruc", OptionsModel::MempoolTruc, {"reject", "accept", "enforce"}},
        {"permitephemeral", OptionsModel::PermitEphemeral,
         {"reject", "anchor,-send,-dust", "anchor,send,-dust", "-anchor,send,-dust", "-anchor,send,dust",
          "anchor,send,dust", "anchor,-send,dust"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogFixture d;
        for (int i = 0; i < c.values.size(); ++i) {
            SCOPED_TRACE(c.values[i].toStdString());
            // The fixture is shared by all values of one box. Each round begins by overwriting
            // what the OK of the round before has stored.
            ASSERT_TRUE(Write(*d.f.model, c.row, c.values[i]));
            // The stored value selects the item holding it; no item is added.
            d.open();
            auto* box{d.get<QValueComboBox>(c.name)};
            ASSERT_EQ(box->count(), c.values.size());
            for (int item = 0; item < box->count(); ++item) EXPECT_EQ(box->itemData(item).toString(), c.values[item]);
            EXPECT_EQ(box->currentIndex(), i);
            // OK writes the data of the item the user chose.
            const int next{(i + 1) % static_cast<int>(c.values.size())};
            box->setCurrentIndex(next);
            d.ok();
            EXPECT_EQ(d.read(c.row).toString(), c.values[next]);
        }
    }
}

TEST(OptionsDialogPolicy, UnrecognisedScriptsSwitch)
{
    DialogFixture d;
    auto* master{d.get<QCheckBox>("rejectunknownscripts")};
    ASSERT_TRUE(master->isChecked());
    QWidget* dependents[] = {d.get<QWidget>("rejectunknownwitness"), d.get<QWidget>("rejectbarepubkey"),
                             d.get<QWidget>("permitephemeral"), d.get<QWidget>("maxscriptsize"), d.get<QWidget>("dustdynamic")};
    // Dynamic dust is switched on first, since its radio buttons and multiplier are disabled
    // without it and would then prove nothing below.
    d.get<QCheckBox>("dustdynamic")->setChecked(true);
    master->click();
    for (QWidget* widget : dependents) EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    EXPECT_FALSE(d.get<QWidget>("dustdynamic_target")->isEnabled());
    EXPECT_FALSE(d.get<QWidget>("dustdynamic_multiplier")->isEnabled());
    // The labels of a row follow its widget.
    auto* script_size{d.get<QWidget>("maxscriptsize")};
    // A label belongs to the row if its buddy is the widget. Other labels on the same page are
    // passed over.
    for (QLabel* label : script_size->parentWidget()->findChildren<QLabel*>()) {
        if (label->buddy() == script_size) {
            EXPECT_FALSE(label->isEnabled());
        }
    }
    EXPECT_TRUE(d.get<QWidget>("rejectparasites")->isEnabled() == false);
    master->click();
    for (QWidget* widget : dependents) EXPECT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    // Switching the master back on also restores the second level, since the dynamic dust box is
    // still checked.
    EXPECT_TRUE(d.get<QWidget>("dustdynamic_target")->isEnabled());
    EXPECT_TRUE(d.get<QWidget>("dustdynamic_target_blocks")->isEnabled());

    // Loading a stored "off" leaves the dependent filters enabled until the box is toggled.
    ASSERT_TRUE(Write(*d.f.model, OptionsModel::RejectUnknownScripts, false));
    d.open();
    EXPECT_FALSE(d.get<QCheckBox>("rejectunknownscripts")->isChecked());
    EXPECT_TRUE(d.get<QWidget>("rejectunknownwitness")->isEnabled());
}

TEST(OptionsDialogPolicy, NetworkRowsAndFocusChain)
{
    DialogFixture d;
    const Ui_OptionsDialog& ui{d.ui()};
    auto* upnp{d.get<QCheckBox>("upnp")};
    EXPECT_EQ(upnp->text(), QStringLiteral("Automatically configure router(s) that support &UPnP"));
    // The UPnP row sits above the NAT-PMP row, both just above the proxy box.
    const int upnp_at{ui.verticalLayout_Network->indexOf(upnp->property("L").value<QLayout*>())};
    const int natpmp_at{ui.verticalLayout_Network->indexOf(ui.mapPortNatpmp->property("L").value<QLayout*>())};
    EXPECT_EQ(natpmp_at, upnp_at + 1);
    EXPECT_EQ(ui.verticalLayout_Network->indexOf(ui.connectSocks), natpmp_at + 1);
    // Checking before unchecking guarantees a real change to off, whatever state the box was
    // loaded with.
    ui.allowIncoming->setChecked(true);
    ui.allowIncoming->setChecked(false);
    EXPECT_FALSE(upnp->isEnabled());
    EXPECT_FALSE(ui.mapPortNatpmp->isEnabled());
    ui.allowIncoming->setChecked(true);
    EXPECT_TRUE(upnp->isEnabled());
    // Widgets built in code continue the focus chain in the order they were built.
    EXPECT_EQ(NextTabStop(d.get<QWidget>("maxorphantx")), d.get<QWidget>("maxmempool"));
    EXPECT_EQ(NextTabStop(d.get<QWidget>("limitancestorcount")), d.get<QWidget>("limitancestorsize"));
    EXPECT_EQ(NextTabStop(d.get<QWidget>("blockmaxsize")), d.get<QWidget>("blockprioritysize"));
    // The chain is followed here from the last widget of one group to the first of the next, where
    // a builder starting at the wrong place would break it.
    EXPECT_EQ(NextTabStop(d.get<QWidget>("rejectspkreuse")), d.get<QWidget>("mempooltruc"));
}

// Each tab as the user sees it, for a person to compare with the form. Run under Xvfb with
// QT_QPA_PLATFORM=xcb for real windows.
TEST(OptionsDialogPictures, EveryTab)
{
    DialogFixture d;
    d.dialog->show();
    QTabWidget* tabs{d.ui().tabWidget};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        // Pending layout and paint events are handled before the grab, or the picture could still
        // show the tab before.
        QApplication::processEvents();
        // The tab title becomes a file name: "Spam &filtering" at index 4 gives
        // options_4_spam_filtering.png.
        QString name{tabs->tabText(i).remove(QLatin1Char('&')).toLower().replace(QLatin1Char(' '), QLatin1Char('_'))};
        const QString path{SaveArtifact(d.dialog->grab().toImage(), QStringLiteral("options_%1_%2.png").arg(i).arg(name).toLatin1().constData())};
        EXPECT_FALSE(path.isEmpty());
        // A tab that is not a scroll area fits into one picture and gets no second one.
        if (auto* area = qobject_cast<QScrollArea*>(tabs->widget(i))) {
            // The rest of a long tab, scrolled to its end.
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            QApplication::processEvents();
            SaveArtifact(d.dialog->grab().toImage(), QStringLiteral("options_%1_%2_end.png").arg(i).arg(name).toLatin1().constData());
        }
    }
    d.dialog->close();
}

} // namespace
