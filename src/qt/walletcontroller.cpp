// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletcontroller.h>

#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/wallet_loader.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/threadhandoffs.h>
#include <qt/walletmodel.h>
#include <util/check.h>
#include <util/threadnames.h>

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>

WalletController::WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent)
    : QObject(parent), m_activity_thread(new QThread(this)), m_activity_worker(new QObject),
      m_client_model(client_model), m_node(client_model.node()), m_platform_style(platform_style)
{
    m_handler_load_wallet = m_node.walletLoader().subscribeWalletLoaded(
        [this](std::unique_ptr<interfaces::Wallet> wallet) { modelForWallet(std::move(wallet)); });
    m_activity_worker->moveToThread(m_activity_thread);
    m_activity_thread->start();
    ThreadHandoffs::Post(m_activity_worker, [&] { QTimer::singleShot(0, m_activity_worker, [] { util::RenameThread("qt-walletctrl"); }); });
}

WalletController::~WalletController()
{
    // No work on the activity thread waits for the GUI thread (models are handed over with
    // queued calls), so waiting for it here cannot hold both threads.
    m_handler_load_wallet.reset();
    m_activity_thread->quit();
    m_activity_thread->wait();
    // What the thread did before it ended is seen from here on.
    ThreadHandoffs::Acquire();
    delete m_activity_worker;
    // A model whose hand-over was still queued has no parent yet: delete every registered one here.
    std::vector<WalletModel*> models;
    {
        LOCK(m_mutex);
        models.swap(m_wallets);
    }
    for (WalletModel* model : models) delete model;
}

WalletModel* WalletController::findModel(const std::string& name) const
{
    const auto it{std::find_if(m_wallets.begin(), m_wallets.end(),
                               [&](WalletModel* model) { return model->wallet().getWalletName() == name; })};
    return it == m_wallets.end() ? nullptr : *it;
}

WalletModel* WalletController::modelForWallet(std::unique_ptr<interfaces::Wallet> wallet)
{
    const std::string name{wallet->getWalletName()};
    {
        LOCK(m_mutex);
        if (WalletModel* existing{findModel(name)}) return existing;
    }
    // The model is built without the list lock: building reads the wallet, and the GUI thread
    // takes the list lock to list, close or remove wallets.
    auto model{std::make_unique<WalletModel>(std::move(wallet), m_client_model, m_platform_style)};
    {
        LOCK(m_mutex);
        // Checked again with the registration, so that a wallet reported twice meanwhile still
        // gets one model.
        if (WalletModel* existing{findModel(name)}) return existing;
        m_wallets.push_back(model.get());
    }
    WalletModel* const registered{model.release()};
    registered->moveToThread(thread());
    // The parent is set on the GUI thread without this thread waiting for it.
    ThreadHandoffs::Post(this, [&] {
        QMetaObject::invokeMethod(this, [this, registered] {
            LOCK(m_mutex);
            if (std::find(m_wallets.begin(), m_wallets.end(), registered) != m_wallets.end()) registered->setParent(this);
        }, Qt::AutoConnection);
    });
    [[maybe_unused]] const bool invoked{ThreadHandoffs::Post(registered, [&] { return QMetaObject::invokeMethod(registered, "startPollBalance", Qt::AutoConnection); })};
    Assert(invoked);
    connect(registered, &WalletModel::unload, this, [this, registered] {
        QWidget* modal{QApplication::activeModalWidget()};
        if (!modal || qobject_cast<QProgressDialog*>(modal)) {
            discardWalletModel(registered);
            return;
        }
        // A message box or dialog may still use the model: it goes once no modal widget is open.
        connect(qApp, &QGuiApplication::focusWindowChanged, registered, [this, registered] {
            if (!QApplication::activeModalWidget()) discardWalletModel(registered);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    connect(registered, &WalletModel::coinsSent, this, &WalletController::coinsSent);
    Q_EMIT walletAdded(registered);
    return registered;
}

void WalletController::discardWalletModel(WalletModel* wallet_model)
{
    {
        LOCK(m_mutex);
        const auto it{std::find(m_wallets.begin(), m_wallets.end(), wallet_model)};
        if (it == m_wallets.end()) return;
        m_wallets.erase(it);
    }
    Q_EMIT walletRemoved(wallet_model);
    delete wallet_model;
}

std::map<std::string, std::pair<bool, std::string>> WalletController::availableWallets() const
{
    // The directory and the files are read without the list lock; only the loaded names need it.
    interfaces::WalletLoader& loader{m_node.walletLoader()};
    std::map<std::string, std::pair<bool, std::string>> wallets;
    for (const auto& [name, format] : loader.listWalletDatabases()) {
        // A data file loaded under another spelling of its path (or the default wallet's other
        // name) is listed once, under the name it was loaded by: offered under the directory's
        // name, it would be opened or migrated as a wallet of its own.
        wallets[loader.loadedWalletNameOfFile(name).value_or(name)] = {false, format};
    }
    LOCK(m_mutex);
    for (WalletModel* model : m_wallets) {
        const auto it{wallets.find(model->wallet().getWalletName())};
        if (it != wallets.end()) it->second.first = true;
    }
    return wallets;
}

std::vector<WalletModel*> WalletController::walletModels() const
{
    LOCK(m_mutex);
    return m_wallets;
}

void WalletController::askCloseWallet(WalletModel* wallet_model, QWidget* parent)
{
    QMessageBox box{parent};
    box.setWindowTitle(tr("Close wallet"));
    box.setText(tr("Are you sure you wish to close the wallet <i>%1</i>?").arg(GUIUtil::EscapeHtml(wallet_model->displayName())));
    box.setInformativeText(tr("Closing the wallet for too long can result in having to resync the entire chain if pruning is enabled."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes) return;
    wallet_model->wallet().unloadWallet();
}

void WalletController::askCloseAllWallets(QWidget* parent)
{
    const QMessageBox::StandardButton answer{QMessageBox::question(parent, tr("Close all wallets"),
                                                                   tr("Are you sure you wish to close all wallets?"),
                                                                   QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes)};
    if (answer != QMessageBox::Yes) return;
    // Unloading tells the models on this thread: it runs without the list lock.
    for (WalletModel* model : walletModels()) model->wallet().unloadWallet();
}
