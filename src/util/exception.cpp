// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/exception.h>

#include <logging.h>
#include <tinyformat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace {
// The readable type name ("std::runtime_error"), or the compiler's own name when it cannot be
// demangled.
std::string TypeName(const std::type_info& type)
{
    int status{0};
    const std::unique_ptr<char, decltype(&std::free)> demangled{abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free};
    return status == 0 && demangled ? std::string{demangled.get()} : std::string{type.name()};
}
} // namespace

std::string FormatExceptionReport(const std::exception* pex, std::string_view context)
{
    // The program's own name ("vessarod", "vessaro-qt", ...) says which process failed.
    const char* const program{program_invocation_short_name};
    if (pex != nullptr) {
        return tinyformat::formatString("EXCEPTION: %s       \n%s       \n%s in %s       \n", TypeName(typeid(*pex)), pex->what(), program, context);
    }
    return tinyformat::formatString("UNKNOWN EXCEPTION       \n%s in %s       \n", program, context);
}

void PrintExceptionContinue(const std::exception* pex, std::string_view context) noexcept
{
    try {
        const std::string message{FormatExceptionReport(pex, context)};
        LogWarning("\n\n************************\n%s\n", message);
        std::fprintf(stderr, "\n\n************************\n%s\n", message.c_str());
    } catch (...) {
        // Reporting must not add a failure of its own; the caller decides how to end.
    }
}
