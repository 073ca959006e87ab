// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/editaddressdialog.h>

#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/qvalidatedlineedit.h>

#include <QCoreApplication>
#include <QDataWidgetMapper>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

void Ui_EditAddressDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName("EditAddressDialog");
    dialog->resize(457, 126);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    formLayout = new QFormLayout;
    formLayout->setObjectName("formLayout");
    formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    label = new QLabel(dialog);
    label->setObjectName("label");
    labelEdit = new QLineEdit(dialog);
    labelEdit->setObjectName("labelEdit");
    label->setBuddy(labelEdit);
    formLayout->addRow(label, labelEdit);
    label_2 = new QLabel(dialog);
    label_2->setObjectName("label_2");
    addressEdit = new QValidatedLineEdit(dialog);
    addressEdit->setObjectName("addressEdit");
    label_2->setBuddy(addressEdit);
    formLayout->addRow(label_2, addressEdit);
    verticalLayout->addLayout(formLayout);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);
    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void Ui_EditAddressDialog::retranslateUi(QDialog* dialog)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("EditAddressDialog", text); };
    dialog->setWindowTitle(tr("Edit Address"));
    label->setText(tr("&Label"));
    labelEdit->setToolTip(tr("The label associated with this address list entry"));
    label_2->setText(tr("&Address"));
    addressEdit->setToolTip(
        tr("The address associated with this address list entry. This can only be modified for sending addresses."));
}

EditAddressDialog::EditAddressDialog(Mode mode, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_EditAddressDialog), m_mode(mode)
{
    m_ui->setupUi(this);
    GUIUtil::SetupAddressEntryWidget(m_ui->addressEdit, this);
    switch (m_mode) {
    case NewSending: setWindowTitle(tr("New sending address")); break;
    case EditReceiving:
        setWindowTitle(tr("Edit receiving address"));
        m_ui->addressEdit->setEnabled(false);
        break;
    case EditSending:
        setWindowTitle(tr("Edit sending address"));
        m_ui->addressEdit->setEnabled(false);
        break;
    }
    m_mapper = new QDataWidgetMapper(this);
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    auto* delegate{new GUIUtil::ItemDelegate(m_mapper)};
    connect(delegate, &GUIUtil::ItemDelegate::keyEscapePressed, this, &EditAddressDialog::reject);
    m_mapper->setItemDelegate(delegate);
    GUIUtil::AddCloseShortcut(this);
}

EditAddressDialog::~EditAddressDialog()
{
    delete m_ui;
}

void EditAddressDialog::setModel(AddressTableModel* model)
{
    m_model = model;
    if (!model) return;
    m_mapper->setModel(model);
    m_mapper->addMapping(m_ui->labelEdit, AddressTableModel::LabelColumn);
    m_mapper->addMapping(m_ui->addressEdit, AddressTableModel::AddressColumn);
}

void EditAddressDialog::loadEntry(int row)
{
    m_mapper->setCurrentIndex(row);
}

void EditAddressDialog::presetAddress(const QString& address)
{
    m_address = address;
    m_ui->addressEdit->setText(address);
}

bool EditAddressDialog::saveEntry()
{
    if (!m_model) return false;
    switch (m_mode) {
    case NewSending:
        m_address = m_model->addAddress(AddressTableModel::SendingTag, m_ui->labelEdit->text(), m_ui->addressEdit->text(),
                                        m_model->defaultAddressType());
        break;
    case EditReceiving:
    case EditSending:
        if (m_mapper->submit()) m_address = m_ui->addressEdit->text();
        break;
    }
    return !m_address.isEmpty();
}

QString EditAddressDialog::duplicateAddressWarning() const
{
    const QString address{m_ui->addressEdit->text()};
    const QString label{m_model->lookupLabel(address)};
    const std::optional<wallet::AddressPurpose> purpose{m_model->lookupPurpose(address)};
    if (purpose == wallet::AddressPurpose::RECEIVE && (m_mode == NewSending || m_mode == EditSending)) {
        return tr("Address \"%1\" already exists as a receiving address with label \"%2\" and so cannot be added as a "
                  "sending address.")
            .arg(address, label);
    }
    return tr("The entered address \"%1\" is already in the address book with label \"%2\".").arg(address, label);
}

void EditAddressDialog::accept()
{
    if (!m_model) return;
    if (saveEntry()) {
        QDialog::accept();
        return;
    }
    switch (m_model->lastEditResult()) {
    case AddressTableModel::EDIT_OK:
    case AddressTableModel::EDIT_UNCHANGED: break;
    case AddressTableModel::EDIT_BAD_ADDRESS:
        GUIUtil::ShowPlainTextMessage(
            this, QMessageBox::Warning, windowTitle(),
            tr("The entered address \"%1\" is not a valid Vessaro address.").arg(m_ui->addressEdit->text()));
        break;
    case AddressTableModel::EDIT_ADDRESS_IN_BOOK:
        GUIUtil::ShowPlainTextMessage(this, QMessageBox::Warning, windowTitle(), duplicateAddressWarning());
        break;
    case AddressTableModel::EDIT_UNLOCK_FAILED:
        QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EDIT_KEYGEN_FAILED:
        QMessageBox::critical(this, windowTitle(), tr("New key generation failed."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
}
