// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletframe.h>

#include <qt/clientmodel.h>
#include <qt/pairingpage.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
//! The frame's preferred size while the overview page, whose size it follows, is not built yet.
constexpr QSize FRAME_SIZE_HINT{750, 450};
} // namespace

WalletFrame::WalletFrame(const PlatformStyle* platform_style, QWidget* parent)
    : QFrame(parent), m_platform_style(platform_style), m_size_hint(FRAME_SIZE_HINT)
{
    auto* frame_layout{new QVBoxLayout(this)};
    setContentsMargins(0, 0, 0, 0);
    m_wallet_stack = new QStackedWidget(this);
    m_page_stack = new QStackedWidget(this);
    m_page_stack->addWidget(m_wallet_stack);
    frame_layout->setContentsMargins(0, 0, 0, 0);
    frame_layout->setSpacing(0);

    m_alerts_banner = new QLabel(this);
    m_alerts_banner->setVisible(false);
    m_alerts_banner->setStyleSheet("QLabel { background-color: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop:0 #F0D0A0, "
                                   "stop:1 #F8D488); color:#000000; padding:1ex; }");
    m_alerts_banner->setWordWrap(true);
    m_alerts_banner->setMargin(3);
    m_alerts_banner->setTextInteractionFlags(Qt::TextSelectableByMouse);
    frame_layout->addWidget(m_alerts_banner);
    frame_layout->addWidget(m_page_stack);

    auto* no_wallet{new QWidget(m_wallet_stack)};
    auto* no_wallet_layout{new QVBoxLayout(no_wallet)};
    auto* no_wallet_label{new QLabel(tr("No wallet has been loaded.\nGo to File > Open Wallet to load a wallet.\n- OR -"))};
    no_wallet_label->setAlignment(Qt::AlignCenter);
    no_wallet_layout->addWidget(no_wallet_label, 0, Qt::AlignHCenter | Qt::AlignBottom);
    auto* create_button{new QPushButton(tr("Create a new wallet"), m_wallet_stack)};
    connect(create_button, &QPushButton::clicked, this, &WalletFrame::createWalletButtonClicked);
    no_wallet_layout->addWidget(create_button, 0, Qt::AlignHCenter | Qt::AlignTop);
    m_wallet_stack->addWidget(no_wallet);

    m_pairing_page = new PairingPage(this);
    m_page_stack->addWidget(m_pairing_page);
}

WalletFrame::~WalletFrame() = default;

void WalletFrame::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    m_pairing_page->setClientModel(client_model);
    for (WalletView* view : m_wallet_views) view->attachClientModel(client_model);
    if (client_model) {
        connect(client_model, &ClientModel::alertsChanged, this, &WalletFrame::updateAlerts);
        updateAlerts(client_model->warningsText());
    }
}

bool WalletFrame::addWalletView(WalletView* wallet_view)
{
    if (!m_client_model || m_wallet_views.contains(wallet_view->walletModel())) return false;
    wallet_view->attachClientModel(m_client_model);
    wallet_view->setOutOfSyncWarning(m_out_of_sync);
    if (WalletView* current{activeWalletView()}) {
        wallet_view->setCurrentIndex(current->currentIndex());
    } else {
        wallet_view->gotoOverviewPage();
    }
    m_wallet_stack->addWidget(wallet_view);
    m_wallet_views.insert(wallet_view->walletModel(), wallet_view);
    return true;
}

void WalletFrame::selectWallet(WalletModel* wallet_model)
{
    WalletView* view{m_wallet_views.value(wallet_model)};
    if (!view) return;
    if (WalletView* current{activeWalletView()}) current->setSizePolicy(QSizePolicy::Ignored, current->sizePolicy().verticalPolicy());
    view->setSizePolicy(QSizePolicy::Preferred, view->sizePolicy().verticalPolicy());
    view->updateGeometry();
    m_wallet_stack->setCurrentWidget(view);
    Q_EMIT currentWalletSet();
}

void WalletFrame::removeWalletView(WalletModel* wallet_model)
{
    WalletView* view{m_wallet_views.take(wallet_model)};
    if (!view) return;
    m_wallet_stack->removeWidget(view);
    delete view;
}

void WalletFrame::releaseAllWalletViews()
{
    for (WalletView* view : m_wallet_views) m_wallet_stack->removeWidget(view);
    m_wallet_views.clear();
}

bool WalletFrame::acceptPaymentRequest(const SendCoinsRecipient& recipient)
{
    WalletView* view{activeWalletView()};
    return view && view->acceptPaymentRequest(recipient);
}

void WalletFrame::setOutOfSyncWarning(bool show)
{
    m_out_of_sync = show;
    for (WalletView* view : m_wallet_views) view->setOutOfSyncWarning(show);
}

WalletView* WalletFrame::activeWalletView() const
{
    return qobject_cast<WalletView*>(m_wallet_stack->currentWidget());
}

WalletModel* WalletFrame::activeWalletModel() const
{
    WalletView* view{activeWalletView()};
    return view ? view->walletModel() : nullptr;
}

bool WalletFrame::showsPairingPage() const
{
    return m_page_stack->currentWidget() == m_pairing_page;
}

template <typename Fn>
void WalletFrame::forEachView(Fn slot)
{
    for (WalletView* view : m_wallet_views) slot(*view);
    m_page_stack->setCurrentWidget(m_wallet_stack);
}

void WalletFrame::gotoOverviewPage() { forEachView([](WalletView& view) { view.gotoOverviewPage(); }); }
void WalletFrame::gotoHistoryPage() { forEachView([](WalletView& view) { view.gotoHistoryPage(); }); }
void WalletFrame::gotoReceiveCoinsPage() { forEachView([](WalletView& view) { view.gotoReceiveCoinsPage(); }); }
void WalletFrame::gotoSendCoinsPage(QString address)
{
    forEachView([&address](WalletView& view) { view.gotoSendCoinsPage(address); });
}

void WalletFrame::gotoPairingPage()
{
    m_page_stack->setCurrentWidget(m_pairing_page);
}

void WalletFrame::encryptWallet()
{
    if (WalletView* view{activeWalletView()}) view->encryptWallet();
}

void WalletFrame::backupWallet()
{
    if (WalletView* view{activeWalletView()}) view->backupWallet();
}

void WalletFrame::changePassphrase()
{
    if (WalletView* view{activeWalletView()}) view->changePassphrase();
}

void WalletFrame::unlockWallet()
{
    if (WalletView* view{activeWalletView()}) view->unlockWallet();
}

void WalletFrame::updateAlerts(const QString& warnings)
{
    m_alerts_banner->setVisible(!warnings.isEmpty());
    m_alerts_banner->setText(warnings);
}
