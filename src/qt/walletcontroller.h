// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_WALLETCONTROLLER_H
#define VESSARO_QT_WALLETCONTROLLER_H

#include <qt/sendcoinsrecipient.h>
#include <sync.h>

#include <QByteArray>
#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ClientModel;
class PlatformStyle;
class QThread;
class QWidget;
class WalletModel;
namespace interfaces {
class Handler;
class Node;
class Wallet;
} // namespace interfaces

/** The one owner of the GUI's wallet models: one per loaded wallet, however it was loaded. */
class WalletController : public QObject
{
    Q_OBJECT

public:
    WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent);
    ~WalletController() override;

    /** The wallet's model, made and registered when no model has its name. Any thread. */
    WalletModel* modelForWallet(std::unique_ptr<interfaces::Wallet> wallet) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Every wallet of the wallet directory: name -> (loaded, storage format); a wallet loaded
     *  under another spelling of its path is listed under the name it was loaded by. */
    std::map<std::string, std::pair<bool, std::string>> availableWallets() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void askCloseWallet(WalletModel* wallet_model, QWidget* parent);
    void askCloseAllWallets(QWidget* parent) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    std::vector<WalletModel*> walletModels() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    interfaces::Node& node() const { return m_node; }
    //! Context of the activities' queued work, on the thread "qt-walletctrl".
    QObject* activityWorker() const { return m_activity_worker; }

Q_SIGNALS:
    void walletAdded(WalletModel* wallet_model);
    void walletRemoved(WalletModel* wallet_model);
    void coinsSent(WalletModel* wallet_model, SendCoinsRecipient recipient, QByteArray transaction);

private:
    void discardWalletModel(WalletModel* wallet_model) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    WalletModel* findModel(const std::string& name) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    QThread* const m_activity_thread;
    QObject* const m_activity_worker;
    ClientModel& m_client_model;
    interfaces::Node& m_node;
    const PlatformStyle* const m_platform_style;
    mutable Mutex m_mutex;
    std::vector<WalletModel*> m_wallets GUARDED_BY(m_mutex);
    std::unique_ptr<interfaces::Handler> m_handler_load_wallet;
};

#endif // VESSARO_QT_WALLETCONTROLLER_H
