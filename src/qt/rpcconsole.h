// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_RPCCONSOLE_H
#define VESSARO_QT_RPCCONSOLE_H

#include <qt/clientmodel.h>

#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <QKeySequence>

#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <string>
#include <string_view>

class ClientModel;
class ConsoleWallet;
class PairingPage;
class QResizeEvent;
class QSlider;
class TrafficGraphWidget;
class PlainCopyTextEdit;
class PlatformStyle;
class QtRPCTimerInterface;
class QComboBox;
class QGridLayout;
class QMenu;
class QSplitter;
class QTableView;
class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class RPCExecutor;

namespace interfaces {
class Node;
} // namespace interfaces

/** The two colours of console text on a light or a dark background. */
struct ConsoleThemeColors {
    QColor error;
    QColor command;
};

/**
 * The node window. This holds its RPC console: the output, the prompt with its filtered history
 * and completion, font size, clearing, the wallet selector and the worker that runs commands.
 */
class RPCConsole : public QWidget
{
    Q_OBJECT

public:
    enum class TabTypes {
        INFO = 0,
        CONSOLE = 1,
        GRAPH = 2,
        PEERS = 3,
        PAIRING = 4,
    };

    /** The words the peer views use, translated once. */
    struct CommonTexts {
        const QString yes{QCoreApplication::translate("RPCConsole", "Yes")};
        const QString no{QCoreApplication::translate("RPCConsole", "No")};
        const QString to{QCoreApplication::translate("RPCConsole", "To")};
        const QString from{QCoreApplication::translate("RPCConsole", "From")};
        const QString ban_for{QCoreApplication::translate("RPCConsole", "Ban for")};
        const QString not_available{QCoreApplication::translate("RPCConsole", "N/A")};
        const QString unknown{QCoreApplication::translate("RPCConsole", "Unknown")};
        const QString none{QCoreApplication::translate("RPCConsole", "None")};
    };

    RPCConsole(interfaces::Node& node, const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~RPCConsole() override;

    /** Reads one console line; see ParseConsoleCommandLine. The wallet addresses the calls. */
    static bool parseCommandLine(interfaces::Node* node, std::string& result, std::string_view command_line,
                                 bool execute, std::string* filtered = nullptr, const ConsoleWallet* wallet = nullptr);

    /** Connects the window to the model with the tip known at start-up; null prepares shutdown. */
    void setClientModel(ClientModel* model, int bestblock_height = 0, int64_t bestblock_date = 0,
                        double verification_progress = 0.0);
    void addPairingTab();
    //! The tabs present, in visual order; their texts and the key sequences of their menu actions.
    std::vector<TabTypes> tabs() const;
    QString tabTitle(TabTypes tab_type) const;
    static QKeySequence tabShortcut(TabTypes tab_type);
    //! The info tab's fields, by object name (for the views and tests).
    QString fieldText(const char* object_name) const;
    TrafficGraphWidget* trafficGraph() const { return m_traffic_graph; }
    QTableView* peerTable() const { return m_peer_table; }
    QTableView* banTable() const { return m_ban_table; }
    QWidget* peerDetailPanel() const { return m_peer_panel; }
    QMenu* peerContextMenu() const { return m_peers_menu; }
    QMenu* banContextMenu() const { return m_ban_menu; }
    void addWallet(ConsoleWallet* wallet);
    void removeWallet(ConsoleWallet* wallet);

    static QString consoleStyleClass(int category);

    //! For the views and tests: the console's widgets and state.
    QLineEdit* prompt() const { return m_prompt; }
    PlainCopyTextEdit* output() const { return m_output; }
    QComboBox* walletSelector() const { return m_wallet_selector; }
    const QStringList& history() const { return m_history; }
    int fontSize() const { return m_font_size; }
    bool isExecuting() const { return m_executing; }
    //! Called after every write of the history to the settings store (tests read the file there).
    void setHistoryStoredHook(std::function<void()> hook) { m_history_stored_hook = std::move(hook); }

public Q_SLOTS:
    void on_lineEdit_returnPressed();
    void on_tabWidget_currentChanged(int index);
    void on_openDebugLogfileButton_clicked();
    void on_sldGraphRange_valueChanged(int value);
    void updateTrafficStats(quint64 totalBytesIn, quint64 totalBytesOut);
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showPeersTableContextMenu(const QPoint& point);
    void showBanTableContextMenu(const QPoint& point);
    void showOrHideBanTableIfRequired();
    void clearSelectedNode();
    void resetDetailWidget();
    void updateDetailWidget();
    void clear(bool keep_prompt = false);
    void fontBigger();
    void fontSmaller();
    void setFontSize(int newSize);
    void message(int category, const QString& msg, bool html = false);
    void setNumConnections(int count);
    void setNetworkActive(bool networkActive);
    void setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, SyncType synctype);
    void setMempoolSize(long numberOfTxs, size_t dynUsage, size_t maxUsage);
    void browseHistory(int offset);
    void scrollToEnd();
    void disconnectSelectedNode();
    void banSelectedNode(int bantime);
    void unbanSelectedNode();
    void setTabFocus(RPCConsole::TabTypes tabType);
    void setCurrentWallet(ConsoleWallet* wallet_model);
    void updateAlerts(const QString& warnings);
    //! Takes the prompt's selection off the X selection while the prompt holds a line with secrets.
    void dropSecretPromptSelection();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    const CommonTexts ts;
    interfaces::Node& m_node;
    const PlatformStyle* const m_platform_style;
    ClientModel* m_client_model{nullptr};

    QLabel* m_expiry_label{nullptr};
    QPushButton* m_open_debug_log_button{nullptr};
    QLabel* m_alerts{nullptr};
    QTabWidget* m_tab_widget{nullptr};
    QWidget* m_tab_console{nullptr};
    QLabel* m_wallet_selector_label{nullptr};
    QComboBox* m_wallet_selector{nullptr};
    QToolButton* m_font_smaller_button{nullptr};
    QToolButton* m_font_bigger_button{nullptr};
    QToolButton* m_clear_button{nullptr};
    PlainCopyTextEdit* m_output{nullptr};
    QPushButton* m_prompt_icon{nullptr};
    QLineEdit* m_prompt{nullptr};

    QStringList m_history;
    int m_history_ptr{0};
    QString m_cmd_before_browsing;
    //! The text the prompt lays out now, held to be wiped once the prompt lays out another.
    QString m_prompt_shown;
    int m_font_size{0};
    QCompleter* m_completer{nullptr};
    const ConsoleWallet* m_last_wallet{nullptr};
    bool m_executing{false};
    const ConsoleThemeColors* m_theme_colors{nullptr};

    std::map<TabTypes, QWidget*> m_tab_map;
    PairingPage* m_tab_pairing{nullptr};
    TrafficGraphWidget* m_traffic_graph{nullptr};
    QSlider* m_graph_range{nullptr};
    QLabel* m_graph_range_label{nullptr};

    QThread m_executor_thread;
    RPCExecutor* m_executor{nullptr};
    std::unique_ptr<QtRPCTimerInterface> m_timer_interface;
    std::function<void()> m_history_stored_hook;

    QSplitter* m_peers_splitter{nullptr};
    QTableView* m_peer_table{nullptr};
    QLabel* m_ban_heading{nullptr};
    QTableView* m_ban_table{nullptr};
    QWidget* m_peer_panel{nullptr};
    QLabel* m_peer_heading{nullptr};
    QToolButton* m_hide_peer_detail{nullptr};
    QGridLayout* m_peer_grid{nullptr};
    QMenu* m_peers_menu{nullptr};
    QMenu* m_ban_menu{nullptr};
    QByteArray m_peer_header_state;
    QByteArray m_banlist_header_state;
    bool m_alternating_row_colors{false};
    bool m_splitter_restored{false};

    void setupConsoleTab();
    void setupInfoAndTrafficTabs();
    void setupPeersTab();
    void setupPeerTables();
    //! Geometry and splitter, once the window knows its mode (own window or the main window's page).
    void restoreWindowSettings();
    void storePeersTabSettings();
    void setGraphRange(int minutes);
    void updateNetworkState();
    void loadHistory();
    void storeHistory();
    void wipeHistory();
    void applyConsoleStyle();
    void updateThemeColors();
    void registerOutputIcons();
    void tintButtons();
    void startExecutor();
    void stopExecutor();
    void handleReply(int category, const QString& command);
};

#endif // VESSARO_QT_RPCCONSOLE_H
