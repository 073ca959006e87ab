// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontroldialogform.h>

#include <qt/coincontroltreewidget.h>

#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
QFormLayout* SummaryForm(const char* name, bool align_labels)
{
    auto* form{new QFormLayout};
    form->setObjectName(name);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(10);
    form->setContentsMargins(6, -1, 6, -1);
    if (align_labels) form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return form;
}

QLabel* Caption(QDialog* dialog, const char* name)
{
    auto* label{new QLabel(dialog)};
    label->setObjectName(name);
    QFont font{label->font()};
    font.setBold(true);
    label->setFont(font);
    return label;
}

//! A summary value: selectable, with a context menu of the copy actions the dialog attaches.
QLabel* Value(QDialog* dialog, const char* name, const char* text)
{
    auto* label{new QLabel(dialog)};
    label->setObjectName(name);
    label->setCursor(Qt::IBeamCursor);
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    label->setText(QString::fromLatin1(text));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    return label;
}

void AddRow(QFormLayout* form, int row, QLabel* caption, QLabel* value)
{
    form->setWidget(row, QFormLayout::LabelRole, caption);
    form->setWidget(row, QFormLayout::FieldRole, value);
}
} // namespace

void Ui_CoinControlDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName("CoinControlDialog");
    dialog->resize(1000, 500);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    horizontalLayoutTop = new QHBoxLayout;
    horizontalLayoutTop->setObjectName("horizontalLayoutTop");
    horizontalLayoutTop->setContentsMargins(-1, 0, -1, 10);

    formLayoutCoinControl1 = SummaryForm("formLayoutCoinControl1", true);
    labelCoinControlQuantityText = Caption(dialog, "labelCoinControlQuantityText");
    labelCoinControlQuantity = Value(dialog, "labelCoinControlQuantity", "0");
    labelCoinControlBytesText = Caption(dialog, "labelCoinControlBytesText");
    labelCoinControlBytes = Value(dialog, "labelCoinControlBytes", "0");
    AddRow(formLayoutCoinControl1, 0, labelCoinControlQuantityText, labelCoinControlQuantity);
    AddRow(formLayoutCoinControl1, 1, labelCoinControlBytesText, labelCoinControlBytes);
    horizontalLayoutTop->addLayout(formLayoutCoinControl1);

    formLayoutCoinControl2 = SummaryForm("formLayoutCoinControl2", false);
    labelCoinControlAmountText = Caption(dialog, "labelCoinControlAmountText");
    labelCoinControlAmount = Value(dialog, "labelCoinControlAmount", "0.00 VSR");
    AddRow(formLayoutCoinControl2, 0, labelCoinControlAmountText, labelCoinControlAmount);
    horizontalLayoutTop->addLayout(formLayoutCoinControl2);

    formLayoutCoinControl3 = SummaryForm("formLayoutCoinControl3", false);
    labelCoinControlFeeText = Caption(dialog, "labelCoinControlFeeText");
    labelCoinControlFee = Value(dialog, "labelCoinControlFee", "0.00 VSR");
    AddRow(formLayoutCoinControl3, 0, labelCoinControlFeeText, labelCoinControlFee);
    horizontalLayoutTop->addLayout(formLayoutCoinControl3);

    formLayoutCoinControl4 = SummaryForm("formLayoutCoinControl4", true);
    labelCoinControlAfterFeeText = Caption(dialog, "labelCoinControlAfterFeeText");
    labelCoinControlAfterFee = Value(dialog, "labelCoinControlAfterFee", "0.00 VSR");
    labelCoinControlChangeText = Caption(dialog, "labelCoinControlChangeText");
    labelCoinControlChangeText->setEnabled(false);
    labelCoinControlChange = Value(dialog, "labelCoinControlChange", "0.00 VSR");
    labelCoinControlChange->setEnabled(false);
    AddRow(formLayoutCoinControl4, 0, labelCoinControlAfterFeeText, labelCoinControlAfterFee);
    AddRow(formLayoutCoinControl4, 1, labelCoinControlChangeText, labelCoinControlChange);
    horizontalLayoutTop->addLayout(formLayoutCoinControl4);
    verticalLayout->addLayout(horizontalLayoutTop);

    frame = new QFrame(dialog);
    frame->setObjectName("frame");
    frame->setMinimumHeight(40);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Sunken);
    horizontalLayout = new QHBoxLayout(frame);
    horizontalLayout->setObjectName("horizontalLayout");
    horizontalLayoutPanel = new QHBoxLayout;
    horizontalLayoutPanel->setObjectName("horizontalLayoutPanel");
    horizontalLayoutPanel->setSpacing(14);
    pushButtonSelectAll = new QPushButton(frame);
    pushButtonSelectAll->setObjectName("pushButtonSelectAll");
    pushButtonSelectAll->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    pushButtonSelectAll->setAutoDefault(false);
    radioTreeMode = new QRadioButton(frame);
    radioTreeMode->setObjectName("radioTreeMode");
    radioTreeMode->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    radioListMode = new QRadioButton(frame);
    radioListMode->setObjectName("radioListMode");
    radioListMode->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    radioListMode->setChecked(true);
    labelLocked = new QLabel(frame);
    labelLocked->setObjectName("labelLocked");
    labelLocked->setText(QStringLiteral("(1 locked)"));
    horizontalLayoutPanel->addWidget(pushButtonSelectAll);
    horizontalLayoutPanel->addWidget(radioTreeMode);
    horizontalLayoutPanel->addWidget(radioListMode);
    horizontalLayoutPanel->addWidget(labelLocked);
    horizontalLayoutPanel->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontalLayout->addLayout(horizontalLayoutPanel);
    verticalLayout->addWidget(frame);

    treeWidget = new CoinControlTreeWidget(dialog);
    treeWidget->setObjectName("treeWidget");
    treeWidget->setColumnCount(6);
    treeWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    treeWidget->setSortingEnabled(false);
    treeWidget->header()->setSortIndicatorShown(true);
    treeWidget->header()->setStretchLastSection(false);
    verticalLayout->addWidget(treeWidget);

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    verticalLayout->addWidget(buttonBox);

    retranslateUi(dialog);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_CoinControlDialog::retranslateUi(QDialog* dialog)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("CoinControlDialog", text); };
    dialog->setWindowTitle(tr("Coin Selection"));
    labelCoinControlQuantityText->setText(tr("Quantity:"));
    labelCoinControlBytesText->setText(tr("Bytes:"));
    labelCoinControlAmountText->setText(tr("Amount:"));
    labelCoinControlFeeText->setText(tr("Fee:"));
    labelCoinControlAfterFeeText->setText(tr("After Fee:"));
    labelCoinControlChangeText->setText(tr("Change:"));
    pushButtonSelectAll->setText(tr("(un)select all"));
    radioTreeMode->setText(tr("Tree mode"));
    radioListMode->setText(tr("List mode"));
    QTreeWidgetItem* header{treeWidget->headerItem()};
    header->setText(0, QString{});
    header->setText(1, tr("Amount"));
    header->setText(2, tr("Received with label"));
    header->setText(3, tr("Received with address"));
    header->setText(4, tr("Date"));
    header->setText(5, tr("Confirmations"));
    header->setToolTip(5, tr("Confirmed"));
}
