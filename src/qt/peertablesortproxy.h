// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_PEERTABLESORTPROXY_H
#define VESSARO_QT_PEERTABLESORTPROXY_H

#include <QSortFilterProxyModel>

/** Sorts the peer table by the peers' statistics rather than by the texts shown. */
class PeerTableSortProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit PeerTableSortProxy(QObject* parent = nullptr) : QSortFilterProxyModel(parent) {}

protected:
    bool lessThan(const QModelIndex& left_index, const QModelIndex& right_index) const override;
};

#endif // VESSARO_QT_PEERTABLESORTPROXY_H
