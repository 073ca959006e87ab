// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/paymentserver.h>

#include <common/args.h>
#include <key_io.h>
#include <logging.h>
#include <node/interface_ui.h>
#include <qt/guiutil.h>
#include <qt/paymentmessage.h>

#include <QDir>
#include <QFile>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString URI_SCHEME{"vessaro:"};
const char* const BIP70_TEXT{QT_TRANSLATE_NOOP(
    "PaymentServer",
    "Cannot process payment request because BIP70 is not supported.\nDue to widespread security flaws in BIP70 it's strongly "
    "recommended that any merchant instructions to switch wallets be ignored.\nIf you are receiving this error you should "
    "request the merchant provide a BIP21 compatible URI.")};

// Kept for the whole process: filled before any server exists, drained by uiReady.
QSet<QString>& SavedUris()
{
    static QSet<QString> saved;
    return saved;
}

//! A directory only this user can enter: owned by the user, no access for group or others.
bool IsPrivateDirectory(const QString& path)
{
    struct stat st{};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

//! Whether nothing or a socket of this user is at the path (anything else is left alone); says
//! what is there instead when it is not.
bool SocketPathIsOurs(const QString& path, QString* reason = nullptr)
{
    struct stat st{};
    if (lstat(QFile::encodeName(path).constData(), &st) != 0) return true;
    if (!S_ISSOCK(st.st_mode)) {
        if (reason) *reason = QString("%1 exists and is not a socket").arg(path);
        return false;
    }
    if (st.st_uid != getuid()) {
        if (reason) *reason = QString("%1 is a socket of another user").arg(path);
        return false;
    }
    return true;
}

bool SomeoneListensAt(const QString& path)
{
    QLocalSocket probe;
    probe.connectToServer(path, QIODevice::WriteOnly);
    const bool listening{probe.waitForConnected(PaymentServer::CONNECT_TIMEOUT_MS)};
    probe.abort();
    return listening;
}
} // namespace

QString PaymentServer::localServerName()
{
    const QString dir{GUIUtil::PathAsQString(g_process_args.GetDataDirectory(true))};
    uint32_t h{0};
    for (const QChar c : dir) h = 31 * h + c.unicode();
    return QString("VessaroQt") + QString::number(h);
}

std::optional<QString> PaymentServer::socketDirectory(QString* error)
{
    const QString runtime{qEnvironmentVariable("XDG_RUNTIME_DIR")};
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && IsPrivateDirectory(runtime)) return runtime;
    const QString own{QDir::tempPath() + "/vessaro-qt-" + QString::number(getuid())};
    if (mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = QString("cannot create %1").arg(own);
        return std::nullopt;
    }
    if (!IsPrivateDirectory(own)) {
        if (error) *error = QString("%1 is not a directory private to this user").arg(own);
        return std::nullopt;
    }
    return own;
}

std::optional<QString> PaymentServer::socketPath(QString* error)
{
    const auto dir{socketDirectory(error)};
    if (!dir) return std::nullopt;
    return *dir + "/" + localServerName();
}

QStringList PaymentServer::savedUris()
{
    return QStringList(SavedUris().begin(), SavedUris().end());
}

void PaymentServer::clearSavedUris()
{
    SavedUris().clear();
}

void PaymentServer::collectCommandLineUris(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QString arg{QString::fromUtf8(argv[i])};
        if (arg.startsWith("-")) continue;
        if (arg.startsWith(URI_SCHEME, Qt::CaseInsensitive)) SavedUris().insert(arg);
    }
}

bool PaymentServer::sendToRunningInstance()
{
    QString error;
    const auto path{socketPath(&error)};
    if (!path || !SocketPathIsOurs(*path)) return false;
    bool sent{false};
    for (const QString& uri : SavedUris()) {
        QLocalSocket socket;
        socket.connectToServer(*path, QIODevice::WriteOnly);
        if (!socket.waitForConnected(CONNECT_TIMEOUT_MS)) return false;
        socket.write(PaymentMessage::Encode(uri));
        socket.flush();
        socket.waitForBytesWritten(CONNECT_TIMEOUT_MS);
        socket.disconnectFromServer();
        sent = true;
    }
    return sent;
}

PaymentServer::PaymentServer(QObject* parent, bool start_local_server) : QObject{parent}
{
    if (parent) parent->installEventFilter(this);
    QString error;
    const auto path{socketPath(&error)};
    const bool ours{path && SocketPathIsOurs(*path, &error)};
    // A socket is only left over when nobody answers on it. A live one belongs to the running
    // instance: removing it, or listening over it, would cut that instance off from every later URI.
    const bool taken{ours && SomeoneListensAt(*path)};
    if (ours && !taken) QLocalServer::removeServer(*path);
    if (!start_local_server) return;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (taken) {
        // Another instance of this data directory runs and takes the URIs: this one meets that
        // instance's lock on the directory next and says so; a box about the handler first would
        // only confuse.
        LogInfo("Payment server not started: another instance listens at %s\n", path->toStdString());
        return;
    }
    if (ours && m_server->listen(*path)) {
        connect(m_server, &QLocalServer::newConnection, this, &PaymentServer::handleURIConnection);
    } else {
        // Only a server that tried to listen has a reason of its own.
        if (ours) error = m_server->errorString();
        LogWarning("Payment server cannot listen at %s: %s\n", path ? path->toStdString() : std::string{"(none)"},
                   error.toStdString());
        QMessageBox::critical(nullptr, tr("Payment request error"), tr("Cannot start vessaro: click-to-pay handler"));
    }
}

PaymentServer::~PaymentServer() = default;

bool PaymentServer::isListening() const
{
    return m_server && m_server->isListening();
}

void PaymentServer::handleURIConnection()
{
    while (QLocalSocket* socket{m_server->nextPendingConnection()}) readConnection(socket);
}

void PaymentServer::readConnection(QLocalSocket* socket)
{
    // The message is read as it arrives, so the GUI thread never waits on a sender; a sender that
    // stays silent, sends too little or too much is dropped.
    auto reader{std::make_shared<PaymentMessage::Reader>()};
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_read_timeout, socket, [socket] { socket->abort(); });
    auto read{[this, socket, reader] {
        char buffer[4096];
        while (reader->state() == PaymentMessage::Reader::State::NEED_MORE && socket->bytesAvailable() > 0) {
            const qint64 want{std::min<qint64>(static_cast<qint64>(sizeof(buffer)), static_cast<qint64>(reader->wanted()))};
            const qint64 got{socket->read(buffer, want)};
            if (got <= 0) break;
            reader->feed(buffer, static_cast<size_t>(got));
        }
        if (reader->state() == PaymentMessage::Reader::State::REFUSED) {
            LogWarning("Payment server refused a message longer than %u bytes\n", PaymentMessage::MAX_TEXT_BYTES);
            socket->abort();
        } else if (reader->state() == PaymentMessage::Reader::State::DONE) {
            const QString text{reader->text()};
            socket->abort();
            if (!text.isEmpty()) handleURIOrFile(text);
        }
    }};
    connect(socket, &QLocalSocket::readyRead, this, read);
    read();
}

void PaymentServer::uiReady()
{
    m_save_uris = false;
    const QStringList saved{savedUris()};
    for (const QString& s : saved) handleURIOrFile(s);
    SavedUris().clear();
}

void PaymentServer::handleURIOrFile(const QString& s)
{
    if (m_save_uris) {
        SavedUris().insert(s);
        return;
    }
    if (s.startsWith("vessaro://", Qt::CaseInsensitive)) {
        Q_EMIT message(tr("URI handling"), tr("'vessaro://' is not a valid URI. Use 'vessaro:' instead."), UiSignalInterface::STYLE_ERROR);
    } else if (s.startsWith(URI_SCHEME, Qt::CaseInsensitive)) {
        const QUrlQuery query{QUrl(s, QUrl::TolerantMode)};
        SendCoinsRecipient recipient;
        if (!GUIUtil::ParseUri(s, &recipient)) {
            Q_EMIT message(tr("URI handling"),
                           tr("URI cannot be parsed! This can be caused by an invalid Vessaro address or malformed URI parameters."),
                           UiSignalInterface::STYLE_ICON_WARNING);
            return;
        }
        std::string error;
        if (IsValidDestination(DecodeAddressWithErrors(recipient.address.toStdString(), error))) {
            Q_EMIT receivedPaymentRequest(recipient);
            return;
        }
        if (query.hasQueryItem("r")) {
            Q_EMIT message(tr("URI handling"), tr(BIP70_TEXT), UiSignalInterface::STYLE_ICON_WARNING);
        }
        Q_EMIT message(tr("URI handling"), QString::fromStdString(error), UiSignalInterface::STYLE_ERROR);
        return;
    }
    if (QFile::exists(s)) {
        Q_EMIT message(tr("Payment request file handling"), tr(BIP70_TEXT), UiSignalInterface::STYLE_ICON_WARNING);
    }
}

bool PaymentServer::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        auto* file_event{static_cast<QFileOpenEvent*>(event)};
        if (!file_event->file().isEmpty()) {
            handleURIOrFile(file_event->file());
        } else if (!file_event->url().isEmpty()) {
            handleURIOrFile(file_event->url().toString());
        }
        return true;
    }
    return QObject::eventFilter(object, event);
}
