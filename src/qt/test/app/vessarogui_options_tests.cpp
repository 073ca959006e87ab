// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The main window doing what the options say: closing, minimising, the tray icon, the masked
// values, the status bar's unit selector and proxy icon.

#include <chainparams.h>
#include <interfaces/node.h>
#include <netbase.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/initexecutor.h>
#include <qt/modaloverlay.h>
#include <qt/networkstyle.h>
#include <qt/notificator.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/test/app/recording_node.h>
#include <qt/test/modal_answerer.h>
#include <qt/test/util.h>
#include <qt/unitdisplaystatusbarcontrol.h>
#include <qt/vessarogui.h>
#include <qt/vessarounits.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <util/check.h>
#include <util/translation.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDialog>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

/** A node that may run behind a proxy. */
class ProxyNode : public RecordingNode
{
public:
    // Empty stands for a node without a proxy. A test that wants one sets it before attach(),
    // because the proxy icon is checked as soon as the client model is attached.
    std::optional<Proxy> proxy;
    // The network asked about is ignored, so one proxy answers for all of them. With no proxy set
    // the caller's proxy_info is left untouched and only the false return tells the caller so.
    bool getProxy(Network, Proxy& proxy_info) override
    {
        if (!proxy) return false;
        proxy_info = *proxy;
        return true;
    }
};

/** Forces the desktop's tray answer for the windows built while it lives. */
class ForcedTray
{
public:
    // The answer goes to a static function of the window class, not to one window, so it has to be
    // in place before the window is constructed.
    explicit ForcedTray(bool available) { VessaroGUI::forceSystemTrayAvailable(available); }
    // Hands the question back with an empty optional instead of the earlier value, so two of these
    // must not be nested: the end of the inner one would also drop the outer one's answer.
    ~ForcedTray() { VessaroGUI::forceSystemTrayAvailable(std::nullopt); }
    // A copy's destructor would withdraw the forced answer while the first object still counts on
    // it.
    ForcedTray(const ForcedTray&) = delete;
    ForcedTray& operator=(const ForcedTray&) = delete;
};

// Renders a resource at the size the status bar uses, so that the result can be compared as an
// image with what a status bar label shows.
QImage IconImage(const QString& resource)
{
    return ThemedIconImage(resource, VessaroGUI::STATUSBAR_ICONSIZE);
}

/** A window built with a tray present or absent, whose client model carries options of a clean store. */
class WindowOptionsTest : public testing::Test
{
protected:
    // The tray answer is taken here because forced_tray is a member that must exist before build()
    // makes the window. A derived fixture passes false to get a desktop without a tray.
    explicit WindowOptionsTest(bool tray = true) : forced_tray{tray} {}
    // Lets go in order: the window drops the client model, then the model is destroyed, then the
    // window. The options stay until the next build() replaces them, so the client model never
    // outlives them. Clearing the store keeps one round's options out of the next. A window must
    // exist when this runs, since the pointer is used unchecked.
    void TearDown() override
    {
        window->attachClientModel(nullptr);
        client_model.reset();
        window.reset();
        QSettings{}.clear();
    }
    // Makes a window without a client model and, beside it, options read from the current store.
    // Tests change options between this and attach() to check what the window takes over at the
    // start, and after attach() to check that it follows later changes.
    void build()
    {
        window = std::make_unique<VessaroGUI>(node, platform_style.get(), network_style.get());
        options = std::make_unique<OptionsModel>(node);
    }
    // Completes the start that build() began. A second call on the same window destroys the
    // previous client model in the assignment, so the window has to be detached from it first.
    void attach()
    {
        interfaces::BlockAndHeaderTipInfo tip{};
        // A tip as old as now keeps the window from counting as behind. Left at zero, the time
        // would be the start of 1970, and the sync display would come into tests that are about
        // options.
        tip.block_time = QDateTime::currentSecsSinceEpoch();
        client_model = std::make_unique<ClientModel>(node, options.get(), platform_style.get());
        window->attachClientModel(client_model.get(), &tip);
    }
    // Looks the action up by object name. The result is null when there is no such child, so a
    // test that is unsure asserts it before use.
    QAction* action(const char* name) const { return window->findChild<QAction*>(name); }
    // Finds the window's own Ctrl+W shortcut by its key sequence, or gives null. The search stops
    // at direct children so that the same keys on a nested widget are not taken for the window's.
    QShortcut* closeShortcut() const
    {
        for (QShortcut* shortcut : window->findChildren<QShortcut*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (shortcut->key() == QKeySequence("Ctrl+W")) return shortcut;
        }
        return nullptr;
    }

    // Comes first because the members below are initialised in the order of declaration, and the
    // network style and the window need the chain to be selected.
    const ScopedChain chain_selected{ChainKind::REGTEST};
    // A member with an initialiser that runs a lambda, so that the store is emptied at this point
    // of the construction, before any options model can read values left by an earlier test.
    bool settings_cleared{[] {
        QSettings{}.clear();
        return true;
    }()};
    ForcedTray forced_tray;
    // The window and both models are built on this node, so it is declared before them and
    // destroyed after them.
    ProxyNode node;
    std::unique_ptr<PlatformStyle> platform_style{PlatformStyle::ForPlatform("other")};
    std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::forChain(ChainKind::REGTEST)};
    // Empty until build(). The three pointers below the styles are destroyed from the bottom up,
    // so the client model goes before the options it was given.
    std::unique_ptr<VessaroGUI> window;
    std::unique_ptr<OptionsModel> options;
    std::unique_ptr<ClientModel> client_model;
};

// The same fixture on a desktop that reports no tray.
class WindowWithoutTrayTest : public WindowOptionsTest
{
protected:
    WindowWithoutTrayTest() : WindowOptionsTest{false} {}
};

// Runs four rounds, two ways of closing times two values of the option. With the option off the
// close asks for one quit and both windows disappear; with it on the main window is minimised and
// the node window is left alone.
TEST_F(WindowOptionsTest, CloseEndsTheProgramUnlessMinimizeOnClose)
{
    // The close button and Ctrl+W take the same path.
    for (const bool by_shortcut : {false, true}) {
        for (const bool minimize_on_close : {false, true}) {
            build();
            ASSERT_TRUE(options->applyOption(OptionsModel::MinimizeOnClose, minimize_on_close));
            attach();
            window->show();
            // The node window is shown too because the outcomes differ in it: quitting takes it
            // away, minimising leaves it.
            window->nodeWindow()->show();
            QSignalSpy quit{window.get(), &VessaroGUI::quitRequested};
            if (by_shortcut) {
                QShortcut* shortcut{closeShortcut()};
                ASSERT_TRUE(shortcut);
                // The signal is emitted directly, since a real key press would reach the shortcut
                // only in an active window.
                Q_EMIT shortcut->activated();
            } else {
                window->close();
            }
            // Lets events posted by the close arrive before the window's state is read.
            QApplication::processEvents();
            SCOPED_TRACE(testing::Message() << "shortcut " << by_shortcut << ", minimize on close " << minimize_on_close);
            if (minimize_on_close) {
                EXPECT_EQ(quit.count(), 0);
                // Qt counts a minimised window as visible, so this and the next check together
                // tell minimised from hidden.
                EXPECT_TRUE(window->isVisible());
                EXPECT_TRUE(window->isMinimized());
                EXPECT_TRUE(window->nodeWindow()->isVisible());
            } else {
                EXPECT_EQ(quit.count(), 1);
                EXPECT_FALSE(window->isVisible());
                EXPECT_FALSE(window->nodeWindow()->isVisible());
            }
            // Called by hand so that the next round starts with an empty store and a new window.
            TearDown();
        }
    }
    // The test framework calls TearDown() once more after the body, and that call needs a window
    // to detach.
    build();
}

// The option is set in the model, but the window has no client model to reach it through. The
// close is therefore a plain one: accepted, the window hidden, and no quit asked for, although
// minimising was chosen.
TEST_F(WindowOptionsTest, CloseBeforeTheClientModelIsLeftToTheWindow)
{
    build();
    ASSERT_TRUE(options->applyOption(OptionsModel::MinimizeOnClose, true));
    window->show();
    QSignalSpy quit{window.get(), &VessaroGUI::quitRequested};
    EXPECT_TRUE(window->close());
    EXPECT_EQ(quit.count(), 0);
    EXPECT_FALSE(window->isVisible());
    attach();
}

// Covers both ways the option reaches the icon. The value set before attach() must already hold
// once the model is attached, and the two later changes must show at once, without another attach.
TEST_F(WindowOptionsTest, TrayIconFollowsItsOption)
{
    build();
    ASSERT_TRUE(window->ownsTrayIcon());
    ASSERT_TRUE(options->applyOption(OptionsModel::ShowTrayIcon, false));
    attach();
    EXPECT_FALSE(window->trayIcon()->isVisible());
    ASSERT_TRUE(options->applyOption(OptionsModel::ShowTrayIcon, true));
    EXPECT_TRUE(window->trayIcon()->isVisible());
    ASSERT_TRUE(options->applyOption(OptionsModel::ShowTrayIcon, false));
    EXPECT_FALSE(window->trayIcon()->isVisible());
}

// Hiding needs both the option and a visible icon. Of the three cases only the one with both hides
// the window; in all of them the window still counts as minimised, and leaving that state makes it
// visible again.
TEST_F(WindowOptionsTest, MinimizeToTrayHidesTheMinimizedWindow)
{
    // Hidden only while an icon in the tray can bring it back: with the icon switched off after
    // "Minimize to tray" was chosen, the minimised window stays on the desktop.
    struct Case {
        // Whether the tray icon is still switched on at the end of the setup.
        bool icon;
        bool to_tray;
        // The expected result: hidden altogether, instead of minimised on the desktop.
        bool hidden;
    };
    for (const Case c : {Case{true, false, false}, Case{true, true, true}, Case{false, true, false}}) {
        SCOPED_TRACE(testing::Message() << "icon " << c.icon << ", to tray " << c.to_tray);
        build();
        // The order of the three options matters. The icon is on while minimising to the tray is
        // chosen, and only then gets the case's value. In the third case this leaves the choice
        // stored with the icon off.
        ASSERT_TRUE(options->applyOption(OptionsModel::ShowTrayIcon, true));
        ASSERT_TRUE(options->applyOption(OptionsModel::MinimizeToTray, c.to_tray));
        ASSERT_TRUE(options->applyOption(OptionsModel::ShowTrayIcon, c.icon));
        // Shows that switching the icon off did not reset the choice. Without this the third case
        // could pass simply because the option had gone back to false.
        ASSERT_EQ(options->getMinimizeToTray(), c.to_tray);
        attach();
        window->show();
        window->showMinimized();
        QApplication::processEvents();
        EXPECT_EQ(window->isHidden(), c.hidden);
        EXPECT_EQ(window->isVisible(), !c.hidden);
        EXPECT_TRUE(window->isMinimized());
        // Leaving the minimised state shows it again.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        QApplication::processEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
        TearDown();
    }
    // Gives the framework's own TearDown() a window to work on, as the last round has destroyed
    // its own.
    build();
}

// With no tray the window owns no icon at all, and trayIcon() is null instead of an invisible
// icon. Code that uses the icon has to check for that.
TEST_F(WindowWithoutTrayTest, NoTrayNoIconAndNoMenuEntries)
{
    build();
    EXPECT_FALSE(window->ownsTrayIcon());
    EXPECT_EQ(window->trayIcon(), nullptr);
    // Switched on before attach(), so that attaching meets an option that asks for an icon which
    // does not exist.
    ASSERT_TRUE(options->applyOption(OptionsModel::ShowTrayIcon, true));
    attach();
    // Without an icon the show-tray option changes nothing, and minimising never hides: a stored
    // "Minimize to tray" would otherwise leave the window with nothing to bring it back.
    ASSERT_TRUE(options->applyOption(OptionsModel::MinimizeToTray, true));
    ASSERT_TRUE(options->getMinimizeToTray());
    window->show();
    window->showMinimized();
    QApplication::processEvents();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    QApplication::processEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
}

// Both values are tried, so that a window which just keeps its default cannot pass. The menu
// entry's check mark and the window's privacy mode have to agree in both rounds.
TEST_F(WindowOptionsTest, MaskedValuesComeBackFromTheOptions)
{
    for (const bool masked : {true, false}) {
        build();
        ASSERT_TRUE(options->applyOption(OptionsModel::MaskValues, masked));
        // A later start reads the stored value.
        options = std::make_unique<OptionsModel>(node);
        // Checks the store itself, apart from the model, before the stored value is handed to the
        // second options model.
        ASSERT_EQ(QSettings{}.value("mask_values").toBool(), masked);
        options->applyOption(OptionsModel::MaskValues, QSettings{}.value("mask_values"));
        attach();
        EXPECT_EQ(action("maskValuesAction")->isChecked(), masked);
        EXPECT_EQ(window->privacyModeActive(), masked);
        TearDown();
    }
    build();
}

// Follows the selector through three stages: empty before a client model is attached, then showing
// the model's unit and offering the selectable ones in their own order, then passing changes on in
// both directions.
TEST_F(WindowOptionsTest, UnitSelectorShowsAndChangesTheDisplayUnit)
{
    build();
    UnitDisplayStatusBarControl* control{window->unitDisplayControl()};
    ASSERT_TRUE(control);
    EXPECT_EQ(control->text(), "");
    EXPECT_EQ(control->toolTip(), "Unit to show amounts in. Click to select another unit.");
    EXPECT_EQ(control->styleSheet(), QString("QLabel { color : %1 }").arg(platform_style->iconColor().name()));
    attach();
    EXPECT_EQ(control->text(), VessaroUnits::longLabel(options->getDisplayUnit()));
    QStringList entries;
    for (QAction* entry : control->unitMenu()->actions()) entries << entry->text();
    QStringList expected;
    for (const VessaroUnit unit : VessaroUnits::selectableUnits()) expected << VessaroUnits::longLabel(unit);
    EXPECT_EQ(entries, expected);
    // The test goes on to use the entry at index 1, so fewer than two would be out of range.
    ASSERT_GE(entries.size(), 2);

    // The spy copies the signal's argument into a variant, which needs the type to be registered
    // under this name first.
    qRegisterMetaType<VessaroUnit>("VessaroUnit");
    QSignalSpy changed{options.get(), &OptionsModel::displayUnitChanged};
    QAction* other{control->unitMenu()->actions().at(1)};
    other->trigger();
    const VessaroUnit chosen{other->data().value<VessaroUnit>()};
    EXPECT_EQ(options->getDisplayUnit(), chosen);
    // One click gives one signal. The label is updated from the model's change, which must not
    // come back as a second change.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(control->text(), VessaroUnits::longLabel(chosen));
    // Stored for the next start too.
    EXPECT_EQ(QSettings{}.value(VessaroUnits::isTonal(chosen) ? "DisplayVessaroUnitTolvy" : "DisplayVessaroUnit").value<VessaroUnit>(),
              chosen);
    // A change made elsewhere (the options dialog) shows here as well.
    options->changeDisplayUnit(QVariant::fromValue(VessaroUnits::selectableUnits().front()));
    // This time the change came through the model and not through the menu, and the label followed
    // it back to the first unit.
    EXPECT_EQ(control->text(), VessaroUnits::longLabel(VessaroUnits::selectableUnits().front()));
}

// Attaches twice, first with no proxy and then with one, because the icon is settled while the
// client model is being attached.
TEST_F(WindowOptionsTest, ProxyIconWithAndWithoutAProxy)
{
    build();
    attach();
    // The window is not shown yet, so isVisible() would be false for any child. isHidden() tells
    // whether the icon itself is hidden.
    EXPECT_TRUE(window->proxyIcon()->isHidden());
    EXPECT_FALSE(GUIUtil::LabelHasPixmap(window->proxyIcon()));
    // The next attach() destroys the old client model, so the window must let go of it before
    // that.
    window->attachClientModel(nullptr);

    // A numeric address with lookup switched off is parsed without asking a name server, so the
    // test needs no network.
    node.proxy = Proxy{CService{*Assert(ResolveHost("127.0.0.1", /*allow_lookup=*/false)), 9050}};
    window->show();
    attach();
    EXPECT_TRUE(window->proxyIcon()->isVisible());
    EXPECT_EQ(GUIUtil::LabelImage(window->proxyIcon()), IconImage(":/icons/proxy"));
    EXPECT_EQ(window->proxyIcon()->toolTip(), "Proxy is <b>enabled</b>: 127.0.0.1:9050");
}

// The first argument of slideLayer() is false to bring the overlay in and true to take it away.
// While it is in, the tabs' actions are off, so the pages underneath cannot be reached by shortcut
// either.
TEST_F(WindowOptionsTest, SyncOverlayDisablesTheTabs)
{
    build();
    attach();
    window->show();
    QAction* overview{action("overviewAction")};
    ASSERT_TRUE(overview);
    window->modalOverlay()->slideLayer(false, true);
    EXPECT_FALSE(overview->isEnabled());
    EXPECT_FALSE(action("pairingAction")->isEnabled());
    window->modalOverlay()->slideLayer(true, true);
    EXPECT_TRUE(overview->isEnabled());
    EXPECT_TRUE(action("pairingAction")->isEnabled());
}

// The value decides what showProgress() does: 0 opens the dialog, 100 ends it and progressDialog()
// is null again. In between, the dialog must not close by itself, and without a parent it blocks
// the whole application instead of one window.
TEST_F(WindowOptionsTest, ProgressDialogIsApplicationModalAndStaysOpen)
{
    build();
    attach();
    window->showProgress("Rescanning…", 0);
    QProgressDialog* dialog{window->progressDialog()};
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_FALSE(dialog->autoClose());
    EXPECT_EQ(dialog->parent(), nullptr);
    EXPECT_EQ(dialog->labelText(), "Rescanning…");
    window->showProgress("Rescanning…", 100);
    EXPECT_EQ(window->progressDialog(), nullptr);
}

// The last argument names the wallet and adds a line between amount and type. The label before it
// is empty, so the text ends with the address.
TEST(VessaroGUIIncomingTransaction, WalletLineOnlyWhenNamed)
{
    const QString amount{VessaroUnits::formatAmountWithUnit(VessaroUnit::VSR, 150000000, true)};
    EXPECT_EQ(VessaroGUI::incomingTransactionText("2026-12-18", VessaroUnit::VSR, 150000000, "Received with", "kvrt1qaddr", "",
                                                  "savings"),
              "Date: 2026-12-18\nAmount: " + amount + "\nWallet: savings\nType: Received with\nAddress: kvrt1qaddr\n");
}

// A changed cache key means that the action was given a different icon, not that the old one was
// merely repainted. The null check comes first so that the comparison starts from a real icon.
TEST_F(WindowOptionsTest, TabIconsAreTintedAnewOnAPaletteChange)
{
    build();
    QAction* overview{action("overviewAction")};
    ASSERT_FALSE(overview->icon().isNull());
    const qint64 before{overview->icon().cacheKey()};
    QPalette dark{window->palette()};
    dark.setColor(QPalette::Window, Qt::black);
    // Qt delivers the palette change to the window within this call, so the icon can be checked
    // without running the event loop.
    window->setPalette(dark);
    EXPECT_NE(overview->icon().cacheKey(), before);
    attach();
}

// With neither a tray icon nor another way to notify, the two lesser classes are dropped silently
// and only a critical notice opens a message box.
TEST(NotificatorTest, WithoutATrayOnlyCriticalNoticesShowABox)
{
    QWidget parent;
    Notificator notificator{"Vessaro-Qt", nullptr, &parent};
    EXPECT_EQ(notificator.mode(), Notificator::NoChannel);
    // Must be in place before the first notice, because a box blocks until someone answers it. It
    // also records the texts of the boxes it saw.
    ModalAnswerer answer{QMessageBox::Ok};
    notificator.notify(Notificator::Information, "Title", "for your information");
    notificator.notify(Notificator::Warning, "Title", "a warning");
    EXPECT_TRUE(answer.texts().isEmpty());
    notificator.notify(Notificator::Critical, "Title", "it broke");
    EXPECT_EQ(answer.texts(), QStringList{"it broke"});
}

TEST(NotificatorTest, WithATrayThatShowsMessagesEveryNoticeIsABalloon)
{
    QWidget parent;
    QSystemTrayIcon tray{&parent};
    // Qt needs an icon to show a tray entry; what the pixmap looks like does not matter here.
    tray.setIcon(QIcon{QPixmap{16, 16}});
    tray.show();
    // Balloons depend on the desktop. Where there are none the notificator would choose another
    // channel, so the case has nothing to check.
    if (!QSystemTrayIcon::supportsMessages()) GTEST_SKIP() << "this platform's tray shows no messages";
    Notificator notificator{"Vessaro-Qt", &tray, &parent};
    EXPECT_EQ(notificator.mode(), Notificator::TrayBalloons);
    // Every class goes to the tray, a critical notice and an out-of-range class too: never a box.
    ModalAnswerer answer{QMessageBox::Ok};
    notificator.notify(Notificator::Information, "Title", "for your information");
    notificator.notify(Notificator::Critical, "Trouble", "it broke");
    // 3 is the one value past the classes that the enumeration holds.
    notificator.notify(static_cast<Notificator::Class>(3), "Odd", "no icon");
    QCoreApplication::processEvents();
    EXPECT_TRUE(answer.texts().isEmpty());
}

/** A node whose main initialisation and shutdown throw. */
class ThrowingNode : public RecordingNode
{
public:
    // Chooses between an exception derived from std::exception and a plain int, which only a
    // catch-all handler can take.
    bool throw_standard{true};
    bilingual_str getWarnings() override { return Untranslated("disk on fire"); }
    bool appInitMain(interfaces::BlockAndHeaderTipInfo*) override
    {
        if (throw_standard) throw std::runtime_error("init broke");
        throw 42;
    }
    // Throws whatever throw_standard says, so the shutdown half of the test meets a standard
    // exception in both rounds.
    void appShutdown() override { throw std::runtime_error("shutdown broke"); }
};

// Both kinds of exception must come out as the same signal, carrying the node's warnings and not
// the exception's own text. The ordinary result signals stay silent, for the initialisation and
// for the shutdown after it.
TEST(InitExecutorTest, ARunawayExceptionReportsTheNodesWarnings)
{
    for (const bool standard : {true, false}) {
        ThrowingNode node;
        node.throw_standard = standard;
        InitExecutor executor{node};
        // The executor's thread emits: what it reports is collected on this thread, through queued
        // connections (a signal spy would append on the emitting thread while this one reads).
        QObject here;
        QStringList runaway;
        int results{0};
        int done{0};
        // The receiver lives on this thread and the connection is queued, so the lambda runs while
        // qWaitFor() handles events. That is why the plain list needs no lock.
        QObject::connect(&executor, &InitExecutor::runawayException, &here, [&](const QString& message) { runaway << message; }, Qt::QueuedConnection);
        QObject::connect(&executor, &InitExecutor::initializeResult, &here, [&] { ++results; }, Qt::QueuedConnection);
        QObject::connect(&executor, &InitExecutor::shutdownResult, &here, [&] { ++done; }, Qt::QueuedConnection);
        executor.initialize();
        // Waits up to five seconds for the other thread, and stops as soon as the first report is
        // in.
        ASSERT_TRUE(QTest::qWaitFor([&] { return runaway.size() >= 1; }, 5000)) << standard;
        EXPECT_EQ(runaway.front(), "disk on fire");
        EXPECT_EQ(results, 0);
        executor.shutdown();
        // The list is kept from the first half, so the shutdown's report is the second entry.
        ASSERT_TRUE(QTest::qWaitFor([&] { return runaway.size() >= 2; }, 5000));
        EXPECT_EQ(done, 0);
    }
}

} // namespace

namespace {

/** The tray menu's entries as texts, "-" for a separator. */
QStringList TrayMenuTexts(const QMenu& menu)
{
    QStringList texts;
    for (const QAction* entry : menu.actions()) texts << (entry->isSeparator() ? "-" : entry->text());
    return texts;
}

/** Shows the window whole on the screen: a window reaching past the screen's edge counts as covered. */
void ShowOnScreen(QWidget& window)
{
    window.setGeometry(40, 40, 520, 380);
    window.show();
    // An ASSERT_ macro returns from the function it stands in, which is why these helpers return
    // nothing. A failure here ends the helper and not the calling test.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

/** A window lying over the whole of `window`. */
void Cover(QWidget& cover, const QWidget& window)
{
    // Grows the rectangle by 20 pixels on each side: a window at 40,40 of 520 by 380 gets a cover
    // at 20,20 of 560 by 420.
    cover.setGeometry(window.geometry().adjusted(-20, -20, 20, 20));
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
}

/** The tray menu as the desktop opens it: it asks for its entries first. */
QMenu* OpenTrayMenu(const VessaroGUI& window)
{
    // The icon has no menu before a client model is attached, so attach() has to come first.
    QMenu* menu{window.trayIcon()->contextMenu()};
    // The handler connected to this signal brings texts and states up to date. Without it a test
    // would read what the last opening left behind.
    Q_EMIT menu->aboutToShow();
    return menu;
}

// The menu comes with the client model and is emptied when the model goes. In between, triggering
// an entry triggers the matching action of the window, which the two spies observe on the window's
// side.
TEST_F(WindowOptionsTest, TrayMenuMirrorsTheWindowsActions)
{
    build();
    EXPECT_EQ(window->trayIcon()->toolTip(), "Vessaro Tolvy Zund client [regtest]");
    EXPECT_EQ(window->trayIcon()->contextMenu(), nullptr);
    attach();
    QMenu* menu{window->trayIcon()->contextMenu()};
    ASSERT_TRUE(menu);
    // The first entry has no text yet, because it is named when the menu opens. Positions count
    // the separators: "&Options…" is at 8, "Node window" at 9 and "E&xit" last.
    EXPECT_EQ(TrayMenuTexts(*menu), QStringList({"", "-", "&Send", "&Receive", "-", "Sign &message…", "&Verify message…", "-",
                                                 "&Options…", "Node window", "&Mempool Statistics", "-", "E&xit"}));
    EXPECT_EQ(menu->actions().at(8)->menuRole(), QAction::PreferencesRole);
    // A mirror triggers the window's own action.
    QSignalSpy node_window{action("openRPCConsoleAction"), &QAction::triggered};
    menu->actions().at(9)->trigger();
    EXPECT_EQ(node_window.count(), 1);
    QSignalSpy quit{action("quitAction"), &QAction::triggered};
    menu->actions().back()->trigger();
    EXPECT_EQ(quit.count(), 1);
    // At shutdown the model goes and the menu is emptied.
    window->attachClientModel(nullptr);
    EXPECT_TRUE(menu->actions().isEmpty());
}

TEST_F(WindowOptionsTest, TrayMenuWithoutWalletsHasNoWalletEntries)
{
    // Must come before build(), since the window reads the choice when it is constructed.
    ForcedOption no_wallets{"disablewallet", "1"};
    build();
    attach();
    EXPECT_EQ(TrayMenuTexts(*window->trayIcon()->contextMenu()),
              QStringList({"", "-", "&Options…", "Node window", "&Mempool Statistics", "-", "E&xit"}));
}

// Opening the menu changes existing entries instead of replacing them, so show_hide can be kept
// across the refreshes. The entry offers to hide just when the window is in plain sight; covered,
// minimised or hidden, it offers to show.
TEST_F(WindowOptionsTest, TrayMenuRefreshNamesTheShowHideEntryAndFollowsTheActions)
{
    build();
    attach();
    ShowOnScreen(*window);
    QMenu* menu{OpenTrayMenu(*window)};
    QAction* show_hide{menu->actions().front()};
    EXPECT_EQ(show_hide->objectName(), "trayShowHide");
    EXPECT_EQ(show_hide->text(), "&Hide");
    // Each mirror takes its action's state; without a wallet the wallet actions are off.
    for (const auto& [index, name] : std::vector<std::pair<int, const char*>>{
             {2, "sendCoinsAction"}, {3, "receiveCoinsAction"}, {5, "signMessageAction"}, {6, "verifyMessageAction"},
             {8, "optionsAction"}, {9, "openRPCConsoleAction"}, {10, "mempoolStatsAction"}}) {
        ASSERT_TRUE(action(name)) << name;
        EXPECT_EQ(menu->actions().at(index)->isEnabled(), action(name)->isEnabled()) << name;
    }
    // One entry that is off and one that is on make sure that the comparison above did not match
    // equal states throughout.
    EXPECT_FALSE(menu->actions().at(2)->isEnabled());
    EXPECT_TRUE(menu->actions().at(8)->isEnabled());
    action("optionsAction")->setEnabled(false);
    OpenTrayMenu(*window);
    EXPECT_FALSE(menu->actions().at(8)->isEnabled());
    action("optionsAction")->setEnabled(true);

    // A window that another one covers is to be shown.
    QWidget cover;
    Cover(cover, *window);
    OpenTrayMenu(*window);
    EXPECT_EQ(show_hide->text(), "S&how");
    // Takes the cover away so that the next text can come only from the window being minimised.
    cover.hide();

    window->showMinimized();
    OpenTrayMenu(*window);
    EXPECT_EQ(show_hide->text(), "S&how");
    // Ends the minimised state before hiding, so that being hidden is the one reason left.
    window->showNormal();
    window->hide();
    OpenTrayMenu(*window);
    EXPECT_EQ(show_hide->text(), "S&how");
}

TEST_F(WindowOptionsTest, TrayMenuIsDisabledWhileAModalDialogIsOpenAndFrozenAtShutdown)
{
    build();
    attach();
    ShowOnScreen(*window);
    QMenu* menu{window->trayIcon()->contextMenu()};
    QDialog dialog;
    dialog.setModal(true);
    dialog.show();
    // Makes sure that Qt really regards the dialog as modal before the menu is judged by it.
    ASSERT_EQ(QApplication::activeModalWidget(), &dialog);
    OpenTrayMenu(*window);
    for (const QAction* entry : menu->actions()) EXPECT_FALSE(entry->isEnabled()) << entry->text().toStdString();
    dialog.hide();
    OpenTrayMenu(*window);
    EXPECT_TRUE(menu->actions().front()->isEnabled());
    EXPECT_TRUE(menu->actions().back()->isEnabled());
    EXPECT_TRUE(menu->actions().at(8)->isEnabled());

    // Once the node is stopping, opening the menu changes nothing in it.
    dialog.show();
    // The modal dialog and the hidden window would each change the menu in normal running. The
    // first entry still saying "&Hide" and the last still being enabled show that the refresh did
    // nothing.
    node.startShutdown();
    window->hide();
    OpenTrayMenu(*window);
    EXPECT_EQ(menu->actions().front()->text(), "&Hide");
    EXPECT_TRUE(menu->actions().back()->isEnabled());
    dialog.hide();
}

// Toggling hides the window only if the user can see it. Minimised, hidden or covered windows are
// brought back instead, so one click never hides a window the user was looking for.
TEST_F(WindowOptionsTest, ToggleHiddenHidesAnUncoveredWindowAndBringsBackAnyOther)
{
    build();
    // Without a client model the window is left as it is.
    window->show();
    window->toggleHidden();
    EXPECT_TRUE(window->isVisible());
    attach();
    ShowOnScreen(*window);
    window->toggleHidden();
    EXPECT_FALSE(window->isVisible());
    window->toggleHidden();
    EXPECT_TRUE(window->isVisible());

    window->showMinimized();
    window->toggleHidden();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());

    QWidget cover;
    Cover(cover, *window);
    // Confirms the setup: if the cover did not count, the toggle below would rightly hide the
    // window and the test would fail for another reason.
    ASSERT_TRUE(GUIUtil::IsWindowCovered(window.get()));
    // Brought to the front, not hidden (the offscreen platform cannot restack windows, so
    // whether it came out on top is left to the desktop).
    window->toggleHidden();
    EXPECT_TRUE(window->isVisible());
    cover.hide();

    // A plain click on the tray icon toggles; its other activations do not.
    Q_EMIT window->trayIcon()->activated(QSystemTrayIcon::Context);
    Q_EMIT window->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    Q_EMIT window->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(window->isVisible());
    Q_EMIT window->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
}

} // namespace
