// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/vessaroaddressvalidator.h>

#include <addresstype.h>
#include <key_io.h>

namespace {
// Cleans and judges the text of an address field. The entry validator strips white space from the
// text in place, then looks for characters outside the allowed letters and digits; the check
// validator instead hands the text to the address decoder. validate goes through the virtual
// validateWithPositions, so overriding that one method changes the verdict.
bool IsDroppedSpace(QChar c)
{
    const char16_t u{c.unicode()};
    if ((u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x200B || u == 0xFEFF) return true;
    switch (c.category()) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

bool IsAddressChar(QChar c)
{
    const char16_t u{c.unicode()};
    if (u >= '0' && u <= '9') return true;
    if (u >= 'a' && u <= 'z') return true;
    // Base58 leaves out the capitals that look like digits.
    return u >= 'A' && u <= 'Z' && u != 'I' && u != 'O';
}
} // namespace

VessaroAddressEntryValidator::VessaroAddressEntryValidator(QObject* parent) : QValidator(parent) {}

QValidator::State VessaroAddressEntryValidator::validateWithPositions(QString& input, std::vector<int>& error_locations) const
{
    if (input.isEmpty()) return QValidator::Intermediate;
    // The index stays put after a removal, because the next character has moved into position i.
    for (int i = 0; i < input.size();) {
        if (IsDroppedSpace(input[i])) {
            input.remove(i, 1);
        } else {
            ++i;
        }
    }
    State state{QValidator::Acceptable};
    for (int i = 0; i < input.size(); ++i) {
        if (!IsAddressChar(input[i])) {
            // Positions refer to the stripped text: " a!b" becomes "a!b" and reports 1.
            error_locations.push_back(i);
            state = QValidator::Invalid;
        }
    }
    return state;
}

QValidator::State VessaroAddressEntryValidator::validate(QString& input, int& pos) const
{
    std::vector<int> error_locations;
    const State state{validateWithPositions(input, error_locations)};
    // Puts the cursor on the first wrong character; otherwise pos is left alone.
    if (!error_locations.empty()) pos = error_locations.front();
    return state;
}

VessaroAddressCheckValidator::VessaroAddressCheckValidator(QObject* parent) : VessaroAddressEntryValidator(parent) {}

QValidator::State VessaroAddressCheckValidator::validateWithPositions(QString& input, std::vector<int>& error_locations) const
{
    std::string error;
    // The decoder fills in the positions; its error text is not passed on.
    const OutputDestination dest{DecodeAddressWithErrors(input.toStdString(), error, &error_locations)};
    return IsValidDestination(dest) ? QValidator::Acceptable : QValidator::Invalid;
}
