// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_ASKPASSPHRASEDIALOGFORM_H
#define VESSARO_QT_ASKPASSPHRASEDIALOGFORM_H

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

/** The fixed widgets of the passphrase dialog; every widget belongs to the dialog's tree. */
class Ui_AskPassphraseDialog
{
public:
    // All these pointers are unset until setupUi() has run, so nothing may read them earlier.
    QVBoxLayout* verticalLayout;
    QLabel* warningLabel;
    QFormLayout* formLayout;
    QLabel* passLabel1;
    QLineEdit* passEdit1;
    QLabel* passLabel2;
    QLineEdit* passEdit2;
    QLabel* passLabel3;
    QLineEdit* passEdit3;
    QCheckBox* toggleShowPasswordButton;
    QLabel* capsLabel;
    QDialogButtonBox* buttonBox;

    // Meant to run once per dialog, before anything else touches the widgets. Each widget gets the
    // dialog as parent and is deleted with it, so deleting this object frees none of them.
    void setupUi(QDialog* dialog)
    {
        dialog->setObjectName("AskPassphraseDialog");
        dialog->resize(598, 222);
        dialog->setMinimumSize(550, 0);
        dialog->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        verticalLayout = new QVBoxLayout(dialog);
        verticalLayout->setObjectName("verticalLayout");
        verticalLayout->setSizeConstraint(QLayout::SetMinimumSize);
        warningLabel = new QLabel(dialog);
        warningLabel->setObjectName("warningLabel");
        // Set explicitly so that tags such as <b> in the warning texts are rendered without
        // relying on Qt's detection of markup.
        warningLabel->setTextFormat(Qt::RichText);
        warningLabel->setWordWrap(true);
        verticalLayout->addWidget(warningLabel);
        // Has no parent yet; verticalLayout takes ownership when addLayout() is called below.
        formLayout = new QFormLayout;
        formLayout->setObjectName("formLayout");
        formLayout->setSizeConstraint(QLayout::SetMinimumSize);
        formLayout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        // Label and edit are references to pointers, so the helper fills the very members passed
        // to it.
        const auto row = [&](int index, QLabel*& label, QLineEdit*& edit, const char* label_name, const char* edit_name) {
            label = new QLabel(dialog);
            label->setObjectName(label_name);
            edit = new QLineEdit(dialog);
            edit->setObjectName(edit_name);
            // Masked from the start, in agreement with the check box, which begins unchecked.
            edit->setEchoMode(QLineEdit::Password);
            formLayout->setWidget(index, QFormLayout::LabelRole, label);
            formLayout->setWidget(index, QFormLayout::FieldRole, edit);
        };
        // Creation order is also Qt's default tab order: the three fields first, then the check
        // box, then the buttons.
        row(0, passLabel1, passEdit1, "passLabel1", "passEdit1");
        row(1, passLabel2, passEdit2, "passLabel2", "passEdit2");
        row(2, passLabel3, passEdit3, "passLabel3", "passEdit3");
        toggleShowPasswordButton = new QCheckBox(dialog);
        toggleShowPasswordButton->setObjectName("toggleShowPasswordButton");
        formLayout->setWidget(3, QFormLayout::FieldRole, toggleShowPasswordButton);
        capsLabel = new QLabel(dialog);
        capsLabel->setObjectName("capsLabel");
        // Starts from the label's own font, so only the weight changes and family and size are
        // kept.
        QFont bold{capsLabel->font()};
        bold.setBold(true);
        capsLabel->setFont(bold);
        capsLabel->setAlignment(Qt::AlignCenter);
        formLayout->setWidget(4, QFormLayout::FieldRole, capsLabel);
        verticalLayout->addLayout(formLayout);
        buttonBox = new QDialogButtonBox(dialog);
        buttonBox->setObjectName("buttonBox");
        buttonBox->setOrientation(Qt::Horizontal);
        // The dialog later looks up the Ok button by this standard value to enable or disable it.
        buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
        verticalLayout->addWidget(buttonBox);
        // Has to follow the creation of every widget it sets a text on.
        retranslateUi(dialog);
        // accept() is virtual, so the call through QDialog's member pointer still reaches the
        // override in AskPassphraseDialog. That class does not override reject(), so Cancel simply
        // closes the dialog.
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    }

    // Also resets the window title and the warning to neutral texts. The dialog's constructor
    // replaces both afterwards according to its mode, so a later call would lose the mode's
    // wording.
    void retranslateUi(QDialog* dialog)
    {
        dialog->setWindowTitle(QCoreApplication::translate("AskPassphraseDialog", "Passphrase Dialog"));
        warningLabel->setText(QCoreApplication::translate("AskPassphraseDialog", "Placeholder text"));
        passLabel1->setText(QCoreApplication::translate("AskPassphraseDialog", "Enter passphrase"));
        passLabel2->setText(QCoreApplication::translate("AskPassphraseDialog", "New passphrase"));
        passLabel3->setText(QCoreApplication::translate("AskPassphraseDialog", "Repeat new passphrase"));
        toggleShowPasswordButton->setText(QCoreApplication::translate("AskPassphraseDialog", "Show passphrase"));
    }
};

#endif // VESSARO_QT_ASKPASSPHRASEDIALOGFORM_H
