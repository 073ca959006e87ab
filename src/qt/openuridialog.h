// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_OPENURIDIALOG_H
#define VESSARO_QT_OPENURIDIALOG_H

#include <QDialog>

class PlatformStyle;
class QToolButton;
class QValidatedLineEdit;

/** Asks for a payment URI; accepts only text that parses as one. */
class OpenURIDialog : public QDialog
{
    Q_OBJECT

public:
    OpenURIDialog(const PlatformStyle* platform_style, QWidget* parent);
    QString uriText() const;
    QValidatedLineEdit* uriEdit() const { return m_uri_edit; }

protected Q_SLOTS:
    void accept() override;

protected:
    void changeEvent(QEvent* e) override;

private:
    const PlatformStyle* m_platform_style;
    QValidatedLineEdit* m_uri_edit;
    QToolButton* m_paste_button;
};

#endif // VESSARO_QT_OPENURIDIALOG_H
