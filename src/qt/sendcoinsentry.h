// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SENDCOINSENTRY_H
#define VESSARO_QT_SENDCOINSENTRY_H

#include <consensus/amount.h>
#include <qt/sendcoinsrecipient.h>

#include <QWidget>

class PlatformStyle;
class Ui_SendCoinsEntry;
class WalletModel;
namespace interfaces {
class Node;
} // namespace interfaces

/**
 * One recipient row of the send page: address, label, amount with the subtract-fee box, and the
 * message of a payment URI. The row validates and marks its own fields; the page acts on its signals.
 */
class SendCoinsEntry : public QWidget
{
    Q_OBJECT

public:
    SendCoinsEntry(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SendCoinsEntry() override;

    void setWalletModel(WalletModel* model);
    bool checkEntry(interfaces::Node& node);
    bool payToHasWarning() const;
    SendCoinsRecipient currentRecipient();
    void loadRecipient(const SendCoinsRecipient& recipient);
    QWidget* chainTabOrder(QWidget* prev);
    void fillAddress(const QString& address);
    void fillAmount(CAmount amount);
    bool isBlank() const;
    void focusAddress();
    Ui_SendCoinsEntry* form() const { return m_ui; }

Q_SIGNALS:
    void removeEntry(SendCoinsEntry* entry);
    void useAvailableBalance(SendCoinsEntry* entry);
    void payAmountChanged();
    void subtractFeeFromAmountChanged();

public Q_SLOTS:
    void clear();
    void checkSubtractFeeFromAmount();

private Q_SLOTS:
    void deleteClicked();
    void useAvailableBalanceClicked();
    void on_payTo_textChanged(const QString& address);
    void on_addressBookButton_clicked();
    void on_pasteButton_clicked();
    void updateDisplayUnit();

protected:
    void changeEvent(QEvent* event) override;

private:
    bool fillLabelFromAddressBook(const QString& address);
    void setIcons();

    SendCoinsRecipient m_recipient;
    Ui_SendCoinsEntry* const m_ui;
    WalletModel* m_model{nullptr};
    const PlatformStyle* const m_platform_style;
};

#endif // VESSARO_QT_SENDCOINSENTRY_H
