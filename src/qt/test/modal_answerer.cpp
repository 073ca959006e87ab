// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/modal_answerer.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>

// A zero-interval timer runs answer() on each turn of the event loop, including the nested loop of
// a modal box, so the code that opened the box gets control back. A box's details are recorded
// before it is closed.
ModalAnswerer::ModalAnswerer(int button) : m_button(button)
{
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::answer);
    m_timer.start(0);
}

void ModalAnswerer::answer()
{
    QWidget* widget{QApplication::activeModalWidget()};
    if (!widget) return;
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        m_texts.append(box->text());
        m_titles.append(box->windowTitle());
        m_informative.append(box->informativeText());
        m_buttons.append(static_cast<int>(box->standardButtons()));
        m_default_buttons.append(box->defaultButton() ? static_cast<int>(box->standardButton(box->defaultButton())) : 0);
        // Automatic format counts as plain only when Qt would not take the text for markup.
        m_plain.append(box->textFormat() == Qt::PlainText ||
                       (box->textFormat() == Qt::AutoText && !Qt::mightBeRichText(box->text())));
        QAbstractButton* button{m_button ? box->button(static_cast<QMessageBox::StandardButton>(m_button)) : nullptr};
        // A requested button that the box lacks falls back to the default one; with neither, the
        // box is rejected.
        if (!button) button = box->defaultButton();
        if (button) {
            button->click();
        } else {
            box->reject();
        }
    } else if (auto* dialog = qobject_cast<QDialog*>(widget)) {
        if (on_dialog) {
            on_dialog(dialog);
        } else {
            dialog->reject();
        }
    }
}
