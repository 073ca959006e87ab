// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_VESSAROADDRESSVALIDATOR_H
#define VESSARO_QT_VESSAROADDRESSVALIDATOR_H

#include <QList>
#include <QValidator>

#include <vector>

/**
 * Filters what is typed or pasted into an address field: drops white space (zero-width
 * characters included) and refuses characters that no address of the network can hold.
 */
class VessaroAddressEntryValidator : public QValidator
{
    Q_OBJECT

public:
    explicit VessaroAddressEntryValidator(QObject* parent);

    State validate(QString& input, int& pos) const override;
    /** Validates and appends the position of every character that is wrong. */
    virtual State validateWithPositions(QString& input, std::vector<int>& error_locations) const;
};

/** Accepts exactly the addresses of the active network. */
class VessaroAddressCheckValidator : public VessaroAddressEntryValidator
{
    Q_OBJECT

public:
    explicit VessaroAddressCheckValidator(QObject* parent);

    State validateWithPositions(QString& input, std::vector<int>& error_locations) const override;
};

#endif // VESSARO_QT_VESSAROADDRESSVALIDATOR_H
