// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_COINCONTROLTREEWIDGET_H
#define VESSARO_QT_COINCONTROLTREEWIDGET_H

#include <QTreeWidget>

class QKeyEvent;

/** The coin control dialog's list of outputs: several rows can be selected; Space toggles the
 *  check boxes of the selected rows and Escape closes the dialog. */
class CoinControlTreeWidget : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CoinControlTreeWidget(QWidget* parent = nullptr);
    ~CoinControlTreeWidget() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

#endif // VESSARO_QT_COINCONTROLTREEWIDGET_H
