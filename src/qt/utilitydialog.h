// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_UTILITYDIALOG_H
#define VESSARO_QT_UTILITYDIALOG_H

#include <QDialog>
#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QTextEdit;

/** The about text (version and licence) or the command-line help as a two-column table. */
class HelpMessageDialog : public QDialog
{
    Q_OBJECT

public:
    explicit HelpMessageDialog(QWidget* parent, bool about);

    void presentHelp();
    void writeToStdout();

    const QString& plainText() const { return m_text; }
    QTextEdit* helpMessage() const { return m_help_message; }
    QLabel* aboutMessage() const { return m_about_message; }

private Q_SLOTS:
    void on_okButton_accepted();

private:
    QLabel* m_about_logo;
    QTextEdit* m_help_message;
    QScrollArea* m_scroll_area;
    QLabel* m_about_message;
    QString m_text;
};

/** Stands in for the main window while the node shuts down; it cannot be closed by the user. */
class ShutdownWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ShutdownWindow(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::Widget);
    static QWidget* showFor(QWidget* window);

protected:
    void closeEvent(QCloseEvent* event) override;
};

#endif // VESSARO_QT_UTILITYDIALOG_H
