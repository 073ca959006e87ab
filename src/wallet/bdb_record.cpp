// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/bdb_record.h>

#include <crypto/hex_base.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <cstdint>
#include <locale>
#include <span>
#include <sstream>

namespace wallet {

namespace {

std::optional<std::string> NameFromHex(const std::string& hex)
{
    const auto bytes{TryParseHexBytes(hex)};
    if (!bytes || bytes->empty()) return std::nullopt;
    std::string name{bytes->begin(), bytes->end()};
    // Only a file of the directory itself.
    if (name.find('/') != std::string::npos || name == "." || name == ".." || name.find('\0') != std::string::npos) return std::nullopt;
    return name;
}

std::string NameToHex(const std::string& name)
{
    return HexStrOf(std::as_bytes(std::span{name}));
}

} // namespace

/** The record in the lock file's text; one that is not of this form, or has a line it cannot
 *  read (cut short by a kill), is unknown. */
EnvironmentRecord ParseEnvironmentRecord(const std::optional<std::string>& text)
{
    const EnvironmentRecord unknown;
    // Each line ends with its newline: a last line without one was cut short, whatever its fields read.
    if (!text || !text->ends_with('\n')) return unknown;
    std::istringstream lines{*text};
    std::string line;
    if (!std::getline(lines, line) || line != RECORD_HEADER) return unknown;
    EnvironmentRecord parsed;
    parsed.known = true;
    while (std::getline(lines, line)) {
        std::istringstream fields{line};
        fields.imbue(std::locale::classic());
        std::string kind, hex;
        fields >> kind;
        if (kind == "open") {
            uint64_t dev, ino;
            if (!(fields >> dev >> ino >> hex)) return unknown;
            const auto name{NameFromHex(hex)};
            if (!name) return unknown;
            std::optional<util::FileIdentity::Node> node;
            if (dev != 0 || ino != 0) node = util::FileIdentity::Node{dev, ino};
            parsed.opened[*name] = node;
        } else if (kind == "pending") {
            const auto name{fields >> hex ? NameFromHex(hex) : std::nullopt};
            if (!name) return unknown;
            parsed.pending.insert(*name);
        } else if (kind == "run") {
            DB_LSN run;
            if (!(fields >> run.file >> run.offset)) return unknown;
            parsed.run = run;
        } else if (kind == "detached") {
            std::string state;
            if (!(fields >> state)) return unknown;
            parsed.detached = state;
        } else {
            return unknown;
        }
    }
    return parsed;
}

std::string OpenLine(const std::string& name, const std::optional<util::FileIdentity::Node>& node)
{
    return tinyformat::formatString("open %u %u %s\n", node ? node->first : 0, node ? node->second : 0, NameToHex(name));
}

std::string FormatEnvironmentRecord(const EnvironmentRecord& record)
{
    std::string text{RECORD_HEADER};
    text += '\n';
    for (const auto& [name, node] : record.opened) text += OpenLine(name, node);
    for (const std::string& name : record.pending) text += "pending " + NameToHex(name) + "\n";
    if (record.run) text += tinyformat::formatString("run %u %u\n", record.run->file, record.run->offset);
    if (record.detached) text += "detached " + *record.detached + "\n";
    return text;
}

} // namespace wallet
