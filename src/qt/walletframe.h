// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_WALLETFRAME_H
#define VESSARO_QT_WALLETFRAME_H

#include <psbt.h>
#include <util/fs.h>

#include <QFrame>
#include <QMap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

class ClientModel;
class PairingPage;
class PlatformStyle;
class QLabel;
class QStackedWidget;
class WalletModel;
class WalletView;
class SendCoinsRecipient;

/**
 * The main window's central widget when wallets are enabled: one view per open wallet (one shown
 * at a time, a create-wallet page while none is), the node's warnings above them, and the pairing
 * page beside them. Page navigation reaches every view, so switching wallets keeps the page.
 */
class WalletFrame : public QFrame
{
    Q_OBJECT

public:
    //! A PSBT file of this many bytes or more is refused unread (10^8, not 100 * 2^20).
    static constexpr uint64_t MAX_PSBT_FILE_SIZE{100'000'000};

    /** A PSBT read for the operations dialog, or the text of the error that stopped the reading. */
    struct PsbtLoad {
        std::optional<PartiallySignedTransaction> psbt;
        QString error;
    };
    //! The clipboard holds Base64 text exactly: no white space is removed.
    static PsbtLoad PsbtFromClipboardText(const QString& text);
    //! A file holds the binary PSBT or its Base64 text, with or without trailing white space.
    static PsbtLoad PsbtFromFileBytes(std::span<const unsigned char> bytes);
    static PsbtLoad PsbtFromFile(const fs::path& path);

    WalletFrame(const PlatformStyle* platform_style, QWidget* parent);
    ~WalletFrame() override;

    void attachClientModel(ClientModel* client_model);
    //! False, changing nothing, without a client model or when the wallet already has a view.
    bool addWalletView(WalletView* wallet_view);
    void selectWallet(WalletModel* wallet_model);
    void removeWalletView(WalletModel* wallet_model);
    //! At shutdown: the views leave the stack but stay its children, destroyed with the frame.
    void releaseAllWalletViews();
    bool acceptPaymentRequest(const SendCoinsRecipient& recipient);
    void setOutOfSyncWarning(bool show);
    WalletView* activeWalletView() const;
    WalletModel* activeWalletModel() const;
    QSize sizeHint() const override { return m_size_hint; }

    // For tests.
    bool showsPairingPage() const;
    QLabel* alertsBanner() const { return m_alerts_banner; }
    int walletViewCount() const { return m_wallet_views.size(); }

Q_SIGNALS:
    void createWalletButtonClicked();
    void message(const QString& title, const QString& message, unsigned int style);
    void currentWalletSet();

public Q_SLOTS:
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString address = QString());
    void gotoPairingPage();
    void gotoSignMessageTab(QString address = QString());
    void gotoVerifyMessageTab(QString address = QString());
    void gotoSweepPrivKeyDialog();
    //! Opens the PSBT operations dialog on a PSBT from a file or the clipboard; errors go to `message`.
    void gotoLoadPSBT(bool from_clipboard = false);
    void encryptWallet();
    void backupWallet();
    void changePassphrase();
    void unlockWallet();
    void usedSendingAddresses();
    void usedReceivingAddresses();

private Q_SLOTS:
    void updateAlerts(const QString& warnings);

private:
    //! Runs `slot` on every wallet view, then shows the wallet views again.
    template <typename Fn>
    void forEachView(Fn slot);
    //! Runs `slot` on the shown wallet view only; nothing while none is shown.
    template <typename Fn>
    void withActiveView(Fn slot);

    QStackedWidget* m_page_stack;
    QStackedWidget* m_wallet_stack;
    ClientModel* m_client_model{nullptr};
    QLabel* m_alerts_banner;
    QMap<WalletModel*, WalletView*> m_wallet_views;
    PairingPage* m_pairing_page;
    bool m_out_of_sync{false};
    const PlatformStyle* const m_platform_style;
    const QSize m_size_hint;
};

#endif // VESSARO_QT_WALLETFRAME_H
