// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/optionsdialogform.h>

#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Builds the whole widget tree of the tabbed options dialog in code and fills in its texts. The
// small helpers create named labels, buttons and spacers, and setupUi uses them to assemble five
// tab pages, a frame for command-line overrides and a bottom row of buttons. It stores the
// pointers in the form's fields, then calls retranslateUi, which dereferences those fields and
// therefore may run only once the tree exists. Qt's parent and layout ownership frees the tree
// together with the dialog, so the fields own nothing and dangle once the dialog is gone. Loading,
// checking and saving option values is not done here.
template <typename T>
T* Named(T* object, const char* name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// The plain format stops QLabel from guessing: its default, Qt::AutoText, renders a string that
// looks like HTML as rich text. Here "<b>x</b>" would be shown literally, tags included. An "&" in
// the text still works as a mnemonic once the label has a buddy.
QLabel* PlainLabel(QWidget* parent, const char* name)
{
    auto* label{Named(new QLabel(parent), name)};
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The two numbers play different roles. The Expanding width is only a preference: the spacer soaks
// up spare room and may shrink to nothing when the row is tight. The Minimum height is a floor, so
// HSpacer(40, 20) keeps its row at least 20 pixels high. A spacer is not a QObject, so it has no
// object name and no parent, and it belongs to nobody until addItem hands it to a layout.
QSpacerItem* HSpacer(int width, int height)
{
    return new QSpacerItem(width, height, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// Mirror of HSpacer: here the height stretches and may shrink to zero, while the width is the
// floor. Placed last in a page's vertical layout, it takes the spare height so that the rows above
// stay packed at the top instead of spreading out.
QSpacerItem* VSpacer(int width, int height)
{
    return new QSpacerItem(width, height, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

// Equal minimum and maximum leave the layout no choice of width, while the height still follows
// the widget's own size policy. The setup code uses it for the port and proxy address fields,
// which would otherwise compete with the row's spacer for free space.
void FixWidth(QWidget* widget, int width)
{
    widget->setMinimumWidth(width);
    widget->setMaximumWidth(width);
}

// Push buttons inside a QDialog are auto-default unless told otherwise, which means the focused
// one takes over the Enter key. Switching that off keeps Enter tied to the single default button
// that setupUi picks at its end, so pressing Enter while resetButton has the focus does not
// trigger a reset.
QPushButton* Button(QWidget* parent, const char* name)
{
    auto* button{Named(new QPushButton(parent), name)};
    button->setAutoDefault(false);
    return button;
}

} // namespace

// Creates every widget and layout, wires them together and finishes with texts, default button and
// slot connections. Call it once per dialog, with a non-null pointer and before anything touches
// the fields: a second call would overwrite them with a new set of widgets, and Qt refuses to
// install a second top-level layout on the same dialog. No setTabOrder call is made, so the Tab
// key follows creation order, and moving a block changes keyboard navigation too.
void Ui_OptionsDialog::setupUi(QDialog* dialog)
{
    // A name the caller has already set is kept, so style sheets or lookups that rely on it go on
    // working.
    if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("OptionsDialog"));
    // This is only the starting size; the user can still resize the dialog, and the layouts then
    // redistribute the space.
    dialog->resize(560, 440);
    dialog->setModal(true);
    // Passing the dialog to the constructor installs this as its top-level layout. What is added
    // to it later stacks from top to bottom: the tab widget, the override frame, then the button
    // row.
    verticalLayout = Named(new QVBoxLayout(dialog), "verticalLayout");
    tabWidget = Named(new QTabWidget(dialog), "tabWidget");

    // Main
    tabMain = Named(new QWidget, "tabMain");
    verticalLayout_Main = Named(new QVBoxLayout(tabMain), "verticalLayout_Main");
    vessaroAtStartup = Named(new QCheckBox(tabMain), "vessaroAtStartup");
    verticalLayout_Main->addWidget(vessaroAtStartup);
    // A horizontal spacer in a vertical layout: here its height counts, giving a gap of at least 5
    // pixels below the first checkbox.
    horizontalSpacer_0_Main = HSpacer(40, 5);
    verticalLayout_Main->addItem(horizontalSpacer_0_Main);
    // Row layouts also start without a parent. Their widgets are created as children of the page,
    // and addLayout later nests the row in the page's layout; skip that call and the widgets exist
    // but are never positioned.
    horizontalLayout_Main_Prune = Named(new QHBoxLayout, "horizontalLayout_Main_Prune");
    prune = Named(new QCheckBox(tabMain), "prune");
    horizontalLayout_Main_Prune->addWidget(prune);
    // No range is set on the spin boxes in this form, so Qt's default of 0 to 99 applies until the
    // code using the form changes it. That has to happen before a value is loaded: setValue(550)
    // under the default range is clamped to 99.
    pruneSizeMiB = Named(new QSpinBox(tabMain), "pruneSizeMiB");
    horizontalLayout_Main_Prune->addWidget(pruneSizeMiB);
    pruneSizeUnitLabel = PlainLabel(tabMain, "pruneSizeUnitLabel");
    horizontalLayout_Main_Prune->addWidget(pruneSizeUnitLabel);
    horizontalSpacer_Main_Prune = HSpacer(40, 20);
    horizontalLayout_Main_Prune->addItem(horizontalSpacer_Main_Prune);
    verticalLayout_Main->addLayout(horizontalLayout_Main_Prune);
    pruneWarning = PlainLabel(tabMain, "pruneWarning");
    verticalLayout_Main->addWidget(pruneWarning);
    horizontalLayout_2_Main = Named(new QHBoxLayout, "horizontalLayout_2_Main");
    databaseCacheLabel = PlainLabel(tabMain, "databaseCacheLabel");
    horizontalLayout_2_Main->addWidget(databaseCacheLabel);
    databaseCache = Named(new QSpinBox(tabMain), "databaseCache");
    horizontalLayout_2_Main->addWidget(databaseCache);
    databaseCacheUnitLabel = PlainLabel(tabMain, "databaseCacheUnitLabel");
    horizontalLayout_2_Main->addWidget(databaseCacheUnitLabel);
    horizontalSpacer_2_Main = HSpacer(40, 20);
    horizontalLayout_2_Main->addItem(horizontalSpacer_2_Main);
    verticalLayout_Main->addLayout(horizontalLayout_2_Main);
    horizontalLayout_Main_VerifyLabel = Named(new QHBoxLayout, "horizontalLayout_Main_VerifyLabel");
    threadsScriptVerifLabel = PlainLabel(tabMain, "threadsScriptVerifLabel");
    horizontalLayout_Main_VerifyLabel->addWidget(threadsScriptVerifLabel);
    // The tooltip given to this box describes negative values, yet Qt's default minimum is 0. The
    // range must therefore be lowered before such a value is set, or -2 would end up as 0.
    threadsScriptVerif = Named(new QSpinBox(tabMain), "threadsScriptVerif");
    horizontalLayout_Main_VerifyLabel->addWidget(threadsScriptVerif);
    // The height of 40, against 20 in the rows above, makes this row at least 40 pixels tall.
    horizontalSpacer_3_Main = HSpacer(40, 40);
    horizontalLayout_Main_VerifyLabel->addItem(horizontalSpacer_3_Main);
    verticalLayout_Main->addLayout(horizontalLayout_Main_VerifyLabel);
    threadsWarning = PlainLabel(tabMain, "threadsWarning");
    verticalLayout_Main->addWidget(threadsWarning);
    enableServer = Named(new QCheckBox(tabMain), "enableServer");
    verticalLayout_Main->addWidget(enableServer);
    verticalSpacer_Main = VSpacer(20, 40);
    verticalLayout_Main->addItem(verticalSpacer_Main);
    // The title is left empty because retranslateUi sets it. It finds the tab by its page pointer
    // rather than by a fixed number, so tabs can be reordered here without touching the texts.
    tabWidget->addTab(tabMain, QString());

    // Wallet
    tabWallet = Named(new QWidget, "tabWallet");
    verticalLayout_Wallet = Named(new QVBoxLayout(tabWallet), "verticalLayout_Wallet");
    subFeeFromAmount = Named(new QCheckBox(tabWallet), "subFeeFromAmount");
    verticalLayout_Wallet->addWidget(subFeeFromAmount);
    hboxLayout = Named(new QHBoxLayout, "hboxLayout");
    label = Named(new QLabel(tabWallet), "label");
    hboxLayout->addWidget(label);
    // The box is created empty; its entries have to be added by the code that uses the form.
    addressType = Named(new QValueComboBox(tabWallet), "addressType");
    hboxLayout->addWidget(addressType);
    verticalLayout_Wallet->addLayout(hboxLayout);
    groupBox = Named(new QGroupBox(tabWallet), "groupBox");
    verticalLayout_2 = Named(new QVBoxLayout(groupBox), "verticalLayout_2");
    // The parent is the group box, not the page, so these checkboxes are hidden or disabled
    // together with the group. The external signer row further down follows the same pattern with
    // its own group box.
    coinControlFeatures = Named(new QCheckBox(groupBox), "coinControlFeatures");
    verticalLayout_2->addWidget(coinControlFeatures);
    spendZeroConfChange = Named(new QCheckBox(groupBox), "spendZeroConfChange");
    verticalLayout_2->addWidget(spendZeroConfChange);
    m_enable_psbt_controls = Named(new QCheckBox(groupBox), "m_enable_psbt_controls");
    verticalLayout_2->addWidget(m_enable_psbt_controls);
    verticalLayout_Wallet->addWidget(groupBox);
    groupBoxHww = Named(new QGroupBox(tabWallet), "groupBoxHww");
    verticalLayoutHww = Named(new QVBoxLayout(groupBoxHww), "verticalLayoutHww");
    horizontalLayoutHww = Named(new QHBoxLayout, "horizontalLayoutHww");
    externalSignerPathLabel = Named(new QLabel(groupBoxHww), "externalSignerPathLabel");
    horizontalLayoutHww->addWidget(externalSignerPathLabel);
    externalSignerPath = Named(new QLineEdit(groupBoxHww), "externalSignerPath");
    horizontalLayoutHww->addWidget(externalSignerPath);
    verticalLayoutHww->addLayout(horizontalLayoutHww);
    verticalLayout_Wallet->addWidget(groupBoxHww);
    verticalSpacer_Wallet = VSpacer(20, 40);
    verticalLayout_Wallet->addItem(verticalSpacer_Wallet);
    tabWidget->addTab(tabWallet, QString());

    // Network
    tabNetwork = Named(new QWidget, "tabNetwork");
    verticalLayout_Network = Named(new QVBoxLayout(tabNetwork), "verticalLayout_Network");
    horizontalLayout_Network_Port = Named(new QHBoxLayout, "horizontalLayout_Network_Port");
    networkPortLabel = PlainLabel(tabNetwork, "networkPortLabel");
    horizontalLayout_Network_Port->addWidget(networkPortLabel);
    // A plain line edit with neither validator nor length limit at this point; any restriction to
    // valid port numbers has to be added by the code using the form.
    networkPort = Named(new QLineEdit(tabNetwork), "networkPort");
    FixWidth(networkPort, 55);
    horizontalLayout_Network_Port->addWidget(networkPort);
    horizontalSpacer_Network_Port = HSpacer(40, 20);
    horizontalLayout_Network_Port->addItem(horizontalSpacer_Network_Port);
    verticalLayout_Network->addLayout(horizontalLayout_Network_Port);
    mapPortNatpmp = Named(new QCheckBox(tabNetwork), "mapPortNatpmp");
    verticalLayout_Network->addWidget(mapPortNatpmp);
    allowIncoming = Named(new QCheckBox(tabNetwork), "allowIncoming");
    verticalLayout_Network->addWidget(allowIncoming);
    connectSocks = Named(new QCheckBox(tabNetwork), "connectSocks");
    verticalLayout_Network->addWidget(connectSocks);
    horizontalLayout_1_Network = Named(new QHBoxLayout, "horizontalLayout_1_Network");
    proxyIpLabel = PlainLabel(tabNetwork, "proxyIpLabel");
    horizontalLayout_1_Network->addWidget(proxyIpLabel);
    proxyIp = Named(new QValidatedLineEdit(tabNetwork), "proxyIp");
    FixWidth(proxyIp, 140);
    horizontalLayout_1_Network->addWidget(proxyIp);
    proxyPortLabel = PlainLabel(tabNetwork, "proxyPortLabel");
    horizontalLayout_1_Network->addWidget(proxyPortLabel);
    proxyPort = Named(new QLineEdit(tabNetwork), "proxyPort");
    FixWidth(proxyPort, 55);
    horizontalLayout_1_Network->addWidget(proxyPort);
    horizontalSpacer_1_Network = HSpacer(40, 20);
    horizontalLayout_1_Network->addItem(horizontalSpacer_1_Network);
    verticalLayout_Network->addLayout(horizontalLayout_1_Network);
    horizontalLayout_2_Network = Named(new QHBoxLayout, "horizontalLayout_2_Network");
    proxyActiveNets = PlainLabel(tabNetwork, "proxyActiveNets");
    horizontalLayout_2_Network->addWidget(proxyActiveNets);
    // Builds one indicator and its caption and appends both to the current row. The pointers are
    // taken by reference so that the form's fields themselves are assigned; by value, the fields
    // would stay unset and retranslateUi would dereference them. The row layout and tabNetwork
    // must exist before the first call. The boxes are disabled, so the user cannot toggle them
    // while code can still call setChecked to show a state.
    const auto reach_pair = [&](QCheckBox*& box, const char* box_name, QLabel*& text, const char* text_name) {
        box = Named(new QCheckBox(tabNetwork), box_name);
        box->setEnabled(false);
        horizontalLayout_2_Network->addWidget(box);
        text = PlainLabel(tabNetwork, text_name);
        horizontalLayout_2_Network->addWidget(text);
    };
    reach_pair(proxyReachIPv4, "proxyReachIPv4", proxyReachIPv4Label, "proxyReachIPv4Label");
    reach_pair(proxyReachIPv6, "proxyReachIPv6", proxyReachIPv6Label, "proxyReachIPv6Label");
    reach_pair(proxyReachTor, "proxyReachTor", proxyReachTorLabel, "proxyReachTorLabel");
    horizontalSpacer_2_Network = HSpacer(40, 20);
    horizontalLayout_2_Network->addItem(horizontalSpacer_2_Network);
    verticalLayout_Network->addLayout(horizontalLayout_2_Network);
    // The separate proxy for Tor repeats the address and port row above with its own fields.
    // Nothing here links a checkbox to the fields it governs, so enabling and disabling them is up
    // to the code that uses the form.
    connectSocksTor = Named(new QCheckBox(tabNetwork), "connectSocksTor");
    verticalLayout_Network->addWidget(connectSocksTor);
    horizontalLayout_3_Network = Named(new QHBoxLayout, "horizontalLayout_3_Network");
    proxyIpTorLabel = PlainLabel(tabNetwork, "proxyIpTorLabel");
    horizontalLayout_3_Network->addWidget(proxyIpTorLabel);
    proxyIpTor = Named(new QValidatedLineEdit(tabNetwork), "proxyIpTor");
    FixWidth(proxyIpTor, 140);
    horizontalLayout_3_Network->addWidget(proxyIpTor);
    proxyPortTorLabel = PlainLabel(tabNetwork, "proxyPortTorLabel");
    horizontalLayout_3_Network->addWidget(proxyPortTorLabel);
    proxyPortTor = Named(new QLineEdit(tabNetwork), "proxyPortTor");
    FixWidth(proxyPortTor, 55);
    horizontalLayout_3_Network->addWidget(proxyPortTor);
    horizontalSpacer_3_Network = HSpacer(40, 20);
    horizontalLayout_3_Network->addItem(horizontalSpacer_3_Network);
    verticalLayout_Network->addLayout(horizontalLayout_3_Network);
    horizontalLayout_maxuploadtarget = Named(new QHBoxLayout, "horizontalLayout_maxuploadtarget");
    maxuploadtargetCheckbox = Named(new QCheckBox(tabNetwork), "maxuploadtargetCheckbox");
    horizontalLayout_maxuploadtarget->addWidget(maxuploadtargetCheckbox);
    maxuploadtarget = Named(new QSpinBox(tabNetwork), "maxuploadtarget");
    horizontalLayout_maxuploadtarget->addWidget(maxuploadtarget);
    maxuploadtargetUnitLabel = PlainLabel(tabNetwork, "maxuploadtargetUnitLabel");
    horizontalLayout_maxuploadtarget->addWidget(maxuploadtargetUnitLabel);
    horizontalSpacer_maxuploadtarget = HSpacer(40, 20);
    horizontalLayout_maxuploadtarget->addItem(horizontalSpacer_maxuploadtarget);
    verticalLayout_Network->addLayout(horizontalLayout_maxuploadtarget);
    peerbloomfilters = Named(new QCheckBox(tabNetwork), "peerbloomfilters");
    verticalLayout_Network->addWidget(peerbloomfilters);
    peerblockfilters = Named(new QCheckBox(tabNetwork), "peerblockfilters");
    verticalLayout_Network->addWidget(peerblockfilters);
    verticalSpacer_Network = VSpacer(20, 40);
    verticalLayout_Network->addItem(verticalSpacer_Network);
    tabWidget->addTab(tabNetwork, QString());

    // Window
    tabWindow = Named(new QWidget, "tabWindow");
    verticalLayout_Window = Named(new QVBoxLayout(tabWindow), "verticalLayout_Window");
    showTrayIcon = Named(new QCheckBox(tabWindow), "showTrayIcon");
    // The one checkbox that starts checked; the others keep Qt's unchecked default. It is set
    // before connectSlotsByName runs, so a slot connected by name does not see this change.
    showTrayIcon->setChecked(true);
    verticalLayout_Window->addWidget(showTrayIcon);
    minimizeToTray = Named(new QCheckBox(tabWindow), "minimizeToTray");
    verticalLayout_Window->addWidget(minimizeToTray);
    minimizeOnClose = Named(new QCheckBox(tabWindow), "minimizeOnClose");
    verticalLayout_Window->addWidget(minimizeOnClose);
    verticalSpacer_Window = VSpacer(20, 40);
    verticalLayout_Window->addItem(verticalSpacer_Window);
    tabWidget->addTab(tabWindow, QString());

    // Display
    tabDisplay = Named(new QWidget, "tabDisplay");
    verticalLayout_Display = Named(new QVBoxLayout(tabDisplay), "verticalLayout_Display");
    horizontalLayout_1_Display = Named(new QHBoxLayout, "horizontalLayout_1_Display");
    langLabel = PlainLabel(tabDisplay, "langLabel");
    horizontalLayout_1_Display->addWidget(langLabel);
    lang = Named(new QValueComboBox(tabDisplay), "lang");
    horizontalLayout_1_Display->addWidget(lang);
    verticalLayout_Display->addLayout(horizontalLayout_1_Display);
    horizontalLayout_2_Display = Named(new QHBoxLayout, "horizontalLayout_2_Display");
    unitLabel = PlainLabel(tabDisplay, "unitLabel");
    horizontalLayout_2_Display->addWidget(unitLabel);
    unit = Named(new QValueComboBox(tabDisplay), "unit");
    horizontalLayout_2_Display->addWidget(unit);
    verticalLayout_Display->addLayout(horizontalLayout_2_Display);
    displayAddresses = Named(new QCheckBox(tabDisplay), "displayAddresses");
    verticalLayout_Display->addWidget(displayAddresses);
    horizontalLayout_3_Display = Named(new QHBoxLayout, "horizontalLayout_3_Display");
    thirdPartyTxUrlsLabel = Named(new QLabel(tabDisplay), "thirdPartyTxUrlsLabel");
    horizontalLayout_3_Display->addWidget(thirdPartyTxUrlsLabel);
    thirdPartyTxUrls = Named(new QLineEdit(tabDisplay), "thirdPartyTxUrls");
    // A placeholder is drawn only while the field is empty and is never part of text(), so an
    // untouched field still reads as an empty string. The %s shows where the transaction hash
    // belongs, as the tooltip explains.
    thirdPartyTxUrls->setPlaceholderText(QStringLiteral("https://explorer.example/tx/%s"));
    horizontalLayout_3_Display->addWidget(thirdPartyTxUrls);
    verticalLayout_Display->addLayout(horizontalLayout_3_Display);
    horizontalLayout_4_Display = Named(new QHBoxLayout, "horizontalLayout_4_Display");
    moneyFontLabel = Named(new QLabel(tabDisplay), "moneyFontLabel");
    horizontalLayout_4_Display->addWidget(moneyFontLabel);
    moneyFont = Named(new QComboBox(tabDisplay), "moneyFont");
    horizontalLayout_4_Display->addWidget(moneyFont);
    moneyFont_preview = Named(new QLabel(tabDisplay), "moneyFont_preview");
    // Two sample amounts of equal length, 12 characters each before the unit: one made of narrow
    // ones, the other of nines and zeros. In a font with fixed-width digits the decimal points
    // line up; in a proportional one they may drift apart. The sample is set here and not in
    // retranslateUi, so a language change leaves it alone.
    moneyFont_preview->setText(QStringLiteral("111.11111111 VSR\n909.09090909 VSR"));
    horizontalLayout_4_Display->addWidget(moneyFont_preview);
    verticalLayout_Display->addLayout(horizontalLayout_4_Display);
    horizontalLayout_qrFont = Named(new QHBoxLayout, "horizontalLayout_qrFont");
    qrFontLabel = Named(new QLabel(tabDisplay), "qrFontLabel");
    horizontalLayout_qrFont->addWidget(qrFontLabel);
    qrFont = Named(new QComboBox(tabDisplay), "qrFont");
    horizontalLayout_qrFont->addWidget(qrFont);
    qrFont_preview = Named(new QLabel(tabDisplay), "qrFont_preview");
    qrFont_preview->setText(QString::fromUtf8("1NS17iag9jJgT\u2026\nkv1p2q3rvn3gp\u2026"));
    horizontalLayout_qrFont->addWidget(qrFont_preview);
    verticalLayout_Display->addLayout(horizontalLayout_qrFont);
    peersTabAlternatingRowColors = Named(new QCheckBox(tabDisplay), "peersTabAlternatingRowColors");
    verticalLayout_Display->addWidget(peersTabAlternatingRowColors);
    verticalSpacer_Display = VSpacer(20, 40);
    verticalLayout_Display->addItem(verticalSpacer_Display);
    tabWidget->addTab(tabDisplay, QString());

    verticalLayout->addWidget(tabWidget);

    // The options the command line overrides.
    frame = Named(new QFrame(dialog), "frame");
    verticalLayout_Bottom = Named(new QVBoxLayout(frame), "verticalLayout_Bottom");
    horizontalLayout_Bottom = Named(new QHBoxLayout, "horizontalLayout_Bottom");
    overriddenByCommandLineInfoLabel = PlainLabel(frame, "overriddenByCommandLineInfoLabel");
    horizontalLayout_Bottom->addWidget(overriddenByCommandLineInfoLabel);
    horizontalSpacer_Bottom = HSpacer(40, 20);
    horizontalLayout_Bottom->addItem(horizontalSpacer_Bottom);
    verticalLayout_Bottom->addLayout(horizontalLayout_Bottom);
    // This label gets no text here or in retranslateUi; the list of overridden options must be
    // supplied at run time. Since it is a plain label, option values containing markup characters
    // appear as typed. With word wrap on, a long list makes the frame taller instead of forcing
    // the dialog wider.
    overriddenByCommandLineLabel = PlainLabel(frame, "overriddenByCommandLineLabel");
    overriddenByCommandLineLabel->setWordWrap(true);
    verticalLayout_Bottom->addWidget(overriddenByCommandLineLabel);
    verticalLayout->addWidget(frame);

    // Buttons and the status line.
    horizontalLayout_Buttons = Named(new QHBoxLayout, "horizontalLayout_Buttons");
    verticalLayout_Buttons = Named(new QVBoxLayout, "verticalLayout_Buttons");
    openVessaroConfButton = Button(dialog, "openVessaroConfButton");
    verticalLayout_Buttons->addWidget(openVessaroConfButton);
    resetButton = Button(dialog, "resetButton");
    verticalLayout_Buttons->addWidget(resetButton);
    horizontalLayout_Buttons->addLayout(verticalLayout_Buttons);
    // This spacer and its twin after the status label share the spare width, which keeps the
    // message between the two button groups. Their height of 48 is also a floor for the whole row.
    horizontalSpacer_1 = HSpacer(40, 48);
    horizontalLayout_Buttons->addItem(horizontalSpacer_1);
    statusLabel = PlainLabel(dialog, "statusLabel");
    // A word-wrapped label can be squeezed very narrow by its neighbours; the minimum keeps
    // messages from breaking into a tall column of single words. Its text, too, is left for run
    // time.
    statusLabel->setMinimumWidth(200);
    // Works on a copy of the label's current font, so family and size are kept and only the weight
    // changes. The copy has no effect until setFont hands it back.
    QFont bold{statusLabel->font()};
    bold.setWeight(75);
    statusLabel->setFont(bold);
    statusLabel->setWordWrap(true);
    horizontalLayout_Buttons->addWidget(statusLabel);
    horizontalSpacer_2 = HSpacer(40, 48);
    horizontalLayout_Buttons->addItem(horizontalSpacer_2);
    verticalLayout_4 = Named(new QVBoxLayout, "verticalLayout_4");
    // Sits above the OK and Cancel row and pushes it to the bottom, since the column on the left
    // is two buttons high.
    verticalSpacer = VSpacer(20, 40);
    verticalLayout_4->addItem(verticalSpacer);
    horizontalLayout = Named(new QHBoxLayout, "horizontalLayout");
    okButton = Button(dialog, "okButton");
    horizontalLayout->addWidget(okButton);
    cancelButton = Button(dialog, "cancelButton");
    horizontalLayout->addWidget(cancelButton);
    verticalLayout_4->addLayout(horizontalLayout);
    horizontalLayout_Buttons->addLayout(verticalLayout_4);
    verticalLayout->addLayout(horizontalLayout_Buttons);

    databaseCacheLabel->setBuddy(databaseCache);
    threadsScriptVerifLabel->setBuddy(threadsScriptVerif);
    label->setBuddy(addressType);
    externalSignerPathLabel->setBuddy(externalSignerPath);
    networkPortLabel->setBuddy(networkPort);
    proxyIpLabel->setBuddy(proxyIp);
    proxyPortLabel->setBuddy(proxyPort);
    proxyIpTorLabel->setBuddy(proxyIpTor);
    proxyPortTorLabel->setBuddy(proxyPortTor);
    maxuploadtargetUnitLabel->setBuddy(maxuploadtargetCheckbox);
    langLabel->setBuddy(lang);
    unitLabel->setBuddy(unit);
    thirdPartyTxUrlsLabel->setBuddy(thirdPartyTxUrls);
    moneyFontLabel->setBuddy(moneyFont);
    qrFontLabel->setBuddy(qrFont);

    // Must follow the addTab calls, because tab titles are assigned through indexOf, which finds
    // only pages that have already been added.
    retranslateUi(dialog);
    tabWidget->setCurrentIndex(0);
    // Makes Enter accept the dialog from fields that do not handle the key themselves. It works
    // together with Button(), which keeps the other buttons from claiming that role.
    okButton->setDefault(true);
    // Connects slots of the dialog named on_<object name>_<signal> to the child with that object
    // name, for example on_okButton_clicked to okButton. The match is made on strings at run time,
    // so renaming a widget in its Named() or Button() call drops such a connection without a
    // compile error. Running last also means that signals emitted while the form was being built
    // do not reach these slots.
    QMetaObject::connectSlotsByName(dialog);
}

// Touches only texts, titles and tooltips, never values or check states, so it can be run again
// after a language change without losing what the user has entered. Each string is looked up by
// the "OptionsDialog" context plus the exact English source; changing either one loses the
// existing translation, and the English text is shown instead.
void Ui_OptionsDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("OptionsDialog", "Options"));

    // The %1 markers are not filled in here. The code using the form must replace them with arg(),
    // and must do so again after every run of this method, which puts the raw markers back. The
    // same holds for externalSignerPath, lang and openVessaroConfButton.
    vessaroAtStartup->setToolTip(QCoreApplication::translate("OptionsDialog", "Automatically start %1 after logging in to the system."));
    // The letter after "&" becomes the Alt shortcut. On this page S, B, I, V and P are in use,
    // next to M, A, N, W and D for the tabs and R, O and C for the buttons. A new mnemonic here
    // should avoid all of these, since a shared letter only moves the focus between its candidates
    // instead of activating one.
    vessaroAtStartup->setText(QCoreApplication::translate("OptionsDialog", "&Start %1 on system login"));
    prune->setToolTip(QCoreApplication::translate("OptionsDialog", "Enabling pruning significantly reduces the disk space required to store transactions. All blocks are still fully validated. Wallets should be loaded at startup and kept active while pruning is enabled so they stay synchronized before old block data is deleted; wallets that fall behind pruned data may require a reindex. Reverting this setting requires re-downloading the entire blockchain."));
    prune->setText(QCoreApplication::translate("OptionsDialog", "Prune &block storage to"));
    pruneSizeUnitLabel->setText(QCoreApplication::translate("OptionsDialog", "MiB"));
    // Repeats the last sentence of the prune tooltip as a separate source string, so the two are
    // translated independently and a change of wording has to be made in both places.
    pruneWarning->setText(QCoreApplication::translate("OptionsDialog", "Reverting this setting requires re-downloading the entire blockchain."));
    databaseCacheLabel->setToolTip(QCoreApplication::translate("OptionsDialog", "Maximum database cache size. Make sure you have enough RAM. A larger cache can contribute to faster sync, after which the benefit is less pronounced for most use cases. Lowering the cache size will reduce memory usage. Unused mempool memory is shared for this cache."));
    databaseCacheLabel->setText(QCoreApplication::translate("OptionsDialog", "S&ize of database cache"));
    databaseCacheUnitLabel->setText(QCoreApplication::translate("OptionsDialog", "MiB"));
    threadsScriptVerifLabel->setToolTip(QCoreApplication::translate("OptionsDialog", "Set the number of script verification threads. Negative values correspond to the number of cores you want to leave free to the system."));
    threadsScriptVerifLabel->setText(QCoreApplication::translate("OptionsDialog", "Number of script &verification threads"));
    // This text is a contract with the code that reads the value: 0 selects automatically, and -2
    // means leaving two cores free.
    threadsScriptVerif->setToolTip(QCoreApplication::translate("OptionsDialog", "(0 = auto, <0 = leave that many cores free)"));
    threadsWarning->setText(QCoreApplication::translate("OptionsDialog", "Using more threads than CPU cores may reduce performance due to context-switch overhead."));
    enableServer->setToolTip(QCoreApplication::translate("OptionsDialog", "This allows you or a third party tool to communicate with the node through command-line and JSON-RPC commands."));
    enableServer->setText(QCoreApplication::translate("OptionsDialog", "Enable R&PC server"));
    tabWidget->setTabText(tabWidget->indexOf(tabMain), QCoreApplication::translate("OptionsDialog", "&Main"));

    subFeeFromAmount->setToolTip(QCoreApplication::translate("OptionsDialog", "Whether to set subtract fee from amount as default or not."));
    subFeeFromAmount->setText(QCoreApplication::translate("OptionsDialog", "Subtract &fee from amount by default"));
    label->setText(QCoreApplication::translate("OptionsDialog", "Address type:"));
    addressType->setToolTip(QCoreApplication::translate("OptionsDialog", "Choose the default address type to select when receiving coins."));
    groupBox->setTitle(QCoreApplication::translate("OptionsDialog", "Expert"));
    coinControlFeatures->setToolTip(QCoreApplication::translate("OptionsDialog", "Whether to show coin control features or not."));
    coinControlFeatures->setText(QCoreApplication::translate("OptionsDialog", "Enable co&in control features"));
    spendZeroConfChange->setToolTip(QCoreApplication::translate("OptionsDialog", "If you disable the spending of unconfirmed change, the change from a transaction cannot be used until that transaction has at least one confirmation. This also affects how your balance is computed."));
    spendZeroConfChange->setText(QCoreApplication::translate("OptionsDialog", "&Spend unconfirmed change"));
    m_enable_psbt_controls->setToolTip(QCoreApplication::translate("OptionsDialog", "Whether to show PSBT controls."));
    m_enable_psbt_controls->setText(QCoreApplication::translate("OptionsDialog", "Enable &PSBT controls"));
    groupBoxHww->setTitle(QCoreApplication::translate("OptionsDialog", "External Signer (e.g. hardware wallet)"));
    externalSignerPathLabel->setText(QCoreApplication::translate("OptionsDialog", "&External signer script path"));
    // The doubled backslashes are C++ escapes; the user and the translation lookup see single
    // ones.
    externalSignerPath->setToolTip(QCoreApplication::translate("OptionsDialog", "Full path to a %1 compatible script (e.g. C:\\Downloads\\hwi.exe or /Users/you/Downloads/hwi.py). Beware: malware can steal your coins!"));
    tabWidget->setTabText(tabWidget->indexOf(tabWallet), QCoreApplication::translate("OptionsDialog", "W&allet"));

    networkPortLabel->setText(QCoreApplication::translate("OptionsDialog", "Network &port"));
    networkPort->setToolTip(QCoreApplication::translate("OptionsDialog", "Network port (e.g. 8333)"));
    mapPortNatpmp->setToolTip(QCoreApplication::translate("OptionsDialog", "Automatically open the Vessaro client port on the router. This only works when your router supports PCP or NAT-PMP and it is enabled. The external port could be random."));
    mapPortNatpmp->setText(QCoreApplication::translate("OptionsDialog", "Automatically configure router(s) that support PCP or NA&T-PMP"));
    allowIncoming->setToolTip(QCoreApplication::translate("OptionsDialog", "Accept connections from outside."));
    allowIncoming->setText(QCoreApplication::translate("OptionsDialog", "Allow incomin&g connections"));
    connectSocks->setToolTip(QCoreApplication::translate("OptionsDialog", "Connect to the Vessaro network through a SOCKS5 proxy."));
    connectSocks->setText(QCoreApplication::translate("OptionsDialog", "Connect through &SOCKS5 proxy (default proxy):"));
    proxyIpLabel->setText(QCoreApplication::translate("OptionsDialog", "Proxy &IP:"));
    proxyIp->setToolTip(QCoreApplication::translate("OptionsDialog", "IP address of the proxy (e.g. IPv4: 127.0.0.1 / IPv6: ::1)"));
    proxyPortLabel->setText(QCoreApplication::translate("OptionsDialog", "&Port:"));
    proxyPort->setToolTip(QCoreApplication::translate("OptionsDialog", "Port of the proxy (e.g. 9050)"));
    proxyActiveNets->setText(QCoreApplication::translate("OptionsDialog", "Used for reaching peers via:"));
    // Looked up once and shared by the three indicators, so their tooltips cannot drift apart.
    const QString reach_tip{QCoreApplication::translate("OptionsDialog", "Shows if the supplied default SOCKS5 proxy is used to reach peers via this network type.")};
    proxyReachIPv4->setToolTip(reach_tip);
    proxyReachIPv4Label->setText(QCoreApplication::translate("OptionsDialog", "IPv4"));
    proxyReachIPv6->setToolTip(reach_tip);
    proxyReachIPv6Label->setText(QCoreApplication::translate("OptionsDialog", "IPv6"));
    proxyReachTor->setToolTip(reach_tip);
    proxyReachTorLabel->setText(QCoreApplication::translate("OptionsDialog", "Tor"));
    connectSocksTor->setToolTip(QCoreApplication::translate("OptionsDialog", "Connect to the Vessaro network through a separate SOCKS5 proxy for Tor onion services."));
    connectSocksTor->setText(QCoreApplication::translate("OptionsDialog", "Use separate SOCKS&5 proxy to reach peers via Tor onion services:"));
    // Same source text and context as the label of the default proxy, so both share one
    // translation entry and cannot be worded differently without changing the source string.
    proxyIpTorLabel->setText(QCoreApplication::translate("OptionsDialog", "Proxy &IP:"));
    proxyIpTor->setToolTip(QCoreApplication::translate("OptionsDialog", "IP address of the proxy (e.g. IPv4: 127.0.0.1 / IPv6: ::1)"));
    proxyPortTorLabel->setText(QCoreApplication::translate("OptionsDialog", "&Port:"));
    proxyPortTor->setToolTip(QCoreApplication::translate("OptionsDialog", "Port of the proxy (e.g. 9050)"));
    maxuploadtargetCheckbox->setText(QCoreApplication::translate("OptionsDialog", "Try to keep upload traffic under"));
    maxuploadtargetUnitLabel->setText(QCoreApplication::translate("OptionsDialog", "MiB per day"));
    peerbloomfilters->setToolTip(QCoreApplication::translate("OptionsDialog", "Support filtering of blocks and transaction with bloom filters"));
    peerbloomfilters->setText(QCoreApplication::translate("OptionsDialog", "Provide search services for light clients"));
    peerblockfilters->setToolTip(QCoreApplication::translate("OptionsDialog", "Generate compact block filters and allow peers to download them"));
    peerblockfilters->setText(QCoreApplication::translate("OptionsDialog", "Provide compact block filters for light clients"));
    tabWidget->setTabText(tabWidget->indexOf(tabNetwork), QCoreApplication::translate("OptionsDialog", "&Network"));

    showTrayIcon->setToolTip(QCoreApplication::translate("OptionsDialog", "Show the icon in the system tray."));
    showTrayIcon->setText(QCoreApplication::translate("OptionsDialog", "&Show tray icon"));
    minimizeToTray->setToolTip(QCoreApplication::translate("OptionsDialog", "Show only a tray icon after minimizing the window."));
    minimizeToTray->setText(QCoreApplication::translate("OptionsDialog", "Minimize to the &tray instead of the taskbar"));
    minimizeOnClose->setToolTip(QCoreApplication::translate("OptionsDialog", "Minimize instead of exit the application when the window is closed. When this option is enabled, the application will be closed only after selecting Exit in the menu."));
    minimizeOnClose->setText(QCoreApplication::translate("OptionsDialog", "M&inimize on close"));
    tabWidget->setTabText(tabWidget->indexOf(tabWindow), QCoreApplication::translate("OptionsDialog", "&Window"));

    langLabel->setText(QCoreApplication::translate("OptionsDialog", "User Interface &language:"));
    lang->setToolTip(QCoreApplication::translate("OptionsDialog", "The user interface language can be set here. This setting will take effect after restarting %1."));
    unitLabel->setText(QCoreApplication::translate("OptionsDialog", "&Unit to show amounts in:"));
    unit->setToolTip(QCoreApplication::translate("OptionsDialog", "Choose the default subdivision unit to show in the interface and when sending coins."));
    displayAddresses->setToolTip(QCoreApplication::translate("OptionsDialog", "Whether to show Vessaro addresses in the transaction list or not."));
    displayAddresses->setText(QCoreApplication::translate("OptionsDialog", "&Display addresses in transaction list"));
    // The %s is meant for the reader and is not a Qt placeholder: arg() replaces only numbered
    // markers such as %1. One string serves both the label and the field, so hovering over either
    // shows the same help.
    const QString urls_tip{QCoreApplication::translate("OptionsDialog", "Third-party URLs (e.g. a block explorer) that appear in the transactions tab as context menu items. %s in the URL is replaced by transaction hash. Multiple URLs are separated by vertical bar |.")};
    thirdPartyTxUrlsLabel->setToolTip(urls_tip);
    thirdPartyTxUrlsLabel->setText(QCoreApplication::translate("OptionsDialog", "&Third-party transaction URLs:"));
    thirdPartyTxUrls->setToolTip(urls_tip);
    // The trailing space belongs to the lookup key, here and in the QR font label; trimming it
    // would orphan the existing translations.
    moneyFontLabel->setText(QCoreApplication::translate("OptionsDialog", "Font for amounts: "));
    qrFontLabel->setText(QCoreApplication::translate("OptionsDialog", "Font in QR Codes: "));
    peersTabAlternatingRowColors->setToolTip(QCoreApplication::translate("OptionsDialog", "Alternate the row colors for the \"Peers\" and \"Banned peers\" tables in the Peers tab."));
    peersTabAlternatingRowColors->setText(QCoreApplication::translate("OptionsDialog", "Alternate row colors in the Peers tab"));
    tabWidget->setTabText(tabWidget->indexOf(tabDisplay), QCoreApplication::translate("OptionsDialog", "&Display"));

    overriddenByCommandLineInfoLabel->setText(QCoreApplication::translate("OptionsDialog", "Options set in this dialog are overridden by the command line:"));
    openVessaroConfButton->setToolTip(QCoreApplication::translate("OptionsDialog", "Open the %1 configuration file from the working directory."));
    openVessaroConfButton->setText(QCoreApplication::translate("OptionsDialog", "Open Configuration File"));
    resetButton->setToolTip(QCoreApplication::translate("OptionsDialog", "Reset all client options to default."));
    resetButton->setText(QCoreApplication::translate("OptionsDialog", "&Reset Options"));
    okButton->setText(QCoreApplication::translate("OptionsDialog", "&OK"));
    cancelButton->setText(QCoreApplication::translate("OptionsDialog", "&Cancel"));
}
