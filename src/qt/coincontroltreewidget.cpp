// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontroltreewidget.h>

#include <QDialog>
#include <QKeyEvent>

CoinControlTreeWidget::CoinControlTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

CoinControlTreeWidget::~CoinControlTreeWidget() = default;

void CoinControlTreeWidget::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space) {
        event->ignore();
        for (QTreeWidgetItem* item : selectedItems()) {
            item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
        }
    } else if (event->key() == Qt::Key_Escape) {
        // Taken here: passed on, the dialog's own Escape handling would turn the result into a rejection.
        event->accept();
        if (auto* dialog{qobject_cast<QDialog*>(parentWidget())}) dialog->done(QDialog::Accepted);
    } else {
        QTreeWidget::keyPressEvent(event);
    }
}
