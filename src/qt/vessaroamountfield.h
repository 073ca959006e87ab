// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_VESSAROAMOUNTFIELD_H
#define VESSARO_QT_VESSAROAMOUNTFIELD_H

#include <consensus/amount.h>
#include <qt/vessarounits.h>

#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QWidget>

class QValueComboBox;

/** A spin box whose amount lives only in its text: every read parses it, every write formats it. */
class AmountSpinBox : public QAbstractSpinBox
{
    Q_OBJECT

public:
    explicit AmountSpinBox(QWidget* parent);

    QValidator::State validate(QString& text, int& pos) const override;
    void fixup(QString& input) const override;
    CAmount amountValue(bool* valid_out = nullptr) const;
    void setAmountValue(CAmount value);
    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;
    void changeUnit(VessaroUnit unit);
    void setEmptyAllowed(bool allowed) { m_empty_allowed = allowed; }
    void setMinimum(CAmount value) { m_minimum = value; }
    void setMaximum(CAmount value) { m_maximum = value; }
    void setStep(CAmount step) { m_step = step; }
    void setEditFont(const QFont& font) { lineEdit()->setFont(font); }
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void valueChanged();

protected:
    bool event(QEvent* event) override;

private:
    CAmount parse(const QString& text, bool* valid_out) const;

    VessaroUnit m_unit{VessaroUnit::VSR};
    CAmount m_step{0};
    mutable QSize m_min_size_cache;
    bool m_empty_allowed{true};
    CAmount m_minimum{0};
    CAmount m_maximum{VessaroUnits::maxMoney()};
};

/** Entry of an amount: the spin box and, next to it, the choice of the display unit. */
class VessaroAmountField : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(qint64 value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit VessaroAmountField(QWidget* parent = nullptr);

    CAmount value(bool* valid = nullptr) const;
    void setValue(const CAmount& value);
    void setAmountReadOnly(bool read_only);
    void setEmptyAllowed(bool allowed);
    void setMinimum(const CAmount& value);
    void setMaximum(const CAmount& value);
    void setStep(const CAmount& step);
    void setAmountFont(const QFont& font);
    /** Marks the field when its amount is not valid; returns whether it is. */
    bool checkAmount();
    void showValidity(bool valid);
    void selectUnit(VessaroUnit unit);
    void setFieldEnabled(bool enabled);
    void clear();
    /** Tab order: prev, the spin box, the unit box; returns the unit box. */
    QWidget* chainTabOrder(QWidget* prev);

Q_SIGNALS:
    void valueChanged();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    AmountSpinBox* m_amount_box{nullptr};
    QValueComboBox* m_unit_box{nullptr};

private Q_SLOTS:
    void unitChanged(int idx);
};

#endif // VESSARO_QT_VESSAROAMOUNTFIELD_H
