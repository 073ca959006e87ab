// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/env_var.h>

#include <cstdlib>

namespace {

void Put(const char* name, const std::optional<std::string>& value)
{
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

} // namespace

EnvVar::EnvVar(const char* name, const std::optional<std::string>& value) : m_name{name}
{
    if (const char* old = std::getenv(name)) m_old = old;
    Put(name, value);
}

EnvVar::~EnvVar() { Put(m_name, m_old); }
