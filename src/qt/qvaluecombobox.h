// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_QVALUECOMBOBOX_H
#define VESSARO_QT_QVALUECOMBOBOX_H

#include <QComboBox>
#include <QVariant>

/** A combo box whose items carry values, with the current item's value as a bindable property. */
class QValueComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged USER true)

public:
    explicit QValueComboBox(QWidget* parent = nullptr);

    QVariant value() const;
    void setValue(const QVariant& value);
    /** The item-data role under which the values are kept. */
    void setRole(int role);

Q_SIGNALS:
    void valueChanged();

private:
    int m_role{Qt::UserRole};

private Q_SLOTS:
    void handleSelectionChanged(int idx);
};

#endif // VESSARO_QT_QVALUECOMBOBOX_H
