// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_CREATEWALLETDIALOGFORM_H
#define VESSARO_QT_CREATEWALLETDIALOGFORM_H

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QVBoxLayout>

/** The fixed widgets of the create-wallet dialog; every widget belongs to the dialog's tree. */
class Ui_CreateWalletDialog
{
public:
    QVBoxLayout* verticalLayout;
    QLabel* label_description;
    QLabel* label_subdescription;
    QHBoxLayout* horizontalLayout;
    QLabel* wallet_name_label;
    QLineEdit* wallet_name_line_edit;
    QCheckBox* encrypt_wallet_checkbox;
    QGroupBox* groupBox;
    QVBoxLayout* verticalLayout_groupbox;
    QCheckBox* disable_privkeys_checkbox;
    QCheckBox* blank_wallet_checkbox;
    QCheckBox* descriptor_checkbox;
    QCheckBox* external_signer_checkbox;
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* dialog)
    {
        dialog->setObjectName("CreateWalletDialog");
        dialog->resize(371, 298);
        dialog->setSizeGripEnabled(true);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName("verticalLayout");
        label_description = new QLabel(dialog);
        label_description->setObjectName("label_description");
        verticalLayout->addWidget(label_description);
        label_subdescription = new QLabel(dialog);
        label_subdescription->setObjectName("label_subdescription");
        verticalLayout->addWidget(label_subdescription);
        verticalLayout->addItem(new QSpacerItem(20, 3, QSizePolicy::Minimum, QSizePolicy::Fixed));
        horizontalLayout = new QHBoxLayout;
        horizontalLayout->setObjectName("horizontalLayout");
        wallet_name_label = new QLabel(dialog);
        wallet_name_label->setObjectName("wallet_name_label");
        horizontalLayout->addWidget(wallet_name_label);
        wallet_name_line_edit = new QLineEdit(dialog);
        wallet_name_line_edit->setObjectName("wallet_name_line_edit");
        wallet_name_line_edit->setMinimumWidth(262);
        horizontalLayout->addWidget(wallet_name_line_edit);
        verticalLayout->addLayout(horizontalLayout);
        encrypt_wallet_checkbox = new QCheckBox(dialog);
        encrypt_wallet_checkbox->setObjectName("encrypt_wallet_checkbox");
        verticalLayout->addWidget(encrypt_wallet_checkbox);
        verticalLayout->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Fixed));
        groupBox = new QGroupBox(dialog);
        groupBox->setObjectName("groupBox");
        verticalLayout_groupbox = new QVBoxLayout(groupBox);
        verticalLayout_groupbox->setObjectName("verticalLayout_groupbox");
        const auto box = [&](const char* name) {
            auto* check{new QCheckBox(groupBox)};
            check->setObjectName(name);
            verticalLayout_groupbox->addWidget(check);
            return check;
        };
        disable_privkeys_checkbox = box("disable_privkeys_checkbox");
        blank_wallet_checkbox = box("blank_wallet_checkbox");
        descriptor_checkbox = box("descriptor_checkbox");
        descriptor_checkbox->setChecked(true);
        external_signer_checkbox = box("external_signer_checkbox");
        verticalLayout->addWidget(groupBox);
        verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName("buttonBox");
        buttonBox->setOrientation(Qt::Horizontal);
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        verticalLayout->addWidget(buttonBox);
        retranslateUi(dialog);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        QWidget::setTabOrder(wallet_name_line_edit, encrypt_wallet_checkbox);
        QWidget::setTabOrder(encrypt_wallet_checkbox, disable_privkeys_checkbox);
        QWidget::setTabOrder(disable_privkeys_checkbox, blank_wallet_checkbox);
        QWidget::setTabOrder(blank_wallet_checkbox, descriptor_checkbox);
        QWidget::setTabOrder(descriptor_checkbox, external_signer_checkbox);
    }

    void retranslateUi(QDialog* dialog)
    {
        const auto tr = [](const char* text) { return QCoreApplication::translate("CreateWalletDialog", text); };
        dialog->setWindowTitle(tr("Create Wallet"));
        label_description->setText(tr("You are one step away from creating your new wallet!"));
        label_subdescription->setText(tr("Please provide a name and, if desired, enable any advanced options"));
        wallet_name_label->setText(tr("Wallet Name"));
        wallet_name_line_edit->setPlaceholderText(tr("Wallet"));
        encrypt_wallet_checkbox->setText(tr("Encrypt Wallet"));
        encrypt_wallet_checkbox->setToolTip(tr("Encrypt the wallet. The wallet will be encrypted with a passphrase of your choice."));
        groupBox->setTitle(tr("Advanced Options"));
        disable_privkeys_checkbox->setText(tr("Disable Private Keys"));
        disable_privkeys_checkbox->setToolTip(tr("Disable private keys for this wallet. Wallets with private keys disabled will "
                                                 "have no private keys and cannot have an HD seed or imported private keys. "
                                                 "This is ideal for watch-only wallets."));
        blank_wallet_checkbox->setText(tr("Make Blank Wallet"));
        blank_wallet_checkbox->setToolTip(tr("Make a blank wallet. Blank wallets do not initially have private keys or "
                                             "scripts. Private keys and addresses can be imported, or an HD seed can be set, "
                                             "at a later time."));
        descriptor_checkbox->setText(tr("Descriptor Wallet"));
        descriptor_checkbox->setToolTip(tr("Use descriptors for scriptPubKey management"));
        external_signer_checkbox->setText(tr("External signer"));
        external_signer_checkbox->setToolTip(tr("Use an external signing device such as a hardware wallet. Configure the "
                                                "external signer script in wallet preferences first."));
    }
};

#endif // VESSARO_QT_CREATEWALLETDIALOGFORM_H
