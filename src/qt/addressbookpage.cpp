// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addressbookpage.h>

#include <qt/addressbooksortfilterproxymodel.h>
#include <qt/addresstablemodel.h>
#include <qt/csvmodelwriter.h>
#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>

#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

namespace {
// Builds and runs a dialog that lists one kind of wallet address, either as a window for managing
// entries or as a chooser. The constructor creates and wires the widgets, and setModel later
// attaches the data through a proxy that keeps only the rows of the page's tab that match the
// search text. The slots work on the selected row, whose number is a proxy row and must be mapped
// before the address table model can use it. Changes go to that model, and the view follows when
// it reports them. Closing passes through done, which records the selected address for the caller.
QPushButton* NewButton(QDialog* dialog, const char* name, const QString& icon)
{
    auto* button{new QPushButton(dialog)};
    button->setObjectName(name);
    if (!icon.isEmpty()) button->setIcon(QIcon(icon));
    button->setAutoDefault(false);
    return button;
}
} // namespace

void Ui_AddressBookPage::setupUi(QDialog* dialog)
{
    dialog->setObjectName("AddressBookPage");
    dialog->resize(760, 380);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    labelExplanation = new QLabel(dialog);
    labelExplanation->setObjectName("labelExplanation");
    labelExplanation->setTextFormat(Qt::PlainText);
    labelExplanation->setWordWrap(true);
    verticalLayout->addWidget(labelExplanation);
    searchLineEdit = new QLineEdit(dialog);
    searchLineEdit->setObjectName("searchLineEdit");
    verticalLayout->addWidget(searchLineEdit);
    tableView = new QTableView(dialog);
    tableView->setObjectName("tableView");
    // With this policy the view emits customContextMenuRequested instead of handling the
    // right-click itself; contextualMenu depends on that signal.
    tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets the Tab key leave the table for the buttons instead of walking from cell to cell.
    tableView->setTabKeyNavigation(false);
    tableView->setAlternatingRowColors(true);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSortingEnabled(true);
    tableView->verticalHeader()->setVisible(false);
    verticalLayout->addWidget(tableView);
    // Created without a parent because addLayout below hands it to verticalLayout. The buttons
    // placed in it are already children of the dialog.
    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName("horizontalLayout");
    newAddress = NewButton(dialog, "newAddress", ":/icons/add");
    copyAddress = NewButton(dialog, "copyAddress", ":/icons/editcopy");
    deleteAddress = NewButton(dialog, "deleteAddress", ":/icons/remove");
    exportButton = NewButton(dialog, "exportButton", ":/icons/export");
    closeButton = NewButton(dialog, "closeButton", {});
    closeButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    horizontalLayout->addWidget(newAddress);
    horizontalLayout->addWidget(copyAddress);
    horizontalLayout->addWidget(deleteAddress);
    // The expanding spacer takes up the spare width, which keeps the export and close buttons at
    // the right edge.
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addWidget(exportButton);
    horizontalLayout->addWidget(closeButton);
    verticalLayout->addLayout(horizontalLayout);
    // Must come last, since it writes texts into widgets that the lines above create.
    retranslateUi(dialog);
}

void Ui_AddressBookPage::retranslateUi(QDialog*)
{
    // This class has no tr() of its own, so the context is given by name. It matches the one that
    // tr() uses inside AddressBookPage, which keeps all the page's texts in one translation
    // context.
    const auto tr = [](const char* text) { return QCoreApplication::translate("AddressBookPage", text); };
    searchLineEdit->setPlaceholderText(tr("Enter address or label to search"));
    tableView->setToolTip(tr("Right-click to edit label"));
    newAddress->setText(tr("&New"));
    newAddress->setToolTip(tr("Create a new address"));
    copyAddress->setText(tr("&Copy"));
    copyAddress->setToolTip(tr("Copy the currently selected address to the system clipboard"));
    deleteAddress->setText(tr("&Delete"));
    deleteAddress->setToolTip(tr("Delete the currently selected address from the list"));
    exportButton->setText(tr("&Export"));
    exportButton->setToolTip(tr("Export the data in the current tab to a file"));
    closeButton->setText(tr("C&lose"));
}

AddressBookPage::AddressBookPage(const PlatformStyle* platform_style, Mode mode, Tab tab, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_AddressBookPage), m_mode(mode), m_tab(tab)
{
    // The widget pointers in m_ui have no values until this call, so nothing above it may use
    // them.
    m_ui->setupUi(this);
    const bool icons{platform_style->showsButtonIcons()};
    const auto set_icon = [&](QPushButton* button, const QString& file) {
        // Replaces the icons set by setupUi with single-colour ones, or clears them with a null
        // icon on platforms whose buttons show none.
        button->setIcon(icons ? platform_style->MonochromeIconFromFile(file) : QIcon{});
    };
    set_icon(m_ui->newAddress, ":/icons/add");
    set_icon(m_ui->copyAddress, ":/icons/editcopy");
    set_icon(m_ui->deleteAddress, ":/icons/remove");
    set_icon(m_ui->exportButton, ":/icons/export");

    if (m_mode == Selection) {
        setWindowTitle(m_tab == Sending ? tr("Choose the address to send coins to")
                                        : tr("Choose the address to receive coins with"));
        // A double click ends in done(Accepted), just as the close button does, so both ways of
        // choosing share one path. Edit triggers are switched off below so that the double click
        // does not open the label editor instead.
        connect(m_ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
        m_ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_ui->tableView->setFocus();
        m_ui->closeButton->setText(tr("C&hoose"));
        m_ui->exportButton->hide();
    }
    if (m_tab == Sending) {
        m_ui->labelExplanation->setText(tr("These are your Vessaro addresses for sending payments. Always check the "
                                           "amount and the receiving address before sending coins."));
        m_ui->deleteAddress->setVisible(true);
        m_ui->newAddress->setVisible(true);
    } else {
        m_ui->labelExplanation->setText(tr("These are your Vessaro addresses for receiving payments. Use the 'Request "
                                           "payment' button in the receive tab to create new addresses."));
        m_ui->deleteAddress->setVisible(false);
        m_ui->newAddress->setVisible(false);
    }

    m_context_menu = new QMenu(this);
    m_context_menu->addAction(tr("&Copy Address"), this, &AddressBookPage::on_copyAddress_clicked);
    m_context_menu->addAction(tr("Copy &Label"), this, &AddressBookPage::onCopyLabelAction);
    m_context_menu->addAction(tr("&Edit"), this, &AddressBookPage::onEditAction);
    // The menu is built once, so the tab decides here whether it offers deletion. This agrees with
    // removeRows in the table model, which refuses receiving entries.
    if (m_tab == Sending) m_context_menu->addAction(tr("&Delete"), this, &AddressBookPage::on_deleteAddress_clicked);

    connect(m_ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);
    // The slots are connected by hand because setupUi does not call
    // QMetaObject::connectSlotsByName. Adding that call would connect the on_..._clicked slots a
    // second time and run them twice per click.
    connect(m_ui->newAddress, &QPushButton::clicked, this, &AddressBookPage::on_newAddress_clicked);
    connect(m_ui->copyAddress, &QPushButton::clicked, this, &AddressBookPage::on_copyAddress_clicked);
    connect(m_ui->deleteAddress, &QPushButton::clicked, this, &AddressBookPage::on_deleteAddress_clicked);
    connect(m_ui->exportButton, &QPushButton::clicked, this, &AddressBookPage::on_exportButton_clicked);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);
    GUIUtil::AddCloseShortcut(this);
}

AddressBookPage::~AddressBookPage()
{
    // The form object is not a QObject, so no parent deletes it. The widgets it points to are
    // children of the dialog and go later, in the base class destructor.
    delete m_ui;
}

// Attaches the data and completes the setup that needs a model. Each call with a model creates a
// new proxy and new connections, so a page expects one such call. A null model is only stored,
// which makes the slots that test m_model return early.
void AddressBookPage::setModel(AddressTableModel* model)
{
    m_model = model;
    if (!m_model) return;
    m_proxy = new AddressBookSortFilterProxyModel(
        m_tab == Sending ? AddressTableModel::SendingTag : AddressTableModel::ReceivingTag, this);
    m_proxy->setSourceModel(m_model);
    connect(m_ui->searchLineEdit, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterWildcard);
    // Setting the model gives the view a new selection model, so the selectionChanged connection
    // below has to come after this line.
    m_ui->tableView->setModel(m_proxy);
    m_ui->tableView->sortByColumn(AddressTableModel::LabelColumn, Qt::AscendingOrder);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::LabelColumn, QHeaderView::Stretch);
    m_ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::AddressColumn,
                                                              QHeaderView::ResizeToContents);
    connect(m_ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddressBookPage::selectionChanged);
    // The proxy connected itself to the same signal in setSourceModel. Qt runs slots in the order
    // of connection, so the proxy already knows the new row when selectNewAddress maps it.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &AddressBookPage::selectNewAddress);
    // Nothing is selected yet, so this first call disables the copy and delete buttons.
    selectionChanged();
    updateWindowTitle();
}

void AddressBookPage::updateWindowTitle()
{
    // In Selection mode the constructor has already set a title that says what to choose, and
    // without a model there is no wallet name to show.
    if (m_mode != Editing || !m_model) return;
    const QString name{m_model->walletDisplayName()};
    setWindowTitle(m_tab == Sending ? tr("Sending addresses - %1").arg(name) : tr("Receiving addresses - %1").arg(name));
}

void AddressBookPage::on_copyAddress_clicked()
{
    GUIUtil::CopySelectedCell(m_ui->tableView, AddressTableModel::AddressColumn, Qt::EditRole);
}

void AddressBookPage::onCopyLabelAction()
{
    // The edit role yields the stored label, whereas the display role would yield the text "(no
    // label)" for an entry without one.
    GUIUtil::CopySelectedCell(m_ui->tableView, AddressTableModel::LabelColumn, Qt::EditRole);
}

void AddressBookPage::onEditAction()
{
    if (!m_model) return;
    const QModelIndexList rows{GUIUtil::SelectedRowsOf(m_ui->tableView)};
    if (rows.isEmpty()) return;
    auto* dialog{new EditAddressDialog(
        m_tab == Sending ? EditAddressDialog::EditSending : EditAddressDialog::EditReceiving, this)};
    dialog->setModel(m_model);
    // The view is sorted by label and filtered, while the model is ordered by address. Proxy row 0
    // may therefore be source row 5, and loading the unmapped row would open another entry.
    dialog->loadEntry(m_proxy->mapToSource(rows.at(0)).row());
    GUIUtil::ShowDialogWithModality(dialog, Qt::WindowModal);
}

void AddressBookPage::on_newAddress_clicked()
{
    if (!m_model || m_tab != Sending) return;
    EditAddressDialog dialog{EditAddressDialog::NewSending, this};
    dialog.setModel(m_model);
    if (dialog.exec() != QDialog::Accepted) return;
    // The wallet's report of the new entry may have been handled inside the dialog's own event loop,
    // so the row can be there already; otherwise it is selected when it arrives.
    m_address_to_select = dialog.address();
    // This is a source row, or -1 when the entry has not arrived. It can be passed straight to
    // selectNewAddress, which takes source rows as rowsInserted does.
    const int row{m_model->rowOfAddress(m_address_to_select)};
    if (row >= 0) selectNewAddress({}, row, row);
}

// The removal is asked of the view's model, the proxy, with a proxy row. The proxy translates it
// and calls removeRows on the address table model with a count of 1.
void AddressBookPage::on_deleteAddress_clicked()
{
    const QModelIndexList rows{GUIUtil::SelectedRowsOf(m_ui->tableView)};
    if (rows.isEmpty()) return;
    // The address table model refuses to delete receiving entries; the row goes once the wallet reports it.
    m_ui->tableView->model()->removeRow(rows.at(0).row());
}

void AddressBookPage::selectionChanged()
{
    const QItemSelectionModel* const selection{m_ui->tableView->selectionModel()};
    // The view has no selection model until setModel has given it a model.
    if (!selection) return;
    if (selection->hasSelection()) {
        const bool sending{m_tab == Sending};
        m_ui->deleteAddress->setEnabled(sending);
        m_ui->deleteAddress->setVisible(sending);
        m_ui->copyAddress->setEnabled(true);
    } else {
        m_ui->deleteAddress->setEnabled(false);
        m_ui->copyAddress->setEnabled(false);
    }
}

// Both accept and reject arrive here. The view allows a single selected row, so the loop stores at
// most one address. If no address has been stored, even an accepted dialog reports Rejected;
// otherwise the caller gets retval unchanged.
void AddressBookPage::done(int retval)
{
    const QItemSelectionModel* const selection{m_ui->tableView->selectionModel()};
    if (!selection || !m_model) return;
    for (const QModelIndex& index : selection->selectedRows(AddressTableModel::AddressColumn)) {
        m_chosen_address = index.data(Qt::DisplayRole).toString();
    }
    QDialog::done(m_chosen_address.isEmpty() ? QDialog::Rejected : retval);
}

void AddressBookPage::on_exportButton_clicked()
{
    const QString filename{GUIUtil::AskSaveFileName(this, tr("Export Address List"), QString{},
                                                    tr("Comma separated file") + QLatin1String(" (*.csv)"), nullptr)};
    // A null name means that the user cancelled the file dialog.
    if (filename.isNull()) return;
    CSVModelWriter writer{filename};
    // Attaching the proxy rather than m_model limits the export to this tab's entries that match
    // the current search.
    writer.attachModel(m_proxy);
    writer.appendColumn("Label", AddressTableModel::LabelColumn, Qt::EditRole);
    writer.appendColumn("Address", AddressTableModel::AddressColumn, Qt::EditRole);
    if (!writer.writeFile()) {
        QMessageBox::critical(this, tr("Exporting Failed"),
                              tr("There was an error trying to save the address list to %1. Please try again.").arg(filename));
    }
}

void AddressBookPage::contextualMenu(const QPoint& point)
{
    // A click on the empty area below the rows has no valid index and opens no menu. The menu's
    // actions use the selection, not this point.
    if (m_ui->tableView->indexAt(point).isValid()) m_context_menu->exec(QCursor::pos());
}

// Runs for each insertion in the source model and also directly from on_newAddress_clicked. It
// looks at the first inserted row only, which suffices because the table model inserts entries one
// at a time.
void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    if (!m_proxy) return;
    const QModelIndex index{m_proxy->mapFromSource(m_model->index(begin, AddressTableModel::AddressColumn, parent))};
    // A row hidden by the search text or belonging to the other tab maps to an invalid index, and
    // the address then stays pending. Clearing it after a match keeps later insertions from moving
    // the selection.
    if (index.isValid() && index.data(Qt::EditRole).toString() == m_address_to_select) {
        m_ui->tableView->setFocus();
        m_ui->tableView->selectRow(index.row());
        m_address_to_select.clear();
    }
}
