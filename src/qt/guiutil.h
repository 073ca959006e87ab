// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_GUIUTIL_H
#define VESSARO_QT_GUIUTIL_H

#include <consensus/amount.h>
#include <netaddress.h>
#include <node/connection_types.h>
#include <support/allocators/secure.h>
#include <util/fs.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendar>
#include <QDateTime>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemDelegate>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QModelIndexList>
#include <QObject>
#include <QProgressBar>
#include <QString>
#include <QTableView>
#include <QTextEdit>
#include <QThread>
#include <QUrl>

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

class PlatformStyle;
class QAbstractButton;
class QAction;
class QDialog;
class QLineEdit;
class QMenu;
class QMimeData;
class QProgressDialog;
class QPushButton;
class QValidatedLineEdit;
class SendCoinsRecipient;

namespace interfaces {
class Node;
} // namespace interfaces

/** The GUI's shared free functions and small widget classes. */
namespace GUIUtil {

/** Registers the compiled-in resources (icons, spinner frames, fonts, translations). The program
 *  calls it once at start-up, before it loads the embedded font. */
void InitResources();

// Dates and times.
QString FormatDate(const QDate& date);
QString FormatDate(qint64 seconds_since_epoch);
QString FormatDateTime(const QDateTime& date_time);
QString FormatDateTime(qint64 seconds_since_epoch);
QDateTime DayStart(const QDate& date);
QString FormatTimeSince(qint64 time);
QString FormatDurationText(qint64 seconds);
QString FormatDurationParts(qint64 seconds);
QString FormatPingTime(qint64 ping_usec);
QString FormatTimeOffset(int32_t offset_seconds);

// Sizes and rates.
QString FormatBytes(uint64_t bytes);
QString FormatByteRate(float bytes_per_second);

// Peers.
QString NetworkName(Network net);
QString ConnectionTypeText(ConnectionType type, bool prepend_direction);
QString ServiceFlagsText(uint64_t flags);

// Rich text.
QString EscapeHtml(const QString& text, bool multi_line = false);
QString EscapeHtml(const std::string& text, bool multi_line = false);
QString LinkifyText(const QString& text, const QString& link);
QString LinkifyUrls(const QString& text);
QString FontToCss(const QFont& font);

// Wallet names.
QString DisplayNameForWallet(const QString& wallet_name);
QString DisplayNameForWallet(const std::string& wallet_name);

// Fonts and colours.
QFont MonospaceFont(bool use_embedded_font);
void LoadFontResource(const QString& resource_path);
int TextPixelWidth(const QFontMetrics& metrics, const QString& text);
qreal FitFontPointSize(int width, const QString& text, QFont font, qreal min_point_size = 4, qreal start_point_size = 14);
bool IsColorDark(const QColor& color);

// Shortcuts.
void AddShortcut(QAbstractButton* button, const QKeySequence& shortcut);
void AddShortcut(QWidget* widget, const QKeySequence& shortcut, std::function<void()> callback);
void AddCloseShortcut(QWidget* widget);

// File dialogs.
QString FilterSuffix(const QString& filter);
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out);
QString AskOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out);

/** The file dialog calls, replaceable by tests (they return the chosen path and the selected
 *  filter). Null means the platform's dialogs. */
using FileDialogHook = std::function<QString(QWidget* parent, const QString& caption, const QString& dir,
                                             const QString& filter, QString* selected_filter)>;
void SetFileDialogHooks(FileDialogHook save_hook, FileDialogHook open_hook);

/** A modal box with an OK button whose text is shown exactly as it stands, never as markup: for
 *  texts that carry a wallet label, a payment request's message or a URI. */
void ShowPlainTextMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

// Clipboard and item-view selection.
void CopyToClipboard(const QString& text);
QModelIndexList SelectedRowsOf(const QAbstractItemView* view, int column = 0);
void CopySelectedCell(const QAbstractItemView* view, int column, int role = Qt::EditRole);
bool SelectionHasData(const QAbstractItemView* view, int column, int role = Qt::EditRole);

// Windows and dialogs.
Qt::ConnectionType BlockingGuiConnection();
bool IsOwnWindowAt(const QPoint& point, const QWidget* widget);
bool IsWindowCovered(const QWidget* widget);
void RaiseWindow(QWidget* widget);
void ShowContextMenu(QMenu* menu, const QPoint& global_point, QAction* at_action = nullptr);
void ShowDialogWithModality(QDialog* dialog, Qt::WindowModality modality);
void PrepareProgressDialog(QProgressDialog* dialog);

// Labels.
bool LabelHasPixmap(const QLabel* label);
QImage LabelImage(const QLabel* label);

// Payments.
bool IsDustAmount(interfaces::Node& node, const QString& address, CAmount amount);
/** Prepares a line edit for typing a payment address of the active chain. */
void SetupAddressEntryWidget(QValidatedLineEdit* widget, QWidget* parent);
/** The example address shown in empty address fields of the active chain; never a valid one. */
QString ExampleAddress();

// Payment URIs.
bool ParseUri(const QUrl& uri, SendCoinsRecipient* out);
bool ParseUri(const QString& uri, SendCoinsRecipient* out);
/** Reads the amount notation of payment URIs. Refuses (ok false) what cannot be read exactly: an
 *  amount outside 0..MAX_MONEY, or non-zero digits beyond what the exponent allows. */
CAmount ParseUriAmount(const std::string& text, bool* ok);
QString FormatUri(const SendCoinsRecipient& info);

// Paths, configuration and log files, start-up entry.
fs::path PathFromQString(const QString& path);
QString PathAsQString(const fs::path& path);
QString DefaultDataDirText();
void OpenDebugLog();
[[nodiscard]] bool OpenConfigFile();
/** The desktop opener for local files, replaceable by tests. Null means Qt's desktop services. */
void SetDesktopOpenHook(std::function<bool(const QUrl&)> hook);
fs::path StartupLinkPath();
bool StartsWithSystem();
[[nodiscard]] bool SetStartWithSystem(bool start);

/** Writes the toolkit environment (version, platform, plugins, style, system, screens) to the log. */
void LogQtInfo();

/** Whether the wallet can be used in this run: a build with the wallet, without "-disablewallet". */
bool WalletSupportEnabled();

// Exception-safe connections.
void ReportSlotException(const std::exception* e, const QObject* sender, const QObject* receiver);
/** Hands an escaped slot exception to the application object (reports it first). */
void HandleSlotException(std::exception_ptr error, const QObject* sender, const QObject* receiver);
/** Hands an exception that escaped GUI work to the application object: logged under the
 *  description, then "handleNonFatalException" for a failed internal check and
 *  "handleRunawayException" for anything else, as for a guarded slot. */
void HandleEscapedException(std::exception_ptr error, const std::string& description);

/**
 * The work wrapped so that nothing it raises leaves it: for work queued on a worker thread, where
 * an exception would otherwise unwind through the toolkit's event dispatch, which the toolkit does
 * not support. What it raises goes to HandleEscapedException under the description.
 */
template <typename Work>
auto ExceptionSafe(std::string description, Work work)
{
    return [description = std::move(description), work = std::move(work)] {
        try {
            work();
        } catch (...) {
            HandleEscapedException(std::current_exception(), description);
        }
    };
}

/**
 * Connects a signal to a handler (a function object) run in the context object's thread inside
 * the guard of GuardedConnect: what the handler raises is logged with the sender's and the
 * context's classes and handed to the application object; the emitter never sees it.
 */
template <typename Sender, typename Signal, typename Context, typename Handler>
QMetaObject::Connection ConnectExceptionSafe(Sender sender, Signal signal, Context context, Handler handler,
                                             Qt::ConnectionType type = Qt::AutoConnection)
{
    return QObject::connect(
        sender, signal, context,
        [sender, context, handler = std::move(handler)](auto&&... args) {
            try {
                // A handler that takes none of the signal's arguments gets none.
                if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>) {
                    handler(std::forward<decltype(args)>(args)...);
                } else {
                    handler();
                }
            } catch (...) {
                HandleSlotException(std::current_exception(), sender, context);
            }
        },
        type);
}

/**
 * Connects a signal to a member function that runs inside a guard: an exception it raises is
 * logged with the sender's and receiver's classes and handed to the application object's
 * "handleNonFatalException" or "handleRunawayException" slot; the emitter never sees it.
 */
template <typename Sender, typename Signal, typename Receiver, typename Method>
QMetaObject::Connection GuardedConnect(Sender sender, Signal signal, Receiver receiver, Method method,
                                       Qt::ConnectionType type = Qt::AutoConnection)
{
    // Not through ConnectExceptionSafe: its test of how many of the signal's arguments a handler
    // takes would instantiate a forwarding handler with too few of them.
    return QObject::connect(
        sender, signal, receiver,
        [sender, receiver, method](auto&&... args) {
            try {
                (receiver->*method)(std::forward<decltype(args)>(args)...);
            } catch (...) {
                HandleSlotException(std::current_exception(), sender, receiver);
            }
        },
        type);
}

// Event filters and small widget classes.

/** Wraps long plain-text tool tips into rich text so that they wrap. */
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT
public:
    explicit ToolTipToRichTextFilter(int size_threshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* obj, QEvent* evt) override;

private:
    int m_size_threshold;
};

/** Drops a selectable label's text selection when it loses the focus (except to a pop-up). */
class LabelOutOfFocusEventFilter : public QObject
{
    Q_OBJECT
public:
    explicit LabelOutOfFocusEventFilter(QObject* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

/** Keeps the columns of a table view filling its width while the user resizes them. */
class TableViewLastColumnResizingFixer : public QObject
{
    Q_OBJECT
public:
    TableViewLastColumnResizingFixer(QTableView* table, int last_col_minimum_width, int all_cols_minimum_width,
                                     QObject* parent);
    void fillRemainingWidth(int column);

private Q_SLOTS:
    void on_sectionResized(int logicalIndex, int oldSize, int newSize);
    void on_geometriesChanged();

private:
    void attachHeaderSignals();
    void detachHeaderSignals();
    void rebalanceColumns();
    void setColumnSize(int column, int width);
    void setSectionMode(int column, QHeaderView::ResizeMode mode);
    int totalColumnsWidth() const;
    int widthLeftForColumn(int column) const;

    QTableView* m_table;
    int m_last_column_min_width;
    int m_all_columns_min_width;
    int m_last_column;
    int m_column_count;
    int m_second_last_column;
};

/** A label showing a monochrome icon in the platform style's colours, redrawn on palette change. */
class ThemedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ThemedLabel(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    void setThemedIcon(const QString& image_filename, int width, int height);

protected:
    void changeEvent(QEvent* e) override;

private:
    void refreshIcon();

    const PlatformStyle* m_platform_style;
    QString m_icon_path;
    int m_icon_width{0};
    int m_icon_height{0};
};

/** A themed label that reports clicks. */
class ClickableLabel : public ThemedLabel
{
    Q_OBJECT
public:
    explicit ClickableLabel(const PlatformStyle* platform_style, QWidget* parent = nullptr);

Q_SIGNALS:
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/** A progress bar that reports clicks. */
class ClickableProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    using QProgressBar::QProgressBar;

Q_SIGNALS:
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/** An item delegate that reports the Escape key pressed in its editors. */
class ItemDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;

Q_SIGNALS:
    void keyEscapePressed();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};

// ---- Secret texts: fields and copies that held a passphrase or a key (guiutil_secret.cpp) ----

//! Overwrites the string's characters when no other string shares them, then empties it: a shared
//! buffer is still in use and is left to its other holders.
void WipeIfSole(QString& text);

//! The text as UTF-8 in `out`, with no copy made on the way freed unwiped.
void SecureUtf8(const QString& text, SecureString& out);

/** Overwrites the edit's text with blanks, then clears it, so that its undo history holds no
 *  typed character; the characters it held are copied as UTF-8 into `utf8_out` when given, and no
 *  copy made on the way is freed unwiped. */
void WipeLineEdit(QLineEdit* edit, SecureString* utf8_out = nullptr);

//! Holds the text the edit shows now in `shown` and wipes the one held before. An edit shown in
//! clear lays out a copy of its text of its own, freed unwiped when the next text is laid out; held
//! here it is overwritten instead once the edit has let it go.
void KeepShownText(const QLineEdit* edit, QString& shown);

//! Takes the selected text of one of the edits off the X selection, wiping the clipboard's copy.
//! A selection that another edit or program made is left alone.
void DropSelectionOf(std::initializer_list<const QLineEdit*> edits);

} // namespace GUIUtil

/** A text edit whose copy exports plain text only. */
class PlainCopyTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;

protected:
    QMimeData* createMimeDataFromSelection() const override;
};

#endif // VESSARO_QT_GUIUTIL_H
