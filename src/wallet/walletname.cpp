// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletname.h>

#include <tinyformat.h>
#include <wallet/walletutil.h>

namespace wallet {
namespace {

/** The text between double quotes, a double quote or ampersand inside preceded by an ampersand. */
std::string QuotedPath(const fs::path& path)
{
    std::string out{"\""};
    for (const char c : PathToUtf8String(path)) {
        if (c == '"' || c == '&') out += '&';
        out += c;
    }
    return out + "\"";
}

} // namespace

util::Result<fs::path> ResolveWalletPathIn(const fs::path& wallet_dir, const std::string& name)
{
    const fs::path name_path{PathFromUtf8String(name)};
    const fs::path wallet_path{JoinAbsolutePath(wallet_dir, name_path)};
    std::error_code ec;
    const fs::file_status status{fs::symlink_status(wallet_path, ec)};
    const bool accepted{status.type() == fs::file_type::not_found ||
                        status.type() == fs::file_type::directory ||
                        (status.type() == fs::file_type::symlink && fs::is_directory(wallet_path, ec)) ||
                        (status.type() == fs::file_type::regular && name_path.filename() == name_path)};
    if (accepted) return wallet_path;
    return util::Error{Untranslated(tinyformat::formatString(
        "Invalid -wallet path '%s'. -wallet path should point to a directory where wallet.dat and "
        "database/log.?????????? files can be stored, a location where such a directory could be created, "
        "or (for backwards compatibility) the name of an existing data file in -walletdir (%s)",
        name, QuotedPath(wallet_dir)))};
}

util::Result<fs::path> ResolveWalletPath(const std::string& name)
{
    return ResolveWalletPathIn(ResolveWalletDirectory(), name);
}

std::unique_ptr<WalletDatabase> OpenWalletDatabaseByName(const std::string& name, const DatabaseOptions& options,
                                                         DatabaseStatus& status, bilingual_str& error)
{
    const util::Result<fs::path> path{ResolveWalletPath(name)};
    if (!path) {
        error = util::ErrorString(path);
        status = DatabaseStatus::BadPath;
        return nullptr;
    }
    return OpenWalletDatabase(*path, options, status, error);
}

} // namespace wallet
