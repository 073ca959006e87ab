// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/receivecoinsdialog.h>

#include <interfaces/wallet.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/receivecoinsdialogform.h>
#include <qt/receiverequestdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/vessaroamountfield.h>
#include <qt/walletmodel.h>
#include <util/check.h>

#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <set>

namespace {
// Runs the request form and the table of stored requests. The constructor prepares the widgets and
// the context menu, while setModel attaches the table, the address types and the wallet's signals;
// until then the slots have no request to work on. A click on the receive button gets a new
// address, opens a window for the request, stores it and clears the form. Actions on stored
// requests start from selectedSourceRows, which turns the selection in the sorted view into rows
// of the source model. The key here names the setting through which the destructor hands the
// column layout to the next setModel.
constexpr const char* HEADER_STATE_KEY{"RecentRequestsViewHeaderState"};
} // namespace

ReceiveCoinsDialog::ReceiveCoinsDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_ReceiveCoinsDialog), m_platform_style(platform_style)
{
    // setupUi ends by connecting slots by name, such as on_receiveButton_clicked. Connecting these
    // here as well would run them twice per click.
    m_ui->setupUi(this);
    m_req_label = m_ui->reqLabel;
    m_req_amount = m_ui->reqAmount;
    m_req_message = m_ui->reqMessage;
    m_address_type = m_ui->addressType;
    m_receive_button = m_ui->receiveButton;
    m_clear_button = m_ui->clearButton;
    m_view = m_ui->recentRequestsView;
    m_show_button = m_ui->showRequestButton;
    m_remove_button = m_ui->removeRequestButton;

    m_proxy = new QSortFilterProxyModel(this);
    // Sorting compares the model's UserRole data, not the displayed text.
    m_proxy->setSortRole(Qt::UserRole);

    const bool icons{m_platform_style->showsButtonIcons()};
    m_clear_button->setIcon(icons ? m_platform_style->MonochromeIconFromFile(":/icons/remove") : QIcon());
    m_receive_button->setIcon(icons ? m_platform_style->MonochromeIconFromFile(":/icons/receiving_addresses") : QIcon());
    m_show_button->setIcon(icons ? m_platform_style->MonochromeIconFromFile(":/icons/eye") : QIcon());
    m_remove_button->setIcon(icons ? m_platform_style->MonochromeIconFromFile(":/icons/remove") : QIcon());

    m_context_menu = new QMenu(this);
    m_context_menu->addAction(tr("Copy &URI"), this, &ReceiveCoinsDialog::copyURI);
    m_context_menu->addAction(tr("&Copy address"), this, &ReceiveCoinsDialog::copyAddress);
    m_copy_label_action = m_context_menu->addAction(tr("Copy &label"), this, &ReceiveCoinsDialog::copyLabel);
    m_copy_message_action = m_context_menu->addAction(tr("Copy &message"), this, &ReceiveCoinsDialog::copyMessage);
    m_copy_amount_action = m_context_menu->addAction(tr("Copy &amount"), this, &ReceiveCoinsDialog::copyAmount);
    connect(m_view, &QWidget::customContextMenuRequested, this, &ReceiveCoinsDialog::showMenu);
    connect(m_clear_button, &QPushButton::clicked, this, &ReceiveCoinsDialog::clear);
}

ReceiveCoinsDialog::~ReceiveCoinsDialog()
{
    QSettings settings;
    settings.setValue(HEADER_STATE_KEY, m_view->horizontalHeader()->saveState());
    // The view is a descendant of the dialog and is deleted later, by the base destructor. m_ui
    // has no parent to delete it.
    delete m_ui;
}

// Call it once with a real model, as each such call adds the address types and connections afresh.
// A null model, or one without options, is stored but nothing is attached.
void ReceiveCoinsDialog::setModel(WalletModel* model)
{
    m_model = model;
    if (!model || !model->optionsModel()) return;
    OptionsModel* options{model->optionsModel()};
    connect(options, &OptionsModel::displayUnitChanged, this, &ReceiveCoinsDialog::updateDisplayUnit);
    connect(options, &OptionsModel::fontForMoneyChanged, this, &ReceiveCoinsDialog::updateFontForMoney);
    updateDisplayUnit();

    m_view->verticalHeader()->hide();
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setModel(m_proxy);
    m_proxy->setSourceModel(model->recentRequestsTableModel());
    m_view->sortByColumn(RecentRequestsTableModel::DateColumn, Qt::DescendingOrder);
    m_view->setAlternatingRowColors(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSortingEnabled(true);
    // Fails when nothing was saved yet, and the default widths apply. On success the saved sort
    // column and order replace the newest-first sort set above.
    if (!m_view->horizontalHeader()->restoreState(QSettings().value(HEADER_STATE_KEY).toByteArray())) {
        m_view->setColumnWidth(RecentRequestsTableModel::DateColumn, DATE_COLUMN_WIDTH);
        m_view->setColumnWidth(RecentRequestsTableModel::LabelColumn, LABEL_COLUMN_WIDTH);
        m_view->setColumnWidth(RecentRequestsTableModel::AmountColumn, AMOUNT_MINIMUM_COLUMN_WIDTH);
    }
    // The view gets its selection model from setModel, so this connection cannot be made before
    // the proxy is attached.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ReceiveCoinsDialog::recentRequestsView_selectionChanged);
    m_column_resizing_fixer = new GUIUtil::TableViewLastColumnResizingFixer(m_view, AMOUNT_MINIMUM_COLUMN_WIDTH, DATE_COLUMN_WIDTH, this);

    addAddressType(OutputType::LEGACY);
    addAddressType(OutputType::P2SH_SEGWIT);
    addAddressType(OutputType::BECH32);
    if (model->wallet().supportsTaproot()) addAddressType(OutputType::BECH32M);
    connect(options, &OptionsModel::addresstypeChanged, this, [this](OutputType type) {
        // A type that is not on offer, such as BECH32M in a wallet without taproot, gives -1 and
        // leaves the current choice alone.
        const int index{m_address_type->findData(static_cast<int>(type), Qt::UserRole, Qt::MatchExactly)};
        if (index >= 0) m_address_type->setCurrentIndex(index);
    });

    m_receive_button->setEnabled(model->wallet().canProvideAddresses());
    connect(model, &WalletModel::canGetAddressesChanged, this,
            [this] { m_receive_button->setEnabled(m_model->wallet().canProvideAddresses()); });
}

// Keeps the type as an int in the item's UserRole data, from which on_receiveButton_clicked casts
// it back. Needs m_model for the default type. With BECH32 as default, the combo box first makes
// LEGACY current because it was empty, then the third call finds a count of 3 and selects index 2.
void ReceiveCoinsDialog::addAddressType(OutputType type)
{
    const auto [name, description] = OptionsModel::outputTypeDescription(type);
    m_address_type->addItem(name, static_cast<int>(type));
    m_address_type->setItemData(m_address_type->count() - 1, description, Qt::ToolTipRole);
    if (type == m_model->wallet().defaultAddressType()) m_address_type->setCurrentIndex(m_address_type->count() - 1);
}

// Leaves the address type as chosen, but puts the amount's unit back to the one in the options.
void ReceiveCoinsDialog::clear()
{
    m_req_amount->clear();
    m_req_label->clear();
    m_req_message->clear();
    updateDisplayUnit();
}

// Escape makes QDialog call reject. The base versions are not called, as they would hide the page;
// the form is emptied instead.
void ReceiveCoinsDialog::reject() { clear(); }
void ReceiveCoinsDialog::accept() { clear(); }

// The money font depends on the unit, so it is refreshed along with it.
void ReceiveCoinsDialog::updateDisplayUnit()
{
    if (!m_model || !m_model->optionsModel()) return;
    m_req_amount->selectUnit(m_model->optionsModel()->getDisplayUnit());
    updateFontForMoney();
}

void ReceiveCoinsDialog::updateFontForMoney()
{
    if (!m_model || !m_model->optionsModel()) return;
    const OptionsModel& options{*m_model->optionsModel()};
    m_req_amount->setAmountFont(options.moneyFontForUnit(options.getDisplayUnit()));
}

// The label goes both to the address book, with the new address, and into the request. addAddress
// reports failure through lastEditResult, which is therefore read before the table is used again.
// The request window is not modal: show returns at once and the storing goes on behind it.
void ReceiveCoinsDialog::on_receiveButton_clicked()
{
    if (!m_model || !m_model->optionsModel() || !m_model->addressTableModel() || !m_model->recentRequestsTableModel()) return;
    const QString label{m_req_label->text()};
    const auto type{static_cast<OutputType>(m_address_type->currentData(Qt::UserRole).toInt())};
    AddressTableModel& addresses{*m_model->addressTableModel()};
    const QString address{addresses.addAddress(AddressTableModel::ReceivingTag, label, QString(), type)};
    switch (addresses.lastEditResult()) {
    case AddressTableModel::EDIT_OK: {
        SendCoinsRecipient info;
        info.address = address;
        info.label = label;
        bool valid{false};
        const CAmount amount{m_req_amount->value(&valid)};
        // An empty or unreadable amount becomes 0, which prepareMenu takes as no amount.
        info.amount = valid ? amount : 0;
        info.message = m_req_message->text();
        auto* dialog{new ReceiveRequestDialog(this)};
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setModel(m_model);
        dialog->setInfo(info);
        dialog->show();
        // The wallet may refuse the record (a database error): the user must not take the
        // request for stored when it will not be listed again.
        if (!m_model->recentRequestsTableModel()->addRequest(info)) {
            QMessageBox::critical(this, windowTitle(), tr("The payment request could not be stored in the wallet."),
                                  QMessageBox::Ok, QMessageBox::Ok);
        }
        break;
    }
    case AddressTableModel::EDIT_UNLOCK_FAILED:
        QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EDIT_KEYGEN_FAILED:
        QMessageBox::critical(this, windowTitle(),
                              tr("Could not generate new %1 address").arg(QString::fromStdString(OutputTypeName(type))),
                              QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EDIT_UNCHANGED:
    case AddressTableModel::EDIT_BAD_ADDRESS:
    case AddressTableModel::EDIT_ADDRESS_IN_BOOK:
        // These belong to editing sending entries; a receiving request never gives them.
        Assert(false);
        break;
    }
    // Also reached after the reported errors, so the form is emptied then too.
    clear();
}

// Rows of the view are proxy rows and change with the sorting, while entry() and removeRows()
// count in the source model. With three requests sorted in reverse, view row 0 is source row 2.
// The result is empty before setModel, when the view has no selection model.
QModelIndexList ReceiveCoinsDialog::selectedSourceRows() const
{
    QModelIndexList rows;
    if (!m_model || !m_model->recentRequestsTableModel() || !m_view->selectionModel()) return rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows()) rows.append(m_proxy->mapToSource(index));
    return rows;
}

// Expects a source index, since its row goes straight to entry(). The window deletes itself when
// closed.
void ReceiveCoinsDialog::openRequestDialog(const QModelIndex& index)
{
    if (!index.isValid()) return;
    auto* dialog{new ReceiveRequestDialog(this)};
    dialog->setModel(m_model);
    dialog->setInfo(m_model->recentRequestsTableModel()->entry(index.row()).recipient);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void ReceiveCoinsDialog::on_showRequestButton_clicked()
{
    for (const QModelIndex& index : selectedSourceRows()) openRequestDialog(index);
}

// The index passed in belongs to the proxy, so the mapped selection is used instead, and just its
// first row is opened.
void ReceiveCoinsDialog::on_recentRequestsView_doubleClicked(const QModelIndex&)
{
    const QModelIndexList rows{selectedSourceRows()};
    if (!rows.isEmpty()) openRequestDialog(rows.first());
}

void ReceiveCoinsDialog::on_removeRequestButton_clicked()
{
    // Collected before the first removal, because removing rows alters the selection. The set also
    // sorts them: for 3 and 1, row 3 goes first; after removing row 1 it would have become row 2.
    std::set<int> rows;
    for (const QModelIndex& index : selectedSourceRows()) {
        if (index.isValid()) rows.insert(index.row());
    }
    // Highest first, so the rows still to remove keep their numbers.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) m_model->recentRequestsTableModel()->removeRows(*it, 1);
}

void ReceiveCoinsDialog::recentRequestsView_selectionChanged(const QItemSelection&, const QItemSelection&)
{
    const bool any{m_view->selectionModel() && !m_view->selectionModel()->selectedRows().isEmpty()};
    m_show_button->setEnabled(any);
    m_remove_button->setEnabled(any);
}

// An entry is enabled when at least one selected request has the field: amounts 0 and 5 enable
// copying the amount. The URI and address entries are left enabled, as they don't depend on
// optional fields.
bool ReceiveCoinsDialog::prepareMenu()
{
    const QModelIndexList rows{selectedSourceRows()};
    if (rows.isEmpty()) return false;
    bool label{false}, message{false}, amount{false};
    for (const QModelIndex& index : rows) {
        if (!index.isValid()) continue;
        const SendCoinsRecipient& recipient{m_model->recentRequestsTableModel()->entry(index.row()).recipient};
        label |= !recipient.label.isEmpty();
        message |= !recipient.message.isEmpty();
        amount |= recipient.amount != 0;
    }
    m_copy_label_action->setEnabled(label);
    m_copy_message_action->setEnabled(message);
    m_copy_amount_action->setEnabled(amount);
    return true;
}

void ReceiveCoinsDialog::showMenu(const QPoint&)
{
    // The point in the signal is relative to the view, whereas exec wants global coordinates.
    if (prepareMenu()) m_context_menu->exec(QCursor::pos());
}

void ReceiveCoinsDialog::copyURI()
{
    QStringList texts;
    for (const QModelIndex& index : selectedSourceRows()) {
        if (index.isValid()) texts << GUIUtil::FormatUri(m_model->recentRequestsTableModel()->entry(index.row()).recipient);
    }
    GUIUtil::CopyToClipboard(texts.join('\n'));
}

void ReceiveCoinsDialog::copyAddress()
{
    QStringList texts;
    for (const QModelIndex& index : selectedSourceRows()) {
        if (index.isValid()) texts << m_model->recentRequestsTableModel()->entry(index.row()).recipient.address;
    }
    GUIUtil::CopyToClipboard(texts.join('\n'));
}

// Writes one line per selected request, in the order of the selection. EditRole asks the model for
// the editable value instead of the displayed text.
void ReceiveCoinsDialog::copyColumnToClipboard(int column)
{
    QStringList texts;
    for (const QModelIndex& index : selectedSourceRows()) {
        if (index.isValid()) texts << m_model->recentRequestsTableModel()->index(index.row(), column).data(Qt::EditRole).toString();
    }
    GUIUtil::CopyToClipboard(texts.join('\n'));
}

void ReceiveCoinsDialog::copyLabel() { copyColumnToClipboard(RecentRequestsTableModel::LabelColumn); }
void ReceiveCoinsDialog::copyMessage() { copyColumnToClipboard(RecentRequestsTableModel::MessageColumn); }
void ReceiveCoinsDialog::copyAmount() { copyColumnToClipboard(RecentRequestsTableModel::AmountColumn); }

void ReceiveCoinsDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The fixer exists only after setModel, and resize events can come earlier. The message column
    // takes the width the others leave.
    if (m_column_resizing_fixer) m_column_resizing_fixer->fillRemainingWidth(RecentRequestsTableModel::MessageColumn);
}
