// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/guiutil.h>

#include <support/cleanse.h>

#include <QByteArray>
#include <QClipboard>
#include <QCompleter>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QStringView>

#include <utility>

namespace GUIUtil {

void WipeIfSole(QString& text)
{
    if (!text.isEmpty() && text.isDetached()) WipeMemory(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

void SecureUtf8(const QString& text, SecureString& out)
{
    QByteArray utf8{text.toUtf8()};
    // Never inside the string object itself, where a short text would lie beyond the reach of the
    // allocator that wipes it.
    out.reserve(static_cast<size_t>(utf8.size()) + 16);
    out.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
    WipeMemory(utf8.data(), static_cast<size_t>(utf8.size()));
}

void WipeLineEdit(QLineEdit* edit, SecureString* utf8_out)
{
    // The copy shares the edit's buffer. Replacing the text with blanks drops the edit's undo
    // history (which holds every typed character, and comes back when the field is shown in
    // clear) and leaves the copy the only holder of the old buffer, so it is overwritten in
    // place rather than copied; the clearing that follows can only undo back to blanks.
    // A completer holds the text of the last edit as its prefix, sharing the buffer: it lets go
    // first, or the buffer would be copied here and the shared one freed unwiped with the completer's
    // next prefix.
    if (QCompleter* completer{edit->completer()}) completer->setCompletionPrefix(QString{});
    QString text{edit->text()};
    edit->setText(QString(text.size(), QChar(' ')));
    edit->clear();
    if (utf8_out) SecureUtf8(text, *utf8_out);
    WipeMemory(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
}

void KeepShownText(const QLineEdit* edit, QString& shown)
{
    QString previous{std::exchange(shown, edit->displayText())};
    WipeIfSole(previous);
}

void DropSelectionOf(std::initializer_list<const QLineEdit*> edits)
{
    QClipboard* clipboard{QGuiApplication::clipboard()};
    if (!clipboard->ownsSelection()) return;
    const QMimeData* data{clipboard->mimeData(QClipboard::Selection)};
    if (!data || !data->hasText()) return;
    // Shares the buffer that the clipboard holds: no copy of the characters is made here.
    QString held{data->text()};
    const QLineEdit* source{nullptr};
    for (const QLineEdit* edit : edits) {
        if (!edit->hasSelectedText()) continue;
        const QString text{edit->text()};
        if (QStringView{text}.mid(edit->selectionStart(), edit->selectionLength()) == QStringView{held}) source = edit;
    }
    if (!source) return;
    // A part of the text is a buffer of its own, freed with the clipboard's data: overwrite it in
    // place first. The whole text shares the field's own buffer, which the field wipe overwrites.
    if (held.constData() != source->text().constData()) {
        WipeMemory(const_cast<QChar*>(held.constData()), static_cast<size_t>(held.size()) * sizeof(QChar));
    }
    held.clear();
    clipboard->clear(QClipboard::Selection);
}

} // namespace GUIUtil
