// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_OPTIONSDIALOGFORM_H
#define VESSARO_QT_OPTIONSDIALOGFORM_H

// Names the widget classes without including their headers, since the class below holds nothing
// but pointers to them. The members have no initialisers, so a default-initialised object holds
// indeterminate pointers until setupUi has run, and none may be followed before that.
// retranslateUi works on the same widgets and therefore has to come after setupUi. The members are
// public, so code holding the form reaches each widget directly.
class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpacerItem;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;
class QValidatedLineEdit;
class QValueComboBox;
class QWidget;

/**
 * The fixed widgets of the options dialog: five tab pages, the frame naming the options the
 * command line overrides, the status line and the buttons, with their texts and tool tips. It
 * owns nothing (every widget belongs to the dialog's tree) and does nothing beyond building.
 */
class Ui_OptionsDialog
{
public:
    QVBoxLayout* verticalLayout;
    QTabWidget* tabWidget;

    QWidget* tabMain;
    QVBoxLayout* verticalLayout_Main;
    QCheckBox* vessaroAtStartup;
    QSpacerItem* horizontalSpacer_0_Main;
    QHBoxLayout* horizontalLayout_Main_Prune;
    // OptionsModel gives its Prune row as 0, 1 or 2, the numbers of Qt's unchecked, partially
    // checked and checked states, so manual pruning needs the middle state of this box.
    QCheckBox* prune;
    // The PruneSize row counts in MiB. While automatic pruning is off, the model answers with the
    // remembered size, so there is a number to show even then.
    QSpinBox* pruneSizeMiB;
    QLabel* pruneSizeUnitLabel;
    QSpacerItem* horizontalSpacer_Main_Prune;
    QLabel* pruneWarning;
    QHBoxLayout* horizontalLayout_2_Main;
    QLabel* databaseCacheLabel;
    QSpinBox* databaseCache;
    QLabel* databaseCacheUnitLabel;
    QSpacerItem* horizontalSpacer_2_Main;
    QHBoxLayout* horizontalLayout_Main_VerifyLabel;
    QLabel* threadsScriptVerifLabel;
    QSpinBox* threadsScriptVerif;
    QSpacerItem* horizontalSpacer_3_Main;
    QLabel* threadsWarning;
    QCheckBox* enableServer;
    QSpacerItem* verticalSpacer_Main;

    QWidget* tabWallet;
    QVBoxLayout* verticalLayout_Wallet;
    QCheckBox* subFeeFromAmount;
    QHBoxLayout* hboxLayout;
    QLabel* label;
    // The AddressType row is exchanged as an output type name, not as a list position, and a name
    // that does not parse changes nothing.
    QValueComboBox* addressType;
    QGroupBox* groupBox;
    QVBoxLayout* verticalLayout_2;
    QCheckBox* coinControlFeatures;
    QCheckBox* spendZeroConfChange;
    QCheckBox* m_enable_psbt_controls;
    QGroupBox* groupBoxHww;
    QVBoxLayout* verticalLayoutHww;
    QHBoxLayout* horizontalLayoutHww;
    QLabel* externalSignerPathLabel;
    QLineEdit* externalSignerPath;
    QSpacerItem* verticalSpacer_Wallet;

    QWidget* tabNetwork;
    QVBoxLayout* verticalLayout_Network;
    QHBoxLayout* horizontalLayout_Network_Port;
    QLabel* networkPortLabel;
    // Text instead of a number, because an emptied field has a meaning of its own: OptionsModel
    // then stores the chain's default port.
    QLineEdit* networkPort;
    QSpacerItem* horizontalSpacer_Network_Port;
    QCheckBox* mapPortNatpmp;
    QCheckBox* allowIncoming;
    QCheckBox* connectSocks;
    QHBoxLayout* horizontalLayout_1_Network;
    QLabel* proxyIpLabel;
    // OptionsModel hands out a host containing colons in square brackets, so the field has to
    // accept that form too.
    QValidatedLineEdit* proxyIp;
    QLabel* proxyPortLabel;
    QLineEdit* proxyPort;
    QSpacerItem* horizontalSpacer_1_Network;
    QHBoxLayout* horizontalLayout_2_Network;
    QLabel* proxyActiveNets;
    QCheckBox* proxyReachIPv4;
    QLabel* proxyReachIPv4Label;
    QCheckBox* proxyReachIPv6;
    QLabel* proxyReachIPv6Label;
    QCheckBox* proxyReachTor;
    QLabel* proxyReachTorLabel;
    QSpacerItem* horizontalSpacer_2_Network;
    QCheckBox* connectSocksTor;
    QHBoxLayout* horizontalLayout_3_Network;
    QLabel* proxyIpTorLabel;
    // The ProxyIpTor row follows the same rules as ProxyIp but is stored under a name of its own,
    // onion.
    QValidatedLineEdit* proxyIpTor;
    QLabel* proxyPortTorLabel;
    QLineEdit* proxyPortTor;
    QSpacerItem* horizontalSpacer_3_Network;
    QHBoxLayout* horizontalLayout_maxuploadtarget;
    QCheckBox* maxuploadtargetCheckbox;
    QSpinBox* maxuploadtarget;
    QLabel* maxuploadtargetUnitLabel;
    QSpacerItem* horizontalSpacer_maxuploadtarget;
    QCheckBox* peerbloomfilters;
    QCheckBox* peerblockfilters;
    QSpacerItem* verticalSpacer_Network;

    QWidget* tabWindow;
    QVBoxLayout* verticalLayout_Window;
    QCheckBox* showTrayIcon;
    // On loading, OptionsModel treats minimizing to the tray as off when the tray icon is hidden,
    // whatever is stored.
    QCheckBox* minimizeToTray;
    QCheckBox* minimizeOnClose;
    QSpacerItem* verticalSpacer_Window;

    QWidget* tabDisplay;
    QVBoxLayout* verticalLayout_Display;
    QHBoxLayout* horizontalLayout_1_Display;
    QLabel* langLabel;
    QValueComboBox* lang;
    QHBoxLayout* horizontalLayout_2_Display;
    QLabel* unitLabel;
    QValueComboBox* unit;
    QCheckBox* displayAddresses;
    QHBoxLayout* horizontalLayout_3_Display;
    QLabel* thirdPartyTxUrlsLabel;
    QLineEdit* thirdPartyTxUrls;
    QHBoxLayout* horizontalLayout_4_Display;
    QLabel* moneyFontLabel;
    // The FontForMoney row carries a FontChoice, not a QFont; the model turns it into a font when
    // one is needed.
    QComboBox* moneyFont;
    QLabel* moneyFont_preview;
    QHBoxLayout* horizontalLayout_qrFont;
    QLabel* qrFontLabel;
    QComboBox* qrFont;
    QLabel* qrFont_preview;
    QCheckBox* peersTabAlternatingRowColors;
    QSpacerItem* verticalSpacer_Display;

    QFrame* frame;
    QVBoxLayout* verticalLayout_Bottom;
    QHBoxLayout* horizontalLayout_Bottom;
    QLabel* overriddenByCommandLineInfoLabel;
    QSpacerItem* horizontalSpacer_Bottom;
    // OptionsModel collects overridden options into one string of name=value entries, each
    // followed by a space, so the text grows with every override.
    QLabel* overriddenByCommandLineLabel;

    QHBoxLayout* horizontalLayout_Buttons;
    QVBoxLayout* verticalLayout_Buttons;
    QPushButton* openVessaroConfButton;
    QPushButton* resetButton;
    QSpacerItem* horizontalSpacer_1;
    QLabel* statusLabel;
    QSpacerItem* horizontalSpacer_2;
    QVBoxLayout* verticalLayout_4;
    QSpacerItem* verticalSpacer;
    QHBoxLayout* horizontalLayout;
    QPushButton* okButton;
    QPushButton* cancelButton;

    /** Builds the whole form on the dialog, sets its texts and connects the dialog's slots named
     *  on_<object>_<signal>. */
    void setupUi(QDialog* dialog);
    /** Sets the window title, every text, title and tool tip. */
    void retranslateUi(QDialog* dialog);
};

#endif // VESSARO_QT_OPTIONSDIALOGFORM_H
