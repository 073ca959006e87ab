// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <i2p.h>

#include <crypto/sha256.h>
#include <logging.h>
#include <random.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;

namespace i2p {

std::string SwapBase64Alphabet(std::string_view from)
{
    std::string to{from};
    for (char& c : to) {
        switch (c) {
        case '-': c = '+'; break;
        case '~': c = '/'; break;
        case '+': c = '-'; break;
        case '/': c = '~'; break;
        }
    }
    return to;
}

Binary DecodeI2pBase64Text(const std::string& i2p_b64)
{
    const std::string std_b64 = SwapBase64Alphabet(i2p_b64);
    auto decoded = Base64Decode(std_b64);
    if (!decoded) throw std::runtime_error(tinyformat::formatString("Cannot decode Base64: \"%s\"", i2p_b64));
    return std::move(*decoded);
}

CNetAddr AddressFromDestination(const Binary& dest)
{
    unsigned char hash[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher{}.Write(dest.data(), dest.size()).Finalize(hash);
    CNetAddr addr;
    const std::string addr_str = Base32Encode(std::span<const unsigned char>{hash}, /*pad=*/false) + ".b32.i2p";
    if (!addr.SetFromSpecialName(addr_str)) {
        throw std::runtime_error(tinyformat::formatString("Cannot parse I2P address: \"%s\"", addr_str));
    }
    return addr;
}

namespace sam {

std::string SamReply::GetValue(const std::string& key) const
{
    const auto& pos = keys.find(key);
    if (pos == keys.end() || !pos->second.has_value()) {
        throw std::runtime_error(tinyformat::formatString("Missing %s= in the reply to \"%s\"", key, request));
    }
    return pos->second.value();
}

SamReply ParseSamReply(const std::string& line, const std::string& request)
{
    SamReply reply;
    reply.request = request;
    reply.full = line;
    for (const auto& kv : SplitToStrings(line, ' ')) {
        const auto pos = kv.find('=');
        if (pos != std::string::npos) {
            reply.keys.emplace(kv.substr(0, pos), kv.substr(pos + 1));
        } else {
            reply.keys.emplace(kv, std::nullopt);
        }
    }
    return reply;
}

Binary OwnDestinationOf(const Binary& private_key)
{
    // Destination: 256 bytes of encryption key, 128 of signing key, then a certificate of a type
    // byte and a big-endian length.
    static constexpr size_t CERT_LEN_POS = 385;
    if (private_key.size() < DEST_LEN_BASE) {
        throw std::runtime_error(tinyformat::formatString("The private key is too short (%d < %d)", private_key.size(), DEST_LEN_BASE));
    }
    const uint16_t cert_len = static_cast<uint16_t>((private_key[CERT_LEN_POS] << 8) | private_key[CERT_LEN_POS + 1]);
    const size_t dest_len = DEST_LEN_BASE + cert_len;
    if (dest_len > private_key.size()) {
        throw std::runtime_error(tinyformat::formatString(
            "Certificate length (%d) designates that the private key should be %d bytes, but it is only %d bytes",
            cert_len, dest_len, private_key.size()));
    }
    return Binary{private_key.begin(), private_key.begin() + dest_len};
}

Session::Session(const fs::path& private_key_file, const Proxy& control_host, CThreadInterrupt* interrupt)
    : m_private_key_file{private_key_file}, m_control_host{control_host}, m_interrupt{interrupt}, m_transient{false}
{
}

Session::Session(const Proxy& control_host, CThreadInterrupt* interrupt)
    : m_control_host{control_host}, m_interrupt{interrupt}, m_transient{true}
{
}

Session::~Session()
{
    LOCK(m_mutex);
    Disconnect();
}

bool Session::Listen(Connection& conn)
{
    try {
        LOCK(m_mutex);
        CreateIfNotCreatedAlready();
        conn.me = m_my_addr;
        conn.sock = StreamAccept();
        return true;
    } catch (const std::runtime_error& e) {
        LogPrintLevel(VXLog::I2P, VXLog::Level::Error, "Couldn't listen: %s\n", e.what());
        CheckControlSock();
    }
    return false;
}

bool Session::Accept(Connection& conn)
{
    AssertLockNotHeld(m_mutex);
    std::string errmsg;
    bool disconnect{false};
    while (!m_interrupt->IsTriggered()) {
        Sock::EventBits occurred;
        if (!conn.sock->Wait(1000ms, Sock::READABLE, &occurred)) {
            errmsg = "wait on socket failed";
            break;
        }
        if (occurred == 0) continue; // nothing yet
        std::string peer_dest;
        try {
            peer_dest = conn.sock->ReceiveUntil('\n', 1000ms, *m_interrupt, MAX_MSG_SIZE);
        } catch (const std::runtime_error& e) {
            errmsg = e.what();
            break;
        }
        CNetAddr peer_addr;
        try {
            peer_addr = AddressFromDestination(DecodeI2pBase64Text(peer_dest));
        } catch (const std::runtime_error& e) {
            // The bridge reports errors of the whole session on the accepting socket.
            if (peer_dest.find("RESULT=I2P_ERROR") != std::string::npos) {
                errmsg = tinyformat::formatString("unexpected reply that hints the session is unusable: %s", peer_dest);
                disconnect = true;
            } else {
                errmsg = e.what();
            }
            break;
        }
        conn.peer = CService{peer_addr, 0};
        return true;
    }
    if (m_interrupt->IsTriggered()) {
        LogDebug(VXLog::I2P, "Accept was interrupted\n");
    } else {
        LogDebug(VXLog::I2P, "Error accepting%s: %s\n", disconnect ? " (will close the session)" : "", errmsg);
    }
    if (disconnect) {
        LOCK(m_mutex);
        Disconnect();
    } else {
        CheckControlSock();
    }
    return false;
}

bool Session::Connect(const CService& to, Connection& conn, bool& proxy_error)
{
    // SAM 3.1 has no ports: any other port than 0 cannot be what the peer meant.
    if (to.GetPortNumber() != 0) {
        LogDebug(VXLog::I2P, "Error connecting to %s, connection refused due to arbitrary port %s\n",
                 to.ToAddressPortString(), to.GetPortNumber());
        proxy_error = false;
        return false;
    }
    proxy_error = true;
    std::string session_id;
    std::unique_ptr<Sock> sock;
    conn.peer = to;
    try {
        {
            LOCK(m_mutex);
            CreateIfNotCreatedAlready();
            session_id = m_session_id;
            conn.me = m_my_addr;
            sock = ConnectAndGreet();
        }
        const SamReply& lookup_reply = SendRequest(*sock, tinyformat::formatString("NAMING LOOKUP NAME=%s", to.ToAddressString()));
        const std::string& dest = lookup_reply.GetValue("VALUE");
        const SamReply& connect_reply = SendRequest(
            *sock, tinyformat::formatString("STREAM CONNECT ID=%s DESTINATION=%s SILENT=false", session_id, dest), false);
        const std::string& result = connect_reply.GetValue("RESULT");
        if (result == "OK") {
            conn.sock = std::move(sock);
            return true;
        }
        if (result == "INVALID_ID") {
            LOCK(m_mutex);
            Disconnect();
            throw std::runtime_error("Invalid session id");
        }
        if (result == "CANT_REACH_PEER" || result == "TIMEOUT") proxy_error = false;
        throw std::runtime_error(tinyformat::formatString("\"%s\"", connect_reply.full));
    } catch (const std::runtime_error& e) {
        LogDebug(VXLog::I2P, "Error connecting to %s: %s\n", to.ToAddressPortString(), e.what());
        CheckControlSock();
        return false;
    }
}

SamReply Session::SendRequest(const Sock& sock, const std::string& request, bool check_result_ok) const
{
    sock.SendAll(request + "\n", 1s, *m_interrupt);
    // The real SESSION CREATE carries the private key: it never reaches a message.
    const std::string shown = request.substr(0, 14) == "SESSION CREATE" ? "SESSION CREATE ..." : request;
    // Name lookups in the I2P network can take minutes.
    const std::string line = sock.ReceiveUntil('\n', 3min, *m_interrupt, MAX_MSG_SIZE);
    SamReply reply = ParseSamReply(line, shown);
    if (check_result_ok && reply.GetValue("RESULT") != "OK") {
        throw std::runtime_error(tinyformat::formatString("Reply to \"%s\": had a RESULT not equal to OK.", shown));
    }
    return reply;
}

std::unique_ptr<Sock> Session::ConnectAndGreet() const
{
    auto sock = m_control_host.OpenSocket();
    if (!sock) throw std::runtime_error(tinyformat::formatString("Cannot connect to %s", m_control_host.ToString()));
    SendRequest(*sock, "HELLO VERSION MIN=3.1 MAX=3.1");
    return sock;
}

void Session::CheckControlSock()
{
    LOCK(m_mutex);
    std::string errmsg;
    if (m_control_sock && !m_control_sock->CheckConnected(errmsg)) {
        LogDebug(VXLog::I2P, "Control socket error: %s\n", errmsg);
        Disconnect();
    }
}

void Session::GenerateAndStorePrivateKey(const Sock& sock)
{
    const SamReply& reply = SendRequest(sock, "DEST GENERATE SIGNATURE_TYPE=7", false);
    m_private_key = DecodeI2pBase64Text(reply.GetValue("PRIV"));
    // A key file is written whole or not at all, readable by this user only: a crash must not leave
    // a truncated key that makes every later session fail.
    const fs::path tmp = m_private_key_file + fs::path{".new"};
    if (!WriteBinaryFile(tmp, std::string(m_private_key.begin(), m_private_key.end())) ||
        !ReplaceFileByRename(tmp, m_private_key_file)) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw std::runtime_error(tinyformat::formatString("Cannot save I2P private key to %s", QuotedPath(m_private_key_file)));
    }
}

void Session::CreateIfNotCreatedAlready()
{
    std::string errmsg;
    if (m_control_sock && m_control_sock->CheckConnected(errmsg)) return;

    const auto session_type = m_transient ? "transient" : "persistent";
    unsigned char random[32];
    GetRandomBytes(random);
    const std::string session_id = uint256{std::span<const unsigned char, 32>{random}}.GetHex().substr(0, 10);

    LogDebug(VXLog::I2P, "Creating %s SAM session %s with %s\n", session_type, session_id, m_control_host.ToString());

    auto sock = ConnectAndGreet();

    if (m_transient) {
        const SamReply& reply = SendRequest(
            *sock, tinyformat::formatString("SESSION CREATE STYLE=STREAM ID=%s DESTINATION=TRANSIENT SIGNATURE_TYPE=7 "
                                            "i2cp.leaseSetEncType=4,0 inbound.quantity=1 outbound.quantity=1",
                                            session_id));
        m_private_key = DecodeI2pBase64Text(reply.GetValue("DESTINATION"));
    } else {
        const auto [read_ok, data] = ReadBinaryFile(m_private_key_file, std::numeric_limits<size_t>::max());
        if (read_ok) {
            m_private_key.assign(data.begin(), data.end());
        } else {
            GenerateAndStorePrivateKey(*sock);
        }
        const std::string& private_key_b64 = SwapBase64Alphabet(Base64Encode(m_private_key));
        SendRequest(*sock, tinyformat::formatString("SESSION CREATE STYLE=STREAM ID=%s DESTINATION=%s "
                                                    "i2cp.leaseSetEncType=4,0 inbound.quantity=3 outbound.quantity=3",
                                                    session_id, private_key_b64));
    }

    m_my_addr = CService{AddressFromDestination(OwnDestinationOf(m_private_key)), 0};
    m_session_id = session_id;
    m_control_sock = std::move(sock);

    std::string kind{session_type};
    kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
    LogInfo("%s SAM session %s created, my address=%s\n", kind, m_session_id, m_my_addr.ToAddressPortString());
}

std::unique_ptr<Sock> Session::StreamAccept()
{
    auto sock = ConnectAndGreet();
    const SamReply& reply = SendRequest(*sock, tinyformat::formatString("STREAM ACCEPT ID=%s SILENT=false", m_session_id), false);
    const std::string& result = reply.GetValue("RESULT");
    if (result == "OK") return sock;
    if (result == "INVALID_ID") Disconnect(); // the bridge forgot the session: make a new one next time
    throw std::runtime_error(tinyformat::formatString("\"%s\"", reply.full));
}

void Session::Disconnect()
{
    if (m_control_sock) {
        if (m_session_id.empty()) {
            LogInfo("Destroying incomplete SAM session\n");
        } else {
            LogInfo("Destroying SAM session %s\n", m_session_id);
        }
        m_control_sock.reset();
    }
    m_session_id.clear();
}

} // namespace sam
} // namespace i2p
