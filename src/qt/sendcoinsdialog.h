// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SENDCOINSDIALOG_H
#define VESSARO_QT_SENDCOINSDIALOG_H

#include <consensus/amount.h>
#include <interfaces/wallet.h>
#include <kernel/notifications_interface.h>
#include <qt/clientmodel.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletmodel.h>
#include <uint256.h>

#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

struct CMutableTransaction;
class CoinControlDialog;
class PlatformStyle;
class SendCoinsEntry;
class Ui_SendCoinsDialog;
class WalletModelTransaction;
struct PartiallySignedTransaction;
namespace wallet {
class CoinControl;
} // namespace wallet

//! The confirmation-target choices of the fee section, in blocks.
inline constexpr int CONF_TARGET_CHOICES[]{2, 4, 6, 12, 24, 48, 144, 504, 1008};
int ConfirmationTargetForIndex(int index);
int IndexForConfirmationTarget(int target);

/** What the wallet paid one address before: outputs counted, their sum and the time span. */
struct PaidAddressStats {
    CAmount total{0};
    int count{0};
    int64_t first{0};
    int64_t last{0};
};
using PaidAddressMap = std::map<QString, PaidAddressStats>;
//! Adds one earlier output of `wtx` that paid `address` to its record.
void AccumulatePaidOutput(PaidAddressMap& paid, const QString& address, const interfaces::WalletTx& wtx,
                          uint32_t output_index);

/**
 * The send page of one wallet: recipient rows, the coin control panel, the fee section and the
 * balance. The send button reviews the rows, asks for confirmation and then broadcasts, hands an
 * unsigned transaction to the PSBT dialog or signs on an external signer.
 */
class SendCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    SendCoinsDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SendCoinsDialog() override;

    void setClientModel(ClientModel* client_model);
    void setWalletModel(WalletModel* wallet_model);
    void fillAddress(const QString& address);
    bool acceptPaymentRequest(const SendCoinsRecipient& recipient);
    void pasteRecipient(const SendCoinsRecipient& recipient);
    QWidget* chainTabOrder(QWidget* prev);
    void setFeeSectionCollapsed(bool collapsed);
    void updateCollapsedFeeLabel();
    void applyFeeChoiceToCoinControl();
    void reportSendStatus(const WalletModel::SendResult& result, const QString& fee_text = QString());
    bool signOnExternalSigner(PartiallySignedTransaction& psbt, CMutableTransaction& mtx, bool& complete);
    void showPsbtDialog(PartiallySignedTransaction& psbt);
    bool composeSendReview(QString& question, QString& informative, QString& detailed);

    Ui_SendCoinsDialog* form() const { return m_ui; }
    wallet::CoinControl& coinControl() { return *m_coin_control; }
    bool newRecipientAllowed() const { return m_new_recipient_allowed; }
    const WalletModelTransaction* currentTransaction() const { return m_current_transaction.get(); }
    //! The recipient rows in layout order, hidden ones included.
    QList<SendCoinsEntry*> recipientEntries() const;

    //! Seconds the send confirmation and the already-paid warning wait before they can be confirmed.
    int m_confirm_delay{3};
    int m_already_paid_delay{10};

Q_SIGNALS:
    void coinsSent(const uint256& txid);
    void message(const QString& title, const QString& message, unsigned int style);

public Q_SLOTS:
    void clear();
    void reject() override;
    void accept() override;
    SendCoinsEntry* addEntry();
    void updateTabsAndLabels();
    void setBalance(const interfaces::WalletBalances& balances);
    void sendButtonClicked(bool checked);

private Q_SLOTS:
    void on_buttonChooseFee_clicked();
    void on_buttonMinimizeFee_clicked();
    void removeEntry(SendCoinsEntry* entry);
    void useAvailableBalance(SendCoinsEntry* entry);
    void refreshBalance();
    void coinControlFeatureChanged(bool enabled);
    void coinControlButtonClicked();
    void coinControlChangeChecked(int state);
    void coinControlChangeEdited(const QString& text);
    void coinControlUpdateLabels();
    void coinControlClipboardQuantity();
    void coinControlClipboardAmount();
    void coinControlClipboardFee();
    void coinControlClipboardAfterFee();
    void coinControlClipboardBytes();
    void coinControlClipboardChange();
    void updateFeeSectionControls();
    void updateNumberOfBlocks(int count, const QDateTime& block_date, double verification_progress, SyncType sync_type,
                              SynchronizationState sync_state);
    void updateSmartFeeLabel();

private:
    //! The HTML text of an amount in the display unit and its money font.
    QString amountHtml(CAmount amount) const;
    //! The already-paid warning; false when the user did not override it.
    bool confirmAlreadyPaid();
    //! Records the prepared transaction through the wallet and reports what became of it.
    bool broadcastTransaction();

    Ui_SendCoinsDialog* const m_ui;
    ClientModel* m_client_model{nullptr};
    WalletModel* model{nullptr};
    std::unique_ptr<wallet::CoinControl> m_coin_control;
    //! The coin control dialog this page opened, while it is open: it is given the page's recipients.
    QPointer<CoinControlDialog> m_coin_control_dialog;
    std::unique_ptr<WalletModelTransaction> m_current_transaction;
    bool m_new_recipient_allowed{true};
    bool m_fee_section_collapsed{true};
    const PlatformStyle* const m_platform_style;
};

#endif // VESSARO_QT_SENDCOINSDIALOG_H
