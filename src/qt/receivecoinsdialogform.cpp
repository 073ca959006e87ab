// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/receivecoinsdialogform.h>

#include <qt/vessaroamountfield.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableView>
#include <QVBoxLayout>

namespace {
// Builds the request page in code: a framed form on top and the framed table of past requests
// below. Small helpers create the recurring widgets, and each widget gets a parent or a layout
// that will own it. setupUi puts them together from top to bottom, then sets the tab order and
// finally connects the page's slots by object name, so those names are part of the contract with
// the dialog. Visible texts are translated in the context ReceiveCoinsDialog.
QString Tr(const char* text) { return QCoreApplication::translate("ReceiveCoinsDialog", text); }

QFrame* Frame(QWidget* page, const char* name, QFrame::Shadow shadow)
{
    auto* frame{new QFrame(page)};
    frame->setObjectName(name);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(shadow);
    return frame;
}

//! A caption of the request form, with the mnemonic that moves the focus to its field.
QLabel* Caption(QWidget* parent, const char* name, const char* text, const char* tooltip, QWidget* buddy)
{
    auto* label{new QLabel(parent)};
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    label->setText(Tr(text));
    label->setToolTip(Tr(tooltip));
    // The ampersand in the text becomes a shortcut to the buddy, as in "&Label:", where Alt+L
    // focuses reqLabel. The field must therefore be created before its caption.
    label->setBuddy(buddy);
    return label;
}

// The tooltip may be null; the other strings are used as they come. ReceiveCoinsDialog later sets
// the icon again, or removes it, according to the platform style.
QPushButton* Button(QWidget* parent, const char* name, const char* text, const char* tooltip, const char* icon)
{
    auto* button{new QPushButton(parent)};
    button->setObjectName(name);
    button->setText(Tr(text));
    if (tooltip) button->setToolTip(Tr(tooltip));
    QIcon normal;
    normal.addFile(icon, QSize(), QIcon::Normal, QIcon::Off);
    button->setIcon(normal);
    // Buttons in a QDialog are auto-default, so Enter would press whichever has the focus. Turning
    // this off leaves Enter to receiveButton, the one setupUi makes the default.
    button->setAutoDefault(false);
    return button;
}

QLineEdit* LineEdit(QWidget* parent, const char* name, const char* tooltip)
{
    auto* edit{new QLineEdit(parent)};
    edit->setObjectName(name);
    edit->setToolTip(Tr(tooltip));
    return edit;
}
} // namespace

// Needs an empty page, as it installs the page's layout. The members it fills point to widgets
// that the page owns and may not be used after the page is gone.
void Ui_ReceiveCoinsDialog::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty()) page->setObjectName("ReceiveCoinsDialog");
    page->resize(776, 396);
    verticalLayout = new QVBoxLayout(page);
    verticalLayout->setObjectName("verticalLayout");

    frame2 = Frame(page, "frame2", QFrame::Sunken);
    verticalLayout_3 = new QVBoxLayout(frame2);
    verticalLayout_3->setObjectName("verticalLayout_3");
    // Captions go in column 0 and fields in column 2, one row for each field; the buttons share
    // the grid to line up with the fields.
    gridLayout = new QGridLayout;
    gridLayout->setObjectName("gridLayout");

    label_5 = new QLabel(frame2);
    label_5->setObjectName("label_5");
    label_5->setText(Tr("Use this form to request payments. All fields are <b>optional</b>."));
    gridLayout->addWidget(label_5, 2, 2);

    reqLabel = LineEdit(frame2, "reqLabel",
                        "An optional label to associate with the new receiving address (used by you to identify an "
                        "invoice).  It is also attached to the payment request.");
    label_2 = Caption(frame2, "label_2", "&Label:", "An optional label to associate with the new receiving address.",
                      reqLabel);
    gridLayout->addWidget(label_2, 4, 0);
    gridLayout->addWidget(reqLabel, 4, 2);

    const char* const amount_tip{"An optional amount to request. Leave this empty or zero to not request a specific amount."};
    horizontalLayout_6 = new QHBoxLayout;
    horizontalLayout_6->setObjectName("horizontalLayout_6");
    reqAmount = new VessaroAmountField(frame2);
    reqAmount->setObjectName("reqAmount");
    reqAmount->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    reqAmount->setMinimumWidth(80);
    reqAmount->setMaximumSize(1000, 100);
    reqAmount->setToolTip(Tr(amount_tip));
    horizontalLayout_6->addWidget(reqAmount);
    addressType = new QComboBox(frame2);
    addressType->setObjectName("addressType");
    addressType->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    addressType->setMaximumWidth(1000);
    addressType->setFocusPolicy(Qt::StrongFocus);
    horizontalLayout_6->addWidget(addressType);
    // Takes up the spare width, so the amount and the address type stay together at the left.
    horizontalLayout_6->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    label = Caption(frame2, "label", "&Amount:", amount_tip, reqAmount);
    gridLayout->addWidget(label, 5, 0);
    gridLayout->addLayout(horizontalLayout_6, 5, 2);

    reqMessage = LineEdit(frame2, "reqMessage",
                          "An optional message that is attached to the payment request and may be displayed to the sender.");
    label_3 = Caption(frame2, "label_3", "&Message:",
                      "An optional message to attach to the payment request, which will be displayed when the request "
                      "is opened. Note: The message will not be sent with the payment over the Vessaro network.",
                      reqMessage);
    gridLayout->addWidget(label_3, 6, 0);
    gridLayout->addWidget(reqMessage, 6, 2);

    label_7 = new QLabel(frame2);
    label_7->setObjectName("label_7");
    // An empty caption that fills column 0 beside the buttons.
    gridLayout->addWidget(label_7, 7, 0);
    horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName("horizontalLayout");
    receiveButton = Button(frame2, "receiveButton", "&Request payment", nullptr, ":/icons/receiving_addresses");
    receiveButton->setMinimumWidth(150);
    receiveButton->setDefault(true);
    horizontalLayout->addWidget(receiveButton);
    clearButton = Button(frame2, "clearButton", "Clear", "Clear all fields of the form.", ":/icons/remove");
    clearButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    horizontalLayout->addWidget(clearButton);
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    gridLayout->addLayout(horizontalLayout, 7, 2);
    verticalLayout_3->addLayout(gridLayout);
    verticalLayout->addWidget(frame2);

    verticalLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Expanding));

    frame = Frame(page, "frame", QFrame::Raised);
    verticalLayout_2 = new QVBoxLayout(frame);
    verticalLayout_2->setObjectName("verticalLayout_2");
    label_6 = new QLabel(frame);
    label_6->setObjectName("label_6");
    QFont bold;
    bold.setBold(true);
    label_6->setFont(bold);
    label_6->setText(Tr("Requested payments history"));
    verticalLayout_2->addWidget(label_6);
    recentRequestsView = new QTableView(frame);
    recentRequestsView->setObjectName("recentRequestsView");
    // Makes the view emit customContextMenuRequested, which the dialog answers with showMenu. With
    // the default policy that signal would not come.
    recentRequestsView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Tab then leaves the table for the next widget in the tab order instead of moving from cell
    // to cell.
    recentRequestsView->setTabKeyNavigation(false);
    recentRequestsView->setSortingEnabled(true);
    verticalLayout_2->addWidget(recentRequestsView);
    horizontalLayout_2 = new QHBoxLayout;
    horizontalLayout_2->setObjectName("horizontalLayout_2");
    showRequestButton = Button(frame, "showRequestButton", "Show",
                               "Show the selected request (does the same as double clicking an entry)", ":/icons/eye");
    // Nothing is selected at first. recentRequestsView_selectionChanged enables both buttons once
    // a row is.
    showRequestButton->setEnabled(false);
    horizontalLayout_2->addWidget(showRequestButton);
    removeRequestButton = Button(frame, "removeRequestButton", "Remove", "Remove the selected entries from the list",
                                 ":/icons/remove");
    removeRequestButton->setEnabled(false);
    horizontalLayout_2->addWidget(removeRequestButton);
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    verticalLayout_2->addLayout(horizontalLayout_2);
    // Stretch 1 against 0 for the form and the spacer gives the extra height of a larger window to
    // the table.
    verticalLayout->addWidget(frame, 1);

    // setTabOrder places its second widget after the first, so the chain is built from front to
    // back and each call relies on the one before. chainTabOrder takes the widget that precedes
    // the amount field and returns the one that addressType is to follow. The order ends with
    // message, receive, clear, table, show and remove.
    QWidget::setTabOrder(reqAmount->chainTabOrder(reqLabel), addressType);
    QWidget::setTabOrder(addressType, reqMessage);
    QWidget::setTabOrder(reqMessage, receiveButton);
    QWidget::setTabOrder(receiveButton, clearButton);
    QWidget::setTabOrder(clearButton, recentRequestsView);
    QWidget::setTabOrder(recentRequestsView, showRequestButton);
    QWidget::setTabOrder(showRequestButton, removeRequestButton);

    // Must come last, because it looks up existing children by object name: the click of
    // receiveButton goes to on_receiveButton_clicked, and a double click in recentRequestsView to
    // on_recentRequestsView_doubleClicked. Renaming an object or a slot still compiles but breaks
    // the link.
    QMetaObject::connectSlotsByName(page);
}
