// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/vessaroamountfield.h>

#include <qt/guiutil.h>
#include <qt/qvaluecombobox.h>
#include <util/check.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>

#include <algorithm>

// Lets the user type or step an amount in a chosen unit. The spin box keeps no number: parse turns
// the text into an amount within 0 and maxMoney, and setAmountValue and fixup write the formatted
// text back. The field around it pairs the spin box with a unit list and passes a change of unit
// to changeUnit, which rewrites the text so that the amount stays the same. Both report edits
// through valueChanged.
AmountSpinBox::AmountSpinBox(QWidget* parent) : QAbstractSpinBox(parent)
{
    setAlignment(Qt::AlignRight);
    // textEdited fires for the user's typing but not for setText, which is why setAmountValue
    // emits valueChanged itself.
    connect(lineEdit(), &QLineEdit::textEdited, this, &AmountSpinBox::valueChanged);
}

// Returns 0 for unreadable or out-of-range text, so a caller that must tell a real zero from a bad
// amount has to pass valid_out, which may be null.
CAmount AmountSpinBox::parse(const QString& text, bool* valid_out) const
{
    CAmount value{0};
    bool valid{VessaroUnits::parseAmount(m_unit, text, &value)};
    if (valid && (value < 0 || value > VessaroUnits::maxMoney())) valid = false;
    if (valid_out) *valid_out = valid;
    return valid ? value : 0;
}

QValidator::State AmountSpinBox::validate(QString& text, int&) const
{
    if (text.isEmpty()) return QValidator::Intermediate;
    bool valid{false};
    parse(text, &valid);
    // Never acceptable, so that the fix-up rewrites the text when editing ends.
    return valid ? QValidator::Intermediate : QValidator::Invalid;
}

void AmountSpinBox::fixup(QString& input) const
{
    CAmount value{0};
    if (input.isEmpty() && !m_empty_allowed) {
        value = m_minimum;
    } else {
        bool valid{false};
        value = parse(input, &valid);
        // Text that is no amount stays as typed, so the user can correct it.
        if (!valid) return;
    }
    // Clamps to the field's own bounds: with a minimum of 1000 and a maximum of 5000, 200 becomes
    // 1000 and 9000 becomes 5000.
    value = std::max(std::min(value, m_maximum), m_minimum);
    input = VessaroUnits::formatAmount(m_unit, value, false, VessaroUnits::GROUP_OVER_THREE);
    lineEdit()->setText(input);
}

CAmount AmountSpinBox::amountValue(bool* valid_out) const
{
    return parse(text(), valid_out);
}

void AmountSpinBox::setAmountValue(CAmount value)
{
    lineEdit()->setText(VessaroUnits::formatAmount(m_unit, value, false, VessaroUnits::GROUP_OVER_THREE));
    Q_EMIT valueChanged();
}

void AmountSpinBox::stepBy(int steps)
{
    bool valid{false};
    CAmount value{amountValue(&valid)};
    // An empty or unreadable field steps from zero.
    if (!valid) value = 0;
    const CAmount step{m_step != 0 ? m_step : VessaroUnits::defaultStep(m_unit)};
    // Saturating: the bounds lie within the money range, far from overflow of the step product.
    const __int128 target{static_cast<__int128>(value) + static_cast<__int128>(step) * steps};
    // With a value of 5, a step of 10 and steps of -1 the target is -5, which a minimum of 0 turns
    // into 0.
    const __int128 clamped{std::max<__int128>(std::min<__int128>(target, m_maximum), m_minimum)};
    setAmountValue(static_cast<CAmount>(clamped));
}

void AmountSpinBox::changeUnit(VessaroUnit unit)
{
    bool valid{false};
    // Read before m_unit changes: the same text would stand for another amount in the new unit.
    const CAmount value{amountValue(&valid)};
    m_unit = unit;
    lineEdit()->setPlaceholderText(VessaroUnits::formatAmount(m_unit, m_minimum, false, VessaroUnits::GROUP_OVER_THREE));
    if (valid) {
        setAmountValue(value);
    } else {
        clear();
    }
}

QSize AmountSpinBox::minimumSizeHint() const
{
    // A default QSize is -1 by -1, so the first call measures and later calls return the stored
    // size.
    if (m_min_size_cache.width() <= 0 || m_min_size_cache.height() <= 0) {
        ensurePolished();
        const QFontMetrics fm{fontMetrics()};
        const int h{lineEdit()->minimumSizeHint().height()};
        // Wide enough for the largest amount in VSR, whatever unit is selected now.
        int w{GUIUtil::TextPixelWidth(fm, VessaroUnits::formatAmount(VessaroUnit::VSR, VessaroUnits::maxMoney(), false,
                                                                     VessaroUnits::GROUP_OVER_THREE))};
        w += 2; // cursor blinking space

        QStyleOptionSpinBox opt;
        initStyleOption(&opt);
        QSize hint{w, h};
        QSize extra{35, 6};
        opt.rect.setSize(hint + extra);
        // Corrects the guessed frame by what the style really leaves for the edit field. If 100 is
        // wanted and a guess of 35 yields a field of 110, extra becomes 35 + 100 - 110 = 25.
        extra += hint - style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this).size();
        // Asked twice: the edit field's size can depend on the frame size.
        opt.rect.setSize(hint + extra);
        extra += hint - style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, this).size();
        hint += extra;
        hint.setHeight(h);

        opt.rect = rect();
        m_min_size_cache = style()->sizeFromContents(QStyle::CT_SpinBox, &opt, hint, this);
    }
    return m_min_size_cache;
}

bool AmountSpinBox::event(QEvent* event)
{
    // Press and release are both replaced, so the base class sees a matching pair of period
    // events.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        auto* key_event{static_cast<QKeyEvent*>(event)};
        if (key_event->key() == Qt::Key_Comma) {
            // Amounts are read with "." whatever the keyboard's decimal key.
            QKeyEvent period_event{event->type(), Qt::Key_Period, key_event->modifiers(), QStringLiteral("."),
                                   key_event->isAutoRepeat(), static_cast<ushort>(key_event->count())};
            return QAbstractSpinBox::event(&period_event);
        }
    }
    return QAbstractSpinBox::event(event);
}

QAbstractSpinBox::StepEnabled AmountSpinBox::stepEnabled() const
{
    if (isReadOnly()) return StepNone;
    // An empty field can only be stepped up; unreadable text cannot be stepped at all.
    if (text().isEmpty()) return StepUpEnabled;
    bool valid{false};
    const CAmount value{amountValue(&valid)};
    StepEnabled rv{StepNone};
    if (valid) {
        if (value > m_minimum) rv |= StepDownEnabled;
        if (value < m_maximum) rv |= StepUpEnabled;
    }
    return rv;
}

VessaroAmountField::VessaroAmountField(QWidget* parent) : QWidget(parent)
{
    m_amount_box = new AmountSpinBox(this);
    m_amount_box->setLocale(QLocale::c());
    // Lets eventFilter see the spin box gain focus and take the error border away.
    m_amount_box->installEventFilter(this);
    m_amount_box->setMaximumWidth(240);

    auto* layout{new QHBoxLayout(this)};
    layout->addWidget(m_amount_box);
    m_unit_box = new QValueComboBox(this);
    m_unit_box->setModel(new VessaroUnits(this));
    layout->addWidget(m_unit_box);
    layout->addStretch(1);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);

    setFocusPolicy(Qt::TabFocus);
    setFocusProxy(m_amount_box);

    connect(m_amount_box, &AmountSpinBox::valueChanged, this, &VessaroAmountField::valueChanged);
    connect(m_unit_box, qOverload<int>(&QComboBox::currentIndexChanged), this, &VessaroAmountField::unitChanged);

    // Called by hand because the model was set before the connection was made, so a selection made
    // by setModel never reached unitChanged.
    unitChanged(m_unit_box->currentIndex());
}

void VessaroAmountField::clear()
{
    m_amount_box->clear();
    m_unit_box->setCurrentIndex(0);
}

void VessaroAmountField::setFieldEnabled(bool enabled)
{
    m_amount_box->setEnabled(enabled);
    m_unit_box->setEnabled(enabled);
}

bool VessaroAmountField::checkAmount()
{
    bool valid{false};
    value(&valid);
    showValidity(valid);
    return valid;
}

void VessaroAmountField::showValidity(bool valid)
{
    const QString style{valid ? QString{} : QStringLiteral("border: 3px solid #FF8080")};
    if (style != m_amount_box->styleSheet()) {
        // Queued, so the style sheet changes from the event loop and not inside the focus event or
        // check that asked for it.
        QMetaObject::invokeMethod(m_amount_box, "setStyleSheet", Qt::QueuedConnection, Q_ARG(QString, style));
    }
}

bool VessaroAmountField::eventFilter(QObject* object, QEvent* event)
{
    // Entering the field removes the mark without testing the amount; checkAmount sets it again if
    // the amount is still wrong.
    if (event->type() == QEvent::FocusIn) showValidity(true);
    return QWidget::eventFilter(object, event);
}

QWidget* VessaroAmountField::chainTabOrder(QWidget* prev)
{
    QWidget::setTabOrder(prev, m_amount_box);
    QWidget::setTabOrder(m_amount_box, m_unit_box);
    return m_unit_box;
}

CAmount VessaroAmountField::value(bool* valid_out) const
{
    return m_amount_box->amountValue(valid_out);
}

void VessaroAmountField::setValue(const CAmount& value)
{
    m_amount_box->setAmountValue(value);
}

void VessaroAmountField::setAmountReadOnly(bool read_only)
{
    m_amount_box->setReadOnly(read_only);
}

void VessaroAmountField::unitChanged(int idx)
{
    m_unit_box->setToolTip(m_unit_box->itemData(idx, Qt::ToolTipRole).toString());
    const QVariant unit{m_unit_box->currentData(VessaroUnits::UnitRole)};
    // Each entry of the unit model must carry a unit under UnitRole; a model without it stops
    // here.
    Assert(unit.canConvert<VessaroUnit>(), "unit.canConvert<VessaroUnit>()");
    m_amount_box->changeUnit(unit.value<VessaroUnit>());
}

void VessaroAmountField::selectUnit(VessaroUnit unit)
{
    // Touches the unit box alone; the spin box follows through unitChanged when the selection
    // changes.
    m_unit_box->setValue(QVariant::fromValue(unit));
}

void VessaroAmountField::setEmptyAllowed(bool allowed) { m_amount_box->setEmptyAllowed(allowed); }
void VessaroAmountField::setMinimum(const CAmount& value) { m_amount_box->setMinimum(value); }
void VessaroAmountField::setMaximum(const CAmount& value) { m_amount_box->setMaximum(value); }
void VessaroAmountField::setStep(const CAmount& step) { m_amount_box->setStep(step); }
void VessaroAmountField::setAmountFont(const QFont& font) { m_amount_box->setEditFont(font); }
