// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/recentrequeststablemodel.h>

#include <interfaces/wallet.h>
#include <key_io.h>
#include <logging.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/vessarounits.h>
#include <streams.h>

#include <exception>
#include <span>

// Presents a wallet's payment requests as a Qt table and carries each addition and removal into
// the wallet's records. The constructor passes the stored records to loadStoredRequest, which
// decodes them here and raises the highest known id, and insertEntry puts each on top. addRequest
// counts on from that id, and both it and removeRows ask the wallet first and touch the rows after
// it has agreed. Cells are formatted on demand in data, so a change of unit or font needs no more
// than a signal to the views.
std::optional<RecentRequestEntry> RecentRequestEntry::FromStored(std::string_view bytes)
{
    DataStream stream{std::as_bytes(std::span{bytes.data(), bytes.size()})};
    RecentRequestEntry entry;
    try {
        stream >> entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return entry;
}

RecentRequestsTableModel::RecentRequestsTableModel(interfaces::Wallet& wallet, OptionsModel* options, QObject* parent)
    : QAbstractTableModel(parent), m_wallet(wallet), m_options(options)
{
    for (const std::string& stored : m_wallet.listReceiveRequests()) loadStoredRequest(stored);
    // The titles stand in the order of ColumnId, and columnCount is the length of this list, so a
    // further column needs its title here.
    m_column_titles << tr("Date") << tr("Label") << tr("Message") << requestedColumnTitle();
    if (m_options) {
        connect(m_options, &OptionsModel::displayUnitChanged, this, &RecentRequestsTableModel::updateDisplayUnit);
        connect(m_options, &OptionsModel::fontForMoneyChanged, this, &RecentRequestsTableModel::updateFontForMoney);
    }
}

// Makes an index for whatever row and column it is given. data is what turns down a row outside
// the table.
QModelIndex RecentRequestsTableModel::index(int row, int column, const QModelIndex&) const
{
    return createIndex(row, column);
}

int RecentRequestsTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and the cells of a flat table have no children.
    return parent.isValid() ? 0 : m_entries.size();
}

int RecentRequestsTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_column_titles.size();
}

// The display role puts a placeholder in place of a missing value, while the edit role gives the
// bare text: an empty label is shown as "(no label)" but edited as an empty string. The user role
// hands out the unformatted values, with the amount as an integer.
QVariant RecentRequestsTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_entries.size()) return {};
    const RecentRequestEntry& rec{m_entries[index.row()]};
    const VessaroUnit unit{m_options ? m_options->getDisplayUnit() : VessaroUnit::VSR};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const bool display{role == Qt::DisplayRole};
        switch (index.column()) {
        case DateColumn: return GUIUtil::FormatDateTime(rec.date);
        case LabelColumn:
            return rec.recipient.label.isEmpty() && display ? tr("(no label)") : rec.recipient.label;
        case MessageColumn:
            return rec.recipient.message.isEmpty() && display ? tr("(no message)") : rec.recipient.message;
        case AmountColumn:
            if (rec.recipient.amount == 0) return display ? tr("(no amount requested)") : QString{};
            return VessaroUnits::formatAmount(unit, rec.recipient.amount, false,
                                              display ? VessaroUnits::DigitGrouping::GROUP_OVER_FOUR
                                                      : VessaroUnits::DigitGrouping::GROUP_NONE);
        }
        return {};
    }
    case Qt::FontRole:
        // The placeholder for a missing amount is ordinary text and keeps the view's own font.
        if (index.column() == AmountColumn && rec.recipient.amount != 0 && m_options) {
            return m_options->moneyFontForUnit(unit);
        }
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == AmountColumn) return int{Qt::AlignRight | Qt::AlignVCenter};
        return {};
    case Qt::UserRole:
        switch (index.column()) {
        case DateColumn: return rec.date;
        case LabelColumn: return rec.recipient.label;
        case MessageColumn: return rec.recipient.message;
        case AmountColumn: return qint64{rec.recipient.amount};
        }
        return {};
    }
    return {};
}

bool RecentRequestsTableModel::setData(const QModelIndex&, const QVariant&, int)
{
    return true;
}

QVariant RecentRequestsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_column_titles.size()) {
        return m_column_titles[section];
    }
    return {};
}

Qt::ItemFlags RecentRequestsTableModel::flags(const QModelIndex&) const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QString RecentRequestsTableModel::requestedColumnTitle() const
{
    if (!m_options) return {};
    return tr("Requested") + " (" + VessaroUnits::shortLabel(m_options->getDisplayUnit()) + ")";
}

void RecentRequestsTableModel::refreshRequestedTitle()
{
    // headerData answers from this list, so the title is replaced before the signal makes views
    // read it.
    m_column_titles[AmountColumn] = requestedColumnTitle();
    Q_EMIT headerDataChanged(Qt::Horizontal, AmountColumn, AmountColumn);
}

void RecentRequestsTableModel::updateFontForMoney()
{
    Q_EMIT dataChanged(index(0, AmountColumn), index(rowCount() - 1, AmountColumn));
}

void RecentRequestsTableModel::updateDisplayUnit()
{
    refreshRequestedTitle();
    // The amounts are not kept as text: announcing the column as changed is enough to have them
    // formatted in the new unit.
    updateFontForMoney();
}

bool RecentRequestsTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    // Turns down a range that is empty or leaves the table: with 5 entries, row 3 and count 3
    // would end at 6.
    if (count <= 0 || row < 0 || row + count > m_entries.size()) return false;
    for (int i = row; i < row + count; ++i) {
        const RecentRequestEntry& rec{m_entries[i]};
        const OutputDestination dest{DecodeAddress(rec.recipient.address.toStdString())};
        // The record is addressed by its destination and its id in decimal, just as addRequest
        // stored it, and gets an empty value.
        if (!m_wallet.storeReceiveRequest(dest, QString::number(rec.id).toStdString(), "")) return false;
    }
    // Qt wants the last row itself, not the one after it: row 2 with count 3 ends at 4.
    beginRemoveRows(parent, row, row + count - 1);
    m_entries.erase(m_entries.begin() + row, m_entries.begin() + row + count);
    endRemoveRows();
    return true;
}

bool RecentRequestsTableModel::addRequest(const SendCoinsRecipient& recipient)
{
    // Checked before counting up, so MAX_REQUEST_ID itself is the last id that can be given.
    if (m_max_request_id >= MAX_REQUEST_ID) {
        LogWarning("No payment request id left for wallet \"%s\"\n", m_wallet.getWalletName());
        return false;
    }
    RecentRequestEntry entry;
    // The counter stays raised when the wallet refuses the record, so that id is not given again
    // by this model.
    entry.id = ++m_max_request_id;
    entry.date = QDateTime::currentDateTime();
    entry.recipient = recipient;
    DataStream stream;
    stream << entry;
    // The record is binary. Passing the size keeps zero bytes from ending the string early.
    const std::string value{reinterpret_cast<const char*>(stream.data()), stream.size()};
    const OutputDestination dest{DecodeAddress(recipient.address.toStdString())};
    if (!m_wallet.storeReceiveRequest(dest, QString::number(entry.id).toStdString(), value)) return false;
    insertEntry(entry);
    return true;
}

void RecentRequestsTableModel::loadStoredRequest(const std::string& stored)
{
    // A damaged record must not keep the wallet out of the GUI: it is left out of the table.
    std::optional<RecentRequestEntry> entry{RecentRequestEntry::FromStored(stored)};
    if (!entry) {
        LogInfo("Skipping a stored payment request of wallet \"%s\" that cannot be read\n", m_wallet.getWalletName());
        return;
    }
    // addRequest counts from 1, so a record with id 0 is not one of its own.
    if (entry->id == 0) return;
    // A stored id past the ids this model hands out (a forged or damaged record) is shown but not
    // counted on from: new ids stay below it, so they neither wrap nor meet it.
    if (entry->id > m_max_request_id && entry->id <= MAX_REQUEST_ID) m_max_request_id = entry->id;
    insertEntry(*entry);
}

// Adding at row 0 gives the newest-first order. The begin and end calls must enclose the change,
// or attached views lose track of their rows.
void RecentRequestsTableModel::insertEntry(const RecentRequestEntry& entry)
{
    beginInsertRows(QModelIndex(), 0, 0);
    m_entries.prepend(entry);
    endInsertRows();
}
