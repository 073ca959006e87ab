// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_ADDRESSBOOKSORTFILTERPROXYMODEL_H
#define VESSARO_QT_ADDRESSBOOKSORTFILTERPROXYMODEL_H

#include <QSortFilterProxyModel>
#include <QString>

/** The address book rows of one kind (sending or receiving) that match the search pattern, on
 *  address or label, without regard to case. */
class AddressBookSortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    AddressBookSortFilterProxyModel(const QString& type, QObject* parent);
    ~AddressBookSortFilterProxyModel() override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    const QString m_type;
};

#endif // VESSARO_QT_ADDRESSBOOKSORTFILTERPROXYMODEL_H
