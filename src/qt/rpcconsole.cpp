// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/rpcconsole.h>

#include <chainparams.h>
#include <common/system.h>
#include <util/chaintype.h>
#include <interfaces/node.h>
#include <net.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/consolewallet.h>
#include <qt/guiutil.h>
#include <qt/pairingpage.h>
#include <qt/peertablemodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsoleparser.h>
#include <qt/rpcexecutor.h>
#include <qt/threadhandoffs.h>
#include <qt/trafficgraphwidget.h>
#include <support/allocators/secure.h>
#include <util/check.h>
#include <util/threadnames.h>

#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpacerItem>
#include <QStringListModel>
#include <QTabWidget>
#include <QTextDocument>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <string_view>
#include <exception>

namespace {
// Runs the node window: it builds the tabs, shows the state that the client model reports, and
// carries typed commands to an RPCExecutor on a thread of its own. setClientModel connects the
// model, fills the fields and starts the executor. A command is first parsed without being run,
// which yields the filtered text for the output and the history; the real line then goes to the
// executor, and m_executing blocks further ones until handleReply. The history is kept in the
// settings, and stored lines are filtered again on loading. Many labels are looked up by object
// name, so these names tie the methods together.
const int CONSOLE_HISTORY{50};
const QString HISTORY_KEY{QStringLiteral("nRPCConsoleWindowHistory")};
const QString FONT_SIZE_KEY{QStringLiteral("consoleFontSize")};

const ConsoleThemeColors LIGHT_COLORS{QColor{0xFF, 0x00, 0x00}, QColor{0x00, 0x7D, 0x32}};
const ConsoleThemeColors DARK_COLORS{QColor{0xFF, 0x80, 0x80}, QColor{0x45, 0xDE, 0xB5}};

// The style class serves twice: as the CSS class of a message's cells and as the address under
// which its icon is registered in the output document.
struct ConsoleIcon {
    const char* style_class;
    const char* resource;
};
// Needs an entry for each class that consoleStyleClass can return, since message builds the image
// address from that class.
const ConsoleIcon CONSOLE_ICONS[]{
    {"cmd-request", ":/icons/tx_input"},
    {"cmd-reply", ":/icons/tx_output"},
    {"cmd-error", ":/icons/tx_output"},
    {"misc", ":/icons/tx_inout"},
};

// Keeps the length, so that the mask takes as many characters as the text it replaces: "abc"
// becomes "xxx".
QString Mask(const QString& text)
{
    return QString(text.size(), QLatin1Char('x'));
}
} // namespace

// Adds the wallet's endpoint to the parser's arguments, or an empty one without a wallet. The
// callers that pass execute as false also pass a null node, as they want nothing but the check and
// the filtered text.
bool RPCConsole::parseCommandLine(interfaces::Node* node, std::string& result, std::string_view command_line,
                                  bool execute, std::string* filtered, const ConsoleWallet* wallet)
{
    return ParseConsoleCommandLine(node, result, command_line, execute, filtered,
                                   wallet ? WalletEndpoint(wallet->walletName()) : std::string{});
}

RPCConsole::RPCConsole(interfaces::Node& node, const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_node(node), m_platform_style(platform_style)
{
    // A static local is initialised once, so the type is registered a single time however many
    // consoles are made.
    static const int tab_types_registered{qRegisterMetaType<TabTypes>("TabTypes")};
    (void)tab_types_registered;
    // The first start's size; the saved geometry replaces it in window mode.
    resize(740, 430);
    // The order counts: the next call inserts its first tab in front of the console tab and
    // records the console page in m_tab_map, and updateThemeColors needs the output view and the
    // debug log button.
    setupConsoleTab();
    setupInfoAndTrafficTabs();
    updateThemeColors();
    setWindowTitle(tr("Node window"));
    // On chains other than the main one the title names the chain, so that windows of different
    // nodes can be told apart.
    if (CurrentChainParams().GetChainKind() != ChainKind::MAIN) {
        setWindowTitle(tr("Node window - [%1]").arg(QString::fromStdString(ChainKindToName(CurrentChainParams().GetChainKind()))));
    }
    GUIUtil::AddCloseShortcut(this);
}

// Both helpers below advance the shared row counter, so the order of the calls is the order on the
// screen. The object names matter as well: updateNetworkState, setMempoolSize, setNumBlocks and
// setClientModel find their labels by them.
void RPCConsole::setupInfoAndTrafficTabs()
{
    auto* info{new QWidget};
    info->setObjectName("tab_info");
    auto* grid{new QGridLayout(info)};
    grid->setObjectName("gridLayout");
    grid->setHorizontalSpacing(12);
    grid->setColumnStretch(1, 1);
    QFont bold{font()};
    bold.setBold(true);
    int row{0};
    const auto heading{[&](const char* name, const QString& text) {
        auto* label{new QLabel(text)};
        label->setObjectName(name);
        label->setFont(bold);
        grid->addWidget(label, row++, 0);
    }};
    // Values span columns 1-2, except where the debug log's button takes column 2.
    const auto field{[&](const char* label_name, const QString& text, const char* name, int span, const QString& tip = {}) {
        auto* label{new QLabel(text)};
        label->setObjectName(label_name);
        // The fields start as not available and keep that text until a client model fills them.
        auto* value{new QLabel(name == std::string_view{"localAddresses"} ? QStringLiteral("N/A") : ts.not_available)};
        value->setObjectName(name);
        // Plain text shows paths, addresses and the user agent literally, even if they contain
        // markup characters.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
        value->setCursor(Qt::IBeamCursor);
        value->setToolTip(tip);
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row++, 1, 1, span);
        return value;
    }};
    heading("label_9", tr("General"));
    field("label_6", tr("Client version"), "clientVersion", 2);
    field("labelClientUserAgent", tr("User Agent"), "clientUserAgent", 2);
    // An ordinary hyphen would let a line break split the dash from the option's name.
    const QChar non_breaking_hyphen{0x2011};
    field("label_12", tr("Datadir"), "dataDir", 2,
          tr("To specify a non-default location of the data directory use the '%1' option.").arg(non_breaking_hyphen + QStringLiteral("datadir")))
        ->setWordWrap(true);
    field("label_11", tr("Blocksdir"), "blocksDir", 2,
          tr("To specify a non-default location of the blocks directory use the '%1' option.").arg(non_breaking_hyphen + QStringLiteral("blocksdir")))
        ->setWordWrap(true);
    field("label_13", tr("Startup time"), "startupTime", 2);
    m_expiry_label = field("labelExpiryTime", tr("Expiry time"), "expiryTime", 1);
    // This field starts empty instead of as not available, until setClientModel writes a time or
    // "Never".
    m_expiry_label->clear();
    heading("labelNetwork", tr("Network"));
    field("label_8", tr("Name"), "networkName", 2);
    field("label_7", tr("Number of connections"), "numberOfConnections", 2);
    field("label_14", tr("Local Addresses"), "localAddresses", 2,
          tr("Network addresses that your Vessaro node is currently using to communicate with other nodes."))
        ->setWordWrap(true);
    heading("label_10", tr("Block chain"));
    field("label_3", tr("Current block height"), "numberOfBlocks", 2);
    field("labelLastBlockTime", tr("Last block time"), "lastBlockTime", 2);
    // Remembered so that the debug log block can stand beside this section. The heading and the
    // two fields take three rows, which is the row span given to the block.
    const int mempool_row{row};
    heading("labelMempoolTitle", tr("Memory Pool"));
    field("labelNumberOfTransactions", tr("Current number of transactions"), "mempoolNumberTxs", 1);
    field("labelMemoryUsage", tr("Memory usage"), "mempoolSize", 1);
    auto* debug_log{new QVBoxLayout};
    debug_log->setObjectName("verticalLayoutDebugButton");
    debug_log->addStretch();
    auto* debug_log_label{new QLabel(tr("Debug log file"))};
    debug_log_label->setObjectName("labelDebugLogfile");
    debug_log->addWidget(debug_log_label);
    m_open_debug_log_button = new QPushButton(tr("&Open"));
    m_open_debug_log_button->setObjectName("openDebugLogfileButton");
    m_open_debug_log_button->setAutoDefault(false);
    m_open_debug_log_button->setToolTip(
        tr("Open the %1 debug log file from the current data directory. This can take a few seconds for large log files.")
            .arg(QStringLiteral("Vessaro Tolvy Zund")));
    debug_log->addWidget(m_open_debug_log_button);
    grid->addLayout(debug_log, mempool_row, 2, 3, 1);
    // The last row takes up the spare height, which keeps the fields together at the top.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);
    connect(m_open_debug_log_button, &QPushButton::clicked, this, &RPCConsole::on_openDebugLogfileButton_clicked);
    // The console tab is there already, and inserting at 0 puts this page before it.
    m_tab_widget->insertTab(0, info, tr("&Information"));
    // The map leads from a type to its page, not to a position, so it stays right when
    // addPairingTab moves the later tabs.
    m_tab_map[TabTypes::INFO] = info;
    m_tab_map[TabTypes::CONSOLE] = m_tab_console;

    auto* traffic{new QWidget};
    traffic->setObjectName("tab_nettraffic");
    auto* traffic_layout{new QVBoxLayout(traffic)};
    m_traffic_graph = new TrafficGraphWidget;
    m_traffic_graph->setObjectName("trafficGraph");
    traffic_layout->addWidget(m_traffic_graph, 1);
    auto* bottom{new QFrame};
    bottom->setObjectName("bottomFrame");
    auto* controls{new QHBoxLayout(bottom)};
    auto* legend{new QGroupBox};
    legend->setObjectName("groupBox");
    auto* legend_rows{new QVBoxLayout(legend)};
    // The legend's object names keep the form's spelling: style sheets and settings name them.
    const auto legend_row{[&](const char* box_name, const char* line_name, QColor colour, const char* label_name,
                              const QString& text, const char* value_name) {
        auto* box{new QWidget};
        box->setObjectName(box_name);
        auto* box_layout{new QHBoxLayout(box)};
        box_layout->setContentsMargins(0, 0, 0, 0);
        auto* line{new QFrame};
        line->setObjectName(line_name);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setFixedWidth(10);
        // A sunken line is painted with the shade roles, not the text colour: all of them take
        // the colour, so that the line shows the colour of its curve in every style.
        QPalette line_palette{line->palette()};
        for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Light, QPalette::Midlight, QPalette::Mid,
                                               QPalette::Dark, QPalette::Shadow}) {
            line_palette.setColor(role, colour);
        }
        line->setPalette(line_palette);
        auto* label{new QLabel(text)};
        label->setObjectName(label_name);
        auto* value{new QLabel};
        value->setObjectName(value_name);
        box_layout->addWidget(line);
        box_layout->addWidget(label);
        box_layout->addWidget(value, 1);
        legend_rows->addWidget(box);
    }};
    legend_row("RecievedBox", "RecievedLine", QColor{0, 255, 0}, "Recieved", tr("Received"), "lblBytesIn");
    legend_row("SentBox", "SentLine", QColor{255, 0, 0}, "Sent", tr("Sent"), "lblBytesOut");
    controls->addWidget(legend);
    m_graph_range = new QSlider(Qt::Horizontal);
    m_graph_range->setObjectName("sldGraphRange");
    m_graph_range->setMinimumWidth(105);
    // One step stands for five minutes, see on_sldGraphRange_valueChanged: 1 to 288 covers 5
    // minutes to 24 hours, and a page step of 12 is one hour.
    m_graph_range->setRange(1, 288);
    m_graph_range->setPageStep(12);
    m_graph_range->setValue(6);
    m_graph_range_label = new QLabel;
    m_graph_range_label->setObjectName("lblGraphRange");
    m_graph_range_label->setMinimumWidth(60);
    m_graph_range_label->setAlignment(Qt::AlignCenter);
    auto* clear_graph{new QPushButton(tr("&Reset"))};
    clear_graph->setObjectName("btnClearTrafficGraph");
    clear_graph->setAutoDefault(false);
    controls->addWidget(m_graph_range);
    controls->addWidget(m_graph_range_label);
    controls->addWidget(clear_graph);
    traffic_layout->addWidget(bottom);
    m_tab_widget->addTab(traffic, tr("&Network Traffic"));
    m_tab_map[TabTypes::GRAPH] = traffic;
    connect(clear_graph, &QPushButton::clicked, m_traffic_graph, &TrafficGraphWidget::clear);
    connect(m_graph_range, &QSlider::valueChanged, this, &RPCConsole::on_sldGraphRange_valueChanged);
    // The slider got its value of 6 before its signal was connected, so the matching 30 minutes
    // are set here by hand. This has to come after the label is made, as setGraphRange writes to
    // it.
    setGraphRange(30);

    setupPeersTab();
    m_tab_widget->setCurrentIndex(0);
}

void RPCConsole::setGraphRange(int minutes)
{
    m_traffic_graph->setGraphRange(std::chrono::minutes{minutes});
    // The duration is passed in seconds: 30 minutes become 1800.
    m_graph_range_label->setText(GUIUtil::FormatDurationParts(int64_t{minutes} * 60));
}

void RPCConsole::on_sldGraphRange_valueChanged(int value)
{
    setGraphRange(value * 5);
}

void RPCConsole::on_openDebugLogfileButton_clicked()
{
    GUIUtil::OpenDebugLog();
}

// To be called once per console, as the assertion demands. The page goes to position 1, right
// after the information tab, and pushes the console tab to 2.
void RPCConsole::addPairingTab()
{
    Assert(!m_tab_pairing);
    m_tab_pairing = new PairingPage(this);
    m_tab_widget->insertTab(1, m_tab_pairing, tr("&Pairing"));
    m_tab_map[TabTypes::PAIRING] = m_tab_pairing;
    // Covers a model that was set before the tab existed. In the other order, setClientModel
    // passes it on.
    if (m_client_model) m_tab_pairing->setClientModel(m_client_model);
}

// The tab widget gives the order and the map the type, so the result follows the tabs as they
// stand on the screen, not the order in which they were made.
std::vector<RPCConsole::TabTypes> RPCConsole::tabs() const
{
    std::vector<TabTypes> result;
    for (int i = 0; i < m_tab_widget->count(); ++i) {
        for (const auto& [type, page] : m_tab_map) {
            if (page == m_tab_widget->widget(i)) result.push_back(type);
        }
    }
    return result;
}

// Needs a type that has a tab: at() throws for the others, such as PAIRING before addPairingTab.
// setTabFocus just ignores them.
QString RPCConsole::tabTitle(TabTypes tab_type) const
{
    return m_tab_widget->tabText(m_tab_widget->indexOf(m_tab_map.at(tab_type)));
}

QKeySequence RPCConsole::tabShortcut(TabTypes tab_type)
{
    switch (tab_type) {
    case TabTypes::INFO: return QKeySequence(tr("Ctrl+I"));
    case TabTypes::CONSOLE: return QKeySequence(tr("Ctrl+T"));
    case TabTypes::GRAPH: return QKeySequence(tr("Ctrl+N"));
    case TabTypes::PEERS: return QKeySequence(tr("Ctrl+P"));
    case TabTypes::PAIRING: return QKeySequence(QStringLiteral("Alt+5"));
    }
    ASSERT_UNREACHABLE("tab type");
}

void RPCConsole::setTabFocus(TabTypes tabType)
{
    const auto it{m_tab_map.find(tabType)};
    if (it != m_tab_map.end()) m_tab_widget->setCurrentWidget(it->second);
}

// Gives an empty string when no label has the name, so a mistyped name looks like an empty field.
QString RPCConsole::fieldText(const char* object_name) const
{
    const auto* label{findChild<QLabel*>(QString::fromLatin1(object_name))};
    return label ? label->text() : QString{};
}

// The number in the signal is not used. updateNetworkState reads the counts from the model again,
// as it needs the split by direction too.
void RPCConsole::setNumConnections(int)
{
    if (m_client_model) updateNetworkState();
}

void RPCConsole::setNetworkActive(bool)
{
    updateNetworkState();
}

// Both the connection and the network signals end here, so the two fields are rebuilt together.
// The connection text reads like "10 (In: 2 / Out: 8)", with a note added while networking is off.
void RPCConsole::updateNetworkState()
{
    if (!m_client_model) return;
    QString connections{QStringLiteral("%1 (%2 %3 / %4 %5)")
                            .arg(m_client_model->connectionCount(3))
                            .arg(tr("In:"))
                            .arg(m_client_model->connectionCount(1))
                            .arg(tr("Out:"))
                            .arg(m_client_model->connectionCount(2))};
    if (!m_node.getNetworkActive()) connections += " (" + tr("Network activity disabled") + ")";
    findChild<QLabel*>("numberOfConnections")->setText(connections);

    QString addresses;
    for (const auto& [addr, info] : m_client_model->localAddresses()) {
        addresses += QString::fromStdString(addr.ToAddressString());
        // I2P addresses are listed without a port.
        if (!addr.IsI2P()) addresses += ":" + QString::number(info.port);
        addresses += ", ";
    }
    // Cuts the separator after the last address. With no addresses there is nothing to cut, the
    // text stays empty and "None" is shown.
    addresses.chop(2);
    findChild<QLabel*>("localAddresses")->setText(addresses.isEmpty() ? tr("None") : addresses);
}

// Units are decimal, and the usage changes from kB to MB at one million bytes: 250000 gives
// "250.00 kB" and 1500000 gives "1.50 MB". The limit is given in MB whatever its size.
void RPCConsole::setMempoolSize(long numberOfTxs, size_t dynUsage, size_t maxUsage)
{
    findChild<QLabel*>("mempoolNumberTxs")->setText(QString::number(numberOfTxs));
    const QString usage{dynUsage > 999999 ? QObject::tr("%1 MB").arg(dynUsage / 1000000.0, 0, 'f', 2)
                                          : QObject::tr("%1 kB").arg(dynUsage / 1000.0, 0, 'f', 2)};
    const QString limit{QObject::tr("%1 MB").arg(maxUsage / 1000000.0, 0, 'f', 2)};
    findChild<QLabel*>("mempoolSize")->setText(usage + " / " + limit);
}

void RPCConsole::updateTrafficStats(quint64 totalBytesIn, quint64 totalBytesOut)
{
    findChild<QLabel*>("lblBytesIn")->setText(GUIUtil::FormatBytes(totalBytesIn));
    findChild<QLabel*>("lblBytesOut")->setText(GUIUtil::FormatBytes(totalBytesOut));
}

void RPCConsole::on_tabWidget_currentChanged(int index)
{
    // Lets the user type at once after switching to the console tab.
    if (m_tab_widget->widget(index) == m_tab_console) m_prompt->setFocus(Qt::OtherFocusReason);
}

void RPCConsole::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

void RPCConsole::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the console when it is a window of its own. Embedded as a plain widget in
    // another window it ignores the key.
    if (windowType() != Qt::Widget && event->key() == Qt::Key_Escape) close();
}

// The executor's thread is stopped before the timer interface is withdrawn, so no command is still
// running at that point. The interface is withdrawn while m_timer_interface still owns it, as the
// node would otherwise hold a pointer to a destroyed object.
RPCConsole::~RPCConsole()
{
    storePeersTabSettings();
    storeHistory();
    stopExecutor();
    m_node.rpcUnsetTimerInterface(m_timer_interface.get());
    // The prompt may hold a line that was typed but not sent, and the two strings below may hold
    // copies of it.
    GUIUtil::WipeLineEdit(m_prompt);
    GUIUtil::WipeIfSole(m_prompt_shown);
    GUIUtil::WipeIfSole(m_cmd_before_browsing);
}

void RPCConsole::setupConsoleTab()
{
    auto* outer{new QVBoxLayout(this)};
    m_alerts = new QLabel;
    m_alerts->setObjectName("label_alerts");
    m_alerts->setStyleSheet("QLabel { background-color: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop:0 #F0D0A0, stop:1 #F8D488); "
                            "color:#000000; }");
    m_alerts->setWordWrap(true);
    m_alerts->setMargin(3);
    m_alerts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_alerts->setVisible(false);
    outer->addWidget(m_alerts);
    m_tab_widget = new QTabWidget(this);
    m_tab_widget->setObjectName("tabWidget");
    outer->addWidget(m_tab_widget);

    m_tab_console = new QWidget;
    m_tab_console->setObjectName("tab_console");
    auto* layout{new QVBoxLayout(m_tab_console)};
    layout->setObjectName("verticalLayout_3");
    layout->setSpacing(3);
    // Keeps the style's margins except at the bottom, where the prompt sits close to the edge.
    layout->setContentsMargins(layout->contentsMargins().left(), layout->contentsMargins().top(),
                               layout->contentsMargins().right(), 5);

    auto* row{new QHBoxLayout};
    row->setObjectName("horizontalLayout");
    row->setSpacing(4);
    m_wallet_selector_label = new QLabel(tr("Wallet: "));
    m_wallet_selector_label->setObjectName("WalletSelectorLabel");
    m_wallet_selector = new QComboBox;
    m_wallet_selector->setObjectName("WalletSelector");
    m_wallet_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // This entry carries no data, which later reads as 0 and so as a null wallet. It stays at
    // index 0, and the counts in addWallet and removeWallet include it.
    m_wallet_selector->addItem(tr("(none)"));
    row->addWidget(m_wallet_selector_label);
    row->addWidget(m_wallet_selector);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    const auto tool_button{[&](const char* name, const QString& tip) {
        auto* button{new QToolButton};
        button->setObjectName(name);
        button->setToolTip(tip);
        button->setIconSize(QSize{22, 22});
        row->addWidget(button);
        return button;
    }};
    m_font_smaller_button = tool_button("fontSmallerButton", tr("Decrease font size"));
    m_font_bigger_button = tool_button("fontBiggerButton", tr("Increase font size"));
    m_clear_button = tool_button("clearButton", tr("Clear console"));
    m_clear_button->setShortcut(QKeySequence{QStringLiteral("Ctrl+L")});
    layout->addLayout(row);

    m_output = new PlainCopyTextEdit;
    m_output->setObjectName("messagesWidget");
    m_output->setReadOnly(true);
    m_output->setMinimumHeight(100);
    layout->addWidget(m_output);

    auto* prompt_row{new QHBoxLayout};
    prompt_row->setObjectName("horizontalLayoutPrompt");
    prompt_row->setSpacing(3);
    m_prompt_icon = new QPushButton;
    m_prompt_icon->setObjectName("promptIcon");
    m_prompt_icon->setFlat(true);
    // The button is a mere picture beside the prompt, hence flat and disabled.
    m_prompt_icon->setEnabled(false);
    m_prompt_icon->setMaximumSize(16, 24);
    m_prompt_icon->setIconSize(QSize{14, 14});
    m_prompt_icon->setAutoDefault(false);
    m_prompt = new QLineEdit;
    m_prompt->setObjectName("lineEdit");
    // Nothing can run before there is an executor; setClientModel enables the prompt.
    m_prompt->setEnabled(false);
    prompt_row->addWidget(m_prompt_icon);
    prompt_row->addWidget(m_prompt);
    layout->addLayout(prompt_row);
    m_tab_widget->addTab(m_tab_console, tr("&Console"));

    tintButtons();
    m_font_bigger_button->setShortcut(tr("Ctrl++"));
    // The second shortcuts take the same keys with the other state of Shift on common keyboards,
    // so that the font size can be changed with or without it.
    GUIUtil::AddShortcut(m_font_bigger_button, tr("Ctrl+="));
    m_font_smaller_button->setShortcut(tr("Ctrl+-"));
    GUIUtil::AddShortcut(m_font_smaller_button, tr("Ctrl+_"));

    // eventFilter needs both: the prompt for history and paging, the output to pass typed keys on
    // to the prompt.
    m_prompt->installEventFilter(this);
    m_output->installEventFilter(this);
    // A line edit stops at 32767 characters by default, which would cut a long pasted command.
    m_prompt->setMaxLength(16 * 1024 * 1024);

    connect(m_clear_button, &QToolButton::clicked, this, [this] { clear(false); });
    connect(m_font_bigger_button, &QToolButton::clicked, this, &RPCConsole::fontBigger);
    connect(m_font_smaller_button, &QToolButton::clicked, this, &RPCConsole::fontSmaller);
    connect(m_prompt, &QLineEdit::returnPressed, this, &RPCConsole::on_lineEdit_returnPressed);
    // A line may hold a passphrase or a key: the prompt lays out a copy of its text of its own for
    // every change, freed unwiped when the next one is laid out, and an ordinary field hands its
    // selected text to the X selection, where any program may read it. The copies are held to be
    // wiped, and the selection of a line with secrets is taken back before the event loop runs
    // again, so no request for it is ever answered.
    connect(m_prompt, &QLineEdit::textChanged, this, [this] { GUIUtil::KeepShownText(m_prompt, m_prompt_shown); });
    if (QClipboard* clipboard{QGuiApplication::clipboard()}; clipboard->supportsSelection()) {
        connect(clipboard, &QClipboard::selectionChanged, this, &RPCConsole::dropSecretPromptSelection);
    }
    connect(m_tab_widget, &QTabWidget::currentChanged, this, &RPCConsole::on_tabWidget_currentChanged);

    // The selector stays hidden until addWallet has a second wallet to choose from.
    m_wallet_selector->setVisible(false);
    m_wallet_selector_label->setVisible(false);

    m_timer_interface = std::make_unique<QtRPCTimerInterface>();
    m_node.rpcSetTimerInterfaceIfUnset(m_timer_interface.get());

    m_font_size = QSettings().value(FONT_SIZE_KEY, QFont().pointSize()).toInt();
    // Some pair has to be set before clear, because applyConsoleStyle asserts it, and
    // updateThemeColors cannot run until the other tabs exist.
    m_theme_colors = &LIGHT_COLORS; // the theme step below settles the pair
    // Comes after the shortcuts are set: the welcome text quotes them and is composed a single
    // time.
    clear(false);
    loadHistory();

    auto* close_shortcut{new QShortcut(QKeySequence{QStringLiteral("Ctrl+D")}, m_tab_console)};
    // With the window as context, the shortcut works wherever the focus is in the window, not just
    // on the page itself.
    close_shortcut->setContext(Qt::WindowShortcut);
    connect(close_shortcut, &QShortcut::activated, this, &QWidget::close);
}

// The icons are drawn in a palette colour when they are made, so changeEvent calls this again
// after a palette change.
void RPCConsole::tintButtons()
{
    m_clear_button->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/remove"));
    m_font_bigger_button->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/fontbigger"));
    m_font_smaller_button->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/fontsmaller"));
    m_prompt_icon->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/prompticon"));
}

void RPCConsole::updateThemeColors()
{
    // The window's own background decides, so the colours follow the palette in use and not a
    // separate theme setting.
    m_theme_colors = GUIUtil::IsColorDark(palette().color(backgroundRole())) ? &DARK_COLORS : &LIGHT_COLORS;
    // Tinted anew for the palette.
    if (m_platform_style->showsButtonIcons()) {
        m_open_debug_log_button->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/export"));
    }
    m_hide_peer_detail->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/remove"));
    applyConsoleStyle();
}

// Categories without a class of their own share "misc", so a new one is still shown with an icon.
QString RPCConsole::consoleStyleClass(int category)
{
    switch (category) {
    case CONSOLE_REQUEST: return QStringLiteral("cmd-request");
    case CONSOLE_REPLY: return QStringLiteral("cmd-reply");
    case CONSOLE_ERROR: return QStringLiteral("cmd-error");
    default: return QStringLiteral("misc");
    }
}

// Qt applies a default style sheet to HTML that is inserted later. Messages already in the output
// keep their look, which is why setFontSize rewrites the sizes in the HTML itself.
void RPCConsole::applyConsoleStyle()
{
    Assert(m_theme_colors);
    // The four values are filled in by one call, so a percent sign inside the font's name cannot
    // be taken for a further placeholder.
    m_output->document()->setDefaultStyleSheet(
        QStringLiteral("table { }"
                       "td.time { color: #808080; font-size: %2; padding-top: 3px; } "
                       "td.message { font-family: %1; font-size: %2; white-space:pre-wrap; } "
                       "td.cmd-request { color: %3; } "
                       "td.cmd-error { color: %4; } "
                       ".secwarning { color: %4; }"
                       "b { color: %3; } ")
            .arg(QFontInfo(GUIUtil::MonospaceFont(/*use_embedded_font=*/false)).family(),
                 QStringLiteral("%1pt").arg(m_font_size), m_theme_colors->command.name(), m_theme_colors->error.name()));
}

// Makes the images that messages refer to by style class. Their side is twice the font size, 20
// pixels at size 10, so they are made again when the size or the palette changes.
void RPCConsole::registerOutputIcons()
{
    for (const auto& icon : CONSOLE_ICONS) {
        m_output->document()->addResource(
            QTextDocument::ImageResource, QUrl{QString::fromLatin1(icon.style_class)},
            m_platform_style->MonochromeImage(QString::fromLatin1(icon.resource))
                .scaled(QSize{m_font_size * 2, m_font_size * 2}, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
}

// Empties the output and greets anew. The icons and the style sheet must be in place before the
// welcome message, which uses both. keep_prompt is for setFontSize, which must not lose a
// half-typed line.
void RPCConsole::clear(bool keep_prompt)
{
    m_output->clear();
    if (!keep_prompt) m_prompt->clear();
    m_prompt->setFocus(Qt::OtherFocusReason);
    registerOutputIcons();
    applyConsoleStyle();

    // Composed once per process.
    static const QString welcome{
        tr("Welcome to the %1 RPC console.\nUse up and down arrows to navigate history, and %2 to clear screen.\n"
           "Use %3 and %4 to increase or decrease the font size.\nType %5 for an overview of available commands.\n"
           "For more information on using this console, type %6.\n\n%7WARNING: Scammers have been active, telling "
           "users to type commands here, stealing their wallet contents. Do not use this console without fully "
           "understanding the ramifications of a command.%8")
            .arg(QStringLiteral("Vessaro Tolvy Zund"),
                 "<b>" + m_clear_button->shortcut().toString(QKeySequence::NativeText) + "</b>",
                 "<b>" + m_font_bigger_button->shortcut().toString(QKeySequence::NativeText) + "</b>",
                 "<b>" + m_font_smaller_button->shortcut().toString(QKeySequence::NativeText) + "</b>",
                 QStringLiteral("<b>help</b>"), QStringLiteral("<b>help-console</b>"),
                 QStringLiteral("<span class=\"secwarning\">"), QStringLiteral("<span>"))};
    // The welcome text brings its own tags, so it must go in unescaped.
    message(CONSOLE_REPLY, welcome, /*html=*/true);
}

// Each message is a table with the cells time, icon and text, added by a single append.
// handleReply counts on that: one undo takes out one whole message.
void RPCConsole::message(int category, const QString& msg, bool html)
{
    const QString style_class{consoleStyleClass(category)};
    QString out{QStringLiteral("<table><tr><td class=\"time\" width=\"65\">")};
    out += QTime::currentTime().toString();
    out += QStringLiteral("</td><td class=\"icon\" width=\"32\"><img src=\"") + style_class + QStringLiteral("\"></td>");
    out += QStringLiteral("<td class=\"message ") + style_class + QStringLiteral("\" valign=\"middle\">");
    // Without html the text is escaped, so that a "<" in a command or reply shows as a character
    // and does not start a tag.
    out += html ? msg : GUIUtil::EscapeHtml(msg, /*multi_line=*/false);
    out += QStringLiteral("</td></tr></table>");
    m_output->append(out);
}

void RPCConsole::setFontSize(int newSize)
{
    // Sizes from 4 to 40 are accepted. Others change nothing, so the buttons simply stop working
    // at the ends.
    if (newSize < 4 || newSize > 40) return;
    QString html{m_output->toHtml()};
    // The exported HTML carries the size in each styled piece, so going from 10 to 11 means
    // replacing "font-size:10pt" by "font-size:11pt" throughout. This must happen while
    // m_font_size still holds the old size.
    html.replace(QStringLiteral("font-size:%1pt").arg(m_font_size), QStringLiteral("font-size:%1pt").arg(newSize));
    m_font_size = newSize;
    QSettings().setValue(FONT_SIZE_KEY, m_font_size);
    QScrollBar* bar{m_output->verticalScrollBar()};
    // The place is kept as a share of the scroll range, because the text changes its height: value
    // 50 of 200 is 0.25, which is 60 when the new maximum is 240. The check avoids dividing by
    // zero when the text fits without scrolling.
    const float fraction{bar->maximum() > 0 ? (1.0f / bar->maximum()) * bar->value() : 0.0f};
    // Sets up the icons and the style for the new size. The welcome message it writes is replaced
    // by the saved content right after.
    clear(/*keep_prompt=*/true);
    m_output->setHtml(html);
    bar->setValue(static_cast<int>(bar->maximum() * fraction));
}

void RPCConsole::fontBigger()
{
    setFontSize(m_font_size + 1);
}

void RPCConsole::fontSmaller()
{
    setFontSize(m_font_size - 1);
}

namespace {
//! Whether the line is one the history keeps only filtered (a line that does not parse counts as one).
bool HoldsSecrets(std::string_view line)
{
    std::string result, filtered;
    bool secret{true};
    try {
        RPCConsole::parseCommandLine(nullptr, result, line, /*execute=*/false, &filtered);
        // The parser leaves out of the filtered text what must not be kept, so a difference from
        // the line means that it holds such a part. When parsing throws, the value stays true.
        secret = std::string_view{filtered} != line;
    } catch (const std::exception&) {
    }
    WipeConsoleText(filtered);
    return secret;
}
} // namespace

void RPCConsole::dropSecretPromptSelection()
{
    // The signal comes for selections made in other places and programs too. Without selected text
    // in the prompt, the change is not the prompt's.
    if (!m_prompt->hasSelectedText()) return;
    SecureString line;
    GUIUtil::SecureUtf8(m_prompt->text(), line);
    // Ordinary lines keep their selection, so selecting a command to paste it elsewhere still
    // works.
    if (HoldsSecrets(line)) GUIUtil::DropSelectionOf({m_prompt});
}

void RPCConsole::on_lineEdit_returnPressed()
{
    // The line may hold a passphrase or a key: it is taken as UTF-8 into storage that is wiped when
    // it is given back, and every other copy of it made here is wiped, the prompt's own included.
    SecureString line;
    {
        QString trimmed{m_prompt->text().trimmed()};
        GUIUtil::SecureUtf8(trimmed, line);
        GUIUtil::WipeIfSole(trimmed);
    }
    // A line of nothing but blanks is empty after trimming and is ignored.
    if (line.empty()) return;

    std::string filtered_std;
    try {
        std::string dummy;
        // A trial parse without a node: it finds errors before anything runs and yields the
        // filtered text. On an error the method returns with the prompt untouched, so the user can
        // correct the line.
        if (!parseCommandLine(nullptr, dummy, line, /*execute=*/false, &filtered_std)) {
            throw std::runtime_error("Invalid command line");
        }
    } catch (const std::exception& e) {
        WipeConsoleText(filtered_std);
        QMessageBox::critical(this, QStringLiteral("Error"), QStringLiteral("Error: ") + QString::fromStdString(e.what()));
        return;
    }
    // From here on, the output and the history get this text, and the full line goes to nothing
    // but the execution.
    const QString filtered{QString::fromStdString(filtered_std)};
    WipeConsoleText(filtered_std);

    if (line == "stop") {
        // Runs at once, past a command still executing; its failure is shown, never thrown on.
        try {
            std::string dummy;
            parseCommandLine(&m_node, dummy, line, /*execute=*/true);
        } catch (const UniValue& error) {
            message(CONSOLE_ERROR, QString::fromStdString(error.write()));
        } catch (const std::exception& e) {
            message(CONSOLE_ERROR, QStringLiteral("Error: ") + QString::fromStdString(e.what()));
        }
        return;
    }

    if (line == "/clearhistory") {
        const auto answer{QMessageBox::question(
            this, tr("Clear Command History"),
            tr("This will permanently clear your command history and console output.<br><br>While this action is "
               "irreversible, complete removal from memory and disk cannot be guaranteed.<br><br>Are you sure you "
               "want to proceed?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)};
        // The history goes first, and the cleared output then gets the confirmation as its last
        // message. The command itself is not added to the history, whatever the answer.
        if (answer == QMessageBox::Yes) {
            wipeHistory();
            clear(false);
            message(CONSOLE_REPLY, tr("Command history and console output cleared."));
        }
        GUIUtil::WipeLineEdit(m_prompt);
        return;
    }

    // One command at a time. Returning before the prompt is wiped leaves the line there, ready to
    // be sent once the reply has come.
    if (m_executing) return;
    GUIUtil::WipeLineEdit(m_prompt);
    // What the prompt held before browsing is saved afresh at the next browse.
    GUIUtil::WipeIfSole(m_cmd_before_browsing);

    const ConsoleWallet* wallet{nullptr};
    // An empty selection has index -1, and the "(none)" entry reads as a null pointer. Both run
    // the command without a wallet.
    if (m_wallet_selector->currentIndex() >= 0) {
        wallet = reinterpret_cast<const ConsoleWallet*>(m_wallet_selector->currentData().value<quintptr>());
    }
    // The wallet is announced when it differs from the one used last, not for each command.
    if (wallet != m_last_wallet) {
        if (wallet) {
            message(CONSOLE_REQUEST, tr("Executing command using \"%1\" wallet").arg(wallet->walletName()));
        } else {
            message(CONSOLE_REQUEST, tr("Executing command without any wallet"));
        }
        m_last_wallet = wallet;
    }
    message(CONSOLE_REQUEST, filtered);
    // Written as a message of its own, so that handleReply can take it out with a single undo.
    message(CONSOLE_REPLY, tr("Executing…"));
    // The reply is queued from the executor's thread to this one, so handleReply cannot clear the
    // flag before this method has returned.
    m_executing = true;

    // The endpoint is taken here, on the GUI thread: the command never reaches a wallet model.
    const std::string endpoint{wallet ? WalletEndpoint(wallet->walletName()) : std::string{}};
    if (m_executor) {
        // On the executor's thread: what the command raises beyond its error replies is handled
        // before it would unwind through the toolkit's event dispatch.
        ThreadHandoffs::Post(m_executor, [&] {
            // The call runs later on the other thread, when the locals here are gone, so it owns
            // what it uses. The line is moved in, which avoids one more copy of it.
            QMetaObject::invokeMethod(m_executor, GUIUtil::ExceptionSafe("RPCExecutor", [executor = m_executor, line = std::move(line), endpoint] {
                executor->request(line, endpoint);
            }));
        });
    }

    // A repeated command moves to the end instead of being listed twice. When the list has grown
    // to 51 entries, the oldest one goes.
    m_history.removeOne(filtered);
    m_history.append(filtered);
    while (m_history.size() > CONSOLE_HISTORY) m_history.removeFirst();
    // One past the last entry stands for the fresh prompt, so the next Up key shows the command
    // just sent.
    m_history_ptr = m_history.size();
    scrollToEnd();
}

// Runs on the GUI thread when the executor reports a result, and opens the console for the next
// command by clearing m_executing.
void RPCConsole::handleReply(int category, const QString& command)
{
    m_output->undo(); // removes the "Executing…" line
    message(category, command);
    scrollToEnd();
    m_executing = false;
}

// The position runs from 0 to the size of the history, and the size itself stands for the user's
// own unsent text. With 3 entries, Up moves from 3 to 2 and shows the last command, and Down goes
// back to 3 and brings the typed text back. Beyond either end the position stays where it is.
void RPCConsole::browseHistory(int offset)
{
    // The typed text is saved when browsing starts from the fresh prompt, not on the steps between
    // entries, which would overwrite it with a history line.
    if (m_history_ptr == m_history.size()) {
        GUIUtil::WipeIfSole(m_cmd_before_browsing);
        m_cmd_before_browsing = m_prompt->text();
    }
    m_history_ptr = std::clamp<int>(m_history_ptr + offset, 0, m_history.size());
    if (m_history_ptr < m_history.size()) {
        m_prompt->setText(m_history.at(m_history_ptr));
    } else if (!m_cmd_before_browsing.isNull()) {
        m_prompt->setText(m_cmd_before_browsing);
    } else {
        m_prompt->clear();
    }
}

void RPCConsole::scrollToEnd()
{
    QScrollBar* bar{m_output->verticalScrollBar()};
    bar->setValue(bar->maximum());
}

bool RPCConsole::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key_event{static_cast<QKeyEvent*>(event)};
        const int key{key_event->key()};
        const Qt::KeyboardModifiers mod{key_event->modifiers()};
        // While the completion list is open, the key goes to the list. Passing a copy to the
        // prompt runs the line with the same key press.
        if (m_completer && obj == m_completer->popup() && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            QKeyEvent copy{*key_event};
            QCoreApplication::sendEvent(m_prompt, &copy);
            m_completer->popup()->hide();
            return true;
        }
        if (obj == m_prompt) {
            if (key == Qt::Key_Up) {
                // Up and Down have no use in a single-line field, so they are taken for the
                // history and go no further.
                browseHistory(-1);
                return true;
            }
            if (key == Qt::Key_Down) {
                browseHistory(1);
                return true;
            }
            if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
                // Pages through the output while the focus stays in the prompt.
                QCoreApplication::sendEvent(m_output, event);
                return true;
            }
        }
        if (obj == m_output) {
            // The output is read-only, so typed text and the two paste shortcuts go to the prompt.
            // Tab still moves the focus, and Ctrl+C does not match, so copying from the output
            // works.
            if ((mod == Qt::NoModifier && !key_event->text().isEmpty() && key != Qt::Key_Tab) ||
                (mod == Qt::ControlModifier && key == Qt::Key_V) || (mod == Qt::ShiftModifier && key == Qt::Key_Insert)) {
                m_prompt->setFocus(Qt::OtherFocusReason);
                QCoreApplication::sendEvent(m_prompt, event);
                return true;
            }
        }
    }
    return QWidget::eventFilter(obj, event);
}

// Icons and colours are computed from the palette when they are set, so they have to be made again
// here, including those of the peer table.
void RPCConsole::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::PaletteChange) {
        tintButtons();
        registerOutputIcons();
        if (m_client_model && m_client_model->peerTableModel()) m_client_model->peerTableModel()->updatePalette();
        updateThemeColors();
    }
    QWidget::changeEvent(e);
}

void RPCConsole::setNumBlocks(int count, const QDateTime& blockDate, double, SyncType synctype)
{
    // Progress of other kinds, such as that of headers, would show a height that the block chain
    // has not reached.
    if (synctype != SyncType::Blocks) return;
    findChild<QLabel*>("numberOfBlocks")->setText(QString::number(count));
    findChild<QLabel*>("lastBlockTime")->setText(GUIUtil::FormatDateTime(blockDate));
}

void RPCConsole::updateAlerts(const QString& warnings)
{
    // An empty text means that there are no warnings, and the bar then takes no room.
    m_alerts->setVisible(!warnings.isEmpty());
    m_alerts->setText(warnings);
}

// Takes the console from one model to another, or to none when model is null. It drops the old
// connections, hands the model to the graph and the pairing page, then fills the fields and starts
// the executor, or stops it for null.
void RPCConsole::setClientModel(ClientModel* model, int bestblock_height, int64_t bestblock_date, double verification_progress)
{
    if (m_client_model) {
        // Removes each connection from the old model to this object, including the lambda below,
        // which has this object as its context. The options are a sender of their own and need the
        // separate call.
        disconnect(m_client_model, nullptr, this, nullptr);
        if (OptionsModel* options{m_client_model->optionsModel()}) {
            disconnect(options, &OptionsModel::peersTabAlternatingRowColorsChanged, this, nullptr);
        }
    }
    m_client_model = model;
    // As the main window's central widget the window shows the node's warnings itself.
    if (model && windowType() == Qt::Widget) {
        connect(model, &ClientModel::alertsChanged, this, &RPCConsole::updateAlerts);
        updateAlerts(model->warningsText());
    }
    m_traffic_graph->setClientModel(model);
    if (m_tab_pairing) m_tab_pairing->setClientModel(model);
    // A model without both tables gets neither fields nor an executor, and it does not stop one
    // that runs; that takes a null model.
    if (model && model->peerTableModel() && model->banTableModel()) {
        // Signals report later changes, so the present values are fetched here once beside each
        // connection.
        setNumConnections(model->connectionCount(3));
        connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);
        updateNetworkState();
        connect(model, &ClientModel::networkActiveChanged, this, &RPCConsole::setNetworkActive);
        updateTrafficStats(static_cast<quint64>(m_node.getTotalBytesRecv()), static_cast<quint64>(m_node.getTotalBytesSent()));
        connect(model, &ClientModel::bytesChanged, this, &RPCConsole::updateTrafficStats);
        connect(model, &ClientModel::mempoolSizeChanged, this, &RPCConsole::setMempoolSize);
        setupPeerTables();
        setNumBlocks(bestblock_height, QDateTime::fromSecsSinceEpoch(bestblock_date), verification_progress, SyncType::Blocks);
        connect(model, &ClientModel::numBlocksChanged, this,
                [this](int count, const QDateTime& block_date, double progress, SyncType type, SynchronizationState) {
                    setNumBlocks(count, block_date, progress, type);
                });
        findChild<QLabel*>("clientVersion")->setText(model->fullVersionText());
        findChild<QLabel*>("clientUserAgent")->setText(model->subVersionText());
        findChild<QLabel*>("dataDir")->setText(model->dataDirText());
        findChild<QLabel*>("blocksDir")->setText(model->blocksDirText());
        findChild<QLabel*>("startupTime")->setText(model->startupTimeText());
        // A time below 1 means that no expiry is set.
        m_expiry_label->setText(g_software_expiry_time < 1 ? tr("Never") : GUIUtil::FormatDateTime(g_software_expiry_time));
        findChild<QLabel*>("networkName")->setText(QString::fromStdString(ChainKindToName(CurrentChainParams().GetChainKind())));

        QStringList words;
        for (const std::string& command : m_node.listRpcCommands()) {
            // Each command is offered twice, alone and as the argument of help, so typing "help "
            // completes as well.
            words << QString::fromStdString(command) << "help " + QString::fromStdString(command);
        }
        words << QStringLiteral("help-console") << QStringLiteral("/clearhistory");
        // Must match the sorting declared to the completer below, which relies on it when
        // searching the list. In another order some matches would not be found.
        words.sort(Qt::CaseSensitive);
        m_completer = new QCompleter(words, this);
        m_completer->setModelSorting(QCompleter::CaseSensitivelySortedModel);
        m_prompt->setEnabled(true);
        m_prompt->setCompleter(m_completer);
        // Needed for the Return key in the open list, which eventFilter passes on to the prompt.
        m_completer->popup()->installEventFilter(this);
        startExecutor();
    } else if (!model) {
        stopExecutor();
    }
}

void RPCConsole::startExecutor()
{
    // A further call of setClientModel with a model keeps the running executor.
    if (m_executor) return;
    // Made without a parent, because Qt does not move an object that has a parent to another
    // thread.
    m_executor = new RPCExecutor(m_node);
    m_executor->moveToThread(&m_executor_thread);
    // Sender and receiver live in different threads, so replies are queued and handleReply runs on
    // the GUI thread.
    connect(m_executor, &RPCExecutor::reply, this, &RPCConsole::handleReply);
    // The executor is deleted as its thread ends, which is why stopExecutor merely forgets the
    // pointer.
    connect(&m_executor_thread, &QThread::finished, m_executor, &QObject::deleteLater);
    m_executor_thread.start();
    // The timer has the executor as its context, so the function runs on the executor's thread and
    // names that one, not the GUI thread.
    ThreadHandoffs::Post(m_executor, [&] { QTimer::singleShot(0, m_executor, [] { util::RenameThread("qt-rpcconsole"); }); });
}

// May be called when no thread runs, as the destructor does after a null model: quit and wait then
// return at once.
void RPCConsole::stopExecutor()
{
    // A running command may finish first.
    m_executor_thread.quit();
    // Blocks the GUI thread until the executor's thread has ended, so that no command uses the
    // node after this.
    m_executor_thread.wait();
    // What the thread did before it ended is seen from here on.
    ThreadHandoffs::Acquire();
    m_executor = nullptr;
}

// The wallet is stored as a number made from its pointer, so it must stay alive until
// removeWallet. With "(none)" counted, 2 entries mean the first wallet, which is chosen for the
// user, and a third entry makes the selector worth showing.
void RPCConsole::addWallet(ConsoleWallet* wallet)
{
    m_wallet_selector->addItem(wallet->displayName(), QVariant::fromValue(reinterpret_cast<quintptr>(wallet)));
    if (m_wallet_selector->count() == 2) {
        m_wallet_selector->setCurrentIndex(1);
    } else if (m_wallet_selector->count() > 2) {
        m_wallet_selector->setVisible(true);
        m_wallet_selector_label->setVisible(true);
    }
}

// The reverse of addWallet: back at 2 entries a single wallet is left, and the selector is hidden
// again.
void RPCConsole::removeWallet(ConsoleWallet* wallet)
{
    m_wallet_selector->removeItem(m_wallet_selector->findData(QVariant::fromValue(reinterpret_cast<quintptr>(wallet))));
    if (m_wallet_selector->count() == 2) {
        m_wallet_selector->setVisible(false);
        m_wallet_selector_label->setVisible(false);
    }
    // A wallet opened later could get the same address in memory and would then pass for the one
    // used last, without being announced.
    if (m_last_wallet == wallet) m_last_wallet = nullptr;
}

// For a wallet that is not in the list findData gives -1, which leaves nothing selected, and
// commands then run without a wallet.
void RPCConsole::setCurrentWallet(ConsoleWallet* wallet_model)
{
    m_wallet_selector->setCurrentIndex(m_wallet_selector->findData(QVariant::fromValue(reinterpret_cast<quintptr>(wallet_model))));
}

// Writes the list as it stands in m_history. Its entries are filtered texts or masks, not lines as
// they were typed.
void RPCConsole::storeHistory()
{
    QSettings settings;
    settings.beginWriteArray(HISTORY_KEY);
    for (int i = 0; i < m_history.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("cmd"), m_history.at(i));
    }
    settings.endArray();
    // Has the settings written now and not at some later time. wipeHistory and loadHistory need
    // each of their steps stored before the next one replaces it.
    settings.sync();
    if (m_history_stored_hook) m_history_stored_hook();
}

void RPCConsole::wipeHistory()
{
    // The stored list may be longer or shorter than the one in memory. m_history is brought to its
    // length, so that with 5 stored entries and 3 in memory all 5 are overwritten.
    QStringList stored;
    {
        QSettings settings;
        const int count{settings.beginReadArray(HISTORY_KEY)};
        for (int i = 0; i < count; ++i) {
            settings.setArrayIndex(i);
            stored << settings.value(QStringLiteral("cmd")).toString();
        }
        settings.endArray();
    }
    while (m_history.size() > stored.size()) m_history.removeLast();
    while (m_history.size() < stored.size()) m_history.append(QString{});
    // Each stored element is overwritten by a same-length mask, then by an empty text, before the
    // array shrinks to nothing.
    for (int i = 0; i < stored.size(); ++i) m_history[i] = Mask(stored.at(i));
    // First store: each entry is now a mask of the same length as the text it replaces. The second
    // store, after the loop below, writes them as empty.
    storeHistory();
    for (QString& entry : m_history) entry = QString{};
    storeHistory();
    m_history.clear();
    {
        QSettings settings;
        settings.remove(HISTORY_KEY);
    }
    storeHistory();
    // Position 0 equals the size of the empty history, which again stands for the fresh prompt.
    m_history_ptr = 0;
    m_cmd_before_browsing = QString{};
}

// Reads the history back and parses each line again without running it, so an entry that the
// filter would shorten today is shortened on disk as well. An entry that the filter leaves as it
// is stays unchanged.
void RPCConsole::loadHistory()
{
    QSettings settings;
    const int count{settings.beginReadArray(HISTORY_KEY)};
    m_history.clear();
    std::vector<std::pair<int, QString>> filtered_entries;
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        const QString stored{settings.value(QStringLiteral("cmd")).toString()};
        QString filtered{stored};
        try {
            std::string result, filtered_std;
            if (parseCommandLine(nullptr, result, stored.toStdString(), /*execute=*/false, &filtered_std)) {
                filtered = QString::fromStdString(filtered_std);
            }
        } catch (const std::exception&) {
            // A stored line that no longer parses keeps no secret either: a filtered command's
            // arguments go when it leads the line.
            const QString name{stored.section(QRegularExpression{QStringLiteral("[ \t,()]")}, 0, 0)};
            // The name is what stands before the first blank, tab, comma or parenthesis. For a
            // filtered command called "name", the broken line "name(1" is kept as "name(…)", and a
            // line led by another word stays as stored.
            if (IsHistoryFilteredCommand(name.toStdString())) filtered = name + QStringLiteral("(…)");
        }
        if (filtered != stored) {
            // The mask takes the entry's place for now, and the filtered text waits with its index
            // until the mask has been stored.
            m_history.append(Mask(stored));
            filtered_entries.emplace_back(m_history.size() - 1, filtered);
        } else {
            m_history.append(stored);
        }
    }
    settings.endArray();
    m_history_ptr = m_history.size();
    // Two stores in this order: the masks overwrite the old texts at their full length, then the
    // filtered texts replace the masks. If nothing was filtered, the settings are not written.
    if (!filtered_entries.empty()) {
        storeHistory();
        for (const auto& [index, text] : filtered_entries) m_history[index] = text;
        storeHistory();
    }
}
