// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_VESSAROGUI_H
#define VESSARO_QT_VESSAROGUI_H

#include <qt/clientmodel.h>
#include <qt/vessarounits.h>

#include <consensus/amount.h>

#include <QDateTime>
#include <QMainWindow>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ClientModel;
class GuiNetWatch;
class MempoolStats;
class ModalOverlay;
class NetworkStyle;
class Notificator;
class OptionsModel;
class PlatformStyle;
class QAction;
class QLabel;
class QMenu;
class QProgressDialog;
class QSystemTrayIcon;
class RPCConsole;
class SendCoinsRecipient;
class UnitDisplayStatusBarControl;
class WinTaskbarProgress;
enum class SynchronizationState;
struct bilingual_str;
namespace GUIUtil {
class ClickableLabel;
class ClickableProgressBar;
class ThemedLabel;
} // namespace GUIUtil
namespace interfaces {
class Handler;
class Node;
struct BlockAndHeaderTipInfo;
} // namespace interfaces
class QAction;
class QActionGroup;
class QComboBox;
class QToolBar;
class WalletController;
class WalletFrame;
class WalletModel;

/**
 * The main window. Without wallets its central widget is the node window; the status bar shows
 * the connections and the sync state, the tray icon stands in for the hidden window, and the
 * node's messages arrive in the `message` slot.
 */
class VessaroGUI : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr int STATUSBAR_ICONSIZE{16};
    //! A tip younger than this counts as up to date.
    static constexpr int64_t MAX_BLOCK_AGE_UP_TO_DATE{90 * 60};
    static constexpr int SPINNER_FRAMES{36};

    VessaroGUI(interfaces::Node& node, const PlatformStyle* platform_style, const NetworkStyle* network_style, QWidget* parent = nullptr);
    ~VessaroGUI() override;

    /**
     * Starts following the client model after the node's start-up (tip information as gathered
     * then), or detaches every view from it when given null (shutdown).
     */
    void attachClientModel(ClientModel* model, const interfaces::BlockAndHeaderTipInfo* tip_info = nullptr);
    ClientModel* clientModel() const { return m_client_model; }
    //! The node window; without wallets it is the central widget.
    RPCConsole* nodeWindow() const { return m_node_window; }
    MempoolStats* mempoolStatsWindow() const { return m_mempool_stats_window; }
    GuiNetWatch* netWatchWindow() const { return m_net_watch_window; }
    /**
     * Takes the application's wallet controller (once, when wallets are enabled) and loads the
     * wallets named in the settings; each one arrives through the controller's walletAdded.
     */
    void attachWalletController(WalletController* wallet_controller, bool show_loading_minimized);
    WalletController* walletController() const { return m_wallet_controller; }
    //! At shutdown, before the controller deletes the wallet models: no view or list keeps them.
    void releaseWallets();
    //! The central widget when wallets are enabled, else null.
    WalletFrame* walletFrame() const { return m_wallet_frame; }
    QComboBox* walletSelector() const { return m_wallet_selector; }
    QAction* walletSelectorAction() const { return m_wallet_selector_action; }
    QMenu* openWalletMenu() const { return m_open_wallet_menu; }
    QMenu* migrateWalletMenu() const { return m_migrate_wallet_menu; }
    GUIUtil::ThemedLabel* encryptionIcon() const { return m_encryption_icon; }
    GUIUtil::ThemedLabel* hdStatusIcon() const { return m_hd_status_icon; }
    //! Whether values are masked; asking before the actions exist is a programming error.
    bool privacyModeActive() const;
    //! The options the options dialog edits; none leaves the options action without effect.
    bool ownsTrayIcon() const { return m_tray_icon != nullptr; }
    QSystemTrayIcon* trayIcon() const { return m_tray_icon; }
    /**
     * Whether windows built from now on see a system tray: the desktop's answer, or the forced one
     * (tests on a display without a tray). Null returns to the desktop's answer.
     */
    static bool systemTrayAvailable();
    static void forceSystemTrayAvailable(std::optional<bool> available);
    void attachNodeSignals();
    void detachNodeSignals();
    //! The node's message and question callback; runs on the node's thread.
    //! The notice's text; a non-empty wallet name gets its own line (the caller shows it with several wallets).
    static QString incomingTransactionText(const QString& date, VessaroUnit unit, const CAmount& amount, const QString& type,
                                           const QString& address, const QString& label, const QString& wallet_name = {});
    static bool relayNodeMessage(VessaroGUI* gui, const bilingual_str& message, const std::string& caption, unsigned int style);

    // For the sync indicators' callers and tests.
    QLabel* progressLabel() const { return m_progress_label; }
    GUIUtil::ClickableProgressBar* progressBar() const { return m_progress_bar; }
    GUIUtil::ClickableLabel* connectionsControl() const { return m_connections_control; }
    GUIUtil::ClickableLabel* blocksIcon() const { return m_blocks_icon; }
    GUIUtil::ClickableLabel* proxyIcon() const { return m_proxy_icon; }
    //! Null when wallets are disabled.
    UnitDisplayStatusBarControl* unitDisplayControl() const { return m_unit_display_control; }
    QProgressDialog* progressDialog() const { return m_progress_dialog; }
    ModalOverlay* modalOverlay() const { return m_modal_overlay; }
    int spinnerFrame() const { return m_spinner_frame; }
    Notificator* notificator() const { return m_notificator; }
    WinTaskbarProgress* taskbarProgress() const { return m_taskbar_progress; }

Q_SIGNALS:
    void quitRequested();
    void receivedURI(const QString& uri);
    void consoleShown(RPCConsole* console);
    void setPrivacy(bool privacy);

public Q_SLOTS:
    void setNumConnections(int count);
    void setNetworkActive(bool network_active);
    void setNumBlocks(int count, const QDateTime& block_date, double verification_progress, SyncType synctype,
                      SynchronizationState sync_state);
    void message(const QString& title, QString message, unsigned int style, bool* ret = nullptr,
                 const QString& detailed_message = QString());
    void showNormalIfMinimized(bool toggle_hidden = false);
    void toggleHidden();
    void detectShutdown();
    //! On the shutdown poll: once the node is asked to stop, answers any open box or dialog as cancelled,
    //! and only when none is left open goes on to detectShutdown().
    void pollShutdown();
    void showProgress(const QString& title, int progress);
    void aboutClicked();
    void optionsClicked();
    //! A fresh options dialog at the start page (0 main, 1 network).
    void openOptionsAtTab(int tab);
    void showHelpMessageClicked();
    void showModalOverlay();
    void showDebugWindow();
    void showDebugWindowActivateConsole();
    void showMempoolStatsWindow();
    void showNetWatch();
    //! A notification of a transaction a wallet received or sent.
    void incomingTransaction(const QString& date, VessaroUnit unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& wallet_name);
    //! Shows a payment once the wallet views exist; until then no payment is taken.
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);
    void openClicked();
    void createWallet();
    void setCurrentWallet(WalletModel* wallet_model);
    void setCurrentWalletBySelectorIndex(int index);
    void gotoOverviewPage();
    void gotoPairingPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString address = QString());
    void gotoSignMessageTab(QString address = QString());
    void gotoVerifyMessageTab(QString address = QString());
    void gotoLoadPSBT(bool from_clipboard = false);
    void gotoSweepPrivKeyDialog();
    //! Masked values grey the history tab out; masking while it is shown switches to the overview.
    void enableHistoryAction(bool privacy);
    //! The lock and HD icons of the shown wallet.
    void updateWalletStatus();

private Q_SLOTS:
    void onWalletAdded(WalletModel* wallet_model);
    void onWalletRemoved(WalletModel* wallet_model);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildActions();
    //! The client model's options, or null before the model (or without options).
    OptionsModel* clientOptions() const;
    void buildMenuBar();
    void buildTabsToolbar();
    void enableWalletActions(bool enabled);
    void buildWalletActions();
    //! Rebuilt on every show: the wallets of the wallet directory, "&" kept visible.
    void fillOpenWalletMenu();
    void fillMigrateWalletMenu();
    void restoreWallet();
    void showEncryptionStatus(int status);
    void showHdStatus(bool private_keys_disabled, bool hd_enabled);
    void buildTrayIcon();
    void buildTrayMenu();
    void refreshTrayMenu();
    void refreshWindowTitle();
    void refreshNetworkIndicator();
    //! The proxy icon, shown while the node connects through a proxy.
    void refreshProxyIndicator();
    void setTabIcons();
    void showHeaderSyncProgress();
    void showHeaderPresyncProgress(int64_t height, const QDateTime& block_date);

    //! Fixed for the window's life, as the wallet frame and the menus are built for it.
    const bool m_wallet_enabled;
    interfaces::Node& m_node;
    std::unique_ptr<interfaces::Handler> m_message_box_handler;
    std::unique_ptr<interfaces::Handler> m_question_handler;
    ClientModel* m_client_model{nullptr};
    WalletController* m_wallet_controller{nullptr};
    WalletFrame* m_wallet_frame{nullptr};
    QToolBar* m_tabs_toolbar{nullptr};
    QActionGroup* m_tab_group{nullptr};
    QAction* m_overview_action{nullptr};
    QAction* m_send_action{nullptr};
    QAction* m_receive_action{nullptr};
    QAction* m_history_action{nullptr};
    QAction* m_pairing_action{nullptr};
    QAction* m_encrypt_wallet_action{nullptr};
    QAction* m_backup_wallet_action{nullptr};
    QAction* m_change_passphrase_action{nullptr};
    QAction* m_create_wallet_action{nullptr};
    QAction* m_sending_addresses_action{nullptr};
    QAction* m_receiving_addresses_action{nullptr};
    QAction* m_sign_message_action{nullptr};
    QAction* m_verify_message_action{nullptr};
    QAction* m_sweep_action{nullptr};
    QAction* m_load_psbt_action{nullptr};
    QAction* m_load_psbt_clipboard_action{nullptr};
    QAction* m_open_uri_action{nullptr};
    QAction* m_open_wallet_action{nullptr};
    QMenu* m_open_wallet_menu{nullptr};
    QAction* m_restore_wallet_action{nullptr};
    QAction* m_close_wallet_action{nullptr};
    QAction* m_close_all_wallets_action{nullptr};
    QAction* m_mask_values_action{nullptr};
    QAction* m_migrate_wallet_action{nullptr};
    QMenu* m_migrate_wallet_menu{nullptr};
    GUIUtil::ThemedLabel* m_encryption_icon{nullptr};
    GUIUtil::ThemedLabel* m_hd_status_icon{nullptr};
    QAction* m_wallet_selector_label_action{nullptr};
    QAction* m_wallet_selector_action{nullptr};
    QComboBox* m_wallet_selector{nullptr};
    UnitDisplayStatusBarControl* m_unit_display_control{nullptr};
    GUIUtil::ClickableLabel* m_proxy_icon{nullptr};
    GUIUtil::ClickableLabel* m_connections_control{nullptr};
    GUIUtil::ClickableLabel* m_blocks_icon{nullptr};
    QLabel* m_progress_label{nullptr};
    GUIUtil::ClickableProgressBar* m_progress_bar{nullptr};
    QProgressDialog* m_progress_dialog{nullptr};
    QAction* m_quit_action{nullptr};
    QAction* m_about_action{nullptr};
    QAction* m_about_qt_action{nullptr};
    QAction* m_options_action{nullptr};
    QAction* m_node_window_action{nullptr};
    QAction* m_help_message_action{nullptr};
    QAction* m_mempool_stats_action{nullptr};
    QAction* m_minimize_action{nullptr};
    QSystemTrayIcon* m_tray_icon{nullptr};
    QMenu* m_tray_menu{nullptr};
    /** The tray menu's entries that mirror a main action, with that action: they share its enabled state. */
    std::vector<std::pair<QAction*, QAction*>> m_tray_mirrors;
    QMenu* m_network_context_menu{nullptr};
    Notificator* m_notificator{nullptr};
    QWidget* m_help_dialog{nullptr};
    RPCConsole* m_node_window{nullptr};
    GuiNetWatch* m_net_watch_window{nullptr};
    QAction* m_net_watch_action{nullptr};
    MempoolStats* m_mempool_stats_window{nullptr};
    ModalOverlay* m_modal_overlay{nullptr};
    WinTaskbarProgress* m_taskbar_progress{nullptr};
    int m_prev_blocks{0};
    int m_spinner_frame{0};
    const PlatformStyle* m_platform_style;
    const NetworkStyle* m_network_style;
};

#endif // VESSARO_QT_VESSAROGUI_H
