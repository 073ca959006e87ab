// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_PAYMENTSERVER_H
#define VESSARO_QT_PAYMENTSERVER_H

#include <qt/sendcoinsrecipient.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class OptionsModel;
class QLocalServer;
class QLocalSocket;

/**
 * Handles payment URIs from the command line, from a second instance of the program (over a
 * local socket private to the user), from file-open events and from the main window. URIs that
 * arrive before the window is ready are kept until `uiReady`.
 */
class PaymentServer : public QObject
{
    Q_OBJECT

public:
    //! How long a connection of another instance may take to deliver its message, in total.
    static constexpr std::chrono::milliseconds READ_TIMEOUT{30000};
    static constexpr int CONNECT_TIMEOUT_MS{1000};

    PaymentServer(QObject* parent, bool start_local_server = true);
    ~PaymentServer() override;

    static void collectCommandLineUris(int argc, char* argv[]);
    static bool sendToRunningInstance();
    //! "VessaroQt" and a hash of the network's data directory.
    static QString localServerName();
    /** The directory the socket lives in: $XDG_RUNTIME_DIR when it is the user's own private
     *  directory, else a directory only the user can enter, created in the temporary directory.
     *  Nothing, with the reason, when no such directory can be had. */
    static std::optional<QString> socketDirectory(QString* error = nullptr);
    static std::optional<QString> socketPath(QString* error = nullptr);
    //! The URIs kept so far (command line, or received before the window was ready).
    static QStringList savedUris();
    static void clearSavedUris();

    void attachOptionsModel(OptionsModel* options_model) { m_options_model = options_model; }
    bool isListening() const;
    //! Shortens the read bound (tests).
    void setReadTimeout(std::chrono::milliseconds timeout) { m_read_timeout = timeout; }

Q_SIGNALS:
    void receivedPaymentRequest(SendCoinsRecipient recipient);
    void message(const QString& title, const QString& message, unsigned int style);

public Q_SLOTS:
    void uiReady();
    void handleURIOrFile(const QString& s);

private Q_SLOTS:
    void handleURIConnection();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void readConnection(QLocalSocket* socket);

    bool m_save_uris{true};
    QLocalServer* m_server{nullptr};
    OptionsModel* m_options_model{nullptr};
    std::chrono::milliseconds m_read_timeout{READ_TIMEOUT};
};

#endif // VESSARO_QT_PAYMENTSERVER_H
