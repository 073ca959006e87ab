// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/guiutil.h>


#include <addresstype.h>
#include <chainparams.h>
#include <common/args.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <logging.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/threadhandoffs.h>
#include <qt/vessaroaddressvalidator.h>
#include <util/check.h>
#include <util/chaintype.h>
#include <util/exception.h>
#include <util/fs_helpers.h>
#include <walletinitinterface.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPluginLoader>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
#include <QStyle>
#include <QSysInfo>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QWindow>

#include <cmath>
#include <cstdio>
#include <system_error>

// Resources compiled into a static library are registered by name: nothing else references them.
static void InitResourceBundles()
{
    // Q_INIT_RESOURCE declares the bundle's registration function in the scope where it is used,
    // so it must not be expanded inside a namespace. That is why this helper stands outside
    // GUIUtil and InitResources forwards to it.
    Q_INIT_RESOURCE(vessaro_animation);
    Q_INIT_RESOURCE(vessaro_fonts);
    Q_INIT_RESOURCE(vessaro_icons);
    Q_INIT_RESOURCE(vessaro_locale);
}

namespace GUIUtil {

void InitResources()
{
    InitResourceBundles();
}

namespace {
FileDialogHook g_save_dialog_hook;
FileDialogHook g_open_dialog_hook;
std::function<bool(const QUrl&)> g_desktop_open_hook;

// Shared by OpenDebugLog and OpenConfigFile, so one test hook covers both. With Qt's desktop
// services, true means that the request was handed over, not that an application managed to show
// the file.
bool OpenLocalFile(const QString& path)
{
    const QUrl url{QUrl::fromLocalFile(path)};
    return g_desktop_open_hook ? g_desktop_open_hook(url) : QDesktopServices::openUrl(url);
}
} // namespace

QFont MonospaceFont(bool use_embedded_font)
{
    if (use_embedded_font) {
        // The font is asked for by family name, so its resource must have been loaded with
        // LoadFontResource before. Qt reports no error for an unknown family and silently picks a
        // substitute.
        QFont font{QStringLiteral("OCR-Vessaro")};
        font.setPointSizeF(QApplication::font().pointSizeF());
        return font;
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

void LoadFontResource(const QString& resource_path)
{
    const int id{QFontDatabase::addApplicationFont(resource_path)};
    // addApplicationFont returns -1 for a font it cannot load. Checking here stops a missing
    // resource from turning into a substituted font later.
    Assert(id != -1, "id != -1");
}

int TextPixelWidth(const QFontMetrics& metrics, const QString& text)
{
    return metrics.horizontalAdvance(text);
}

// Tries sizes downwards in half-point steps and stops at the first at which the text is strictly
// narrower than the width. Starting at 14, a text that first fits at 12.5 is measured four times
// (14, 13.5, 13, 12.5). The font is a copy, so the caller's keeps its size.
qreal FitFontPointSize(int width, const QString& text, QFont font, qreal min_point_size, qreal start_point_size)
{
    qreal size{start_point_size};
    while (size >= min_point_size) {
        font.setPointSizeF(size);
        if (TextPixelWidth(QFontMetrics{font}, text) < width) break;
        size -= 0.5;
    }
    return size;
}

bool IsColorDark(const QColor& color)
{
    // Relative luminance, with the sRGB curve approximated by a power of 2.2. The weights add up
    // to 1, so a grey yields its own level raised to 2.2: level 0.5 gives about 0.22 and counts as
    // dark, level 0.7 gives about 0.46 and does not.
    const double luminance{0.2126 * std::pow(color.redF(), 2.2) + 0.7152 * std::pow(color.greenF(), 2.2) +
                           0.0722 * std::pow(color.blueF(), 2.2)};
    return luminance < 0.36;
}

void AddShortcut(QAbstractButton* button, const QKeySequence& shortcut)
{
    // The button is parent and context, so the shortcut goes away with it and the lambda never
    // sees a dead button. The animated click runs the button's normal click path, with the press
    // visible for 100 ms.
    auto* sc{new QShortcut(shortcut, button, [button] { button->animateClick(100); })};
    sc->setContext(Qt::WindowShortcut);
}

void AddShortcut(QWidget* widget, const QKeySequence& shortcut, std::function<void()> callback)
{
    new QShortcut(shortcut, widget, std::move(callback));
}

void AddCloseShortcut(QWidget* widget)
{
    new QShortcut(QKeySequence(QObject::tr("Ctrl+W")), widget, [widget] { widget->close(); });
}

QString FilterSuffix(const QString& filter)
{
    // With the greediness inverted, the group ends at the first blank or closing bracket, so the
    // first of several patterns wins: "Images (*.png *.jpg)" gives "png". A filter without "(*.",
    // such as "All files (*)", does not match and gives an empty suffix.
    static const QRegularExpression filter_re{QStringLiteral(R"(.* \(\*\.(.*)[ \)])"),
                                              QRegularExpression::InvertedGreedinessOption};
    const QRegularExpressionMatch match{filter_re.match(filter)};
    return match.hasMatch() ? match.captured(1) : QString{};
}

void SetFileDialogHooks(FileDialogHook save_hook, FileDialogHook open_hook)
{
    g_save_dialog_hook = std::move(save_hook);
    g_open_dialog_hook = std::move(open_hook);
}

namespace {
// Gives the folder in which both file dialogs start. An empty dir means the user's documents
// folder.
QString StartFolder(const QString& dir)
{
    return dir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : dir;
}
} // namespace

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out)
{
    QString selected_filter;
    const QString folder{StartFolder(dir)};
    const QString chosen{g_save_dialog_hook ? g_save_dialog_hook(parent, caption, folder, filter, &selected_filter)
                                            : QFileDialog::getSaveFileName(parent, caption, folder, filter, &selected_filter)};
    QString result{QDir::toNativeSeparators(chosen)};
    const QString suffix{FilterSuffix(selected_filter)};
    // Completes a name typed without a suffix. A cancelled dialog leaves the result empty and must
    // stay so, since an appended suffix would look like a chosen file. A suffix the user typed is
    // kept, even when it differs from the filter's.
    if (!result.isEmpty() && QFileInfo{result}.suffix().isEmpty() && !suffix.isEmpty()) {
        // A name typed with a trailing dot gets no second one: with the suffix "dat", both
        // "backup" and "backup." become "backup.dat".
        if (!result.endsWith(QLatin1Char('.'))) result.append(QLatin1Char('.'));
        result.append(suffix);
        // The dialog asked about the name as typed; the file that will be written is this one.
        if (QFileInfo::exists(result) &&
            QMessageBox::question(parent, caption,
                                  QObject::tr("%1 already exists.\nDo you want to replace it?").arg(result),
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
            // Declining the replacement looks to the caller like a cancelled dialog: the returned
            // path is empty.
            result.clear();
        }
    }
    // Set even when the path is empty, so callers must test the returned path and not the suffix.
    if (selected_suffix_out) *selected_suffix_out = suffix;
    return result;
}

QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out)
{
    QString selected_filter;
    const QString folder{StartFolder(dir)};
    const QString chosen{g_open_dialog_hook ? g_open_dialog_hook(parent, caption, folder, filter, &selected_filter)
                                            : QFileDialog::getOpenFileName(parent, caption, folder, filter, &selected_filter)};
    if (selected_suffix_out) *selected_suffix_out = FilterSuffix(selected_filter);
    return QDir::toNativeSeparators(chosen);
}

void ShowPlainTextMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box{icon, title, text, QMessageBox::Ok, parent};
    // QMessageBox guesses the format by default and would render text that looks like markup. The
    // format must be set before exec, which blocks until the box is closed.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

void CopyToClipboard(const QString& text)
{
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
    // X11 has a second clipboard, the mouse selection pasted with the middle button. Platforms
    // without one skip this step.
    if (QApplication::clipboard()->supportsSelection()) QApplication::clipboard()->setText(text, QClipboard::Selection);
}

QModelIndexList SelectedRowsOf(const QAbstractItemView* view, int column)
{
    // A view has no selection model until a model is set, so this guards callers that run early.
    // selectedRows lists rows selected in full; the column merely picks which cell of each row is
    // returned.
    if (!view || !view->selectionModel()) return {};
    return view->selectionModel()->selectedRows(column);
}

void CopySelectedCell(const QAbstractItemView* view, int column, int role)
{
    const QModelIndexList selection{SelectedRowsOf(view, column)};
    // With several rows selected, the first in the list is copied. With none, the clipboard keeps
    // what it had.
    if (!selection.isEmpty()) CopyToClipboard(selection.at(0).data(role).toString());
}

bool SelectionHasData(const QAbstractItemView* view, int column, int role)
{
    const QModelIndexList selection{SelectedRowsOf(view, column)};
    // Looks at the same cell that CopySelectedCell would copy, so it can decide whether a copy
    // action has anything to offer.
    return !selection.isEmpty() && !selection.at(0).data(role).toString().isEmpty();
}

Qt::ConnectionType BlockingGuiConnection()
{
    // A blocking queued call made from the GUI thread to itself would wait forever, so that case
    // gets a direct call. Either way the slot has finished when the call returns.
    return QThread::currentThread() == QCoreApplication::instance()->thread() ? Qt::DirectConnection
                                                                              : Qt::BlockingQueuedConnection;
}

bool IsOwnWindowAt(const QPoint& point, const QWidget* widget)
{
    // The point is in the widget's coordinates and the lookup in global ones. The widget must be a
    // top-level window, because it is compared with the window of whatever lies at the point. A
    // spot showing another program's window yields null and counts as not ours.
    const QWidget* at{QApplication::widgetAt(widget->mapToGlobal(point))};
    return at && at->window() == widget;
}

bool IsWindowCovered(const QWidget* widget)
{
    const int w{widget->width()};
    const int h{widget->height()};
    // Samples the four corners and the centre, and one foreign point is enough for "covered". The
    // last pixel inside is at w - 1 and h - 1: a window 100 wide spans 0 to 99, and a probe at 100
    // would miss it. Something lying between the five points goes unnoticed.
    for (const QPoint& p : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1), QPoint(w / 2, h / 2)}) {
        if (!IsOwnWindowAt(p, widget)) return true;
    }
    return false;
}

void RaiseWindow(QWidget* widget)
{
    if (!widget) return;
    if (QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Wayland lets no client take the focus; staying on top for a moment brings it forward.
        const Qt::WindowFlags flags{widget->windowFlags()};
        // setWindowFlags hides a visible widget, so each change of flags needs its own show. The
        // second pair puts the original flags back, so that the window does not stay on top.
        widget->setWindowFlags(flags | Qt::WindowStaysOnTopHint);
        widget->show();
        widget->setWindowFlags(flags);
        widget->show();
        return;
    }
    if (widget->isMinimized()) {
        widget->showNormal();
    } else {
        widget->show();
    }
    widget->activateWindow();
    widget->raise();
}

void ShowContextMenu(QMenu* menu, const QPoint& global_point, QAction* at_action)
{
    // The "minimal" platform plugin, used for running without a display, gets no pop-up menu.
    if (QGuiApplication::platformName() == QLatin1String("minimal")) return;
    menu->popup(global_point, at_action);
}

void ShowDialogWithModality(QDialog* dialog, Qt::WindowModality modality)
{
    // The dialog deletes itself when closed, so it must have been created with new, and callers
    // must not keep a plain pointer to it beyond that. show returns at once; the modality blocks
    // input to other windows, not the calling code.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(modality);
    dialog->show();
}

void PrepareProgressDialog(QProgressDialog* dialog)
{
    // Qt otherwise holds a progress dialog back for some seconds and may never show it for work it
    // expects to be short. Zero makes it appear as soon as progress is set.
    dialog->setMinimumDuration(0);
}

bool LabelHasPixmap(const QLabel* label)
{
    return !label->pixmap(Qt::ReturnByValue).isNull();
}

QImage LabelImage(const QLabel* label)
{
    if (!LabelHasPixmap(label)) return QImage{};
    return label->pixmap(Qt::ReturnByValue).toImage();
}

bool IsDustAmount(interfaces::Node& node, const QString& address, CAmount amount)
{
    // The amount is judged as an output paying this very address, under the dust fee rate of the
    // given node. The same amount can therefore be dust on one node and acceptable on another.
    const OutputDestination dest{DecodeAddress(address.toStdString())};
    const CTxOut txout{amount, DestinationToScript(dest)};
    return IsDustOutput(txout, node.getDustRelayFee());
}

QString ExampleAddress()
{
    // The form of a version-1 witness address of the chain, with a checksum that does not verify,
    // so that nothing can be sent to an example.
    QString addr;
    switch (CurrentChainParams().GetChainKind()) {
    case ChainKind::MAIN: addr = QStringLiteral("kv1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tq2jku9f"); break;
    case ChainKind::TESTNET:
    case ChainKind::SIGNET:
    case ChainKind::TESTNET4: addr = QStringLiteral("zk1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqa6qnlg"); break;
    case ChainKind::REGTEST: addr = QStringLiteral("kvrt1p35yvjel7srp783ztf8v6jdra7dhfzk5jaun8xz2qp6ws7z80n4tqsr2427"); break;
    }
    // The switch has no default, so a chain kind added without an example leaves the text empty
    // and is caught here.
    Assert(!addr.isEmpty(), "!addr.empty()");
    // Enforces the promise never to show a usable address: should an example ever validate, the
    // caller gets an empty string instead.
    if (IsValidAddressString(addr.toStdString())) return QString{};
    return addr;
}

void SetupAddressEntryWidget(QValidatedLineEdit* widget, QWidget* parent)
{
    // Focus given to the parent lands in the address field, so the user can type straight away.
    parent->setFocusProxy(widget);
    widget->setFont(MonospaceFont(/*use_embedded_font=*/false));
    widget->setPlaceholderText(QObject::tr("Enter a Vessaro address (e.g. %1)").arg(ExampleAddress()));
    widget->setValidator(new VessaroAddressEntryValidator(parent));
    widget->setCheckValidator(new VessaroAddressCheckValidator(parent));
}

fs::path PathFromQString(const QString& path)
{
    return PathFromUtf8String(path.toStdString());
}

QString PathAsQString(const fs::path& path)
{
    try {
        // The inverse of PathFromQString: both go through UTF-8, so a path that is valid UTF-8
        // survives the round trip.
        return QString::fromStdString(PathToUtf8String(path));
    } catch (const std::filesystem::filesystem_error&) {
        // Bytes that are not UTF-8 still name the file: keep them as the file system does.
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    }
}

QString DefaultDataDirText()
{
    return PathAsQString(DefaultDataDirectory());
}

void OpenDebugLog()
{
    const fs::path path{GlobalLogger().m_file_path};
    // A log file that does not exist is silently ignored.
    if (fs::exists(path)) {
        // Nothing to report when no application takes it: the user sees no window open.
        (void)OpenLocalFile(PathAsQString(path));
    }
}

void SetDesktopOpenHook(std::function<bool(const QUrl&)> hook)
{
    g_desktop_open_hook = std::move(hook);
}

bool OpenConfigFile()
{
    const fs::path path{g_process_args.GetConfigFilePath()};
    // Append mode creates a missing file and leaves an existing one as it is.
    std::FILE* file{fsbridge::fopen(path, "a")};
    // A file that can be neither created nor appended to ends the attempt here, before the desktop
    // is asked to open it.
    if (!file) return false;
    std::fclose(file);
    return OpenLocalFile(PathAsQString(path));
}

namespace {
QString StartupEntryName()
{
    // Each chain has an entry file of its own, so starting with the system is switched separately
    // for each. The name is also how an existing entry is found again: after a change here,
    // StartsWithSystem and SetStartWithSystem would no longer see entries written earlier.
    const ChainKind chain{g_process_args.GetChainKind()};
    if (chain == ChainKind::MAIN) return QStringLiteral("Vessaro.desktop");
    if (chain == ChainKind::TESTNET) return QStringLiteral("Vessaro (testnet).desktop");
    return QStringLiteral("Vessaro (%1).desktop").arg(QString::fromStdString(ChainKindToName(chain)));
}

// One argument of an Exec= line: quoted, with the characters the desktop entry format reserves
// inside quotes escaped, and "%" doubled so that it is no field code.
QString DesktopExecArgument(const QString& arg)
{
    QString quoted;
    // Works character by character, so that a backslash added as an escape is not escaped again in
    // the same pass. For the path /opt/a$b the loop gives /opt/a\$b, and the replacement below
    // turns that into /opt/a\\$b. A backslash in the path itself ends up as four, and a per cent
    // sign as two.
    for (const QChar c : arg) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
    }
    // The entry's own escape layer doubles the backslashes once more.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

fs::path StartupLinkPath()
{
    return GetSpecialFolderPath(CSIDL_STARTUP) / PathFromQString(StartupEntryName());
}

bool StartsWithSystem()
{
    std::error_code ec;
    // The error_code overload does not throw: a folder that cannot be examined counts as no entry.
    // Existence is the whole test; the content of the entry is not read.
    return fs::exists(StartupLinkPath(), ec);
}

bool SetStartWithSystem(bool start)
{
    // The folder is created when an entry is to be written, not when one is to be removed.
    const fs::path folder{GetSpecialFolderPath(CSIDL_STARTUP, /*create=*/start)};
    // Without a start-up folder there can be no entry, so switching off has already succeeded and
    // switching on has failed.
    if (folder.empty()) return !start;
    const fs::path link{folder / PathFromQString(StartupEntryName())};
    std::error_code ec;
    // The old entry goes first in both directions, so switching on again writes a fresh one with
    // the current program path and chain. Removing a file that does not exist sets no error, so
    // switching off twice also succeeds.
    fs::remove(link, ec);
    if (ec) {
        LogWarning("Could not remove the start-up entry %s: %s\n", PathToUtf8String(link), ec.message());
        return false;
    }
    if (!start) return true;

    QString name{StartupEntryName()};
    // The visible name is the file name without its extension: "Vessaro (testnet).desktop" becomes
    // "Vessaro (testnet)".
    name.chop(QStringLiteral(".desktop").size());
    // arg is applied to the options alone, before they are joined to the path. Applied to the
    // joined text, it could take a per cent sign and digit in the path for a placeholder.
    const QString exec{DesktopExecArgument(QCoreApplication::applicationFilePath()) +
                       QStringLiteral(" -min -chain=%1").arg(QString::fromStdString(g_process_args.GetChainName()))};
    // The two-argument form of arg fills both places in one pass. Two chained calls would search
    // the inserted name again and could replace text inside it.
    const QString entry{QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nTerminal=false\nHidden=false\n"
                                       "X-GNOME-Autostart-enabled=true\n")
                            .arg(name, exec)};
    if (!WriteBinaryFile(link, entry.toStdString())) {
        LogWarning("Could not write the start-up entry %s\n", PathToUtf8String(link));
        // Leaves no partly written entry behind, which the desktop could try to run at the next
        // login. The outcome of this removal is ignored because failure is reported either way.
        fs::remove(link, ec);
        return false;
    }
    return true;
}

void LogQtInfo()
{
    LogInfo("Qt %s (%s), plugin=%s\n", qVersion(), "shared", QGuiApplication::platformName().toStdString());
    const auto static_plugins{QPluginLoader::staticPlugins()};
    // Static plugins are those linked into the program. Plugins loaded from files, as in a usual
    // shared build, are not in this list.
    if (static_plugins.empty()) {
        LogInfo("No static plugins.\n");
    } else {
        LogInfo("Static plugins:\n");
        for (const QStaticPlugin& p : static_plugins) {
            const QJsonObject meta_data{p.metaData()};
            LogInfo(" %s, version %d\n", meta_data.value(QStringLiteral("className")).toString().toStdString(),
                    meta_data.value(QStringLiteral("version")).toInt());
        }
    }
    LogInfo("Style: %s / %s\n", QApplication::style()->objectName().toStdString(),
            QApplication::style()->metaObject()->className());
    LogInfo("System: %s, %s\n", QSysInfo::prettyProductName().toStdString(), QSysInfo::buildAbi().toStdString());
    for (const QScreen* s : QGuiApplication::screens()) {
        LogInfo("Screen: %s %dx%d, pixel ratio=%.1f\n", s->name().toStdString(), s->size().width(), s->size().height(),
                s->devicePixelRatio());
    }
}

bool WalletSupportEnabled()
{
    // The wallet must be in this program, not only in the build: a program linked with the
    // no-wallet stand-in offers none, whatever the options say.
    return g_wallet_init.IsWalletBuilt() && !g_process_args.GetBoolOption("-disablewallet", false);
}

void ReportSlotException(const std::exception* e, const QObject* sender, const QObject* receiver)
{
    // Gives a text such as "QPushButton->QDialog". The class names are read from both objects at
    // this moment, so both must still exist. The exception pointer may be null, for something
    // thrown that is no std::exception.
    const std::string description{std::string{sender->metaObject()->className()} + "->" + receiver->metaObject()->className()};
    PrintExceptionContinue(e, description);
}

namespace {
void InvokeAppHandler(const char* slot, const QString& text)
{
    // The handler is looked up by name at run time, so a renamed slot still compiles. invokeMethod
    // then returns false, which the check at the end catches. Called from a worker thread, this
    // waits until the GUI thread has run the handler, so the GUI thread must not be waiting for
    // that worker.
    QObject* const app{QCoreApplication::instance()};
    const bool ok{ThreadHandoffs::Post(app, [&] { return QMetaObject::invokeMethod(app, slot, BlockingGuiConnection(), Q_ARG(QString, text)); })};
    // The handler has run to its end on the GUI thread.
    ThreadHandoffs::Acquire();
    Assert(ok, "ok");
}

/** Reports the exception (or its absence, for one of no standard type), then hands its text to the
 *  application object's handler for its kind. */
template <typename Report>
void HandleReported(std::exception_ptr error, const Report& report)
{
    try {
        // Rethrowing is the way to get back the type of a stored exception. The pointer must not
        // be null.
        std::rethrow_exception(error);
    } catch (const NonFatalCheckError& e) {
        // This clause has to precede the one for std::exception, which would otherwise catch
        // failed checks as well and send them to the runaway handler. In every clause the report
        // comes before the handler, so it is made whatever the handler then does.
        report(&e);
        InvokeAppHandler("handleNonFatalException", QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        report(&e);
        InvokeAppHandler("handleRunawayException", QString::fromStdString(e.what()));
    } catch (...) {
        report(nullptr);
        InvokeAppHandler("handleRunawayException", QStringLiteral("Unknown failure occurred."));
    }
}
} // namespace

void HandleEscapedException(std::exception_ptr error, const std::string& description)
{
    // For work that has no sender or receiver; the caller's description takes the place of the
    // class names.
    HandleReported(std::move(error), [&](const std::exception* e) { PrintExceptionContinue(e, description); });
}

void HandleSlotException(std::exception_ptr error, const QObject* sender, const QObject* receiver)
{
    HandleReported(std::move(error), [&](const std::exception* e) { ReportSlotException(e, sender, receiver); });
}

// Event filters and small widget classes.

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int size_threshold, QObject* parent)
    : QObject(parent), m_size_threshold(size_threshold)
{
}

bool ToolTipToRichTextFilter::eventFilter(QObject* obj, QEvent* evt)
{
    if (evt->type() == QEvent::ToolTipChange) {
        auto* widget{static_cast<QWidget*>(obj)};
        const QString tooltip{widget->toolTip()};
        // A text exactly as long as the threshold stays plain. Text that already looks like markup
        // is left alone, since escaping it would show its tags to the user.
        if (tooltip.size() > m_size_threshold && !tooltip.startsWith(QLatin1String("<qt")) && !Qt::mightBeRichText(tooltip)) {
            // Rich text wraps; the new text starts with "<qt", so its own change event passes.
            widget->setToolTip(QStringLiteral("<qt>") + EscapeHtml(tooltip, true) + QStringLiteral("</qt>"));
            return true;
        }
    }
    return QObject::eventFilter(obj, evt);
}

LabelOutOfFocusEventFilter::LabelOutOfFocusEventFilter(QObject* parent) : QObject(parent) {}

bool LabelOutOfFocusEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        auto* focus_event{static_cast<QFocusEvent*>(event)};
        // Opening a context menu also takes the focus. The selection has to survive that, or the
        // menu's copy action would find nothing to copy.
        if (focus_event->reason() != Qt::PopupFocusReason) {
            if (auto* label = qobject_cast<QLabel*>(watched)) {
                const Qt::TextInteractionFlags flags{label->textInteractionFlags()};
                // Turning text interaction off makes the label discard its selection; restoring
                // the flags makes it selectable again. The flags are read first because labels may
                // differ in what they allow.
                label->setTextInteractionFlags(Qt::NoTextInteraction);
                label->setTextInteractionFlags(flags);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

TableViewLastColumnResizingFixer::TableViewLastColumnResizingFixer(QTableView* table, int last_col_minimum_width,
                                                                   int all_cols_minimum_width, QObject* parent)
    : QObject(parent), m_table(table), m_last_column_min_width(last_col_minimum_width),
      m_all_columns_min_width(all_cols_minimum_width)
{
    // The column count is read once, so the table must already have its model, with at least two
    // columns, when the fixer is created. Columns added later are not taken into account.
    m_column_count = m_table->horizontalHeader()->count();
    m_last_column = m_column_count - 1;
    m_second_last_column = m_column_count - 2;
    m_table->horizontalHeader()->setMinimumSectionSize(m_all_columns_min_width);
    setSectionMode(m_second_last_column, QHeaderView::Interactive);
    // No signal is connected yet. The first call of fillRemainingWidth does that, and from then on
    // the fixer follows the header.
    setSectionMode(m_last_column, QHeaderView::Interactive);
}

void TableViewLastColumnResizingFixer::attachHeaderSignals()
{
    connect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, &TableViewLastColumnResizingFixer::on_sectionResized);
    connect(m_table->horizontalHeader(), &QHeaderView::geometriesChanged, this, &TableViewLastColumnResizingFixer::on_geometriesChanged);
}

// Must name the same pairs as attachHeaderSignals. Resizing a section from code emits
// sectionResized too, so the fixer detaches around its own changes to avoid answering itself.
// Detaching before each attach also keeps the connections from piling up, which would run the
// slots several times.
void TableViewLastColumnResizingFixer::detachHeaderSignals()
{
    disconnect(m_table->horizontalHeader(), &QHeaderView::sectionResized, this, &TableViewLastColumnResizingFixer::on_sectionResized);
    disconnect(m_table->horizontalHeader(), &QHeaderView::geometriesChanged, this, &TableViewLastColumnResizingFixer::on_geometriesChanged);
}

void TableViewLastColumnResizingFixer::setSectionMode(int column, QHeaderView::ResizeMode mode)
{
    m_table->horizontalHeader()->setSectionResizeMode(column, mode);
}

void TableViewLastColumnResizingFixer::setColumnSize(int column, int width)
{
    m_table->setColumnWidth(column, width);
    m_table->horizontalHeader()->resizeSection(column, width);
}

int TableViewLastColumnResizingFixer::totalColumnsWidth() const
{
    int total{0};
    for (int i = 0; i < m_column_count; ++i) total += m_table->horizontalHeader()->sectionSize(i);
    return total;
}

int TableViewLastColumnResizingFixer::widthLeftForColumn(int column) const
{
    // The minimum set for the last column is the lower bound here for whichever column is asked
    // about. It is also the whole answer while the header has no width yet, as before the first
    // layout.
    int result{m_last_column_min_width};
    const int header_width{m_table->horizontalHeader()->width()};
    if (header_width > 0) {
        // The header's width less that of all other columns. With a header of 800, columns
        // totalling 900 and this one at 200, the others take 700 and 100 is left; a minimum of 120
        // would raise that to 120.
        result = std::max(result, header_width - (totalColumnsWidth() - m_table->horizontalHeader()->sectionSize(column)));
    }
    return result;
}

void TableViewLastColumnResizingFixer::rebalanceColumns()
{
    detachHeaderSignals();
    setColumnSize(m_last_column, widthLeftForColumn(m_last_column));
    attachHeaderSignals();
    // The last column takes up the slack first. If its minimum keeps the total too wide, the
    // column before it gives way: at a total of 820 in a header of 800, it shrinks by 20, unless
    // it reaches the minimum itself.
    if (totalColumnsWidth() > m_table->horizontalHeader()->width()) {
        setColumnSize(m_second_last_column, widthLeftForColumn(m_second_last_column));
    }
}

void TableViewLastColumnResizingFixer::fillRemainingWidth(int column)
{
    detachHeaderSignals();
    setColumnSize(column, widthLeftForColumn(column));
    attachHeaderSignals();
}

void TableViewLastColumnResizingFixer::on_sectionResized(int logicalIndex, int, int newSize)
{
    rebalanceColumns();
    // Measured after rebalancing, when the neighbours have their new widths. A column dragged
    // wider than the room left is pulled back to it, so the table does not outgrow its header.
    const int remaining{widthLeftForColumn(logicalIndex)};
    if (newSize > remaining) setColumnSize(logicalIndex, remaining);
}

void TableViewLastColumnResizingFixer::on_geometriesChanged()
{
    // Runs when the header's geometry changes, for example with the window. The second last column
    // absorbs the difference: if the header grows from 800 to 900 while the columns total 800,
    // that column goes from 200 to 300.
    if (totalColumnsWidth() != m_table->horizontalHeader()->width()) {
        detachHeaderSignals();
        setColumnSize(m_second_last_column, widthLeftForColumn(m_second_last_column));
        attachHeaderSignals();
    }
}

ThemedLabel::ThemedLabel(const PlatformStyle* platform_style, QWidget* parent)
    : QLabel{parent}, m_platform_style{platform_style}
{
    // refreshIcon uses the style without a check, so null is refused here. The label keeps the
    // bare pointer and does not own it, so the style must outlive the label.
    Assert(m_platform_style, "m_platform_style");
}

void ThemedLabel::setThemedIcon(const QString& image_filename, int width, int height)
{
    // Path and size are kept because a pixmap does not follow the palette: refreshIcon needs them
    // to render the icon anew when the colours change.
    m_icon_path = image_filename;
    m_icon_width = width;
    m_icon_height = height;
    refreshIcon();
}

void ThemedLabel::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::PaletteChange) refreshIcon();
    QLabel::changeEvent(e);
}

void ThemedLabel::refreshIcon()
{
    setPixmap(m_platform_style->MonochromeIconFromFile(m_icon_path).pixmap(m_icon_width, m_icon_height));
}

ClickableLabel::ClickableLabel(const PlatformStyle* platform_style, QWidget* parent) : ThemedLabel{platform_style, parent} {}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Emitted on the release of any mouse button, with the position in the label's own
    // coordinates. The base class handler is not called.
    Q_EMIT clicked(event->pos());
}

void ClickableProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    Q_EMIT clicked(event->pos());
}

bool ItemDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        // The signal goes out before the base class handles the key, so listeners hear of it ahead
        // of the delegate's usual closing of the editor. The event is not consumed here.
        Q_EMIT keyEscapePressed();
    }
    return QItemDelegate::eventFilter(object, event);
}

} // namespace GUIUtil

QMimeData* PlainCopyTextEdit::createMimeDataFromSelection() const
{
    // QTextEdit uses this for copying and for dragging, and the caller takes ownership of the
    // object. Setting text alone leaves out the HTML form that the default version would add.
    auto* data{new QMimeData};
    data->setText(textCursor().selection().toPlainText());
    return data;
}
