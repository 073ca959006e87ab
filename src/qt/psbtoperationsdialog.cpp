// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/psbtoperationsdialog.h>

#include <common/messages.h>
#include <consensus/amount.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <node/psbt.h>
#include <psbt_signing.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/vessarounits.h>
#include <qt/walletmodel.h>
#include <streams.h>
#include <util/strencodings.h>

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextEdit>
#include <QVBoxLayout>

#include <optional>
#include <string>

namespace {
//! The maximum fee a broadcast from this dialog may pay: 0.1 VSR.
constexpr CAmount BROADCAST_MAX_FEE{10'000'000};

//! The sum of the outputs, or nothing when an amount or a partial sum leaves the money range: a
//! PSBT from outside may carry any 64-bit value, and a plain sum could overflow.
std::optional<CAmount> OutputsTotal(const CMutableTransaction& tx)
{
    // The sum is checked after each output, so it stops at the first bad amount. Outputs of 30 and
    // 12 give 42; no outputs give 0, which is a valid total and differs from an empty result.
    CAmount total{0};
    for (const CTxOut& out : tx.vout) {
        if (!AddMoney(total, out.nValue)) return std::nullopt;
    }
    return total;
}

QString AddressOf(const CTxOut& out)
{
    OutputDestination dest;
    ScriptToDestination(out.scriptPubKey, dest);
    return QString::fromStdString(DestinationToAddress(dest));
}

QByteArray Serialized(const PartiallySignedTransaction& psbt)
{
    // The length is passed explicitly because the data is binary and may hold zero bytes, and
    // QByteArray copies the bytes, so the result outlives the stream.
    DataStream stream;
    psbt.Serialize(stream);
    return QByteArray{reinterpret_cast<const char*>(stream.data()), static_cast<int>(stream.size())};
}
} // namespace

void Ui_PSBTOperationsDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty()) dialog->setObjectName("PSBTOperationsDialog");
    dialog->resize(585, 327);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(12);
    verticalLayout->setSizeConstraint(QLayout::SetDefaultConstraint);
    {
        // The margins are read back first so that only the bottom one changes and the others keep
        // the style's defaults.
        const QMargins margins{verticalLayout->contentsMargins()};
        verticalLayout->setContentsMargins(margins.left(), margins.top(), margins.right(), 12);
    }
    mainDialogLayout = new QVBoxLayout();
    mainDialogLayout->setObjectName("mainDialogLayout");
    mainDialogLayout->setSpacing(5);
    {
        const QMargins margins{mainDialogLayout->contentsMargins()};
        mainDialogLayout->setContentsMargins(margins.left(), 0, margins.right(), 0);
    }
    statusBar = new QLabel(dialog);
    statusBar->setObjectName("statusBar");
    QFont bold;
    bold.setBold(true);
    statusBar->setFont(bold);
    statusBar->setAutoFillBackground(false);
    statusBar->setStyleSheet(QString{});
    mainDialogLayout->addWidget(statusBar);
    transactionDescription = new QTextEdit(dialog);
    transactionDescription->setObjectName("transactionDescription");
    transactionDescription->setUndoRedoEnabled(false);
    transactionDescription->setReadOnly(true);
    mainDialogLayout->addWidget(transactionDescription);
    buttonRowLayout = new QHBoxLayout();
    buttonRowLayout->setObjectName("buttonRowLayout");
    buttonRowLayout->setSpacing(5);
    signTransactionButton = new QPushButton(dialog);
    signTransactionButton->setObjectName("signTransactionButton");
    signTransactionButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    QFont normal;
    normal.setBold(false);
    signTransactionButton->setFont(normal);
    signTransactionButton->setAutoDefault(true);
    signTransactionButton->setFlat(false);
    buttonRowLayout->addWidget(signTransactionButton);
    broadcastTransactionButton = new QPushButton(dialog);
    broadcastTransactionButton->setObjectName("broadcastTransactionButton");
    buttonRowLayout->addWidget(broadcastTransactionButton);
    buttonRowLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    copyToClipboardButton = new QPushButton(dialog);
    copyToClipboardButton->setObjectName("copyToClipboardButton");
    buttonRowLayout->addWidget(copyToClipboardButton);
    saveButton = new QPushButton(dialog);
    saveButton->setObjectName("saveButton");
    buttonRowLayout->addWidget(saveButton);
    closeButton = new QPushButton(dialog);
    closeButton->setObjectName("closeButton");
    buttonRowLayout->addWidget(closeButton);
    mainDialogLayout->addLayout(buttonRowLayout);
    // Both inner layouts were created without a parent; adding them here and one line up passes
    // their ownership to the enclosing layout.
    verticalLayout->addLayout(mainDialogLayout);
    retranslateUi(dialog);
    signTransactionButton->setDefault(false);
    // This matches slots by the object names set above, so it must come after the widgets exist.
    // The dialog's own slots do not follow that naming scheme and are connected in the
    // constructor.
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_PSBTOperationsDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("PSBTOperationsDialog", "PSBT Operations"));
    statusBar->setText(QString{});
    signTransactionButton->setText(QCoreApplication::translate("PSBTOperationsDialog", "Sign Tx"));
    broadcastTransactionButton->setText(QCoreApplication::translate("PSBTOperationsDialog", "Broadcast Tx"));
    copyToClipboardButton->setText(QCoreApplication::translate("PSBTOperationsDialog", "Copy to Clipboard"));
    saveButton->setText(QCoreApplication::translate("PSBTOperationsDialog", "Save…"));
    closeButton->setText(QCoreApplication::translate("PSBTOperationsDialog", "Close"));
}

// Either model may be null, and the methods test for that before using one. Both are borrowed: the
// destructor leaves them alone. Signing and broadcasting start disabled, and loadTransaction
// enables them once it has judged a transaction.
PSBTOperationsDialog::PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_form(new Ui_PSBTOperationsDialog), m_wallet_model(wallet_model), m_client_model(client_model)
{
    m_form->setupUi(this);
    connect(m_form->signTransactionButton, &QPushButton::clicked, this, &PSBTOperationsDialog::signTransaction);
    connect(m_form->broadcastTransactionButton, &QPushButton::clicked, this, &PSBTOperationsDialog::broadcastTransaction);
    connect(m_form->copyToClipboardButton, &QPushButton::clicked, this, &PSBTOperationsDialog::copyToClipboard);
    connect(m_form->saveButton, &QPushButton::clicked, this, &PSBTOperationsDialog::saveTransaction);
    connect(m_form->closeButton, &QPushButton::clicked, this, &QWidget::close);
    m_form->signTransactionButton->setEnabled(false);
    m_form->broadcastTransactionButton->setEnabled(false);
}

PSBTOperationsDialog::~PSBTOperationsDialog()
{
    // This frees only the struct of pointers. The widgets are children of the dialog and are
    // deleted by the base class destructor, which runs afterwards.
    delete m_form;
}

// Stores the PSBT, works out which of the two action buttons apply and then redraws. Without a
// wallet the completeness found by finalizing the local copy stands; with one, the wallet's answer
// replaces it.
void PSBTOperationsDialog::loadTransaction(PartiallySignedTransaction psbt)
{
    m_psbt = psbt;
    // Signatures already present are combined on the argument only, to judge completeness.
    bool complete{TryFinalizePsbt(psbt)};
    if (!m_wallet_model) {
        m_form->signTransactionButton->setEnabled(false);
    } else {
        size_t signable{0};
        // With sign false this is a trial run: signable receives the count that decides the sign
        // button, and complete is overwritten. The call gets m_psbt itself, so whatever the wallet
        // fills in is kept for later signing, copying and saving.
        const std::optional<common::PSBTError> error{m_wallet_model->wallet().fillPartiallySignedTx(
            /*sighash_type=*/1, /*sign=*/false, /*include_derivations=*/true, &signable, m_psbt, complete)};
        if (error) {
            setStatus(tr("Failed to load transaction: %1").arg(QString::fromStdString(PSBTErrorText(*error).translated)),
                      StatusTone::Error);
            // Going on to refreshDisplay would replace the error with the analysis status.
            return;
        }
        // Signing is offered only if something is left to sign and this wallet can do it. An
        // incomplete PSBT with two signable inputs enables the button; the same PSBT with none, or
        // in a wallet without private keys, does not.
        m_form->signTransactionButton->setEnabled(!complete && !m_wallet_model->wallet().hasPrivateKeysDisabled() &&
                                                  signable > 0);
    }
    m_form->broadcastTransactionButton->setEnabled(complete);
    refreshDisplay();
}

// Rebuilds the summary and the status line from m_psbt. It overwrites the status, so a caller with
// a message of its own must set it after this call, as signTransaction does.
void PSBTOperationsDialog::refreshDisplay()
{
    m_form->transactionDescription->setHtml(summaryHtml(m_psbt));
    showAnalysisStatus(m_psbt);
}

// Asks the wallet for the count without signing. No wallet and a failed fill both give 0, so a
// caller that needs to tell those cases apart must test for the wallet itself. The method is not
// const because the wallet receives m_psbt by way of a modifiable argument.
size_t PSBTOperationsDialog::countSignableInputs()
{
    if (!m_wallet_model) return 0;
    size_t signable{0};
    bool complete{false};
    if (m_wallet_model->wallet().fillPartiallySignedTx(/*sighash_type=*/1, /*sign=*/false, /*include_derivations=*/false,
                                                       &signable, m_psbt, complete)) {
        return 0;
    }
    return signable;
}

QString PSBTOperationsDialog::summaryHtml(const PartiallySignedTransaction& psbt) const
{
    // Without a client model or options, amounts fall back to a default font and the VSR unit.
    const OptionsModel* options{m_client_model ? m_client_model->optionsModel() : nullptr};
    const auto font_for{[&](VessaroUnit unit) { return options ? options->moneyFontForUnit(unit) : QFont{}; }};
    const auto amount_in{[&](VessaroUnit unit, CAmount amount) {
        return VessaroUnits::formatAmountHtmlWithUnit(font_for(unit), unit, amount, false, VessaroUnits::GROUP_OVER_FOUR);
    }};
    QString text;
    const CMutableTransaction empty;
    // A PSBT without a transaction is shown as one with no outputs. The empty transaction is a
    // named local so that the reference stays valid to the end of the method.
    const CMutableTransaction& tx{psbt.tx ? *psbt.tx : empty};
    for (const CTxOut& out : tx.vout) {
        text += " * ";
        // Both values go in through a single arg call, so a percent sign inside the first cannot
        // be taken for the second's place marker. Each output is listed in VSR, whatever the
        // display unit.
        text += tr("Sends %1 to %2").arg(amount_in(VessaroUnit::VSR, out.nValue), AddressOf(out));
        if (m_wallet_model && m_wallet_model->wallet().outputOwnership(out) != 0) {
            text += " (" + tr("own address") + ")";
        }
        text += "<br>";
    }
    text += " * ";
    // An out-of-range total is reported ahead of any fee, and then no sum is shown. A valid total
    // is shown only together with a fee; if the analysis has none, one message covers both.
    const std::optional<CAmount> total{OutputsTotal(tx)};
    const node::PSBTAnalysis analysis{node::AnalyzePSBT(psbt)};
    if (!total) {
        text += tr("Transaction output amounts are outside the valid range.");
    } else if (analysis.fee) {
        const VessaroUnit display{options ? options->getDisplayUnit() : VessaroUnit::VSR};
        text += tr("Pays transaction fee: ") + amount_in(VessaroUnit::VSR, *analysis.fee);
        text += "<hr />";
        // The total is the plain sum of the outputs, with those to own addresses included and the
        // fee left out: outputs of 3 and 2 with a fee of 1 show 5. It appears in the display unit
        // first, then in the other selectable units.
        text += QString{"<b>%1</b>: <b>%2</b>"}.arg(tr("Total Amount"), amount_in(display, *total));
        QStringList others;
        for (const VessaroUnit unit : VessaroUnits::selectableUnits()) {
            if (unit != display) others.append(amount_in(unit, *total));
        }
        text += QString{"<br /><span style='font-size:10pt; font-weight:normal;'>(=%1)</span>"}.arg(
            others.join(" " + tr("or") + " "));
    } else {
        text += tr("Unable to calculate transaction fee or total transaction amount.");
    }
    // This count is independent of the branches above, so the note appears even when the amounts
    // could not be shown.
    const size_t unsigned_inputs{CountPsbtUnsignedInputs(psbt)};
    if (unsigned_inputs > 0) {
        text += "<br><br>" + tr("Transaction has %n unsigned input(s).", "", static_cast<int>(unsigned_inputs));
    }
    return text;
}

// Translates the next role the analysis asks for into a status text and tone. Unusable output
// amounts are reported first and end the method, so such a PSBT is not described as ready for
// broadcast here.
void PSBTOperationsDialog::showAnalysisStatus(const PartiallySignedTransaction& psbt)
{
    const node::PSBTAnalysis analysis{node::AnalyzePSBT(psbt)};
    const size_t signable{countSignableInputs()};
    if (!OutputsTotal(psbt.tx ? *psbt.tx : CMutableTransaction{})) {
        setStatus(tr("Transaction output amounts are outside the valid range."), StatusTone::Error);
        return;
    }
    const QString needs_signatures{tr("Transaction still needs signature(s).")};
    switch (analysis.next) {
    case PSBTRole::UPDATER:
        setStatus(tr("Transaction is missing some information about inputs."), StatusTone::Warning);
        break;
    case PSBTRole::SIGNER:
        // The order of these tests matters. The wallet must be known to exist before it is asked
        // about private keys, and the signable count is also 0 without a wallet, so testing it
        // earlier would blame missing keys for a missing wallet.
        if (!m_wallet_model) {
            setStatus(needs_signatures + " " + tr("(But no wallet is loaded.)"), StatusTone::Warning);
        } else if (m_wallet_model->wallet().hasPrivateKeysDisabled()) {
            setStatus(needs_signatures + " " + tr("(But this wallet cannot sign transactions.)"), StatusTone::Warning);
        } else if (signable == 0) {
            setStatus(needs_signatures + " " + tr("(But this wallet does not have the right keys.)"), StatusTone::Warning);
        } else {
            setStatus(needs_signatures, StatusTone::Info);
        }
        break;
    // Both roles come after signing, so they share one message: the signatures are there, and
    // broadcastTransaction does the finalizing and extracting itself.
    case PSBTRole::FINALIZER:
    case PSBTRole::EXTRACTOR:
        setStatus(tr("Transaction is fully signed and ready for broadcast."), StatusTone::Info);
        break;
    default:
        setStatus(tr("Transaction status is unknown."), StatusTone::Error);
        break;
    }
}

// Shows a message with a background colour for its tone. The whole style sheet is replaced each
// time, so no colour remains from the message before.
void PSBTOperationsDialog::setStatus(const QString& text, StatusTone tone)
{
    m_form->statusBar->setText(text);
    switch (tone) {
    case StatusTone::Info:
        m_form->statusBar->setStyleSheet("QLabel { background-color : lightgreen }");
        break;
    case StatusTone::Warning:
        m_form->statusBar->setStyleSheet("QLabel { background-color : orange }");
        break;
    case StatusTone::Error:
        m_form->statusBar->setStyleSheet("QLabel { background-color : red }");
        break;
    }
    m_form->statusBar->show();
}

// Asks for an unlocked wallet, lets it sign what it can in m_psbt, and reports the outcome. A
// refused unlock does not end the method, because the PSBT may still turn out complete.
void PSBTOperationsDialog::signTransaction()
{
    // The button is enabled only with a wallet; the slot may still be called without one.
    if (!m_wallet_model) return;
    // The session is a local held until the method returns, so it spans the signing call; it is
    // also consulted below to explain an incomplete result.
    const WalletModel::UnlockSession unlock{m_wallet_model->acquireUnlock()};
    size_t signed_inputs{0};
    bool complete{false};
    const std::optional<common::PSBTError> error{m_wallet_model->wallet().fillPartiallySignedTx(
        /*sighash_type=*/0, /*sign=*/true, /*include_derivations=*/true, &signed_inputs, m_psbt, complete)};
    if (error) {
        setStatus(tr("Failed to sign transaction: %1").arg(QString::fromStdString(PSBTErrorText(*error).translated)),
                  StatusTone::Error);
        return;
    }
    // The redraw must come before the messages below, since it sets a status of its own that they
    // are meant to replace.
    refreshDisplay();
    if (complete) {
        setStatus(tr("Signed transaction successfully. Transaction is ready to broadcast."), StatusTone::Info);
        m_form->broadcastTransactionButton->setEnabled(true);
    } else if (!unlock.isValid()) {
        // Completeness was tested first, so this is reached only while signatures are missing. The
        // lock is named before the zero count because a locked wallet would otherwise be reported
        // as having nothing more to sign.
        setStatus(tr("Cannot sign inputs while wallet is locked."), StatusTone::Warning);
    } else if (signed_inputs == 0) {
        setStatus(tr("Could not sign any more inputs."), StatusTone::Warning);
    } else {
        // Some progress was made: if three inputs needed signatures and this wallet supplied two,
        // the message counts 2.
        setStatus(tr("Signed %n input(s), but more signatures are still required.", "", static_cast<int>(signed_inputs)),
                  StatusTone::Info);
    }
}

// Finalizes the PSBT, extracts the network transaction and submits it through the node, with the
// fee limit defined above. Without a client model there is no node to submit to, and the call does
// nothing.
void PSBTOperationsDialog::broadcastTransaction()
{
    if (!m_client_model) return;
    CMutableTransaction mtx;
    if (!FinalizeAndExtractPSBT(m_psbt, mtx)) {
        setStatus(tr("Unknown error processing transaction."), StatusTone::Error);
        return;
    }
    // The mutable transaction is moved from here and must not be used again; the shared reference
    // serves both the submission and the ID shown on success.
    const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
    // The node call requires this string, but the dialog builds its message from the result code
    // alone.
    std::string unused_error;
    const TransactionError result{
        m_client_model->node().broadcastTransaction(tx, CAmount{BROADCAST_MAX_FEE}, unused_error)};
    if (result == TransactionError::NO_ERROR) {
        setStatus(tr("Transaction broadcast successfully! Transaction ID: %1").arg(QString::fromStdString(tx->GetHash().GetHex())),
                  StatusTone::Info);
    } else {
        setStatus(tr("Transaction broadcast failed: %1").arg(QString::fromStdString(TransactionErrorText(result).translated)),
                  StatusTone::Error);
    }
}

void PSBTOperationsDialog::copyToClipboard()
{
    const QByteArray bytes{Serialized(m_psbt)};
    // The clipboard gets Base64 text, while writeTransactionFile stores the raw bytes. The view
    // carries its size, so zero bytes do not cut the data short.
    GUIUtil::CopyToClipboard(QString::fromStdString(Base64Encode(std::string_view{bytes.constData(), static_cast<size_t>(bytes.size())})));
    setStatus(tr("PSBT copied to clipboard."), StatusTone::Info);
}

// Joins address and amount pairs with hyphens: outputs to A and B give A-amount-B-amount.psbt. The
// unit's label is added only when it is not VSR, and a PSBT without a transaction gives just the
// extension.
QString PSBTOperationsDialog::suggestedFileName() const
{
    const OptionsModel* options{m_client_model ? m_client_model->optionsModel() : nullptr};
    const VessaroUnit display{options ? options->getDisplayUnit() : VessaroUnit::VSR};
    QStringList parts;
    if (m_psbt.tx) {
        for (const CTxOut& out : m_psbt.tx->vout) {
            QString amount{VessaroUnits::formatAmount(display, out.nValue, false, VessaroUnits::GROUP_NONE, false)};
            if (display != VessaroUnit::VSR) amount += VessaroUnits::shortLabel(display);
            parts.append(AddressOf(out) + "-" + amount);
        }
    }
    return parts.join("-") + ".psbt";
}

bool PSBTOperationsDialog::writeTransactionFile(const QString& path) const
{
    const QByteArray bytes{Serialized(m_psbt)};
    QFile file{path};
    // Truncating drops the tail of a longer old file, but it also means the old content is gone if
    // a later write fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // A buffered write can succeed while the device is full: only the flush tells.
    const bool written{file.write(bytes) == bytes.size() && file.flush()};
    file.close();
    // The error is read after closing so that a failure in the close itself also counts.
    return written && file.error() == QFileDevice::NoError;
}

void PSBTOperationsDialog::saveTransaction()
{
    const QString path{GUIUtil::AskSaveFileName(this, tr("Save Transaction Data"), suggestedFileName(),
                                                tr("Partially Signed Transaction (Binary)") + " (*.psbt)", nullptr)};
    // An empty path is treated as a cancelled dialog, and the status line stays as it was.
    if (path.isEmpty()) return;
    if (writeTransactionFile(path)) {
        setStatus(tr("PSBT saved to disk."), StatusTone::Info);
    } else {
        setStatus(tr("Could not save the PSBT to %1.").arg(path), StatusTone::Error);
    }
}
