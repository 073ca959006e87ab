// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontroldialog.h>

#include <qt/coincontroldialogform.h>
#include <qt/coincontroltreewidget.h>
#include <wallet/coincontrol.h>

#include <QLabel>

QList<CAmount> CoinControlDialog::recipientAmounts;
bool CoinControlDialog::subtractFeeFromAmount{false};

CoinControlDialog::CoinControlDialog(wallet::CoinControl& coin_control, WalletModel* model,
                                     const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui{std::make_unique<Ui_CoinControlDialog>()}, m_coin_control{coin_control}, m_model{model},
      m_platform_style{platform_style}
{
    m_ui->setupUi(this);
}

CoinControlDialog::~CoinControlDialog() = default;

void CoinControlDialog::updateSummaryLabels(wallet::CoinControl&, WalletModel*, QWidget*) {}
QString CoinControlDialog::summaryLabelFigure(const QLabel* label, bool) { return label->text(); }
void CoinControlDialog::prepareMenu(QTreeWidgetItem*) {}
void CoinControlDialog::showMenu(const QPoint&) {}
void CoinControlDialog::copyAmount() {}
void CoinControlDialog::copyLabel() {}
void CoinControlDialog::copyAddress() {}
void CoinControlDialog::copyTransactionOutpoint() {}
void CoinControlDialog::lockCoin() {}
void CoinControlDialog::unlockCoin() {}
void CoinControlDialog::clipboardQuantity() {}
void CoinControlDialog::clipboardAmount() {}
void CoinControlDialog::clipboardFee() {}
void CoinControlDialog::clipboardAfterFee() {}
void CoinControlDialog::clipboardBytes() {}
void CoinControlDialog::clipboardChange() {}
void CoinControlDialog::radioTreeMode(bool) {}
void CoinControlDialog::radioListMode(bool) {}
void CoinControlDialog::viewItemChanged(QTreeWidgetItem*, int) {}
void CoinControlDialog::headerSectionClicked(int) {}
void CoinControlDialog::buttonBoxClicked(QAbstractButton*) {}
void CoinControlDialog::buttonSelectAllClicked() {}
void CoinControlDialog::updateLabelLocked() {}
void CoinControlDialog::updateFontForMoney() {}
void CoinControlDialog::changeEvent(QEvent* event) { QDialog::changeEvent(event); }
void CoinControlDialog::rebuildView() {}
void CoinControlDialog::applySort(int, Qt::SortOrder) {}
bool CoinControlDialog::hasModels() const { return false; }
