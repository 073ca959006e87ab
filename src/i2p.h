// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_I2P_H
#define VESSARO_I2P_H

#include <netaddress.h>
#include <netbase.h>
#include <sync.h>
#include <util/fs.h>
#include <util/sock.h>
#include <util/threadinterrupt.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace i2p {

/** A binary blob: keys and destinations. */
using Binary = std::vector<uint8_t>;

/** An I2P stream: the bridge socket that carries it and both ends' addresses (port 0). */
struct Connection {
    std::unique_ptr<Sock> sock;
    CService me;
    CService peer;
};

/** Swaps '+' with '-' and '/' with '~': standard Base64 to I2P's alphabet and back. */
std::string SwapBase64Alphabet(std::string_view from);

/** Decodes Base64 in I2P's alphabet; throws std::runtime_error "Cannot decode Base64: ...". */
Binary DecodeI2pBase64Text(const std::string& i2p_b64);

/** The .b32.i2p address of a destination (port 0 aside); throws when it cannot be stored. */
CNetAddr AddressFromDestination(const Binary& dest);

namespace sam {

/** Size of a destination without its certificate payload. */
inline constexpr size_t DEST_LEN_BASE{387};
/** Most bytes of one bridge reply line. */
inline constexpr size_t MAX_MSG_SIZE{65536};

/** One parsed reply of the SAM bridge. */
struct SamReply {
    std::string full;
    //! the request as shown in messages (never a private key)
    std::string request;
    std::map<std::string, std::optional<std::string>> keys;

    /** The value of a key; throws "Missing %s= in the reply to \"%s\"" when it has none. */
    std::string GetValue(const std::string& key) const;
};

/** Parses one bridge reply line: space-separated words, "key=value" or a bare key; the first of two equal keys wins. */
SamReply ParseSamReply(const std::string& line, const std::string& request);

/** The destination at the front of a private key blob; throws on a blob too short for it. */
Binary OwnDestinationOf(const Binary& private_key);

/**
 * One SAM 3.1 session with an I2P router's bridge: a control connection that keeps a destination
 * alive, and fresh bridge connections for single streams in and out. Persistent sessions keep
 * their key in a file (a stable address); transient ones get a throw-away destination.
 */
class Session
{
public:
    /** A persistent session whose key lives in private_key_file. */
    Session(const fs::path& private_key_file, const Proxy& control_host, CThreadInterrupt* interrupt);
    /** A transient session. */
    Session(const Proxy& control_host, CThreadInterrupt* interrupt);
    ~Session();

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /** A bridge socket waiting for one incoming stream; conn.me is our address. */
    bool Listen(Connection& conn) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /** Waits for the stream of a Listen; conn.peer is the other side. */
    bool Accept(Connection& conn) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    /**
     * Opens a stream to `to` (port 0 only). proxy_error tells whether a failure lies with the
     * I2P side (true) or with the peer (false).
     */
    bool Connect(const CService& to, Connection& conn, bool& proxy_error) EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    SamReply SendRequest(const Sock& sock, const std::string& request, bool check_result_ok = true) const;
    std::unique_ptr<Sock> ConnectAndGreet() const;
    void GenerateAndStorePrivateKey(const Sock& sock) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void CreateIfNotCreatedAlready() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    std::unique_ptr<Sock> StreamAccept() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void Disconnect() EXCLUSIVE_LOCKS_REQUIRED(m_mutex);
    void CheckControlSock() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    const fs::path m_private_key_file;
    const Proxy m_control_host;
    CThreadInterrupt* const m_interrupt;
    mutable Mutex m_mutex;
    Binary m_private_key GUARDED_BY(m_mutex);
    std::unique_ptr<Sock> m_control_sock GUARDED_BY(m_mutex);
    CService m_my_addr GUARDED_BY(m_mutex);
    std::string m_session_id GUARDED_BY(m_mutex);
    const bool m_transient;
};

} // namespace sam
} // namespace i2p

#endif // VESSARO_I2P_H
