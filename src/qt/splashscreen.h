// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SPLASHSCREEN_H
#define VESSARO_QT_SPLASHSCREEN_H

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <sync.h>

#include <memory>
#include <vector>

class NetworkStyle;
namespace interfaces {
class Handler;
class Node;
class Wallet;
} // namespace interfaces

/**
 * The window shown while the node initialises: a picture rendered once, and a status line that
 * follows the node's start-up messages. It never closes itself; closing it or pressing q asks the
 * node to shut down.
 */
class SplashScreen : public QWidget
{
    Q_OBJECT

public:
    explicit SplashScreen(const NetworkStyle* network_style);
    ~SplashScreen() override;
    void attachNode(interfaces::Node& node);

    //! The picture as rendered, for tests.
    const QPixmap& picture() const { return m_pixmap; }
    const QString& currentMessage() const { return m_cur_message; }
    //! The progress text for a node report ("title", the q hint, the percentage).
    static QString progressText(const QString& title, int percent, bool resume_possible);

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

public Q_SLOTS:
    void showMessage(const QString& message, int alignment, const QColor& color);
    //! Follows the progress of every wallet the loader reports from now on (nothing without wallet support).
    //! Takes the wallets lock itself; not annotated, since Qt's generated slot dispatch calls it.
    void handleLoadWallet();

private:
    void subscribeToCoreSignals();
    void detachCoreSignals() EXCLUSIVE_LOCKS_REQUIRED(!m_wallets_mutex);
    void requestShutdown();

    QPixmap m_pixmap;
    QString m_cur_message;
    QColor m_cur_color;
    int m_cur_alignment{0};
    interfaces::Node* m_node{nullptr};
    bool m_shutdown{false};
    std::unique_ptr<interfaces::Handler> m_handler_init_message;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_init_wallet;
    //! Wallets are reported on the threads that load them while the GUI thread may detach.
    Mutex m_wallets_mutex;
    std::unique_ptr<interfaces::Handler> m_handler_load_wallet GUARDED_BY(m_wallets_mutex);
    std::vector<std::unique_ptr<interfaces::Wallet>> m_connected_wallets GUARDED_BY(m_wallets_mutex);
    std::vector<std::unique_ptr<interfaces::Handler>> m_connected_wallet_handlers GUARDED_BY(m_wallets_mutex);
};

#endif // VESSARO_QT_SPLASHSCREEN_H
