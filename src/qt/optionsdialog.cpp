// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/optionsdialog.h>

#include <blockfilter.h>
#include <common/args.h>
#include <common/system.h>
#include <index/blockfilterindex.h>
#include <interfaces/node.h>
#include <netaddress.h>
#include <netbase.h>
#include <outputtype.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsdialogform.h>
#include <qt/optionsmodel.h>
#include <qt/proxyaddressvalidator.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>
#include <qt/vessaroamountfield.h>
#include <qt/vessarounits.h>
#include <util/translation.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDataWidgetMapper>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QInputDialog>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>
#include <utility>
#include <stdexcept>

namespace {

// Fills the "%1" in the form's tooltips and in the start-up box's text; it is inserted as it
// stands and not passed through tr().
constexpr const char* PRODUCT_NAME{"Vessaro Tolvy Zund"};
constexpr int MAX_INT{std::numeric_limits<int>::max()};
constexpr int TRANSIENT_RESTART_NOTICE_MS{10000};

//! The font choosers' last accepted item, shared by both choosers of every dialog.
int g_font_chooser_index{-1};

/** The chooser's index of the choice, inserted as the first item when it is not listed yet; the
 *  choice is made current. */
int selectFontChoice(QComboBox* chooser, const OptionsModel::FontChoice& choice)
{
    // The search runs from the last item to the first and skips items without a stored choice,
    // such as "Custom…", since their empty data cannot convert to a FontChoice.
    int index{-1};
    for (int i = chooser->count() - 1; i >= 0; --i) {
        const QVariant data{chooser->itemData(i)};
        if (data.canConvert<OptionsModel::FontChoice>() && data.value<OptionsModel::FontChoice>() == choice) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        // Inserting at 0 moves the current item down by one, which makes the combo box report an
        // index change. With "Custom…" current, that report would run the chooser's handler on it
        // and open the font dialog a second time, so signals stay blocked until the new item is in
        // place.
        const QSignalBlocker blocker{chooser};
        chooser->insertItem(0, QFontInfo(OptionsModel::fontForChoice(choice)).family(), QVariant::fromValue(choice));
        index = 0;
    }
    // Signals are live again here: if the index really changes, the handler set up in
    // populateFontChooser updates the preview and the remembered index. If the choice was already
    // current nothing is emitted, and the preview is already right.
    chooser->setCurrentIndex(index);
    return index;
}

} // namespace

/**
 * The mapper's delegate: Escape in a mapped editor cancels the dialog, and a row the model refuses
 * to store is remembered, so that OK never reports a write that failed as accepted.
 */
class OptionsDialog::SubmitDelegate : public GUIUtil::ItemDelegate
{
public:
    using GUIUtil::ItemDelegate::ItemDelegate;

    // Runs once for each mapped widget when on_okButton_clicked submits the mapper. Writing
    // through setData directly, rather than leaving it to the inherited method, makes the model's
    // answer available, and a refused row is noted without stopping the rows that follow.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        // The user property is the one a Qt widget class marks as its main value: checked for a
        // check box, value for a spin box, text for a line edit. One write path therefore serves
        // editors of different types.
        const QMetaProperty property{editor->metaObject()->userProperty()};
        // An amount the field cannot read is left as stored rather than written as zero.
        if (const auto* amount = qobject_cast<const VessaroAmountField*>(editor)) {
            bool valid{false};
            (void)amount->value(&valid);
            if (!valid) return;
        }
        if (!property.isValid()) {
            GUIUtil::ItemDelegate::setModelData(editor, model, index);
            return;
        }
        if (!model->setData(index, property.read(editor), Qt::EditRole)) m_failed.append(index.row());
    }

    // Hands over the refused rows and empties the list in one step, so a second OK after a failure
    // reports only its own refusals.
    QList<int> takeFailed() const { return std::exchange(m_failed, {}); }

private:
    // Mutable because the setModelData it is filled from is a const override.
    mutable QList<int> m_failed;
};

// Builds and wires the widgets without touching the model; setModel later maps them to rows and
// fills them. Code-built policy widgets, validators and signal connections must exist by then,
// because loading values relies on them to enable dependent fields and check the proxies.
OptionsDialog::OptionsDialog(QWidget* parent, bool enable_wallet)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint),
      m_ui{std::make_unique<Ui_OptionsDialog>()}, m_wallet_enabled{enable_wallet}
{
    Ui_OptionsDialog& ui{*m_ui};
    ui.setupUi(this);
    ui.verticalLayout->setStretchFactor(ui.tabWidget, 1);

    ui.databaseCache->setRange(4, MAX_INT);
    // With 8 hardware threads the range is -8 to 15. Values above the thread count can still be
    // chosen, but they bring up threadsWarning.
    ui.threadsScriptVerif->setRange(-GetHardwareThreadCount(), 15);
    ui.threadsWarning->setVisible(false);
    ui.threadsWarning->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    ui.pruneWarning->setVisible(false);
    ui.pruneWarning->setStyleSheet(QStringLiteral("QLabel { color: red; }"));
    ui.pruneSizeMiB->setEnabled(false);
    // Only the full check enables the size. The partial state, which stands for a stored prune
    // value of 1, leaves it disabled, so comparing with Qt::Checked matters; a plain nonzero test
    // would enable it there too.
    connect(ui.prune, &QCheckBox::stateChanged, this, [this](int state) { m_ui->pruneSizeMiB->setEnabled(state == Qt::Checked); });

    // The validator blocks impossible characters but lets unfinished numbers stand: "80" can be
    // typed although it is below 1024. That is why checkLineEdit colours the field and
    // on_okButton_clicked tests it again.
    ui.networkPort->setValidator(new QIntValidator(1024, 65535, this));
    connect(ui.networkPort, &QLineEdit::textChanged, this, &OptionsDialog::checkLineEdit);

    // Proxy fields start disabled (and shown valid); their boxes enable them.
    ui.proxyIp->setEnabled(false);
    ui.proxyPort->setEnabled(false);
    ui.proxyPort->setValidator(new QIntValidator(1, 65535, this));
    ui.proxyIpTor->setEnabled(false);
    ui.proxyPortTor->setEnabled(false);
    ui.proxyPortTor->setValidator(new QIntValidator(1, 65535, this));
    connect(ui.connectSocks, &QCheckBox::toggled, ui.proxyIp, &QWidget::setEnabled);
    connect(ui.connectSocks, &QCheckBox::toggled, ui.proxyPort, &QWidget::setEnabled);
    // Slots run in the order they were connected, so the address and port are already enabled or
    // disabled when the validation looks at them. Connected earlier, it would judge the port by
    // its former state. The signal is toggled and not clicked so that values loaded by the mapper
    // take effect too.
    connect(ui.connectSocks, &QCheckBox::toggled, this, &OptionsDialog::updateProxyValidationState);
    connect(ui.connectSocksTor, &QCheckBox::toggled, ui.proxyIpTor, &QWidget::setEnabled);
    connect(ui.connectSocksTor, &QCheckBox::toggled, ui.proxyPortTor, &QWidget::setEnabled);
    connect(ui.connectSocksTor, &QCheckBox::toggled, this, &OptionsDialog::updateProxyValidationState);

    // The lower bound of 144 is for new input; loadUnmappedRows lowers it when a smaller target is
    // already stored.
    ui.maxuploadtarget->setRange(144, MAX_INT);
    connect(ui.maxuploadtargetCheckbox, &QCheckBox::toggled, ui.maxuploadtarget, &QWidget::setEnabled);

    // Starts the focus chain at the tab widget, so the rows built next come after it. The cursor
    // has to be set before buildPolicyWidgets, which creates the m_ widgets that setModel and
    // connectRestartWarnings use without a null check.
    m_rows.setCursor(ui.tabWidget);
    buildPolicyWidgets();

    if (m_wallet_enabled) {
        for (const OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::BECH32M}) {
            const auto [name, description] = OptionsModel::outputTypeDescription(type);
            ui.addressType->addItem(name, QString::fromStdString(OutputTypeName(type)));
            ui.addressType->setItemData(ui.addressType->count() - 1, description, Qt::ToolTipRole);
        }
    } else {
        // removeTab takes the page out of the tab widget but does not delete it, so the pointers
        // bindOptionWidgets maps remain valid. The page is then also passed over by the input
        // check on OK, which walks the remaining tabs.
        ui.tabWidget->removeTab(ui.tabWidget->indexOf(ui.tabWallet));
        ui.thirdPartyTxUrlsLabel->setVisible(false);
        ui.thirdPartyTxUrls->setVisible(false);
    }

    ui.externalSignerPath->setToolTip(ui.externalSignerPath->toolTip().arg(PRODUCT_NAME));
    ui.vessaroAtStartup->setToolTip(ui.vessaroAtStartup->toolTip().arg(PRODUCT_NAME));
    ui.vessaroAtStartup->setText(ui.vessaroAtStartup->text().arg(PRODUCT_NAME));
    ui.openVessaroConfButton->setToolTip(ui.openVessaroConfButton->toolTip().arg(PRODUCT_NAME));
    ui.lang->setToolTip(ui.lang->toolTip().arg(PRODUCT_NAME));

    // The default entry carries an empty string as its value, while the entries below carry their
    // locale name.
    ui.lang->addItem(QStringLiteral("(") + tr("default") + QStringLiteral(")"), QString());
    const QDir translations{QStringLiteral(":translations")};
    for (const QString& entry : translations.entryList(QStringList{}, QDir::NoFilter, QDir::Name | QDir::IgnoreCase)) {
        const QLocale locale{entry};
        QString text{locale.nativeLanguageName()};
        // "de" is listed as "Deutsch (de)". An entry with an underscore also gets its country,
        // which tells apart locales that share a language.
        if (entry.contains(QLatin1Char('_'))) text += QStringLiteral(" - ") + locale.nativeCountryName();
        ui.lang->addItem(text + QStringLiteral(" (") + entry + QStringLiteral(")"), entry);
    }

    ui.unit->setModel(new VessaroUnits(this));

    m_mapper = new QDataWidgetMapper(this);
    // Edits stay in the widgets until on_okButton_clicked calls submit(), so cancelling has
    // nothing to undo in the model.
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    // Vertical orientation makes each mapped section a row of the model, which is why OptionsModel
    // row numbers are passed to addMapping; the mapper's current index is then the column.
    m_mapper->setOrientation(Qt::Vertical);
    // The mapper does not take ownership through setItemDelegate; the delegate is its child by the
    // constructor argument. The pointer is kept because OK collects the refused rows from it.
    m_delegate = new SubmitDelegate(m_mapper);
    connect(m_delegate, &GUIUtil::ItemDelegate::keyEscapePressed, this, &OptionsDialog::reject);
    m_mapper->setItemDelegate(m_delegate);

    // The validators belong to the dialog: they are needed exactly as long as its fields.
    ui.proxyIp->setCheckValidator(new ProxyAddressValidator(this));
    ui.proxyIpTor->setCheckValidator(new ProxyAddressValidator(this));
    connect(ui.proxyIp, &QValidatedLineEdit::validationDidChange, this, &OptionsDialog::updateProxyValidationState);
    connect(ui.proxyIpTor, &QValidatedLineEdit::validationDidChange, this, &OptionsDialog::updateProxyValidationState);
    connect(ui.proxyPort, &QLineEdit::textChanged, this, &OptionsDialog::updateProxyValidationState);
    connect(ui.proxyPortTor, &QLineEdit::textChanged, this, &OptionsDialog::updateProxyValidationState);

    // Without a system tray these two boxes are cleared only for display. bindOptionWidgets leaves
    // them unmapped in that case, so pressing OK does not overwrite the stored tray settings with
    // the cleared state.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ui.showTrayIcon->setChecked(false);
        ui.showTrayIcon->setEnabled(false);
        ui.minimizeToTray->setChecked(false);
        ui.minimizeToTray->setEnabled(false);
    }

    populateFontChooser(ui.moneyFont, ui.moneyFont_preview);
    populateFontChooser(ui.qrFont, ui.qrFont_preview);

    adjustSize();
    GUIUtil::AddCloseShortcut(this);
    updateThemeColors();
}

// Defined here because the header only forward-declares Ui_OptionsDialog, and unique_ptr needs the
// complete type to delete it.
OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::setClientModel(ClientModel* client_model) { m_client_model = client_model; }

// The order matters: ranges, then mapping, then values, then the restart notices. A null model
// skips the loading but still connects the notices; calling this twice would connect them twice.
void OptionsDialog::setModel(OptionsModel* model)
{
    m_model = model;
    Ui_OptionsDialog& ui{*m_ui};
    if (m_model) {
        if (m_model->restartRequired()) showRestartWarning(true);
        // Set before the mapper loads the size, since a spin box clamps a value to the range it
        // has at that moment.
        ui.pruneSizeMiB->setRange(550, MAX_INT);
        const QString overridden{m_model->overriddenOptionsText()};
        ui.overriddenByCommandLineLabel->setText(overridden.isEmpty() ? tr("none") : overridden);
        // Must come before bindOptionWidgets, as setting a model drops the mapper's existing
        // mappings.
        m_mapper->setModel(m_model);
        bindOptionWidgets();
        // Moves the mapper to column 0, which copies the stored values into the mapped widgets.
        m_mapper->toFirst();
        loadUnmappedRows();
        selectFontChoice(ui.moneyFont, m_model->data(m_model->index(OptionsModel::FontForMoney), Qt::EditRole).value<OptionsModel::FontChoice>());
        selectFontChoice(ui.qrFont, m_model->data(m_model->index(OptionsModel::FontForQRCodes), Qt::EditRole).value<OptionsModel::FontChoice>());
        updateDefaultProxyNets();
        // Taken after loading, so these properties hold the model's values and not the spin boxes'
        // starting ones.
        m_max_mempool->setProperty("pv", m_max_mempool->value());
        m_limit_descendant_size->setProperty("pv", m_limit_descendant_size->value());
        // Set by hand because the connection that keeps this label up to date is made only in the
        // next step.
        ui.threadsWarning->setVisible(ui.threadsScriptVerif->value() > GetHardwareThreadCount());
    }
    // Comes last so that filling the spin boxes and line edits above, which emits the same change
    // signals as typing, does not announce a restart.
    connectRestartWarnings();
}

void OptionsDialog::setCurrentTab(OptionsDialog::StartPage tab)
{
    QWidget* page{nullptr};
    if (tab == Main) page = m_ui->tabMain;
    if (tab == Network) page = m_ui->tabNetwork;
    if (page && m_ui->tabWidget->currentWidget() != page) m_ui->tabWidget->setCurrentWidget(page);
}

// Prune, the two fonts and MaxUploadTarget are left out because one widget property does not match
// their stored form; loadUnmappedRows and writeUnmappedRows carry them. A new row belongs in one
// of the two routes, not both, or it would be written twice on OK.
void OptionsDialog::bindOptionWidgets()
{
    const Ui_OptionsDialog& ui{*m_ui};
    const std::pair<QWidget*, int> mappings[] = {
        {ui.vessaroAtStartup, OptionsModel::StartAtSystemStartup},
        {ui.threadsScriptVerif, OptionsModel::ThreadsScriptVerif},
        {ui.databaseCache, OptionsModel::DatabaseCache},
        {ui.pruneSizeMiB, OptionsModel::PruneSize},
        {ui.addressType, OptionsModel::AddressType},
        {ui.spendZeroConfChange, OptionsModel::SpendZeroConfChange},
        {ui.coinControlFeatures, OptionsModel::CoinControlFeatures},
        {ui.subFeeFromAmount, OptionsModel::SubFeeFromAmount},
        {ui.externalSignerPath, OptionsModel::ExternalSignerPath},
        {ui.m_enable_psbt_controls, OptionsModel::EnablePsbtControls},
        {ui.networkPort, OptionsModel::NetworkPort},
        {ui.mapPortNatpmp, OptionsModel::MapPortNatpmp},
        {ui.allowIncoming, OptionsModel::Listen},
        {ui.enableServer, OptionsModel::Server},
        {ui.connectSocks, OptionsModel::ProxyUse},
        {ui.proxyIp, OptionsModel::ProxyIp},
        {ui.proxyPort, OptionsModel::ProxyPort},
        {ui.connectSocksTor, OptionsModel::ProxyUseTor},
        {ui.proxyIpTor, OptionsModel::ProxyIpTor},
        {ui.proxyPortTor, OptionsModel::ProxyPortTor},
        {ui.peerbloomfilters, OptionsModel::PeerBloomFilters},
        {ui.peerblockfilters, OptionsModel::PeerBlockFilters},
    };
    for (const auto& [widget, row] : mappings) m_mapper->addMapping(widget, row);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_mapper->addMapping(ui.showTrayIcon, OptionsModel::ShowTrayIcon);
        m_mapper->addMapping(ui.minimizeToTray, OptionsModel::MinimizeToTray);
    }
    m_mapper->addMapping(ui.minimizeOnClose, OptionsModel::MinimizeOnClose);
    m_mapper->addMapping(ui.peersTabAlternatingRowColors, OptionsModel::PeersTabAlternatingRowColors);
    m_mapper->addMapping(ui.lang, OptionsModel::Language);
    m_mapper->addMapping(ui.unit, OptionsModel::DisplayUnit);
    m_mapper->addMapping(ui.displayAddresses, OptionsModel::DisplayAddresses);
    m_mapper->addMapping(ui.thirdPartyTxUrls, OptionsModel::ThirdPartyTxUrls);

    for (const auto& [widget, row] : policyMappings()) m_mapper->addMapping(widget, row);
}

void OptionsDialog::loadUnmappedRows()
{
    Ui_OptionsDialog& ui{*m_ui};
    const auto read = [this](int row) { return m_model->data(m_model->index(row), Qt::EditRole); };

    const QVariant prune_value{read(OptionsModel::Prune)};
    // A value that cannot be read as a number counts as 0, meaning unchecked.
    const int prune{prune_value.canConvert<int>() ? prune_value.toInt() : 0};
    // The third state is switched on here only when 1 is stored, so that this value can be shown
    // and written back unchanged.
    if (prune == 1) ui.prune->setTristate(true);
    ui.prune->setCheckState(prune == 0 ? Qt::Unchecked : prune == 1 ? Qt::PartiallyChecked : Qt::Checked);

    const int upload_target{read(OptionsModel::MaxUploadTarget).toInt()};
    if (upload_target) {
        // With 100 stored, the minimum drops from 144 to 100. Otherwise setValue would clamp to
        // 144 and the next OK would store a target the user never chose.
        if (upload_target < ui.maxuploadtarget->minimum()) ui.maxuploadtarget->setMinimum(upload_target);
        ui.maxuploadtargetCheckbox->setChecked(true);
        // Set explicitly because toggled is not emitted when the box already has this state, and
        // the connection from the constructor would then not act.
        ui.maxuploadtarget->setEnabled(true);
        ui.maxuploadtarget->setValue(upload_target);
    } else {
        ui.maxuploadtargetCheckbox->setChecked(false);
        ui.maxuploadtarget->setEnabled(false);
        ui.maxuploadtarget->setValue(ui.maxuploadtarget->minimum());
    }

    // Judged by the prune value just loaded, not by the live check box, so ticking prune
    // afterwards does not change this.
    if (prune != 0 && !FindBlockFilterIndex(BlockFilterType::BASIC)) {
        ui.peerblockfilters->setEnabled(false);
        ui.peerblockfilters->setToolTip(ui.peerblockfilters->toolTip() + QLatin1Char(' ') +
                                        tr("(only available if enabled at least once before turning on pruning)"));
    }
    loadPolicyWidgets();
}

// Goes on after a refusal, so one OK can name all the rows that failed here. It runs before the
// mapper is submitted, and on_okButton_clicked adds the delegate's refusals to the same list.
void OptionsDialog::writeUnmappedRows(QList<int>& failed)
{
    const Ui_OptionsDialog& ui{*m_ui};
    const auto write = [&](int row, const QVariant& value) {
        if (!m_model->setData(m_model->index(row), value, Qt::EditRole)) failed.append(row);
    };
    // The check state's number is the stored value: 0 unchecked, 1 partial, 2 checked.
    // loadUnmappedRows reverses this and shows numbers other than 0 and 1 as checked.
    write(OptionsModel::Prune, int{ui.prune->checkState()});
    write(OptionsModel::FontForMoney, ui.moneyFont->itemData(ui.moneyFont->currentIndex()));
    write(OptionsModel::FontForQRCodes, ui.qrFont->itemData(ui.qrFont->currentIndex()));
    // An unticked box is stored as 0, which loadUnmappedRows reads as no target; the number left
    // in the spin box is not kept.
    write(OptionsModel::MaxUploadTarget, ui.maxuploadtargetCheckbox->isChecked() ? ui.maxuploadtarget->value() : 0);
    writePolicyWidgets(failed);
}

// Finds a name for the error message in three steps: the node's setting name with a dash, else the
// text of the mapped check box or button, else the bare row number. A logic_error from the name
// lookup means falling through to the next step, so the catch is empty. A button text "&Start"
// would give "Start", without its shortcut mark.
QString OptionsDialog::optionName(int row) const
{
    try {
        return QStringLiteral("-") + QString::fromStdString(NodeSettingName(row));
    } catch (const std::logic_error&) {
    }
    if (auto* box = qobject_cast<QAbstractButton*>(m_mapper->mappedWidgetAt(row))) {
        return box->text().remove(QLatin1Char('&'));
    }
    return QString::number(row);
}

// Works in three stages: check the input, write, then close. Nothing is written while a checked
// field is invalid. A refused write keeps the dialog open, but rows that did store are not rolled
// back.
void OptionsDialog::on_okButton_clicked()
{
    Ui_OptionsDialog& ui{*m_ui};
    for (int i = 0; i < ui.tabWidget->count(); ++i) {
        QWidget* page{ui.tabWidget->widget(i)};
        // Only line edits placed directly on the page are checked. Spin boxes and editable combo
        // boxes contain line edits of their own, which a recursive search would also return.
        for (QLineEdit* edit : page->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (edit->hasAcceptableInput()) continue;
            const int section{m_mapper->mappedSection(edit)};
            // Text equal to the stored value passes even outside the validator's range. A stored
            // port of 80 left untouched does not block OK, while typing 80 over another port does.
            if (m_model && m_model->data(m_model->index(section), Qt::EditRole).toString() == edit->text()) continue;
            ui.tabWidget->setCurrentWidget(page);
            edit->setFocus(Qt::OtherFocusReason);
            edit->selectAll();
            QMessageBox::critical(this, tr("Invalid setting"), tr("The value entered is invalid."), QMessageBox::Ok);
            return;
        }
    }
    if (!m_model) return;

    QList<int> failed;
    writeUnmappedRows(failed);
    m_mapper->submit();
    // Must follow submit(), which is what makes the delegate write the rows and fill its list.
    failed += m_delegate->takeFailed();
    if (!failed.isEmpty()) {
        // What could not be stored is not accepted: the dialog stays open with the values entered.
        QStringList names;
        for (const int row : failed) names << optionName(row);
        QMessageBox::critical(this, tr("Error"), tr("These options could not be stored: %1").arg(names.join(QStringLiteral(", "))),
                              QMessageBox::Ok);
        return;
    }
    accept();
    updateDefaultProxyNets();
}

void OptionsDialog::on_cancelButton_clicked() { reject(); }

// Asks for confirmation and a policy, resets, stores the policy choice, then closes and signals
// the shutdown. Cancelling or a failed reset returns before quitOnReset is emitted.
void OptionsDialog::on_resetButton_clicked()
{
    if (!m_model) return;
    // Until the main window hands the dialog a client model, the same text is made here.
    const QString data_dir{m_client_model ? m_client_model->dataDirText() : GUIUtil::PathAsQString(g_process_args.GetDataDirectory(/*net_specific=*/true))};
    const QString text{tr("Client restart required to activate changes.") + QStringLiteral("<br><br>") +
                       tr("Current settings will be backed up at \"%1\".").arg(data_dir) + QStringLiteral("<br><br>") +
                       tr("Client will be shut down. Do you want to proceed?")};
    // The position in this list is what gets stored: 0 for the first entry, 1 for the second. The
    // chosen text is looked up again with indexOf, which returns the first match, so the two texts
    // must differ.
    const QStringList choices{tr("Use policy defaults for %1").arg(tr("Vessaro Tolvy Zund")),
                              tr("Use policy defaults for %1").arg(tr("Vessaro Keel")) + QLatin1Char(' ')};
    QInputDialog question{this};
    question.setWindowTitle(tr("Confirm options reset"));
    question.setLabelText(text);
    question.setComboBoxItems(choices);
    question.setComboBoxEditable(false);
    question.setTextValue(choices.front());
    if (question.exec() != QDialog::Accepted) return;

    bilingual_str error;
    bool reset{false};
    // An exception is turned into the same error path as a false return: reset stays false and its
    // text is shown below.
    try {
        reset = m_model->restoreDefaults(error);
    } catch (const std::exception& e) {
        error = Untranslated(e.what());
    }
    if (!reset) {
        // Nothing was reset: the program goes on with the settings it has.
        QMessageBox::critical(this, tr("Error"), QString::fromStdString(error.translated), QMessageBox::Ok);
        return;
    }
    // Attempted only after the reset has succeeded. A refusal is reported but does not stop the
    // shutdown, because the settings have already been reset by then.
    if (!m_model->setData(m_model->index(OptionsModel::PolicyDefaults), int(choices.indexOf(question.textValue())), Qt::EditRole)) {
        QMessageBox::critical(this, tr("Error"), tr("These options could not be stored: %1").arg(optionName(OptionsModel::PolicyDefaults)),
                              QMessageBox::Ok);
    }
    close();
    Q_EMIT quitOnReset();
}

void OptionsDialog::on_openVessaroConfButton_clicked()
{
    QMessageBox box{QMessageBox::Information, tr("Configuration options"),
                    tr("The configuration file is used to specify advanced user options which override GUI settings. Additionally, any command-line options will override this configuration file."),
                    QMessageBox::NoButton, this};
    QPushButton* proceed{box.addButton(tr("Continue"), QMessageBox::ActionRole)};
    box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(proceed);
    box.exec();
    // The pressed button is compared by pointer, so closing the box with Escape counts as a
    // refusal just like Cancel.
    if (box.clickedButton() != proceed) return;
    if (!GUIUtil::OpenConfigFile()) {
        QMessageBox::critical(this, tr("Error"), tr("The configuration file could not be opened."), QMessageBox::Ok);
    }
}

// Minimizing to the tray depends on the icon, so removing the icon also unticks that box. Showing
// the icon again only makes the box available; an earlier tick does not come back.
void OptionsDialog::on_showTrayIcon_stateChanged(int state)
{
    if (state == Qt::Checked) {
        m_ui->minimizeToTray->setEnabled(true);
    } else {
        m_ui->minimizeToTray->setChecked(false);
        m_ui->minimizeToTray->setEnabled(false);
    }
}

void OptionsDialog::setOkButtonState(bool fState) { m_ui->okButton->setEnabled(fState); }

// Ignores its argument and flips the label at each click: shown after the first, hidden after the
// second. isHidden tests the label's own flag, whereas isVisible would also be false whenever a
// parent is not on screen.
void OptionsDialog::togglePruneWarning(bool) { m_ui->pruneWarning->setVisible(m_ui->pruneWarning->isHidden()); }

void OptionsDialog::showRestartWarning(bool fPersistent)
{
    if (fPersistent) {
        m_ui->statusLabel->setText(tr("Client restart required to activate changes."));
    } else {
        m_ui->statusLabel->setText(tr("This change would require a client restart."));
        // The timer is tied to this dialog, so it does not fire once the dialog is destroyed.
        // After 10000 ms, about ten seconds, clearStatusLabel removes the text or puts the
        // standing notice back.
        QTimer::singleShot(TRANSIENT_RESTART_NOTICE_MS, Qt::CoarseTimer, this, &OptionsDialog::clearStatusLabel);
    }
}

void OptionsDialog::clearStatusLabel()
{
    m_ui->statusLabel->clear();
    // A restart that is already due must stay announced, so clearing a passing message or a proxy
    // error brings the standing notice back.
    if (m_model && m_model->restartRequired()) showRestartWarning(true);
}

void OptionsDialog::connectRestartWarnings()
{
    const Ui_OptionsDialog& ui{*m_ui};
    // A nonzero value shows the standing notice and zero the one that times out; on_checked does
    // the same for ticking and unticking, and text edits use the one that times out.
    const auto on_value = [this](int value) { showRestartWarning(value != 0); };
    const auto on_checked = [this](bool checked) { showRestartWarning(checked); };
    const auto on_edit = [this] { showRestartWarning(false); };
    // clicked is emitted for the user's action and not for setChecked, so a change made by code
    // shows no notice. The spin boxes' valueChanged has no such distinction.
    connect(ui.prune, &QCheckBox::clicked, this, on_checked);
    connect(ui.prune, &QCheckBox::clicked, this, &OptionsDialog::togglePruneWarning);
    connect(ui.pruneSizeMiB, qOverload<int>(&QSpinBox::valueChanged), this, on_value);
    connect(ui.databaseCache, qOverload<int>(&QSpinBox::valueChanged), this, on_value);
    connect(ui.externalSignerPath, &QLineEdit::textChanged, this, on_edit);
    connect(ui.threadsScriptVerif, qOverload<int>(&QSpinBox::valueChanged), this, [this](int value) {
        showRestartWarning(value != 0);
        m_ui->threadsWarning->setVisible(value > GetHardwareThreadCount());
    });
    connect(ui.spendZeroConfChange, &QCheckBox::clicked, this, on_checked);
    connect(ui.networkPort, &QLineEdit::textChanged, this, on_edit);
    for (QCheckBox* box : {ui.allowIncoming, ui.enableServer, ui.connectSocks, ui.connectSocksTor, ui.peerbloomfilters,
                           ui.peerblockfilters, m_reject_spk_reuse}) {
        connect(box, &QCheckBox::clicked, this, on_checked);
    }
    connect(ui.lang, &QValueComboBox::valueChanged, this, on_edit);
    connect(ui.thirdPartyTxUrls, &QLineEdit::textChanged, this, on_edit);
}

QColor OptionsDialog::warningColor(const QWidget* widget) const
{
    // Uses the widget's own background role, because a line edit and the dialog around it can have
    // different backgrounds; a dark one gets the lighter red.
    const QColor background{widget->palette().color(widget->backgroundRole())};
    return GUIUtil::IsColorDark(background) ? QColor(0xFF, 0x80, 0x80) : QColor(0xFF, 0x00, 0x00);
}

void OptionsDialog::updateThemeColors()
{
    const QString sheet{QStringLiteral("QLabel { color: %1; }").arg(warningColor(this).name())};
    m_ui->pruneWarning->setStyleSheet(sheet);
    m_ui->statusLabel->setStyleSheet(sheet);
    // Recolours the port only while its text is invalid. A valid port has an empty style sheet
    // from checkLineEdit and follows the theme without help.
    if (!m_ui->networkPort->hasAcceptableInput()) {
        m_ui->networkPort->setStyleSheet(QStringLiteral("color: %1;").arg(warningColor(m_ui->networkPort).name()));
    }
}

void OptionsDialog::checkLineEdit()
{
    // sender() is set only while the slot runs in answer to a signal, so a direct call does
    // nothing. An empty style sheet returns the field to its normal look.
    auto* edit{qobject_cast<QLineEdit*>(sender())};
    if (!edit) return;
    edit->setStyleSheet(edit->hasAcceptableInput() ? QString() : QStringLiteral("color: %1;").arg(warningColor(edit).name()));
}

void OptionsDialog::changeEvent(QEvent* e)
{
    // A theme switch while the dialog is open arrives as a palette change, and the warning colours
    // written into style sheets would not follow it by themselves.
    if (e->type() == QEvent::PaletteChange) updateThemeColors();
    QDialog::changeEvent(e);
}

void OptionsDialog::populateFontChooser(QComboBox* chooser, QLabel* preview)
{
    chooser->addItem(QObject::tr("%1").arg(QFontInfo(GUIUtil::MonospaceFont(true)).family()),
                     QVariant::fromValue(OptionsModel::FontChoice{OptionsModel::FontKind::Embedded}));
    chooser->addItem(QObject::tr("Default system font \"%1\"").arg(QFontInfo(GUIUtil::MonospaceFont(false)).family()),
                     QVariant::fromValue(OptionsModel::FontChoice{OptionsModel::FontKind::BestSystem}));
    // Added without data on purpose: the missing choice is how the handler below recognises this
    // item and opens the font dialog.
    chooser->addItem(QObject::tr("Custom…"));
    const auto on_change = [chooser, preview](int index) {
        // No current item (an index the other chooser remembered may not exist here): nothing to show.
        if (index < 0) return;
        QFont font;
        const QVariant data{chooser->itemData(index)};
        if (data.canConvert<OptionsModel::FontChoice>()) {
            font = OptionsModel::fontForChoice(data.value<OptionsModel::FontChoice>());
        } else {
            bool ok{false};
            font = QFontDialog::getFont(&ok, QFontDatabase::systemFont(QFontDatabase::FixedFont), chooser->parentWidget());
            if (!ok) {
                // Cancelling returns to the last accepted index, so "Custom…" does not stay
                // selected; the resulting index change runs this handler again for the restored
                // item.
                chooser->setCurrentIndex(g_font_chooser_index);
                return;
            }
            // From the initial list, a new font goes in at 0 and "Custom…" moves from 2 to 3. The
            // index is replaced by the returned one, so the position of "Custom…" is not what gets
            // remembered.
            index = selectFontChoice(chooser, OptionsModel::FontChoice{font});
        }
        preview->setFont(font);
        g_font_chooser_index = index;
    };
    connect(chooser, qOverload<int>(&QComboBox::currentIndexChanged), this, on_change);
    // The first addItem already made item 0 current before the handler was connected, so it is
    // called once by hand to set the preview.
    on_change(chooser->currentIndex());
}

void OptionsDialog::updateProxyValidationState()
{
    Ui_OptionsDialog& ui{*m_ui};
    // A disabled port passes whatever it holds. For an enabled one, toInt gives 0 for empty or
    // non-numeric text, so "" fails and "9050" passes.
    const auto port_ok = [](const QLineEdit* port) { return !port->isEnabled() || port->text().toInt() > 0; };
    if (ui.proxyIp->isValid() && port_ok(ui.proxyPort) && port_ok(ui.proxyPortTor)) {
        setOkButtonState(ui.proxyIpTor->isValid());
        // Goes through clearStatusLabel rather than emptying the label, so that a pending restart
        // notice is restored once the proxy error is gone.
        clearStatusLabel();
    } else {
        setOkButtonState(false);
        ui.statusLabel->setText(tr("The supplied proxy address is invalid."));
    }
}

// Ticks a network's box when the node reaches it through the address and port in the main proxy
// fields; the Tor box is compared with that same proxy, not with the separate Tor fields. It runs
// after loading and after a successful OK, not while typing.
void OptionsDialog::updateDefaultProxyNets()
{
    if (!m_model) return;
    Ui_OptionsDialog& ui{*m_ui};
    const QString entered{ProxyCompareText(ui.proxyIp->text(), ui.proxyPort->text())};
    ui.proxyReachIPv4->setChecked(NodeUsesProxy(m_model->node(), NET_IPV4, entered));
    ui.proxyReachIPv6->setChecked(NodeUsesProxy(m_model->node(), NET_IPV6, entered));
    ui.proxyReachTor->setChecked(NodeUsesProxy(m_model->node(), NET_ONION, entered));
}
