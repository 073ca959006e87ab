// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_OVERVIEWPAGE_H
#define VESSARO_QT_OVERVIEWPAGE_H

#include <interfaces/wallet.h>
#include <qt/vessarounits.h>

#include <QAbstractItemDelegate>
#include <QFont>
#include <QMap>
#include <QModelIndex>
#include <QWidget>

class ClientModel;
class PlatformStyle;
class QFrame;
class QLabel;
class QPushButton;
class TransactionFilterProxy;
class TransactionOverviewWidget;
class WalletModel;

/** Draws one recent transaction of the overview page: icon, date, amount and address. */
class TxViewDelegate : public QAbstractItemDelegate
{
    Q_OBJECT

public:
    explicit TxViewDelegate(const PlatformStyle* platform_style, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    VessaroUnit unit{VessaroUnit::VSR};

Q_SIGNALS:
    //! A row's measured width changed, so the list lays it out again.
    void width_changed(const QModelIndex& index) const;

private:
    const PlatformStyle* m_platform_style;
    mutable QMap<int, int> m_minimum_width;
};

/** The generated form of the overview page. */
class Ui_OverviewPage
{
public:
    QFrame* frame;
    QLabel* label_5;
    QPushButton* labelWalletStatus;
    QLabel* labelSpendable;
    QLabel* labelWatchonly;
    QLabel* labelBalanceText;
    QLabel* labelBalance;
    QLabel* labelWatchAvailable;
    QLabel* labelPendingText;
    QLabel* labelUnconfirmed;
    QLabel* labelWatchPending;
    QLabel* labelImmatureText;
    QLabel* labelImmature;
    QLabel* labelWatchImmature;
    QFrame* line;
    QFrame* lineWatchBalance;
    QLabel* labelTotalText;
    QLabel* labelTotal;
    QLabel* labelWatchTotal;
    QFrame* frame_2;
    QLabel* label_4;
    QPushButton* labelTransactionsStatus;
    TransactionOverviewWidget* listTransactions;

    void setupUi(QWidget* page);
};

/** A wallet's first page: its balances and its five newest transactions. */
class OverviewPage : public QWidget
{
    Q_OBJECT

public:
    //! Rows of the recent-transactions list that stay visible.
    static constexpr int NUM_ITEMS{5};

    explicit OverviewPage(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~OverviewPage() override;

    void setClientModel(ClientModel* client_model);
    void setWalletModel(WalletModel* wallet_model);
    void setOutOfSyncWarningVisible(bool visible);

public Q_SLOTS:
    void setBalance(const interfaces::WalletBalances& balances);
    void setPrivacy(bool privacy);

Q_SIGNALS:
    void transactionClicked(const QModelIndex& index);
    void outOfSyncWarningClicked();

protected:
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void LimitTransactionRows();
    void updateDisplayUnit();
    void handleTransactionClicked(const QModelIndex& index);
    void updateWatchOnlyLabels(bool showWatchOnly);
    void setMonospacedFont(const QFont&);

private:
    Ui_OverviewPage* m_form;
    ClientModel* m_client_model{nullptr};
    WalletModel* m_wallet_model{nullptr};
    bool m_privacy{false};
    const PlatformStyle* m_platform_style;
    TxViewDelegate* m_delegate;
    TransactionFilterProxy* m_filter{nullptr};
};

#endif // VESSARO_QT_OVERVIEWPAGE_H
