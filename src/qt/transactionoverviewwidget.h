// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TRANSACTIONOVERVIEWWIDGET_H
#define VESSARO_QT_TRANSACTIONOVERVIEWWIDGET_H

#include <qt/transactiontablemodel.h>

#include <QListView>
#include <QSize>

class QShowEvent;

/** The overview page's list of recent transactions, as wide as their address column wants. */
class TransactionOverviewWidget : public QListView
{
    Q_OBJECT

public:
    explicit TransactionOverviewWidget(QWidget* parent = nullptr) : QListView(parent) {}

    QSize sizeHint() const override
    {
        return {sizeHintForColumn(TransactionTableModel::AddressColumn), QListView::sizeHint().height()};
    }

protected:
    void showEvent(QShowEvent*) override
    {
        QSizePolicy policy{sizePolicy()};
        policy.setHorizontalPolicy(QSizePolicy::Minimum);
        setSizePolicy(policy);
    }
};

#endif // VESSARO_QT_TRANSACTIONOVERVIEWWIDGET_H
