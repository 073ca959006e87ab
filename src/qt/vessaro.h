// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_VESSARO_H
#define VESSARO_QT_VESSARO_H

#include <interfaces/node.h>
#include <util/fs.h>

#include <QApplication>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ArgsManager;
class ClientModel;
class InitExecutor;
class NetworkStyle;
class OptionsModel;
class PaymentServer;
class PlatformStyle;
class QTimer;
class QTranslator;
class ShutdownWindow;
class SplashScreen;
class VessaroGUI;
class WalletController;
struct bilingual_str;
namespace interfaces {
class Init;
} // namespace interfaces

/**
 * The GUI process's application object: owns the node interface, the main window and the
 * initialisation executor, and runs the start and stop protocol between the GUI thread and the
 * executor's thread.
 *
 * `loadOptionsModel` creates the options model, which the main window's options dialog edits;
 * `initializeResult` creates the client model and hands it to the main window, `requestShutdown`
 * takes it back and deletes it.
 */
class VessaroApplication : public QApplication
{
    Q_OBJECT

public:
    static constexpr int SHUTDOWN_POLL_INTERVAL_MS{200};
    static constexpr int PAYMENT_SERVER_READY_DELAY_MS{100};

    VessaroApplication();
    ~VessaroApplication() override;

    void choosePlatformStyle();
    void makePaymentServer();
    void showSplash(const NetworkStyle* network_style);
    void makeNodeInterface(interfaces::Init& init);
    bool loadOptionsModel(bool reset_settings);
    //! The data-directory chooser's prune choice (MiB; 0 none, 1 manual) for the options model;
    //! false, reported, when it cannot be stored.
    bool applyIntroPruneChoice(int prune_target_mib);
    void makeMainWindow(const NetworkStyle* network_style);
    bool runBaseInitialization();
    void requestInitialize();
    WId mainWindowHandle() const;
    void prepareParameters();
    interfaces::Node& node() const;

    VessaroGUI* mainWindow() const { return m_window; }
    OptionsModel* optionsModel() const { return m_options_model; }
    PaymentServer* paymentServer() const { return m_payment_server; }
    SplashScreen* splash() const { return m_splash; }
    ClientModel* clientModel() const { return m_client_model; }
    WalletController* walletController() const { return m_wallet_controller; }
    QWidget* shutdownWindow() const { return m_shutdown_window.get(); }
    const PlatformStyle* platformStyle() const { return m_platform_style; }

    bool event(QEvent* e) override;
    //! Off the GUI thread, what an event's handling raises goes to the application's handling.
    //! The last resort: work for other threads is wrapped where it is queued or connected, so that
    //! nothing unwinds through the toolkit's event dispatch; this catches what no wrapper took,
    //! which would otherwise end the program without a word.
    bool notify(QObject* receiver, QEvent* event) override;

public Q_SLOTS:
    void initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info);
    void requestShutdown();
    void handleRunawayException(const QString& message);
    void handleNonFatalException(const QString& message);

Q_SIGNALS:
    void requestedInitialize();
    void requestedShutdown();
    void windowShown(VessaroGUI* window);

private:
    void startInitExecutor();

    std::unique_ptr<InitExecutor> m_executor;
    VessaroGUI* m_window{nullptr};
    OptionsModel* m_options_model{nullptr};
    QTimer* m_shutdown_poll_timer{nullptr};
    PaymentServer* m_payment_server{nullptr};
    PlatformStyle* m_platform_style{nullptr};
    std::unique_ptr<QWidget> m_shutdown_window;
    SplashScreen* m_splash{nullptr};
    std::unique_ptr<interfaces::Node> m_node;
    ClientModel* m_client_model{nullptr};
    WalletController* m_wallet_controller{nullptr};
};

/** Writes toolkit messages to the node's log as "GUI: " lines. */
void DebugMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

/** Registers the GUI's own options. */
void RegisterGuiOptions(ArgsManager& args);

/** Where loadTranslations looks for catalogues: the toolkit's and the program's. */
struct TranslationDirs {
    QString qt_dir;
    QString app_dir{":/translations/"};
};
TranslationDirs DefaultTranslationDirs();

/** The language the catalogues are chosen for: the system locale, then the "language" GUI setting,
 *  then -lang. */
QString ChosenLanguage(const ArgsManager& args);

/** Removes the four translators, then loads and installs, in this order, those that load: the
 *  toolkit's base language, its language and territory, then the program's two. */
void loadTranslations(const ArgsManager& args, QTranslator& qt_base, QTranslator& qt_full, QTranslator& app_base,
                      QTranslator& app_full, const TranslationDirs& dirs = DefaultTranslationDirs());

/** Each text prefixed with "- ", joined by the separator. */
std::string FormatBulletList(const std::vector<std::string>& lines, const std::string& separator);

/** The options-model load error with the settings file named (both languages), quoted with '"'
 *  and '&' escaped by '&'. */
bilingual_str SettingsFileLoadError(const bilingual_str& error, const fs::path& settings_path);

/** The settings-read question: true to abort, false to reset the settings and go on. */
bool confirmSettingsReset(const bilingual_str& message, const std::vector<std::string>& details);
void reportSettingsWriteFailure(const bilingual_str& message, const std::vector<std::string>& details);

/** The whole GUI program from its arguments to its exit status. */
int GuiMain(int argc, char* argv[]);

#endif // VESSARO_QT_VESSARO_H
