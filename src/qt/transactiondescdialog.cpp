// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/transactiondescdialog.h>

#include <qt/guiutil.h>
#include <qt/transactiontablemodel.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QTextEdit>
#include <QVBoxLayout>

// Builds the transaction details dialog: a read-only text pane above a Close button. The
// constructor lays out the widgets through setupUi, then fills the title and the pane from the
// model index it is given. The index is read just there and not kept, so later model changes don't
// reach an open dialog.
void Ui_TransactionDescDialog::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty()) dialog->setObjectName("TransactionDescDialog");
    dialog->resize(620, 250);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    detailText = new QTextEdit(dialog);
    detailText->setObjectName("detailText");
    detailText->setReadOnly(true);
    verticalLayout->addWidget(detailText);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Close);
    verticalLayout->addWidget(buttonBox);
    // Has to follow the creation of detailText, which retranslateUi dereferences.
    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    // Close carries the reject role, so pressing it arrives here and not at accept.
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void Ui_TransactionDescDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle("Transaction details");
    detailText->setToolTip(
        QCoreApplication::translate("TransactionDescDialog", "This pane shows a detailed description of the transaction"));
}

TransactionDescDialog::TransactionDescDialog(const QModelIndex& index, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_TransactionDescDialog)
{
    m_ui->setupUi(this);
    // Replaces the general title set by setupUi, so it must come after that call.
    setWindowTitle(tr("Details for %1").arg(index.data(TransactionTableModel::TxIdTextRole).toString()));
    m_ui->detailText->setHtml(index.data(TransactionTableModel::DescriptionHtmlRole).toString());
    GUIUtil::AddCloseShortcut(this);
}

TransactionDescDialog::~TransactionDescDialog()
{
    // Frees only the struct of pointers; the widgets are children of the dialog, and Qt deletes
    // them with it.
    delete m_ui;
}
