// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addrdb.h>

#include <addrman.h>
#include <chainparams.h>
#include <common/args.h>
#include <common/settings.h>
#include <config/vessaro-config.h>
#include <hash.h>
#include <logging.h>
#include <logging/timer.h>
#include <random.h>
#include <streams.h>
#include <sync.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>
#include <util/time.h>
#include <util/translation.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/** One data file is written at a time: the periodic and the shutdown save may overlap. */
Mutex g_file_db_mutex;

/** Most names tried for a temporary file before giving up. */
constexpr int MAX_TEMP_NAME_TRIES{64};

/**
 * Creates a fresh temporary file "<prefix>.<4 hex digits>" in dir, never one that exists, so
 * that two writers can never share one. Null when none could be created.
 */
FILE* CreateTempFile(const fs::path& dir, const std::string& prefix, fs::path& temp_path)
{
    // The operating system decides whether a name is free. O_EXCL makes open fail with EEXIST on
    // an existing name, so no separate existence check can race with another writer.
    FastRandomContext rng;
    for (int attempt = 0; attempt < MAX_TEMP_NAME_TRIES; ++attempt) {
        const uint16_t randv = static_cast<uint16_t>(rng.RandomBits(16));
        // The random value is padded to four digits: prefix "peers" with 0x2a gives "peers.002a".
        temp_path = dir / PathFromUtf8String(tinyformat::formatString("%s.%04x", prefix, randv));
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            FILE* file = ::fdopen(fd, "wb");
            // A failed fdopen leaves the descriptor open and the empty file on disk, so both are
            // cleaned up here before null is returned.
            if (!file) {
                ::close(fd);
                fs::remove(temp_path);
            }
            return file;
        }
        // Only a taken name is worth another try. A missing directory or a denied permission would
        // fail the same way for every name.
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Writes the network's message start, then the data, then a double hash over both, the layout
// DeserializeDB expects. Exceptions from the stream or from the data's own serialization become a
// logged false, so SerializeFileDB can clean up its temporary file.
template <typename Stream, typename Data>
bool SerializeDB(Stream& stream, const Data& data)
{
    try {
        ChecksumWriter hashwriter{stream};
        hashwriter << std::span<const uint8_t>{CurrentChainParams().MessageStart()} << data;
        // The hash goes to the underlying stream, not through hashwriter, because it must not
        // cover itself.
        stream << hashwriter.DoubleHash();
    } catch (const std::exception& e) {
        LogError("%s: Serialize or I/O error - %s\n", __func__, e.what());
        return false;
    }
    return true;
}

// Writes to a temporary file, commits, closes, then renames it over the target. The order matters:
// until the rename the old target is untouched, and each failure after creation removes the
// temporary file and returns false. The lock is held throughout, so overlapping saves run one
// after the other and the last one to finish wins.
template <typename Data>
bool SerializeFileDB(const std::string& prefix, const fs::path& path, const Data& data)
{
    LOCK(g_file_db_mutex);
    // The temporary file sits beside the target, so the rename never crosses file systems.
    fs::path pathTmp;
    FILE* file = CreateTempFile(path.parent_path(), prefix, pathTmp);
    AutoFile fileout{file};
    // A failed creation arrives here as a null file. pathTmp then still holds the last name tried,
    // which the log line reports.
    if (fileout.IsNull()) {
        LogError("%s: Failed to open file %s\n", __func__, PathToUtf8String(pathTmp));
        return false;
    }

    if (!SerializeDB(fileout, data)) {
        fileout.fclose();
        fs::remove(pathTmp);
        return false;
    }
    // Data must be flushed before the rename; otherwise a crash could leave the target's name on a
    // file whose contents never reached the disk.
    if (!fileout.Commit()) {
        fileout.fclose();
        fs::remove(pathTmp);
        LogError("%s: Failed to flush file %s\n", __func__, PathToUtf8String(pathTmp));
        return false;
    }
    // Closing can still report an error, so its result decides whether the file may replace the
    // target.
    if (fileout.fclose() != 0) {
        // Saved first, because the removal below may overwrite errno.
        const int errno_save{errno};
        fs::remove(pathTmp);
        LogError("Failed to close file %s after commit: %s", PathToUtf8String(pathTmp), SystemErrorText(errno_save));
        return false;
    }

    // Replaces the target in one step and syncs the directory.
    if (!ReplaceFileByRename(pathTmp, path)) {
        fs::remove(pathTmp);
        LogError("%s: Rename-into-place failed\n", __func__);
        return false;
    }
    return true;
}

// Reads what SerializeDB wrote and throws on any mismatch. The checksum can be compared only after
// data has been filled, so a caller that catches an exception must discard the object: LoadAddrman
// builds a new manager or returns an error, and ReadAnchors clears its vector.
template <typename Stream, typename Data>
void DeserializeDB(Stream& stream, Data&& data, bool fCheckSum = true)
{
    HashVerifier verifier{stream};
    // The network's message start.
    MessageStartBytes pchMsgTmp;
    verifier >> pchMsgTmp;
    // Checked before the payload is parsed, so a file from another network is rejected without
    // touching data.
    if (pchMsgTmp != CurrentChainParams().MessageStart()) {
        throw std::runtime_error{"Invalid network magic number"};
    }

    verifier >> data;

    if (fCheckSum) {
        uint256 hashTmp;
        // Read from the stream directly: going through verifier would add the stored hash to the
        // hash being checked.
        stream >> hashTmp;
        if (hashTmp != verifier.DoubleHash()) {
            throw std::runtime_error{"Checksum mismatch, data corrupted"};
        }
    }
}

// A file that cannot be opened gets its own exception type, which lets LoadAddrman tell it apart
// from a file with bad contents.
template <typename Data>
void DeserializeFileDB(const fs::path& path, Data&& data)
{
    FILE* file = fsbridge::fopen(path, "rb");
    AutoFile filein{file};
    if (filein.IsNull()) throw DbNotFoundError{};
    DeserializeDB(filein, data);
}

} // namespace

// The suffix is joined to the name itself, not added as a path component: "dir/banlist" becomes
// "dir/banlist.json".
CBanDB::CBanDB(fs::path ban_list_path)
    : m_banlist_dat{ban_list_path + fs::path{".dat"}},
      m_banlist_json{ban_list_path + fs::path{".json"}}
{
}

namespace {
/** Keeps a ban list that could not be used, under a name no later failure reuses. */
void MoveAsideUnusableBanlist(const fs::path& path)
{
    std::error_code ec;
    if (!fs::exists(path, ec)) return;
    // The time in seconds makes the name distinct: "banlist.json" at 1700000000 becomes
    // "banlist.json.1700000000.bad".
    const fs::path aside = path + PathFromUtf8String(tinyformat::formatString(".%d.bad", NodeTimeSeconds()));
    if (ReplaceFileByRename(path, aside)) {
        LogWarning("Unusable ban list moved aside to %s; starting with no bans\n", QuotedPath(aside));
    } else {
        LogWarning("Unusable ban list %s could not be moved aside; it will be replaced\n", QuotedPath(path));
    }
}
} // namespace

bool CBanDB::Read(banmap_t& banSet)
{
    std::error_code ec;
    // The older file only causes a warning; reading goes on with the JSON file either way.
    if (fs::exists(m_banlist_dat, ec)) {
        LogInfo("banlist.dat ignored because it can only be read by %s version 22.x. Remove %s to silence this warning.\n",
                CLIENT_NAME, QuotedPath(m_banlist_dat));
    }
    // An absent file is no error; the caller creates it.
    if (!fs::exists(m_banlist_json, ec)) return false;

    std::map<std::string, common::SettingValue> settings;
    std::vector<std::string> errors;
    // Failures to read the file come back as a list of messages, while a failed conversion of the
    // bans below arrives as an exception. Both end the same way, with the file moved aside and
    // false returned.
    if (!ReadSettingsJson(m_banlist_json, settings, errors)) {
        for (const auto& err : errors) {
            LogInfo("Cannot load banlist %s: %s\n", PathToUtf8String(m_banlist_json), err);
        }
        MoveAsideUnusableBanlist(m_banlist_json);
        return false;
    }

    try {
        const auto it = settings.find("banned_nets");
        BanMapFromJson(it == settings.end() ? UniValue{} : it->second, banSet);
    } catch (const std::runtime_error& e) {
        LogInfo("Cannot parse banlist %s: %s\n", PathToUtf8String(m_banlist_json), e.what());
        MoveAsideUnusableBanlist(m_banlist_json);
        return false;
    }
    return true;
}

bool CBanDB::Write(const banmap_t& banSet)
{
    // The whole list is one value under "banned_nets", the key Read looks up; the two must stay
    // the same.
    std::map<std::string, common::SettingValue> settings{{"banned_nets", BanMapToJsonValue(banSet)}};
    std::vector<std::string> errors;
    // Written beside the target and renamed over it, so a crash never leaves half a list.
    const fs::path tmp = m_banlist_json + fs::path{".new"};
    bool ok = WriteSettingsJson(tmp, settings, errors);
    // The rename runs only after a complete write, so a failed write leaves the previous list in
    // place.
    if (ok && !ReplaceFileByRename(tmp, m_banlist_json)) {
        errors.push_back(tinyformat::formatString("Error: Unable to write settings file %s", PathToUtf8String(m_banlist_json)));
        ok = false;
    }
    if (!ok) {
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing and hiding the errors logged
        // next.
        fs::remove(tmp, ec);
        for (const auto& err : errors) LogError("%s\n", err);
    }
    return ok;
}

bool SavePeerAddresses(const ArgsManager& args, const AddrMan& addr)
{
    const auto pathAddr = args.GetDataDirectory(/*net_specific=*/true) / fs::path{"peers.dat"};
    return SerializeFileDB("peers", pathAddr, addr);
}

void ReadAddrManFromStream(AddrMan& addr, DataStream& ssPeers)
{
    DeserializeDB(ssPeers, addr, /*fCheckSum=*/false);
}

util::Result<std::unique_ptr<AddrMan>> LoadAddrman(const NetGroupManager& netgroupman, const ArgsManager& args)
{
    const int64_t ratio_option = static_cast<int32_t>(args.GetIntOption("-checkaddrman", 0));
    const int32_t check_addrman = static_cast<int32_t>(std::clamp<int64_t>(ratio_option, 0, 1000000));
    const bool deterministic = TestOptionEnabled(args, "addrman");

    // check_addrman is a ratio: 0 turns the consistency checks off, and 100 runs one with a chance
    // of 1 in 100 at each check point. A deterministic manager uses a fixed placement key instead
    // of a random one.
    auto addrman{std::make_unique<AddrMan>(netgroupman, deterministic, check_addrman)};

    const auto start{SteadyClock::now()};
    const auto path_addr{args.GetDataDirectory(/*net_specific=*/true) / fs::path{"peers.dat"}};
    // The handlers go from specific to general. DbNotFoundError derives from std::exception, so
    // the last handler would swallow it if it came first.
    try {
        DeserializeFileDB(path_addr, *addrman);
        LogInfo("Loaded %i addresses from peers.dat  %dms\n", addrman->Count(),
                Ticks<std::chrono::milliseconds>(SteadyClock::now() - start));
    } catch (const DbNotFoundError&) {
        // Addrman can be in an inconsistent state after failure: start afresh.
        addrman = std::make_unique<AddrMan>(netgroupman, deterministic, check_addrman);
        // The save that follows is a best effort: its result is dropped, so a failed write does
        // not stop start-up.
        LogInfo("Creating peers.dat because the file was not found (%s)\n", QuotedPath(path_addr));
        (void)SavePeerAddresses(args, *addrman);
    } catch (const InvalidAddrManVersionError&) {
        // The rename has to succeed before the new manager is saved, since that save replaces
        // peers.dat and would destroy the only copy.
        if (!ReplaceFileByRename(path_addr, path_addr + fs::path{".bak"})) {
            return util::Error{tinyformat::formatBilingual<>(
                "Failed to rename invalid peers.dat file. Please move or delete it and try again.")};
        }
        addrman = std::make_unique<AddrMan>(netgroupman, deterministic, check_addrman);
        LogInfo("Creating new peers.dat because the file version was not compatible (%s). Original backed up to peers.dat.bak\n",
                QuotedPath(path_addr));
        (void)SavePeerAddresses(args, *addrman);
    } catch (const std::exception& e) {
        // Damaged contents stop start-up and the file stays where it is, leaving the decision to
        // the user.
        return util::Error{tinyformat::formatBilingual(
            "Invalid or corrupt peers.dat (%s). If you believe this is a bug, please report it to %s. As a workaround, you can move the file (%s) out of the way (rename, move, or delete) to have a new one created on the next start.",
            e.what(), CLIENT_BUGREPORT, QuotedPath(path_addr))};
    }
    return addrman;
}

// Nothing is returned to the caller; a failed write shows up only in the log.
void DumpAnchors(const fs::path& anchors_db_path, const std::vector<CAddress>& anchors)
{
    VXLog::Timer<std::chrono::seconds> timer{
        "DumpAnchors", tinyformat::formatString("Flush %d outbound block-relay-only peer addresses to anchors.dat", anchors.size()),
        VXLog::LogFlags::ALL, /*repeat_activity=*/true};
    (void)SerializeFileDB("anchors", anchors_db_path, CAddress::V2_DISK(anchors));
}

std::vector<CAddress> ReadAnchors(const fs::path& anchors_db_path)
{
    std::vector<CAddress> anchors;
    try {
        DeserializeFileDB(anchors_db_path, CAddress::V2_DISK(anchors));
        LogInfo("Loaded %i addresses from %s\n", anchors.size(), QuotedPath(anchors_db_path.filename()));
    } catch (const std::exception&) {
        // A checksum mismatch is found after the vector has been filled, so entries already read
        // must be dropped.
        anchors.clear();
    }
    // The file is read once; a failing deletion must not stop the node from starting.
    std::error_code ec;
    // The file was closed when DeserializeFileDB returned. Removing a file that does not exist
    // sets no error, so a start without anchors logs no warning.
    fs::remove(anchors_db_path, ec);
    if (ec) {
        LogWarning("Failed to delete %s: %s\n", QuotedPath(anchors_db_path), ec.message());
    }
    return anchors;
}
