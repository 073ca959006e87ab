// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SENDCONFIRMATIONDIALOG_H
#define VESSARO_QT_SENDCONFIRMATIONDIALOG_H

#include <QMessageBox>
#include <QString>
#include <QTimer>

class QAbstractButton;

/** The question before an irreversible send: the confirm button waits out a countdown, and a
 *  third button can ask for an unsigned transaction (PSBT) instead. */
class SendConfirmationDialog : public QMessageBox
{
    Q_OBJECT

public:
    SendConfirmationDialog(const QString& title, const QString& text, const QString& informative_text = "",
                           const QString& detailed_text = "", int sec_delay = 0, bool enable_send = true,
                           bool always_show_unsigned = true, QWidget* parent = nullptr);
    int exec() override;

    bool m_delete_after_exec{false};
    QString m_confirm_button_text{tr("Send")};
    QMessageBox::StandardButton m_yes_button_id{QMessageBox::Yes};
    QMessageBox::StandardButton m_cancel_button_id{QMessageBox::Cancel};

    QAbstractButton* yesButton() const { return m_yes_button; }
    QAbstractButton* psbtButton() const { return m_psbt_button; }

public Q_SLOTS:
    void countDown();
    void updateButtons();

private:
    QAbstractButton* m_yes_button{nullptr};
    QAbstractButton* m_psbt_button{nullptr};
    QTimer m_countdown_timer;
    int m_seconds_left;
    bool m_enable_save;
    bool m_enable_send;
    QString m_psbt_button_text{tr("Create Unsigned")};
};

#endif // VESSARO_QT_SENDCONFIRMATIONDIALOG_H
