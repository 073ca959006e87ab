// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletmodel.h>

#include <psbt.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/sendconfirmationdialog.h>
#include <qt/vessarounits.h>
#include <txmempool.h>
#include <wallet/coincontrol.h>

#include <QMessageBox>

#include <vector>

namespace {
void ShowFeeBumpError(const QString& text)
{
    QMessageBox::critical(nullptr, WalletModel::tr("Fee bump error"), text);
}

QString FirstError(const std::vector<bilingual_str>& errors)
{
    return errors.empty() ? QString{} : QString::fromStdString(errors.front().translated);
}
} // namespace

bool WalletModel::bumpTransactionFee(uint256 txid, uint256& new_txid)
{
    const CTransactionRef old_tx{m_wallet->findTransaction(txid)};
    wallet::CoinControl coin_control;
    coin_control.m_signal_rbf = true;
    std::vector<bilingual_str> errors;
    CAmount old_fee{0};
    CAmount new_fee{0};
    CMutableTransaction mtx;
    if (!m_wallet->createFeeBump(txid, coin_control, errors, old_fee, new_fee, mtx)) {
        ShowFeeBumpError(tr("Increasing transaction fee failed") + "<br />(" + FirstError(errors) + ")");
        return false;
    }

    const std::pair<VessaroUnit, QFont> display{AmountDisplayOf(m_options_model)};
    const auto amount{[&display](CAmount value) {
        return VessaroUnits::formatAmountHtmlWithUnit(display.second, display.first, value, false,
                                                      VessaroUnits::GROUP_OVER_FOUR);
    }};
    QString question{tr("Do you want to increase the fee?")};
    question += "<br />";
    question += "<table style=\"text-align: left;\">";
    question += "<tr><td>" + tr("Current fee:") + "</td><td>" + amount(old_fee);
    question += "</td></tr><tr><td>" + tr("Increase:") + "</td><td>" + amount(new_fee - old_fee);
    question += "</td></tr><tr><td>" + tr("New fee:") + "</td><td>" + amount(new_fee) + "</td></tr></table>";
    if (m_options_model && m_options_model->getCoinControlFeatures()) {
        question += "<br><br>";
        question += tr("Warning: This may pay the additional fee by reducing change outputs or adding inputs, when "
                       "necessary. It may add a new change output if one does not already exist. These changes may "
                       "potentially leak privacy.");
    }
    if (old_tx && !SignalsOptInReplacement(*old_tx)) {
        question += "<br><br>";
        question += tr("Warning: The old transaction did not enable BIP 125 replace-by-fee. You can still attempt "
                       "to bump the fee, but it may encounter delays.");
    }

    const bool enable_send{!m_wallet->hasPrivateKeysDisabled() || m_wallet->usesExternalSigner()};
    const bool always_show_unsigned{m_options_model && m_options_model->getEnablePSBTControls()};
    auto* confirmation{new SendConfirmationDialog(tr("Confirm fee bump"), question, "", "", m_fee_bump_confirm_delay,
                                                  enable_send, always_show_unsigned, nullptr)};
    confirmation->m_delete_after_exec = true;
    const int answer{confirmation->exec()};
    if (answer != QMessageBox::Yes && answer != QMessageBox::Save) return false;

    if (answer == QMessageBox::Save) {
        PartiallySignedTransaction psbt{mtx};
        bool complete{false};
        const std::optional<common::PSBTError> error{m_wallet->fillPartiallySignedTx(
            /*sighash_type=*/1, /*sign=*/false, /*include_derivations=*/true, nullptr, psbt, complete)};
        if (error || complete) {
            ShowFeeBumpError(tr("Can't draft transaction."));
            return false;
        }
        auto* dialog{new PSBTOperationsDialog(nullptr, this, m_client_model)};
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->loadTransaction(psbt);
        GUIUtil::ShowDialogWithModality(dialog, Qt::NonModal);
        return true;
    }

    const UnlockSession unlock{acquireUnlock()};
    if (!unlock.isValid()) return false;
    if (!m_wallet->signFeeBump(mtx)) {
        ShowFeeBumpError(tr("Can't sign transaction."));
        return false;
    }
    if (!m_wallet->commitFeeBump(txid, std::move(mtx), errors, new_txid)) {
        ShowFeeBumpError(tr("Could not commit transaction") + "<br />(" + FirstError(errors) + ")");
        return false;
    }
    return true;
}
