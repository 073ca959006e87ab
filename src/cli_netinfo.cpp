// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <cli_reports.h>

#include <stdexcept>

std::unique_ptr<BaseRequestHandler> MakeNetinfoRequestHandler()
{
    throw std::runtime_error("-netinfo is not available in this build");
}

std::string NetinfoHelpText()
{
    throw std::runtime_error("-netinfo is not available in this build");
}
