// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontroldialog.h>

#include <addresstype.h>
#include <consensus/amount.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <policy/dust.h>
#include <primitives/transaction.h>
#include <qt/addresstablemodel.h>
#include <qt/coincontroldialogform.h>
#include <qt/coincontroltreewidget.h>
#include <qt/coincontrolwidgetitem.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/vessarounits.h>
#include <qt/walletmodel.h>
#include <script/script.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>

#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTextDocument>
#include <QTreeWidgetItem>

#include <ctime>
#include <algorithm>
#include <optional>
#include <vector>

// Lists a wallet's unspent outputs as checkable rows, flat or grouped by address, and keeps the
// coin selection and a summary of amount, fee and change in step with the ticks. rebuildView fills
// the tree from the wallet; a later tick reaches viewItemChanged, which alters the coin control
// object and refreshes the summary. An output row carries its outpoint as item data in the address
// column, where locking, copying and selecting read it back. A disabled tree marks a bulk change:
// single row changes then leave the summary alone, and the bulk operation refreshes it once
// itself.
QList<CAmount> CoinControlDialog::recipientAmounts;
// The two statics feed the shorter overload of updateSummaryLabels. A dialog instance works with
// its own members instead, which setRecipients fills.
bool CoinControlDialog::subtractFeeFromAmount{false};

namespace {
const QChar APPROX{0x2248};
const QChar THIN_SPACE{0x2009};

//! Estimated sizes of the parts of a transaction, by script kind.
constexpr unsigned int INPUT_BYTES_WITNESS_V0{67};
constexpr unsigned int INPUT_BYTES_WITNESS_V1{57};
constexpr unsigned int INPUT_BYTES_KEY_HASH_COMPRESSED{148};
constexpr unsigned int INPUT_BYTES_KEY_HASH_UNCOMPRESSED{180};
constexpr unsigned int INPUT_BYTES_OTHER{148};
constexpr unsigned int OUTPUT_BYTES{34};
constexpr unsigned int FIXED_BYTES{10};
constexpr unsigned int WITNESS_MARKER_BYTES{2};

/** The estimated input size of spending `script`; nothing for a witness version whose inputs
 *  have no known size. */
std::optional<unsigned int> InputBytes(interfaces::Wallet& wallet, const CScript& script, bool& witness)
{
    // The witness flag is set for a witness input but not cleared for any other, so a caller that
    // passes one flag through a whole selection learns whether at least one input has a witness.
    int version{0};
    std::vector<unsigned char> program;
    if (script.ExtractWitnessProgram(version, program)) {
        if (version != 0 && version != 1) return std::nullopt;
        witness = true;
        return version == 0 ? INPUT_BYTES_WITNESS_V0 : INPUT_BYTES_WITNESS_V1;
    }
    OutputDestination dest;
    if (ScriptToDestination(script, dest)) {
        if (const auto* key_hash{std::get_if<PKHash>(&dest)}) {
            CPubKey pubkey;
            // The wallet is asked for the public key because a compressed and an uncompressed key
            // give different input sizes. If the key is not found, the general figure at the end
            // applies.
            if (wallet.lookupPubKey(script, ToKeyID(*key_hash), pubkey)) {
                return pubkey.IsCompressed() ? INPUT_BYTES_KEY_HASH_COMPRESSED : INPUT_BYTES_KEY_HASH_UNCOMPRESSED;
            }
        }
    }
    return INPUT_BYTES_OTHER;
}

//! An output row carries its transaction id as 64 hexadecimal digits in column 3.
bool IsOutputRow(const QTreeWidgetItem* item)
{
    // Group rows store no transaction id, so their text is empty and fails the length test. A null
    // item counts as no output row, which lets callers pass a context row that may be unset.
    if (!item) return false;
    const std::string txid{item->data(CoinControlDialog::COLUMN_ADDRESS, Qt::UserRole).toString().toStdString()};
    return txid.size() == 64 && IsHexString(txid);
}

COutPoint RowOutPoint(const QTreeWidgetItem* item)
{
    // Expects a row that passed IsOutputRow: the transaction id is read from Qt::UserRole and the
    // output index from the role after it, the two places that rebuildView writes.
    uint256 hash;
    hash.SetHexLenient(item->data(CoinControlDialog::COLUMN_ADDRESS, Qt::UserRole).toString().toStdString());
    return COutPoint{Txid::FromUint256(hash), item->data(CoinControlDialog::COLUMN_ADDRESS, Qt::UserRole + 1).toUInt()};
}

QIcon LockIcon(const PlatformStyle* style)
{
    return style ? style->MonochromeIconFromFile(":/icons/lock_closed") : QIcon();
}

/** The local date and time of `seconds` since the epoch, as a zone-less value for display. Qt's
 *  own local-time conversion re-reads the system's zone data on every call, which dominates
 *  filling a list of thousands of outputs; localtime_r uses what the last tzset() read. */
QDateTime LocalWallClock(int64_t seconds)
{
    const time_t time{static_cast<time_t>(seconds)};
    struct tm local{};
    if (!localtime_r(&time, &local)) return QDateTime::fromSecsSinceEpoch(seconds);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give January 2024. The fields are
    // already local time; labelling them UTC keeps Qt from converting them once more.
    return QDateTime{QDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
                     QTime{local.tm_hour, local.tm_min, local.tm_sec}, Qt::UTC};
}

/** Puts rows in the order that sorting the tree by a numeric column gives them (Qt's stable sort
 *  on the number each row keeps under Qt::UserRole, ties in their present order). Done on the
 *  numbers read once, it spares the tree's sort its calls through the item interface, a fifth of
 *  the time of filling a large list. */
void SortByNumber(QList<QTreeWidgetItem*>& rows, int column, Qt::SortOrder order)
{
    struct Keyed {
        qlonglong number;
        int position; // ties keep their present order, as in a stable sort
        QTreeWidgetItem* row;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<size_t>(rows.size()));
    // A row that holds no number in this column reads as 0. Group rows sorted by date are such a
    // case: they all tie and keep the order they were appended in.
    for (int i = 0; i < rows.size(); ++i) keyed.push_back({rows[i]->data(column, Qt::UserRole).toLongLong(), i, rows[i]});
    std::sort(keyed.begin(), keyed.end(), [order](const Keyed& a, const Keyed& b) {
        // The direction applies to the number alone. Ties go by position in both directions,
        // because std::sort by itself gives no promise about equal elements.
        if (a.number != b.number) return order == Qt::AscendingOrder ? a.number < b.number : b.number < a.number;
        return a.position < b.position;
    });
    for (int i = 0; i < rows.size(); ++i) rows[i] = keyed[static_cast<size_t>(i)].row;
}

//! Every row of the tree, groups before their outputs.
template <typename Fn>
void ForEachRow(QTreeWidget* tree, Fn fn)
{
    // Two levels are enough: output rows are either top-level rows or direct children of a group
    // row.
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top{tree->topLevelItem(i)};
        fn(top);
        for (int j = 0; j < top->childCount(); ++j) fn(top->child(j));
    }
}
} // namespace

CoinControlDialog::CoinControlDialog(wallet::CoinControl& coin_control, WalletModel* model,
                                     const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui{std::make_unique<Ui_CoinControlDialog>()}, m_coin_control{coin_control}, m_model{model},
      m_platform_style{platform_style}
{
    // The form's widgets exist from here on, and everything below connects to them or sets them
    // up.
    m_ui->setupUi(this);

    m_context_menu = new QMenu(this);
    m_context_menu->addAction(tr("&Copy address"), this, &CoinControlDialog::copyAddress);
    m_context_menu->addAction(tr("Copy &label"), this, &CoinControlDialog::copyLabel);
    m_context_menu->addAction(tr("Copy &amount"), this, &CoinControlDialog::copyAmount);
    m_copy_transaction_outpoint_action = m_context_menu->addAction(tr("Copy transaction &ID and output index"), this,
                                                                   &CoinControlDialog::copyTransactionOutpoint);
    m_context_menu->addSeparator();
    m_lock_action = m_context_menu->addAction(tr("L&ock unspent"), this, &CoinControlDialog::lockCoin);
    m_unlock_action = m_context_menu->addAction(tr("&Unlock unspent"), this, &CoinControlDialog::unlockCoin);
    m_ui->treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->treeWidget, &QWidget::customContextMenuRequested, this, &CoinControlDialog::showMenu);

    // Each summary label gets its own copy action; the label shows it in a menu if the form gives
    // it an actions context menu.
    const auto add_label_action{[this](QLabel* label, const QString& text, void (CoinControlDialog::*slot)()) {
        auto* action{new QAction(text, this)};
        connect(action, &QAction::triggered, this, slot);
        label->addAction(action);
    }};
    add_label_action(m_ui->labelCoinControlQuantity, tr("Copy quantity"), &CoinControlDialog::clipboardQuantity);
    add_label_action(m_ui->labelCoinControlAmount, tr("Copy amount"), &CoinControlDialog::clipboardAmount);
    add_label_action(m_ui->labelCoinControlFee, tr("Copy fee"), &CoinControlDialog::clipboardFee);
    add_label_action(m_ui->labelCoinControlAfterFee, tr("Copy after fee"), &CoinControlDialog::clipboardAfterFee);
    add_label_action(m_ui->labelCoinControlBytes, tr("Copy bytes"), &CoinControlDialog::clipboardBytes);
    add_label_action(m_ui->labelCoinControlChange, tr("Copy change"), &CoinControlDialog::clipboardChange);

    // A switch of mode toggles both buttons, so both slots run. Each ignores the call that
    // unchecks it, which leaves one rebuild per switch.
    connect(m_ui->radioTreeMode, &QRadioButton::toggled, this, &CoinControlDialog::radioTreeMode);
    connect(m_ui->radioListMode, &QRadioButton::toggled, this, &CoinControlDialog::radioListMode);
    connect(m_ui->treeWidget, &QTreeWidget::itemChanged, this, &CoinControlDialog::viewItemChanged);
    m_ui->treeWidget->header()->setSectionsClickable(true);
    connect(m_ui->treeWidget->header(), &QHeaderView::sectionClicked, this, &CoinControlDialog::headerSectionClicked);
    connect(m_ui->buttonBox, &QDialogButtonBox::clicked, this, &CoinControlDialog::buttonBoxClicked);
    connect(m_ui->pushButtonSelectAll, &QPushButton::clicked, this, &CoinControlDialog::buttonSelectAllClicked);

    const int widths[]{84, 110, 190, 320, 130, 110};
    for (int column = 0; column < 6; ++column) m_ui->treeWidget->setColumnWidth(column, widths[column]);

    // The default order, set first so that it holds when the settings have no complete pair of
    // sort column and order.
    applySort(COLUMN_AMOUNT, Qt::DescendingOrder);

    QSettings settings;
    // The stored value is true for list mode. A click on the tree button goes through the same
    // slot as a user's click.
    if (settings.contains("nCoinControlMode") && !settings.value("nCoinControlMode").toBool()) {
        m_ui->radioTreeMode->click();
    }
    if (settings.contains("nCoinControlSortColumn") && settings.contains("nCoinControlSortOrder")) {
        applySort(settings.value("nCoinControlSortColumn").toInt(),
                  static_cast<Qt::SortOrder>(settings.value("nCoinControlSortOrder").toInt()));
    }

    GUIUtil::AddCloseShortcut(this);

    // Without a wallet model, options and address table the dialog stays an empty form. The
    // connections below are then left out too, as they need the options model.
    if (hasModels()) {
        rebuildView();
        updateLabelLocked();
        connect(m_model->optionsModel(), &OptionsModel::displayUnitChanged, this, &CoinControlDialog::updateFontForMoney);
        connect(m_model->optionsModel(), &OptionsModel::fontForMoneyChanged, this, &CoinControlDialog::updateFontForMoney);
        updateFontForMoney();
    }
}

CoinControlDialog::~CoinControlDialog()
{
    QSettings settings;
    // These keys are the ones the constructor reads. The sort state comes from the members, which
    // applySort keeps equal to what the header shows.
    settings.setValue("nCoinControlMode", m_ui->radioListMode->isChecked());
    settings.setValue("nCoinControlSortColumn", m_sort_column);
    settings.setValue("nCoinControlSortOrder", static_cast<int>(m_sort_order));
}

bool CoinControlDialog::hasModels() const
{
    return m_model && m_model->optionsModel() && m_model->addressTableModel();
}

void CoinControlDialog::setRecipients(const QList<CAmount>& amounts, bool subtract_fee)
{
    // The summary asks the wallet about every selected output, so unchanged recipients cost
    // nothing here.
    if (amounts == m_recipient_amounts && subtract_fee == m_subtract_fee_from_amount) return;
    m_recipient_amounts = amounts;
    m_subtract_fee_from_amount = subtract_fee;
    // A disabled tree means that a bulk change is running, which refreshes the summary by itself.
    if (m_model && m_ui->treeWidget->isEnabled()) refreshSummary();
}

void CoinControlDialog::refreshSummary()
{
    updateSummaryLabels(m_coin_control, m_model, this, m_recipient_amounts, m_subtract_fee_from_amount);
}

void CoinControlDialog::updateSummaryLabels(wallet::CoinControl& coin_control, WalletModel* model, QWidget* dialog)
{
    updateSummaryLabels(coin_control, model, dialog, recipientAmounts, subtractFeeFromAmount);
}

void CoinControlDialog::updateSummaryLabels(wallet::CoinControl& coin_control, WalletModel* model, QWidget* dialog,
                                            const QList<CAmount>& recipient_amounts, bool subtract_fee)
{
    // The labels are looked up by object name in the given widget, so another window that has
    // labels of these names can show the same summary.
    if (!model) return;

    // Recipients whose total leaves the money range cannot be paid from any pick: the summary
    // gives them no change figure instead of a wrong one.
    const std::optional<CAmount> pay_total{VessaroUnits::sumInMoneyRange(recipient_amounts)};
    const CAmount pay_amount{pay_total.value_or(0)};

    CAmount amount{0};
    CAmount fee{0};
    CAmount after_fee{0};
    CAmount change{0};
    unsigned int quantity{0};
    unsigned int input_bytes{0};
    unsigned int bytes{0};
    bool witness{false};
    // Inputs of a witness version this wallet cannot size leave the size, and all that follows
    // from it, unknown; the rest of the summary is still shown.
    bool size_unknown{false};
    bool amount_in_range{true};

    interfaces::Wallet& wallet{model->wallet()};
    // The views are matched to the outpoints by index, and the loop ends with the shorter of the
    // two lists.
    const std::vector<COutPoint> selected{coin_control.ListSelectedInputs()};
    const std::vector<interfaces::WalletOutputView> views{wallet.getOutputViews(selected)};
    for (size_t i = 0; i < selected.size() && i < views.size(); ++i) {
        const interfaces::WalletOutputView& view{views[i]};
        // An output of negative depth is left out of every figure but stays selected, while a
        // spent one is also removed from the caller's selection. This function thus changes the
        // coin control object and does not merely read it.
        if (view.depth < 0) continue;
        if (view.is_spent) {
            coin_control.DeselectInput(selected[i]);
            continue;
        }
        ++quantity;
        // A damaged wallet file may hold outputs of any value: a pick past the money range has no
        // amount, and so no figure that follows from it.
        if (amount_in_range) amount_in_range = AddMoney(amount, view.output.nValue);
        if (const auto size{InputBytes(wallet, view.output.scriptPubKey, witness)}) {
            input_bytes += *size;
        } else {
            size_unknown = true;
        }
    }

    if (quantity > 0 && !size_unknown) {
        // One output per recipient and one for change: three for two recipients. With no
        // recipients yet, two outputs are assumed.
        const unsigned int outputs{recipient_amounts.isEmpty() ? 2u : static_cast<unsigned int>(recipient_amounts.size()) + 1};
        // One input of 67 bytes with two outputs gives 67 + 68 + 10 = 145 bytes. Since it is a
        // witness input, the next line adds 2 + 1, which makes 148.
        bytes = input_bytes + OUTPUT_BYTES * outputs + FIXED_BYTES;
        if (witness) bytes += WITNESS_MARKER_BYTES + quantity;
        // When the recipients bear the fee and the picked amount equals the payment exactly, no
        // change output is needed, so its bytes go before the fee is worked out.
        if (subtract_fee && pay_total && amount_in_range && amount == pay_amount) bytes -= OUTPUT_BYTES;

        // The fee belongs to the size as it stands here. Where a change output is dropped further
        // down, the byte count shrinks but the fee is not worked out again.
        fee = wallet.minimumFee(bytes, coin_control, nullptr, nullptr);

        // With nothing to pay, or a total that is out of range, change stays 0 and the size keeps
        // its assumed outputs.
        if (pay_amount > 0 && amount_in_range) {
            change = amount - pay_amount;
            // With 100000 picked, 60000 to pay and a fee of 1000, change is 39000. If the fee
            // comes out of the payment, change is 40000.
            if (!subtract_fee) change -= fee;
            if (change > 0) {
                // The real change script is not known here, so a script with a 24-byte placeholder
                // stands in for it in the dust test.
                const std::vector<unsigned char> placeholder(24, 0);
                const CTxOut change_output{change, CScript().PushData(placeholder)};
                if (IsDustOutput(change_output, model->node().getDustRelayFee())) {
                    // Change too small to be worth an output goes to the fee: a fee of 1000 and
                    // dust change of 200 become a fee of 1200 and no change.
                    fee += change;
                    change = 0;
                    if (subtract_fee) bytes -= OUTPUT_BYTES;
                }
            }
            // Covers both change that came out at exactly 0 and dust just folded into the fee.
            // With a subtracted fee these bytes were already taken off above, so the condition
            // keeps them from being removed twice.
            if (change == 0 && !subtract_fee) bytes -= OUTPUT_BYTES;
        }
        // Held at 0 when the fee exceeds the picked amount: 500 picked with a fee of 800 shows 0,
        // not -300.
        after_fee = std::max<CAmount>(amount - fee, 0);
    } else if (quantity > 0) {
        after_fee = amount;
    }

    OptionsModel* options{model->optionsModel()};
    // Without an options model the amounts are shown in VSR with a default font.
    const VessaroUnit unit{options ? options->getDisplayUnit() : VessaroUnit::VSR};
    const QFont font{options ? options->moneyFontForUnit(unit) : QFont()};

    auto* label_quantity{dialog->findChild<QLabel*>("labelCoinControlQuantity")};
    auto* label_amount{dialog->findChild<QLabel*>("labelCoinControlAmount")};
    auto* label_fee{dialog->findChild<QLabel*>("labelCoinControlFee")};
    auto* label_after_fee{dialog->findChild<QLabel*>("labelCoinControlAfterFee")};
    auto* label_bytes{dialog->findChild<QLabel*>("labelCoinControlBytes")};
    auto* label_change{dialog->findChild<QLabel*>("labelCoinControlChange")};
    auto* text_fee{dialog->findChild<QLabel*>("labelCoinControlFeeText")};
    auto* text_after_fee{dialog->findChild<QLabel*>("labelCoinControlAfterFeeText")};
    auto* text_bytes{dialog->findChild<QLabel*>("labelCoinControlBytesText")};
    auto* text_change{dialog->findChild<QLabel*>("labelCoinControlChangeText")};
    // Either the whole summary is written or none of it, so a widget that lacks one of the labels
    // keeps its present texts. Spent outputs have been deselected by then all the same.
    if (!label_quantity || !label_amount || !label_fee || !label_after_fee || !label_bytes || !label_change || !text_fee ||
        !text_after_fee || !text_bytes || !text_change) {
        return;
    }

    // Change has a meaning once something is to be paid. An out-of-range total also enables it, so
    // that the word "invalid" is not greyed out.
    text_change->setEnabled(pay_amount > 0 || !pay_total);
    label_change->setEnabled(pay_amount > 0 || !pay_total);

    const auto format{[&](CAmount value) { return VessaroUnits::formatAmountHtmlWithUnit(font, unit, value); }};
    const QString invalid{tr("invalid")};
    const QString out_of_range{tr("The total amount is out of the valid range.")};
    label_quantity->setText(QString::number(quantity));
    label_amount->setText(amount_in_range ? format(amount) : invalid);
    label_amount->setToolTip(amount_in_range ? QString{} : out_of_range);
    if (size_unknown) {
        const QString unknown{tr("unknown")};
        const QString why{tr("The size of an input of an unknown witness version cannot be estimated.")};
        // These four figures all depend on the size. Quantity and amount do not, and have been
        // written above.
        for (QLabel* label : {label_fee, label_after_fee, label_bytes, label_change}) {
            label->setText(unknown);
            label->setToolTip(why);
        }
    } else {
        label_fee->setText(format(fee));
        label_after_fee->setText(format(after_fee));
        label_change->setText(format(change));
        label_bytes->setText(bytes > 0 ? APPROX + QString::number(bytes) : QStringLiteral("0"));
        if (fee > 0) {
            label_fee->setText(APPROX + label_fee->text());
            label_after_fee->setText(APPROX + label_after_fee->text());
            // Change is an estimate only if the estimated fee was taken from it. When the
            // recipients bear the fee, change above 0 is exact and gets no sign.
            if (change > 0 && !subtract_fee) label_change->setText(APPROX + label_change->text());
        }
        // For a fee of 1480 and 148 bytes the tooltip names 10. The test for 0 bytes avoids a
        // division by zero when nothing is picked.
        const double fee_per_byte{bytes > 0 ? static_cast<double>(fee) / bytes : 0.0};
        const QString tool_tip{tr("Can vary +/- %1 quintar(s) per input.").arg(QString::number(fee_per_byte, 'g', 6))};
        label_fee->setToolTip(tool_tip);
        label_after_fee->setToolTip(tool_tip);
        label_change->setToolTip(tool_tip);
        // These overrides come after the normal texts on purpose: figures worked out from an
        // out-of-range amount must not stay visible.
        if (!amount_in_range) {
            label_after_fee->setText(invalid);
            label_after_fee->setToolTip(out_of_range);
        }
        if (!pay_total || !amount_in_range) {
            label_change->setText(invalid);
            label_change->setToolTip(out_of_range);
        }
    }
    // The captions take over their figures' tooltips, so this has to follow every change to those
    // tooltips.
    text_fee->setToolTip(label_fee->toolTip());
    text_after_fee->setToolTip(label_after_fee->toolTip());
    text_bytes->setToolTip(label_bytes->toolTip());
    text_change->setToolTip(label_change->toolTip());

    if (auto* insufficient{dialog->findChild<QLabel*>("labelCoinControlInsuffFunds")}) {
        // With 1000 picked, 900 to pay and a fee of 200, change is -100 and the warning shows.
        // With an empty selection and a valid payment total, change stays 0 and the warning is
        // hidden.
        insufficient->setVisible(!size_unknown && (change < 0 || !pay_total || !amount_in_range));
    }
}

QString CoinControlDialog::summaryLabelFigure(const QLabel* label, bool amount)
{
    QString text{label->text()};
    if (amount) {
        QTextDocument document;
        // Amount labels hold HTML, so they go through a text document to lose their markup.
        // Cutting at the last blank then removes the unit, and a text without a blank, such as
        // "invalid", stays whole unless its translation has one.
        document.setHtml(text);
        text = document.toPlainText();
        const int blank{text.lastIndexOf(QLatin1Char(' '))};
        if (blank >= 0) text.truncate(blank);
    }
    return text.remove(APPROX);
}

void CoinControlDialog::prepareMenu(QTreeWidgetItem* item)
{
    // The copy and lock actions take no row argument and work on this remembered row, which
    // rebuildView resets before it deletes the rows.
    m_context_row = item;
    const bool output{IsOutputRow(item)};
    m_copy_transaction_outpoint_action->setEnabled(output);
    if (output) {
        // The lock state comes from the wallet and not from the row, so the menu offers the action
        // that fits even if the lock was changed elsewhere.
        const bool locked{m_model && m_model->wallet().isOutputLocked(RowOutPoint(item))};
        m_lock_action->setEnabled(!locked);
        m_unlock_action->setEnabled(locked);
    } else {
        m_lock_action->setEnabled(false);
        m_unlock_action->setEnabled(false);
    }
}

void CoinControlDialog::showMenu(const QPoint& point)
{
    QTreeWidgetItem* item{m_ui->treeWidget->itemAt(point)};
    // A click on the empty part of the tree hits no row and opens no menu.
    if (!item) return;
    prepareMenu(item);
    m_context_menu->exec(QCursor::pos());
}

void CoinControlDialog::copyAmount()
{
    if (!m_context_row) return;
    QString text{m_context_row->text(COLUMN_AMOUNT)};
    // Blanks and thin spaces are taken out so that the copied amount is one unbroken number.
    text.remove(QLatin1Char(' ')).remove(THIN_SPACE);
    GUIUtil::CopyToClipboard(text);
}

QString CoinControlDialog::contextRowText(int column) const
{
    if (!m_context_row) return {};
    // In tree mode an output paying to its group's own address leaves the group's texts blank.
    if (m_context_row->text(column).isEmpty() && m_ui->radioTreeMode->isChecked() && m_context_row->parent()) {
        return m_context_row->parent()->text(column);
    }
    return m_context_row->text(column);
}

void CoinControlDialog::copyLabel() { GUIUtil::CopyToClipboard(contextRowText(COLUMN_LABEL)); }

void CoinControlDialog::copyAddress() { GUIUtil::CopyToClipboard(contextRowText(COLUMN_ADDRESS)); }

void CoinControlDialog::copyTransactionOutpoint()
{
    if (!IsOutputRow(m_context_row)) return;
    // The result has the form "transaction id:index", with the index in decimal.
    GUIUtil::CopyToClipboard(QStringLiteral("%1:%2")
                                 .arg(m_context_row->data(COLUMN_ADDRESS, Qt::UserRole).toString())
                                 .arg(m_context_row->data(COLUMN_ADDRESS, Qt::UserRole + 1).toUInt()));
}

void CoinControlDialog::lockCoin()
{
    if (!m_model || !IsOutputRow(m_context_row)) return;
    if (m_context_row->checkState(COLUMN_CHECKBOX) == Qt::Checked) {
        // Unchecking comes first: the change signal reaches viewItemChanged, which takes the
        // output out of the selection and refreshes the summary. The row is disabled only after
        // that.
        m_context_row->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    }
    m_model->wallet().lockOutput(RowOutPoint(m_context_row), /*persist=*/true);
    // Disabling the row is what viewItemChanged checks when it refuses a later tick, so this state
    // has to follow the wallet's lock.
    m_context_row->setDisabled(true);
    m_context_row->setIcon(COLUMN_CHECKBOX, LockIcon(m_platform_style));
    updateLabelLocked();
}

void CoinControlDialog::unlockCoin()
{
    if (!m_model || !IsOutputRow(m_context_row)) return;
    m_model->wallet().unlockOutput(RowOutPoint(m_context_row));
    // The row can be ticked again but comes back unchecked; unlocking does not restore an earlier
    // selection.
    m_context_row->setDisabled(false);
    m_context_row->setIcon(COLUMN_CHECKBOX, QIcon());
    updateLabelLocked();
}

void CoinControlDialog::clipboardQuantity() { GUIUtil::CopyToClipboard(m_ui->labelCoinControlQuantity->text()); }
void CoinControlDialog::clipboardAmount() { GUIUtil::CopyToClipboard(summaryLabelFigure(m_ui->labelCoinControlAmount, true)); }
void CoinControlDialog::clipboardFee() { GUIUtil::CopyToClipboard(summaryLabelFigure(m_ui->labelCoinControlFee, true)); }
void CoinControlDialog::clipboardAfterFee()
{
    GUIUtil::CopyToClipboard(summaryLabelFigure(m_ui->labelCoinControlAfterFee, true));
}
void CoinControlDialog::clipboardBytes() { GUIUtil::CopyToClipboard(summaryLabelFigure(m_ui->labelCoinControlBytes, false)); }
void CoinControlDialog::clipboardChange()
{
    GUIUtil::CopyToClipboard(summaryLabelFigure(m_ui->labelCoinControlChange, true));
}

void CoinControlDialog::radioTreeMode(bool checked)
{
    // The button that loses its check also fires, and ignoring it avoids a second rebuild. The
    // slot can run from within the constructor, when the saved mode is applied.
    if (checked && m_model) rebuildView();
}

void CoinControlDialog::radioListMode(bool checked)
{
    if (checked && m_model) rebuildView();
}

void CoinControlDialog::viewItemChanged(QTreeWidgetItem* item, int column)
{
    // A change of font, text or icon in other columns ends here. Ticks on group rows are passed
    // over as well, because Qt's automatic tristate hands them to the child rows, each of which
    // arrives on its own.
    if (column != COLUMN_CHECKBOX || !IsOutputRow(item)) return;
    const COutPoint outpoint{RowOutPoint(item)};
    if (item->checkState(COLUMN_CHECKBOX) == Qt::Unchecked) {
        m_coin_control.DeselectInput(outpoint);
    } else if (!item->isDisabled()) {
        m_coin_control.SelectInput(outpoint);
    } else {
        // A locked output cannot be picked, not even through its group or Select all.
        item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    }
    // During Select all this would run once per row and ask the wallet about the growing selection
    // each time, so the summary waits for the end.
    if (m_ui->treeWidget->isEnabled()) refreshSummary();
}

void CoinControlDialog::headerSectionClicked(int logical_index)
{
    if (logical_index == COLUMN_CHECKBOX) {
        // The header has already moved its arrow to the clicked section. The checkbox column is
        // not sorted by, so the arrow is put back to the column in force.
        m_ui->treeWidget->header()->setSortIndicator(m_sort_column, m_sort_order);
        return;
    }
    Qt::SortOrder order;
    // A click on the current column flips its order. On a new column, label and address start
    // ascending, the others descending, so the largest amounts come first.
    if (logical_index == m_sort_column) {
        order = m_sort_order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else if (logical_index == COLUMN_LABEL || logical_index == COLUMN_ADDRESS) {
        order = Qt::AscendingOrder;
    } else {
        order = Qt::DescendingOrder;
    }
    applySort(logical_index, order);
}

void CoinControlDialog::applySort(int column, Qt::SortOrder order)
{
    // The members are remembered for rebuildView, which has to order new rows the same way, and
    // for the destructor, which saves them.
    m_sort_column = column;
    m_sort_order = order;
    m_ui->treeWidget->sortItems(column, order);
    m_ui->treeWidget->header()->setSortIndicator(column, order);
}

void CoinControlDialog::buttonBoxClicked(QAbstractButton* button)
{
    // Buttons without the accept role do nothing here.
    if (m_ui->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole) done(QDialog::Accepted);
}

void CoinControlDialog::buttonSelectAllClicked()
{
    QTreeWidget* tree{m_ui->treeWidget};
    Qt::CheckState state{Qt::Checked};
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        // One row that is checked, or a group that is partly checked, turns the button into "clear
        // all". With three groups of which one has a single ticked output, everything is unticked;
        // only a wholly unticked list gets ticked.
        if (tree->topLevelItem(i)->checkState(COLUMN_CHECKBOX) != Qt::Unchecked) {
            state = Qt::Unchecked;
            break;
        }
    }
    // The disabled widget is the sign for viewItemChanged to skip its summary refresh. It does not
    // disable the items themselves, so locked rows can still be told apart.
    tree->setEnabled(false);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item{tree->topLevelItem(i)};
        if (item->checkState(COLUMN_CHECKBOX) != state) item->setCheckState(COLUMN_CHECKBOX, state);
    }
    tree->setEnabled(true);
    // Clears the selection as a whole rather than relying on the row signals alone, so that an
    // input selected without a row in this tree does not stay behind.
    if (state == Qt::Unchecked) m_coin_control.ClearSelection();
    refreshSummary();
}

void CoinControlDialog::updateLabelLocked()
{
    if (!hasModels()) return;
    std::vector<COutPoint> locked;
    m_model->wallet().listLockedOutputs(locked);
    if (!locked.empty()) {
        m_ui->labelLocked->setText(tr("(%1 locked)").arg(locked.size()));
        m_ui->labelLocked->setVisible(true);
    } else {
        // With nothing locked the label is hidden and its old text left in place, since it is set
        // anew before the label is shown again.
        m_ui->labelLocked->setVisible(false);
    }
}

void CoinControlDialog::updateFontForMoney()
{
    if (!m_model || !m_model->optionsModel()) return;
    refreshSummary();
    const QFont font{m_model->optionsModel()->moneyFontForUnit(m_model->optionsModel()->getDisplayUnit())};
    // Setting a font raises itemChanged for the amount column, which viewItemChanged passes over,
    // so this walk does not touch the selection.
    ForEachRow(m_ui->treeWidget, [&](QTreeWidgetItem* item) { item->setFont(COLUMN_AMOUNT, font); });
}

void CoinControlDialog::changeEvent(QEvent* event)
{
    // The form may not be built yet when the first events arrive during construction.
    if (event->type() == QEvent::PaletteChange && m_ui->treeWidget && hasModels()) rebuildView();
    QDialog::changeEvent(event);
}

void CoinControlDialog::rebuildView()
{
    if (!hasModels()) return;
    QTreeWidget* tree{m_ui->treeWidget};
    const bool tree_mode{m_ui->radioTreeMode->isChecked()};
    // clear() deletes the row items, so a pointer kept past this point would dangle.
    m_context_row = nullptr; // it goes with the rows
    tree->clear();
    // Stays disabled until the last line, so that row changes raised while the tree fills do not
    // refresh the summary one by one.
    tree->setEnabled(false);
    tree->setAlternatingRowColors(!tree_mode);

    const Qt::ItemFlags output_flags{Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable};
    // Automatic tristate makes a group's check state follow its children and passes a tick on the
    // group down to them.
    const Qt::ItemFlags group_flags{output_flags | Qt::ItemIsAutoTristate};
    const VessaroUnit unit{m_model->optionsModel()->getDisplayUnit()};
    AddressTableModel* book{m_model->addressTableModel()};
    interfaces::Wallet& wallet{m_model->wallet()};
    tzset(); // once for all rows, see LocalWallClock
    const QFont money_font{m_model->optionsModel()->moneyFontForUnit(unit)};
    QIcon lock_icon; // drawn when the first locked output comes up
    // Rows sorted by a numeric column are put in order before they join the tree.
    const bool presort{CCoinControlWidgetItem::SortsByNumber(m_sort_column)};

    // Rows are filled before they join the tree: an item outside a tree sends no change signals
    // and triggers no re-sorting, which keeps filling large wallets linear.
    QList<QTreeWidgetItem*> top_rows;
    for (const auto& [group_dest, coins] : wallet.listCoinsByAddress()) {
        const QString group_address{QString::fromStdString(DestinationToAddress(group_dest))};
        // Most outputs pay to their group's own script: they reuse its address and label.
        const CScript group_script{DestinationToScript(group_dest)};
        QString group_label{book->lookupLabel(group_address)};
        if (group_label.isEmpty()) group_label = tr("(no label)");

        CCoinControlWidgetItem* group_row{nullptr};
        if (tree_mode) {
            group_row = new CCoinControlWidgetItem();
            top_rows.append(group_row);
            group_row->setFlags(group_flags);
            group_row->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
            group_row->setText(COLUMN_LABEL, group_label);
            group_row->setText(COLUMN_ADDRESS, group_address);
        }

        CAmount group_sum{0};
        bool group_in_range{true};
        QList<QTreeWidgetItem*> group_outputs;
        int group_count{0};
        for (const auto& [outpoint, view] : coins) {
            ++group_count;
            // After the first sum that leaves the money range no more is added, and the group
            // stays marked as having no valid total.
            if (group_in_range) group_in_range = AddMoney(group_sum, view.output.nValue);
            auto* row{new CCoinControlWidgetItem()};
            row->setFlags(output_flags);
            row->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);

            QString address;
            if (view.output.scriptPubKey == group_script) {
                address = group_address;
            } else if (OutputDestination dest; ScriptToDestination(view.output.scriptPubKey, dest)) {
                address = QString::fromStdString(DestinationToAddress(dest));
            }
            // In tree mode the group row already shows this address, so the child leaves it blank.
            // contextRowText relies on that and falls back to the parent's text.
            if (!tree_mode || address != group_address) row->setText(COLUMN_ADDRESS, address);
            if (address != group_address) {
                row->setText(COLUMN_LABEL, tr("(change)"));
                row->setToolTip(COLUMN_LABEL, tr("change from %1 (%2)").arg(group_label, group_address));
            } else if (!tree_mode) {
                // The group's label is this very address's label (or "(no label)").
                row->setText(COLUMN_LABEL, group_label);
            }

            row->setText(COLUMN_AMOUNT, VessaroUnits::formatAmount(unit, view.output.nValue));
            // Set now, while no tree listens: the pass over all rows below then finds nothing to change.
            row->setFont(COLUMN_AMOUNT, money_font);
            // The visible text is formatted for reading, so the plain number is kept beside it for
            // sorting. Date and confirmations follow the same pattern.
            row->setData(COLUMN_AMOUNT, Qt::UserRole, QVariant(qlonglong{view.output.nValue}));
            row->setText(COLUMN_DATE, GUIUtil::FormatDateTime(LocalWallClock(view.time)));
            row->setData(COLUMN_DATE, Qt::UserRole, QVariant(qlonglong{view.time}));
            row->setText(COLUMN_CONFIRMATIONS, QString::number(view.depth));
            row->setData(COLUMN_CONFIRMATIONS, Qt::UserRole, QVariant(qlonglong{view.depth}));
            row->setData(COLUMN_ADDRESS, Qt::UserRole, QString::fromStdString(outpoint.hash.GetHex()));
            row->setData(COLUMN_ADDRESS, Qt::UserRole + 1, QVariant(outpoint.n));

            if (wallet.isOutputLocked(outpoint)) {
                // Deselected before the selection is read below, so a locked output does not come
                // up ticked even if it was picked earlier.
                m_coin_control.DeselectInput(outpoint);
                row->setDisabled(true);
                if (lock_icon.isNull()) lock_icon = LockIcon(m_platform_style);
                row->setIcon(COLUMN_CHECKBOX, lock_icon);
            }
            // Restores the ticks from the coin control object, which outlives the rows. The row is
            // in no tree yet, so this does not come back through viewItemChanged.
            if (m_coin_control.IsInputSelected(outpoint)) row->setCheckState(COLUMN_CHECKBOX, Qt::Checked);

            (group_row ? group_outputs : top_rows).append(row);
        }
        if (group_row) {
            if (presort) SortByNumber(group_outputs, m_sort_column, m_sort_order);
            // The children are ordered before they are added, and from here on the group row owns
            // them.
            group_row->addChildren(group_outputs);
            group_row->setText(COLUMN_CHECKBOX, QStringLiteral("(%1)").arg(group_count));
            if (group_in_range) {
                group_row->setText(COLUMN_AMOUNT, VessaroUnits::formatAmount(unit, group_sum));
            } else {
                // A damaged wallet file's outputs may sum past the money range: no total is shown,
                // and the group sorts above every group that has one.
                group_row->setText(COLUMN_AMOUNT, tr("invalid"));
                group_row->setToolTip(COLUMN_AMOUNT, tr("The total amount is out of the valid range."));
            }
            // One above the largest valid amount, so in descending order a group without a total
            // comes first.
            group_row->setData(COLUMN_AMOUNT, Qt::UserRole, QVariant(qlonglong{group_in_range ? group_sum : MAX_MONEY + 1}));
            group_row->setFont(COLUMN_AMOUNT, money_font);
        }
    }
    if (presort) SortByNumber(top_rows, m_sort_column, m_sort_order);
    // Ownership of the top rows passes to the tree, and with them the groups' children.
    tree->addTopLevelItems(top_rows);

    if (tree_mode) {
        for (QTreeWidgetItem* row : top_rows) {
            // Expansion is a state of the view, so it has to wait until the rows are in the tree.
            // Only partly picked groups open; fully ticked or unticked ones stay closed.
            if (row->checkState(COLUMN_CHECKBOX) == Qt::PartiallyChecked) row->setExpanded(true);
        }
    }

    // The rows already carry the money font, so of updateFontForMoney only the summary is left.
    refreshSummary();
    if (presort) {
        // The rows already stand in the right order, so only the header's arrow is set. Text
        // columns were not ordered beforehand and need the tree's own sort in the other branch.
        tree->header()->setSortIndicator(m_sort_column, m_sort_order);
    } else {
        applySort(m_sort_column, m_sort_order);
    }
    tree->setEnabled(true);
}
