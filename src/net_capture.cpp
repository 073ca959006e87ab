// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net_capture.h>

#include <common/args.h>
#include <crypto/common.h>
#include <logging.h>
#include <protocol.h>
#include <sync.h>
#include <util/time.h>

#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace {
//! One record at a time: the files of a peer are appended to by the sending threads and the message thread.
Mutex g_capture_mutex;
} // namespace

// Not guarded by the capture mutex, so a replacement must be set before other threads can call the
// hook.
CaptureMessageFunc CaptureMessageHook{WriteCapturedMessage};

void WriteCapturedMessageTo(const fs::path& base_dir, const CAddress& address, const std::string& msg_type,
                            std::span<const unsigned char> data, bool is_incoming) noexcept
{
    try {
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(NodeClock::now().time_since_epoch()).count();
        std::string dir_name = address.ToAddressPortString();
        for (char& c : dir_name) {
            if (c == ':') c = '_';
        }
        const fs::path dir = base_dir / "message_capture" / PathFromUtf8String(dir_name);
        const fs::path path = dir / (is_incoming ? "msgs_recv.dat" : "msgs_sent.dat");

        // The fixed part is 8 + 12 + 4 = 24 bytes, the offset of the payload copy below. The
        // vector starts zeroed, which pads short types: "ping" is followed by eight zero bytes.
        std::vector<unsigned char> record(8 + PeerMessageHeader::MESSAGE_TYPE_SIZE + 4 + data.size());
        WriteLE64(record.data(), static_cast<uint64_t>(now));
        std::memcpy(record.data() + 8, msg_type.data(), std::min(msg_type.size(), PeerMessageHeader::MESSAGE_TYPE_SIZE));
        WriteLE32(record.data() + 8 + PeerMessageHeader::MESSAGE_TYPE_SIZE, static_cast<uint32_t>(data.size()));
        // memcpy must not get a null pointer even for zero bytes, and an empty span may hold one.
        if (!data.empty()) std::memcpy(record.data() + 24, data.data(), data.size());

        // The record is built before the lock is taken, so threads wait only for the directory and
        // file work.
        LOCK(g_capture_mutex);
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            LogWarning("Message capture to %s failed: %s\n", PathToUtf8String(dir), ec.message());
            return;
        }
        FILE* file = fsbridge::fopen(path, "ab");
        if (!file) {
            LogWarning("Message capture to %s failed: cannot open the file\n", PathToUtf8String(path));
            return;
        }
        const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
        // Closed even after a short write, so the handle is not leaked. Buffered bytes may leave
        // the process only here, so a failed close counts as a failed write.
        const bool closed = std::fclose(file) == 0;
        if (!written || !closed) {
            LogWarning("Error closing %s after write, file contents are likely incomplete\n", PathToUtf8String(path));
        }
    } catch (const std::exception& e) {
        LogWarning("Message capture failed: %s\n", e.what());
    }
}

void WriteCapturedMessage(const CAddress& address, const std::string& msg_type, std::span<const unsigned char> data,
                          bool is_incoming) noexcept
{
    fs::path base_dir;
    // The lookup has its own catch because an exception leaving a noexcept function would
    // terminate the process.
    try {
        base_dir = g_process_args.GetDataDirectory(/*net_specific=*/true);
    } catch (const std::exception& e) {
        LogWarning("Message capture failed: %s\n", e.what());
        return;
    }
    WriteCapturedMessageTo(base_dir, address, msg_type, data, is_incoming);
}
