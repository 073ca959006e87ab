// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletcontrolleractivity.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <qt/guiutil.h>
#include <qt/walletcontroller.h>

#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>

WalletControllerActivity::WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : QObject(wallet_controller), m_wallet_controller(wallet_controller), m_parent_widget(parent_widget)
{
    connect(this, &WalletControllerActivity::finished, this, &QObject::deleteLater);
}

void WalletControllerActivity::showBusyDialog(const QString& title, const QString& text, bool minimized)
{
    auto* dialog{new QProgressDialog(m_parent_widget)};
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &WalletControllerActivity::finished, dialog, &QWidget::close);
    dialog->setWindowTitle(title);
    dialog->setLabelText(text);
    dialog->setRange(0, 0);
    dialog->setCancelButton(nullptr);
    dialog->setWindowModality(Qt::ApplicationModal);
    GUIUtil::PrepareProgressDialog(dialog);
    dialog->setValue(0);
    if (minimized) dialog->showMinimized();
}

void WalletControllerActivity::reportErrorsAndWarnings(const QString& failure_title, const QString& warning_title)
{
    if (!m_error_message.original.empty()) {
        QMessageBox::critical(m_parent_widget, failure_title, QString::fromStdString(m_error_message.translated));
    } else if (!m_warning_message.empty()) {
        QStringList texts;
        for (const bilingual_str& warning : m_warning_message) texts << QString::fromStdString(warning.translated);
        QMessageBox::warning(m_parent_widget, warning_title, texts.join("\n"));
    }
}

void LoadWalletsActivity::run(bool show_loading_minimized)
{
    showBusyDialog(tr("Load Wallets"), tr("Loading wallets…"), show_loading_minimized);
    QTimer::singleShot(0, m_wallet_controller->activityWorker(), [this] {
        for (auto& wallet : m_wallet_controller->node().walletLoader().listLoadedWallets()) {
            m_wallet_controller->modelForWallet(std::move(wallet));
        }
        QTimer::singleShot(0, this, [this] { Q_EMIT finished(); });
    });
}

void OpenWalletActivity::run(const std::string& path)
{
    const QString name{GUIUtil::DisplayNameForWallet(path)};
    showBusyDialog(tr("Open Wallet"), tr("Opening Wallet <b>%1</b>…").arg(GUIUtil::EscapeHtml(name)));
    QTimer::singleShot(0, m_wallet_controller->activityWorker(), [this, path] {
        auto wallet{m_wallet_controller->node().walletLoader().loadWalletByName(path, m_warning_message)};
        if (wallet) {
            m_wallet_model = m_wallet_controller->modelForWallet(std::move(*wallet));
        } else {
            m_error_message = util::ErrorString(wallet);
        }
        QTimer::singleShot(0, this, &OpenWalletActivity::reportOutcome);
    });
}

void OpenWalletActivity::reportOutcome()
{
    reportErrorsAndWarnings(tr("Open wallet failed"), tr("Open wallet warning"));
    if (m_wallet_model) Q_EMIT opened(m_wallet_model);
    Q_EMIT finished();
}

void RestoreWalletActivity::run(const fs::path& backup_file, const std::string& wallet_name)
{
    showBusyDialog(tr("Restore Wallet"),
                   tr("Restoring Wallet <b>%1</b>…").arg(GUIUtil::EscapeHtml(QString::fromStdString(wallet_name))));
    QTimer::singleShot(0, m_wallet_controller->activityWorker(), [this, backup_file, wallet_name] {
        auto wallet{m_wallet_controller->node().walletLoader().restoreWalletFromBackup(backup_file, wallet_name,
                                                                                     m_warning_message)};
        if (wallet) {
            m_wallet_model = m_wallet_controller->modelForWallet(std::move(*wallet));
        } else {
            m_error_message = util::ErrorString(wallet);
        }
        QTimer::singleShot(0, this, &RestoreWalletActivity::reportOutcome);
    });
}

void RestoreWalletActivity::reportOutcome()
{
    reportErrorsAndWarnings(tr("Restore wallet failed"), tr("Restore wallet warning"));
    if (m_error_message.original.empty() && m_warning_message.empty()) {
        QMessageBox::information(m_parent_widget, tr("Restore wallet message"), "Wallet restored successfully \n");
    }
    if (m_wallet_model) Q_EMIT restored(m_wallet_model);
    Q_EMIT finished();
}
