// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/splashscreen.h>

#include <clientversion.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/wallet_loader.h>
#include <qt/guiutil.h>
#include <qt/networkstyle.h>
#include <qt/threadhandoffs.h>
#include <util/check.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPainter>
#include <QRadialGradient>
#include <QScreen>

namespace {
constexpr const char* TITLE_TEXT{"Vessaro Tolvy Zund"};
constexpr int COPYRIGHT_FIRST_YEAR{2026};
constexpr int COPYRIGHT_LAST_YEAR{2026};

void queueInitMessage(SplashScreen* splash, const std::string& message)
{
    const bool invoked{ThreadHandoffs::Post(splash, [&] {
        return QMetaObject::invokeMethod(splash, "showMessage", Qt::QueuedConnection,
                                         Q_ARG(QString, QString::fromStdString(message)),
                                         Q_ARG(int, Qt::AlignBottom | Qt::AlignHCenter),
                                         Q_ARG(QColor, QColor(55, 55, 55)));
    })};
    Assert(invoked);
}

void queueProgressMessage(SplashScreen* splash, const std::string& title, int percent, bool resume_possible)
{
    queueInitMessage(splash, SplashScreen::progressText(QString::fromStdString(title), percent, resume_possible).toStdString());
}
} // namespace

QString SplashScreen::progressText(const QString& title, int percent, bool resume_possible)
{
    return title + QString("\n") +
           (resume_possible ? SplashScreen::tr("(press q to shutdown and continue later)") : SplashScreen::tr("press q to shutdown")) +
           QString("\n%1").arg(percent) + QString("%");
}

SplashScreen::SplashScreen(const NetworkStyle* network_style) : QWidget{}
{
    Assert(network_style);
    const float dpr{static_cast<float>(qApp->devicePixelRatio())};
    const QString title_text{TITLE_TEXT};
    const QString version_text{QString("Version %1").arg(QString::fromStdString(FullVersionString()))};
    const QString copyright_text{QString::fromUtf8("\u00A9 %1-%2 The Vessaro developers").arg(COPYRIGHT_FIRST_YEAR).arg(COPYRIGHT_LAST_YEAR)};
    const QString title_add_text{network_style->titleSuffix()};

    const int width{static_cast<int>(480 * dpr)};
    const int height{static_cast<int>(320 * dpr)};
    m_pixmap = QPixmap(width, height);
    m_pixmap.setDevicePixelRatio(dpr);

    const QFont mono_base{GUIUtil::MonospaceFont(true)};
    const QString mono_family{mono_base.family()};
    const QString app_family{QApplication::font().family()};

    QPainter painter(&m_pixmap);
    painter.setPen(QColor(23, 23, 23));

    QRadialGradient gradient(QPoint(0, 0), width / dpr);
    gradient.setColorAt(0, network_style->shiftColor(QColor(31, 122, 50)));
    gradient.setColorAt(1, network_style->shiftColor(QColor(46, 160, 67)));
    painter.fillRect(QRect(QPoint(0, 0), QPoint(width - 1, height - 1)), gradient);

    const int line_spacing{QFontMetrics(QFont(mono_family)).lineSpacing()};
    const int y0{static_cast<int>(static_cast<int>((height - static_cast<int>(3 * line_spacing / 2)) / 2) / dpr)};
    const int logo_size{static_cast<int>(static_cast<int>(width / 2) / dpr)};
    const int logo_top{y0 - logo_size / 2};

    const QImage logo{QImage(":/icons/splash").scaledToWidth(static_cast<int>(logo_size * dpr), Qt::SmoothTransformation)};
    painter.drawImage(QRect(0, logo_top, logo_size, logo_size), logo);

    const QStringList words{title_text.split(' ', Qt::SkipEmptyParts)};
    const QString part_a{words.value(0)};
    const QString part_b{words.size() > 1 ? words.mid(1).join(' ') : QString{}};

    const int width_a{GUIUtil::TextPixelWidth(QFontMetrics(QFont(mono_family, 33)), part_a)};
    const int width_b{GUIUtil::TextPixelWidth(QFontMetrics(QFont(mono_family, 50)), part_b)};
    const int widest{std::max(width_a, width_b)};
    const int room{logo_size - 60};
    float scale{1.0f};
    int target{widest};
    if (room < widest) {
        scale = static_cast<float>(room) / widest;
        target = room;
    }

    QFont font_b(mono_family, static_cast<int>(50 * scale));
    int w{GUIUtil::TextPixelWidth(QFontMetrics(font_b), part_b)};
    if (w - 5 != target && w - 5 != 0) font_b.setPointSizeF(50.0 * scale * target / (w - 5));
    painter.setFont(font_b);
    painter.drawText(logo_size + 3, y0, part_b);
    const int ascent{QFontMetrics(font_b).ascent()};

    QFont font_a(mono_family, static_cast<int>(33 * scale));
    w = GUIUtil::TextPixelWidth(QFontMetrics(font_a), part_a);
    if (w != target && w != 0) font_a.setPointSizeF(33.0 * scale * target / w);
    painter.setFont(font_a);
    painter.drawText(logo_size + 5, y0 - ascent, part_a);

    QFont font_v(mono_family, static_cast<int>(15 * scale));
    w = GUIUtil::TextPixelWidth(QFontMetrics(font_v), version_text);
    if (w > target + 30) font_v = QFont(mono_family, static_cast<int>((target + 30) * 15 * scale / w));
    painter.setFont(font_v);
    const int version_spacing{QFontMetrics(font_v).lineSpacing()};
    painter.drawText(logo_size + 10, y0 + 2 * version_spacing, version_text);

    const QFont font_c(app_family, static_cast<int>(10 * scale));
    painter.setFont(font_c);
    const int copyright_spacing{QFontMetrics(font_c).lineSpacing()};
    const int newlines{static_cast<int>(copyright_text.count('\n'))};
    painter.drawText(QRect(QPoint(logo_size + 10, y0 + 2 * version_spacing + (newlines + 2) * copyright_spacing), QPoint(width - 1, height - 1)),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, copyright_text);

    if (!title_add_text.isEmpty()) {
        QFont bold(mono_family, static_cast<int>(10 * scale));
        bold.setWeight(QFont::Bold);
        painter.setFont(bold);
        const int add_width{GUIUtil::TextPixelWidth(QFontMetrics(bold), title_add_text)};
        painter.drawText(static_cast<int>(width / dpr - add_width - 10), 15, title_add_text);
    }
    painter.end();

    setWindowTitle(title_text + " " + title_add_text);
    const QSize size{static_cast<int>(width / dpr), static_cast<int>(height / dpr)};
    resize(size);
    setFixedSize(size);
    if (QScreen* screen{QGuiApplication::primaryScreen()}) move(screen->geometry().center() - rect().center());

    installEventFilter(this);
    GUIUtil::AddCloseShortcut(this);
}

SplashScreen::~SplashScreen()
{
    if (m_node) detachCoreSignals();
}

void SplashScreen::attachNode(interfaces::Node& node)
{
    Assert(!m_node);
    m_node = &node;
    subscribeToCoreSignals();
    if (m_shutdown) m_node->startShutdown();
}

void SplashScreen::requestShutdown()
{
    m_shutdown = true;
    if (m_node) m_node->startShutdown();
}

bool SplashScreen::eventFilter(QObject* obj, QEvent* ev)
{
    if (ev->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Q) requestShutdown();
    return QObject::eventFilter(obj, ev);
}

void SplashScreen::subscribeToCoreSignals()
{
    m_handler_init_message = m_node->handleInitMessage([this](const std::string& message) { queueInitMessage(this, message); });
    m_handler_show_progress = m_node->handleShowProgress([this](const std::string& title, int progress, bool resume_possible) {
        queueProgressMessage(this, title, progress, resume_possible);
    });
    m_handler_init_wallet = m_node->handleInitWallet([this] { handleLoadWallet(); });
}

void SplashScreen::handleLoadWallet()
{
    if (!GUIUtil::WalletSupportEnabled()) return;
    // Subscribed outside the lock: the loader calls back under its own lock, which comes first.
    std::unique_ptr<interfaces::Handler> loaded{m_node->walletLoader().subscribeWalletLoaded([this](std::unique_ptr<interfaces::Wallet> wallet) {
        std::unique_ptr<interfaces::Handler> progress{wallet->handleProgress([this](const std::string& title, int percent) {
            queueProgressMessage(this, title, percent, false);
        })};
        LOCK(m_wallets_mutex);
        m_connected_wallet_handlers.push_back(std::move(progress));
        m_connected_wallets.push_back(std::move(wallet));
    })};
    LOCK(m_wallets_mutex);
    m_handler_load_wallet = std::move(loaded);
}

void SplashScreen::detachCoreSignals()
{
    if (m_handler_init_message) m_handler_init_message->disconnect();
    if (m_handler_show_progress) m_handler_show_progress->disconnect();
    if (m_handler_init_wallet) m_handler_init_wallet->disconnect();
    std::unique_ptr<interfaces::Handler> loaded;
    {
        LOCK(m_wallets_mutex);
        loaded = std::move(m_handler_load_wallet);
    }
    if (loaded) loaded->disconnect();
    std::vector<std::unique_ptr<interfaces::Handler>> handlers;
    std::vector<std::unique_ptr<interfaces::Wallet>> wallets;
    {
        LOCK(m_wallets_mutex);
        for (auto& handler : m_connected_wallet_handlers) handler->disconnect();
        handlers.swap(m_connected_wallet_handlers);
        wallets.swap(m_connected_wallets);
    }
    // Released outside the lock: a wallet interface's destruction may wait for the loader.
    handlers.clear();
    wallets.clear();
}

void SplashScreen::showMessage(const QString& message, int alignment, const QColor& color)
{
    m_cur_message = message;
    m_cur_alignment = alignment;
    m_cur_color = color;
    update();
}

void SplashScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_pixmap);
    const QFont message_font{GUIUtil::MonospaceFont(true)};
    painter.setFont(message_font);
    const QFontMetrics fm{message_font};
    const QRect r{rect().adjusted(5, 5, -5, -5 - (fm.ascent() + fm.descent()) / 4)};
    painter.setPen(m_cur_color);
    painter.drawText(r, m_cur_alignment, m_cur_message);
}

void SplashScreen::closeEvent(QCloseEvent* event)
{
    requestShutdown();
    event->ignore();
}
