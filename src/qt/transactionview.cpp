// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/transactionview.h>

#include <interfaces/wallet.h>
#include <qt/addresstablemodel.h>
#include <qt/csvmodelwriter.h>
#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactionrecord.h>
#include <qt/transactiontablemodel.h>
#include <qt/vessarounits.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int FILTER_DELAY_MS{200};
constexpr unsigned int MESSAGE_INFORMATION{0};
constexpr unsigned int MESSAGE_ERROR{0x10000402};
const char* const HEADER_STATE_KEY{"TransactionViewHeaderState"};
//! The wallet's change kind of a transaction whose record changed.
constexpr int CHANGE_UPDATED{1};

uint256 ParseTxid(const QString& text)
{
    uint256 hash;
    hash.SetHexLenient(text.toStdString());
    return hash;
}
} // namespace

TransactionView::TransactionView(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_platform_style(platform_style)
{
    setContentsMargins(0, 0, 0, 0);
    const bool extra{platform_style && platform_style->usesExtraSpacing()};
    auto* bar{new QHBoxLayout()};
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(extra ? 5 : 0);
    bar->addSpacing(extra ? 26 : 23);

    m_watch_only_box = new QComboBox(this);
    m_watch_only_box->setFixedWidth(24);
    m_watch_only_box->addItem("", static_cast<int>(TransactionFilterProxy::WatchOnlyMode::All));
    const auto eye{[&](const char* file) {
        return platform_style ? platform_style->MonochromeIconFromFile(file) : QIcon{file};
    }};
    m_watch_only_box->addItem(eye(":/icons/eye_plus"), "", static_cast<int>(TransactionFilterProxy::WatchOnlyMode::Only));
    m_watch_only_box->addItem(eye(":/icons/eye_minus"), "", static_cast<int>(TransactionFilterProxy::WatchOnlyMode::Excluded));
    bar->addWidget(m_watch_only_box);

    m_date_box = new QComboBox(this);
    m_date_box->setFixedWidth(extra ? 121 : 120);
    m_date_box->addItem(tr("All"), All);
    m_date_box->addItem(tr("Today"), Today);
    m_date_box->addItem(tr("This week"), ThisWeek);
    m_date_box->addItem(tr("This month"), ThisMonth);
    m_date_box->addItem(tr("Last month"), LastMonth);
    m_date_box->addItem(tr("This year"), ThisYear);
    m_date_box->addItem(tr("Range…"), Range);
    bar->addWidget(m_date_box);

    m_type_box = new QComboBox(this);
    m_type_box->setFixedWidth(extra ? 121 : 120);
    m_type_box->addItem(tr("All"), static_cast<int>(TransactionFilterProxy::TYPE_MASK_ALL));
    m_type_box->addItem(tr("Received with"),
                        TransactionFilterProxy::typeBit(static_cast<int>(TransactionRecordType::ReceivedWithAddress)) |
                            TransactionFilterProxy::typeBit(static_cast<int>(TransactionRecordType::ReceivedFromOther)));
    m_type_box->addItem(tr("Sent to"),
                        TransactionFilterProxy::typeBit(static_cast<int>(TransactionRecordType::SentToAddress)) |
                            TransactionFilterProxy::typeBit(static_cast<int>(TransactionRecordType::SentToOther)));
    m_type_box->addItem(tr("Mined"), TransactionFilterProxy::typeBit(static_cast<int>(TransactionRecordType::Mined)));
    m_type_box->addItem(tr("Other"), TransactionFilterProxy::typeBit(static_cast<int>(TransactionRecordType::Other)));
    bar->addWidget(m_type_box);

    m_search_box = new QLineEdit(this);
    m_search_box->setPlaceholderText(tr("Enter address, transaction id, or label to search"));
    bar->addWidget(m_search_box);

    m_amount_box = new QLineEdit(this);
    m_amount_box->setPlaceholderText(tr("Min amount"));
    m_amount_box->setFixedWidth(extra ? 97 : 100);
    auto* validator{new QDoubleValidator(0, 1e20, 8, this)};
    QLocale c_locale{QLocale::C};
    c_locale.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(c_locale);
    m_amount_box->setValidator(validator);
    bar->addWidget(m_amount_box);

    m_table = new QTableView(this);
    m_table->setObjectName("transactionView");
    bar->addSpacing(m_table->verticalScrollBar()->sizeHint().width() + (extra ? 2 : 0));

    auto* layout{new QVBoxLayout(this)};
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(buildDateRangePanel());
    layout->addWidget(m_table);

    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->setTabKeyNavigation(false);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->installEventFilter(this);

    m_context_menu = new QMenu(this);
    m_context_menu->setObjectName("contextMenu");
    m_copy_address_action = m_context_menu->addAction(tr("&Copy address"), this, &TransactionView::copyAddress);
    m_copy_label_action = m_context_menu->addAction(tr("Copy &label"), this, &TransactionView::copyLabel);
    m_context_menu->addAction(tr("Copy &amount"), this, &TransactionView::copyAmount);
    m_context_menu->addAction(tr("Copy transaction &ID"), this, &TransactionView::copyTxID);
    m_context_menu->addAction(tr("Copy &raw transaction"), this, &TransactionView::copyTxHex);
    m_context_menu->addAction(tr("Copy full transaction &details"), this, &TransactionView::copyTxPlainText);
    m_context_menu->addAction(tr("&Show transaction details"), this, &TransactionView::showDetails);
    m_context_menu->addSeparator();
    m_bump_fee_action = m_context_menu->addAction(tr("Increase transaction &fee"));
    m_bump_fee_action->setObjectName("bumpFeeAction");
    connect(m_bump_fee_action, &QAction::triggered, this, &TransactionView::bumpFee);
    m_abandon_action = m_context_menu->addAction(tr("A&bandon transaction"), this, &TransactionView::abandonTx);
    m_context_menu->addAction(tr("&Edit address label"), this, &TransactionView::editLabel);

    connect(m_date_box, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(m_type_box, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseType);
    connect(m_watch_only_box, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseWatchonly);
    auto* amount_timer{new QTimer(this)};
    amount_timer->setSingleShot(true);
    amount_timer->setInterval(FILTER_DELAY_MS);
    connect(m_amount_box, &QLineEdit::textChanged, amount_timer, qOverload<>(&QTimer::start));
    connect(amount_timer, &QTimer::timeout, this, &TransactionView::changedAmount);
    auto* search_timer{new QTimer(this)};
    search_timer->setSingleShot(true);
    search_timer->setInterval(FILTER_DELAY_MS);
    connect(m_search_box, &QLineEdit::textChanged, search_timer, qOverload<>(&QTimer::start));
    connect(search_timer, &QTimer::timeout, this, &TransactionView::changedSearch);
    connect(m_table, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
    connect(this, &TransactionView::doubleClicked, this, &TransactionView::showDetails);
    connect(m_table, &QWidget::customContextMenuRequested, this, &TransactionView::contextualMenu);
    connect(this, &TransactionView::bumpedFee, this, qOverload<const uint256&>(&TransactionView::focusTransaction),
            Qt::DirectConnection);
}

TransactionView::~TransactionView()
{
    QSettings{}.setValue(HEADER_STATE_KEY, m_table->horizontalHeader()->saveState());
}

QWidget* TransactionView::buildDateRangePanel()
{
    m_date_range_panel = new QFrame(this);
    m_date_range_panel->setFrameStyle(static_cast<int>(QFrame::Panel) | static_cast<int>(QFrame::Raised));
    m_date_range_panel->setContentsMargins(1, 1, 1, 1);
    auto* layout{new QHBoxLayout(m_date_range_panel)};
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    layout->addWidget(new QLabel(tr("Range:"), m_date_range_panel));
    m_date_from = new QDateTimeEdit(m_date_range_panel);
    m_date_to = new QDateTimeEdit(m_date_range_panel);
    for (QDateTimeEdit* edit : {m_date_from, m_date_to}) {
        edit->setDisplayFormat("dd/MM/yy");
        edit->setCalendarPopup(true);
        edit->setMinimumWidth(100);
    }
    const QDate today{m_today()};
    m_date_from->setDate(today.addDays(-7));
    m_date_to->setDate(today);
    layout->addWidget(m_date_from);
    layout->addWidget(new QLabel(tr("to"), m_date_range_panel));
    layout->addWidget(m_date_to);
    layout->addStretch();
    m_date_range_panel->hide();
    connect(m_date_from, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    connect(m_date_to, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    return m_date_range_panel;
}

void TransactionView::setModel(WalletModel* wallet_model)
{
    m_wallet_model = wallet_model;
    if (!wallet_model) return;
    m_filter = new TransactionFilterProxy(this);
    m_filter->setSourceModel(wallet_model->transactionTableModel());
    m_filter->setDynamicSortFilter(true);
    m_filter->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_filter->setSortRole(Qt::EditRole);

    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setModel(m_filter);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->horizontalHeader()->setSortIndicator(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    m_table->setSortingEnabled(true);
    m_table->verticalHeader()->hide();

    m_column_resizer = new GUIUtil::TableViewLastColumnResizingFixer(m_table, 120, 23, this);
    if (!m_table->horizontalHeader()->restoreState(QSettings{}.value(HEADER_STATE_KEY).toByteArray())) {
        m_table->setColumnWidth(TransactionTableModel::StatusColumn, 30);
        m_table->setColumnWidth(TransactionTableModel::WatchOnlyColumn, 23);
        m_table->setColumnWidth(TransactionTableModel::DateColumn, 120);
        m_table->setColumnWidth(TransactionTableModel::TypeColumn, 113);
        m_table->setColumnWidth(TransactionTableModel::AmountColumn, 120);
    }

    if (OptionsModel* options{wallet_model->optionsModel()}) {
        bool first{true};
        for (const QString& part : options->getThirdPartyTxUrls().split("|", Qt::SkipEmptyParts)) {
            const QString url{part.trimmed()};
            const QString host{QUrl{url, QUrl::StrictMode}.host(QUrl::FullyDecoded)};
            if (host.isEmpty()) continue;
            if (first) m_context_menu->addSeparator();
            first = false;
            m_context_menu->addAction(tr("Show in %1").arg(host), this, [this, url] { openThirdPartyTxUrl(url); });
        }
    }
    updateWatchOnlyColumn(wallet_model->wallet().hasWatchOnlyScripts());
    connect(wallet_model, &WalletModel::notifyWatchonlyChanged, this, &TransactionView::updateWatchOnlyColumn);
}

void TransactionView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && m_platform_style) {
        m_watch_only_box->setItemIcon(1, m_platform_style->MonochromeIconFromFile(":/icons/eye_plus"));
        m_watch_only_box->setItemIcon(2, m_platform_style->MonochromeIconFromFile(":/icons/eye_minus"));
    }
    QWidget::changeEvent(event);
}

void TransactionView::chooseDate(int idx)
{
    if (!m_filter) return;
    m_date_range_panel->hide();
    const QDate today{m_today()};
    std::optional<QDateTime> from;
    std::optional<QDateTime> to;
    switch (m_date_box->itemData(idx).toInt()) {
    case All: break;
    case Today: from = GUIUtil::DayStart(today); break;
    case ThisWeek: from = GUIUtil::DayStart(today.addDays(-(today.dayOfWeek() - 1))); break;
    case ThisMonth: from = GUIUtil::DayStart(QDate{today.year(), today.month(), 1}); break;
    case LastMonth:
        from = GUIUtil::DayStart(QDate{today.year(), today.month(), 1}.addMonths(-1));
        to = GUIUtil::DayStart(QDate{today.year(), today.month(), 1});
        break;
    case ThisYear: from = GUIUtil::DayStart(QDate{today.year(), 1, 1}); break;
    case Range:
        m_date_range_panel->show();
        dateRangeChanged();
        return;
    }
    m_filter->setDateBounds(from, to);
}

void TransactionView::dateRangeChanged()
{
    if (!m_filter) return;
    m_filter->setDateBounds(GUIUtil::DayStart(m_date_from->date()), GUIUtil::DayStart(m_date_to->date()).addDays(1));
}

void TransactionView::chooseType(int idx)
{
    if (m_filter) m_filter->setTypeMask(static_cast<quint32>(m_type_box->itemData(idx).toInt()));
}

void TransactionView::chooseWatchonly(int idx)
{
    if (m_filter) {
        m_filter->setWatchOnlyMode(static_cast<TransactionFilterProxy::WatchOnlyMode>(m_watch_only_box->itemData(idx).toInt()));
    }
}

void TransactionView::changedSearch()
{
    if (m_filter) m_filter->setSearchText(m_search_box->text());
}

void TransactionView::changedAmount()
{
    if (!m_filter) return;
    CAmount amount{0};
    const VessaroUnit unit{AmountDisplayOf(m_wallet_model->optionsModel()).first};
    if (!VessaroUnits::parseAmount(unit, m_amount_box->text(), &amount)) amount = 0;
    m_filter->setMinimumAmount(amount);
}

void TransactionView::exportClicked()
{
    if (!m_wallet_model || !m_wallet_model->optionsModel()) return;
    const QString filename{GUIUtil::AskSaveFileName(this, tr("Export Transaction History"), QString{},
                                                    tr("Comma separated file") + " (*.csv)", nullptr)};
    if (filename.isEmpty()) return;
    CSVModelWriter writer{filename};
    writer.attachModel(m_filter);
    writer.appendColumn(tr("Confirmed"), 0, TransactionTableModel::ConfirmedFlagRole);
    if (m_wallet_model->wallet().hasWatchOnlyScripts()) {
        writer.appendColumn(tr("Watch-only"), TransactionTableModel::WatchOnlyColumn);
    }
    writer.appendColumn(tr("Date"), 0, TransactionTableModel::DateTimeRole);
    writer.appendColumn(tr("Type"), TransactionTableModel::TypeColumn, Qt::EditRole);
    writer.appendColumn(tr("Label"), 0, TransactionTableModel::LabelTextRole);
    writer.appendColumn(tr("Address"), 0, TransactionTableModel::AddressTextRole);
    writer.appendColumn(VessaroUnits::amountColumnTitle(m_wallet_model->optionsModel()->getDisplayUnit()), 0,
                        TransactionTableModel::AmountTextRole);
    writer.appendColumn(tr("ID"), 0, TransactionTableModel::TxIdTextRole);
    if (writer.writeFile()) {
        Q_EMIT message(tr("Exporting Successful"), tr("The transaction history was successfully saved to %1.").arg(filename),
                       MESSAGE_INFORMATION);
    } else {
        Q_EMIT message(tr("Exporting Failed"),
                       tr("There was an error trying to save the transaction history to %1.").arg(filename), MESSAGE_ERROR);
    }
}

void TransactionView::prepareContextMenu()
{
    const QModelIndexList selection{GUIUtil::SelectedRowsOf(m_table, 0)};
    if (selection.isEmpty() || !m_wallet_model) return;
    const uint256 hash{ParseTxid(selection.at(0).data(TransactionTableModel::TxIdTextRole).toString())};
    m_abandon_action->setEnabled(m_wallet_model->wallet().canAbandonTransaction(hash));
    m_bump_fee_action->setEnabled(m_wallet_model->wallet().canBumpFee(hash));
    m_copy_address_action->setEnabled(GUIUtil::SelectionHasData(m_table, 0, TransactionTableModel::AddressTextRole));
    m_copy_label_action->setEnabled(GUIUtil::SelectionHasData(m_table, 0, TransactionTableModel::LabelTextRole));
}

void TransactionView::contextualMenu(const QPoint& point)
{
    const QModelIndex index{m_table->indexAt(point)};
    if (GUIUtil::SelectedRowsOf(m_table, 0).isEmpty()) return;
    prepareContextMenu();
    if (index.isValid()) GUIUtil::ShowContextMenu(m_context_menu, m_table->viewport()->mapToGlobal(point));
}

QString TransactionView::firstSelectedText(int role) const
{
    const QModelIndexList selection{GUIUtil::SelectedRowsOf(m_table, 0)};
    return selection.isEmpty() ? QString{} : selection.at(0).data(role).toString();
}

void TransactionView::copyAddress() { GUIUtil::CopySelectedCell(m_table, 0, TransactionTableModel::AddressTextRole); }
void TransactionView::copyLabel() { GUIUtil::CopySelectedCell(m_table, 0, TransactionTableModel::LabelTextRole); }
void TransactionView::copyAmount() { GUIUtil::CopySelectedCell(m_table, 0, TransactionTableModel::AmountTextRole); }
void TransactionView::copyTxID() { GUIUtil::CopySelectedCell(m_table, 0, TransactionTableModel::TxIdTextRole); }
void TransactionView::copyTxHex() { GUIUtil::CopySelectedCell(m_table, 0, TransactionTableModel::RawTxHexRole); }
void TransactionView::copyTxPlainText() { GUIUtil::CopySelectedCell(m_table, 0, TransactionTableModel::TxDetailsTextRole); }

void TransactionView::showDetails()
{
    if (!m_table->selectionModel()) return;
    const QModelIndexList selection{GUIUtil::SelectedRowsOf(m_table, 0)};
    if (selection.isEmpty()) return;
    auto* dialog{new TransactionDescDialog(selection.at(0))};
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_opened_dialogs.append(dialog);
    // The link must not outlive the page: the page is the connection's context.
    connect(dialog, &QObject::destroyed, this, [this, dialog] { m_opened_dialogs.removeAll(dialog); });
    dialog->show();
}

void TransactionView::closeOpenedDialogs()
{
    const QList<TransactionDescDialog*> dialogs{m_opened_dialogs};
    m_opened_dialogs.clear();
    for (TransactionDescDialog* dialog : dialogs) dialog->close();
}

void TransactionView::editLabel()
{
    if (!m_table->selectionModel() || !m_wallet_model) return;
    if (GUIUtil::SelectedRowsOf(m_table, 0).isEmpty()) return;
    AddressTableModel* book{m_wallet_model->addressTableModel()};
    if (!book) return;
    const QString address{firstSelectedText(TransactionTableModel::AddressTextRole)};
    if (address.isEmpty()) return;
    const int row{book->rowOfAddress(address)};
    EditAddressDialog* dialog;
    if (row == -1) {
        dialog = new EditAddressDialog(EditAddressDialog::NewSending, this);
        dialog->setModel(book);
        dialog->presetAddress(address);
    } else {
        const QString kind{book->index(row, 0).data(AddressTableModel::EntryKindRole).toString()};
        dialog = new EditAddressDialog(kind == AddressTableModel::ReceivingTag ? EditAddressDialog::EditReceiving
                                                                               : EditAddressDialog::EditSending,
                                       this);
        dialog->setModel(book);
        dialog->loadEntry(row);
    }
    GUIUtil::ShowDialogWithModality(dialog, Qt::ApplicationModal);
}

void TransactionView::openThirdPartyTxUrl(const QString& url)
{
    if (!m_table->selectionModel()) return;
    const QString txid{firstSelectedText(TransactionTableModel::TxIdTextRole)};
    if (GUIUtil::SelectedRowsOf(m_table, 0).isEmpty()) return;
    QString target{url};
    QDesktopServices::openUrl(QUrl::fromUserInput(target.replace("%s", txid, Qt::CaseSensitive)));
}

void TransactionView::updateWatchOnlyColumn(bool fHaveWatchOnly)
{
    m_watch_only_box->setVisible(fHaveWatchOnly);
    m_table->setColumnHidden(TransactionTableModel::WatchOnlyColumn, !fHaveWatchOnly);
}

void TransactionView::abandonTx()
{
    if (!m_table->selectionModel() || !m_wallet_model) return;
    if (GUIUtil::SelectedRowsOf(m_table, 0).isEmpty()) return;
    (void)m_wallet_model->wallet().abandonWalletTransaction(ParseTxid(firstSelectedText(TransactionTableModel::TxIdTextRole)));
}

void TransactionView::bumpFee(bool)
{
    if (!m_table->selectionModel() || !m_wallet_model) return;
    if (GUIUtil::SelectedRowsOf(m_table, 0).isEmpty()) return;
    const QString txid_text{firstSelectedText(TransactionTableModel::TxIdTextRole)};
    uint256 new_hash;
    if (!m_wallet_model->bumpTransactionFee(ParseTxid(txid_text), new_hash)) return;
    m_table->selectionModel()->clearSelection();
    m_wallet_model->transactionTableModel()->updateTransaction(txid_text, CHANGE_UPDATED, true);
    QApplication::processEvents();
    Q_EMIT bumpedFee(new_hash);
}

void TransactionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_column_resizer) m_column_resizer->fillRemainingWidth(TransactionTableModel::AddressColumn);
}

bool TransactionView::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key{static_cast<QKeyEvent*>(event)};
        if (key->key() == Qt::Key_C && (key->modifiers() & Qt::ControlModifier)) {
            copyTxPlainText();
            return true;
        }
    }
    if (event->type() == QEvent::EnabledChange && !isEnabled()) closeOpenedDialogs();
    return QWidget::eventFilter(obj, event);
}

void TransactionView::focusTransaction(const QModelIndex& index)
{
    if (!m_filter) return;
    const QModelIndex target{m_filter->mapFromSource(index)};
    m_table->scrollTo(target);
    m_table->setCurrentIndex(target);
    m_table->setFocus();
}

void TransactionView::focusTransaction(const uint256& txid)
{
    if (!m_filter) return;
    TransactionTableModel* source{m_wallet_model->transactionTableModel()};
    const QModelIndexList hits{source->match(source->index(0, 0), TransactionTableModel::TxIdTextRole,
                                             QString::fromStdString(txid.ToString()), -1)};
    m_table->setFocus();
    m_table->selectionModel()->clearSelection();
    bool first{true};
    for (const QModelIndex& hit : hits) {
        const QModelIndex target{m_filter->mapFromSource(hit)};
        if (!target.isValid()) continue;
        m_table->selectionModel()->select(target, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_table->scrollTo(target);
        if (first) m_table->scrollTo(target);
        first = false;
    }
}
