// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TRANSACTIONVIEW_H
#define VESSARO_QT_TRANSACTIONVIEW_H

#include <uint256.h>

#include <QDate>
#include <QList>
#include <QModelIndex>
#include <QWidget>

#include <functional>

class PlatformStyle;
class QAction;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QLineEdit;
class QMenu;
class QTableView;
class QTimer;
class TransactionDescDialog;
class TransactionFilterProxy;
class WalletModel;
namespace GUIUtil {
class TableViewLastColumnResizingFixer;
} // namespace GUIUtil

/** A wallet's transaction history: filters, a sortable table, its context menu and the export. */
class TransactionView : public QWidget
{
    Q_OBJECT

public:
    explicit TransactionView(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~TransactionView() override;

    void setModel(WalletModel* wallet_model);

    enum DateRangeChoice { All = 0, Today = 1, ThisWeek = 2, ThisMonth = 3, LastMonth = 4, ThisYear = 5, Range = 6 };

    //! The day the date choices count from; tests fix it.
    std::function<QDate()> m_today{[] { return QDate::currentDate(); }};

    QTableView* table() const { return m_table; }
    TransactionFilterProxy* filterProxy() const { return m_filter; }
    QMenu* contextMenu() const { return m_context_menu; }
    //! Sets up the context menu's enabling for the rows selected now, as a right click does.
    void prepareContextMenu();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

Q_SIGNALS:
    void doubleClicked(const QModelIndex& index);
    void message(const QString& title, const QString& message, unsigned int style);
    void bumpedFee(const uint256& txid);

public Q_SLOTS:
    void chooseDate(int idx);
    void chooseType(int idx);
    void chooseWatchonly(int idx);
    void changedAmount();
    void changedSearch();
    void exportClicked();
    void closeOpenedDialogs();
    void focusTransaction(const QModelIndex& index);
    void focusTransaction(const uint256& txid);

private Q_SLOTS:
    void contextualMenu(const QPoint& point);
    void dateRangeChanged();
    void showDetails();
    void copyAddress();
    void editLabel();
    void copyLabel();
    void copyAmount();
    void copyTxID();
    void copyTxHex();
    void copyTxPlainText();
    void openThirdPartyTxUrl(const QString& url);
    void updateWatchOnlyColumn(bool fHaveWatchOnly);
    void abandonTx();
    void bumpFee(bool checked);

private:
    QWidget* buildDateRangePanel();
    QString firstSelectedText(int role) const;

    WalletModel* m_wallet_model{nullptr};
    TransactionFilterProxy* m_filter{nullptr};
    QTableView* m_table;
    QComboBox* m_date_box;
    QComboBox* m_type_box;
    QComboBox* m_watch_only_box;
    QLineEdit* m_search_box;
    QLineEdit* m_amount_box;
    QMenu* m_context_menu;
    QFrame* m_date_range_panel{nullptr};
    QDateTimeEdit* m_date_from{nullptr};
    QDateTimeEdit* m_date_to{nullptr};
    QAction* m_abandon_action;
    QAction* m_bump_fee_action;
    QAction* m_copy_address_action;
    QAction* m_copy_label_action;
    GUIUtil::TableViewLastColumnResizingFixer* m_column_resizer{nullptr};
    const PlatformStyle* m_platform_style;
    QList<TransactionDescDialog*> m_opened_dialogs;
};

#endif // VESSARO_QT_TRANSACTIONVIEW_H
