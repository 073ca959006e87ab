// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_COINCONTROLWIDGETITEM_H
#define VESSARO_QT_COINCONTROLWIDGETITEM_H

#include <QTreeWidgetItem>

/** A row of the coin control tree: the amount, date and confirmation columns sort by the number
 *  each row keeps under Qt::UserRole, not by their display texts. */
class CCoinControlWidgetItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    ~CCoinControlWidgetItem() override;

    bool operator<(const QTreeWidgetItem& other) const override;

    //! Whether rows sort by the number under Qt::UserRole in this column (amount, date, confirmations).
    static bool SortsByNumber(int column) { return column == 1 || column == 4 || column == 5; }
};

#endif // VESSARO_QT_COINCONTROLWIDGETITEM_H
