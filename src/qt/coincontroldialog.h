// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_COINCONTROLDIALOG_H
#define VESSARO_QT_COINCONTROLDIALOG_H

#include <consensus/amount.h>

#include <QDialog>
#include <QList>

#include <memory>

class PlatformStyle;
class QAbstractButton;
class QAction;
class QLabel;
class QMenu;
class QPoint;
class QTreeWidgetItem;
class Ui_CoinControlDialog;
class WalletModel;
namespace wallet {
class CoinControl;
} // namespace wallet

/**
 * Lets the user pick by hand which of the wallet's unspent outputs a payment may spend, as a tree
 * grouped by address or as a flat list. Every check box edits the caller's coin control at once,
 * so the dialog has nothing to cancel; it also locks and unlocks outputs and shows a summary of
 * the pick (inputs, amount, fee, after fee, bytes, change).
 */
class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    //! Tree columns.
    enum Column {
        COLUMN_CHECKBOX = 0,
        COLUMN_AMOUNT,
        COLUMN_LABEL,
        COLUMN_ADDRESS,
        COLUMN_DATE,
        COLUMN_CONFIRMATIONS,
    };

    CoinControlDialog(wallet::CoinControl& coin_control, WalletModel* model, const PlatformStyle* platform_style,
                      QWidget* parent = nullptr);
    ~CoinControlDialog() override;

    /** Computes the summary of the coin control's selected outputs for the recipients in
     *  `recipientAmounts` and writes it into the summary labels of `dialog` (found by object
     *  name). Outputs already spent are deselected. Does nothing without a wallet model. */
    static void updateSummaryLabels(wallet::CoinControl& coin_control, WalletModel* model, QWidget* dialog);
    //! The same for the given recipients' amounts and subtract-fee flag.
    static void updateSummaryLabels(wallet::CoinControl& coin_control, WalletModel* model, QWidget* dialog,
                                    const QList<CAmount>& recipient_amounts, bool subtract_fee);

    //! Amounts of the send page's visible recipients, written by the send page before each update.
    static QList<CAmount> recipientAmounts;
    //! True when at least one visible recipient has the fee subtracted from its amount.
    static bool subtractFeeFromAmount;

    /** The recipients of the send page that opened the dialog, which its own summaries use (until
     *  then, the figures last written into the shared members). Every wallet's page writes the
     *  shared members, so a dialog reading them would count another wallet's recipients. */
    void setRecipients(const QList<CAmount>& amounts, bool subtract_fee);

    //! Copy rule of a summary value label: the label's figure without markup, unit or "≈".
    static QString summaryLabelFigure(const QLabel* label, bool amount);

    // For tests.
    Ui_CoinControlDialog* form() const { return m_ui.get(); }
    QMenu* contextMenu() const { return m_context_menu; }
    QAction* copyTransactionOutpointAction() const { return m_copy_transaction_outpoint_action; }
    QAction* lockAction() const { return m_lock_action; }
    QAction* unlockAction() const { return m_unlock_action; }
    //! Makes `item` the context row and enables the menu's entries for it, as a right click does.
    void prepareMenu(QTreeWidgetItem* item);
    int sortColumn() const { return m_sort_column; }
    Qt::SortOrder sortOrder() const { return m_sort_order; }

private Q_SLOTS:
    void showMenu(const QPoint& point);
    void copyAmount();
    void copyLabel();
    void copyAddress();
    void copyTransactionOutpoint();
    void lockCoin();
    void unlockCoin();
    void clipboardQuantity();
    void clipboardAmount();
    void clipboardFee();
    void clipboardAfterFee();
    void clipboardBytes();
    void clipboardChange();
    void radioTreeMode(bool checked);
    void radioListMode(bool checked);
    void viewItemChanged(QTreeWidgetItem* item, int column);
    void headerSectionClicked(int logical_index);
    void buttonBoxClicked(QAbstractButton* button);
    void buttonSelectAllClicked();
    void updateLabelLocked();
    void updateFontForMoney();

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuildView();
    void refreshSummary();
    void applySort(int column, Qt::SortOrder order);
    bool hasModels() const;
    //! A column's text of the context row; in tree mode blank texts come from its group row.
    QString contextRowText(int column) const;

    std::unique_ptr<Ui_CoinControlDialog> m_ui;
    wallet::CoinControl& m_coin_control;
    WalletModel* m_model;
    const PlatformStyle* m_platform_style;
    QMenu* m_context_menu{nullptr};
    QAction* m_copy_transaction_outpoint_action{nullptr};
    QAction* m_lock_action{nullptr};
    QAction* m_unlock_action{nullptr};
    QTreeWidgetItem* m_context_row{nullptr};
    int m_sort_column{COLUMN_AMOUNT};
    Qt::SortOrder m_sort_order{Qt::DescendingOrder};
    QList<CAmount> m_recipient_amounts{recipientAmounts};
    bool m_subtract_fee_from_amount{subtractFeeFromAmount};
};

#endif // VESSARO_QT_COINCONTROLDIALOG_H
