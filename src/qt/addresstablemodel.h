// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_ADDRESSTABLEMODEL_H
#define VESSARO_QT_ADDRESSTABLEMODEL_H

#include <outputtype.h>
#include <wallet/walletutil.h>

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

// Declares a Qt table model over one wallet's address book, together with the row store behind it.
// The model answers views and owns the store through a unique_ptr, while the store keeps a
// reference back to the model. Each class is a friend of the other, so both reach the other's
// private state. The outcome of an edit is kept in the model, to be read separately through
// lastEditResult().
class AddressTablePriv;
class WalletModel;
namespace interfaces {
class Wallet;
} // namespace interfaces

/** One address book row. */
struct AddressTableEntry {
    enum Kind {
        KindSending = 0,
        KindReceiving = 1,
        KindHidden = 2,
    };
    Kind kind{KindSending};
    QString label;
    QString address;
};

/** The address book of one wallet, sorted by address. Rows change only when the wallet reports
 *  a change; edits, additions and removals are written to the wallet. */
class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnId {
        LabelColumn = 0,
        AddressColumn = 1,
    };
    // Qt::UserRole is the first role Qt leaves to applications, so this one cannot clash with the
    // display or edit roles.
    static constexpr int EntryKindRole{Qt::UserRole};
    static const QString SendingTag;
    static const QString ReceivingTag;

    enum EditResult {
        EDIT_OK = 0,
        EDIT_UNCHANGED = 1,
        EDIT_BAD_ADDRESS = 2,
        EDIT_ADDRESS_IN_BOOK = 3,
        EDIT_UNLOCK_FAILED = 4,
        EDIT_KEYGEN_FAILED = 5,
    };

    AddressTableModel(WalletModel* wallet_model, bool key_hash_only);
    ~AddressTableModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QString addAddress(const QString& type, const QString& label, const QString& address, OutputType address_type);
    QString lookupLabel(const QString& address) const;
    // The purpose may be absent, so a caller must test the optional before reading it.
    std::optional<wallet::AddressPurpose> lookupPurpose(const QString& address) const;
    int rowOfAddress(const QString& address) const;
    OutputType defaultAddressType() const;
    QString walletDisplayName() const;
    EditResult lastEditResult() const { return m_edit_result; }
    void notifyRowChanged(int row);

public Q_SLOTS:
    // Takes one value more than the store's updateEntry(), which has no isMine parameter.
    void updateEntry(const QString& address, const QString& label, bool isMine, wallet::AddressPurpose purpose, int status);

private:
    // beginInsertRows() and its relatives are protected in QAbstractItemModel; friendship lets the
    // store call them through its model reference.
    friend class AddressTablePriv;
    bool queryAddressBook(const QString& address, std::string* name, wallet::AddressPurpose* purpose) const;
    interfaces::Wallet& wallet() const;

    WalletModel* const m_wallet_model;
    // Const, so the choice made at construction holds for the model's whole life.
    const bool m_key_hash_only;
    // Sole owner of the store. The store dies with the model, so its reference back never outlives
    // what it refers to.
    std::unique_ptr<AddressTablePriv> m_priv;
    QStringList m_column_titles;
    // Reads as EDIT_OK before any edit was tried, so the value means something only right after an
    // edit.
    EditResult m_edit_result{EDIT_OK};
};

/** The sorted rows of the address table. */
class AddressTablePriv
{
public:
    // Starts with no rows; size() is 0 until the list is filled.
    explicit AddressTablePriv(AddressTableModel& model) : m_model(model) {}

    void loadFromWallet(interfaces::Wallet& wallet, bool key_hash_only);
    void updateEntry(const QString& address, const QString& label, wallet::AddressPurpose purpose, int status);
    int size() const { return m_entries.size(); }
    const AddressTableEntry* entryAt(int row) const;

private:
    friend class AddressTableModel;
    QList<AddressTableEntry> m_entries;
    AddressTableModel& m_model;
};

#endif // VESSARO_QT_ADDRESSTABLEMODEL_H
