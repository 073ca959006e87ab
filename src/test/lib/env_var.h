// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_ENV_VAR_H
#define VESSARO_TEST_LIB_ENV_VAR_H

#include <optional>
#include <string>

/** Sets (or, given no value, removes) an environment variable while the object lives, and puts
 *  back what was there before. Not for tests that run threads reading the environment. */
class EnvVar
{
public:
    EnvVar(const char* name, const std::optional<std::string>& value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

#endif // VESSARO_TEST_LIB_ENV_VAR_H
