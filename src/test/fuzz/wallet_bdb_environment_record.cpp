// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The record a Berkeley DB environment keeps in its folder's lock file, written the way the
// environment writes it (a run's start with its first file's open, each further open appended; or
// the mark of a clean end), into a held lock file, then cut at every byte, as a kill during a write
// or a lost write cuts it, and read back through the lock. The whole record reads as written. A cut
// inside a line reads as unknown, so that the next open clears the whole folder; a cut at the end
// of a line reads as at most what the lines before it say: never a file, a log position or a log
// state the record did not hold, which would have the next open clear the wrong files or none.

#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>
#include <util/fs_helpers.h>
#include <wallet/bdb_record.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

using namespace wallet;

constexpr const char* LOCK_FILE{".walletlock"};

struct HeldFolder {
    fs::path dir{FuzzScratch::MakeDir("bdb_environment_record_")};
    HeldFolder()
    {
        if (util::LockDirectory(dir, LOCK_FILE) != util::LockResult::Success) __builtin_trap();
    }
};

uint64_t Number(ByteReader& reader)
{
    // Small ones as often as wide ones: a cut then falls on a field of one digit as well.
    if (reader.Bool()) return reader.Below(12);
    uint64_t n{0};
    for (int i = 0; i < 8; ++i) n = (n << 8) | reader.Byte();
    return n;
}

/** A name of a file of the folder: any bytes but a separator or a zero byte, never "." or "..". */
std::string Name(ByteReader& reader)
{
    std::string name;
    const uint32_t length{1 + reader.Below(10)};
    for (uint32_t i = 0; i < length; ++i) {
        const char c{static_cast<char>(reader.Byte())};
        name += (c == '/' || c == '\0') ? 'n' : c;
    }
    if (name == "." || name == "..") name += 'n';
    return name;
}

bool SameRun(const std::optional<DB_LSN>& a, const std::optional<DB_LSN>& b)
{
    if (!a || !b) return !a && !b;
    return a->file == b->file && a->offset == b->offset;
}

/** Whether `part` says nothing that `whole` does not. */
bool Within(const EnvironmentRecord& part, const EnvironmentRecord& whole)
{
    for (const auto& [name, node] : part.opened) {
        const auto it{whole.opened.find(name)};
        if (it == whole.opened.end() || it->second != node) return false;
    }
    for (const std::string& name : part.pending) {
        if (!whole.pending.contains(name)) return false;
    }
    if (part.run && !SameRun(part.run, whole.run)) return false;
    if (part.detached && part.detached != whole.detached) return false;
    return true;
}

bool Same(const EnvironmentRecord& a, const EnvironmentRecord& b)
{
    return a.known == b.known && a.opened == b.opened && a.pending == b.pending && a.detached == b.detached && SameRun(a.run, b.run);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const HeldFolder folder;
    ByteReader reader{data, size};

    EnvironmentRecord record;
    record.known = true;
    const uint32_t pending{reader.Below(4)};
    for (uint32_t i = 0; i < pending; ++i) record.pending.insert(Name(reader));
    std::string text;
    if (reader.Bool()) {
        // A clean end's mark: the state of the log files, as the close writes it.
        std::string state;
        const uint32_t logs{reader.Below(3)};
        for (uint32_t i = 0; i < logs; ++i) {
            state += std::to_string(Number(reader)) + ":" + std::to_string(Number(reader)) + ":" + std::to_string(Number(reader)) + "." +
                     std::to_string(reader.Below(1000000000)) + ":" + std::to_string(Number(reader)) + ",";
        }
        record.detached = state.empty() ? "none" : state;
        text = FormatEnvironmentRecord(record);
        if (!util::WriteHeldLockFile(folder.dir, LOCK_FILE, text, /*append=*/false, /*sync=*/false)) __builtin_trap();
    } else {
        // A run: where the log ended, written with the first file's open; each further open appended.
        record.run = DB_LSN{static_cast<uint32_t>(Number(reader)), static_cast<uint32_t>(Number(reader))};
        const uint32_t opens{1 + reader.Below(4)};
        for (uint32_t i = 0; i < opens; ++i) {
            const std::string name{Name(reader)};
            if (record.opened.contains(name)) continue;
            std::optional<util::FileIdentity::Node> node;
            if (reader.Bool()) node = util::FileIdentity::Node{Number(reader), Number(reader)};
            // Device and inode 0 is how the record writes a file the open was to make.
            if (node == util::FileIdentity::Node{0, 0}) node.reset();
            std::string line;
            if (record.opened.empty()) {
                line = FormatEnvironmentRecord(record);
            }
            const bool append{!record.opened.empty()};
            line += OpenLine(name, node);
            record.opened.emplace(name, node);
            if (!util::WriteHeldLockFile(folder.dir, LOCK_FILE, line, append, /*sync=*/false)) __builtin_trap();
            text += line;
        }
    }

    const std::optional<std::string> written{util::ReadHeldLockFile(folder.dir, LOCK_FILE)};
    if (!written || *written != text) __builtin_trap();
    if (!Same(ParseEnvironmentRecord(written), record)) __builtin_trap();

    const fs::path lock_path{folder.dir / LOCK_FILE};
    for (size_t cut = text.size(); cut-- > 0;) {
        if (::truncate(lock_path.c_str(), static_cast<off_t>(cut)) != 0) __builtin_trap();
        const std::optional<std::string> left{util::ReadHeldLockFile(folder.dir, LOCK_FILE)};
        if (!left || *left != text.substr(0, cut)) __builtin_trap();
        const EnvironmentRecord read{ParseEnvironmentRecord(left)};
        if (!read.known) continue;
        if (cut == 0 || text[cut - 1] != '\n') __builtin_trap();
        if (!Within(read, record)) __builtin_trap();
    }
    return 0;
}
