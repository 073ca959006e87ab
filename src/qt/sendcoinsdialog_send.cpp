// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The send flow of the send page: review, already-paid warning, confirmation and the three ways
// out (broadcast, unsigned PSBT, external signer).

#include <qt/sendcoinsdialog.h>

#include <node/interface_ui.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/sendcoinsdialogform.h>
#include <qt/sendcoinsentry.h>
#include <qt/sendconfirmationdialog.h>
#include <qt/vessarounits.h>
#include <qt/walletmodeltransaction.h>
#include <util/check.h>
#include <wallet/coincontrol.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QScrollArea>
#include <QStringList>

namespace {
// Turns the recipient rows into a prepared transaction, has the user confirm it, and then carries
// out the chosen way of sending. sendButtonClicked drives the flow: composeSendReview must run
// first, because it fills m_current_transaction, which confirmAlreadyPaid, broadcastTransaction
// and the PSBT steps all read. m_new_recipient_allowed is false from just before the wallet unlock
// until the flow ends, so a path that leaves in between has to set it back to true. A failed or
// declined step leaves the form as it is, while a completed one accepts the dialog and drops the
// coin selection.
const char* const WALLET_PRODUCT{"Vessaro Tolvy Zund"};

//! Whether a wallet transaction paid its outputs: one in conflict with the chain, abandoned, or
//! replaced before it confirmed did not.
bool IsPayment(interfaces::Wallet& wallet, const interfaces::WalletTx& wtx)
{
    interfaces::WalletTxStatusView status;
    interfaces::WalletOrderForm order_form;
    bool in_mempool{false};
    int num_blocks{0};
    // The four locals are filled by this call. A result without a transaction means the wallet
    // gave no record for this hash, and that counts as no payment.
    if (!wallet.getWalletTxWithStatus(wtx.transaction->GetHash().ToUint256(), status, order_form, in_mempool, num_blocks)
             .transaction) {
        return false;
    }
    // A negative depth marks a conflict with the chain.
    if (status.depth < 0 || status.is_abandoned) return false;
    // Confirmation outweighs the replacement mark: at depth 3 a transaction with
    // "replaced_by_txid" still paid, at depth 0 with the same mark it did not.
    return status.depth > 0 || !wtx.value_map.contains("replaced_by_txid");
}
} // namespace

// Checks the rows, prepares the transaction and writes the three texts of the confirmation dialog.
// On true, m_current_transaction holds the prepared transaction and m_new_recipient_allowed is
// still false, so the caller must restore it. On false the flag is true again or was never
// changed. informative and detailed are written just for two or more recipients, so the caller
// passes them in empty.
bool SendCoinsDialog::composeSendReview(QString& question, QString& informative, QString& detailed)
{
    QList<SendCoinsRecipient> recipients;
    bool valid{true};
    for (SendCoinsEntry* entry : recipientEntries()) {
        // The loop goes on after a bad row so that every row gets its check; the valid flag makes
        // the view scroll to the first bad one and no further.
        if (entry->checkEntry(model->node())) {
            recipients.append(entry->currentRecipient());
        } else if (valid) {
            m_ui->scrollArea->ensureWidgetVisible(entry, 50, 50);
            valid = false;
        }
    }
    if (!valid || recipients.isEmpty()) return false;
    // Each row holds an amount in the money range, their total need not.
    if (!WalletModelTransaction{recipients}.totalAmount()) {
        Q_EMIT message(tr("Send Coins"), tr("The total amount is out of the valid range."), UiSignalInterface::STYLE_WARNING);
        return false;
    }

    // Set before the unlock, which may wait on the user, so that no new recipient is let in while
    // the rows gathered above are being processed.
    m_new_recipient_allowed = false;
    // The session is a local that lasts until this method returns. It therefore spans prepareSend,
    // but not the dialogs that the caller opens later.
    const WalletModel::UnlockSession unlock{model->acquireUnlock()};
    if (!unlock.isValid()) {
        m_new_recipient_allowed = true;
        return false;
    }

    m_current_transaction = std::make_unique<WalletModelTransaction>(recipients);
    applyFeeChoiceToCoinControl();
    // The choice below is made on a copy, so the page's own coin control keeps its setting.
    wallet::CoinControl coin_control{*m_coin_control};
    // With coins picked by hand the wallet may not add others; with none picked it chooses freely.
    coin_control.m_allow_other_inputs = !coin_control.HasSelectedInputs();
    const WalletModel::SendResult prepared{model->prepareSend(*m_current_transaction, coin_control)};
    // Called for success as well as failure, before the status is tested; the fee text is there
    // for messages that need to name the fee.
    reportSendStatus(prepared, amountHtml(m_current_transaction->fee()));
    if (prepared.status != WalletModel::SendOk) {
        m_new_recipient_allowed = true;
        return false;
    }

    const CAmount fee{m_current_transaction->fee()};
    const std::optional<CAmount> paid{m_current_transaction->totalAmount()};
    // The earlier range check ran before the fee was known, so the sum is tested again. Recipients
    // that add up to exactly the money maximum pass the first check, yet a fee of 1 makes this one
    // empty.
    const std::optional<CAmount> total{paid ? VessaroUnits::sumInMoneyRange({*paid, fee}) : std::nullopt};
    if (!total) {
        Q_EMIT message(tr("Send Coins"),
                       tr("The total is out of the valid range when the %1 transaction fee is included.").arg(amountHtml(fee)),
                       UiSignalInterface::STYLE_WARNING);
        m_current_transaction.reset();
        m_new_recipient_allowed = true;
        return false;
    }
    QStringList recipient_texts;
    // Reads the recipients back from the prepared transaction rather than from the rows, so the
    // review shows what will be sent.
    for (const SendCoinsRecipient& recipient : m_current_transaction->recipients()) {
        QString amount{amountHtml(recipient.amount)};
        if (model->hasSeveralWallets()) {
            // Wallet names and labels are free text put into an HTML message, hence the escaping;
            // without it a name holding "<b>" would change the layout.
            amount = tr("%1 from wallet '%2'").arg(amount, GUIUtil::EscapeHtml(model->walletName()));
        }
        if (!recipient.label.isEmpty()) {
            recipient_texts.append(tr("%1 to '%2'").arg(amount, GUIUtil::EscapeHtml(recipient.label)) +
                                   QString(" (%1)").arg(recipient.address));
        } else {
            recipient_texts.append(tr("%1 to %2").arg(amount, recipient.address));
        }
    }

    question = tr("Do you want to create this transaction?") + "<br /><span style='font-size:10pt;'>";
    // A wallet with neither private keys nor an external signer cannot sign, so the text offers
    // just the PSBT.
    if (model->wallet().hasPrivateKeysDisabled() && !model->wallet().usesExternalSigner()) {
        question.append(tr("Please, review your transaction proposal. This will produce a Partially Signed Vessaro "
                           "Transaction (PSBT) which you can save or copy and then sign with e.g. an offline %1 "
                           "wallet, or a PSBT-compatible hardware wallet.")
                            .arg(WALLET_PRODUCT));
    } else if (model->optionsModel()->getEnablePSBTControls()) {
        question.append(tr("Please, review your transaction. You can create and send this transaction or create a "
                           "Partially Signed Vessaro Transaction (PSBT), which you can save or copy and then sign "
                           "with, e.g., an offline %1 wallet, or a PSBT-compatible hardware wallet.")
                            .arg(WALLET_PRODUCT));
    } else {
        question.append(tr("Please, review your transaction."));
    }
    // This marker stays open until the recipient text is known at the end. QString::arg replaces
    // every occurrence of the lowest marker, so nothing appended after this may contain a "%1" of
    // its own.
    question.append("</span>%1");

    if (fee > 0) {
        question.append("<hr /><b>");
        question.append(tr("Transaction fee"));
        question.append("</b>");
        // Virtual bytes become kvB with three significant digits: 141 shows as 0.141 kvB, 12345 as
        // 12.3 kvB.
        const double kvb{static_cast<double>(m_current_transaction->virtualSize()) / 1000.0};
        question.append(" (" + QCoreApplication::translate("PSBT transaction creation", "%1 kvB").arg(kvb, 0, 'g', 3) + "): ");
        question.append("<span style='color:#aa0000; font-weight:bold;'>");
        question.append(amountHtml(fee));
        question.append("</span><br />");
        question.append("<span style='font-size:10pt; font-weight:normal;'>");
        question.append(m_ui->optInRBF->isChecked() ? tr("You can increase the fee later (signals Replace-By-Fee, BIP-125).")
                                                    : tr("Not signalling Replace-By-Fee, BIP-125."));
        question.append("</span>");
    }

    question.append("<hr />");
    QStringList alternatives;
    const VessaroUnit display_unit{model->optionsModel()->getDisplayUnit()};
    for (const VessaroUnit unit : VessaroUnits::selectableUnits()) {
        // The display unit is used for the main total, so the bracketed line lists just the
        // remaining units.
        if (unit == display_unit) continue;
        alternatives.append(VessaroUnits::formatAmountHtmlWithUnit(model->optionsModel()->moneyFontForUnit(unit), unit, *total));
    }
    question.append(QString("<b>%1</b>: <b>%2</b>").arg(tr("Total Amount"), amountHtml(*total)));
    question.append(QString("<br /><span style='font-size:10pt; font-weight:normal;'>(=%1)</span>")
                        .arg(alternatives.join(" " + tr("or") + " ")));

    // A single recipient goes straight into the question. From two on, the marker is blanked and
    // the list moves to the details pane.
    if (recipient_texts.size() < 2) {
        question = question.arg("<br /><br />" + recipient_texts.value(0));
    } else {
        question = question.arg(QString{});
        informative = tr("To review recipient list click \"Show Details…\"");
        detailed = recipient_texts.join("<br /><br />");
    }
    return true;
}

// Needs m_current_transaction to be set. It gathers earlier uses of the recipient addresses, drops
// those that never paid, sums the rest per address and asks the user when something is left.
bool SendCoinsDialog::confirmAlreadyPaid()
{
    const QList<SendCoinsRecipient> recipients{m_current_transaction->recipients()};
    QStringList addresses;
    for (const SendCoinsRecipient& recipient : recipients) addresses.append(recipient.address);
    // Holds the address and wallet transaction by value, so the entries remain usable after the
    // callback has returned.
    struct Use {
        QString address;
        interfaces::WalletTx wtx;
        uint32_t output_index;
    };
    std::vector<Use> uses;
    model->findAddressUsage(addresses, [&uses](const QString& address, const interfaces::WalletTx& wtx, uint32_t n) {
        uses.push_back({address, wtx, n});
    });
    // The statuses are read after the walk, which holds the wallet's lock.
    PaidAddressMap paid;
    for (const Use& use : uses) {
        // IsPayment calls back into the wallet, which is why it is not called inside the callback
        // above.
        if (IsPayment(model->wallet(), use.wtx)) AccumulatePaidOutput(paid, use.address, use.wtx, use.output_index);
    }
    // Only transactions that never paid used the addresses: nothing to warn of.
    if (paid.empty()) return true;

    QString text{recipients.size() < 2 ? tr("You've already paid this address.")
                                       : tr("You've already paid some of these addresses.")};
    QString details;
    // Walking the recipients instead of the map keeps the order of the review; addresses without
    // an earlier payment are skipped.
    for (const SendCoinsRecipient& recipient : recipients) {
        const auto it{paid.find(recipient.address)};
        if (it == paid.end()) continue;
        const PaidAddressStats& stats{it->second};
        if (!details.isEmpty()) details.append("<br /><br />");
        const QString name{recipient.label.isEmpty()
                               ? recipient.address
                               : "'" + GUIUtil::EscapeHtml(recipient.label) + "' (" + recipient.address + ")"};
        if (stats.count == 1) {
            details.append(tr("Sent %1 to %2 on %3").arg(amountHtml(stats.total), name, GUIUtil::FormatDate(stats.last)));
        } else {
            details.append(tr("Sent %1 to %2 across %3 transactions from %4 through %5")
                               .arg(amountHtml(stats.total), name, QString::number(stats.count),
                                    GUIUtil::FormatDate(stats.first), GUIUtil::FormatDate(stats.last)));
        }
    }
    text.append("<br /><br /><span style='font-size:10pt;'>");
    text.append(tr("Vessaro addresses are intended to only be used once, for a single payment. Sending to the same "
                   "address again will harm the recipient's security, as well as the privacy of all Vessaro users!"));
    text.append("</span>");

    SendConfirmationDialog box{tr("Already paid"), text, QString{}, details, m_already_paid_delay,
                               /*enable_send=*/true, /*always_show_unsigned=*/false, this};
    box.setIcon(QMessageBox::Warning);
    box.m_confirm_button_text = tr("Override");
    box.m_yes_button_id = QMessageBox::Ignore;
    box.m_cancel_button_id = QMessageBox::Ok;
    return box.exec() == QMessageBox::Yes;
}

// Distinguishes two kinds of trouble: a transaction that was not recorded returns false, while one
// that was recorded but refused by the pool still returns true after a warning.
bool SendCoinsDialog::broadcastTransaction()
{
    const WalletModel::CommitOutcome outcome{model->commitSend(*m_current_transaction)};
    if (!outcome.committed) {
        // The wallet recorded nothing: the form stays so that the user can try again.
        Q_EMIT message(tr("Send Coins"), QString::fromStdString(outcome.error.translated), UiSignalInterface::STYLE_ERROR);
        return false;
    }
    if (!outcome.broadcast_message.empty()) {
        // Recorded but refused by the node's pool: the wallet retries, and the user is told so.
        Q_EMIT message(tr("Send Coins"), QString::fromStdString(outcome.broadcast_message.translated),
                       UiSignalInterface::STYLE_WARNING);
    }
    // Emitted for a refused broadcast too, since the wallet holds the transaction by then.
    Q_EMIT coinsSent(m_current_transaction->transactionRef()->GetHash().ToUint256());
    return true;
}

// Runs the whole flow in order: review, already-paid warning, confirmation, then one of the three
// ways out. The prepared transaction has to stay in place until the last of them is done.
void SendCoinsDialog::sendButtonClicked([[maybe_unused]] bool checked)
{
    if (!model || !model->optionsModel()) return;
    QString question, informative, detailed;
    if (!composeSendReview(question, informative, detailed)) return;
    CHECK_NONFATAL(m_current_transaction);

    for (SendCoinsEntry* entry : recipientEntries()) {
        // One row with a warning is enough: confirmAlreadyPaid covers all recipients at once, so
        // the loop breaks after the first call and the user is asked at most once.
        if (!entry->payToHasWarning()) continue;
        if (!confirmAlreadyPaid()) {
            m_new_recipient_allowed = true;
            return;
        }
        break;
    }

    interfaces::Wallet& wallet{model->wallet()};
    const bool external_signer{wallet.usesExternalSigner()};
    // Sending is enabled when the wallet has private keys or an external signer; otherwise the
    // unsigned PSBT is what remains.
    auto* confirmation{new SendConfirmationDialog(tr("Confirm send coins"), question, informative, detailed,
                                                  m_confirm_delay, !wallet.hasPrivateKeysDisabled() || external_signer,
                                                  model->optionsModel()->getEnablePSBTControls(), this)};
    confirmation->m_delete_after_exec = true;
    // The answer is kept in a local because the dialog is set to delete itself after exec, so the
    // pointer must not be used from here on.
    const int answer{confirmation->exec()};
    // Save stands for the unsigned PSBT and Yes for sending; any other result, such as closing the
    // dialog, cancels.
    if (answer != QMessageBox::Save && answer != QMessageBox::Yes) {
        m_new_recipient_allowed = true;
        return;
    }

    // An unsigned PSBT of the prepared transaction, with the wallet's key paths filled in.
    const auto fill_unsigned = [&](CMutableTransaction& mtx) {
        // Fills the caller's mtx as well as returning the PSBT, because the external signer path
        // needs both. The prepared transaction itself is not changed.
        mtx = CMutableTransaction::CopyFrom(*m_current_transaction->transactionRef());
        PartiallySignedTransaction psbt{mtx};
        bool complete{false};
        const std::optional<common::PSBTError> error{wallet.fillPartiallySignedTx(
            /*sighash_type=*/1, /*sign=*/false, /*include_derivations=*/true, /*signed_inputs=*/nullptr, psbt, complete)};
        CHECK_NONFATAL(!error);
        // Nothing was signed, so a PSBT reported as complete here would mean a broken assumption.
        CHECK_NONFATAL(!complete);
        return psbt;
    };

    bool completed{false};
    CMutableTransaction mtx;
    if (answer == QMessageBox::Save) {
        PartiallySignedTransaction psbt{fill_unsigned(mtx)};
        showPsbtDialog(psbt);
        completed = true;
    } else if (external_signer) {
        PartiallySignedTransaction psbt{fill_unsigned(mtx)};
        bool complete{false};
        // When signing fails, completed stays false and the form keeps its contents.
        if (signOnExternalSigner(psbt, mtx, complete)) {
            if (complete) {
                // broadcastTransaction commits m_current_transaction, so the signed version has to
                // replace the unsigned one first.
                m_current_transaction->setTransaction(MakeTransactionRef(CTransaction::FromMutable(mtx)));
                completed = broadcastTransaction();
            } else {
                // More signatures are needed: the PSBT goes on to the operations dialog.
                showPsbtDialog(psbt);
                completed = true;
            }
        }
    } else {
        completed = broadcastTransaction();
    }

    // The coin selection is cleared just on completion, so a failed attempt can be repeated with
    // the same coins. The labels are refreshed after the clearing to reflect the empty selection.
    if (completed) {
        accept();
        m_coin_control->ClearSelection();
        coinControlUpdateLabels();
    }
    m_new_recipient_allowed = true;
    // Reached after success and failure alike; a new attempt prepares its own transaction from the
    // rows.
    m_current_transaction.reset();
}
