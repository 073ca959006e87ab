// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addresstablemodel.h>

#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/guiutil.h>
#include <qt/walletmodel.h>
#include <util/check.h>
#include <wallet/wallet.h>

#include <QDebug>
#include <QFont>

#include <algorithm>
#include <variant>

// Keeps a copy of the wallet's address book, sorted by address, and presents it as a table with a
// label and an address column. Reads are served from this copy through entry pointers stored in
// the model indexes. Edits, deletions and additions go to the wallet and leave the copy alone. The
// copy changes only when updateEntry is told of a wallet change, and the views are signalled at
// that point. Methods that change entries leave the reason for a refusal in m_edit_result.
const QString AddressTableModel::SendingTag{"S"};
// The two tags are both the values returned for EntryKindRole and the types accepted by
// addAddress. The filter proxy compares them as text, so they must stay distinct.
const QString AddressTableModel::ReceivingTag{"R"};

namespace {
// Refund addresses stay in the list as hidden entries, so later changes to them still find their
// row, but they belong to neither tab.
AddressTableEntry::Kind entryKindForPurpose(wallet::AddressPurpose purpose)
{
    switch (purpose) {
    case wallet::AddressPurpose::RECEIVE: return AddressTableEntry::KindReceiving;
    case wallet::AddressPurpose::SEND: return AddressTableEntry::KindSending;
    case wallet::AddressPurpose::REFUND: return AddressTableEntry::KindHidden;
    }
    ASSERT_UNREACHABLE();
}

// Sorting and both binary searches must use this same order, or updateEntry would miss entries or
// insert them in the wrong place.
bool AddressLess(const AddressTableEntry& a, const AddressTableEntry& b)
{
    return a.address < b.address;
}
} // namespace

// Rebuilds the list without any model signals, so it suits only the time before a view is
// attached. With key_hash_only set, destinations other than PKHash are left out.
void AddressTablePriv::loadFromWallet(interfaces::Wallet& wallet, bool key_hash_only)
{
    m_entries.clear();
    for (const interfaces::WalletAddressView& row : wallet.getAddresses()) {
        if (key_hash_only && !std::holds_alternative<PKHash>(row.destination)) continue;
        m_entries.append(AddressTableEntry{entryKindForPurpose(row.purpose), QString::fromStdString(row.label),
                                           QString::fromStdString(DestinationToAddress(row.destination))});
    }
    std::sort(m_entries.begin(), m_entries.end(), AddressLess);
}

// Gives null for a row out of range, which callers use as their range check. Treat the pointer as
// valid only until the list next changes.
const AddressTableEntry* AddressTablePriv::entryAt(int row) const
{
    return row >= 0 && row < m_entries.size() ? &m_entries[row] : nullptr;
}

void AddressTablePriv::updateEntry(const QString& address, const QString& label, wallet::AddressPurpose purpose, int status)
{
    // Only the address takes part in the comparison, so the kind and the empty label of the probe
    // do not matter.
    const AddressTableEntry probe{AddressTableEntry::KindSending, {}, address};
    // With entries A, C and E, looking for C gives lower 1 and upper 2, so it is in the model.
    // Looking for D gives 2 for both, so it is absent, and 2 is also the row where it must be
    // inserted to keep the order.
    const auto lower{std::lower_bound(m_entries.begin(), m_entries.end(), probe, AddressLess)};
    const auto upper{std::upper_bound(m_entries.begin(), m_entries.end(), probe, AddressLess)};
    const int lower_index{static_cast<int>(lower - m_entries.begin())};
    const int upper_index{static_cast<int>(upper - m_entries.begin())};
    const bool in_model{lower != upper};
    const AddressTableEntry::Kind kind{entryKindForPurpose(purpose)};
    switch (status) {
    case wallet::CHANGE_NEW:
        if (in_model) {
            qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_NEW, but entry is already in model";
            return;
        }
        // Qt requires the list change to sit between the begin and end calls, because proxies and
        // views read the old state at the first and the new state at the second.
        m_model.beginInsertRows(QModelIndex(), lower_index, lower_index);
        m_entries.insert(lower_index, AddressTableEntry{kind, label, address});
        m_model.endInsertRows();
        return;
    case wallet::CHANGE_UPDATED:
        if (!in_model) {
            qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_UPDATED, but entry is not in model";
            return;
        }
        // The address stays the same, so the entry keeps its place in the order. A changed kind
        // can move the row from one tab to the other, since the proxy filters again on
        // dataChanged.
        m_entries[lower_index].kind = kind;
        m_entries[lower_index].label = label;
        m_model.notifyRowChanged(lower_index);
        return;
    case wallet::CHANGE_DELETED:
        if (!in_model) {
            qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_DELETED, but entry is not in model";
            return;
        }
        // Qt takes the last row inclusively while upper is one past the end. With lower 1 and
        // upper 2 this announces the removal of rows 1 to 1.
        m_model.beginRemoveRows(QModelIndex(), lower_index, upper_index - 1);
        m_entries.erase(lower, upper);
        m_model.endRemoveRows();
        return;
    }
}

AddressTableModel::AddressTableModel(WalletModel* wallet_model, bool key_hash_only)
    : QAbstractTableModel(wallet_model), m_wallet_model(wallet_model), m_key_hash_only(key_hash_only),
      m_priv(std::make_unique<AddressTablePriv>(*this))
{
    m_column_titles << tr("Label") << tr("Address");
    // No reset signals are needed here, as nothing can be attached to the model during
    // construction.
    m_priv->loadFromWallet(wallet(), key_hash_only);
}

AddressTableModel::~AddressTableModel() = default;

interfaces::Wallet& AddressTableModel::wallet() const
{
    return m_wallet_model->wallet();
}

int AddressTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent, meaning a cell, has no rows beneath it.
    return parent.isValid() ? 0 : m_priv->size();
}

int AddressTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_column_titles.size();
}

// Stores the entry's address in the index, where data, setData and flags pick it up without
// another lookup. Only the row is checked, so the column must be 0 or 1. The const_cast is there
// because createIndex takes a non-const pointer.
QModelIndex AddressTableModel::index(int row, int column, const QModelIndex&) const
{
    const AddressTableEntry* entry{m_priv->entryAt(row)};
    if (!entry) return {};
    return createIndex(row, column, const_cast<AddressTableEntry*>(entry));
}

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const auto* entry{static_cast<const AddressTableEntry*>(index.internalPointer())};
    const auto column{static_cast<ColumnId>(index.column())};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case LabelColumn:
            // The placeholder is for display only; an editor gets the real, empty label. The proxy
            // sorts by the display role, so unlabelled entries are sorted by the placeholder text.
            return entry->label.isEmpty() && role == Qt::DisplayRole ? tr("(no label)") : entry->label;
        case AddressColumn: return entry->address;
        }
        ASSERT_UNREACHABLE();
    case Qt::FontRole:
        switch (column) {
        case LabelColumn: return QFont{};
        case AddressColumn: return GUIUtil::MonospaceFont(/*use_embedded_font=*/false);
        }
        ASSERT_UNREACHABLE();
    case EntryKindRole:
        switch (entry->kind) {
        case AddressTableEntry::KindSending: return SendingTag;
        case AddressTableEntry::KindReceiving: return ReceivingTag;
        case AddressTableEntry::KindHidden: return {};
        }
        ASSERT_UNREACHABLE();
    }
    return {};
}

// Passes an edit on to the wallet. True means that the edit was not refused, not that the row has
// changed yet. On false, m_edit_result tells an unchanged value from a bad or duplicate address.
bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid()) return false;
    m_edit_result = EDIT_OK;
    if (role != Qt::EditRole) return false;
    const auto* entry{static_cast<const AddressTableEntry*>(index.internalPointer())};
    // The wallet's notification may change or remove the cached entry inside the calls below.
    const OutputDestination current{DecodeAddress(entry->address.toStdString())};
    const bool sending{entry->kind == AddressTableEntry::KindSending};
    const wallet::AddressPurpose purpose{sending ? wallet::AddressPurpose::SEND : wallet::AddressPurpose::RECEIVE};
    const QString current_label{entry->label};

    if (index.column() == LabelColumn) {
        if (current_label == value.toString()) {
            m_edit_result = EDIT_UNCHANGED;
            return false;
        }
        wallet().setAddressBookEntry(current, value.toString().toStdString(), purpose);
        return true;
    }
    if (index.column() == AddressColumn) {
        const OutputDestination replacement{DecodeAddress(value.toString().toStdString())};
        if (std::holds_alternative<CNoDestination>(replacement)) {
            m_edit_result = EDIT_BAD_ADDRESS;
            return false;
        }
        // Must precede the address book lookup, which would find the entry being edited and report
        // its own address as a duplicate.
        if (replacement == current) {
            m_edit_result = EDIT_UNCHANGED;
            return false;
        }
        // The null arguments ask only whether the address is known, not for its details.
        if (wallet().getAddressBookData(replacement, nullptr, nullptr, nullptr)) {
            m_edit_result = EDIT_ADDRESS_IN_BOOK;
            return false;
        }
        if (sending) {
            // The entry moves to its new address with the label it has now.
            wallet().deleteAddressBookEntry(current);
            wallet().setAddressBookEntry(replacement, current_label.toStdString(), wallet::AddressPurpose::SEND);
        }
        return true;
    }
    return true;
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_column_titles.size()) {
        return m_column_titles[section];
    }
    return {};
}

Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    const auto* entry{static_cast<const AddressTableEntry*>(index.internalPointer())};
    Qt::ItemFlags result{Qt::ItemIsSelectable | Qt::ItemIsEnabled};
    // Only labels can be edited in place. setData does not consult these flags, so code that calls
    // it directly can still submit a new address.
    if (index.column() == LabelColumn &&
        (entry->kind == AddressTableEntry::KindSending || entry->kind == AddressTableEntry::KindReceiving)) {
        result |= Qt::ItemIsEditable;
    }
    return result;
}

bool AddressTableModel::removeRows(int row, int count, const QModelIndex&)
{
    const AddressTableEntry* entry{m_priv->entryAt(row)};
    // Only single-row removal is supported, and receiving entries are refused.
    if (count != 1 || !entry || entry->kind == AddressTableEntry::KindReceiving) return false;
    // No beginRemoveRows is needed because the list is not touched here. The row goes when
    // updateEntry receives the deletion.
    wallet().deleteAddressBookEntry(DecodeAddress(entry->address.toStdString()));
    return true;
}

// Returns the added address, or an empty string on failure. For a sending entry address_type is
// ignored; for a receiving entry the address argument is ignored, because the wallet produces the
// address.
QString AddressTableModel::addAddress(const QString& type, const QString& label, const QString& address,
                                      OutputType address_type)
{
    m_edit_result = EDIT_OK;
    if (type == SendingTag) {
        if (!WalletModel::isValidAddress(address)) {
            m_edit_result = EDIT_BAD_ADDRESS;
            return {};
        }
        const OutputDestination dest{DecodeAddress(address.toStdString())};
        if (wallet().getAddressBookData(dest, nullptr, nullptr, nullptr)) {
            m_edit_result = EDIT_ADDRESS_IN_BOOK;
            return {};
        }
        wallet().setAddressBookEntry(dest, label.toStdString(), wallet::AddressPurpose::SEND);
        return address;
    }
    if (type == ReceivingTag) {
        auto dest{wallet().newReceivingDestination(address_type, label.toStdString())};
        if (!dest) {
            // The first attempt may have failed because the wallet is locked, so the user is asked
            // to unlock only after a failure. The session stays in scope until the second attempt
            // is over.
            const WalletModel::UnlockSession session{m_wallet_model->acquireUnlock()};
            if (!session.isValid()) {
                m_edit_result = EDIT_UNLOCK_FAILED;
                return {};
            }
            dest = wallet().newReceivingDestination(address_type, label.toStdString());
            if (!dest) {
                m_edit_result = EDIT_KEYGEN_FAILED;
                return {};
            }
        }
        return QString::fromStdString(DestinationToAddress(*dest));
    }
    return {};
}

// Callers pass null for the details they do not need, as the two lookups below do.
bool AddressTableModel::queryAddressBook(const QString& address, std::string* name, wallet::AddressPurpose* purpose) const
{
    return wallet().getAddressBookData(DecodeAddress(address.toStdString()), name, nullptr, purpose);
}

QString AddressTableModel::lookupLabel(const QString& address) const
{
    std::string name;
    // An unknown address and a known one without a label both give an empty string.
    if (!queryAddressBook(address, &name, nullptr)) return {};
    return QString::fromStdString(name);
}

std::optional<wallet::AddressPurpose> AddressTableModel::lookupPurpose(const QString& address) const
{
    wallet::AddressPurpose purpose;
    // The variable has no initial value, so it is read only after a successful query.
    if (!queryAddressBook(address, nullptr, &purpose)) return std::nullopt;
    return purpose;
}

int AddressTableModel::rowOfAddress(const QString& address) const
{
    // Starts at row 0 and stops at the first exact match, so the scan is linear. The result is a
    // row of this model, not of a sorted or filtered view.
    const QModelIndexList hits{match(index(0, AddressColumn), Qt::EditRole, address, 1, Qt::MatchExactly)};
    return hits.isEmpty() ? -1 : hits[0].row();
}

OutputType AddressTableModel::defaultAddressType() const
{
    return wallet().defaultAddressType();
}

QString AddressTableModel::walletDisplayName() const
{
    return m_wallet_model->displayName();
}

void AddressTableModel::notifyRowChanged(int row)
{
    // Covers both columns, 0 to 2 - 1 = 1, so the whole row is refreshed.
    Q_EMIT dataChanged(index(row, 0), index(row, m_column_titles.size() - 1));
}

void AddressTableModel::updateEntry(const QString& address, const QString& label, bool, wallet::AddressPurpose purpose,
                                    int status)
{
    // Repeats the filter from loadFromWallet. Without it, destinations left out at loading would
    // enter the table with their first change.
    if (m_key_hash_only && !std::holds_alternative<PKHash>(DecodeAddress(address.toStdString()))) return;
    m_priv->updateEntry(address, label, purpose, status);
}
