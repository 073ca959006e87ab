// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/sendcoinsdialogform.h>

#include <qt/qvalidatedlineedit.h>
#include <qt/vessaroamountfield.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
// Builds the widget tree of the send page in code and fills in its texts. Small helpers create
// named labels, buttons, rows and spacers, and setupUi stacks the coin control panel, the
// recipient list, the fee section and the button row in one vertical layout. It then calls
// retranslateUi, which writes captions and tooltips into the widgets just created, and lastly
// connects slots by object name. That order is fixed: create and name, set texts, connect. Widgets
// and layouts end up in the page's Qt object tree, which deletes them along with the page.
QFont BoldFont(const QWidget* widget)
{
    QFont font{widget->font()};
    font.setBold(true);
    return font;
}

// The label starts without text; captions come later from retranslateUi, and summary numbers from
// Value. The object name is what style sheets, findChild and the by-name slot connection go by, so
// it has to stay in step with them.
QLabel* Label(QWidget* parent, const char* name)
{
    auto* label{new QLabel(parent)};
    label->setObjectName(name);
    return label;
}

// Starts from the font the new label already has, so family and size stay as they are and just the
// weight changes.
QLabel* BoldLabel(QWidget* parent, const char* name)
{
    auto* label{Label(parent, name)};
    label->setFont(BoldFont(label));
    return label;
}

//! A summary value: selectable, with a context menu of the copy action the page attaches.
QLabel* Value(QWidget* parent, const char* name, const char* text)
{
    auto* label{Label(parent, name)};
    // The I-beam tells the user that the text can be selected, which a label does not show by
    // itself.
    label->setCursor(Qt::IBeamCursor);
    // With this policy the context menu is built from the actions added to the label. Until the
    // page adds one, a right click has nothing to show.
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Latin-1 decoding fits the plain ASCII start values passed here, such as "0.00 VSR". A
    // character like "…" takes three bytes in UTF-8 and would come out as three wrong characters.
    label->setText(QString::fromLatin1(text));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    return label;
}

// The form is created without a parent. It joins the widget tree when the caller passes it to
// addLayout, and until then nothing else owns it.
QFormLayout* SummaryForm(const char* name)
{
    auto* form{new QFormLayout};
    form->setObjectName(name);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(10);
    // A margin of -1 leaves that side to the widget style's default, so just the left and right
    // margins are fixed, at 6 pixels.
    form->setContentsMargins(6, -1, 6, -1);
    return form;
}

// Rows count from 0 within each form. Every summary form has its own numbering, so row 0 of one
// form lines up beside row 0 of the next.
void AddRow(QFormLayout* form, int row, QLabel* caption, QLabel* value)
{
    form->setWidget(row, QFormLayout::LabelRole, caption);
    form->setWidget(row, QFormLayout::FieldRole, value);
}

QPushButton* Button(QWidget* parent, const char* name)
{
    auto* button{new QPushButton(parent)};
    button->setObjectName(name);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Enter pressed in
    // an input field could then click one. Turning this off here covers every push button of the
    // page, the send button included.
    button->setAutoDefault(false);
    return button;
}

// Like SummaryForm, this returns a layout without a parent, which the caller must add to another
// layout.
QHBoxLayout* Row(const char* name)
{
    auto* row{new QHBoxLayout};
    row->setObjectName(name);
    return row;
}

// Gives a horizontal spacer that takes up spare width and so pushes its neighbours to the left.
// Each call makes a new item, because a layout owns and deletes the items added to it; one spacer
// must not be shared between two rows.
QSpacerItem* Stretch() { return new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum); }
} // namespace

// Expects a non-null page that has no layout yet, and is meant to run once per page: a second run
// would create a second set of widgets and overwrite the pointers to the first. Nothing is hidden
// here, so warnings, both fee fold buttons and the coin control panel start out visible, and the
// page decides what to show.
void Ui_SendCoinsDialog::setupUi(QDialog* page)
{
    // A name the caller has already set is kept. The translation context in retranslateUi is a
    // fixed string, so a different name does not affect the texts.
    if (page->objectName().isEmpty()) page->setObjectName("SendCoinsDialog");
    page->resize(850, 526);
    // Passing the page to the constructor installs this as its top-level layout. The panels added
    // below appear from top to bottom in the order they are added.
    verticalLayout = new QVBoxLayout(page);
    verticalLayout->setObjectName("verticalLayout");
    // The bottom margin is 8 pixels; the other three sides keep the style's default.
    verticalLayout->setContentsMargins(-1, -1, -1, 8);

    // Coin control panel.
    frameCoinControl = new QFrame(page);
    frameCoinControl->setObjectName("frameCoinControl");
    frameCoinControl->setFrameShape(QFrame::StyledPanel);
    frameCoinControl->setFrameShadow(QFrame::Sunken);
    verticalLayoutCoinControl2 = new QVBoxLayout(frameCoinControl);
    verticalLayoutCoinControl2->setObjectName("verticalLayoutCoinControl2");
    // This inner layout is filled first and attached to the frame's own layout at the end of the
    // panel. The widgets that go into it are given their final parent on creation, so attaching it
    // moves none of them to another parent.
    verticalLayoutCoinControl = new QVBoxLayout;
    verticalLayoutCoinControl->setObjectName("verticalLayoutCoinControl");
    horizontalLayoutCoinControl1 = Row("horizontalLayoutCoinControl1");
    labelCoinControlFeatures = BoldLabel(frameCoinControl, "labelCoinControlFeatures");
    labelCoinControlFeatures->setStyleSheet("font-weight:bold;");
    horizontalLayoutCoinControl1->addWidget(labelCoinControlFeatures);
    verticalLayoutCoinControl->addLayout(horizontalLayoutCoinControl1);
    horizontalLayoutCoinControl2 = Row("horizontalLayoutCoinControl2");
    pushButtonCoinControl = Button(frameCoinControl, "pushButtonCoinControl");
    pushButtonCoinControl->setStyleSheet(QString{});
    horizontalLayoutCoinControl2->addWidget(pushButtonCoinControl);
    labelCoinControlAutomaticallySelected = Label(frameCoinControl, "labelCoinControlAutomaticallySelected");
    labelCoinControlAutomaticallySelected->setMargin(5);
    horizontalLayoutCoinControl2->addWidget(labelCoinControlAutomaticallySelected);
    labelCoinControlInsuffFunds = BoldLabel(frameCoinControl, "labelCoinControlInsuffFunds");
    labelCoinControlInsuffFunds->setStyleSheet("color:red;font-weight:bold;");
    labelCoinControlInsuffFunds->setMargin(5);
    horizontalLayoutCoinControl2->addWidget(labelCoinControlInsuffFunds);
    horizontalLayoutCoinControl2->addItem(Stretch());
    verticalLayoutCoinControl->addLayout(horizontalLayoutCoinControl2);

    // The summary figures sit in a widget of their own, so one setVisible call on it shows or
    // hides the whole block.
    widgetCoinControl = new QWidget(frameCoinControl);
    widgetCoinControl->setObjectName("widgetCoinControl");
    horizontalLayoutCoinControl5 = new QHBoxLayout(widgetCoinControl);
    horizontalLayoutCoinControl5->setObjectName("horizontalLayoutCoinControl5");
    horizontalLayoutCoinControl3 = Row("horizontalLayoutCoinControl3");
    // The summary is four forms side by side: quantity over bytes, amount, fee, and after-fee over
    // change. Captions are left empty for retranslateUi, while the values get their start text
    // here, so a later retranslation does not reset the figures.
    formLayoutCoinControl1 = SummaryForm("formLayoutCoinControl1");
    labelCoinControlQuantityText = BoldLabel(widgetCoinControl, "labelCoinControlQuantityText");
    labelCoinControlQuantity = Value(widgetCoinControl, "labelCoinControlQuantity", "0");
    AddRow(formLayoutCoinControl1, 0, labelCoinControlQuantityText, labelCoinControlQuantity);
    labelCoinControlBytesText = BoldLabel(widgetCoinControl, "labelCoinControlBytesText");
    labelCoinControlBytes = Value(widgetCoinControl, "labelCoinControlBytes", "0");
    AddRow(formLayoutCoinControl1, 1, labelCoinControlBytesText, labelCoinControlBytes);
    horizontalLayoutCoinControl3->addLayout(formLayoutCoinControl1);
    formLayoutCoinControl2 = SummaryForm("formLayoutCoinControl2");
    labelCoinControlAmountText = BoldLabel(widgetCoinControl, "labelCoinControlAmountText");
    labelCoinControlAmount = Value(widgetCoinControl, "labelCoinControlAmount", "0.00 VSR");
    AddRow(formLayoutCoinControl2, 0, labelCoinControlAmountText, labelCoinControlAmount);
    horizontalLayoutCoinControl3->addLayout(formLayoutCoinControl2);
    formLayoutCoinControl3 = SummaryForm("formLayoutCoinControl3");
    labelCoinControlFeeText = BoldLabel(widgetCoinControl, "labelCoinControlFeeText");
    labelCoinControlFee = Value(widgetCoinControl, "labelCoinControlFee", "0.00 VSR");
    AddRow(formLayoutCoinControl3, 0, labelCoinControlFeeText, labelCoinControlFee);
    horizontalLayoutCoinControl3->addLayout(formLayoutCoinControl3);
    formLayoutCoinControl4 = SummaryForm("formLayoutCoinControl4");
    labelCoinControlAfterFeeText = BoldLabel(widgetCoinControl, "labelCoinControlAfterFeeText");
    labelCoinControlAfterFee = Value(widgetCoinControl, "labelCoinControlAfterFee", "0.00 VSR");
    AddRow(formLayoutCoinControl4, 0, labelCoinControlAfterFeeText, labelCoinControlAfterFee);
    labelCoinControlChangeText = BoldLabel(widgetCoinControl, "labelCoinControlChangeText");
    labelCoinControlChange = Value(widgetCoinControl, "labelCoinControlChange", "0.00 VSR");
    AddRow(formLayoutCoinControl4, 1, labelCoinControlChangeText, labelCoinControlChange);
    // Stretch factor 1 gives the spare width to the last form; the first three have factor 0 and
    // stay compact on the left.
    horizontalLayoutCoinControl3->addLayout(formLayoutCoinControl4, 1);
    horizontalLayoutCoinControl5->addLayout(horizontalLayoutCoinControl3);
    verticalLayoutCoinControl->addWidget(widgetCoinControl);

    horizontalLayoutCoinControl4 = Row("horizontalLayoutCoinControl4");
    checkBoxCoinControlChange = new QCheckBox(frameCoinControl);
    checkBoxCoinControlChange->setObjectName("checkBoxCoinControlChange");
    horizontalLayoutCoinControl4->addWidget(checkBoxCoinControlChange);
    lineEditCoinControlChange = new QValidatedLineEdit(frameCoinControl);
    lineEditCoinControlChange->setObjectName("lineEditCoinControlChange");
    // Starts disabled to match the check box beside it, which starts unticked. No direct
    // connection between the two is made here.
    lineEditCoinControlChange->setEnabled(false);
    horizontalLayoutCoinControl4->addWidget(lineEditCoinControlChange);
    labelCoinControlChangeLabel = Label(frameCoinControl, "labelCoinControlChangeLabel");
    labelCoinControlChangeLabel->setMargin(3);
    // It shows the change address's label, which is the user's text.
    labelCoinControlChangeLabel->setTextFormat(Qt::PlainText);
    horizontalLayoutCoinControl4->addWidget(labelCoinControlChangeLabel);
    verticalLayoutCoinControl->addLayout(horizontalLayoutCoinControl4);
    verticalLayoutCoinControl2->addLayout(verticalLayoutCoinControl);
    verticalLayout->addWidget(frameCoinControl);

    // Recipient rows.
    scrollArea = new QScrollArea(page);
    scrollArea->setObjectName("scrollArea");
    // Lets the scroll area resize the contents to its viewport, so recipient rows use the full
    // width. The geometry set below is then just a starting size.
    scrollArea->setWidgetResizable(true);
    // Created without a parent, since setWidget below hands it over to the scroll area. Its layout
    // is in place before that call, as QScrollArea expects.
    scrollAreaWidgetContents = new QWidget;
    scrollAreaWidgetContents->setObjectName("scrollAreaWidgetContents");
    scrollAreaWidgetContents->setGeometry(QRect(0, 0, 830, 178));
    verticalLayout_2 = new QVBoxLayout(scrollAreaWidgetContents);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    // Left empty: this is where recipient rows go, one below the other.
    entries = new QVBoxLayout;
    entries->setObjectName("entries");
    entries->setSpacing(6);
    verticalLayout_2->addLayout(entries);
    // Absorbs the free height below the rows, so a single recipient stays at the top instead of
    // being spread over the whole area. It sits in the outer layout, which keeps the item count of
    // entries equal to the rows put there.
    verticalLayout_2->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    scrollArea->setWidget(scrollAreaWidgetContents);
    // As the one item here with a stretch factor, the recipient list gets the extra height when
    // the window grows, while the panels above and below keep theirs.
    verticalLayout->addWidget(scrollArea, 1);

    // Fee section.
    frameFee = new QFrame(page);
    frameFee->setObjectName("frameFee");
    frameFee->setFrameShape(QFrame::StyledPanel);
    frameFee->setFrameShadow(QFrame::Sunken);
    verticalLayoutFee1 = new QVBoxLayout(frameFee);
    verticalLayoutFee1->setObjectName("verticalLayoutFee1");
    // This header row stays outside frameFeeSelection, so the headline, the short fee text and the
    // buttons remain in place when the detailed selection is hidden.
    horizontalLayoutFee1 = Row("horizontalLayoutFee1");
    verticalLayoutFee7 = new QVBoxLayout;
    verticalLayoutFee7->setObjectName("verticalLayoutFee7");
    horizontalLayoutSmartFee = Row("horizontalLayoutSmartFee");
    labelFeeHeadline = BoldLabel(frameFee, "labelFeeHeadline");
    labelFeeHeadline->setStyleSheet("font-weight:bold;");
    horizontalLayoutSmartFee->addWidget(labelFeeHeadline);
    labelFeeMinimized = Label(frameFee, "labelFeeMinimized");
    horizontalLayoutSmartFee->addWidget(labelFeeMinimized);
    buttonChooseFee = Button(frameFee, "buttonChooseFee");
    horizontalLayoutSmartFee->addWidget(buttonChooseFee);
    verticalLayoutFee7->addLayout(horizontalLayoutSmartFee);
    horizontalLayoutFee1->addLayout(verticalLayoutFee7);
    fallbackFeeWarningLabel = BoldLabel(frameFee, "fallbackFeeWarningLabel");
    fallbackFeeWarningLabel->setWordWrap(false);
    horizontalLayoutFee1->addWidget(fallbackFeeWarningLabel);
    horizontalLayoutFee1->addItem(Stretch());
    buttonMinimizeFee = Button(frameFee, "buttonMinimizeFee");
    horizontalLayoutFee1->addWidget(buttonMinimizeFee);
    verticalLayoutFee1->addLayout(horizontalLayoutFee1);

    // A frame of its own for the detailed fee options, so they can be folded away with one call.
    frameFeeSelection = new QFrame(frameFee);
    frameFeeSelection->setObjectName("frameFeeSelection");
    verticalLayoutFee12 = new QVBoxLayout(frameFeeSelection);
    verticalLayoutFee12->setObjectName("verticalLayoutFee12");
    gridLayoutFee = new QGridLayout;
    gridLayoutFee->setObjectName("gridLayoutFee");
    radioSmartFee = new QRadioButton(frameFeeSelection);
    radioSmartFee->setObjectName("radioSmartFee");
    // The recommended fee is the start choice. It is set before the buttons join groupFee, which
    // then takes it over as its checked button.
    radioSmartFee->setChecked(true);
    // The grid has the radio buttons in column 0 and their options in column 1, row 0 for the
    // recommended fee and row 1 for the custom one. Each option block is two lines high, so top
    // alignment keeps the radio button level with the first line.
    gridLayoutFee->addWidget(radioSmartFee, 0, 0, Qt::AlignTop);
    verticalLayoutFee3 = new QVBoxLayout;
    verticalLayoutFee3->setObjectName("verticalLayoutFee3");
    horizontalLayoutFee13 = Row("horizontalLayoutFee13");
    labelSmartFee = Label(frameFeeSelection, "labelSmartFee");
    horizontalLayoutFee13->addWidget(labelSmartFee);
    labelFeeEstimation = Label(frameFeeSelection, "labelFeeEstimation");
    horizontalLayoutFee13->addWidget(labelFeeEstimation);
    labelSmartFee2 = Label(frameFeeSelection, "labelSmartFee2");
    horizontalLayoutFee13->addWidget(labelSmartFee2);
    horizontalLayoutFee13->addItem(Stretch());
    verticalLayoutFee3->addLayout(horizontalLayoutFee13);
    horizontalLayoutFee12 = Row("horizontalLayoutFee12");
    labelSmartFee3 = Label(frameFeeSelection, "labelSmartFee3");
    horizontalLayoutFee12->addWidget(labelSmartFee3);
    confTargetSelector = new QComboBox(frameFeeSelection);
    // The selector has no items yet; the page has to add the targets and give each its meaning.
    confTargetSelector->setObjectName("confTargetSelector");
    horizontalLayoutFee12->addWidget(confTargetSelector);
    horizontalLayoutFee12->addItem(Stretch());
    verticalLayoutFee3->addLayout(horizontalLayoutFee12);
    gridLayoutFee->addLayout(verticalLayoutFee3, 0, 1);
    radioCustomFee = new QRadioButton(frameFeeSelection);
    radioCustomFee->setObjectName("radioCustomFee");
    gridLayoutFee->addWidget(radioCustomFee, 1, 0, Qt::AlignTop);
    verticalLayoutFee8 = new QVBoxLayout;
    verticalLayoutFee8->setObjectName("verticalLayoutFee8");
    horizontalLayoutFee6 = Row("horizontalLayoutFee6");
    labelCustomPerKilobyte = Label(frameFeeSelection, "labelCustomPerKilobyte");
    horizontalLayoutFee6->addWidget(labelCustomPerKilobyte);
    customFee = new VessaroAmountField(frameFeeSelection);
    customFee->setObjectName("customFee");
    horizontalLayoutFee6->addWidget(customFee);
    horizontalLayoutFee6->addItem(Stretch());
    verticalLayoutFee8->addLayout(horizontalLayoutFee6);
    horizontalLayoutFee8 = Row("horizontalLayoutFee8");
    labelCustomFeeWarning = Label(frameFeeSelection, "labelCustomFeeWarning");
    labelCustomFeeWarning->setEnabled(true);
    horizontalLayoutFee8->addWidget(labelCustomFeeWarning);
    horizontalLayoutFee8->addItem(Stretch());
    verticalLayoutFee8->addLayout(horizontalLayoutFee8);
    gridLayoutFee->addLayout(verticalLayoutFee8, 1, 1);
    verticalLayoutFee12->addLayout(gridLayoutFee);
    optInRBF = new QCheckBox(frameFeeSelection);
    optInRBF->setObjectName("optInRBF");
    verticalLayoutFee12->addWidget(optInRBF);
    verticalLayoutFee1->addWidget(frameFeeSelection);
    verticalLayout->addWidget(frameFee);

    // Buttons and balance.
    horizontalLayout = Row("horizontalLayout");
    sendButton = Button(page, "sendButton");
    // Sets a minimum width of 150 pixels; a height of 0 sets no minimum.
    sendButton->setMinimumSize(QSize(150, 0));
    // The icon paths point into the application's compiled Qt resources. A wrong alias gives no
    // error, just a button without an icon.
    sendButton->setIcon(QIcon(":/icons/send"));
    horizontalLayout->addWidget(sendButton);
    clearButton = Button(page, "clearButton");
    clearButton->setIcon(QIcon(":/icons/remove"));
    horizontalLayout->addWidget(clearButton);
    addButton = Button(page, "addButton");
    addButton->setIcon(QIcon(":/icons/add"));
    horizontalLayout->addWidget(addButton);
    horizontalLayout->addItem(Stretch());
    horizontalLayout_2 = Row("horizontalLayout_2");
    // Name and amount have their own row with a tight spacing of 3, so they read as one item at
    // the right edge, behind the stretch.
    horizontalLayout_2->setSpacing(3);
    labelBalanceName = Label(page, "labelBalanceName");
    horizontalLayout_2->addWidget(labelBalanceName);
    labelBalance = Label(page, "labelBalance");
    // Selectable like the summary values, but built without Value, so it keeps the default context
    // menu policy and gets its text in retranslateUi.
    labelBalance->setCursor(Qt::IBeamCursor);
    labelBalance->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    horizontalLayout_2->addWidget(labelBalance);
    horizontalLayout->addLayout(horizontalLayout_2);
    verticalLayout->addLayout(horizontalLayout);

    // The group is exclusive by default, so checking one fee choice clears the other. No ids are
    // passed, so Qt assigns negative ones from -2 on: -2 for the recommended fee and -3 for the
    // custom fee. Code that stores the checked id must set its own first.
    groupFee = new QButtonGroup(page);
    groupFee->setObjectName("groupFee");
    groupFee->addButton(radioSmartFee);
    groupFee->addButton(radioCustomFee);

    // Must follow the creation of the last widget, because it writes through the member pointers
    // without checking them.
    retranslateUi(page);
    sendButton->setDefault(false);
    // Must come last: it looks through the page and its children by object name, so an object
    // created or named later would not be connected. A renamed widget loses its slot with no
    // compile error.
    QMetaObject::connectSlotsByName(page);
}

// Can run again after a language change, but it also puts status labels such as labelFeeMinimized,
// labelSmartFee and labelBalance back to their start texts, so the page has to refresh those
// afterwards.
void Ui_SendCoinsDialog::retranslateUi(QDialog* page)
{
    // The class is no QObject and has no tr of its own, so this lambda supplies the context.
    // Context and source text together form the lookup key: changing a single character of a text
    // drops its translation, and the source text is shown instead.
    const auto tr = [](const char* text) { return QCoreApplication::translate("SendCoinsDialog", text); };
    page->setWindowTitle(tr("Send Coins"));
    labelCoinControlFeatures->setText(tr("Coin Control Features"));
    pushButtonCoinControl->setText(tr("Inputs…"));
    labelCoinControlAutomaticallySelected->setText(tr("automatically selected"));
    labelCoinControlInsuffFunds->setText(tr("Insufficient funds!"));
    labelCoinControlQuantityText->setText(tr("Quantity:"));
    labelCoinControlBytesText->setText(tr("Bytes:"));
    labelCoinControlAmountText->setText(tr("Amount:"));
    labelCoinControlFeeText->setText(tr("Fee:"));
    labelCoinControlAfterFeeText->setText(tr("After Fee:"));
    labelCoinControlChangeText->setText(tr("Change:"));
    checkBoxCoinControlChange->setToolTip(tr("If this is activated, but the change address is empty or invalid, change "
                                             "will be sent to a newly generated address."));
    checkBoxCoinControlChange->setText(tr("Custom change address"));
    labelCoinControlChangeLabel->setText(QString{});
    labelFeeHeadline->setText(tr("Transaction Fee:"));
    labelFeeMinimized->setText(QString{});
    buttonChooseFee->setText(tr("Choose…"));
    fallbackFeeWarningLabel->setToolTip(
        tr("Using the fallbackfee can result in sending a transaction that will take several hours or days (or never) "
           "to confirm. Consider choosing your fee manually or wait until you have validated the complete chain."));
    fallbackFeeWarningLabel->setText(tr("Warning: Fee estimation is currently not possible."));
    buttonMinimizeFee->setToolTip(tr("Hide transaction fee settings"));
    buttonMinimizeFee->setText(tr("Hide"));
    const QString per_kilobyte_tip{
        tr("Specify a custom fee per kB (1,000 bytes) of the transaction's virtual size.\n\nNote:  Since the fee is "
           "calculated on a per-byte basis, a fee rate of \"100 quintars per kvB\" for a transaction size of 500 "
           "virtual bytes (half of 1 kvB) would ultimately yield a fee of only 50 quintars.")};
    labelCustomPerKilobyte->setToolTip(per_kilobyte_tip);
    labelCustomPerKilobyte->setText(tr("per kilobyte"));
    labelCustomFeeWarning->setToolTip(
        tr("When there is less transaction volume than space in the blocks, miners as well as relaying nodes may "
           "enforce a minimum fee. Paying only this minimum fee is just fine, but be aware that this can result in a "
           "never confirming transaction once there is more demand for vessaro transactions than the network can "
           "process."));
    labelCustomFeeWarning->setText(tr("A too low fee might result in a never confirming transaction (read the tooltip)"));
    radioSmartFee->setText(tr("Recommended:"));
    radioCustomFee->setText(tr("Custom:"));
    labelSmartFee->setText(QString{});
    labelFeeEstimation->setText(QString{});
    labelSmartFee2->setText(tr("(Smart fee not initialized yet. This usually takes a few blocks…)"));
    labelSmartFee3->setText(tr("Confirmation time target:"));
    optInRBF->setToolTip(tr("With Replace-By-Fee (BIP-125) you can increase a transaction's fee after it is sent. "
                            "Without this, a higher fee may be recommended to compensate for increased transaction "
                            "delay risk."));
    optInRBF->setText(tr("Enable Replace-By-Fee"));
    sendButton->setToolTip(tr("Confirm the send action"));
    // The ampersand marks the keyboard shortcut: Alt+E here, Alt+A and Alt+R for the next two
    // buttons on platforms that use mnemonics. The letters must differ, or the shortcut becomes
    // ambiguous.
    sendButton->setText(tr("S&end"));
    clearButton->setToolTip(tr("Clear all fields of the form."));
    clearButton->setText(tr("Clear &All"));
    addButton->setToolTip(tr("Send to multiple recipients at once"));
    addButton->setText(tr("Add &Recipient"));
    labelBalanceName->setText(tr("Balance:"));
    // A start text that bypasses translation; it shows until the page writes the real balance.
    labelBalance->setText(QStringLiteral("123.456 VSR"));
}
