// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/sendcoinsdialog.h>

#include <chainparams.h>
#include <common/messages.h>
#include <key_io.h>
#include <node/interface_ui.h>
#include <qt/addresstablemodel.h>
#include <qt/coincontroldialog.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsdialogform.h>
#include <qt/sendcoinsentry.h>
#include <qt/vessaroamountfield.h>
#include <qt/vessarounits.h>
#include <qt/walletmodeltransaction.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <util/overflow.h>
#include <wallet/coincontrol.h>

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {
//! A row on its way out: removeEntry hides it until it is deleted. A row added while the page is
//! shown is hidden as well until Qt shows it on the next turn of the event loop; that one counts.
bool IsRemovedRow(const QWidget* row)
{
    // hide() sets the explicit flag, which a new row has not got before it is first shown. A
    // removed row stays in the layout until its deferred deletion, so code that adds up amounts
    // must skip it.
    return row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide);
}
} // namespace

int ConfirmationTargetForIndex(int index)
{
    // QComboBox reports -1 while it has no items, as before a wallet model is set.
    if (index < 0) return CONF_TARGET_CHOICES[0];
    if (index >= static_cast<int>(std::size(CONF_TARGET_CHOICES))) return CONF_TARGET_CHOICES[std::size(CONF_TARGET_CHOICES) - 1];
    return CONF_TARGET_CHOICES[index];
}

// Relies on CONF_TARGET_CHOICES being in ascending order: the first choice not below the target
// wins, and a target above them all gets the last. With choices 2, 4 and 6, for instance, a target
// of 3 would give index 1.
int IndexForConfirmationTarget(int target)
{
    for (int i{0}; i < static_cast<int>(std::size(CONF_TARGET_CHOICES)); ++i) {
        if (CONF_TARGET_CHOICES[i] >= target) return i;
    }
    return static_cast<int>(std::size(CONF_TARGET_CHOICES)) - 1;
}

void AccumulatePaidOutput(PaidAddressMap& paid, const QString& address, const interfaces::WalletTx& wtx,
                          uint32_t output_index)
{
    // at() throws for an index outside the outputs, before the map is touched.
    const CAmount value{wtx.transaction->vout.at(output_index).nValue};
    const int64_t time{wtx.time};
    auto [it, inserted]{paid.try_emplace(address, PaidAddressStats{value, 1, time, time})};
    if (inserted) return;
    PaidAddressStats& stats{it->second};
    // An entry put in the map beforehand with a count of 0 has no real times yet, and std::min
    // could keep its placeholder. Otherwise 5 paid at time 100 and then 3 at time 90 give total 8,
    // count 2, first 90 and last 100.
    if (stats.count == 0) {
        stats.first = stats.last = time;
    } else {
        stats.first = std::min(stats.first, time);
        stats.last = std::max(stats.last, time);
    }
    ++stats.count;
    stats.total += value;
}

// Builds the page with one blank row and the stored fee settings; what depends on the wallet waits
// for setWalletModel. After that, edits of the rows and of the fee choice lead to
// coinControlUpdateLabels, which copies the fee choice into m_coin_control and refreshes the coin
// control summary.
SendCoinsDialog::SendCoinsDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_SendCoinsDialog),
      m_coin_control(std::make_unique<wallet::CoinControl>()),
      m_platform_style(platform_style)
{
    m_ui->setupUi(this);

    if (m_platform_style->showsButtonIcons()) {
        m_ui->addButton->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/add"));
        m_ui->clearButton->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/remove"));
        m_ui->sendButton->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/send"));
    } else {
        m_ui->addButton->setIcon(QIcon());
        m_ui->clearButton->setIcon(QIcon());
        m_ui->sendButton->setIcon(QIcon());
    }

    GUIUtil::SetupAddressEntryWidget(m_ui->lineEditCoinControlChange, this);

    addEntry();

    connect(m_ui->addButton, &QPushButton::clicked, this, &SendCoinsDialog::addEntry);
    connect(m_ui->clearButton, &QPushButton::clicked, this, &SendCoinsDialog::clear);
    connect(m_ui->pushButtonCoinControl, &QPushButton::clicked, this, &SendCoinsDialog::coinControlButtonClicked);
    connect(m_ui->checkBoxCoinControlChange, &QCheckBox::stateChanged, this, &SendCoinsDialog::coinControlChangeChecked);
    connect(m_ui->lineEditCoinControlChange, &QValidatedLineEdit::textEdited, this, &SendCoinsDialog::coinControlChangeEdited);

    const auto add_copy_action = [this](const QString& text, QLabel* label, void (SendCoinsDialog::*slot)()) {
        auto* action{new QAction(text, this)};
        connect(action, &QAction::triggered, this, slot);
        label->addAction(action);
    };
    add_copy_action(tr("Copy quantity"), m_ui->labelCoinControlQuantity, &SendCoinsDialog::coinControlClipboardQuantity);
    add_copy_action(tr("Copy amount"), m_ui->labelCoinControlAmount, &SendCoinsDialog::coinControlClipboardAmount);
    add_copy_action(tr("Copy fee"), m_ui->labelCoinControlFee, &SendCoinsDialog::coinControlClipboardFee);
    add_copy_action(tr("Copy after fee"), m_ui->labelCoinControlAfterFee, &SendCoinsDialog::coinControlClipboardAfterFee);
    add_copy_action(tr("Copy bytes"), m_ui->labelCoinControlBytes, &SendCoinsDialog::coinControlClipboardBytes);
    add_copy_action(tr("Copy change"), m_ui->labelCoinControlChange, &SendCoinsDialog::coinControlClipboardChange);

    QSettings settings;
    if (!settings.contains("fFeeSectionMinimized")) settings.setValue("fFeeSectionMinimized", true);
    // Must come before the default below: a stored custom fee without a stored choice selects the
    // custom button, which the default 0 would prevent.
    if (!settings.contains("nFeeRadio") && settings.contains("nTransactionFee") &&
        settings.value("nTransactionFee").toLongLong() > 0) {
        settings.setValue("nFeeRadio", 1);
    }
    if (!settings.contains("nFeeRadio")) settings.setValue("nFeeRadio", 0);
    if (!settings.contains("nSmartFeeSliderPosition")) settings.setValue("nSmartFeeSliderPosition", 0);
    if (!settings.contains("nTransactionFee")) settings.setValue("nTransactionFee", qint64{0});

    // The ids are the values kept in nFeeRadio; the destructor stores checkedId().
    m_ui->groupFee->setId(m_ui->radioSmartFee, 0);
    m_ui->groupFee->setId(m_ui->radioCustomFee, 1);
    // button() returns null for an unknown id, so a stored 5 is treated as 1.
    m_ui->groupFee->button(std::clamp(settings.value("nFeeRadio").toInt(), 0, 1))->setChecked(true);
    m_ui->customFee->setEmptyAllowed(false);
    m_ui->customFee->setValue(settings.value("nTransactionFee").toLongLong());
    setFeeSectionCollapsed(settings.value("fFeeSectionMinimized").toBool());

    GUIUtil::GuardedConnect(m_ui->sendButton, &QPushButton::clicked, this, &SendCoinsDialog::sendButtonClicked);
}

SendCoinsDialog::~SendCoinsDialog()
{
    // The widgets are read here, so this has to precede the deletion of m_ui.
    QSettings settings;
    settings.setValue("fFeeSectionMinimized", m_fee_section_collapsed);
    settings.setValue("nFeeRadio", m_ui->groupFee->checkedId());
    settings.setValue("nConfTarget", ConfirmationTargetForIndex(m_ui->confTargetSelector->currentIndex()));
    settings.setValue("nTransactionFee", static_cast<qint64>(m_ui->customFee->value()));
    // It edits this page's coin control and has no parent: it must not outlive the page.
    delete m_coin_control_dialog;
    delete m_ui;
}

void SendCoinsDialog::setClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (m_client_model) {
        connect(m_client_model, &ClientModel::numBlocksChanged, this, &SendCoinsDialog::updateNumberOfBlocks);
    }
}

void SendCoinsDialog::setWalletModel(WalletModel* wallet_model)
{
    model = wallet_model;
    if (!model || !model->optionsModel()) return;
    OptionsModel* options{model->optionsModel()};

    // Rows made before this call, such as the constructor's, still need the wallet model.
    for (SendCoinsEntry* entry : recipientEntries()) entry->setWalletModel(model);

    connect(model, &WalletModel::balanceChanged, this, &SendCoinsDialog::setBalance);
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::refreshBalance);
    connect(options, &OptionsModel::fontForMoneyChanged, this, &SendCoinsDialog::refreshBalance);
    refreshBalance();
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(options, &OptionsModel::coinControlFeaturesChanged, this, &SendCoinsDialog::coinControlFeatureChanged);
    m_ui->frameCoinControl->setVisible(options->getCoinControlFeatures());
    coinControlUpdateLabels();

    const int64_t spacing{CurrentChainParams().GetConsensus().nTargetSpacing};
    // Filled before currentIndexChanged is connected, because adding the first item moves the
    // index from -1 to 0 and would start updates too early. With a spacing of 600 seconds, for
    // example, a target of 6 would be shown as a duration of 3600 seconds.
    for (const int n : CONF_TARGET_CHOICES) {
        m_ui->confTargetSelector->addItem(
            tr("%1 (%2 blocks)").arg(GUIUtil::FormatDurationText(n * spacing)).arg(n));
    }

    connect(m_ui->confTargetSelector, qOverload<int>(&QComboBox::currentIndexChanged), this, &SendCoinsDialog::updateSmartFeeLabel);
    connect(m_ui->confTargetSelector, qOverload<int>(&QComboBox::currentIndexChanged), this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(m_ui->groupFee, &QButtonGroup::idClicked, this, &SendCoinsDialog::updateFeeSectionControls);
    connect(m_ui->groupFee, &QButtonGroup::idClicked, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(m_ui->customFee, &VessaroAmountField::valueChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    // Slots run in the order they were connected: updateSmartFeeLabel drops the custom rate from
    // m_coin_control, and coinControlUpdateLabels, coming second, puts it back.
    connect(m_ui->optInRBF, &QCheckBox::stateChanged, this, &SendCoinsDialog::updateSmartFeeLabel);
    connect(m_ui->optInRBF, &QCheckBox::stateChanged, this, &SendCoinsDialog::coinControlUpdateLabels);

    // The fee for 1000 bytes is the rate per kvB that the custom field holds.
    const CAmount required_fee{model->wallet().requiredFee(1000)};
    m_ui->customFee->setMinimum(required_fee);
    // Raises a stored fee below the minimum, such as the default 0.
    if (m_ui->customFee->value() < required_fee) m_ui->customFee->setValue(required_fee);
    m_ui->customFee->setStep(required_fee);

    updateFeeSectionControls();
    updateSmartFeeLabel();
    // Set after the connections above, so a change of the box also refreshes the labels and
    // m_coin_control.
    m_ui->optInRBF->setCheckState(Qt::Checked);

    // An external signer is tested first, since such a wallet may have private keys disabled as
    // well.
    if (model->wallet().usesExternalSigner()) {
        m_ui->sendButton->setText(tr("Sign on device"));
        if (options->hasExternalSigner()) {
            m_ui->sendButton->setEnabled(true);
            m_ui->sendButton->setToolTip(tr("Connect your hardware wallet first."));
        } else {
            m_ui->sendButton->setEnabled(false);
            m_ui->sendButton->setToolTip(tr("Set external signer script path in Options -> Wallet"));
        }
    } else if (model->wallet().hasPrivateKeysDisabled()) {
        m_ui->sendButton->setText(tr("Cr&eate Unsigned"));
        m_ui->sendButton->setToolTip(tr("Creates a Partially Signed Vessaro Transaction (PSBT) for use with e.g. an "
                                        "offline %1 wallet, or a PSBT-compatible hardware wallet.")
                                         .arg("Vessaro Tolvy Zund"));
    }

    QSettings settings;
    if (const int position{settings.value("nSmartFeeSliderPosition").toInt()}; position != 0) {
        // A slider position of older releases becomes the target it stood for.
        settings.setValue("nConfTarget", 25 - position);
        // Position 10 becomes target 15. Removing the key keeps the conversion from overwriting a
        // later choice at the next start.
        settings.remove("nSmartFeeSliderPosition");
    }
    // A missing key reads as 0, which selects the wallet's default target.
    const int target{settings.value("nConfTarget").toInt()};
    m_ui->confTargetSelector->setCurrentIndex(
        IndexForConfirmationTarget(target != 0 ? target : static_cast<int>(model->wallet().defaultConfirmTarget())));
}

// Rows in layout order, those hidden by removeEntry and awaiting deletion included; callers that
// need live rows test IsRemovedRow.
QList<SendCoinsEntry*> SendCoinsDialog::recipientEntries() const
{
    QList<SendCoinsEntry*> rows;
    for (int i{0}; i < m_ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(m_ui->entries->itemAt(i)->widget())) rows.append(entry);
    }
    return rows;
}

// Dereferences both models without a test, so callers must have checked them.
QString SendCoinsDialog::amountHtml(CAmount amount) const
{
    const OptionsModel* options{model->optionsModel()};
    const VessaroUnit unit{options->getDisplayUnit()};
    return VessaroUnits::formatAmountHtmlWithUnit(options->moneyFontForUnit(unit), unit, amount);
}

// Recipient rows.

SendCoinsEntry* SendCoinsDialog::addEntry()
{
    auto* entry{new SendCoinsEntry(m_platform_style, this)};
    entry->setWalletModel(model);
    m_ui->entries->addWidget(entry);
    connect(entry, &SendCoinsEntry::removeEntry, this, &SendCoinsDialog::removeEntry);
    connect(entry, &SendCoinsEntry::useAvailableBalance, this, &SendCoinsDialog::useAvailableBalance);
    connect(entry, &SendCoinsEntry::payAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(entry, &SendCoinsEntry::subtractFeeFromAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    entry->clear();
    entry->setFocus();
    m_ui->scrollAreaWidgetContents->resize(m_ui->scrollAreaWidgetContents->sizeHint());
    QScrollArea* area{m_ui->scrollArea};
    // The scroll range grows only once the layout has handled the new row, so the jump to the end
    // waits for the next turn of the event loop. With area as context, the call is dropped if the
    // area is gone.
    QTimer::singleShot(0, area, [area] {
        if (QScrollBar* bar = area->verticalScrollBar()) bar->setValue(bar->maximum());
    });
    chainTabOrder(nullptr);
    coinControlUpdateLabels();
    return entry;
}

void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    // Hidden before anything recalculates, so that IsRemovedRow already excludes it.
    entry->hide();
    // The page always keeps one row.
    if (m_ui->entries->count() == 1) addEntry();
    // The request comes from the row's own signal, so deleting it at once would destroy the sender
    // while it is still running.
    entry->deleteLater();
    updateTabsAndLabels();
}

void SendCoinsDialog::clear()
{
    // The prepared transaction would no longer match the emptied form.
    m_current_transaction.reset();
    m_coin_control->ClearSelection();
    // Unchecking runs coinControlChangeChecked, which drops the change destination. Clearing the
    // text in the next line does not do so, as textEdited is emitted only for edits by the user.
    m_ui->checkBoxCoinControlChange->setChecked(false);
    m_ui->lineEditCoinControlChange->clear();
    coinControlUpdateLabels();
    while (m_ui->entries->count()) {
        // takeAt hands over the layout item but not its widget, so the two are disposed of
        // separately. Taking the row out at once also means that the count reaches 0 here and
        // recipientEntries no longer finds it.
        QLayoutItem* item{m_ui->entries->takeAt(0)};
        QWidget* row{item->widget()};
        delete item;
        row->hide();
        row->deleteLater();
    }
    addEntry();
    updateTabsAndLabels();
}

// Escape in a QDialog ends in reject(). Not calling the base keeps the page open and only empties
// the form.
void SendCoinsDialog::reject() { clear(); }

void SendCoinsDialog::accept() { clear(); }

// Links the rows, then send, clear and add. prev is the widget before the first row, null to start
// afresh; the returned last widget lets a caller continue the chain.
QWidget* SendCoinsDialog::chainTabOrder(QWidget* prev)
{
    for (SendCoinsEntry* entry : recipientEntries()) prev = entry->chainTabOrder(prev);
    QWidget::setTabOrder(prev, m_ui->sendButton);
    QWidget::setTabOrder(m_ui->sendButton, m_ui->clearButton);
    QWidget::setTabOrder(m_ui->clearButton, m_ui->addButton);
    return m_ui->addButton;
}

void SendCoinsDialog::updateTabsAndLabels()
{
    chainTabOrder(nullptr);
    coinControlUpdateLabels();
}

void SendCoinsDialog::fillAddress(const QString& address)
{
    // A single blank row is reused, so the first address does not leave an empty row above it.
    const QList<SendCoinsEntry*> rows{recipientEntries()};
    SendCoinsEntry* entry{rows.size() == 1 && rows.front()->isBlank() ? rows.front() : addEntry()};
    entry->fillAddress(address);
}

void SendCoinsDialog::pasteRecipient(const SendCoinsRecipient& recipient)
{
    // While new recipients are not allowed the recipient is dropped without a message.
    if (!m_new_recipient_allowed) return;
    const QList<SendCoinsEntry*> rows{recipientEntries()};
    SendCoinsEntry* entry{rows.size() == 1 && rows.front()->isBlank() ? rows.front() : addEntry()};
    entry->loadRecipient(recipient);
    updateTabsAndLabels();
}

bool SendCoinsDialog::acceptPaymentRequest(const SendCoinsRecipient& recipient)
{
    pasteRecipient(recipient);
    return true;
}

void SendCoinsDialog::useAvailableBalance(SendCoinsEntry* entry)
{
    if (!model) return;
    m_coin_control->m_include_watch_only =
        model->wallet().hasPrivateKeysDisabled() && !model->wallet().usesExternalSigner();
    // A copy, so that the change to m_allow_other_inputs stays out of the page's own selection.
    wallet::CoinControl coin_control{*m_coin_control};
    // With coins selected by hand only these count as available; without a selection the wallet
    // may draw on others.
    coin_control.m_allow_other_inputs = !coin_control.HasSelectedInputs();
    CAmount amount{model->spendableBalance(&coin_control)};
    for (SendCoinsEntry* row : recipientEntries()) {
        // With 10 available and other rows of 3 and 4 the row gets 3; with another row of 12 the
        // result is negative and it gets 0.
        if (row != entry && !IsRemovedRow(row)) amount = SubtractSaturating(amount, row->currentRecipient().amount);
    }
    if (amount > 0) {
        // The row takes everything that is left, so the fee has to come out of the amount.
        entry->checkSubtractFeeFromAmount();
        entry->fillAmount(amount);
    } else {
        entry->fillAmount(0);
    }
}

// Balance.

void SendCoinsDialog::setBalance(const interfaces::WalletBalances& balances)
{
    if (!model || !model->optionsModel()) return;
    // The name label is changed only for the two kinds of wallet below; otherwise it keeps its
    // text.
    CAmount amount{balances.trusted_balance};
    if (model->wallet().usesExternalSigner()) {
        m_ui->labelBalanceName->setText(tr("External balance:"));
    } else if (model->wallet().isLegacyWallet() && model->wallet().hasPrivateKeysDisabled()) {
        amount = balances.watch_trusted_balance;
        m_ui->labelBalanceName->setText(tr("Watch-only balance:"));
    }
    m_ui->labelBalance->setText(amountHtml(amount));
}

void SendCoinsDialog::refreshBalance()
{
    // setWalletModel checks both models before it connects or calls this.
    OptionsModel* options{model->optionsModel()};
    const VessaroUnit unit{options->getDisplayUnit()};
    m_ui->customFee->setAmountFont(options->moneyFontForUnit(unit));
    coinControlUpdateLabels();
    setBalance(model->cachedBalance());
    m_ui->customFee->selectUnit(unit);
    updateSmartFeeLabel();
}

void SendCoinsDialog::updateNumberOfBlocks(int, const QDateTime&, double, SyncType, SynchronizationState sync_state)
{
    // Blocks reported in another state do not refresh the rate.
    if (m_client_model && sync_state == SynchronizationState::POST_INIT) updateSmartFeeLabel();
}

// Fee section.

void SendCoinsDialog::setFeeSectionCollapsed(bool collapsed)
{
    m_ui->labelFeeMinimized->setVisible(collapsed);
    m_ui->buttonChooseFee->setVisible(collapsed);
    m_ui->buttonMinimizeFee->setVisible(!collapsed);
    m_ui->frameFeeSelection->setVisible(!collapsed);
    m_ui->horizontalLayoutSmartFee->setContentsMargins(0, collapsed ? 0 : 6, 0, 0);
    m_fee_section_collapsed = collapsed;
}

void SendCoinsDialog::on_buttonChooseFee_clicked() { setFeeSectionCollapsed(false); }

void SendCoinsDialog::on_buttonMinimizeFee_clicked()
{
    // Typing a custom fee does not update the collapsed label, so it is refreshed just before it
    // is shown.
    updateCollapsedFeeLabel();
    setFeeSectionCollapsed(true);
}

void SendCoinsDialog::updateCollapsedFeeLabel()
{
    if (!model || !model->optionsModel()) return;
    if (m_ui->radioSmartFee->isChecked()) {
        m_ui->labelFeeMinimized->setText(m_ui->labelSmartFee->text());
    } else {
        m_ui->labelFeeMinimized->setText(tr("%1/kvB").arg(amountHtml(m_ui->customFee->value())));
    }
}

// Copies the fee widgets into m_coin_control. Whatever uses that object for a fee or a send has to
// call this first, because updateSmartFeeLabel leaves it without a custom rate.
void SendCoinsDialog::applyFeeChoiceToCoinControl()
{
    if (m_ui->radioCustomFee->isChecked()) {
        m_coin_control->m_fee_rate = CFeeRate{m_ui->customFee->value()};
    } else {
        m_coin_control->m_fee_rate.reset();
    }
    m_coin_control->m_confirm_target = ConfirmationTargetForIndex(m_ui->confTargetSelector->currentIndex());
    m_coin_control->m_signal_rbf = m_ui->optInRBF->isChecked();
    if (model) {
        m_coin_control->m_include_watch_only =
            model->wallet().hasPrivateKeysDisabled() && !model->wallet().usesExternalSigner();
    }
}

void SendCoinsDialog::updateFeeSectionControls()
{
    const bool smart{m_ui->radioSmartFee->isChecked()};
    m_ui->confTargetSelector->setEnabled(smart);
    m_ui->labelSmartFee->setEnabled(smart);
    m_ui->labelSmartFee2->setEnabled(smart);
    m_ui->labelSmartFee3->setEnabled(smart);
    m_ui->labelFeeEstimation->setEnabled(smart);
    const bool custom{m_ui->radioCustomFee->isChecked()};
    m_ui->labelCustomFeeWarning->setEnabled(custom);
    m_ui->labelCustomPerKilobyte->setEnabled(custom);
    m_ui->customFee->setFieldEnabled(custom);
}

void SendCoinsDialog::updateSmartFeeLabel()
{
    if (!model || !model->optionsModel()) return;
    // Brings the target and the replaceability choice up to date for minimumFee.
    applyFeeChoiceToCoinControl();
    // Without an explicit rate the wallet answers with its own setting or its estimate.
    m_coin_control->m_fee_rate.reset();
    int returned_target{0};
    FeeReason reason{FeeReason::NONE};
    // For 1000 bytes the fee equals the rate per kvB. The call also reports, through its pointers,
    // the target shown below and the reason tested next.
    const CAmount rate{model->wallet().minimumFee(1000, *m_coin_control, &returned_target, &reason)};
    m_ui->labelSmartFee->setText(tr("%1/kvB").arg(amountHtml(rate)));
    if (reason == FeeReason::FALLBACK_FEE) {
        m_ui->labelSmartFee2->show();
        m_ui->labelFeeEstimation->setText(QString{});
        m_ui->fallbackFeeWarningLabel->setVisible(true);
        const int lightness{m_ui->fallbackFeeWarningLabel->palette().color(QPalette::WindowText).lightness()};
        // Darkens the orange as the text colour gets lighter: lightness 0 gives 255, 176, 48 and
        // lightness 255 gives 204, 91, 30.
        const QColor warning_colour(255 - (lightness / 5), 176 - (lightness / 3), 48 - (lightness / 14));
        m_ui->fallbackFeeWarningLabel->setStyleSheet("QLabel { color: " + warning_colour.name() + "; }");
        m_ui->fallbackFeeWarningLabel->setIndent(
            GUIUtil::TextPixelWidth(QFontMetrics(m_ui->fallbackFeeWarningLabel->font()), "x"));
    } else {
        m_ui->labelSmartFee2->hide();
        m_ui->labelFeeEstimation->setText(
            tr("Estimated to begin confirmation within %n block(s).", nullptr, returned_target));
        m_ui->fallbackFeeWarningLabel->setVisible(false);
    }
    // The collapsed label copies labelSmartFee, so it has to be refreshed afterwards.
    updateCollapsedFeeLabel();
}

// Coin control panel.

void SendCoinsDialog::coinControlFeatureChanged(bool enabled)
{
    m_ui->frameCoinControl->setVisible(enabled);
    // Drops the coin selection and the custom change address with the old object. The fee choice
    // is lost as well, and coinControlUpdateLabels writes it back.
    if (!enabled && model) m_coin_control = std::make_unique<wallet::CoinControl>();
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlButtonClicked()
{
    if (!model) return;
    // Works on the page's own coin control, so choices made there reach the page directly and only
    // the labels need a refresh when it finishes.
    auto* dialog{new CoinControlDialog(*m_coin_control, model, m_platform_style)};
    // Has to be set before the update, which reaches the dialog through this pointer.
    m_coin_control_dialog = dialog;
    // Hands the dialog this page's recipients.
    coinControlUpdateLabels();
    connect(dialog, &QDialog::finished, this, &SendCoinsDialog::coinControlUpdateLabels);
    GUIUtil::ShowDialogWithModality(dialog, Qt::ApplicationModal);
}

void SendCoinsDialog::coinControlChangeChecked(int state)
{
    if (state != Qt::Unchecked) {
        // Checks the text already in the field as if it had just been typed, so a kept address
        // takes effect again.
        coinControlChangeEdited(m_ui->lineEditCoinControlChange->text());
    } else {
        m_coin_control->m_change_destination = CNoDestination{};
        m_ui->labelCoinControlChangeLabel->clear();
    }
    m_ui->lineEditCoinControlChange->setEnabled(state == Qt::Checked);
}

void SendCoinsDialog::coinControlChangeEdited(const QString& text)
{
    if (!model || !model->addressTableModel()) return;
    // Cleared first, so that an empty, invalid or refused address leaves no custom destination.
    m_coin_control->m_change_destination = CNoDestination{};
    // Red stays for the warnings, also after a foreign address is confirmed.
    m_ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:red;}");
    const OutputDestination dest{DecodeAddress(text.toStdString())};
    if (text.isEmpty()) {
        m_ui->labelCoinControlChangeLabel->setText(QString{});
    } else if (!IsValidDestination(dest)) {
        m_ui->labelCoinControlChangeLabel->setText(tr("Warning: Invalid Vessaro address"));
    } else if (model->wallet().isSpendableDestination(dest)) {
        m_ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:black;}");
        const QString label{model->addressTableModel()->lookupLabel(text)};
        m_ui->labelCoinControlChangeLabel->setText(label.isEmpty() ? tr("(no label)") : label);
        m_coin_control->m_change_destination = dest;
    } else {
        // A valid address that is not in this wallet would receive the change, so it counts only
        // after a Yes; Cancel is the preset button.
        m_ui->labelCoinControlChangeLabel->setText(tr("Warning: Unknown change address"));
        const QMessageBox::StandardButton answer{QMessageBox::question(
            this, tr("Confirm custom change address"),
            tr("The address you selected for change is not part of this wallet. Any or all funds in your wallet may "
               "be sent to this address. Are you sure?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel)};
        if (answer == QMessageBox::Yes) {
            m_coin_control->m_change_destination = dest;
        } else {
            // setText does not emit textEdited, so this slot is not entered again.
            m_ui->lineEditCoinControlChange->setText(QString{});
            m_ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:black;}");
            m_ui->labelCoinControlChangeLabel->setText(QString{});
        }
    }
}

// Common end point for changes of rows, fee and coins. It rewrites the two static
// CoinControlDialog members from scratch, so they hold the state of the page that called last.
void SendCoinsDialog::coinControlUpdateLabels()
{
    if (!model || !model->optionsModel()) return;
    applyFeeChoiceToCoinControl();
    CoinControlDialog::recipientAmounts.clear();
    CoinControlDialog::subtractFeeFromAmount = false;
    for (SendCoinsEntry* entry : recipientEntries()) {
        if (IsRemovedRow(entry)) continue;
        const SendCoinsRecipient recipient{entry->currentRecipient()};
        CoinControlDialog::recipientAmounts.append(recipient.amount);
        // One row that pays the fee from its amount is enough to set the flag for the whole list.
        if (recipient.subtractFeeFromAmount) CoinControlDialog::subtractFeeFromAmount = true;
    }
    if (m_coin_control_dialog) {
        m_coin_control_dialog->setRecipients(CoinControlDialog::recipientAmounts, CoinControlDialog::subtractFeeFromAmount);
    }
    if (m_coin_control->HasSelectedInputs()) {
        CoinControlDialog::updateSummaryLabels(*m_coin_control, model, this);
        m_ui->labelCoinControlAutomaticallySelected->hide();
        m_ui->widgetCoinControl->show();
    } else {
        m_ui->labelCoinControlAutomaticallySelected->show();
        m_ui->widgetCoinControl->hide();
        // The shortage warning belongs to a manual selection, so it goes when the wallet selects
        // by itself.
        m_ui->labelCoinControlInsuffFunds->hide();
    }
}

void SendCoinsDialog::coinControlClipboardQuantity() { GUIUtil::CopyToClipboard(m_ui->labelCoinControlQuantity->text()); }
void SendCoinsDialog::coinControlClipboardAmount()
{
    // The flag is true for the money figures and false for the byte count.
    GUIUtil::CopyToClipboard(CoinControlDialog::summaryLabelFigure(m_ui->labelCoinControlAmount, true));
}
void SendCoinsDialog::coinControlClipboardFee()
{
    GUIUtil::CopyToClipboard(CoinControlDialog::summaryLabelFigure(m_ui->labelCoinControlFee, true));
}
void SendCoinsDialog::coinControlClipboardAfterFee()
{
    GUIUtil::CopyToClipboard(CoinControlDialog::summaryLabelFigure(m_ui->labelCoinControlAfterFee, true));
}
void SendCoinsDialog::coinControlClipboardBytes()
{
    GUIUtil::CopyToClipboard(CoinControlDialog::summaryLabelFigure(m_ui->labelCoinControlBytes, false));
}
void SendCoinsDialog::coinControlClipboardChange()
{
    GUIUtil::CopyToClipboard(CoinControlDialog::summaryLabelFigure(m_ui->labelCoinControlChange, true));
}

// Send-preparation results and the PSBT paths.

void SendCoinsDialog::reportSendStatus(const WalletModel::SendResult& result, const QString& fee_text)
{
    if (!model || !model->optionsModel()) return;
    QString text;
    // Only CreationFailed raises this to an error.
    unsigned int style{UiSignalInterface::STYLE_WARNING};
    switch (result.status) {
    case WalletModel::AmountNotPositive:
        text = tr("The amount to pay must be larger than 0.");
        break;
    case WalletModel::AddressInvalid:
        text = tr("The recipient address is not valid. Please recheck.");
        break;
    case WalletModel::AmountAboveBalance:
        text = tr("The amount exceeds your balance.");
        break;
    case WalletModel::TotalWithFeeAboveBalance:
        text = tr("The total exceeds your balance when the %1 transaction fee is included.").arg(fee_text);
        break;
    case WalletModel::AddressRepeated:
        text = tr("Duplicate address found: addresses should only be used once each.");
        break;
    case WalletModel::CreationFailed:
        text = tr("Transaction creation failed!");
        style = UiSignalInterface::STYLE_ERROR;
        break;
    case WalletModel::FeeAboveMaximum:
        text = tr("A fee higher than %1 is considered an absurdly high fee.").arg(amountHtml(model->wallet().defaultMaxTxFee()));
        break;
    case WalletModel::SendOk:
    // SendOk and any status without a case above end without a message.
    default:
        return;
    }
    Q_EMIT message(tr("Send Coins"), text, style);
}

// Returns false after showing a message box when signing failed. True means only that the signer
// gave no error: complete tells whether the transaction is finished, and mtx is to be used only
// then.
bool SendCoinsDialog::signOnExternalSigner(PartiallySignedTransaction& psbt, CMutableTransaction& mtx, bool& complete)
{
    std::optional<common::PSBTError> error;
    try {
        error = model->wallet().fillPartiallySignedTx(/*sighash_type=*/1, /*sign=*/true, /*include_derivations=*/true,
                                                        /*signed_inputs=*/nullptr, psbt, complete);
    } catch (const std::runtime_error& e) {
        QMessageBox::critical(nullptr, tr("Sign failed"), e.what());
        return false;
    }
    // An empty optional is equal to no error value, so success passes both comparisons and the
    // test below.
    if (error == common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND) {
        QMessageBox::critical(nullptr, tr("External signer not found"), tr("External signer not found"));
        return false;
    }
    if (error == common::PSBTError::EXTERNAL_SIGNER_FAILED) {
        QMessageBox::critical(nullptr, tr("External signer failure"), tr("External signer failure"));
        return false;
    }
    // Must follow the two specific cases, which it would otherwise swallow.
    if (error) {
        reportSendStatus({WalletModel::CreationFailed});
        QMessageBox::critical(nullptr, tr("Failed to sign PSBT"), tr("Failed to sign PSBT"));
        return false;
    }
    // Replaces the value from fillPartiallySignedTx: complete now says whether mtx was extracted.
    complete = FinalizeAndExtractPSBT(psbt, mtx);
    return true;
}

void SendCoinsDialog::showPsbtDialog(PartiallySignedTransaction& psbt)
{
    auto* dialog{new PSBTOperationsDialog(this, model, m_client_model)};
    // Loaded before the dialog is shown, so it opens with the transaction in place.
    dialog->loadTransaction(psbt);
    GUIUtil::ShowDialogWithModality(dialog, Qt::NonModal);
}
