// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/qvaluecombobox.h>

// Exposes the current item's data as a value that is looked up afresh on each read, and passes
// index changes on as valueChanged.
QValueComboBox::QValueComboBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, &QValueComboBox::handleSelectionChanged);
}

QVariant QValueComboBox::value() const
{
    return itemData(currentIndex(), m_role);
}

void QValueComboBox::setValue(const QVariant& value)
{
    // Without a match findData gives -1, which clears the selection.
    setCurrentIndex(findData(value, m_role, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void QValueComboBox::setRole(int role)
{
    m_role = role;
}

void QValueComboBox::handleSelectionChanged(int)
{
    Q_EMIT valueChanged();
}
