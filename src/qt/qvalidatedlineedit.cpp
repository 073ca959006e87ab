// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/qvalidatedlineedit.h>

#include <qt/guiutil.h>
#include <qt/vessaroaddressvalidator.h>

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QTextCharFormat>

// Colours a line edit by the verdict of its validators. Typing and taking the focus lead to
// setValid(true), which removes the marks. setText, losing the focus, enabling the edit and
// installing a validator lead to checkValidity, which chooses the state, has setValid draw it and
// then emits validationDidChange, whether or not the verdict changed. m_valid keeps the verdict
// last drawn, and isValid falls back on it.
QValidatedLineEdit::QValidatedLineEdit(QWidget* parent) : QLineEdit(parent)
{
    connect(this, &QValidatedLineEdit::textChanged, this, &QValidatedLineEdit::markValid);
}

QValidatedLineEdit::~QValidatedLineEdit()
{
    delete m_warning_validator;
}

void QValidatedLineEdit::setText(const QString& text)
{
    QLineEdit::setText(text);
    // The base class emits textChanged when the text differs, and markValid then removes the
    // border, so the check has to follow to have the last word.
    checkValidity();
}

void QValidatedLineEdit::setValid(bool valid, bool with_warning, const std::vector<int>& error_locations)
{
    QList<QInputMethodEvent::Attribute> attributes;
    if (valid) {
        // Nothing to redraw, as on a further keystroke in an unmarked edit. After an error m_valid
        // is false, so the call goes on and clears the marks.
        if (m_valid && m_warning_shown == with_warning) return;
        m_warning_shown = with_warning;
        setStyleSheet(with_warning ? QStringLiteral("QValidatedLineEdit { border: 3px solid #FFFF80}") : QString{});
    } else {
        const QColor base{palette().color(backgroundRole())};
        const bool dark{GUIUtil::IsColorDark(base)};
        const QColor error_color{dark ? QColor(0xFF, 0x80, 0x80) : QColor(0xFF, 0x00, 0x00)};
        setStyleSheet(QStringLiteral("QValidatedLineEdit { border: 3px solid %1; }").arg(error_color.name()));
        if (!error_locations.empty()) {
            const QColor text{palette().color(foregroundRole())};
            QColor mark{error_color};
            // Reddish text would hide marks in the error colour: pick a colour that stands out.
            if (text.red() > text.green() && text.red() > text.blue()) {
                // On white, 255 > 255 fails and a base not rated dark gets olive (128, 128, 0). On
                // yellowish (255, 255, 200) both tests hold and it gets blue.
                if (base.red() > base.blue() && base.green() > base.blue()) {
                    mark = dark ? QColor(0, 255, 255) : QColor(0, 0, 255);
                } else {
                    mark = dark ? QColor(255, 255, 0) : QColor(128, 128, 0);
                }
            }
            QTextCharFormat format;
            format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
            format.setUnderlineColor(mark);
            format.setForeground(mark);
            format.setFontWeight(QFont::Bold);
            for (const int pos : error_locations) {
                // Formats start relative to the cursor: with the cursor at 10, a wrong character
                // at 3 is sent as -7, length 1.
                attributes.append(QInputMethodEvent::Attribute(QInputMethodEvent::TextFormat, pos - cursorPosition(), 1, format));
            }
        }
    }
    // Sent with no attributes too, since an event without formats removes the earlier marks.
    QInputMethodEvent event{QString{}, attributes};
    QCoreApplication::sendEvent(this, &event);
    m_valid = valid;
}

void QValidatedLineEdit::focusInEvent(QFocusEvent* evt)
{
    setValid(true);
    QLineEdit::focusInEvent(evt);
}

void QValidatedLineEdit::focusOutEvent(QFocusEvent* evt)
{
    // Checked before the base class, which may emit editingFinished, so that listeners to that
    // signal find the verdict up to date.
    checkValidity();
    QLineEdit::focusOutEvent(evt);
}

void QValidatedLineEdit::markValid()
{
    setValid(true);
}

void QValidatedLineEdit::clear()
{
    setValid(true);
    QLineEdit::clear();
}

void QValidatedLineEdit::setEnabled(bool enabled)
{
    if (!enabled) {
        // A disabled edit always looks valid.
        setValid(true);
    } else {
        checkValidity();
    }
    QLineEdit::setEnabled(enabled);
}

void QValidatedLineEdit::checkValidity()
{
    const bool warning{checkWarning()};
    if (text().isEmpty()) {
        setValid(true);
    } else if (!hasAcceptableInput()) {
        setValid(false);
    } else {
        setValid(true, warning);
        if (m_check_validator) {
            QString address{text()};
            std::vector<int> error_locations;
            QValidator::State state;
            if (const auto* entry_validator = qobject_cast<const VessaroAddressEntryValidator*>(m_check_validator)) {
                state = entry_validator->validateWithPositions(address, error_locations);
            } else {
                // A plain validator yields one position, which stays 0 unless it moves it.
                int pos{0};
                state = m_check_validator->validate(address, pos);
                error_locations.push_back(pos);
            }
            if (state == QValidator::Acceptable) {
                setValid(true, warning);
            } else {
                setValid(false, false, error_locations);
            }
        }
    }
    Q_EMIT validationDidChange(this);
}

void QValidatedLineEdit::setCheckValidator(const QValidator* v)
{
    // Not owned: the destructor leaves it alone, so the caller must keep it alive while it is set
    // here.
    m_check_validator = v;
    checkValidity();
}

void QValidatedLineEdit::setWarningValidator(const QValidator* v)
{
    delete m_warning_validator;
    m_warning_validator = v;
    checkValidity();
}

bool QValidatedLineEdit::isValid()
{
    // validate may rewrite its arguments, hence the copy. Acceptance wins even over a displayed
    // error; otherwise the displayed state is the answer.
    if (m_check_validator) {
        QString address{text()};
        int pos{0};
        if (m_check_validator->validate(address, pos) == QValidator::Acceptable) return true;
    }
    return m_valid;
}

bool QValidatedLineEdit::hasWarning() const
{
    return m_warning_shown;
}

bool QValidatedLineEdit::checkWarning() const
{
    if (m_warning_validator && !text().isEmpty()) {
        QString address{text()};
        int pos{0};
        return m_warning_validator->validate(address, pos) != QValidator::Acceptable;
    }
    return false;
}
