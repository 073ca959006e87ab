// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/vessaro.h>

#include <chainparams.h>
#include <common/args.h>
#include <common/init.h>
#include <init.h>
#include <init/vessaro-qt.h>
#include <interfaces/handler.h>
#include <interfaces/init.h>
#include <interfaces/node.h>
#include <node/context.h>
#include <logging.h>
#include <node/interface_ui.h>
#include <noui.h>
#include <qt/blockview.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/initexecutor.h>
#include <qt/intro.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/paymentserver.h>
#include <qt/platformstyle.h>
#include <qt/splashscreen.h>
#include <qt/threadhandoffs.h>
#include <qt/utilitydialog.h>
#include <qt/vessarogui.h>
#include <qt/vessarounits.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>
#include <qt/winshutdownmonitor.h>
#include <util/check.h>
#include <util/exception.h>
#include <util/fs.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <QDateTime>
#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include <boost/signals2/connection.hpp>

#include <cstdlib>
#include <functional>

namespace {
constexpr const char* PRODUCT_NAME{"Vessaro Tolvy Zund"};
constexpr const char* ISSUE_TRACKER_URL{"https://vessaro.org/issues"};
constexpr int TOOLTIP_WRAP_THRESHOLD{80};
constexpr const char* PAYMENT_URI_PREFIX{"vessaro:"};

void CriticalBox(const QString& text)
{
    QMessageBox::critical(nullptr, PRODUCT_NAME, text);
}
} // namespace

VessaroApplication::VessaroApplication() : QApplication{[]() -> int& {
                                                           static int argc{1};
                                                           return argc;
                                                       }(),
                                                       []() -> char** {
                                                           static char name[]{"vessaro-qt"};
                                                           static char* argv[]{name, nullptr};
                                                           return argv;
                                                       }()}
{
    // Before the node or any model starts a thread that emits.
    ThreadHandoffs::Install();
    qRegisterMetaType<bool*>("bool*");
    RegisterClientModelMetaTypes();
    qRegisterMetaType<WalletModel*>("WalletModel*");
    qRegisterMetaType<wallet::AddressPurpose>("wallet::AddressPurpose");
    qRegisterMetaType<int64_t>("CAmount");
    qRegisterMetaType<CTransactionRef>("CTransactionRef");
    qRegisterMetaType<size_t>("size_t");
    qRegisterMetaType<std::function<void()>>("std::function<void()>");
    qRegisterMetaType<QMessageBox::Icon>("QMessageBox::Icon");
    qRegisterMetaType<interfaces::BlockAndHeaderTipInfo>("interfaces::BlockAndHeaderTipInfo");
    qRegisterMetaType<VessaroUnit>("VessaroUnit");
    qRegisterMetaTypeStreamOperators<VessaroUnit>("VessaroUnit");
    VessaroUnits::registerStreamOperators();
    setQuitOnLastWindowClosed(false);
}

VessaroApplication::~VessaroApplication()
{
    m_executor.reset();
    delete m_window;
    m_window = nullptr;
    delete m_platform_style;
    m_platform_style = nullptr;
}

void VessaroApplication::choosePlatformStyle()
{
    const QString name{QString::fromStdString(g_process_args.GetStringOption("-uiplatform", "windows"))};
    m_platform_style = PlatformStyle::ForPlatform(name);
    if (!m_platform_style) m_platform_style = PlatformStyle::ForPlatform("other");
    Assert(m_platform_style, "platformStyle");
}

void VessaroApplication::makePaymentServer()
{
    m_payment_server = new PaymentServer(this, true);
}

void VessaroApplication::showSplash(const NetworkStyle* network_style)
{
    Assert(!m_splash);
    m_splash = new SplashScreen(network_style);
    m_splash->show();
}

void VessaroApplication::makeNodeInterface(interfaces::Init& init)
{
    Assert(!m_node);
    m_node = init.makeNode();
    Assert(m_node);
    if (m_splash) m_splash->attachNode(*m_node);
}

interfaces::Node& VessaroApplication::node() const
{
    return *Assert(m_node);
}

bool VessaroApplication::loadOptionsModel(bool reset_settings)
{
    Assert(!m_options_model);
    m_options_model = new OptionsModel(node(), this);
    bilingual_str error;
    if (reset_settings && !m_options_model->restoreDefaults(error)) {
        // Nothing was reset; the program does not start over settings the user asked to discard.
        ReportInitError(error);
        CriticalBox(QString::fromStdString(error.translated));
        return false;
    }
    if (m_options_model->loadSettings(error)) return true;
    fs::path settings_path;
    if (g_process_args.ResolveSettingsPath(&settings_path)) error = SettingsFileLoadError(error, settings_path);
    ReportInitError(error);
    CriticalBox(QString::fromStdString(error.translated));
    return false;
}

bool VessaroApplication::applyIntroPruneChoice(int prune_target_mib)
{
    if (Assert(m_options_model)->setPruneTargetMiB(prune_target_mib)) return true;
    const bilingual_str error{"Could not store the pruning choice in the settings.",
                              QObject::tr("Could not store the pruning choice in the settings.").toStdString()};
    ReportInitError(error);
    CriticalBox(QString::fromStdString(error.translated));
    return false;
}

void VessaroApplication::makeMainWindow(const NetworkStyle* network_style)
{
    m_window = new VessaroGUI(node(), m_platform_style, network_style, nullptr);
    connect(m_window, &VessaroGUI::quitRequested, this, &VessaroApplication::requestShutdown);
    m_shutdown_poll_timer = new QTimer(m_window);
    connect(m_shutdown_poll_timer, &QTimer::timeout, m_window, &VessaroGUI::pollShutdown);
}

bool VessaroApplication::runBaseInitialization()
{
    return node().baseInitialize();
}

void VessaroApplication::requestInitialize()
{
    qDebug() << __func__ << ": Requesting initialize";
    startInitExecutor();
    Q_EMIT requestedInitialize();
}

void VessaroApplication::startInitExecutor()
{
    Assert(!m_executor);
    m_executor = std::make_unique<InitExecutor>(node());
    connect(m_executor.get(), &InitExecutor::initializeResult, this, &VessaroApplication::initializeResult);
    connect(m_executor.get(), &InitExecutor::shutdownResult, this, [] { QCoreApplication::exit(0); });
    connect(m_executor.get(), &InitExecutor::runawayException, this, &VessaroApplication::handleRunawayException);
    connect(this, &VessaroApplication::requestedInitialize, m_executor.get(), &InitExecutor::initialize);
    connect(this, &VessaroApplication::requestedShutdown, m_executor.get(), &InitExecutor::shutdown);
}

WId VessaroApplication::mainWindowHandle() const
{
    return m_window ? m_window->winId() : 0;
}

void VessaroApplication::prepareParameters()
{
    g_process_args.SoftSetBoolOption("-printtoconsole", false);
    SetupLogging(g_process_args);
    InitParameterInteraction(g_process_args);
}

void VessaroApplication::initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info)
{
    qDebug() << __func__ << ": Initialization result: " << success;
    if (!success || node().shutdownRequested()) {
        requestShutdown();
        return;
    }
    delete m_splash;
    m_splash = nullptr;
    LogInfo("Platform customization: %s\n", m_platform_style->platformName().toStdString());

    m_client_model = new ClientModel(node(), m_options_model, m_platform_style);
    m_window->attachClientModel(m_client_model, &tip_info);

    const bool start_minimized{g_process_args.GetBoolOption("-min", false)};
    if (GUIUtil::WalletSupportEnabled()) {
        m_wallet_controller = new WalletController(*m_client_model, m_platform_style, this);
        m_window->attachWalletController(m_wallet_controller, start_minimized);
        if (m_payment_server) m_payment_server->attachOptionsModel(m_options_model);
    }
    if (!start_minimized) {
        m_window->show();
    } else if (!(m_options_model->getMinimizeToTray() && m_window->ownsTrayIcon())) {
        // With minimising to the tray the window stays hidden: the tray icon stands for it.
        m_window->showMinimized();
    }
    Q_EMIT windowShown(m_window);

    if (m_payment_server) {
        connect(m_payment_server, &PaymentServer::receivedPaymentRequest, m_window, &VessaroGUI::handlePaymentRequest);
        connect(m_window, &VessaroGUI::receivedURI, m_payment_server, &PaymentServer::handleURIOrFile);
        connect(m_payment_server, &PaymentServer::message, [this](const QString& title, const QString& message, unsigned int style) {
            m_window->message(title, message, style);
        });
        QTimer::singleShot(PAYMENT_SERVER_READY_DELAY_MS, m_payment_server, &PaymentServer::uiReady);
    }
    m_shutdown_poll_timer->start(SHUTDOWN_POLL_INTERVAL_MS);
}

void VessaroApplication::requestShutdown()
{
    for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
    delete m_splash;
    m_splash = nullptr;
    m_shutdown_window.reset(ShutdownWindow::showFor(m_window));
    qDebug() << __func__ << ": Requesting shutdown";
    m_window->detachNodeSignals();
    node().startShutdown();
    // Its notifications end, and the views that follow it let go, while the windows still hold it.
    if (m_client_model) m_client_model->stop();
    m_window->attachClientModel(nullptr);
    m_shutdown_poll_timer->stop();
    // The controller's wallet-loaded subscription must end before the node releases the loader.
    m_window->releaseWallets();
    delete m_wallet_controller;
    m_wallet_controller = nullptr;
    delete m_client_model;
    m_client_model = nullptr;
    Q_EMIT requestedShutdown();
}

void VessaroApplication::handleRunawayException(const QString& message)
{
    QMessageBox::critical(nullptr, tr("Runaway exception"),
                          tr("A fatal error occurred. %1 can no longer continue safely and will quit.").arg(PRODUCT_NAME) +
                              QString("<br><br>") + GUIUtil::LinkifyText(message, ISSUE_TRACKER_URL));
    // At once: the state is unsound, so no destructor or exit handler may run on it.
    std::_Exit(EXIT_FAILURE);
}

void VessaroApplication::handleNonFatalException(const QString& message)
{
    Assert(QThread::currentThread() == thread());
    QMessageBox::warning(nullptr, tr("Internal error"),
                         tr("An internal error occurred. %1 will attempt to continue safely. This is an unexpected bug which can "
                            "be reported as described below.")
                                 .arg(PRODUCT_NAME) +
                             QString("<br><br>") + GUIUtil::LinkifyText(message, ISSUE_TRACKER_URL));
}

bool VessaroApplication::event(QEvent* e)
{
    if (e->type() == QEvent::Quit) {
        requestShutdown();
        return true;
    }
    return QApplication::event(e);
}

bool VessaroApplication::notify(QObject* receiver, QEvent* event)
{
    // Every delivery, on every thread, passes here: ThreadSanitizer is told what Qt hands over.
    const ThreadHandoffs::EventScope handoff;
    // On the GUI thread an exception goes on to the guard around the event loop.
    if (QThread::currentThread() == thread()) return QApplication::notify(receiver, event);
    // Taken first: the handling may delete the receiver, but not its class's meta-object.
    const QMetaObject* const receiver_class{receiver->metaObject()};
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        GUIUtil::HandleEscapedException(std::current_exception(), receiver_class->className());
        return false;
    }
}

void DebugMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtDebugMsg) {
        if (LogAcceptCategory(VXLog::LogFlags::QT, VXLog::Level::Debug)) {
            LogPrintLevel_(VXLog::LogFlags::QT, VXLog::Level::Debug, false, "GUI: %s\n", msg.toStdString());
        }
    } else {
        LogInfo("GUI: %s\n", msg.toStdString());
    }
}

void RegisterGuiOptions(ArgsManager& args)
{
    const auto ui{OptionCategory::UI};
    args.AddArg("-choosedatadir", tinyformat::formatString("Choose data directory on startup (default: %u)", false), ArgsManager::ANY_VALUE, ui);
    args.AddArg("-guisettingsdir=<path>", "Choose a custom data directory especially for the Qt Settings", ArgsManager::ANY_VALUE, ui);
    args.AddArg("-lang=<lang>", "Set language, for example \"de_DE\" (default: system locale)", ArgsManager::ANY_VALUE, ui);
    args.AddArg("-min", "Start minimized", ArgsManager::ANY_VALUE, ui);
    args.AddArg("-resetguisettings", "Reset all settings changed in the GUI", ArgsManager::ANY_VALUE, ui);
    args.AddArg("-splash", tinyformat::formatString("Show splash screen on startup (default: %u)", true), ArgsManager::ANY_VALUE, ui);
    args.AddArg("-uiplatform",
                tinyformat::formatString("Select platform to customize UI for (one of windows, macosx, other; default: %s)", "windows"),
                ArgsManager::ANY_VALUE | ArgsManager::DEBUG_HELP, ui);
}

TranslationDirs DefaultTranslationDirs()
{
    return {QLibraryInfo::location(QLibraryInfo::TranslationsPath), ":/translations/"};
}

QString ChosenLanguage(const ArgsManager& args)
{
    QString lang{QLocale::system().name()};
    const QString setting{QSettings().value("language", "").toString()};
    if (!setting.isEmpty()) lang = setting;
    return QString::fromStdString(args.GetStringOption("-lang", lang.toStdString()));
}

void loadTranslations(const ArgsManager& args, QTranslator& qt_base, QTranslator& qt_full, QTranslator& app_base,
                      QTranslator& app_full, const TranslationDirs& dirs)
{
    for (QTranslator* t : {&qt_base, &qt_full, &app_base, &app_full}) QApplication::removeTranslator(t);
    const QString lang{ChosenLanguage(args)};
    const int cut{static_cast<int>(lang.lastIndexOf('_'))};
    const QString base{cut < 0 ? QString{} : lang.left(cut)};
    if (qt_base.load("qt_" + base, dirs.qt_dir)) QApplication::installTranslator(&qt_base);
    if (qt_full.load("qt_" + lang, dirs.qt_dir)) QApplication::installTranslator(&qt_full);
    if (app_base.load(base, dirs.app_dir)) QApplication::installTranslator(&app_base);
    if (app_full.load(lang, dirs.app_dir)) QApplication::installTranslator(&app_full);
}

std::string FormatBulletList(const std::vector<std::string>& lines, const std::string& separator)
{
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += separator;
        out.append("- ").append(lines[i]);
    }
    return out;
}

bilingual_str SettingsFileLoadError(const bilingual_str& error, const fs::path& settings_path)
{
    const QString quoted{QString::fromStdString(QuotedPath(settings_path))};
    bilingual_str out{error};
    out.original.append("\n").append(tinyformat::formatString("Settings file %s might be corrupt or invalid.", quoted.toStdString()));
    out.translated.append("\n").append(QCoreApplication::translate("VessaroApplication", "Settings file %1 might be corrupt or invalid.").arg(quoted).toStdString());
    return out;
}

bool confirmSettingsReset(const bilingual_str& message, const std::vector<std::string>& details)
{
    QMessageBox box(QMessageBox::Critical, PRODUCT_NAME, QString::fromStdString(tinyformat::formatString("%s.", message.translated)),
                    QMessageBox::Reset | QMessageBox::Abort, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setInformativeText(QCoreApplication::translate("vessaro-core", "Do you want to reset settings to default values, or to abort without making changes?"));
    box.setDetailedText(QString::fromStdString(FormatBulletList(details, "\n")));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Reset);
    // Only the reset itself is an answer that changes something: a box closed any other way aborts.
    return box.exec() != QMessageBox::Reset;
}

void reportSettingsWriteFailure(const bilingual_str& message, const std::vector<std::string>& details)
{
    QMessageBox box(QMessageBox::Critical, PRODUCT_NAME, QString::fromStdString(tinyformat::formatString("%s.", message.translated)),
                    QMessageBox::Ok, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setInformativeText(QCoreApplication::translate("vessaro-core", "A fatal error occurred. Check that settings file is writable, or try running with -nosettings."));
    box.setDetailedText(QString::fromStdString(FormatBulletList(details, "\n")));
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

int GuiMain(int argc, char* argv[])
{
    // On this platform argv already holds the command line as UTF-8.
    std::unique_ptr<interfaces::Init> init{interfaces::MakeGuiProcessInit(argc, argv)};
    g_translation_callback = [](const char* text) { return QCoreApplication::translate("vessaro-core", text).toStdString(); };
    util::SetInternalThreadName("main");

    boost::signals2::scoped_connection message_box_conn{g_node_ui_signals.ConnectThreadSafeMessageBox(noui_ThreadSafeMessageBox)};
    boost::signals2::scoped_connection question_conn{g_node_ui_signals.ConnectThreadSafeQuestion(noui_ThreadSafeQuestion)};
    boost::signals2::scoped_connection init_message_conn{g_node_ui_signals.ConnectInitMessage(noui_InitMessage)};

    GUIUtil::InitResources();
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    VessaroApplication app;
    GUIUtil::LoadFontResource(":/fonts/monospace");

    ArgsManager& args{g_process_args};
    AddNodeOptions(args, init->canListenIpc());
    RegisterGuiOptions(args);

    std::string error;
    if (!args.ParseCommandLine(argc, argv, error)) {
        ReportInitError(Untranslated(tinyformat::formatString("Error parsing command line arguments: %s", error)));
        CriticalBox(QString("Error parsing command line arguments: %1.").arg(QString::fromStdString(error)));
        return EXIT_FAILURE;
    }

    bool uri_seen{false};
    for (int i = 1; i < argc; ++i) {
        const QString word{QString::fromStdString(argv[i])};
        const bool loose{!word.startsWith("-")};
        if (word.startsWith(PAYMENT_URI_PREFIX, Qt::CaseInsensitive)) {
            uri_seen = true;
            continue;
        }
        if (uri_seen && !loose) {
            ReportInitError(Untranslated(tinyformat::formatString("Options ('%s') cannot follow a BIP-21 payment URI", argv[i])));
            CriticalBox(QString("Options ('%1') cannot follow a BIP-21 payment URI").arg(word));
            return EXIT_FAILURE;
        }
        if (loose) {
            // The word after a secret's option name may be the secret itself.
            const bool secret{i > 1 && args.NamesSensitiveOption(argv[i - 1])};
            const QString shown{secret ? QString("****") : word};
            ReportInitError(Untranslated(tinyformat::formatString(
                "Command line contains unexpected token '%s', see vessaro-qt -h for a list of options.", shown.toStdString())));
            CriticalBox(QString("Command line contains unexpected token '%1', see vessaro-qt -h for a list of options.").arg(shown));
            return EXIT_FAILURE;
        }
    }

    app.choosePlatformStyle();
    QApplication::setOrganizationName("VessaroTolvyZund");
    QApplication::setOrganizationDomain("vessaro.org");
    QApplication::setApplicationName("VessaroTolvyZund-Qt");
    const std::string settings_dir{args.GetStringOption("-guisettingsdir", "")};
    if (!settings_dir.empty()) {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings_dir));
    }

    QTranslator qt_base, qt_full, app_base, app_full;
    loadTranslations(args, qt_base, qt_full, app_base, app_full);

    if (args.IsHelpRequested() || args.GetBoolOption("-version", false)) {
        HelpMessageDialog help(nullptr, args.GetBoolOption("-version", false));
        help.presentHelp();
        return EXIT_SUCCESS;
    }

    app.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(TOOLTIP_WRAP_THRESHOLD, &app));

    std::unique_ptr<Intro> intro;
    if (!Intro::runIfNeeded(intro)) return EXIT_SUCCESS;

    if (auto config_error{common::InitConfig(args, SelectChainParams, confirmSettingsReset)}) {
        ReportInitError(config_error->text, config_error->detail_lines);
        switch (config_error->kind) {
        case common::ConfigErrorKind::SETTINGS_NOT_WRITTEN:
            reportSettingsWriteFailure(config_error->text, config_error->detail_lines);
            break;
        case common::ConfigErrorKind::ABORTED_BY_USER:
            break;
        case common::ConfigErrorKind::GENERIC:
            CriticalBox(QObject::tr("Error: %1").arg(QString::fromStdString(config_error->text.translated)));
            break;
        }
        return EXIT_FAILURE;
    }

    PaymentServer::collectCommandLineUris(argc, argv);

    std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::forChain(CurrentChainParams().GetChainKind())};
    Assert(network_style, "!networkStyle.isNull()");
    QApplication::setApplicationName(network_style->appName());
    loadTranslations(args, qt_base, qt_full, app_base, app_full);

    if (PaymentServer::sendToRunningInstance()) std::exit(EXIT_SUCCESS);
    if (GUIUtil::WalletSupportEnabled()) app.makePaymentServer();

    app.installEventFilter(new GUIUtil::LabelOutOfFocusEventFilter(&app));
    // The end of the desktop session asks for an orderly shutdown; SIGINT and SIGTERM reach it
    // through the node's signal handling, which the shutdown poll notices.
    (new WinShutdownMonitor([&app] { app.node().startShutdown(); }, &app))->install(app);
    qInstallMessageHandler(DebugMessageHandler);
    app.prepareParameters();
    GUIUtil::LogQtInfo();
    args.SoftSetBoolOption("-statsenable", true);

    if (args.GetBoolOption("-splash", true) && !args.GetBoolOption("-min", false)) app.showSplash(network_style.get());
    app.makeNodeInterface(*init);
    if (!app.loadOptionsModel(args.GetBoolOption("-resetguisettings", false))) return EXIT_FAILURE;
    if (intro) {
        if (!app.applyIntroPruneChoice(int(intro->pruneChoice()))) return EXIT_FAILURE;
        args.ForceSetOption("-assumevalid", intro->assumeValidText().toStdString());
    }

    try {
        app.makeMainWindow(network_style.get());
        if (!app.runBaseInitialization()) return EXIT_FAILURE;
        if (intro) {
            if (node::NodeContext* context{app.node().context()}; context && context->chain) {
                context->chain->overwriteRwSetting("assumevalid", UniValue{intro->assumeValidText().toStdString()});
            }
            intro.reset();
        }
        app.requestInitialize();
        WinShutdownMonitor::registerShutdownBlockReason(QObject::tr("%1 didn't yet exit safely…").arg(PRODUCT_NAME), app.mainWindowHandle());
        app.exec();
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(app.node().getWarnings().translated));
    } catch (...) {
        PrintExceptionContinue(nullptr, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(app.node().getWarnings().translated));
    }
    const int status{app.node().getExitStatus()};
    return status;
}
