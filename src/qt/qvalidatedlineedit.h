// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_QVALIDATEDLINEEDIT_H
#define VESSARO_QT_QVALIDATEDLINEEDIT_H

#include <QLineEdit>

#include <vector>

/**
 * A line edit that shows whether its text is valid: a red border (with the wrong characters
 * marked when their positions are known) when not, a pale yellow border when a second, advisory
 * validator objects. It shows itself valid while the user types or while it has the focus.
 */
class QValidatedLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit QValidatedLineEdit(QWidget* parent);
    ~QValidatedLineEdit() override;

    void clear();
    void setCheckValidator(const QValidator* v);
    /** Takes ownership of the validator. */
    void setWarningValidator(const QValidator* v);
    bool isValid();
    bool hasWarning() const;

protected:
    void focusInEvent(QFocusEvent* evt) override;
    void focusOutEvent(QFocusEvent* evt) override;

private:
    bool m_valid{true};
    const QValidator* m_check_validator{nullptr};
    bool m_warning_shown{false};
    const QValidator* m_warning_validator{nullptr};

public Q_SLOTS:
    void setText(const QString&);
    void setValid(bool valid, bool with_warning = false, const std::vector<int>& error_locations = {});
    void setEnabled(bool enabled);

Q_SIGNALS:
    void validationDidChange(QValidatedLineEdit* validatedLineEdit);

private Q_SLOTS:
    void markValid();
    void checkValidity();
    bool checkWarning() const;
};

#endif // VESSARO_QT_QVALIDATEDLINEEDIT_H
