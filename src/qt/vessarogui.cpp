// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/vessarogui.h>

#include <chainparams.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/wallet_loader.h>
#include <kernel/notifications_interface.h>
#include <net_permissions.h>
#include <node/interface_ui.h>
#include <qt/blockview.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/mempoolstats.h>
#include <qt/netwatch.h>
#include <qt/modaloverlay.h>
#include <qt/networkstyle.h>
#include <qt/notificator.h>
#include <qt/openuridialog.h>
#include <qt/optionsdialog.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/threadhandoffs.h>
#include <qt/unitdisplaystatusbarcontrol.h>
#include <qt/utilitydialog.h>
#include <qt/walletcontroller.h>
#include <qt/walletcontrolleractivity.h>
#include <qt/walletframe.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <qt/wintaskbarprogress.h>
#include <util/check.h>
#include <util/time.h>
#include <util/translation.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <cmath>

namespace {
// Runs the program's main window: menus, page toolbar, tray icon and status bar, kept in step with
// the node and the loaded wallets. The constructor builds the widgets; attachClientModel then ties
// them to the node, and attachWalletController starts the wallets, which arrive through
// onWalletAdded and get a view, a selector entry and a place in the node window. Node messages are
// relayed to message on the GUI thread. A null model passed to attachClientModel undoes the node
// ties at shutdown. Handlers test m_client_model, m_wallet_frame and m_wallet_controller because
// each can be null.
constexpr const char* PRODUCT_NAME{"Vessaro Tolvy Zund"};
// The estimated number of missing headers must exceed this before a percentage is shown: 24 leaves
// the label alone, 25 rewrites it.
constexpr int HEADER_HEIGHT_DELTA_SYNC{24};
// Fine steps let the bar move during a long sync; the maximum still fits the int that QProgressBar
// takes. A progress of 0.5 becomes 500000000.
constexpr int PROGRESS_BAR_MAX{1000000000};

// An empty optional means that the toolkit's answer counts. A function-local static is created on
// first use, so no order of static initialisation matters.
std::optional<bool>& ForcedSystemTray()
{
    static std::optional<bool> forced;
    return forced;
}
} // namespace

bool VessaroGUI::systemTrayAvailable()
{
    // The toolkit is asked even when an answer is forced, since value_or evaluates its argument
    // first; a forced answer then replaces the result.
    return ForcedSystemTray().value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

// Call it before the window is constructed: the constructor decides there whether a tray icon is
// built. Passing an empty optional goes back to the toolkit's answer.
void VessaroGUI::forceSystemTrayAvailable(std::optional<bool> available)
{
    ForcedSystemTray() = available;
}

// The order of the steps matters. The node window must exist before buildMenuBar lists its tabs,
// the central widget before the overlay that is laid over it, the overlay before buildActions
// connects to it, and the tray icon before the notificator that receives it.
VessaroGUI::VessaroGUI(interfaces::Node& node, const PlatformStyle* platform_style, const NetworkStyle* network_style, QWidget* parent)
    : QMainWindow{parent}, m_wallet_enabled{GUIUtil::WalletSupportEnabled()}, m_node{node}, m_platform_style{platform_style},
      m_network_style{network_style}
{
    // Created even when there is no tray icon, because attachClientModel clears it without a test.
    // It has no parent, so the destructor deletes it.
    m_tray_menu = new QMenu;
    m_network_context_menu = new QMenu(this);

    QSettings settings;
    // With no saved geometry the byte array is empty and restoreGeometry returns false; the window
    // then takes a default size in the middle of the primary screen.
    if (!restoreGeometry(settings.value("MainWindowGeometry").toByteArray())) {
        resize(850, 550);
        if (QScreen* screen{QGuiApplication::primaryScreen()}) move(screen->availableGeometry().center() - frameGeometry().center());
    }
    setContextMenuPolicy(Qt::PreventContextMenu);

    QApplication::setWindowIcon(m_network_style->windowIcon());
    setWindowIcon(m_network_style->windowIcon());
    refreshWindowTitle();

    // Given no parent here, so that with wallets it is a window of its own. In a run without
    // wallets setCentralWidget takes it over below.
    m_node_window = new RPCConsole(m_node, m_platform_style, nullptr);
    m_help_dialog = new HelpMessageDialog(this, false);

    if (m_wallet_enabled) {
        m_wallet_frame = new WalletFrame(m_platform_style, this);
        connect(m_wallet_frame, &WalletFrame::createWalletButtonClicked, this, &VessaroGUI::createWallet);
        connect(m_wallet_frame, &WalletFrame::message, this,
                [this](const QString& title, const QString& message, unsigned int style) { this->message(title, message, style); });
        connect(m_wallet_frame, &WalletFrame::currentWalletSet, this, &VessaroGUI::updateWalletStatus);
        setCentralWidget(m_wallet_frame);
    } else {
        // Without wallets the node window, with its pairing tab, is the central widget.
        m_node_window->addPairingTab();
        setCentralWidget(m_node_window);
        Q_EMIT consoleShown(m_node_window);
    }
    m_modal_overlay = new ModalOverlay(m_wallet_enabled, m_platform_style, centralWidget());

    setAcceptDrops(true);
    buildActions();
    buildMenuBar();
    buildTabsToolbar();
    // Without a tray m_tray_icon stays null, and the notificator below is handed that null
    // pointer.
    if (systemTrayAvailable()) buildTrayIcon();
    m_notificator = new Notificator(QApplication::applicationName(), m_tray_icon, this);

    statusBar()->setSizeGripEnabled(false);
    auto* frame{new QFrame};
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* frame_layout{new QHBoxLayout(frame)};
    frame_layout->setContentsMargins(3, 0, 3, 0);
    frame_layout->setSpacing(3);
    m_connections_control = new GUIUtil::ClickableLabel(m_platform_style);
    m_connections_control->setObjectName("connectionsControl");
    m_blocks_icon = new GUIUtil::ClickableLabel(m_platform_style);
    m_blocks_icon->setObjectName("blocksIcon");
    m_proxy_icon = new GUIUtil::ClickableLabel(m_platform_style);
    m_proxy_icon->setObjectName("proxyIcon");
    // The unit control and the two wallet icons exist only with wallet support. Code that can run
    // without it has to test m_unit_display_control or m_wallet_frame before using them.
    if (m_wallet_frame) {
        m_unit_display_control = new UnitDisplayStatusBarControl(m_platform_style);
        m_unit_display_control->setObjectName("unitDisplayControl");
        frame_layout->addStretch();
        frame_layout->addWidget(m_unit_display_control);
        frame_layout->addStretch();
        m_encryption_icon = new GUIUtil::ThemedLabel(m_platform_style);
        m_encryption_icon->setObjectName("encryptionIcon");
        m_encryption_icon->setVisible(false);
        m_hd_status_icon = new GUIUtil::ThemedLabel(m_platform_style);
        m_hd_status_icon->setObjectName("hdStatusIcon");
        m_hd_status_icon->setVisible(false);
        frame_layout->addWidget(m_encryption_icon);
        frame_layout->addWidget(m_hd_status_icon);
    }
    frame_layout->addWidget(m_proxy_icon);
    frame_layout->addStretch();
    frame_layout->addWidget(m_connections_control);
    frame_layout->addStretch();
    frame_layout->addWidget(m_blocks_icon);
    frame_layout->addStretch();

    m_progress_label = new QLabel;
    m_progress_label->setObjectName("progressLabel");
    m_progress_label->setVisible(false);
    m_progress_bar = new GUIUtil::ClickableProgressBar;
    m_progress_bar->setObjectName("progressBar");
    m_progress_bar->setAlignment(Qt::AlignCenter);
    m_progress_bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_progress_bar->setVisible(false);
    const QString style_name{QApplication::style()->metaObject()->className()};
    if (style_name == "QWindowsStyle" || style_name == "QWindowsXPStyle") {
        m_progress_bar->setStyleSheet(
            "QProgressBar { background-color: #e8e8e8; border: 1px solid grey; border-radius: 7px; padding: 1px; text-align: center; } "
            "QProgressBar::chunk { background: QLinearGradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #1f7a32, stop: 1 #2ea043); "
            "border-radius: 7px; margin: 0px; }");
    }
    statusBar()->addWidget(m_progress_label);
    statusBar()->addWidget(m_progress_bar, 1);
    statusBar()->addPermanentWidget(frame);

    // The window filters its own events, so that eventFilter can hold back status tips.
    installEventFilter(this);
    // The wallet actions start disabled; the first wallet to arrive in onWalletAdded turns them
    // on, and the last to leave turns them off.
    enableWalletActions(false);
    attachNodeSignals();
    connect(m_proxy_icon, &GUIUtil::ClickableLabel::clicked, this, [this] { openOptionsAtTab(OptionsDialog::Network); });
    connect(m_blocks_icon, &GUIUtil::ClickableLabel::clicked, this, &VessaroGUI::showModalOverlay);
    connect(m_progress_bar, &GUIUtil::ClickableProgressBar::clicked, this, &VessaroGUI::showModalOverlay);
    m_taskbar_progress = new WinTaskbarProgress(this);
    GUIUtil::AddCloseShortcut(this);
}

VessaroGUI::~VessaroGUI()
{
    // Comes first, because the node's handlers capture this window and must not be called while it
    // is being taken apart.
    detachNodeSignals();
    QSettings settings;
    settings.setValue("MainWindowGeometry", saveGeometry());
    if (m_tray_icon) m_tray_icon->hide();
    // Deleted before the base class: its console history and settings go out while the node
    // interface is still there.
    delete m_net_watch_window;
    // Cleared after the delete, as for the node window below, so that nothing that runs later in
    // the destruction finds a dangling pointer.
    m_net_watch_window = nullptr;
    delete m_node_window;
    m_node_window = nullptr;
    // The tray menu and the progress dialog have no parent and are freed by hand; the dialog's
    // pointer is null when no progress is shown, which delete accepts.
    delete m_tray_menu;
    delete m_progress_dialog;
}

void VessaroGUI::buildActions()
{
    m_quit_action = new QAction(tr("E&xit"), this);
    m_quit_action->setObjectName("quitAction");
    m_quit_action->setStatusTip(tr("Quit application"));
    m_quit_action->setShortcut(QKeySequence(tr("Ctrl+Q")));
    m_quit_action->setMenuRole(QAction::QuitRole);
    m_about_action = new QAction(tr("&About %1").arg(PRODUCT_NAME), this);
    m_about_action->setObjectName("aboutAction");
    m_about_action->setStatusTip(tr("Show information about %1").arg(PRODUCT_NAME));
    m_about_action->setMenuRole(QAction::AboutRole);
    // Disabled here like the options, node window and mempool actions below; showEvent enables all
    // four once the window is shown.
    m_about_action->setEnabled(false);
    m_about_qt_action = new QAction(tr("About &Qt"), this);
    m_about_qt_action->setObjectName("aboutQtAction");
    m_about_qt_action->setStatusTip(tr("Show information about Qt"));
    m_about_qt_action->setMenuRole(QAction::AboutQtRole);
    m_options_action = new QAction(tr("&Options…"), this);
    m_options_action->setObjectName("optionsAction");
    m_options_action->setStatusTip(tr("Modify configuration options for %1").arg(PRODUCT_NAME));
    m_options_action->setMenuRole(QAction::PreferencesRole);
    m_options_action->setEnabled(false);
    m_node_window_action = new QAction(tr("Node window"), this);
    m_node_window_action->setObjectName("openRPCConsoleAction");
    m_node_window_action->setStatusTip(tr("Open node debugging and diagnostic console"));
    m_node_window_action->setEnabled(false);
    m_mempool_stats_action = new QAction(tr("&Mempool Statistics"), this);
    m_mempool_stats_action->setObjectName("mempoolStatsAction");
    m_mempool_stats_action->setStatusTip(tr("Mempool Statistics"));
    m_mempool_stats_action->setEnabled(false);
    m_help_message_action = new QAction(tr("&Command-line options"), this);
    m_help_message_action->setObjectName("helpMessageAction");
    m_help_message_action->setMenuRole(QAction::NoRole);
    m_help_message_action->setStatusTip(
        tr("Show the %1 help message to get a list with possible Vessaro command-line options").arg(PRODUCT_NAME));

    connect(m_quit_action, &QAction::triggered, this, &VessaroGUI::quitRequested);
    connect(m_about_action, &QAction::triggered, this, &VessaroGUI::aboutClicked);
    connect(m_about_qt_action, &QAction::triggered, qApp, QApplication::aboutQt);
    connect(m_help_message_action, &QAction::triggered, this, &VessaroGUI::showHelpMessageClicked);
    m_net_watch_action = new QAction(tr("&Watch network activity"), this);
    m_net_watch_action->setObjectName("netWatchAction");
    m_net_watch_action->setStatusTip(tr("Open p2p network watching window"));
    connect(m_net_watch_action, &QAction::triggered, this, &VessaroGUI::showNetWatch);
    connect(m_node_window_action, &QAction::triggered, this, &VessaroGUI::showDebugWindow);
    connect(m_mempool_stats_action, &QAction::triggered, this, &VessaroGUI::showMempoolStatsWindow);
    // A second receiver for the same action: where the node window stands on its own, it would
    // otherwise stay on screen while the program shuts down.
    connect(m_quit_action, &QAction::triggered, m_node_window, &QWidget::hide);
    auto* console_shortcut{new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), this)};
    connect(console_shortcut, &QShortcut::activated, this, &VessaroGUI::showDebugWindowActivateConsole);
    auto* debug_shortcut{new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), this)};
    connect(debug_shortcut, &QShortcut::activated, this, &VessaroGUI::showDebugWindow);
    connect(m_options_action, &QAction::triggered, this, &VessaroGUI::optionsClicked);

    // A QActionGroup is exclusive by default, so checking one page action unchecks the one before
    // and the toolbar shows a single current page.
    m_tab_group = new QActionGroup(this);
    // No page can be chosen while the sync overlay covers them.
    connect(m_modal_overlay, &ModalOverlay::triggered, m_tab_group, &QActionGroup::setEnabled);
    // Takes the member pointer by reference and fills it in. The digit becomes the shortcut, so
    // the overview gets Alt+1 and pairing Alt+5.
    const auto tab_action{[this](QAction*& action, const QString& text, const QString& tip, int digit, const char* name) {
        action = new QAction(text, this);
        action->setObjectName(name);
        action->setStatusTip(tip);
        action->setToolTip(tip);
        action->setShortcut(QKeySequence(QString("Alt+%1").arg(digit)));
        action->setCheckable(true);
        m_tab_group->addAction(action);
    }};
    tab_action(m_overview_action, tr("&Overview"), tr("Show general overview of wallet"), 1, "overviewAction");
    tab_action(m_send_action, tr("&Send"), tr("Send coins to a Vessaro address"), 2, "sendCoinsAction");
    tab_action(m_receive_action, tr("&Receive"), tr("Request payments (generates QR codes and vessaro: URIs)"), 3, "receiveCoinsAction");
    tab_action(m_history_action, tr("&Transactions"), tr("Browse transaction history"), 4, "historyAction");
    tab_action(m_pairing_action, tr("&Pairing"), tr("Pair other software or devices with your node"), 5, "pairingAction");
    setTabIcons();
    m_encrypt_wallet_action = new QAction(tr("&Encrypt Wallet…"), this);
    m_encrypt_wallet_action->setObjectName("encryptWalletAction");
    m_encrypt_wallet_action->setStatusTip(tr("Encrypt the private keys that belong to your wallet"));
    m_encrypt_wallet_action->setCheckable(true);
    m_backup_wallet_action = new QAction(tr("&Backup Wallet…"), this);
    m_backup_wallet_action->setObjectName("backupWalletAction");
    m_backup_wallet_action->setStatusTip(tr("Backup wallet to another location"));
    m_change_passphrase_action = new QAction(tr("&Change Passphrase…"), this);
    m_change_passphrase_action->setObjectName("changePassphraseAction");
    m_change_passphrase_action->setStatusTip(tr("Change the passphrase used for wallet encryption"));
    m_create_wallet_action = new QAction(tr("Create Wallet…"), this);
    m_create_wallet_action->setObjectName("createWalletAction");
    m_create_wallet_action->setStatusTip(tr("Create a new wallet"));
    m_create_wallet_action->setEnabled(false);

    // Raises the window before it changes the page, since the action can be triggered while the
    // window is minimised or covered.
    const auto page{[this](QAction* action, auto slot) {
        connect(action, &QAction::triggered, this, [this, slot] {
            showNormalIfMinimized(false);
            (this->*slot)();
        });
    }};
    page(m_overview_action, &VessaroGUI::gotoOverviewPage);
    page(m_receive_action, &VessaroGUI::gotoReceiveCoinsPage);
    page(m_history_action, &VessaroGUI::gotoHistoryPage);
    page(m_pairing_action, &VessaroGUI::gotoPairingPage);
    // Cannot go through the helper above: gotoSendCoinsPage takes an address with a default value,
    // and a call through a member pointer does not supply defaults.
    connect(m_send_action, &QAction::triggered, this, [this] {
        showNormalIfMinimized(false);
        gotoSendCoinsPage();
    });
    // Without a wallet frame these four actions stay unconnected; buildMenuBar leaves them out of
    // the menus by the same test.
    if (m_wallet_frame) {
        connect(m_encrypt_wallet_action, &QAction::triggered, m_wallet_frame, &WalletFrame::encryptWallet);
        connect(m_backup_wallet_action, &QAction::triggered, m_wallet_frame, &WalletFrame::backupWallet);
        connect(m_change_passphrase_action, &QAction::triggered, m_wallet_frame, &WalletFrame::changePassphrase);
        connect(m_create_wallet_action, &QAction::triggered, this, &VessaroGUI::createWallet);
    }
    buildWalletActions();
}

void VessaroGUI::setTabIcons()
{
    // Run when the actions are built and again from changeEvent on a palette change, so that the
    // icons are made anew for the new colours.
    const std::pair<QAction*, const char*> icons[]{{m_overview_action, ":/icons/overview"},
                                                   {m_send_action, ":/icons/send"},
                                                   {m_receive_action, ":/icons/receiving_addresses"},
                                                   {m_history_action, ":/icons/history"},
                                                   {m_pairing_action, ":/icons/connect_1"}};
    for (const auto& [action, icon] : icons) action->setIcon(m_platform_style->MonochromeIconFromFile(icon));
}

void VessaroGUI::buildWalletActions()
{
    // Creates an action without connecting it; what it does is attached further down, and only
    // when there is a wallet frame.
    const auto plain{[this](QAction*& action, const QString& text, const QString& tip, const char* name) {
        action = new QAction(text, this);
        action->setObjectName(name);
        action->setStatusTip(tip);
    }};
    plain(m_sign_message_action, tr("Sign &message…"), tr("Sign messages with your Vessaro addresses to prove you own them"),
          "signMessageAction");
    plain(m_verify_message_action, tr("&Verify message…"),
          tr("Verify messages to ensure they were signed with specified Vessaro addresses"), "verifyMessageAction");
    plain(m_sweep_action, tr("&Sweep private key…"), tr("Sweep coins from a private key into this wallet"), "sweepAction");
    plain(m_load_psbt_action, tr("&Load PSBT from file…"), tr("Load Partially Signed Vessaro Transaction"), "loadPsbtAction");
    plain(m_load_psbt_clipboard_action, tr("Load PSBT from &clipboard…"),
          tr("Load Partially Signed Vessaro Transaction from clipboard"), "loadPsbtClipboardAction");
    plain(m_sending_addresses_action, tr("&Sending addresses"), tr("Show the list of used sending addresses and labels"),
          "sendingAddressesAction");
    plain(m_receiving_addresses_action, tr("&Receiving addresses"),
          tr("Show the list of used receiving addresses and labels"), "receivingAddressesAction");
    plain(m_open_uri_action, tr("Open &URI…"), tr("Open a vessaro: URI"), "openUriAction");
    plain(m_open_wallet_action, tr("Open Wallet"), tr("Open a wallet"), "openWalletAction");
    // Open, restore and migrate need a wallet controller, so they stay disabled until
    // attachWalletController has one.
    m_open_wallet_action->setEnabled(false);
    m_open_wallet_menu = new QMenu(this);
    plain(m_close_wallet_action, tr("Close Wallet…"), tr("Close wallet"), "closeWalletAction");
    plain(m_restore_wallet_action, tr("Restore Wallet…"), tr("Restore a wallet from a backup file"), "restoreWalletAction");
    m_restore_wallet_action->setEnabled(false);
    plain(m_close_all_wallets_action, tr("Close All Wallets…"), tr("Close all wallets"), "closeAllWalletsAction");
    plain(m_migrate_wallet_action, tr("Migrate Wallet"), tr("Migrate a wallet"), "migrateWalletAction");
    m_migrate_wallet_action->setEnabled(false);
    m_migrate_wallet_menu = new QMenu(this);
    plain(m_mask_values_action, tr("&Mask values"), tr("Mask the values in the Overview tab"), "maskValuesAction");
    m_mask_values_action->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    m_mask_values_action->setCheckable(true);
    // The actions above are created even without wallets, because enableWalletActions and
    // privacyModeActive use their pointers in any case; only the connections are left out.
    if (!m_wallet_frame) return;

    const auto shown{[this](QAction* action, auto slot) {
        connect(action, &QAction::triggered, this, [this, slot] {
            showNormalIfMinimized(false);
            slot();
        });
    }};
    shown(m_sign_message_action, [this] { gotoSignMessageTab(); });
    shown(m_verify_message_action, [this] { gotoVerifyMessageTab(); });
    shown(m_sweep_action, [this] { gotoSweepPrivKeyDialog(); });
    connect(m_load_psbt_action, &QAction::triggered, this, [this] { gotoLoadPSBT(false); });
    connect(m_load_psbt_clipboard_action, &QAction::triggered, this, [this] { gotoLoadPSBT(true); });
    connect(m_sending_addresses_action, &QAction::triggered, m_wallet_frame, &WalletFrame::usedSendingAddresses);
    connect(m_receiving_addresses_action, &QAction::triggered, m_wallet_frame, &WalletFrame::usedReceivingAddresses);
    connect(m_open_uri_action, &QAction::triggered, this, &VessaroGUI::openClicked);
    // Both wallet menus are filled just before they open, so their entries reflect the wallets
    // that exist at that moment.
    connect(m_open_wallet_menu, &QMenu::aboutToShow, this, &VessaroGUI::fillOpenWalletMenu);
    connect(m_migrate_wallet_menu, &QMenu::aboutToShow, this, &VessaroGUI::fillMigrateWalletMenu);
    connect(m_restore_wallet_action, &QAction::triggered, this, &VessaroGUI::restoreWallet);
    connect(m_close_wallet_action, &QAction::triggered, this, [this] {
        // Nothing to close while no wallet is shown (the action may be triggered before one is).
        WalletModel* shown{m_wallet_frame ? m_wallet_frame->activeWalletModel() : nullptr};
        if (m_wallet_controller && shown) m_wallet_controller->askCloseWallet(shown, this);
    });
    connect(m_close_all_wallets_action, &QAction::triggered, this, [this] {
        // The controller can be gone by the time the action is triggered; its pointer is set to
        // null when it is destroyed.
        if (m_wallet_controller) m_wallet_controller->askCloseAllWallets(this);
    });
    // toggled also fires when attachClientModel sets the state from the options, not just on a
    // click. The signal reaches the wallet views, and the history action follows separately.
    connect(m_mask_values_action, &QAction::toggled, this, [this](bool privacy) {
        Q_EMIT setPrivacy(privacy);
        enableHistoryAction(privacy);
    });
}

void VessaroGUI::buildTabsToolbar()
{
    // m_wallet_selector stays null in this case; the methods that use it return early without a
    // wallet frame or are reached only through a selector that exists.
    if (!m_wallet_frame) return;
    m_tabs_toolbar = addToolBar(tr("Tabs toolbar"));
    m_tabs_toolbar->setObjectName("tabsToolbar");
    m_tabs_toolbar->setMovable(false);
    m_tabs_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (QAction* action : {m_overview_action, m_send_action, m_receive_action, m_history_action, m_pairing_action}) {
        m_tabs_toolbar->addAction(action);
    }
    m_overview_action->setChecked(true);
    auto* spacer{new QWidget};
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_tabs_toolbar->addWidget(spacer);
    m_wallet_selector = new QComboBox;
    m_wallet_selector->setObjectName("walletSelector");
    m_wallet_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The signal also fires when the first entry is added to the empty selector, and that makes
    // the first wallet the current one.
    connect(m_wallet_selector, qOverload<int>(&QComboBox::currentIndexChanged), this, &VessaroGUI::setCurrentWalletBySelectorIndex);
    auto* label{new QLabel(tr("Wallet:") + " ")};
    label->setBuddy(m_wallet_selector);
    // The label and selector are hidden through the actions addWidget returns, as QToolBar governs
    // the visibility of its widgets by their actions. They appear with the second wallet.
    m_wallet_selector_label_action = m_tabs_toolbar->addWidget(label);
    m_wallet_selector_action = m_tabs_toolbar->addWidget(m_wallet_selector);
    m_wallet_selector_label_action->setVisible(false);
    m_wallet_selector_action->setVisible(false);
}

void VessaroGUI::enableWalletActions(bool enabled)
{
    for (QAction* action : {m_send_action, m_receive_action, m_encrypt_wallet_action, m_backup_wallet_action,
                            m_change_passphrase_action, m_sign_message_action, m_verify_message_action, m_sweep_action,
                            m_sending_addresses_action, m_receiving_addresses_action, m_open_uri_action,
                            m_close_wallet_action, m_close_all_wallets_action}) {
        action->setEnabled(enabled);
    }
    // The history page also depends on masking: with a wallet loaded but values masked, the action
    // stays disabled.
    m_history_action->setEnabled(enabled && !privacyModeActive());
}

void VessaroGUI::buildMenuBar()
{
    QMenuBar* bar{menuBar()};
    QMenu* file{bar->addMenu(tr("&File"))};
    // The wallet entries are left out altogether in a run without wallets; Exit and the options
    // remain.
    if (m_wallet_frame) {
        file->addAction(m_create_wallet_action);
        file->addAction(m_open_wallet_action);
        file->addAction(m_close_wallet_action);
        file->addAction(m_close_all_wallets_action);
        file->addAction(m_migrate_wallet_action);
        file->addSeparator();
        file->addAction(m_backup_wallet_action);
        file->addAction(m_restore_wallet_action);
        file->addSeparator();
        file->addAction(m_open_uri_action);
        file->addAction(m_sign_message_action);
        file->addAction(m_verify_message_action);
        file->addAction(m_sweep_action);
        file->addAction(m_load_psbt_action);
        file->addAction(m_load_psbt_clipboard_action);
        file->addSeparator();
    }
    file->addAction(m_quit_action);
    QMenu* settings{bar->addMenu(tr("&Settings"))};
    if (m_wallet_frame) {
        settings->addAction(m_encrypt_wallet_action);
        settings->addAction(m_change_passphrase_action);
        settings->addSeparator();
        settings->addAction(m_mask_values_action);
        settings->addSeparator();
    }
    settings->addAction(m_options_action);

    QMenu* window{bar->addMenu(tr("&Window"))};
    m_minimize_action = window->addAction(tr("&Minimize"));
    m_minimize_action->setShortcut(QKeySequence(tr("Ctrl+M")));
    // Minimises whichever window of the program is active, which need not be this one.
    connect(m_minimize_action, &QAction::triggered, [] {
        if (QWidget* active{QApplication::activeWindow()}) active->showMinimized();
    });
    // The entry is disabled while no window has focus, while a dialog has it, or when the focused
    // window is already minimised.
    connect(qApp, &QApplication::focusWindowChanged, this, [this](QWindow* focus) {
        m_minimize_action->setEnabled(focus != nullptr && (focus->flags() & Qt::Dialog) != Qt::Dialog &&
                                      focus->windowState() != Qt::WindowMinimized);
    });
    if (m_wallet_frame) {
        window->addSeparator();
        window->addAction(m_sending_addresses_action);
        window->addAction(m_receiving_addresses_action);
    }
    window->addSeparator();
    window->addAction(m_net_watch_action);
    window->addAction(m_mempool_stats_action);
    // A new block view on every trigger; it deletes itself when closed and lets go of the node
    // when the client model stops, so the main window keeps no pointer to it.
    QAction* block_view_action{window->addAction(tr("Block &Visualizer"))};
    block_view_action->setObjectName("blockViewAction");
    connect(block_view_action, &QAction::triggered, this, [this] {
        if (!m_client_model) return;
        auto* view{new GuiBlockView(m_platform_style, m_network_style)};
        view->setClientModel(m_client_model);
        GUIUtil::RaiseWindow(view);
    });
    window->addSeparator();
    // The tabs are read once, so a tab has to be in the node window before this runs. That is why
    // the constructor adds the pairing tab ahead of the menu bar.
    for (const RPCConsole::TabTypes tab : m_node_window->tabs()) {
        QAction* tab_action{window->addAction(m_node_window->tabTitle(tab))};
        tab_action->setShortcut(RPCConsole::tabShortcut(tab));
        connect(tab_action, &QAction::triggered, this, [this, tab] {
            // The tab is chosen before the window is raised, so the window appears with the right
            // page.
            m_node_window->setTabFocus(tab);
            showDebugWindow();
        });
    }

    QMenu* help{bar->addMenu(tr("&Help"))};
    help->addAction(m_help_message_action);
    help->addSeparator();
    help->addAction(m_about_action);
    help->addAction(m_about_qt_action);
}

void VessaroGUI::buildTrayIcon()
{
    Assert(systemTrayAvailable());
    // A new QSystemTrayIcon is not visible; attachClientModel shows it if the option says so.
    m_tray_icon = new QSystemTrayIcon(m_network_style->windowIcon(), this);
    m_tray_icon->setToolTip(tr("%1 client").arg(PRODUCT_NAME) + " " + m_network_style->titleSuffix());
}

void VessaroGUI::buildTrayMenu()
{
    if (!m_tray_icon) return;
    m_tray_menu->clear();
    m_tray_mirrors.clear();
    // Makes a separate entry that triggers the original action. Thus refreshTrayMenu can disable
    // the tray entries while a dialog is open without touching the same actions in the menu bar or
    // toolbar.
    const auto mirror{[this](QAction* action) {
        QAction* entry{m_tray_menu->addAction(action->text(), action, &QAction::trigger)};
        m_tray_mirrors.emplace_back(entry, action);
        return entry;
    }};
    // This entry has to stay first and the exit entry last: refreshTrayMenu finds them by
    // position, as front and back. Its text is empty until that method sets it.
    QAction* show_hide{m_tray_menu->addAction(QString(), this, &VessaroGUI::toggleHidden)};
    show_hide->setObjectName("trayShowHide");
    m_tray_menu->addSeparator();
    if (m_wallet_frame) {
        mirror(m_send_action);
        mirror(m_receive_action);
        m_tray_menu->addSeparator();
        mirror(m_sign_message_action);
        mirror(m_verify_message_action);
        m_tray_menu->addSeparator();
    }
    mirror(m_options_action)->setMenuRole(QAction::PreferencesRole);
    mirror(m_node_window_action);
    mirror(m_mempool_stats_action);
    m_tray_menu->addSeparator();
    // Not recorded in m_tray_mirrors, because refreshTrayMenu enables it by its position and not
    // by the state of the original action.
    m_tray_menu->addAction(m_quit_action->text(), m_quit_action, &QAction::trigger);
    m_tray_icon->setContextMenu(m_tray_menu);
    connect(m_tray_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) toggleHidden();
    });
    connect(m_tray_menu, &QMenu::aboutToShow, this, &VessaroGUI::refreshTrayMenu);
}

void VessaroGUI::refreshTrayMenu()
{
    if (m_node.shutdownRequested()) return;
    const QList<QAction*> entries{m_tray_menu->actions()};
    // The menu is empty before a client model is attached and after it is taken away; front and
    // back need at least one entry.
    if (entries.isEmpty()) return;
    // The text names what a click will do. A window that is open but covered by others counts as
    // not shown, so the entry offers to show it, in line with showNormalIfMinimized.
    entries.front()->setText(isHidden() || isMinimized() || GUIUtil::IsWindowCovered(this) ? tr("S&how") : tr("&Hide"));
    // While a modal dialog is open the whole menu is disabled, exit included, so that nothing
    // starts behind the dialog. The next opening of the menu restores the entries.
    if (QApplication::activeModalWidget()) {
        for (QAction* entry : entries) entry->setEnabled(false);
        return;
    }
    for (const auto& [entry, action] : m_tray_mirrors) entry->setEnabled(action->isEnabled());
    entries.front()->setEnabled(true);
    entries.back()->setEnabled(true);
}

void VessaroGUI::attachWalletController(WalletController* wallet_controller, bool show_loading_minimized)
{
    // A controller can be attached only while none is set; a second call with one still in place
    // stops here.
    Assert(!m_wallet_controller);
    Assert(wallet_controller);
    m_wallet_controller = wallet_controller;
    // Showing a wallet reads it: a failure there is the application's to report, not the
    // controller's, which emitted the signal.
    GUIUtil::GuardedConnect(m_wallet_controller, &WalletController::walletAdded, this, &VessaroGUI::onWalletAdded);
    connect(m_wallet_controller, &WalletController::walletRemoved, this, &VessaroGUI::onWalletRemoved);
    // Clears the pointer as soon as the controller is destroyed, so that the tests for it
    // elsewhere in this class hold for menus and actions that outlive it.
    connect(m_wallet_controller, &QObject::destroyed, this, [this] { m_wallet_controller = nullptr; });
    m_create_wallet_action->setEnabled(true);
    m_open_wallet_action->setEnabled(true);
    m_open_wallet_action->setMenu(m_open_wallet_menu);
    m_restore_wallet_action->setEnabled(true);
    m_migrate_wallet_action->setEnabled(true);
    m_migrate_wallet_action->setMenu(m_migrate_wallet_menu);
    // Started last: the connections above are in place, so the wallets it loads reach
    // onWalletAdded.
    auto* activity{new LoadWalletsActivity(m_wallet_controller, this)};
    activity->run(show_loading_minimized);
}

void VessaroGUI::releaseWallets()
{
    if (!m_wallet_frame) return;
    // The views go first, then the node window's entries. The selector is cleared last, since its
    // item data is the list of wallets to take out of the node window.
    m_wallet_frame->releaseAllWalletViews();
    for (int i = 0; i < m_wallet_selector->count(); ++i) m_node_window->removeWallet(m_wallet_selector->itemData(i).value<WalletModel*>());
    m_wallet_selector->clear();
}

void VessaroGUI::onWalletAdded(WalletModel* wallet_model)
{
    if (!m_wallet_frame || !m_wallet_controller) return;
    auto* view{new WalletView(wallet_model, m_platform_style, m_wallet_frame)};
    // The frame can refuse the view. It is then deleted here, and neither the selector nor the
    // node window learns of the wallet.
    if (!m_wallet_frame->addWalletView(view)) {
        delete view;
        return;
    }
    m_node_window->addWallet(wallet_model);
    // The new wallet is not in the selector yet, so a count of 0 means this is the first wallet
    // and turns the actions on, while a count of 1 means it is the second and there is now
    // something to select.
    if (m_wallet_selector->count() == 0) {
        enableWalletActions(true);
    } else if (m_wallet_selector->count() == 1) {
        m_wallet_selector_label_action->setVisible(true);
        m_wallet_selector_action->setVisible(true);
    }
    connect(view, &WalletView::outOfSyncWarningClicked, this, &VessaroGUI::showModalOverlay);
    connect(view, &WalletView::transactionClicked, this, &VessaroGUI::gotoHistoryPage);
    connect(view, &WalletView::coinsSent, this, &VessaroGUI::gotoHistoryPage);
    connect(view, &WalletView::message, this,
            [this](const QString& title, const QString& message, unsigned int style) { this->message(title, message, style); });
    connect(view, &WalletView::encryptionStatusChanged, this, &VessaroGUI::updateWalletStatus);
    connect(view, &WalletView::incomingTransaction, this, &VessaroGUI::incomingTransaction);
    connect(this, &VessaroGUI::setPrivacy, view, &WalletView::setPrivacy);
    const bool privacy{privacyModeActive()};
    // Emits the view's own signal, to give it the state it missed by not being connected when
    // masking was last switched.
    Q_EMIT view->setPrivacy(privacy);
    enableHistoryAction(privacy);
    // Comes last because adding the first entry changes the selector's index and so runs
    // setCurrentWallet, which needs the view in the frame and its signals connected.
    m_wallet_selector->addItem(wallet_model->displayName(), QVariant::fromValue(wallet_model));
}

void VessaroGUI::onWalletRemoved(WalletModel* wallet_model)
{
    if (!m_wallet_frame) return;
    const int index{m_wallet_selector->findData(QVariant::fromValue(wallet_model))};
    // The icons show the current wallet's status: another wallet's going leaves them as they are.
    // When the current one goes, the wallet shown next (if any) sets them again as the selector
    // moves to it.
    const bool none_left{m_wallet_selector->count() == (index >= 0 ? 1 : 0)};
    // none_left is worked out before the entry is removed: one entry that is this wallet (1 == 1)
    // gives true, two entries give false, and an empty selector that does not hold the wallet (0
    // == 0) gives true.
    if (m_wallet_frame->activeWalletModel() == wallet_model || none_left) {
        m_hd_status_icon->hide();
        m_encryption_icon->hide();
    }
    // Removed before the view: if this was the current entry, the selector moves on to another
    // wallet and setCurrentWallet shows it while the old view still exists.
    if (index >= 0) m_wallet_selector->removeItem(index);
    if (m_wallet_selector->count() == 0) {
        enableWalletActions(false);
        m_overview_action->setChecked(true);
    } else if (m_wallet_selector->count() == 1) {
        // With a single wallet left there is nothing to choose, so the selector hides again, the
        // reverse of what onWalletAdded does for the second one.
        m_wallet_selector_label_action->setVisible(false);
        m_wallet_selector_action->setVisible(false);
    }
    m_node_window->removeWallet(wallet_model);
    m_wallet_frame->removeWalletView(wallet_model);
    // Read again after the view has gone, so that the title no longer names the removed wallet.
    refreshWindowTitle();
}

void VessaroGUI::createWallet()
{
    if (!m_wallet_controller) return;
    auto* activity{new CreateWalletActivity(m_wallet_controller, this)};
    // A wallet that has been created becomes the current one.
    connect(activity, &CreateWalletActivity::created, this, &VessaroGUI::setCurrentWallet);
    activity->run();
}

namespace {
//! A wallet's name as a menu entry: every "&" shows as itself instead of marking an accelerator.
QString MenuTextForWallet(const std::string& name)
{
    // A wallet shown as "R&D" becomes "R&&D" here, and the menu displays it as "R&D".
    return GUIUtil::DisplayNameForWallet(name).replace('&', QLatin1String("&&"));
}
} // namespace

void VessaroGUI::fillOpenWalletMenu()
{
    m_open_wallet_menu->clear();
    if (m_wallet_controller) {
        for (const auto& [name, state] : m_wallet_controller->availableWallets()) {
            QAction* entry{m_open_wallet_menu->addAction(MenuTextForWallet(name))};
            // Such an entry stays in the list, so the user sees the wallet, but it is disabled and
            // gets no connection.
            if (state.first) {
                entry->setEnabled(false);
                continue;
            }
            // The name is copied into the lambda, which runs long after the loop variable has
            // gone. The controller is tested again inside, as it may have been destroyed while the
            // menu was open.
            connect(entry, &QAction::triggered, this, [this, name = name] {
                if (!m_wallet_controller) return;
                auto* activity{new OpenWalletActivity(m_wallet_controller, this)};
                // Queued, so the wallet is selected from the event loop after the activity's
                // signal has returned.
                connect(activity, &OpenWalletActivity::opened, this, &VessaroGUI::setCurrentWallet, Qt::QueuedConnection);
                activity->run(name);
            });
        }
    }
    if (m_open_wallet_menu->isEmpty()) m_open_wallet_menu->addAction(tr("No wallets available"))->setEnabled(false);
}

void VessaroGUI::fillMigrateWalletMenu()
{
    m_migrate_wallet_menu->clear();
    if (m_wallet_controller) {
        for (const auto& [name, state] : m_wallet_controller->availableWallets()) {
            // Lists just the wallets whose second value is "bdb"; the others are left out, not
            // disabled as in the open menu. If none remains, a disabled line says so.
            if (state.second != "bdb") continue;
            QAction* entry{m_migrate_wallet_menu->addAction(MenuTextForWallet(name))};
            connect(entry, &QAction::triggered, this, [this, name = name] {
                if (!m_wallet_controller) return;
                auto* activity{new MigrateWalletActivity(m_wallet_controller, this)};
                connect(activity, &MigrateWalletActivity::migrated, this, &VessaroGUI::setCurrentWallet);
                activity->run(name);
            });
        }
    }
    if (m_migrate_wallet_menu->isEmpty()) m_migrate_wallet_menu->addAction(tr("No wallets available"))->setEnabled(false);
}

void VessaroGUI::restoreWallet()
{
    if (!m_wallet_controller) return;
    const QString backup_file{GUIUtil::AskOpenFileName(this, tr("Load Wallet Backup"), QString(),
                                                       tr("Wallet Data") + QLatin1String(" (*.dat)"), nullptr)};
    if (backup_file.isEmpty()) return;
    bool accepted{false};
    const QString wallet_name{QInputDialog::getText(this, tr("Restore Wallet"), tr("Wallet Name"), QLineEdit::Normal, QString(), &accepted)};
    // The flag separates cancelling, which ends quietly, from confirming an empty name, which is
    // reported below.
    if (!accepted) return;
    // Only the empty name is refused here; the loader judges every other name, blanks included.
    if (wallet_name.isEmpty()) {
        QMessageBox::critical(nullptr, tr("Invalid Wallet Name"), tr("Wallet name cannot be empty"), QMessageBox::Ok);
        return;
    }
    auto* activity{new RestoreWalletActivity(m_wallet_controller, this)};
    connect(activity, &RestoreWalletActivity::restored, this, &VessaroGUI::setCurrentWallet, Qt::QueuedConnection);
    activity->run(GUIUtil::PathFromQString(backup_file), wallet_name.toStdString());
}

bool VessaroGUI::privacyModeActive() const
{
    Assert(m_mask_values_action);
    // The state of this action is the one record of masking in this class; the views and the
    // history action are set from it.
    return m_mask_values_action->isChecked();
}

// The argument is the masking state, not the wanted state of the action: true disables the history
// page.
void VessaroGUI::enableHistoryAction(bool privacy)
{
    if (!m_wallet_frame || !m_wallet_frame->activeWalletModel()) return;
    m_history_action->setEnabled(!privacy);
    // If the history page is open, the overview takes its place, whichever way the masking state
    // went.
    if (m_history_action->isChecked()) gotoOverviewPage();
}

void VessaroGUI::updateWalletStatus()
{
    Assert(m_wallet_frame);
    // Reads the active view, not the sender: a change of encryption in a wallet in the background
    // leads here too, and the icons must go on describing the wallet that is shown.
    WalletView* view{m_wallet_frame->activeWalletView()};
    if (!view) return;
    WalletModel* wallet_model{view->walletModel()};
    showEncryptionStatus(wallet_model->encryptionStatus());
    showHdStatus(wallet_model->wallet().hasPrivateKeysDisabled(), wallet_model->wallet().allKeyManagersHD());
}

void VessaroGUI::showEncryptionStatus(int status)
{
    switch (status) {
    case WalletModel::NoPrivateKeys:
    case WalletModel::NotEncrypted:
        m_encryption_icon->hide();
        m_encrypt_wallet_action->setChecked(false);
        m_change_passphrase_action->setEnabled(false);
        // Both states share the rest, but a wallet without private keys has nothing to encrypt, so
        // the action is enabled for NotEncrypted alone.
        m_encrypt_wallet_action->setEnabled(status == WalletModel::NotEncrypted);
        break;
    case WalletModel::EncryptedLocked:
    case WalletModel::EncryptedUnlocked: {
        const bool locked{status == WalletModel::EncryptedLocked};
        m_encryption_icon->show();
        m_encryption_icon->setThemedIcon(locked ? ":/icons/lock_closed" : ":/icons/lock_open", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_encryption_icon->setToolTip(locked ? tr("Wallet is <b>encrypted</b> and currently <b>locked</b>")
                                             : tr("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
        // An encrypted wallet shows the action checked but disabled, so it serves as a sign and
        // cannot be run again; changing the passphrase becomes possible instead.
        m_encrypt_wallet_action->setChecked(true);
        m_change_passphrase_action->setEnabled(true);
        m_encrypt_wallet_action->setEnabled(false);
        break;
    }
    default:
        break;
    }
}

void VessaroGUI::showHdStatus(bool private_keys_disabled, bool hd_enabled)
{
    // Tested first: for a wallet without private keys the eye icon is shown whatever hd_enabled
    // says.
    if (private_keys_disabled) {
        m_hd_status_icon->setThemedIcon(":/icons/eye", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_hd_status_icon->setToolTip(tr("Private key <b>disabled</b>"));
    } else if (hd_enabled) {
        m_hd_status_icon->setThemedIcon(":/icons/hd_enabled", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_hd_status_icon->setToolTip(tr("HD key generation is <b>enabled</b>"));
    } else {
        m_hd_status_icon->setThemedIcon(":/icons/hd_disabled", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_hd_status_icon->setToolTip(tr("HD key generation is <b>disabled</b>"));
    }
    m_hd_status_icon->show();
}

void VessaroGUI::setCurrentWallet(WalletModel* wallet_model)
{
    if (!m_wallet_frame || !m_wallet_controller) return;
    m_wallet_frame->selectWallet(wallet_model);
    const int index{m_wallet_selector->findData(QVariant::fromValue(wallet_model))};
    // Moving the selector leads back here through setCurrentWalletBySelectorIndex. The second call
    // finds the index already set, so QComboBox emits nothing more and the recursion ends.
    if (index >= 0) m_wallet_selector->setCurrentIndex(index);
    refreshWindowTitle();
}

void VessaroGUI::setCurrentWalletBySelectorIndex(int index)
{
    // An index of -1, as after the selector is cleared, yields no item data and so a null pointer;
    // the selection is then left alone.
    if (auto* wallet_model{m_wallet_selector->itemData(index).value<WalletModel*>()}) setCurrentWallet(wallet_model);
}

void VessaroGUI::gotoOverviewPage()
{
    // setChecked does not emit triggered, so this and the other page methods can be called from
    // code as well as from the toolbar without running themselves again.
    m_overview_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoOverviewPage();
}

void VessaroGUI::gotoPairingPage()
{
    m_pairing_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoPairingPage();
}

void VessaroGUI::gotoHistoryPage()
{
    m_history_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoHistoryPage();
}

void VessaroGUI::gotoReceiveCoinsPage()
{
    m_receive_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoReceiveCoinsPage();
}

void VessaroGUI::gotoSendCoinsPage(QString address)
{
    // Checks the toolbar action even without a wallet frame; the address reaches the send page
    // only when there is one.
    m_send_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoSendCoinsPage(address);
}

void VessaroGUI::gotoSignMessageTab(QString address)
{
    if (m_wallet_frame) m_wallet_frame->gotoSignMessageTab(address);
}

void VessaroGUI::gotoVerifyMessageTab(QString address)
{
    if (m_wallet_frame) m_wallet_frame->gotoVerifyMessageTab(address);
}

void VessaroGUI::gotoLoadPSBT(bool from_clipboard)
{
    if (m_wallet_frame) m_wallet_frame->gotoLoadPSBT(from_clipboard);
}

void VessaroGUI::gotoSweepPrivKeyDialog()
{
    if (m_wallet_frame) m_wallet_frame->gotoSweepPrivKeyDialog();
}

void VessaroGUI::refreshWindowTitle()
{
    QString title{PRODUCT_NAME};
    if (m_wallet_frame) {
        const WalletModel* wallet_model{m_wallet_frame->activeWalletModel()};
        // A wallet with an empty name adds nothing to the title; otherwise its display name stands
        // between the product name and the network suffix.
        if (wallet_model && !wallet_model->walletName().isEmpty()) title += " - " + wallet_model->displayName();
    }
    if (!m_network_style->titleSuffix().isEmpty()) title += " - " + m_network_style->titleSuffix();
    setWindowTitle(title);
}

// Works in two directions. With a model it fills the window from tip_info and connects it to later
// changes; with null it takes the model away from each window that holds it, so that the caller
// can delete it. tip_info is needed only in the first case.
void VessaroGUI::attachClientModel(ClientModel* model, const interfaces::BlockAndHeaderTipInfo* tip_info)
{
    if (!model) {
        if (m_client_model) disconnect(m_client_model, nullptr, this, nullptr);
        m_client_model = nullptr;
        m_tray_menu->clear();
        // The mirrors point at entries that the menu has just deleted, so the two have to be
        // cleared together.
        m_tray_mirrors.clear();
        m_node_window->setClientModel(nullptr);
        if (m_net_watch_window) m_net_watch_window->setClientModel(nullptr);
        if (m_mempool_stats_window) m_mempool_stats_window->setClientModel(nullptr);
        if (m_wallet_frame) m_wallet_frame->attachClientModel(nullptr);
        // Empties the menus, so that their entries can no longer be chosen once the node ties are
        // gone.
        menuBar()->clear();
        return;
    }
    Assert(tip_info);
    // Set before the calls below: refreshNetworkIndicator, setNumBlocks and refreshProxyIndicator
    // stop early while this pointer is null.
    m_client_model = model;
    buildTrayMenu();
    // Signals report changes only, so the first state is read from the node. This also fills the
    // menu that opens from the connections icon.
    setNetworkActive(m_node.getNetworkActive());
    connect(m_connections_control, &GUIUtil::ClickableLabel::clicked, this,
            [this] { GUIUtil::ShowContextMenu(m_network_context_menu, QCursor::pos()); });
    connect(model, &ClientModel::numConnectionsChanged, this, &VessaroGUI::setNumConnections);
    connect(model, &ClientModel::networkActiveChanged, this, &VessaroGUI::setNetworkActive);
    if (m_modal_overlay) {
        m_modal_overlay->updateBestHeader(tip_info->header_height,
                                            QDateTime::fromSecsSinceEpoch(tip_info->header_time), false);
    }
    // Shows the starting tip before numBlocksChanged is connected, so the window has a state to
    // display even if no block arrives for some time.
    setNumBlocks(tip_info->block_height, QDateTime::fromSecsSinceEpoch(tip_info->block_time), tip_info->verification_progress,
                 SyncType::Blocks, SynchronizationState::INIT_DOWNLOAD);
    connect(model, &ClientModel::numBlocksChanged, this, &VessaroGUI::setNumBlocks);
    connect(model, &ClientModel::message, this,
            [this](const QString& title, const QString& text, unsigned int style) { message(title, text, style); });
    connect(model, &ClientModel::showProgress, this, &VessaroGUI::showProgress);
    if (m_net_watch_window) m_net_watch_window->setClientModel(model);
    m_node_window->setClientModel(model, tip_info->block_height, tip_info->block_time, tip_info->verification_progress);
    refreshProxyIndicator();
    if (m_wallet_frame) m_wallet_frame->attachClientModel(model);
    if (m_mempool_stats_window) m_mempool_stats_window->setClientModel(model);
    // The options model may be missing; the unit control, the tray icon and the masking state then
    // keep their defaults.
    if (OptionsModel* options{model->optionsModel()}) {
        if (m_unit_display_control) m_unit_display_control->attachOptionsModel(options);
        if (m_tray_icon) {
            connect(options, &OptionsModel::showTrayIconChanged, m_tray_icon, &QSystemTrayIcon::setVisible);
            // The connection above covers later changes of the option; this call applies its
            // present value.
            m_tray_icon->setVisible(options->getShowTrayIcon());
        }
        // Before the wallets arrive: their views take the privacy state from this action.
        m_mask_values_action->setChecked(options->readOption(OptionsModel::MaskValues).toBool());
    }
}

void VessaroGUI::refreshProxyIndicator()
{
    std::string address;
    if (!m_client_model || !m_client_model->proxyInfo(address)) {
        m_proxy_icon->hide();
        return;
    }
    if (!GUIUtil::LabelHasPixmap(m_proxy_icon)) {
        m_proxy_icon->setThemedIcon(":/icons/proxy", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        m_proxy_icon->setToolTip(tr("Proxy is <b>enabled</b>: %1").arg(QString::fromStdString(address)));
    }
    m_proxy_icon->show();
}

void VessaroGUI::setNumConnections(int)
{
    // The number in the signal is ignored: the display also depends on whether the network is
    // active, so both are read afresh.
    refreshNetworkIndicator();
}

void VessaroGUI::refreshNetworkIndicator()
{
    if (!m_client_model) return;
    const int count{m_client_model->connectionCount(3)};
    QString icon;
    // Chooses the icon in bands: 1 to 3 connections give connect_1, 4 to 6 connect_2, 7 to 9
    // connect_3, and 10 or more connect_4. Five connections thus show connect_2.
    if (count == 0) {
        icon = ":/icons/connect_0";
    } else if (count < 0) {
        // Negative counts are caught before the test for less than 4, which would otherwise put
        // them in the lowest band.
        icon = ":/icons/connect_4";
    } else if (count < 4) {
        icon = ":/icons/connect_1";
    } else if (count < 7) {
        icon = ":/icons/connect_2";
    } else if (count < 10) {
        icon = ":/icons/connect_3";
    } else {
        icon = ":/icons/connect_4";
    }
    QString tip;
    // A switched-off network overrides the icon chosen by count, even if some connections are
    // still open.
    if (m_node.getNetworkActive()) {
        tip = tr("%n active connection(s) to Vessaro network.", "", count);
    } else {
        tip = tr("Network activity disabled.");
        icon = ":/icons/network_disabled";
    }
    m_connections_control->setToolTip("<nobr>" + tip + "<br>" + tr("Click for more actions.") + "</nobr>");
    m_connections_control->setThemedIcon(icon, STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
}

void VessaroGUI::setNetworkActive(bool network_active)
{
    refreshNetworkIndicator();
    // Rebuilt on each change, because the second entry has its text and its action fixed when it
    // is made: it asks for the opposite of the state passed in.
    m_network_context_menu->clear();
    m_network_context_menu->addAction(tr("Show Peers tab"), this, [this] {
        m_node_window->setTabFocus(RPCConsole::TabTypes::PEERS);
        showDebugWindow();
    });
    m_network_context_menu->addAction(network_active ? tr("Disable network activity") : tr("Enable network activity"), this,
                                      [this, network_active] { m_node.setNetworkActive(!network_active); });
}

void VessaroGUI::setNumBlocks(int count, const QDateTime& block_date, double verification_progress, SyncType synctype,
                              SynchronizationState)
{
    // Done before the test for a client model, so the overlay follows along even where the rest of
    // the display is skipped.
    if (m_modal_overlay) {
        if (synctype == SyncType::Blocks) {
            m_modal_overlay->updateTipProgress(count, block_date, verification_progress);
        } else {
            m_modal_overlay->updateBestHeader(count, block_date, synctype == SyncType::HeadersPresync);
        }
    }
    if (!m_client_model) return;
    // Removes a temporary message, which in a QStatusBar would cover the progress label and bar.
    statusBar()->clearMessage();

    switch (m_client_model->blockSource()) {
    case BlockSource::Network:
        if (synctype == SyncType::HeadersPresync) {
            // For the two header phases count and block_date describe headers, not blocks, so the
            // method returns before the age test below could take a recent header for an
            // up-to-date chain.
            showHeaderPresyncProgress(count, block_date);
            return;
        }
        if (synctype == SyncType::Headers) {
            showHeaderSyncProgress();
            return;
        }
        m_progress_label->setText(tr("Synchronizing with network…"));
        // The text set just before stands unless many headers are still missing; then the header
        // percentage replaces it.
        showHeaderSyncProgress();
        break;
    case BlockSource::Disk:
        m_progress_label->setText(synctype == SyncType::Blocks ? tr("Processing blocks on disk…") : tr("Indexing blocks on disk…"));
        break;
    case BlockSource::None:
        // Without a block source, header updates change nothing; a block update goes on to refresh
        // the age and the progress.
        if (synctype != SyncType::Blocks) return;
        m_progress_label->setText(tr("Connecting to peers…"));
        break;
    }

    // The age of the last block decides between up to date and catching up; the verification
    // progress is used just for the bars.
    const qint64 secs{block_date.secsTo(QDateTime::currentDateTime())};
    QString tooltip{tr("Processed %n block(s) of transaction history.", "", count)};
    if (secs < MAX_BLOCK_AGE_UP_TO_DATE) {
        tooltip = tr("Up to date") + QString(".<br>") + tooltip;
        m_blocks_icon->setThemedIcon(":/icons/synced", STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
        // The overlay stands over the wallet frame only: over the node window (a run without
        // wallets) it would hide what the node is doing.
        if (m_wallet_frame) {
            m_wallet_frame->setOutOfSyncWarning(false);
            if (m_modal_overlay) m_modal_overlay->slideLayer(true, true);
        }
        m_progress_label->setVisible(false);
        m_progress_bar->setVisible(false);
        // The taskbar progress is ended together with the bar, so that neither stays behind after
        // the sync.
        m_taskbar_progress->setShown(false);
    } else {
        const QString behind{GUIUtil::FormatDurationText(secs)};
        m_progress_label->setVisible(true);
        m_progress_bar->setFormat(tr("%1 behind").arg(behind));
        // Measured with two extra digits of slack, and the minimum width only ever grows, so the
        // bar does not jump as the text gets shorter and longer.
        const int needed{GUIUtil::TextPixelWidth(QFontMetrics(m_progress_bar->font()), m_progress_bar->format() + "00")};
        if (needed > m_progress_bar->minimumWidth()) m_progress_bar->setMinimumWidth(needed);
        m_progress_bar->setMaximum(PROGRESS_BAR_MAX);
        // Adding 0.5 rounds to the nearest step, since the cast alone would cut off. A progress of
        // 0.25 gives 250000000.
        m_progress_bar->setValue(static_cast<int>(verification_progress * PROGRESS_BAR_MAX + 0.5));
        m_progress_bar->setVisible(true);
        m_taskbar_progress->attachWindow(this);
        // Rounded to whole percent: 0.994 gives 99, while 0.996 already gives 100.
        m_taskbar_progress->setPercent(static_cast<int>(std::lround(verification_progress * 100)));
        m_taskbar_progress->setShown(true);
        if (m_wallet_frame) {
            m_wallet_frame->setOutOfSyncWarning(true);
            if (m_modal_overlay) m_modal_overlay->slideLayer(false, false);
        }
        tooltip = tr("Catching up…") + QString("<br>") + tooltip;
        // The spinner moves on only when the height has changed, so it stands still when no blocks
        // arrive. Frame 7 is padded to three digits and loads spinner-007; after the last frame
        // the count starts again at 0.
        if (count != m_prev_blocks) {
            m_blocks_icon->setThemedIcon(QString(":/animation/spinner-%1").arg(m_spinner_frame, 3, 10, QChar('0')),
                                         STATUSBAR_ICONSIZE, STATUSBAR_ICONSIZE);
            m_spinner_frame = (m_spinner_frame + 1) % SPINNER_FRAMES;
        }
        m_prev_blocks = count;
        tooltip += QString("<br>");
        tooltip += tr("Last received block was generated %1 ago.").arg(behind);
        tooltip += QString("<br>");
        tooltip += tr("Transactions after this will not yet be visible.");
    }
    tooltip = QString("<nobr>") + tooltip + QString("</nobr>");
    // The icon, the label and the bar get the same text, so the details can be read from whichever
    // of them is visible.
    m_blocks_icon->setToolTip(tooltip);
    m_progress_label->setToolTip(tooltip);
    m_progress_bar->setToolTip(tooltip);
}

void VessaroGUI::showHeaderSyncProgress()
{
    if (!m_client_model) return;
    const int height{m_client_model->headerTipHeight()};
    const int64_t header_time{m_client_model->headerTipTime()};
    // A negative height means there is no header tip to estimate from.
    if (height < 0) return;
    const int64_t spacing{CurrentChainParams().GetConsensus().nTargetSpacing};
    // Keeps the division below from dividing by zero on a chain without a target spacing.
    if (spacing <= 0) return;
    // Estimates the missing headers as the age of the tip divided by the block spacing. At height
    // 900 with 100 missing, the label shows 100 / 1000 * 900 = 90.0 percent. A tip dated ahead of
    // the clock gives a negative number and changes nothing.
    const int64_t missing{(NodeTimeSeconds() - header_time) / spacing};
    if (missing > HEADER_HEIGHT_DELTA_SYNC) {
        m_progress_label->setText(tr("Syncing Headers (%1%)…").arg(QString::number(100.0 / (height + missing) * height, 'f', 1)));
    }
}

void VessaroGUI::showHeaderPresyncProgress(int64_t height, const QDateTime& block_date)
{
    const int64_t spacing{CurrentChainParams().GetConsensus().nTargetSpacing};
    if (spacing <= 0) return;
    // The same estimate as for normal header sync, but from the arguments, since this phase
    // reports its own height and date. Height 300 with 900 missing gives 25.0 percent.
    const int64_t missing{block_date.secsTo(QDateTime::currentDateTime()) / spacing};
    if (missing > HEADER_HEIGHT_DELTA_SYNC) {
        m_progress_label->setText(
            tr("Pre-syncing Headers (%1%)…").arg(QString::number(100.0 / (height + missing) * height, 'f', 1)));
    }
}

void VessaroGUI::showModalOverlay()
{
    // Opens the overlay only while a sync is in progress, but lets an overlay that is already
    // shown be closed at any time.
    if (m_modal_overlay && (m_progress_bar->isVisible() || m_modal_overlay->layerShown())) m_modal_overlay->toggleVisibility();
}

void VessaroGUI::message(const QString& title, QString message, unsigned int style, bool* ret, const QString& detailed_message)
{
    QString window_title{PRODUCT_NAME};
    Qt::TextFormat format{Qt::PlainText};
    // The prefix, put there by relayNodeMessage for modal messages, asks for rich text and is
    // removed before display. All other text is shown as plain, so markup in it is not
    // interpreted.
    if (message.startsWith("<qt>")) {
        message.remove(0, 4);
        format = Qt::RichText;
    }
    QString kind;
    // A given title is used as it is, and the message then gets no "Warning:" or "Error:" in
    // front. Without a title the style has to equal one of the three constants exactly; a style
    // with extra bits leaves the title bare.
    if (!title.isEmpty()) {
        kind = title;
    } else if (style == UiSignalInterface::STYLE_WARNING) {
        kind = tr("Warning");
        message = tr("Warning: %1").arg(message);
    } else if (style == UiSignalInterface::STYLE_ERROR) {
        kind = tr("Error");
        message = tr("Error: %1").arg(message);
    } else if (style == UiSignalInterface::STYLE_INFORMATION) {
        kind = tr("Information");
    }
    if (!kind.isEmpty()) window_title += " - " + kind;

    QMessageBox::Icon icon{QMessageBox::Information};
    Notificator::Class cls{Notificator::Information};
    // Tested bit by bit, unlike the title above, so additional bits do not matter here. An error
    // wins over a warning if both are set.
    if (style & UiSignalInterface::STYLE_ICON_ERROR) {
        icon = QMessageBox::Critical;
        cls = Notificator::Critical;
    } else if (style & UiSignalInterface::STYLE_ICON_WARNING) {
        icon = QMessageBox::Warning;
        cls = Notificator::Warning;
    }

    if (style & UiSignalInterface::STYLE_MODAL) {
        QMessageBox::StandardButtons buttons{static_cast<QMessageBox::StandardButtons>(style & UiSignalInterface::STYLE_BUTTON_MASK)};
        // A style that names no buttons would leave a box with nothing to press.
        if (!buttons) buttons = QMessageBox::Ok;
        showNormalIfMinimized(false);
        QMessageBox box(icon, window_title, message, buttons, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setTextFormat(format);
        box.setDetailedText(detailed_message);
        // exec runs its own event loop, so other slots of this window, pollShutdown among them,
        // can run before it returns.
        const int answer{box.exec()};
        // ret is written in the modal case only. relayNodeMessage relies on this: for a message
        // without a dialog its variable may be gone by the time this runs.
        if (ret) *ret = answer == QMessageBox::Ok;
    } else {
        m_notificator->notify(cls, window_title, message, QIcon(), 10000);
    }
}

bool VessaroGUI::relayNodeMessage(VessaroGUI* gui, const bilingual_str& message, const std::string& caption, unsigned int style)
{
    const bool modal{(style & UiSignalInterface::STYLE_MODAL) != 0};
    // The bit is removed because message compares the whole style with its constants; an error
    // style that still carried it would lose its "Error" title.
    style &= ~static_cast<unsigned int>(UiSignalInterface::STYLE_SECURE);
    // Its address is passed to the GUI thread. In the modal case this function waits, so the
    // variable is still there when it is written; otherwise it keeps false, which is then the
    // answer.
    bool answer{false};
    // Escaped first and given links afterwards: the other way round, the link tags would be
    // escaped as well. Messages without a dialog go to the notificator as plain text.
    const QString text{modal ? "<qt>" + GUIUtil::LinkifyUrls(GUIUtil::EscapeHtml(message.translated, true))
                             : QString::fromStdString(message.translated)};
    QString detailed;
    // The untranslated text is added as a detail only when it differs, so an untranslated
    // interface does not show the same text twice.
    if (message.original != message.translated) {
        detailed = tr("Original message:") + "\n" + QString::fromStdString(message.original);
    }
    const bool invoked{ThreadHandoffs::Post(gui, [&] {
        return QMetaObject::invokeMethod(gui, "message", modal ? GUIUtil::BlockingGuiConnection() : Qt::QueuedConnection,
                                         Q_ARG(QString, QString::fromStdString(caption)), Q_ARG(QString, text),
                                         Q_ARG(unsigned int, style), Q_ARG(bool*, &answer), Q_ARG(QString, detailed));
    })};
    // invokeMethod finds the slot by name and argument types at run time, so a changed signature
    // of message compiles but fails here.
    Assert(invoked);
    // A modal message has been answered on the GUI thread: the answer is read here.
    if (modal) ThreadHandoffs::Acquire();
    return answer;
}

void VessaroGUI::attachNodeSignals()
{
    // The handlers capture this window, so they must be disconnected before it goes;
    // detachNodeSignals does that at the start of the destructor.
    m_message_box_handler = m_node.handleMessageBox([this](const bilingual_str& message, const std::string& caption, unsigned int style) {
        return relayNodeMessage(this, message, caption, style);
    });
    // The question's second text is left unused; a question is then shown in the same way as a
    // message, and its answer is whether OK was pressed.
    m_question_handler = m_node.handleQuestion([this](const bilingual_str& message, const std::string&, const std::string& caption,
                                                      unsigned int style) { return relayNodeMessage(this, message, caption, style); });
}

void VessaroGUI::detachNodeSignals()
{
    if (m_message_box_handler) m_message_box_handler->disconnect();
    if (m_question_handler) m_question_handler->disconnect();
}

void VessaroGUI::showNormalIfMinimized(bool toggle_hidden)
{
    // Without a client model, before start-up has finished or after shutdown has begun, the window
    // is neither raised nor hidden.
    if (!m_client_model) return;
    // Hides the window only if the user can really see it and the caller asked to toggle. A click
    // on the tray icon while the window is covered therefore brings it to the front instead of
    // hiding it.
    if (!isHidden() && !isMinimized() && !GUIUtil::IsWindowCovered(this) && toggle_hidden) {
        hide();
    } else {
        GUIUtil::RaiseWindow(this);
    }
}

void VessaroGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

void VessaroGUI::detectShutdown()
{
    if (!m_node.shutdownRequested()) return;
    // The other windows are hidden first, so that they do not stay on screen while the receiver of
    // quitRequested stops the program.
    if (m_net_watch_window) m_net_watch_window->hide();
    m_node_window->hide();
    Q_EMIT quitRequested();
}

void VessaroGUI::pollShutdown()
{
    if (!m_node.shutdownRequested()) return;
    // A box left open would hold the node until a person dismissed it. The window must not go while one is
    // open either: the code after its exec() still uses what the shutdown takes away. So each box is
    // answered as cancelled, its caller runs on, and a later poll finds none left. A progress dialog
    // follows work that ends with the node, and goes when that work does.
    if (QWidget* modal{QApplication::activeModalWidget()}) {
        if (qobject_cast<QProgressDialog*>(modal)) return;
        if (auto* dialog{qobject_cast<QDialog*>(modal)}) {
            // reject ends a dialog's exec as if it had been cancelled; a modal widget that is no
            // dialog can only be closed.
            dialog->reject();
        } else {
            modal->close();
        }
        // One box is handled per poll. With two boxes open, one inside the other, the first two
        // polls dismiss them and the third goes on to detectShutdown.
        return;
    }
    detectShutdown();
}

void VessaroGUI::showProgress(const QString& title, int progress)
{
    if (progress == 0) {
        // A new start replaces a dialog left over from progress that never reached 100; without
        // one the pointer is null and nothing happens.
        delete m_progress_dialog;
        // The null QString leaves the dialog without a cancel button.
        m_progress_dialog = new QProgressDialog(title, QString(), 0, 100);
        GUIUtil::PrepareProgressDialog(m_progress_dialog);
        m_progress_dialog->setWindowModality(Qt::ApplicationModal);
        // Keeps the dialog from closing itself; it goes when 100 is reported here.
        m_progress_dialog->setAutoClose(false);
        m_progress_dialog->setValue(0);
    } else if (progress == 100) {
        if (m_progress_dialog) {
            m_progress_dialog->close();
            m_progress_dialog->deleteLater();
            // Set to null because the dialog deletes itself later from the event loop; otherwise
            // the destructor or the next start would delete it a second time.
            m_progress_dialog = nullptr;
        }
    } else if (m_progress_dialog) {
        m_progress_dialog->setValue(progress);
    }
}

void VessaroGUI::aboutClicked()
{
    if (!m_client_model) return;
    auto* dialog{new HelpMessageDialog(this, true)};
    GUIUtil::ShowDialogWithModality(dialog, Qt::NonModal);
}

void VessaroGUI::optionsClicked() { openOptionsAtTab(OptionsDialog::Main); }

void VessaroGUI::openOptionsAtTab(int tab)
{
    OptionsModel* options{clientOptions()};
    // The options can be changed only while a client model with an options model is attached.
    if (!options) return;
    auto* dialog{new OptionsDialog(this, m_wallet_enabled)};
    connect(dialog, &OptionsDialog::quitOnReset, this, &VessaroGUI::quitRequested);
    dialog->setCurrentTab(static_cast<OptionsDialog::StartPage>(tab));
    dialog->setClientModel(m_client_model);
    dialog->setModel(options);
    GUIUtil::ShowDialogWithModality(dialog, Qt::NonModal);
}

void VessaroGUI::showDebugWindow()
{
    GUIUtil::RaiseWindow(m_node_window);
    // Emitted on each opening, not just the first, so a receiver has to cope with repeats.
    Q_EMIT consoleShown(m_node_window);
}

void VessaroGUI::showDebugWindowActivateConsole()
{
    m_node_window->setTabFocus(RPCConsole::TabTypes::CONSOLE);
    showDebugWindow();
}

void VessaroGUI::showNetWatch()
{
    if (!m_net_watch_window) {
        // Created on first use and then kept. If no client model is attached yet, the window gets
        // null, and attachClientModel passes it the model later. The destructor deletes it.
        m_net_watch_window = new GuiNetWatch(m_platform_style, m_network_style);
        m_net_watch_window->setClientModel(m_client_model);
    }
    GUIUtil::RaiseWindow(m_net_watch_window);
}

void VessaroGUI::showMempoolStatsWindow()
{
    if (!m_mempool_stats_window) m_mempool_stats_window = new MempoolStats(this);
    // Passed on again at each opening; attachClientModel covers the changes in between.
    if (m_client_model) m_mempool_stats_window->setClientModel(m_client_model);
    m_mempool_stats_window->showNormal();
    m_mempool_stats_window->show();
    m_mempool_stats_window->raise();
    m_mempool_stats_window->activateWindow();
}

void VessaroGUI::showHelpMessageClicked()
{
    GUIUtil::RaiseWindow(m_help_dialog);
}

bool VessaroGUI::eventFilter(QObject* object, QEvent* event)
{
    // Holds back the tips that menus and buttons send while progress is visible: QStatusBar hides
    // its ordinary widgets during a temporary message, so the label and the bar would vanish under
    // the mouse.
    if (event->type() == QEvent::StatusTip && (m_progress_label->isVisible() || m_progress_bar->isVisible())) return true;
    return QMainWindow::eventFilter(object, event);
}

OptionsModel* VessaroGUI::clientOptions() const
{
    // Null in two cases, without a client model and with one that has no options model; callers
    // have to test the result.
    return m_client_model ? m_client_model->optionsModel() : nullptr;
}

void VessaroGUI::closeEvent(QCloseEvent* event)
{
    // Without options, as before the node is ready or after it has been let go, the window just
    // closes and no quit is requested.
    if (OptionsModel* options{clientOptions()}) {
        if (options->getMinimizeOnClose()) {
            showMinimized();
            // Ignoring the event keeps the window open in its minimised state.
            event->ignore();
            return;
        }
        // The other windows must not stay open beside the shutdown window.
        if (m_net_watch_window) m_net_watch_window->close();
        m_node_window->close();
        Q_EMIT quitRequested();
    }
    QMainWindow::closeEvent(event);
}

void VessaroGUI::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) setTabIcons();
    QMainWindow::changeEvent(event);
    // What follows concerns minimising alone, and the base class has handled the event by now.
    if (event->type() != QEvent::WindowStateChange) return;
    OptionsModel* options{clientOptions()};
    if (!options || !options->getMinimizeToTray()) return;
    // The old state is compared with the present one, so just the step into or out of the
    // minimised state counts; going from normal to maximised does nothing here.
    const bool was_minimized{(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) != 0};
    // Hidden and shown from the event loop: changing visibility inside the state change confuses
    // some window managers. Hidden only while a tray icon is shown: without one nothing could
    // bring the window back.
    if (!was_minimized && isMinimized()) {
        if (!m_tray_icon || !m_tray_icon->isVisible()) return;
        QTimer::singleShot(0, this, &VessaroGUI::hide);
        event->ignore();
    } else if (was_minimized && !isMinimized()) {
        QTimer::singleShot(0, this, &VessaroGUI::show);
        event->ignore();
    }
}

void VessaroGUI::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void VessaroGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        // Several links dropped at once are sent on one by one, through the same signal that the
        // Open URI dialog uses.
        for (const QUrl& url : event->mimeData()->urls()) Q_EMIT receivedURI(url.toString());
    }
    event->acceptProposedAction();
}

void VessaroGUI::showEvent(QShowEvent* event)
{
    // Undoes the disabled state set in buildActions. It runs at each showing of the window, where
    // repeating it changes nothing.
    m_node_window_action->setEnabled(true);
    m_mempool_stats_action->setEnabled(true);
    m_about_action->setEnabled(true);
    m_options_action->setEnabled(true);
    QMainWindow::showEvent(event);
}

bool VessaroGUI::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    // Without wallets there is nothing to pay from.
    if (!m_wallet_frame || !m_wallet_frame->acceptPaymentRequest(recipient)) return false;
    // The window comes forward and moves to the send page only after the wallet frame has accepted
    // the request; a refused one leaves the display as it was.
    showNormalIfMinimized(false);
    gotoSendCoinsPage();
    return true;
}

void VessaroGUI::openClicked()
{
    OpenURIDialog dialog(m_platform_style, this);
    // A cancelled dialog makes exec return 0, and nothing is sent.
    if (dialog.exec()) Q_EMIT receivedURI(dialog.uriText());
}

QString VessaroGUI::incomingTransactionText(const QString& date, VessaroUnit unit, const CAmount& amount, const QString& type,
                                           const QString& address, const QString& label, const QString& wallet_name)
{
    QString text{tr("Date: %1\n").arg(date)};
    text += tr("Amount: %1\n").arg(VessaroUnits::formatAmountWithUnit(unit, amount, true));
    if (!wallet_name.isEmpty()) text += tr("Wallet: %1\n").arg(wallet_name);
    text += tr("Type: %1\n").arg(type);
    // A label takes the place of the address, and with neither the line is left out. The wallet
    // line above is likewise dropped when the name is empty.
    if (!label.isEmpty()) {
        text += tr("Label: %1\n").arg(label);
    } else if (!address.isEmpty()) {
        text += tr("Address: %1\n").arg(address);
    }
    return text;
}

void VessaroGUI::incomingTransaction(const QString& date, VessaroUnit unit, const CAmount& amount, const QString& type,
                                     const QString& address, const QString& label, const QString& wallet_name)
{
    // Only wallet views send notices, so the wallet loader exists whenever a wallet name comes.
    const bool several{!wallet_name.isEmpty() && m_node.walletLoader().listLoadedWallets().size() > 1};
    // Only a negative amount counts as sent, so an amount of 0 is announced as incoming. The
    // wallet is named only while more than one is loaded, as with a single wallet the name would
    // tell the user nothing.
    message(amount < 0 ? tr("Sent transaction") : tr("Incoming transaction"),
            incomingTransactionText(date, unit, amount, type, address, label, several ? wallet_name : QString()),
            UiSignalInterface::STYLE_INFORMATION);
}
