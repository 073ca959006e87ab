// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletframe.h>

#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/overviewpage.h>
#include <qt/pairingpage.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <fstream>
#include <string_view>
#include <vector>

namespace {
//! The main window's error style: error icon, OK button, modal.
constexpr unsigned int STYLE_ERROR{0x10000402};

// Both PSBT readers end here with raw bytes, their Base64 already removed. The result holds either
// a PSBT and an empty text or no PSBT and an error text, so callers test `psbt` and read `error`
// just when it is missing.
WalletFrame::PsbtLoad DecodePsbtData(std::span<const unsigned char> data)
{
    PartiallySignedTransaction psbt;
    std::string error;
    if (!DecodeRawPsbt(psbt, data, error)) {
        return {std::nullopt, WalletFrame::tr("Unable to decode PSBT") + "\n" + QString::fromStdString(error)};
    }
    // The move spares a copy of the whole transaction with its input and output data.
    return {std::move(psbt), QString()};
}
} // namespace

WalletFrame::PsbtLoad WalletFrame::PsbtFromClipboardText(const QString& text)
{
    // The string view on the next line only points into this array, so the array must have a name
    // and outlive the decoding. A temporary would be gone before Base64Decode read it.
    const QByteArray utf8{text.toUtf8()};
    const auto data{Base64Decode(std::string_view{utf8.constData(), static_cast<size_t>(utf8.size())})};
    if (!data) return {std::nullopt, tr("Unable to decode PSBT from clipboard (invalid base64)")};
    return DecodePsbtData(*data);
}

WalletFrame::PsbtLoad WalletFrame::PsbtFromFileBytes(std::span<const unsigned char> bytes)
{
    // Views the bytes as characters without copying them; the caller's buffer must stay in place
    // until the return.
    std::string_view text{reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    // Editors and shell tools tend to end a text file with a newline, which strict Base64 would
    // refuse. For "cHNi\n" the last other character is at index 3, so the view is cut to 4
    // characters. With nothing but white space, find_last_not_of gives npos, and npos + 1 would
    // wrap to 0, hence the separate case.
    const size_t end{text.find_last_not_of(" \t\n\v\f\r")};
    text = end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
    // Text is tried first. A binary PSBT starts with the magic bytes "psbt" and 0xff, and 0xff is
    // no Base64 character, so such a file fails here and goes on to the raw decoding.
    if (const auto decoded{Base64Decode(text)}) return DecodePsbtData(*decoded);
    // Decodes the untrimmed bytes: in a binary PSBT a final byte such as 0x0a may be data, so the
    // trimming above must not reach it.
    return DecodePsbtData(bytes);
}

WalletFrame::PsbtLoad WalletFrame::PsbtFromFile(const fs::path& path)
{
    // The size is checked before the buffer is allocated, so a huge file picked by mistake costs
    // no memory. 99,999,999 bytes pass and 100,000,000 are refused.
    const uint64_t size{FileSizeCapped(path, MAX_PSBT_FILE_SIZE)};
    if (size >= MAX_PSBT_FILE_SIZE) return {std::nullopt, tr("PSBT file must be smaller than 100 MiB")};
    // A file that cannot be opened reads as no bytes, which the decoder then refuses. At most the
    // bytes counted are read, should the file grow meanwhile.
    std::vector<unsigned char> bytes(size);
    // Binary mode keeps the platform from translating line endings, which would change the bytes
    // of a raw PSBT.
    std::ifstream file{path, std::ios::binary};
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Cuts the buffer to what was really read. Without this, a file that shrank or failed to open
    // would leave trailing zero bytes for the decoder.
    bytes.resize(static_cast<size_t>(file.gcount()));
    return PsbtFromFileBytes(bytes);
}

// Takes the size hint from a temporary overview page, so the frame asks for the room of a wallet
// page before any wallet is open. The body nests two stacks: the outer one switches between the
// wallets and the pairing page, the inner one between the wallet views.
WalletFrame::WalletFrame(const PlatformStyle* platform_style, QWidget* parent)
    : QFrame(parent), m_platform_style(platform_style), m_size_hint(OverviewPage(platform_style).sizeHint())
{
    auto* frame_layout{new QVBoxLayout(this)};
    setContentsMargins(0, 0, 0, 0);
    m_wallet_stack = new QStackedWidget(this);
    m_page_stack = new QStackedWidget(this);
    // Added first, so the outer stack starts on the wallets and not on the pairing page.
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
    // The banner sits in the frame's own layout above the outer stack, so it stays in view on the
    // pairing page too.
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
    // This page is no WalletView, which is how activeWalletView() tells that no wallet is shown.
    // As the first page of the inner stack it is current until selectWallet() picks a view.
    m_wallet_stack->addWidget(no_wallet);

    m_pairing_page = new PairingPage(this);
    m_page_stack->addWidget(m_pairing_page);
}

WalletFrame::~WalletFrame() = default;

// Passes the model, or null to detach it, to the pairing page and to each open view. Views added
// later get it from addWalletView(), which refuses to work while it is null.
void WalletFrame::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    m_pairing_page->setClientModel(client_model);
    for (WalletView* view : m_wallet_views) view->attachClientModel(client_model);
    if (client_model) {
        connect(client_model, &ClientModel::alertsChanged, this, &WalletFrame::updateAlerts);
        // The signal tells of later changes only, so the warnings that already stand are fetched
        // once here.
        updateAlerts(client_model->warningsText());
    }
}

// Adds the view without showing it; selectWallet() does that. On false the view was not taken over
// and still belongs to the caller.
bool WalletFrame::addWalletView(WalletView* wallet_view)
{
    if (!m_client_model || m_wallet_views.contains(wallet_view->walletModel())) return false;
    wallet_view->attachClientModel(m_client_model);
    wallet_view->setOutOfSyncWarning(m_out_of_sync);
    // A new view opens on the page the shown wallet is on, so that switching to it keeps the page.
    // The first wallet has no view to follow and starts on the overview.
    if (WalletView* current{activeWalletView()}) {
        wallet_view->setCurrentIndex(current->currentIndex());
    } else {
        wallet_view->gotoOverviewPage();
    }
    m_wallet_stack->addWidget(wallet_view);
    m_wallet_views.insert(wallet_view->walletModel(), wallet_view);
    return true;
}

// A stack sizes itself by all its pages, hidden ones included. The view being left is therefore
// set to ignore its width, and the new one gets its preferred width back. Selecting the view
// already shown also ends on Preferred, because that is set last.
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

// take() drops the map entry before the view is deleted, so no loop over the views can meet a
// dangling pointer. A wallet without a view is ignored.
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
    // With the map empty, later page changes and sync warnings reach none of the released views.
    m_wallet_views.clear();
}

bool WalletFrame::acceptPaymentRequest(const SendCoinsRecipient& recipient)
{
    WalletView* view{activeWalletView()};
    return view && view->acceptPaymentRequest(recipient);
}

void WalletFrame::setOutOfSyncWarning(bool show)
{
    // Kept for views added later, which addWalletView() brings up to date.
    m_out_of_sync = show;
    for (WalletView* view : m_wallet_views) view->setOutOfSyncWarning(show);
}

WalletView* WalletFrame::activeWalletView() const
{
    // The cast gives null for the create-wallet page. The inner stack keeps its current view while
    // the pairing page is shown, so a wallet can be active without being visible.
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
    // Brings the user back from the pairing page. With no wallet open the loop does nothing and
    // this shows the create-wallet page.
    m_page_stack->setCurrentWidget(m_wallet_stack);
}

void WalletFrame::gotoOverviewPage() { forEachView([](WalletView& view) { view.gotoOverviewPage(); }); }
void WalletFrame::gotoHistoryPage() { forEachView([](WalletView& view) { view.gotoHistoryPage(); }); }
void WalletFrame::gotoReceiveCoinsPage() { forEachView([](WalletView& view) { view.gotoReceiveCoinsPage(); }); }
void WalletFrame::gotoSendCoinsPage(QString address)
{
    // The address goes to the send page of each open wallet, not just the shown one.
    forEachView([&address](WalletView& view) { view.gotoSendCoinsPage(address); });
}

void WalletFrame::gotoPairingPage()
{
    m_page_stack->setCurrentWidget(m_pairing_page);
}

template <typename Fn>
void WalletFrame::withActiveView(Fn slot)
{
    // Unlike forEachView(), this leaves the outer stack alone: an action started from the pairing
    // page does not move the user away from it.
    if (WalletView* view{activeWalletView()}) slot(*view);
}

void WalletFrame::gotoSignMessageTab(QString address)
{
    withActiveView([&address](WalletView& view) { view.gotoSignMessageTab(address); });
}

void WalletFrame::gotoVerifyMessageTab(QString address)
{
    withActiveView([&address](WalletView& view) { view.gotoVerifyMessageTab(address); });
}

void WalletFrame::gotoSweepPrivKeyDialog() { withActiveView([](WalletView& view) { view.gotoSweepPrivKeyDialog(); }); }
void WalletFrame::encryptWallet() { withActiveView([](WalletView& view) { view.encryptWallet(); }); }
void WalletFrame::backupWallet() { withActiveView([](WalletView& view) { view.backupWallet(); }); }
void WalletFrame::changePassphrase() { withActiveView([](WalletView& view) { view.changePassphrase(); }); }
void WalletFrame::unlockWallet() { withActiveView([](WalletView& view) { view.unlockWallet(); }); }
void WalletFrame::usedSendingAddresses() { withActiveView([](WalletView& view) { view.usedSendingAddresses(); }); }
void WalletFrame::usedReceivingAddresses() { withActiveView([](WalletView& view) { view.usedReceivingAddresses(); }); }

void WalletFrame::gotoLoadPSBT(bool from_clipboard)
{
    PsbtLoad load;
    if (from_clipboard) {
        load = PsbtFromClipboardText(QApplication::clipboard()->text(QClipboard::Clipboard));
    } else {
        const QString filename{GUIUtil::AskOpenFileName(this, tr("Load Transaction Data"), QString(),
                                                        tr("Partially Signed Transaction (*.psbt)"), nullptr)};
        // An empty name means the file dialog was cancelled, which is no error and gets no
        // message.
        if (filename.isEmpty()) return;
        load = PsbtFromFile(GUIUtil::PathFromQString(filename));
    }
    if (!load.psbt) {
        Q_EMIT message(tr("Error"), load.error, STYLE_ERROR);
        return;
    }
    // The wallet model is null when no wallet is shown, and the dialog is opened all the same. It
    // is non-modal, so the main window stays usable beside it.
    auto* dialog{new PSBTOperationsDialog(this, activeWalletModel(), m_client_model)};
    dialog->loadTransaction(std::move(*load.psbt));
    GUIUtil::ShowDialogWithModality(dialog, Qt::NonModal);
}

void WalletFrame::updateAlerts(const QString& warnings)
{
    m_alerts_banner->setVisible(!warnings.isEmpty());
    m_alerts_banner->setText(warnings);
}
