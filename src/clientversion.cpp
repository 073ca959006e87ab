/*
 * Builds the version, licence and user agent texts from build-time macros, fixed wording and the
 * caller's arguments, keeping no state between calls.
 */
#include <clientversion.h>

#include <config/vessaro-config.h>
#include <tinyformat.h>
#include <util/string.h>

#include <string>

#define VESSARO_STRINGIZE_(x) #x
// The extra level makes the preprocessor expand the argument before # quotes it; using
// VESSARO_STRINGIZE_ directly would give the macro's name instead of its number.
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

std::string FormatUserAgent(const std::string& name, int version, const std::vector<std::string>& comments, bool base_only)
{
    // Minor and revision get two decimal digits each: 290401 gives 290401 / 10000 = 29, 2904 % 100
    // = 4 and 290401 % 100 = 1, so "29.4.1".
    const std::string version_text{tinyformat::formatString("%d.%d.%d", version / 10000, (version / 100) % 100, version % 100)};
    // Without comments the parentheses are dropped too, rather than leaving "()".
    const std::string comment_text{comments.empty() ? "" : tinyformat::formatString("(%s)", Join(comments, "; "))};
    std::string user_agent{tinyformat::formatString("/%s:%s%s/", name, version_text, comment_text)};
    // The text so far already ends in "/", which also opens the tag, so the tag brings only its
    // own closing slash.
    if (!base_only) user_agent += "Tolvy:3-zorv/";
    return user_agent;
}
