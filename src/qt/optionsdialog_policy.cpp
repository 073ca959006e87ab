// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The options dialog's node policy widgets: built in code on the Wallet and Network tabs and on
// the Mempool, Spam filtering and Mining tabs, with the rules that keep related limits consistent.

#include <qt/optionsdialog.h>

#include <consensus/amount.h>
#include <node/mempool_args.h>
#include <qt/optionsdialogform.h>
#include <qt/optionsmodel.h>
#include <qt/qvaluecombobox.h>
#include <qt/vessaroamountfield.h>

#include <QBoxLayout>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// Serves as the upper bound for number boxes that have no tighter limit of their own, since
// QSpinBox holds its value and range as int.
constexpr int MAX_INT{std::numeric_limits<int>::max()};
constexpr const char* PRODUCT_NAME{"Vessaro Tolvy Zund"};
// Names a dynamic property on the mempool size and descendant size boxes that holds the last
// accepted value, which is put back when the user cancels a change. It has to be set before the
// first refusal: an unset property reads as 0, which the boxes' range raises to 1.
constexpr const char* PREVIOUS_VALUE{"pv"};
// Descendants may use this many bytes of every megabyte of the pool (25 kB per MB).
constexpr int64_t POOL_BYTES_PER_DESCENDANT_BYTE{40000};

// The range also binds values set from code: QSpinBox pulls anything outside it to the nearest
// bound without reporting it. The parent owns the box, as with the other helpers here, so callers
// keep plain pointers and delete nothing.
QSpinBox* IntBox(QWidget* parent, int minimum, int maximum)
{
    auto* box{new QSpinBox(parent)};
    box->setRange(minimum, maximum);
    return box;
}

QCheckBox* CheckBox(QWidget* parent, const QString& text, const QString& tool_tip = {})
{
    auto* box{new QCheckBox(text, parent)};
    box->setToolTip(tool_tip);
    return box;
}

// Bounds the field to valid money amounts. A row whose quantity is not an amount of money has to
// replace the maximum afterwards, as the coin age row does.
VessaroAmountField* AmountField(QWidget* parent)
{
    auto* field{new VessaroAmountField(parent)};
    field->setMinimum(0);
    field->setMaximum(MAX_MONEY);
    return field;
}

// Each pair is the text shown and the data stored. SelectValue searches the data and
// writePolicyWidgets writes it back, so the text can be reworded freely, while changed data no
// longer matches values already stored.
QValueComboBox* ValueBox(QWidget* parent, const std::initializer_list<std::pair<const char*, const char*>>& items)
{
    auto* box{new QValueComboBox(parent)};
    for (const auto& [text, data] : items) box->addItem(QString::fromUtf8(text), QString::fromLatin1(data));
    return box;
}

/** The width of a check box's indicator: rows indented by it line up with the box's text. */
int CheckBoxIndent(const QCheckBox* box)
{
    // The indicator's size depends on the style and on the widget's state and font, so the option
    // is filled from the box itself before the style is asked.
    QStyleOptionButton option;
    option.initFrom(box);
    return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).width();
}

// The spacer can grow vertically and so takes the spare height of the page; without it the rows
// would spread out over the whole tab.
void AddEndSpacer(QVBoxLayout* layout) { layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding)); }

/** Selects the item holding the value, appending one for a value none holds. */
void SelectValue(QValueComboBox* box, const QVariant& value)
{
    // The comparison is on the whole string, so a setting that lists the same words in another
    // order counts as unknown. With "fee,optin" among the items, a stored "optin,fee" gets an
    // entry of its own showing the raw text, and saving the dialog writes it back unchanged
    // instead of replacing it with some other choice.
    int index{box->findData(value, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)};
    if (index < 0) {
        box->addItem(value.toString(), value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

/** A question whose only accepting answer is Apply. */
bool ConfirmChange(QWidget* parent, const QString& text)
{
    // Closing the box or pressing Escape counts as Cancel, so a dismissed question leaves the
    // caller on its restoring path.
    return QMessageBox::question(parent, OptionsDialog::tr("Confirm change"), text, QMessageBox::Apply | QMessageBox::Cancel,
                                 QMessageBox::NoButton) == QMessageBox::Apply;
}

} // namespace

// The index of the window tab is looked up on each call because every insertion moves it one place
// to the right. Pages therefore end up in the order of the calls, all before the window tab, and
// the tab widget takes ownership of them.
void OptionsDialog::insertTab(QWidget* page, const QString& title)
{
    m_ui->tabWidget->insertTab(m_ui->tabWidget->indexOf(m_ui->tabWindow), page, title);
}

// Pairs each widget with the model row it edits, reading the member pointers at the time of the
// call, so it is usable only once the builders have run. Replacement, TRUC, ephemeral and dynamic
// dust settings are absent because loadPolicyWidgets and writePolicyWidgets carry them by hand. A
// new setting belongs in one place or the other.
std::vector<std::pair<QWidget*, int>> OptionsDialog::policyMappings() const
{
    return {
        {m_wallet_rbf, OptionsModel::WalletRbf},
        {m_map_port_upnp, OptionsModel::MapPortUpnp},
        {m_extra_txn, OptionsModel::BlockReconstructionExtraTxn},
        {m_extra_txn_size, OptionsModel::BlockReconstructionExtraTxnSize},
        {m_max_orphan_tx, OptionsModel::MaxOrphanTx},
        {m_max_mempool, OptionsModel::MaxMempool},
        {m_incremental_relay_fee, OptionsModel::IncrementalRelayFee},
        {m_mempool_expiry, OptionsModel::MempoolExpiry},
        {m_reject_spk_reuse, OptionsModel::RejectSpkReuse},
        {m_reject_unknown_scripts, OptionsModel::RejectUnknownScripts},
        {m_reject_unknown_witness, OptionsModel::RejectUnknownWitness},
        {m_reject_parasites, OptionsModel::RejectParasites},
        {m_reject_tokens, OptionsModel::RejectTokens},
        {m_subdust_fee_penalty, OptionsModel::SubDustFeePenalty},
        {m_min_relay_fee, OptionsModel::MinRelayTxFee},
        {m_min_relay_coin_blocks, OptionsModel::MinRelayCoinBlocks},
        {m_min_relay_maturity, OptionsModel::MinRelayMaturity},
        {m_bytes_per_sigop, OptionsModel::BytesPerSigop},
        {m_bytes_per_sigop_strict, OptionsModel::BytesPerSigopStrict},
        {m_limit_ancestor_count, OptionsModel::LimitAncestorCount},
        {m_limit_ancestor_size, OptionsModel::LimitAncestorSize},
        {m_limit_descendant_count, OptionsModel::LimitDescendantCount},
        {m_limit_descendant_size, OptionsModel::LimitDescendantSize},
        {m_reject_bare_pubkey, OptionsModel::RejectBarePubkey},
        {m_reject_bare_multisig, OptionsModel::RejectBareMultisig},
        {m_reject_bare_anchor, OptionsModel::RejectBareAnchor},
        {m_reject_bare_datacarrier, OptionsModel::RejectBareDatacarrier},
        {m_max_script_size, OptionsModel::MaxScriptSize},
        {m_max_tx_legacy_sigops, OptionsModel::MaxTxLegacySigops},
        {m_datacarrier_cost, OptionsModel::DatacarrierCost},
        {m_datacarrier_size, OptionsModel::DatacarrierSize},
        {m_reject_nonstd_datacarrier, OptionsModel::RejectNonStdDatacarrier},
        {m_dust_relay_fee, OptionsModel::DustRelayFee},
        {m_block_min_tx_fee, OptionsModel::BlockMinTxFee},
        {m_block_max_size, OptionsModel::BlockMaxSize},
        {m_block_priority_size, OptionsModel::BlockPrioritySize},
        {m_block_max_weight, OptionsModel::BlockMaxWeight},
    };
}

// Needs the form's widgets to exist already. The order of the builders fixes the order of the new
// tabs. Some handlers reach across tabs: the incremental fee on the Mempool tab adjusts the
// minimum relay fee, created later with the Spam filtering tab. No value may therefore be changed
// from code until all the builders are done.
void OptionsDialog::buildPolicyWidgets()
{
    Ui_OptionsDialog& ui{*m_ui};
    m_wallet_rbf = CheckBox(ui.tabWallet, tr("Request Replace-By-Fee"),
                            tr("Indicates that the sender may wish to replace this transaction with a new one paying higher fees (prior to being confirmed). Can be overridden per send."));
    ui.verticalLayout_Wallet->insertWidget(0, m_wallet_rbf);
    buildNetworkRows();
    buildMempoolTab();
    buildSpamFilteringTab();
    buildMiningTab();
    // Named after their node settings, so that the widgets can be found by name like the form's.
    for (const auto& [widget, row] : policyMappings()) widget->setObjectName(QString::fromStdString(NodeSettingName(row)));
    // These widgets have no entry in policyMappings, so the loop above does not reach them. One
    // setting can be spread over several widgets here, as with dynamic dust, so the extra ones get
    // a suffix to keep the names distinct.
    const std::pair<QWidget*, const char*> by_hand[] = {
        {m_mempool_replacement, "mempoolreplacement"}, {m_mempool_truc, "mempooltruc"}, {m_permit_ephemeral, "permitephemeral"},
        {m_dust_dynamic, "dustdynamic"}, {m_dust_dynamic_multiplier, "dustdynamic_multiplier"},
        {m_dust_dynamic_target, "dustdynamic_target"}, {m_dust_dynamic_target_blocks, "dustdynamic_target_blocks"},
        {m_dust_dynamic_mempool, "dustdynamic_mempool"}, {m_dust_dynamic_mempool_kvb, "dustdynamic_mempool_kvb"},
    };
    for (const auto& [widget, name] : by_hand) widget->setObjectName(QString::fromLatin1(name));
}

void OptionsDialog::buildNetworkRows()
{
    Ui_OptionsDialog& ui{*m_ui};
    QVBoxLayout* layout{ui.verticalLayout_Network};
    // The form ends this tab with a spacer. It is taken out so that the new rows can be appended
    // after the last real entry, and it goes back at the end of this method. Until then the layout
    // does not own it, so an early return in between would leak it.
    QLayoutItem* spacer{layout->takeAt(layout->count() - 1)};

    m_rows.setCursor(ui.allowIncoming);
    layout->removeWidget(ui.mapPortNatpmp);
    // The index is read after the NAT-PMP box has left the layout, because removing an item shifts
    // those behind it. Both port mapping rows are given this same index, so the UPnP row, added
    // second, lands above the NAT-PMP row.
    const int position{layout->indexOf(ui.connectSocks)};
    const int indent{CheckBoxIndent(ui.allowIncoming)};
    m_rows.CreateOptionUI(layout, QStringLiteral("%1"), {ui.mapPortNatpmp}, {.insert_at = position, .indent = indent});
    m_map_port_upnp = CheckBox(ui.tabNetwork, tr("Automatically configure router(s) that support &UPnP"),
                               tr("Automatically open the Vessaro client port on the router. This only works when your router supports UPnP and it is enabled."));
    m_rows.CreateOptionUI(layout, QStringLiteral("%1"), {m_map_port_upnp}, {.insert_at = position, .indent = indent});
    // Port mapping is of use only while incoming connections are allowed, so both boxes follow
    // that one. Disabling them keeps their check marks, and allowing connections again brings back
    // the earlier choice.
    connect(ui.allowIncoming, &QCheckBox::toggled, m_map_port_upnp, &QWidget::setEnabled);
    connect(ui.allowIncoming, &QCheckBox::toggled, ui.mapPortNatpmp, &QWidget::setEnabled);
    // The toggled signal fires only on a change, so the state at the time of building has to be
    // applied once by hand.
    m_map_port_upnp->setEnabled(ui.allowIncoming->isChecked());
    ui.mapPortNatpmp->setEnabled(ui.allowIncoming->isChecked());

    // The last item must hold a widget, because widget() gives null for a spacer or a nested
    // layout. This is one more reason for the spacer to be out of the layout at this point.
    m_rows.setCursor(layout->itemAt(layout->count() - 1)->widget());
    m_extra_txn = IntBox(ui.tabNetwork, 0, MAX_INT);
    m_rows.CreateOptionUI(layout, m_extra_txn, tr("Keep at most %s extra transactions in memory for compact block reconstruction"));
    // The upper bound is far beyond what an int can hold, so a double box with no decimals stands
    // in for an integer box. Whole numbers of this size are still exact in a double.
    m_extra_txn_size = new QDoubleSpinBox(ui.tabNetwork);
    m_extra_txn_size->setDecimals(0);
    m_extra_txn_size->setRange(0, 18446744073709.0);
    m_rows.CreateOptionUI(layout, m_extra_txn_size, tr("Limit extra transactions for compact block reconstruction to %s MB"));

    layout->addItem(spacer);
    // The Mempool tab is built next and its rows carry on the tab chain from the cursor, so it is
    // moved off the rows just added and onto the form's own box.
    m_rows.setCursor(ui.peerbloomfilters);
}

void OptionsDialog::buildMempoolTab()
{
    // The page joins the dialog first: the focus chain links only widgets of one window.
    auto* page{new QWidget};
    insertTab(page, tr("Mem&pool"));
    auto* layout{new QVBoxLayout(page)};

    // The middle and last choices differ only in the sign before "optin": with the hyphen,
    // replacement no longer depends on the transaction having opted in.
    m_mempool_replacement = ValueBox(page, {{"never", "never"},
                                            {"with a higher mining fee, and opt-in", "fee,optin"},
                                            {"with a higher mining fee (no opt-out)", "fee,-optin"}});
    m_rows.CreateOptionUI(layout, m_mempool_replacement, tr("Transaction &replacement: %s"));

    m_incremental_relay_fee = AmountField(page);
    connect(m_incremental_relay_fee, &VessaroAmountField::valueChanged, this, &OptionsDialog::incrementalrelayfee_changed);
    m_rows.CreateOptionUI(layout, m_incremental_relay_fee,
                          tr("Require transaction fees to be at least %s per kvB higher than transactions they are replacing."));

    m_reject_spk_reuse = CheckBox(page, tr("Disallow most address reuse"),
                                  tr("With this option enabled, your memory pool will only allow each unique payment destination to be used once, effectively deprioritising address reuse. Address reuse is not technically supported, and harms the privacy of all Vessaro users. It also has limited real-world utility, and has been known to be common with spam."));
    layout->addWidget(m_reject_spk_reuse);
    m_rows.appendToTabChain(m_reject_spk_reuse);

    m_mempool_truc = ValueBox(page, {{"do not relay or mine at all", "reject"},
                                     {"handle the same as other transactions", "accept"},
                                     {"impose stricter limits requested", "enforce"}});
    m_mempool_truc->setToolTip(tr("Some transactions signal a request to limit both themselves and other related transactions to more restrictive expectations. Specifically, this would disallow more than 1 unconfirmed predecessor or spending transaction, as well as smaller size limits (see BIP 431 for details), regardless of what policy you have configured."));
    m_rows.CreateOptionUI(layout, m_mempool_truc, tr("Transactions requesting more restrictive policy limits (TRUC): %s"));

    m_max_orphan_tx = IntBox(page, 0, MAX_INT);
    m_rows.CreateOptionUI(layout, m_max_orphan_tx, tr("Keep at most %s unconnected transactions in memory"));
    m_max_mempool = IntBox(page, 1, MAX_INT);
    // Uses editingFinished and not valueChanged because the handler may ask a question. Typing 300
    // passes through 3 and 30, and each of those could otherwise bring up a prompt about the
    // descendant limit. The signal also stays silent when code sets the value, so loading settings
    // asks nothing.
    connect(m_max_mempool, &QSpinBox::editingFinished, this, &OptionsDialog::poolSizeEdited);
    m_rows.CreateOptionUI(layout, m_max_mempool, tr("Keep the transaction memory pool below %s MB"));
    m_mempool_expiry = IntBox(page, 1, MAX_INT);
    m_rows.CreateOptionUI(layout, m_mempool_expiry, tr("Do not keep transactions in memory more than %s hours"));

    AddEndSpacer(layout);
}

void OptionsDialog::buildSpamFilteringTab()
{
    auto* content{new QWidget};
    // The tab holds the scroll area wrapped around the content, while the widgets below take the
    // content itself as their parent. This tab has far more rows than the others and would
    // otherwise force the dialog to grow to their full height.
    insertTab(ModScrollArea::forWidget(content), tr("Spam &filtering"));
    auto* layout{new QVBoxLayout(content)};
    // Adds a check box that forms a row by itself. It goes straight into the layout and bypasses
    // CreateOptionUI, so it has to be appended to the tab chain here, or keyboard focus would not
    // visit it in the order shown.
    const auto direct = [&](const QString& text, const QString& tool_tip) {
        QCheckBox* box{CheckBox(content, text, tool_tip)};
        layout->addWidget(box);
        m_rows.appendToTabChain(box);
        return box;
    };
    // Returns the widget with its own type, so that a tooltip can be set inside the assignment to
    // a typed member.
    const auto with_tip = [](auto* widget, const QString& tool_tip) {
        widget->setToolTip(tool_tip);
        return widget;
    };

    m_reject_unknown_scripts = direct(tr("Ignore unrecognised receiver scripts"),
                                      tr("With this option enabled, unrecognised receiver (\"pubkey\") scripts will be ignored. Unrecognisable scripts could be used to bypass further spam filters. If your software is outdated, they may also be used to trick you into thinking you were sent vessaros that will never confirm."));
    // Only the user's toggling: loading the stored value leaves the dependent filters as they are.
    connect(m_reject_unknown_scripts, &QCheckBox::clicked, this, &OptionsDialog::rejectUnknownScriptsToggled);
    m_reject_unknown_witness = direct(tr("Reject unknown witness script versions"),
                                      tr("Some attempts to spam Vessaro intentionally use undefined witness script formats reserved for future use. By enabling this option, your node will reject transactions using these undefined/future versions. Note that if you send to many addresses in a single transaction, the entire transaction may be rejected if any single one of them attempts to use an undefined format."));
    m_reject_parasites = direct(tr("Reject parasite transactions"),
                                tr("With this option enabled, transactions related to parasitic overlay protocols will be ignored. Parasites are transactions using Vessaro as a technical infrastructure to animate other protocols, unrelated to ordinary money transfers."));
    m_reject_tokens = direct(tr("Ignore transactions involving non-vessaro token/asset overlay protocols"),
                             tr("With this option enabled, transactions involving non-vessaro tokens/assets will not be relayed or mined by your node. Due to not having value, and some technical design flaws, token mints and transfers are often spammy and can bog down the network."));
    m_subdust_fee_penalty = direct(tr("Penalize effective fee for sub-dust outputs"),
                                   tr("For each output below the dust threshold, reduce the transaction's effective fee by the difference between the dust threshold and the output value. This makes transactions creating dust outputs require higher fees to be relayed and mined."));

    m_min_relay_fee = AmountField(content);
    m_rows.CreateOptionUI(layout, m_min_relay_fee, tr("Ignore transactions offering miners less than %s per kvB in transaction fees."));
    m_min_relay_coin_blocks = with_tip(AmountField(content), tr("This effectively acts as a rate limit. When vessaros are spent, they reset to zero \"coinblocks\" (aka coin age) and slowly build up more coinblocks based on their value each block afterward. Small coins take longer than large amounts."));
    // Coin age is an amount multiplied by a number of blocks and can exceed the total money
    // supply, so the limit set by AmountField is lifted to the largest 64-bit value.
    m_min_relay_coin_blocks->setMaximum(std::numeric_limits<int64_t>::max());
    m_rows.CreateOptionUI(layout, m_min_relay_coin_blocks, tr("Delay accepting transactions spending coins that have been at rest less than %s per block."));
    m_min_relay_maturity = with_tip(IntBox(content, 0, MAX_INT), tr("This effectively acts as a rate limit. When vessaros are spent, they reset to zero blocks and slowly mature each block afterward, regardless of their value."));
    m_rows.CreateOptionUI(layout, m_min_relay_maturity, tr("Delay accepting transactions spending coins that have been at rest fewer than %s blocks."));
    m_bytes_per_sigop = IntBox(content, 1, MAX_INT);
    m_rows.CreateOptionUI(layout, m_bytes_per_sigop, tr("Treat each consensus-counted sigop as at least %s bytes."));
    m_bytes_per_sigop_strict = IntBox(content, 1, MAX_INT);
    m_rows.CreateOptionUI(layout, m_bytes_per_sigop_strict, tr("Ignore transactions with fewer than %s bytes per potentially-executed sigop."));
    m_limit_ancestor_count = IntBox(content, 1, MAX_INT);
    m_rows.CreateOptionUI(layout, m_limit_ancestor_count, tr("Ignore transactions with %s or more unconfirmed ancestors."));
    m_limit_ancestor_size = IntBox(content, 1, MAX_INT);
    m_rows.CreateOptionUI(layout, m_limit_ancestor_size, tr("Ignore transactions whose size with all unconfirmed ancestors exceeds %s kilobytes."));
    m_limit_descendant_count = IntBox(content, 1, MAX_INT);
    m_rows.CreateOptionUI(layout, m_limit_descendant_count, tr("Ignore transactions if any ancestor would have %s or more unconfirmed descendants."));
    m_limit_descendant_size = IntBox(content, 1, MAX_INT);
    // The counterpart of the mempool size connection, and on editingFinished for the same reason:
    // this handler may also ask a question.
    connect(m_limit_descendant_size, &QSpinBox::editingFinished, this, &OptionsDialog::descendantSizeEdited);
    m_rows.CreateOptionUI(layout, m_limit_descendant_size, tr("Ignore transactions if any ancestor would have more than %s kilobytes of unconfirmed descendants."));

    m_reject_bare_pubkey = direct(tr("Ignore bare/exposed public keys (pay-to-IP)"),
                                  tr("Spam is sometimes disguised to appear as if it is a deprecated pay-to-IP (bare pubkey) transaction, where the \"key\" is actually arbitrary data (not a real key) instead. Support for pay-to-IP was only ever supported by Quintar's early Vessaro wallet, which has been abandoned since 2011."));
    m_reject_bare_multisig = direct(tr("Ignore bare/exposed \"multisig\" scripts"),
                                    tr("Spam is sometimes disguised to appear as if it is an old-style N-of-M multi-party transaction, where most of the keys are really bogus. At the same time, legitimate multi-party transactions typically have always used P2SH format (which is not filtered by this option), which is more secure."));

    // Each data string spells out all three flags, with a hyphen marking one that is off.
    // "zero-value send-only" is "-anchor,send,-dust": a send output is accepted, an anchor is not,
    // and the value may not be dust. Keeping the words in this order matters, since stored strings
    // are compared exactly.
    m_permit_ephemeral = with_tip(ValueBox(content, {{"(no exception allowed)", "reject"},
                                                     {"anchor (recommended)", "anchor,-send,-dust"},
                                                     {"zero-value anchor/send", "anchor,send,-dust"},
                                                     {"zero-value send-only", "-anchor,send,-dust"},
                                                     {"dust send", "-anchor,send,dust"},
                                                     {"dust", "anchor,send,dust"},
                                                     {"dust anchor", "anchor,-send,dust"}}),
                                  tr("For some smart contracts, it is impractical to increase the fee after the transaction is created. For this reason, they may use zero-value \"anchors\" to chain two transactions together, the subsequent transaction simply covering the fee for both. Ordinarily, these anchors might be rejected as dust, so it may make sense to make an exception when they are sent together. Variants of this can however be abused for anti-fungibility attacks and possibly spam."));
    m_rows.CreateOptionUI(layout, m_permit_ephemeral, tr("Allow transactions to have at most one ephemeral %s output"));
    m_reject_bare_anchor = direct(tr("Reject transactions that only have an anchor"),
                                  tr("Anchors are a way to allow fee-bumping smart contract transactions long after they have been created. With this option set, your node will refuse to relay or mine transactions that have only an anchor but no real sends."));
    m_max_script_size = with_tip(IntBox(content, 0, MAX_INT), tr("There may be rare smart contracts that require a large amount of code, but more often a larger code segment is actually just spam finding new ways to try to evade filtering. 1650 bytes is sometimes considered the high end of what might be normal, usually for N-of-20 multisig."));
    m_rows.CreateOptionUI(layout, m_max_script_size, tr("Ignore transactions with smart contract code larger than %s bytes."));
    m_max_tx_legacy_sigops = with_tip(IntBox(content, 1, 1000000), tr("Each signature operation in scripts to spend pre-segwit coins require calculations to be performed on the entire transaction. These \"legacy sigops\" can add up quickly, and there is typically only one per coin spent."));
    m_rows.CreateOptionUI(layout, m_max_tx_legacy_sigops, tr("Ignore transactions with more than %s \"legacy\" signature operations."));
    m_datacarrier_size = with_tip(IntBox(content, 0, MAX_INT), tr("While Vessaro itself does not support attaching arbitrary data to transactions, despite that various methods for disguising it have been devised over the years. Since it is sometimes impractical to detect small spam disguised as ordinary transactions, it is sometimes considered beneficial to tolerate certain kinds of less harmful data attachments."));
    m_rows.CreateOptionUI(layout, m_datacarrier_size, tr("Ignore transactions with additional data larger than %s bytes."));
    m_datacarrier_cost = with_tip(new QDoubleSpinBox(content), tr("As an alternative to, or in addition to, limiting the size of disguised data, you can also configure how it is accounted for in comparison to legitimate transaction data. For example, 1 vbyte per actual byte would count it as equivalent to ordinary transaction data; 0.25 vB/B would allow it to benefit from the so-called \"segwit discount\"; or 2 vB/B would establish a bias toward legitimate transactions."));
    m_datacarrier_cost->setDecimals(2);
    m_datacarrier_cost->setSingleStep(0.25);
    // The minimum is one quarter, the same as the step, so the arrows move from one storable value
    // to the next. It also means that rounding down to a quarter can never reach zero.
    m_datacarrier_cost->setRange(0.25, 4000000);
    connect(m_datacarrier_cost, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double value) {
        // Only whole quarters can be stored: anything in between is cut down to the quarter below.
        const double quarters{value * 4};
        // Typing 0.30 gives 1.2 quarters, cut to 1, and the box shows 0.25. Typing 1.75 gives
        // exactly 7 and is left alone. The comparison below can be exact because quarters have an
        // exact binary form.
        const double whole{std::floor(quarters)};
        // Setting the value emits valueChanged again and runs this handler a second time. That run
        // finds a whole number of quarters and sets nothing, which ends the recursion.
        if (whole != quarters) m_datacarrier_cost->setValue(whole / 4);
    });
    m_rows.CreateOptionUI(layout, m_datacarrier_cost, tr("Weigh embedded data as %s virtual bytes per actual byte."));
    m_reject_nonstd_datacarrier = direct(tr("Ignore data embedded with non-standard formats"),
                                         tr("Some attempts to spam Vessaro intentionally use non-standard formats in an attempt to bypass the datacarrier limits. Without this option, %1 will attempt to detect these and enforce the intended limits. By enabling this option, your node will ignore these transactions entirely (when detected) even if they fall within the configured limits otherwise.").arg(PRODUCT_NAME));
    m_dust_relay_fee = AmountField(content);
    m_rows.CreateOptionUI(layout, m_dust_relay_fee, tr("Ignore transactions with values that would cost more to spend at a fee rate of %s per kvB (\"dust\")."));
    m_reject_bare_datacarrier = direct(tr("Reject \"transactions\" that are only arbitrary data"),
                                       tr("With this option set, arbitrary data will only be permitted as defined above in addition to an otherwise-valid transaction. If there are no real recipients, the transaction will be rejected no matter how little data it includes."));

    // The box has no text of its own, since the row's sentence is laid out around it by the
    // placeholders.
    m_dust_dynamic = new QCheckBox(content);
    m_dust_dynamic_multiplier = new QDoubleSpinBox(content);
    m_dust_dynamic_multiplier->setDecimals(3);
    m_dust_dynamic_multiplier->setSingleStep(1);
    // Three decimals match the unit of the parsed setting, whose multiplier loadPolicyWidgets
    // divides by 1000. A smaller step could not be stored, and a coarser box would round a stored
    // value on loading.
    m_dust_dynamic_multiplier->setRange(0.001, 65);
    // This and the two starting values below are what the user sees when dynamic dust is stored as
    // off, because loadPolicyWidgets then only clears the check box and leaves the other fields as
    // they are.
    m_dust_dynamic_multiplier->setValue(3);
    m_rows.CreateOptionUI(layout, tr("%1 Automatically adjust the dust limit upward to %2 times:"), {m_dust_dynamic, m_dust_dynamic_multiplier});
    const int indent{CheckBoxIndent(m_ui->allowIncoming)};
    m_dust_dynamic_target = new QRadioButton(content);
    m_dust_dynamic_target_blocks = IntBox(content, 2, 1008);
    m_dust_dynamic_target_blocks->setValue(1008);
    m_rows.CreateOptionUI(layout, tr("%1 fee estimate for %2 blocks."), {m_dust_dynamic_target, m_dust_dynamic_target_blocks}, {.indent = indent});
    // Qt makes radio buttons exclusive among those that share a parent, so this one is created
    // with the same parent as the target button. Otherwise both could be checked, and
    // writePolicyWidgets would then always take the target.
    m_dust_dynamic_mempool = new QRadioButton(content);
    m_dust_dynamic_mempool_kvb = IntBox(content, 1, MAX_INT);
    m_dust_dynamic_mempool_kvb->setValue(3024000);
    m_rows.CreateOptionUI(layout, tr("%1 the lowest fee of the best known %2 kvB of unconfirmed transactions."),
                          {m_dust_dynamic_mempool, m_dust_dynamic_mempool_kvb}, {.indent = indent});
    connect(m_dust_dynamic, &QCheckBox::toggled, this, &OptionsDialog::updateDustDynamicEnabled);
    connect(m_dust_dynamic_target, &QRadioButton::toggled, m_dust_dynamic_target_blocks, &QWidget::setEnabled);
    connect(m_dust_dynamic_mempool, &QRadioButton::toggled, m_dust_dynamic_mempool_kvb, &QWidget::setEnabled);
    // Building does not emit toggled, so the starting state of the dependent controls is set by a
    // direct call.
    updateDustDynamicEnabled(m_dust_dynamic->isChecked());

    layout->addStretch(1);
}

void OptionsDialog::buildMiningTab()
{
    auto* page{new QWidget};
    insertTab(page, tr("M&ining"));
    auto* layout{new QVBoxLayout(page)};
    auto* note{new QLabel(tr("<strong>Note that mining is heavily influenced by the settings on the Mempool and Spam filtering tabs.</strong>"), page)};
    layout->addWidget(note);

    m_block_min_tx_fee = AmountField(page);
    m_rows.CreateOptionUI(layout, m_block_min_tx_fee, tr("Only mine transactions paying a fee of at least %s per kvB."));
    m_block_max_size = IntBox(page, 1, 3999);
    // The handler reads the priority and weight boxes, which are created further down, so this box
    // must keep its value until they exist. Unlike editingFinished, valueChanged also fires when
    // code sets a value, so loading runs the rules between these three boxes too.
    connect(m_block_max_size, qOverload<int>(&QSpinBox::valueChanged), this, &OptionsDialog::blockmaxsize_changed);
    m_rows.CreateOptionUI(layout, m_block_max_size, tr("Never mine a block larger than %s kB."));
    // Shares the upper bound of the block size box, so that blockmaxsize_increase can always raise
    // the block size to whatever is entered here.
    m_block_priority_size = IntBox(page, 0, m_block_max_size->maximum());
    connect(m_block_priority_size, qOverload<int>(&QSpinBox::valueChanged), this, &OptionsDialog::blockmaxsize_increase);
    m_rows.CreateOptionUI(layout, m_block_priority_size, tr("Mine first %s kB of transactions sorted by coin-age priority."));
    m_block_max_weight = IntBox(page, 1, 3996);
    connect(m_block_max_weight, qOverload<int>(&QSpinBox::valueChanged), this, &OptionsDialog::blockmaxweight_changed);
    m_rows.CreateOptionUI(layout, m_block_max_weight, tr("Never mine a block weighing more than %s kWU."));

    AddEndSpacer(layout);
}

// Fills the widgets whose stored form needs translating and which policyMappings therefore leaves
// out. The model must be set. Setting the widgets emits their signals, so the enabling rules for
// dynamic dust run during loading.
void OptionsDialog::loadPolicyWidgets()
{
    const auto read = [this](int row) { return m_model->data(m_model->index(row), Qt::EditRole); };
    SelectValue(m_mempool_replacement, read(OptionsModel::MempoolReplacement));
    SelectValue(m_mempool_truc, read(OptionsModel::MempoolTruc));
    SelectValue(m_permit_ephemeral, read(OptionsModel::PermitEphemeral));

    // The result packs the source into the sign of the position: negative is a fee estimate target
    // in blocks, positive is an amount of mempool in kvB, and zero is off. A position of -1008
    // with a multiplier of 3000 shows as 3 times the estimate for 1008 blocks. If the text does
    // not parse, the dust widgets stay as they are.
    const auto parsed{ParseDustDynamicOption(read(OptionsModel::DustDynamic).toString().toStdString(), /*max_target=*/0)};
    if (parsed) {
        const auto [position, multiplier] = *parsed;
        if (position != 0) {
            m_dust_dynamic_multiplier->setValue(multiplier / 1000.0);
            if (position < 0) {
                m_dust_dynamic_target->setChecked(true);
                m_dust_dynamic_target_blocks->setValue(-position);
            } else {
                m_dust_dynamic_mempool->setChecked(true);
                m_dust_dynamic_mempool_kvb->setValue(position);
            }
            // Checked after the radio buttons, so that updateDustDynamicEnabled finds the stored
            // source already chosen and does not fall back to the fee estimate.
            m_dust_dynamic->setChecked(true);
        } else {
            m_dust_dynamic->setChecked(false);
        }
    }
}

// Stores the settings that loadPolicyWidgets reads. A row the model refuses is appended to the
// list and writing goes on with the next, so one bad value does not hold back the others and the
// caller learns of every failure. Rows already in the list are kept.
void OptionsDialog::writePolicyWidgets(QList<int>& failed)
{
    const auto write = [&](int row, const QVariant& value) {
        if (!m_model->setData(m_model->index(row), value, Qt::EditRole)) failed.append(row);
    };
    write(OptionsModel::MempoolReplacement, m_mempool_replacement->value());
    write(OptionsModel::MempoolTruc, m_mempool_truc->value());
    write(OptionsModel::PermitEphemeral, m_permit_ephemeral->value());
    // Off is written as a word, without the source or multiplier, so those are not remembered by
    // the setting. If the option is on but neither source is chosen, nothing is written and the
    // stored value stays.
    if (!m_dust_dynamic->isChecked()) {
        write(OptionsModel::DustDynamic, QStringLiteral("off"));
    } else if (m_dust_dynamic_target->isChecked() || m_dust_dynamic_mempool->isChecked()) {
        const bool target{m_dust_dynamic_target->isChecked()};
        const int position{target ? m_dust_dynamic_target_blocks->value() : m_dust_dynamic_mempool_kvb->value()};
        // The numbered placeholders let the position be filled in first although it stands last in
        // the text.
        const QString format{target ? QStringLiteral("%2*target:%1") : QStringLiteral("%2*mempool:%1")};
        // A multiplier of 3 and a target of 1008 give "3*target:1008". The 'g' format drops
        // trailing zeros, and six significant digits are enough for the box's largest values, such
        // as 64.999. QString::arg writes a decimal point whatever the user's locale, which keeps
        // the stored text independent of the language.
        write(OptionsModel::DustDynamic, format.arg(position).arg(m_dust_dynamic_multiplier->value(), 0, 'g', 6));
    }
}

// Raises the minimum relay fee to the incremental fee when that is higher. With a minimum of 1000,
// entering 2000 moves the minimum to 2000, while going back to 500 leaves it there, since nothing
// records the earlier figure.
void OptionsDialog::incrementalrelayfee_changed()
{
    if (m_incremental_relay_fee->value() > m_min_relay_fee->value()) m_min_relay_fee->setValue(m_incremental_relay_fee->value());
}

// Fits the other two limits to a new block size. A byte weighs between one and four weight units,
// so the weight in kWU is kept between the size in kB and four times that, as far as its box's
// range allows. With a weight of 3996, entering 500 kB lowers it to 2000; with a weight of 1000,
// entering 2000 kB raises it to 2000. The priority part cannot exceed the block, so it is only
// ever lowered here.
void OptionsDialog::blockmaxsize_changed(int size)
{
    if (m_block_priority_size->value() > size) m_block_priority_size->setValue(size);
    if (m_block_max_weight->value() < size) {
        m_block_max_weight->setValue(size);
    } else if (size * 4 < m_block_max_weight->value()) {
        m_block_max_weight->setValue(size * 4);
    }
}

// The user's latest entry wins: asking for a larger priority part enlarges the block instead of
// being cut back. With a size of 300, entering 400 makes the size 400, and blockmaxsize_changed
// then brings the weight into line.
void OptionsDialog::blockmaxsize_increase(int priority_size)
{
    if (m_block_max_size->value() < priority_size) m_block_max_size->setValue(priority_size);
}

// The same rule seen from the weight. With a size of 300, a weight of 3000 raises the size to 750,
// and a weight of 200 lowers it to 200. Each handler sets the other's box, and the exchange ends
// because valueChanged is emitted only when a value really changes.
void OptionsDialog::blockmaxweight_changed(int weight)
{
    const int quarter{weight / 4};
    if (quarter > m_block_max_size->value()) {
        m_block_max_size->setValue(quarter);
    } else if (weight < m_block_max_size->value()) {
        m_block_max_size->setValue(weight);
    }
}

void OptionsDialog::poolSizeEdited()
{
    const int pool_mb{m_max_mempool->value()};
    // Works out to 25 kB of descendants per MB of pool: 100 MB allows 2500 kB. The product is
    // formed in 64 bits because the box accepts sizes whose byte count is far beyond an int.
    const int64_t limit_kb{int64_t{pool_mb} * 1'000'000 / POOL_BYTES_PER_DESCENDANT_BYTE};
    const int descendant_kb{m_limit_descendant_size->value()};
    if (descendant_kb > limit_kb) {
        const QString text{tr("Decreasing your mempool size to %1 MB requires also decreasing your unconfirmed descendants size limit to %2 kB (currently %3 kB, on the Spam filtering tab).<br><br>Do you wish to make these changes?")
                               .arg(pool_mb)
                               .arg(limit_kb)
                               .arg(descendant_kb)};
        if (!ConfirmChange(this, text)) {
            // Puts back the last accepted size. Since setValue does not emit editingFinished, this
            // does not start another check.
            m_max_mempool->setValue(m_max_mempool->property(PREVIOUS_VALUE).toInt());
            return;
        }
        // The cast cannot overflow: this branch is reached only when the limit is below the
        // descendant size, which is itself an int.
        m_limit_descendant_size->setValue(int(limit_kb));
        // Changing the other box from code does not run descendantSizeEdited, so its accepted
        // value is recorded here. Otherwise a later cancelled edit there would restore a size from
        // before this change, which may be too large for the smaller pool.
        m_limit_descendant_size->setProperty(PREVIOUS_VALUE, int(limit_kb));
    }
    m_max_mempool->setProperty(PREVIOUS_VALUE, m_max_mempool->value());
}

void OptionsDialog::descendantSizeEdited()
{
    const int descendant_kb{m_limit_descendant_size->value()};
    // The inverse of the calculation in poolSizeEdited, rounded up so that the proposed pool is
    // large enough. 101 kB comes to 4.04, so 5 MB is asked for, which allows 125 kB; 4 MB would
    // allow only 100. Working in double avoids int overflow, and even the largest entry gives a
    // result that fits an int.
    const int needed_mb{int(std::ceil(descendant_kb * double(POOL_BYTES_PER_DESCENDANT_BYTE) / 1'000'000))};
    const int pool_mb{m_max_mempool->value()};
    if (needed_mb > pool_mb) {
        const QString text{tr("Increasing your descendant size limit to %1 kB requires also increasing your mempool size to %2 MB (currently %3 MB, on the Mempool tab).<br><br>Do you wish to make these changes?")
                               .arg(descendant_kb)
                               .arg(needed_mb)
                               .arg(pool_mb)};
        if (!ConfirmChange(this, text)) {
            m_limit_descendant_size->setValue(m_limit_descendant_size->property(PREVIOUS_VALUE).toInt());
            return;
        }
        m_max_mempool->setValue(needed_mb);
        // Recorded by hand for the same reason as in poolSizeEdited: the other handler does not
        // run for a value set from code.
        m_max_mempool->setProperty(PREVIOUS_VALUE, needed_mb);
    }
    m_limit_descendant_size->setProperty(PREVIOUS_VALUE, m_limit_descendant_size->value());
}

void OptionsDialog::updateDustDynamicEnabled(bool enabled)
{
    m_dust_dynamic_multiplier->setEnabled(enabled);
    setSiblingsEnabled(m_dust_dynamic_target, enabled);
    setSiblingsEnabled(m_dust_dynamic_mempool, enabled);
    // Turning the option on must leave a source chosen, or writePolicyWidgets would have nothing
    // to store. The fee estimate is the fallback, and an earlier choice of the mempool is kept.
    if (enabled && !m_dust_dynamic_mempool->isChecked()) m_dust_dynamic_target->setChecked(true);
    m_dust_dynamic_target_blocks->setEnabled(m_dust_dynamic_target->isChecked());
    m_dust_dynamic_mempool_kvb->setEnabled(m_dust_dynamic_mempool->isChecked());
}

// Makes the filters that depend on script recognition available or not. Only the enabled state
// changes: check marks and numbers stay, and writePolicyWidgets reads the widgets without regard
// to it, so a greyed-out setting is still saved with its value.
void OptionsDialog::rejectUnknownScriptsToggled(bool enabled)
{
    for (QWidget* widget : std::initializer_list<QWidget*>{m_reject_unknown_witness, m_reject_bare_pubkey, m_reject_bare_multisig,
                                                           m_reject_bare_anchor, m_reject_bare_datacarrier, m_reject_parasites,
                                                           m_reject_tokens, m_permit_ephemeral}) {
        widget->setEnabled(enabled);
    }
    // These widgets stand in rows with descriptive text around them, so the change is applied
    // across the row and the wording greys out along with the field.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_dust_relay_fee, m_max_script_size, m_max_tx_legacy_sigops, m_dust_dynamic}) {
        setSiblingsEnabled(widget, enabled);
    }
    if (enabled) {
        // The loop above has just enabled the row of the dynamic dust box, so the multiplier has
        // to be matched to that box's check mark again.
        updateDustDynamicEnabled(m_dust_dynamic->isChecked());
    } else {
        // The dust controls are turned off here directly, whatever the state of the dynamic dust
        // box, because a checked box would otherwise keep them available.
        m_dust_dynamic_multiplier->setEnabled(false);
        setSiblingsEnabled(m_dust_dynamic_target, false);
        setSiblingsEnabled(m_dust_dynamic_mempool, false);
    }
}
