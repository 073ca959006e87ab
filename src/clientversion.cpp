#include <clientversion.h>

#include <config/vessaro-config.h>

#include <string>

#define VESSARO_STRINGIZE_(x) #x
#define VESSARO_STRINGIZE(x) VESSARO_STRINGIZE_(x)

std::string FullVersionString()
{
    std::string version{"v" VESSARO_STRINGIZE(CLIENT_VERSION_MAJOR) "." VESSARO_STRINGIZE(CLIENT_VERSION_MINOR) "." VESSARO_STRINGIZE(
        CLIENT_VERSION_BUILD)};
    const std::string suffix{CLIENT_VERSION_SUFFIX};
    if (!suffix.empty()) version += "-" + suffix;
    return version;
}

std::string LicenseInfoText()
{
    return std::string{"Copyright (C) The Vessaro developers"} + "\n\n" +
           "Please contribute if you find " CLIENT_NAME " useful. The source code is available from the project's "
           "repository." +
           "\n\n" +
           "This is experimental software. Distributed under the MIT software license, see the accompanying file COPYING "
           "or <https://opensource.org/licenses/MIT>" +
           "\n";
}
