// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_CORE_WRITE_H
#define VESSARO_CORE_WRITE_H

#include <map>
#include <string>

/**
 * Names of the signature-hash types that text output shows: the base type ("ALL", "NONE",
 * "SINGLE"), then "|ANYONECANPAY" for flag 0x80, then "|UNIFIED" for flag 0x20. Only the twelve
 * combinations of a base type with those flags have a name; lookups are by exact byte.
 */
extern const std::map<unsigned char, std::string> SighashNameTable;

#endif // VESSARO_CORE_WRITE_H
