// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/sendconfirmationdialog.h>

#include <QAbstractButton>
#include <QPushButton>
#include <QTextEdit>

SendConfirmationDialog::SendConfirmationDialog(const QString& title, const QString& text, const QString& informative_text,
                                               const QString& detailed_text, int sec_delay, bool enable_send,
                                               bool always_show_unsigned, QWidget* parent)
    : QMessageBox(parent), m_seconds_left(sec_delay), m_enable_save(always_show_unsigned || !enable_send),
      m_enable_send(enable_send)
{
    setIcon(QMessageBox::Question);
    setWindowTitle(title);
    setText(text);
    setInformativeText(informative_text);
    setDetailedText(detailed_text);
    // The detail pane renders the review's markup.
    if (auto* pane{findChild<QTextEdit*>()}) pane->setHtml(detailed_text);
}

int SendConfirmationDialog::exec()
{
    setStandardButtons(m_yes_button_id | m_cancel_button_id);
    m_yes_button = button(m_yes_button_id);
    QAbstractButton* cancel{button(m_cancel_button_id)};
    if (m_yes_button_id != QMessageBox::Yes || m_cancel_button_id != QMessageBox::Cancel) {
        removeButton(cancel);
        addButton(cancel, QMessageBox::NoRole);
        setEscapeButton(cancel);
        removeButton(m_yes_button);
        addButton(m_yes_button, QMessageBox::YesRole);
    }
    if (m_enable_save) addButton(QMessageBox::Save);
    setDefaultButton(qobject_cast<QPushButton*>(cancel));
    if (m_confirm_button_text.isEmpty()) m_confirm_button_text = m_yes_button->text();
    m_psbt_button = button(QMessageBox::Save);
    updateButtons();
    connect(&m_countdown_timer, &QTimer::timeout, this, &SendConfirmationDialog::countDown, Qt::UniqueConnection);
    m_countdown_timer.start(1000);

    QMessageBox::exec();
    QAbstractButton* clicked{clickedButton()};
    int result{QMessageBox::Cancel};
    if (m_psbt_button && clicked == m_psbt_button) {
        result = QMessageBox::Save;
    } else if (clicked && clicked == m_yes_button) {
        result = QMessageBox::Yes;
    }
    m_countdown_timer.stop();
    if (m_delete_after_exec) deleteLater();
    return result;
}

void SendConfirmationDialog::countDown()
{
    --m_seconds_left;
    updateButtons();
    if (m_seconds_left <= 0) m_countdown_timer.stop();
}

void SendConfirmationDialog::updateButtons()
{
    if (m_seconds_left > 0) {
        const QString seconds{" (" + QString::number(m_seconds_left) + ")"};
        m_yes_button->setEnabled(false);
        m_yes_button->setText(m_confirm_button_text + (m_enable_send ? seconds : QString{}));
        if (m_psbt_button) {
            m_psbt_button->setEnabled(false);
            m_psbt_button->setText(m_psbt_button_text + seconds);
        }
    } else {
        m_yes_button->setEnabled(m_enable_send);
        m_yes_button->setText(m_confirm_button_text);
        if (m_psbt_button) {
            m_psbt_button->setEnabled(true);
            m_psbt_button->setText(m_psbt_button_text);
        }
    }
}
