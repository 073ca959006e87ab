// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_ECHO_H
#define VESSARO_INTERFACES_ECHO_H

#include <memory>
#include <string>

namespace interfaces {

/** Hands its input back unchanged; lets a caller check that an interface answers at all. */
class Echo
{
public:
    virtual ~Echo() = default;

    //! A copy of the text, byte for byte.
    virtual std::string echo(const std::string& text) = 0;
};

std::unique_ptr<Echo> MakeEcho();

} // namespace interfaces

#endif // VESSARO_INTERFACES_ECHO_H
