// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The node window's peers tab: the peer and ban tables with their context menus, and the panel
// with every detail of the one selected peer.

#include <qt/rpcconsole.h>

#include <interfaces/node.h>
#include <net_permissions.h>
#include <node/connection_types.h>
#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/guiutil.h>
#include <qt/peertablemodel.h>
#include <qt/peertablesortproxy.h>
#include <qt/platformstyle.h>
#include <util/time.h>

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QSettings>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// These names locate saved layout in QSettings. Renaming one means the stored value is no longer
// found, and the tab falls back to its built-in defaults. The splitter has one key for the
// separate window and one for the page inside the main window, so that neither mode overwrites the
// other's sizes.
const QString WINDOW_GEOMETRY_KEY{QStringLiteral("RPCConsoleWindowGeometry")};
const QString WINDOW_SPLITTER_KEY{QStringLiteral("RPCConsoleWindowPeersTabSplitterSizes_Tolvy23")};
const QString WIDGET_SPLITTER_KEY{QStringLiteral("RPCConsoleWidgetPeersTabSplitterSizes_Tolvy23")};
const QString PEER_HEADER_KEY{QStringLiteral("PeersTabPeerHeaderState_Tolvy23")};
const QString BANLIST_HEADER_KEY{QStringLiteral("PeersTabBanlistHeaderState")};
// Read once in setupPeersTab as the starting value. Later changes arrive through the OptionsModel
// signal connected in setupPeerTables, and storePeersTabSettings does not write this key.
const QString ALTERNATING_ROWS_KEY{QStringLiteral("PeersTabAlternatingRowColors")};

/** Draws the peer id with some room after it, so that the narrow column does not crowd the next. */
class PeerIdViewDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The spaces are added to the painted text only. The model's data stays a bare number, so
    // disconnectSelectedNode can still convert the cell to an id.
    QString displayText(const QVariant& value, const QLocale& locale) const override
    {
        return QStyledItemDelegate::displayText(value, locale) + "   ";
    }
};

// One line of the detail grid: a caption in column 0 and a value in column 1. The texts are
// untranslated source strings that setupPeersTab translates when it builds the labels. The object
// names are the link to updateDetailWidget, which finds the value labels by them, so a name
// changed here must change there too.
struct DetailRow {
    const char* label_object;
    const char* label_text;
    // Null means no tool tip. A "%1" in the text is a slot that setupPeersTab fills with a
    // bulleted list after the labels exist.
    const char* label_tip;
    const char* value_object;
};

// The panel's rows, top to bottom.
const DetailRow DETAIL_ROWS[]{
    {"label_30", QT_TRANSLATE_NOOP("RPCConsole", "Permissions"), nullptr, "peerPermissions"},
    {"peerConnectionTypeLabel", QT_TRANSLATE_NOOP("RPCConsole", "Direction/Type"),
     QT_TRANSLATE_NOOP("RPCConsole", "The direction and type of peer connection: %1"), "peerConnectionType"},
    {"peerTransportTypeLabel", QT_TRANSLATE_NOOP("RPCConsole", "Transport"),
     QT_TRANSLATE_NOOP("RPCConsole", "The transport layer version: %1"), "peerTransportType"},
    {"peerSessionIdLabel", QT_TRANSLATE_NOOP("RPCConsole", "Session ID"),
     QT_TRANSLATE_NOOP("RPCConsole", "The BIP324 session ID string in hex."), "peerSessionId"},
    {"peerNetworkLabel", QT_TRANSLATE_NOOP("RPCConsole", "Network"),
     QT_TRANSLATE_NOOP("RPCConsole", "The network protocol this peer is connected through: IPv4, IPv6, Onion, I2P, or CJDNS."),
     "peerNetwork"},
    {"label_21", QT_TRANSLATE_NOOP("RPCConsole", "Version"), nullptr, "peerVersion"},
    {"label_28", QT_TRANSLATE_NOOP("RPCConsole", "User Agent"), nullptr, "peerSubversion"},
    {"label_4", QT_TRANSLATE_NOOP("RPCConsole", "Services"), nullptr, "peerServices"},
    {"peerRelayTxesLabel", QT_TRANSLATE_NOOP("RPCConsole", "Transaction Relay"),
     QT_TRANSLATE_NOOP("RPCConsole", "Whether we relay transactions to this peer."), "peerRelayTxes"},
    {"peerHighBandwidthLabel", QT_TRANSLATE_NOOP("RPCConsole", "High Bandwidth"),
     QT_TRANSLATE_NOOP("RPCConsole", "High bandwidth BIP152 compact block relay: %1"), "peerHighBandwidth"},
    {"label_29", QT_TRANSLATE_NOOP("RPCConsole", "Starting Block"), nullptr, "peerHeight"},
    {"label_27", QT_TRANSLATE_NOOP("RPCConsole", "Synced Headers"), nullptr, "peerSyncHeight"},
    {"label_25", QT_TRANSLATE_NOOP("RPCConsole", "Synced Blocks"), nullptr, "peerCommonHeight"},
    {"label_22", QT_TRANSLATE_NOOP("RPCConsole", "Connection Time"), nullptr, "peerConnTime"},
    {"peerLastBlockLabel", QT_TRANSLATE_NOOP("RPCConsole", "Last Block"),
     QT_TRANSLATE_NOOP("RPCConsole", "Elapsed time since a novel block passing initial validity checks was received from this peer."),
     "peerLastBlock"},
    {"peerLastTxLabel", QT_TRANSLATE_NOOP("RPCConsole", "Last Transaction"),
     QT_TRANSLATE_NOOP("RPCConsole", "Elapsed time since a novel transaction accepted into our mempool was received from this peer."),
     "peerLastTx"},
    {"label_15", QT_TRANSLATE_NOOP("RPCConsole", "Last Send"), nullptr, "peerLastSend"},
    {"label_19", QT_TRANSLATE_NOOP("RPCConsole", "Last Receive"), nullptr, "peerLastRecv"},
    {"label_18", QT_TRANSLATE_NOOP("RPCConsole", "Sent"), nullptr, "peerBytesSent"},
    {"label_20", QT_TRANSLATE_NOOP("RPCConsole", "Received"), nullptr, "peerBytesRecv"},
    {"label_26", QT_TRANSLATE_NOOP("RPCConsole", "Ping Time"), nullptr, "peerPingTime"},
    {"peerPingWaitLabel", QT_TRANSLATE_NOOP("RPCConsole", "Ping Wait"),
     QT_TRANSLATE_NOOP("RPCConsole", "The duration of a currently outstanding ping."), "peerPingWait"},
    {"peerMinPingLabel", QT_TRANSLATE_NOOP("RPCConsole", "Min Ping"), nullptr, "peerMinPing"},
    {"label_timeoffset", QT_TRANSLATE_NOOP("RPCConsole", "Time Offset"), nullptr, "timeoffset"},
    {"peerMappedASLabel", QT_TRANSLATE_NOOP("RPCConsole", "Mapped AS"),
     QT_TRANSLATE_NOOP("RPCConsole", "The mapped Autonomous System used for diversifying peer selection."), "peerMappedAS"},
    {"peerAddrRelayEnabledLabel", QT_TRANSLATE_NOOP("RPCConsole", "Address Relay"),
     QT_TRANSLATE_NOOP("RPCConsole", "Whether we relay addresses to this peer."), "peerAddrRelayEnabled"},
    {"peerAddrProcessedLabel", QT_TRANSLATE_NOOP("RPCConsole", "Addresses Processed"),
     QT_TRANSLATE_NOOP("RPCConsole", "The total number of addresses received from this peer that were processed (excludes addresses that were dropped due to rate-limiting)."),
     "peerAddrProcessed"},
    {"peerAddrRateLimitedLabel", QT_TRANSLATE_NOOP("RPCConsole", "Addresses Rate-Limited"),
     QT_TRANSLATE_NOOP("RPCConsole", "The total number of addresses received from this peer that were dropped (not processed) due to rate-limiting."),
     "peerAddrRateLimited"},
};

// Joins the items into one HTML bullet list: {"a", "b"} becomes "<ul><li>a</li><li>b</li></ul>".
// The items are inserted unescaped, so they are read as HTML. An empty list still yields one empty
// bullet.
QString HtmlList(const QStringList& items)
{
    return "<ul><li>" + items.join("</li><li>") + "</li></ul>";
}

QLabel* ValueLabel(const QString& text)
{
    auto* label{new QLabel(text)};
    // Some values, such as the user agent, are text the peer chose itself. Plain text format shows
    // any markup in them literally, where a label's default format would try to detect and render
    // it.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    label->setCursor(Qt::IBeamCursor);
    return label;
}
} // namespace

// Builds the tab's widgets without any model. The tables stay empty until setupPeerTables attaches
// the client model's tables, and the closing updateDetailWidget call hides the detail panel
// because no peer can be selected yet. m_tab_widget must exist before this runs.
void RPCConsole::setupPeersTab()
{
    auto* peers{new QWidget};
    peers->setObjectName("tab_peers");
    m_tab_widget->addTab(peers, tr("&Peers"));
    m_tab_map[TabTypes::PEERS] = peers;
    auto* peers_layout{new QVBoxLayout(peers)};
    m_peers_splitter = new QSplitter(Qt::Horizontal);
    m_peers_splitter->setObjectName("splitter");
    // Dragging the handle cannot fold a side away to nothing, so the minimum widths of 400 on the
    // left and 300 on the right hold for as long as both sides are shown.
    m_peers_splitter->setChildrenCollapsible(false);
    peers_layout->addWidget(m_peers_splitter);

    auto* left{new QWidget};
    left->setObjectName("widget_1");
    left->setMinimumWidth(400);
    auto* left_layout{new QVBoxLayout(left)};
    left_layout->setContentsMargins(0, 0, 0, 0);
    m_peer_table = new QTableView;
    m_peer_table->setObjectName("peerWidget");
    m_peer_table->setSortingEnabled(true);
    m_peer_table->setWordWrap(false);
    m_peer_table->horizontalHeader()->setHighlightSections(false);
    m_ban_heading = new QLabel(tr("Banned peers"));
    m_ban_heading->setObjectName("banHeading");
    QFont heading_font{m_ban_heading->font()};
    heading_font.setPointSize(12);
    m_ban_heading->setFont(heading_font);
    m_ban_heading->setFixedHeight(32);
    m_ban_heading->setAlignment(Qt::AlignBottom | Qt::AlignLeft);
    m_ban_heading->setWordWrap(true);
    m_ban_table = new QTableView;
    m_ban_table->setObjectName("banlistWidget");
    m_ban_table->setSortingEnabled(true);
    left_layout->addWidget(m_peer_table);
    left_layout->addWidget(m_ban_heading);
    left_layout->addWidget(m_ban_table);
    m_peers_splitter->addWidget(left);

    m_peer_panel = new QWidget;
    m_peer_panel->setObjectName("peersTabRightPanel");
    m_peer_panel->setMinimumWidth(300);
    auto* panel_layout{new QVBoxLayout(m_peer_panel)};
    panel_layout->setContentsMargins(0, 0, 0, 0);
    auto* header{new QHBoxLayout};
    header->setObjectName("horizontalLayout_8");
    m_peer_heading = new QLabel(tr("Select a peer to view detailed information."));
    m_peer_heading->setObjectName("peerHeading");
    QFont peer_heading_font{m_peer_heading->font()};
    peer_heading_font.setPointSize(10);
    m_peer_heading->setFont(peer_heading_font);
    m_peer_heading->setMinimumHeight(32);
    m_peer_heading->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_peer_heading->setWordWrap(true);
    m_peer_heading->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_peer_heading->setCursor(Qt::IBeamCursor);
    auto* hide_box{new QWidget};
    hide_box->setObjectName("hidePeersDetail");
    hide_box->setFixedSize(32, 32);
    m_hide_peer_detail = new QToolButton(hide_box);
    m_hide_peer_detail->setObjectName("hidePeersDetailButton");
    m_hide_peer_detail->setFixedSize(32, 32);
    m_hide_peer_detail->setIconSize(QSize{22, 22});
    m_hide_peer_detail->setToolTip(tr("Hide Peers Detail"));
    m_hide_peer_detail->setShortcut(QKeySequence(tr("Ctrl+X")));
    header->addWidget(m_peer_heading, 1);
    header->addWidget(hide_box);
    panel_layout->addLayout(header);

    auto* scroll{new QScrollArea};
    scroll->setObjectName("scrollArea");
    scroll->setWidgetResizable(true);
    auto* details{new QWidget};
    details->setObjectName("detailWidget");
    m_peer_grid = new QGridLayout(details);
    m_peer_grid->setObjectName("peerDetailsGrid");
    int row{0};
    // Rows are numbered from 0 without gaps, and every row has its value label in column 1.
    // resetDetailWidget walks the grid on that assumption and would stop early at a row without
    // one.
    for (const DetailRow& detail : DETAIL_ROWS) {
        auto* label{new QLabel(QCoreApplication::translate("RPCConsole", detail.label_text))};
        label->setObjectName(detail.label_object);
        if (detail.label_tip) label->setToolTip(QCoreApplication::translate("RPCConsole", detail.label_tip));
        auto* value{ValueLabel(ts.not_available)};
        value->setObjectName(detail.value_object);
        m_peer_grid->addWidget(label, row, 0);
        m_peer_grid->addWidget(value, row, 1);
        ++row;
    }
    // The stretching spacer takes up spare height below the rows. It sits in column 0 only, so
    // column 1 is empty in this row: with the 28 entries of DETAIL_ROWS in rows 0 to 27, the
    // spacer is in row 28, and that is where resetDetailWidget ends its walk.
    m_peer_grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);
    m_peer_grid->setColumnStretch(1, 1);
    scroll->setWidget(details);
    panel_layout->addWidget(scroll);
    m_peers_splitter->addWidget(m_peer_panel);

    // Replaces the "%1" in a caption's tool tip with the list. findChild searches the children of
    // this window, so this can run only after the panel has been added to the splitter above;
    // before that the labels are not yet part of the window's tree.
    const auto complete_tip{[this](const char* name, const QString& list) {
        auto* label{findChild<QLabel*>(name)};
        label->setToolTip(label->toolTip().arg(list));
    }};
    // The inner arg calls fill the placeholders of the manual connection text before the list goes
    // into the tool tip, so the two sets of numbered slots do not mix. Character 0x2011 is a
    // non-breaking hyphen, which keeps an option name such as "-addnode" from being split at the
    // end of a line.
    complete_tip("peerConnectionTypeLabel",
                 HtmlList({tr("Inbound: initiated by peer"), tr("Outbound Full Relay: default"),
                           tr("Outbound Block Relay: does not relay transactions or addresses"),
                           tr("Outbound Manual: added using RPC %1 or %2/%3 configuration options")
                               .arg("addnode")
                               .arg(QString(QChar(0x2011)) + "addnode")
                               .arg(QString(QChar(0x2011)) + "connect"),
                           tr("Outbound Feeler: short-lived, for testing addresses"),
                           tr("Outbound Address Fetch: short-lived, for soliciting addresses")}));
    complete_tip("peerTransportTypeLabel",
                 HtmlList({tr("detecting: peer could be v1 or v2"), tr("v1: unencrypted, plaintext transport protocol"),
                           tr("v2: BIP324 encrypted transport protocol")}));
    // Starts with the closing quotation mark, so that an entry reads: "To" – we selected the peer
    // for high bandwidth relay. The quoted words are the same ts texts that updateDetailWidget
    // writes into the row, so tip and value agree in every language.
    const QString dash{QStringLiteral("\" \u2013 ")};
    complete_tip("peerHighBandwidthLabel",
                 HtmlList({"\"" + ts.to + dash + tr("we selected the peer for high bandwidth relay"),
                           "\"" + ts.from + dash + tr("the peer selected us for high bandwidth relay"),
                           "\"" + ts.no + dash + tr("no high bandwidth relay selected")}));


    QSettings settings;
    // A header has no columns to apply a state to until its table has a model, so the saved bytes
    // wait in members for setupPeerTables. A key that is not stored gives an empty array, which
    // restoreState rejects, and the default column widths are used.
    m_peer_header_state = settings.value(PEER_HEADER_KEY).toByteArray();
    m_banlist_header_state = settings.value(BANLIST_HEADER_KEY).toByteArray();
    m_alternating_row_colors = settings.value(ALTERNATING_ROWS_KEY, false).toBool();

    connect(m_hide_peer_detail, &QToolButton::clicked, this, &RPCConsole::clearSelectedNode);
    updateDetailWidget();
}

// Called from both showEvent and setupPeerTables, whichever comes first. The flag makes every
// later call return at once, so showing the window again does not undo a size or splitter position
// the user has changed since.
void RPCConsole::restoreWindowSettings()
{
    // The mode is known once the window has its place: a top-level window or the main window's page.
    if (m_splitter_restored) return;
    m_splitter_restored = true;
    QSettings settings;
    const bool own_window{windowType() != Qt::Widget};
    // Geometry matters only for a window of its own; as a page, the main window decides the size.
    // restoreGeometry returns false when nothing usable is stored, and the window is then centred
    // on the primary screen.
    if (own_window && !restoreGeometry(settings.value(WINDOW_GEOMETRY_KEY).toByteArray())) {
        if (const QScreen* screen{QGuiApplication::primaryScreen()}) {
            // Centred at the size it is shown at: the layout raises the first start's size to what
            // its pages need before the window appears, which would move the centre down.
            if (QLayout* form{layout()}) form->activate();
            // Moves the window by the distance between the two centres. With the screen's centre
            // at (960, 540) and a frame at (100, 100) whose centre is (500, 400), the new position
            // is (560, 240), which puts the frame's centre on the screen's. The frame's centre is
            // used so that the title bar and borders count.
            move(screen->availableGeometry().center() - frameGeometry().center() + pos());
        }
    }
    m_peers_splitter->restoreState(settings.value(own_window ? WINDOW_SPLITTER_KEY : WIDGET_SPLITTER_KEY).toByteArray());
}

void RPCConsole::storePeersTabSettings()
{
    QSettings settings;
    // Geometry and splitter are written only after they have been restored once. A window that was
    // never shown or connected to a model would otherwise replace the user's saved layout with its
    // construction defaults.
    if (m_splitter_restored) {
        const bool own_window{windowType() != Qt::Widget};
        if (own_window) settings.setValue(WINDOW_GEOMETRY_KEY, saveGeometry());
        settings.setValue(own_window ? WINDOW_SPLITTER_KEY : WIDGET_SPLITTER_KEY, m_peers_splitter->saveState());
    }
    // The header states come from the members, not from the tables. They hold what hideEvent last
    // captured or, if it captured nothing, the bytes loaded at start-up, which are then written
    // back unchanged.
    settings.setValue(PEER_HEADER_KEY, m_peer_header_state);
    settings.setValue(BANLIST_HEADER_KEY, m_banlist_header_state);
}

// Attaches the models to the tables and builds what depends on them. m_client_model must be set,
// since it is used without a check. Within each table the order matters: setModel comes first,
// because column widths, header state and the selection model all need a model to refer to.
void RPCConsole::setupPeerTables()
{
    restoreWindowSettings();
    m_client_model->peerTableModel()->updatePalette();
    if (OptionsModel* options{m_client_model->optionsModel()}) {
        // Besides updating both tables at once, the member is kept current because the setup code
        // below applies it to each table.
        connect(options, &OptionsModel::peersTabAlternatingRowColorsChanged, this, [this](bool alternating) {
            m_alternating_row_colors = alternating;
            m_peer_table->setAlternatingRowColors(alternating);
            m_ban_table->setAlternatingRowColors(alternating);
        });
    }

    // The view shows the sorting proxy, so its selected indexes are proxy indexes and stay right
    // when the user sorts by another column. Refresh signals are taken from the peer table model
    // itself further down.
    m_peer_table->setModel(m_client_model->peerTableSortProxy());
    m_peer_table->verticalHeader()->hide();
    m_peer_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_peer_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_peer_table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without a usable saved state, several columns are sized from sample texts in the table's own
    // font: a five-digit id, an age of 86313600 seconds, which is 999 days, and a byte count of
    // 999000000000 with two characters to spare.
    if (!m_peer_table->horizontalHeader()->restoreState(m_peer_header_state)) {
        const QFontMetrics metrics{m_peer_table->font()};
        const auto width{[&](const QString& text) { return GUIUtil::TextPixelWidth(metrics, text); }};
        m_peer_table->setColumnWidth(PeerTableModel::IdColumn, width("99999"));
        m_peer_table->setColumnWidth(PeerTableModel::AgeColumn, width(GUIUtil::FormatTimeSince(86313600)));
        m_peer_table->setColumnWidth(PeerTableModel::DirectionColumn, 32);
        m_peer_table->setColumnWidth(PeerTableModel::AddressColumn, 200);
        m_peer_table->setColumnWidth(PeerTableModel::TypeColumn,
                                     width(GUIUtil::ConnectionTypeText(ConnectionType::ADDR_FETCH, /*prepend_direction=*/false)));
        m_peer_table->setColumnWidth(PeerTableModel::PingColumn, 80);
        const int bytes_width{width(GUIUtil::FormatBytes(999000000000) + "xx")};
        m_peer_table->setColumnWidth(PeerTableModel::SentColumn, bytes_width);
        m_peer_table->setColumnWidth(PeerTableModel::ReceivedColumn, bytes_width);
        m_peer_table->setColumnWidth(PeerTableModel::UserAgentColumn, 150);
    }
    // Set after restoreState, because the saved header state carries this flag too and could
    // switch it off again.
    m_peer_table->horizontalHeader()->setStretchLastSection(true);
    // A view does not take ownership of its delegate, so the window is made its parent and deletes
    // it.
    m_peer_table->setItemDelegateForColumn(PeerTableModel::IdColumn, new PeerIdViewDelegate(this));
    m_peer_table->setAlternatingRowColors(m_alternating_row_colors);

    m_peers_menu = new QMenu(this);
    m_peers_menu->addAction(tr("&Copy address"), this,
                            [this] { GUIUtil::CopySelectedCell(m_peer_table, PeerTableModel::AddressColumn, Qt::DisplayRole); });
    m_peers_menu->addSeparator();
    m_peers_menu->addAction(tr("&Disconnect"), this, &RPCConsole::disconnectSelectedNode);
    // Durations in seconds, as banSelectedNode expects them: 3600, 86400, 604800 and 31536000. The
    // ampersands mark the menu's shortcut letters.
    const std::pair<QString, int> durations[]{
        {tr("1 &hour"), 60 * 60}, {tr("1 d&ay"), 60 * 60 * 24}, {tr("1 &week"), 60 * 60 * 24 * 7}, {tr("1 &year"), 60 * 60 * 24 * 365}};
    for (const auto& [text, seconds] : durations) {
        // The action fires long after this function and its array are gone, so the number is
        // captured by value. The named copy is needed because C++17 does not let a lambda capture
        // a structured binding.
        const int bantime{seconds};
        m_peers_menu->addAction(ts.ban_for + " " + text, this, [this, bantime] { banSelectedNode(bantime); });
    }
    connect(m_peer_table, &QTableView::customContextMenuRequested, this, &RPCConsole::showPeersTableContextMenu);
    // The reset must come before the update. updateDetailWidget leaves some rows untouched when
    // the peer has no data for them, and without the reset those rows would still show the
    // previously selected peer's values. This connection must also follow setModel, which gives
    // the view a new selection model.
    connect(m_peer_table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        resetDetailWidget();
        updateDetailWidget();
    });
    // A data refresh updates without a reset. The peer is still the same one, so a row whose data
    // is missing this time keeps its last known value instead of flickering to N/A.
    connect(m_client_model->peerTableModel(), &QAbstractItemModel::dataChanged, this, &RPCConsole::updateDetailWidget);

    m_ban_table->setModel(m_client_model->banTableModel());
    m_ban_table->verticalHeader()->hide();
    m_ban_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_ban_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_ban_table->setContextMenuPolicy(Qt::CustomContextMenu);
    if (!m_ban_table->horizontalHeader()->restoreState(m_banlist_header_state)) {
        m_ban_table->setColumnWidth(BanTableModel::SubnetColumn, 200);
        m_ban_table->setColumnWidth(BanTableModel::BannedUntilColumn, 250);
    }
    m_ban_table->horizontalHeader()->setStretchLastSection(true);
    m_ban_table->setAlternatingRowColors(m_alternating_row_colors);

    m_ban_menu = new QMenu(this);
    m_ban_menu->addAction(tr("&Copy IP/Netmask"), this,
                          [this] { GUIUtil::CopySelectedCell(m_ban_table, BanTableModel::SubnetColumn, Qt::DisplayRole); });
    m_ban_menu->addSeparator();
    m_ban_menu->addAction(tr("&Unban"), this, &RPCConsole::unbanSelectedNode);
    connect(m_ban_table, &QTableView::customContextMenuRequested, this, &RPCConsole::showBanTableContextMenu);
    // Working in the ban table drops the peer selection, which also hides the detail panel.
    connect(m_ban_table, &QTableView::clicked, this, &RPCConsole::clearSelectedNode);
    connect(m_client_model->banTableModel(), &QAbstractItemModel::layoutChanged, this, &RPCConsole::showOrHideBanTableIfRequired);
    // The signal reports only later changes, so the state at start-up has to be applied by hand.
    showOrHideBanTableIfRequired();
    // showEvent starts the timer only if a model is present. If the window was already visible
    // when the model arrived, that chance has passed and the refresh has to start here.
    if (isVisible()) m_client_model->peerTableModel()->startRefreshTimer();
}

void RPCConsole::showPeersTableContextMenu(const QPoint& point)
{
    // A click on the empty area below the rows gives an invalid index and opens no menu. The point
    // is relative to the table, whereas the menu needs a screen position, hence the cursor's.
    if (m_peer_table->indexAt(point).isValid()) GUIUtil::ShowContextMenu(m_peers_menu, QCursor::pos());
}

void RPCConsole::showBanTableContextMenu(const QPoint& point)
{
    if (m_ban_table->indexAt(point).isValid()) GUIUtil::ShowContextMenu(m_ban_menu, QCursor::pos());
}

void RPCConsole::showOrHideBanTableIfRequired()
{
    // A null model leaves the table and heading as they are.
    if (!m_client_model) return;
    const bool visible{m_client_model->banTableModel()->hasBans()};
    m_ban_table->setVisible(visible);
    m_ban_heading->setVisible(visible);
}

// Clearing a non-empty selection already triggers the reset and update through selectionChanged.
// The explicit update covers the cases where no signal comes: nothing was selected, or the table
// has no model and therefore no selection model.
void RPCConsole::clearSelectedNode()
{
    if (m_peer_table->selectionModel()) m_peer_table->selectionModel()->clearSelection();
    updateDetailWidget();
}

// Puts N/A in every value label, walking down column 1 until the first empty cell, which is the
// spacer's row. Only the texts change; visibility is left to updateDetailWidget.
void RPCConsole::resetDetailWidget()
{
    for (int row = 0;; ++row) {
        QLayoutItem* item{m_peer_grid->itemAtPosition(row, 1)};
        if (!item) break;
        if (auto* label{qobject_cast<QLabel*>(item->widget())}) label->setText(ts.not_available);
    }
}

// Fills the panel from the one selected peer, or hides it. It runs on selection changes and on
// every data refresh, so it has to be right for a new peer and for the same peer again.
void RPCConsole::updateDetailWidget()
{
    const QModelIndexList selected{GUIUtil::SelectedRowsOf(m_peer_table)};
    // Details make sense for exactly one peer, so with none or several rows selected the value
    // stays invalid, the pointer is null and the panel is hidden. The pointer leads into the
    // statistics behind the table and is used only within this call, never kept.
    const QVariant stats_value{selected.size() == 1 ? selected.front().data(PeerTableModel::StatsRole) : QVariant{}};
    const auto* stats{stats_value.canConvert<CNodeCombinedStats*>() ? stats_value.value<CNodeCombinedStats*>() : nullptr};
    if (!m_client_model || !m_client_model->peerTableModel() || !stats) {
        m_peer_panel->hide();
        m_peer_heading->setText(tr("Select a peer to view detailed information."));
        return;
    }
    const PeerConnectionStats& peer{stats->nodeStats};
    // Every name passed here must match a value_object in DETAIL_ROWS, because the label found is
    // used without a check.
    const auto set{[this](const char* name, const QString& text) { findChild<QLabel*>(name)->setText(text); }};

    QString heading{QString::fromStdString(peer.m_display_name) + " " + tr("(peer: %1)").arg(QString::number(peer.m_id))};
    if (!peer.m_seen_local_address.empty()) {
        heading += "<br />" + tr("via %1").arg(QString::fromStdString(peer.m_seen_local_address));
    }
    m_peer_heading->setText(heading);

    // Builds the word from the two directions: only to gives "To", only from gives "From", both
    // give "To/From", and neither leaves it empty, which is shown as "No".
    QString bandwidth;
    if (peer.m_hb_compact_to) bandwidth = ts.to;
    if (peer.m_hb_compact_from) bandwidth += (bandwidth.isEmpty() ? ts.from : QLatin1Char('/') + ts.from);
    set("peerHighBandwidth", bandwidth.isEmpty() ? ts.no : bandwidth);

    // Read once, so that all durations below are measured against the same moment. Times are in
    // whole seconds since the epoch: with now at 1000, an event at 940 is shown as 60 seconds ago.
    // A time of 0 means the event has not happened and is shown as "Never", not as a span of
    // decades.
    const int64_t now{TicksSinceEpoch<std::chrono::seconds>(NodeClock::now())};
    const auto since{[&](std::chrono::seconds time) {
        return time.count() == 0 ? tr("Never") : GUIUtil::FormatDurationParts(now - time.count());
    }};
    set("peerConnTime", GUIUtil::FormatDurationParts(now - peer.m_connect_time.count()));
    set("peerLastBlock", since(peer.m_last_new_block_time));
    set("peerLastTx", since(peer.m_last_new_tx_time));
    set("peerLastSend", since(peer.m_last_send_time));
    set("peerLastRecv", since(peer.m_last_recv_time));
    set("peerBytesSent", GUIUtil::FormatBytes(peer.m_bytes_sent));
    set("peerBytesRecv", GUIUtil::FormatBytes(peer.m_bytes_received));
    set("peerPingTime", GUIUtil::FormatPingTime(peer.m_last_ping_rtt.count()));
    set("peerMinPing", GUIUtil::FormatPingTime(peer.m_min_ping_rtt.count()));
    // While the protocol version is 0, both rows keep their text, which is N/A after a selection
    // change.
    if (peer.m_protocol_version != 0) {
        set("peerVersion", QString::number(peer.m_protocol_version));
        set("peerSubversion", QString::fromStdString(peer.m_user_agent));
    }
    set("peerConnectionType", GUIUtil::ConnectionTypeText(peer.m_connection_type, /*prepend_direction=*/true));
    set("peerTransportType", QString::fromStdString(TransportTypeToString(peer.m_transport_kind)));
    // The session ID row is shown for v2 transport only. Visibility is set in both directions on
    // each call because the same labels serve the next peer, which may use the other transport.
    const bool v2{peer.m_transport_kind == TransportKind::V2};
    findChild<QLabel*>("peerSessionIdLabel")->setVisible(v2);
    findChild<QLabel*>("peerSessionId")->setVisible(v2);
    if (v2) set("peerSessionId", QString::fromStdString(peer.m_session_id));
    set("peerNetwork", GUIUtil::NetworkName(peer.m_network));

    QStringList permissions;
    for (const std::string& name : NetPermissionNames(peer.m_permissions)) permissions << QString::fromStdString(name);
    set("peerPermissions", permissions.isEmpty() ? ts.none : permissions.join(" & "));
    set("peerMappedAS", peer.m_mapped_as != 0 ? QString::number(peer.m_mapped_as) : ts.not_available);

    // These values come in a separate part of the statistics that may be absent. The rows are then
    // left alone: N/A for a newly selected peer, the last known values for one already on display.
    if (stats->fNodeStateStatsAvailable) {
        const PeerSyncStats& sync{stats->nodeStateStats};
        // A negative height stands for not known, so -1 is shown as "Unknown" while 0 is shown as
        // a real height.
        const auto height{[&](int value) { return value < 0 ? ts.unknown : QString::number(value); }};
        set("timeoffset", GUIUtil::FormatTimeOffset(static_cast<int32_t>(sync.time_offset.count())));
        set("peerServices", GUIUtil::ServiceFlagsText(static_cast<uint64_t>(sync.peer_services)));
        set("peerSyncHeight", height(sync.sync_height));
        set("peerCommonHeight", height(sync.common_height));
        set("peerHeight", QString::number(sync.start_height));
        set("peerPingWait", GUIUtil::FormatPingTime(sync.ping_wait.count()));
        set("peerAddrRelayEnabled", sync.addr_relay_enabled ? ts.yes : ts.no);
        set("peerAddrProcessed", QString::number(sync.addr_processed));
        set("peerAddrRateLimited", QString::number(sync.addr_rate_limited));
        set("peerRelayTxes", sync.relay_txs ? ts.yes : ts.no);
    }
    m_hide_peer_detail->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/remove"));
    // Shown last, once the rows are filled, so a panel that was hidden does not appear with old
    // contents.
    m_peer_panel->show();
}

void RPCConsole::disconnectSelectedNode()
{
    // The loop runs over a list of indexes taken at the start, so clearing the selection after the
    // first success does not cut it short. If no disconnect succeeds, the selection and the panel
    // stay as they are.
    for (const QModelIndex& index : GUIUtil::SelectedRowsOf(m_peer_table, PeerTableModel::IdColumn)) {
        const int64_t id{index.data().toLongLong()};
        if (m_node.disconnectById(id)) clearSelectedNode();
    }
}

// Bans every selected peer by address for the given number of seconds, then disconnects by the
// same address, not by peer id. A row without statistics is skipped.
void RPCConsole::banSelectedNode(int bantime)
{
    if (!m_client_model) return;
    // Collected first: a ban or a disconnect may refresh the table under the selection.
    std::vector<CNetAddr> addresses;
    for (const QModelIndex& index : GUIUtil::SelectedRowsOf(m_peer_table)) {
        const QVariant value{index.data(PeerTableModel::StatsRole)};
        if (const auto* stats{value.canConvert<CNodeCombinedStats*>() ? value.value<CNodeCombinedStats*>() : nullptr}) {
            addresses.push_back(stats->nodeStats.m_address);
        }
    }
    for (const CNetAddr& address : addresses) {
        // The ban comes before the disconnect, so the peer cannot reconnect in the gap between the
        // two.
        m_node.ban(address, bantime);
        m_node.disconnectByAddress(address);
    }
    // The selection is dropped in any case, and the ban table is reloaded once after the loop so
    // that the new entries appear.
    clearSelectedNode();
    m_client_model->banTableModel()->refresh();
}

void RPCConsole::unbanSelectedNode()
{
    if (!m_client_model) return;
    bool removed{false};
    for (const QModelIndex& index : GUIUtil::SelectedRowsOf(m_ban_table)) {
        if (m_client_model->banTableModel()->unbanRow(index)) removed = true;
    }
    // Refreshed once after the loop and only if a row was removed. Refreshing inside it could
    // change the table while the remaining indexes are still to be used.
    if (removed) m_client_model->banTableModel()->refresh();
}

// The first showing is when the window's mode is settled, so the layout is restored here, before
// the base class handles the event. The peer refresh timer runs only while the window is visible,
// and hideEvent stops it.
void RPCConsole::showEvent(QShowEvent* event)
{
    restoreWindowSettings();
    QWidget::showEvent(event);
    if (m_client_model && m_client_model->peerTableModel()) m_client_model->peerTableModel()->startRefreshTimer();
}

void RPCConsole::hideEvent(QHideEvent* event)
{
    // Before the tables have their models the headers hold no layout worth keeping.
    if (m_client_model) {
        // The column layouts are captured into the members each time the window is hidden;
        // storePeersTabSettings later writes those bytes to the settings.
        m_peer_header_state = m_peer_table->horizontalHeader()->saveState();
        m_banlist_header_state = m_ban_table->horizontalHeader()->saveState();
    }
    QWidget::hideEvent(event);
    if (m_client_model && m_client_model->peerTableModel()) m_client_model->peerTableModel()->stopRefreshTimer();
}
