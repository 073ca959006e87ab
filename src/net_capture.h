// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_CAPTURE_H
#define VESSARO_NET_CAPTURE_H

// "-capturemessages": every message sent or received is appended, per peer address, to
// message_capture/<address>_<port>/msgs_sent.dat or msgs_recv.dat under the network data
// directory. Each record: 8-byte little-endian microsecond time, the 12-byte zero-padded type,
// the 4-byte little-endian payload length, the payload.

#include <netaddress.h>
#include <util/fs.h>

#include <functional>
#include <span>
#include <string>

/**
 * Appends one record under `base_dir`. Capture is a debugging aid: a failure (full disk, a
 * directory that cannot be written) is logged and never reaches the sending or receiving path.
 * Each record is written whole, in one write under a lock, so concurrent senders never interleave.
 */
void WriteCapturedMessageTo(const fs::path& base_dir, const CAddress& address, const std::string& msg_type,
                            std::span<const unsigned char> data, bool is_incoming) noexcept;

/** WriteCapturedMessageTo the network data directory of the process's options. */
void WriteCapturedMessage(const CAddress& address, const std::string& msg_type, std::span<const unsigned char> data,
                          bool is_incoming) noexcept;

using CaptureMessageFunc = std::function<void(const CAddress& address, const std::string& msg_type,
                                              std::span<const unsigned char> data, bool is_incoming)>;

/** What the send and receive paths call when capture is on; WriteCapturedMessage unless replaced. */
extern CaptureMessageFunc CaptureMessageHook;

#endif // VESSARO_NET_CAPTURE_H
