// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <torcontrol.h>

#include <chainparams.h>
#include <common/args.h>
#include <crypto/hex_base.h>
#include <crypto/hmac_sha256.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <random.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/thread.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/util.h>

#include <event2/thread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

/** Replies with a code of this or above are asynchronous events. */
static constexpr int TOR_ASYNC_REPLY_CODE{600};

TorControlConnection::TorControlConnection(struct event_base* base) : m_base{base} {}

TorControlConnection::~TorControlConnection()
{
    if (m_conn) bufferevent_free(m_conn);
}

namespace {
/** The three-character status code: an optional minus sign and digits, else 0. */
int ParseStatusCode(const std::string& line)
{
    const std::string code = line.substr(0, 3);
    size_t i = 0;
    if (code[0] == '-') i = 1;
    if (i == code.size()) return 0;
    for (size_t j = i; j < code.size(); ++j) {
        if (code[j] < '0' || code[j] > '9') return 0;
    }
    return std::atoi(code.c_str());
}
} // namespace

void TorControlConnection::readcb(struct bufferevent* bev, void* ctx)
{
    TorControlConnection* self = static_cast<TorControlConnection*>(ctx);
    struct evbuffer* input = bufferevent_get_input(bev);
    Assert(input);
    size_t n_read_out = 0;
    char* line;
    //  Lines end at LF with an optional CR before it.
    while ((line = evbuffer_readln(input, &n_read_out, EVBUFFER_EOL_CRLF)) != nullptr) {
        std::string s(line, n_read_out);
        free(line);
        if (n_read_out > MAX_LINE_LENGTH - 1) {
            LogWarning("tor: Disconnecting because MAX_LINE_LENGTH exceeded");
            self->Drop();
            return;
        }
        if (self->m_message.lines.size() >= static_cast<size_t>(MAX_REPLY_LINES)) {
            LogWarning("Control port reply exceeded %d lines, disconnecting", MAX_REPLY_LINES);
            self->Drop();
            return;
        }
        if (s.size() < 4) continue; // short lines, such as the end of a data block, carry nothing
        self->m_message.code = ParseStatusCode(s);
        self->m_message.lines.push_back(s.substr(4));
        const char ch = s[3];
        if (ch == ' ') {
            // The last line of the reply.
            if (self->m_message.code >= TOR_ASYNC_REPLY_CODE) {
                // Asynchronous events are not subscribed to; they are dropped.
            } else if (self->m_reply_handlers.empty()) {
                LogDebug(VXLog::TOR, "Received unexpected sync reply %i\n", self->m_message.code);
            } else {
                // The handler may send further commands, which queue handlers behind it.
                ReplyHandlerCB handler = std::move(self->m_reply_handlers.front());
                self->m_reply_handlers.pop_front();
                const TorControlReply reply = self->m_message;
                self->m_message.Clear();
                const uint64_t connection = self->m_connection_count;
                handler(*self, reply);
                // The handler may have closed or replaced the connection and its buffers.
                if (self->m_connection_count != connection || self->m_conn != bev) return;
                continue;
            }
            self->m_message.Clear();
        }
    }
    // A peer that never ends its line could make us buffer without bound.
    if (evbuffer_get_length(input) + 1 > static_cast<size_t>(MAX_LINE_LENGTH - 1)) {
        LogWarning("tor: Disconnecting because MAX_LINE_LENGTH exceeded");
        self->Drop();
    }
}

void TorControlConnection::eventcb(struct bufferevent*, short what, void* ctx)
{
    TorControlConnection* self = static_cast<TorControlConnection*>(ctx);
    if (what & BEV_EVENT_CONNECTED) {
        LogDebug(VXLog::TOR, "Successfully connected!\n");
        self->m_connected(*self);
    } else if (what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) {
        if (what & BEV_EVENT_ERROR) {
            LogDebug(VXLog::TOR, "Error connecting to Tor control socket\n");
        } else {
            LogDebug(VXLog::TOR, "End of stream\n");
        }
        self->Teardown();
        // The callback may connect again at once.
        const ConnectionCB disconnected = self->m_disconnected;
        disconnected(*self);
    }
}

void TorControlConnection::Teardown()
{
    if (m_conn) bufferevent_free(m_conn);
    m_conn = nullptr;
    ++m_connection_count;
    // Handlers and a partial reply of an ended connection must never meet the next one's replies.
    m_reply_handlers.clear();
    m_message.Clear();
}

void TorControlConnection::Drop()
{
    Teardown();
    const ConnectionCB disconnected = m_disconnected;
    disconnected(*this);
}

bool TorControlConnection::Connect(const std::string& tor_control_center, const ConnectionCB& connected,
                                   const ConnectionCB& disconnected)
{
    if (m_conn) Close();

    const std::optional<CService> control_service{
        ResolveService(tor_control_center, DEFAULT_TOR_CONTROL_PORT, g_name_lookup)};
    if (!control_service.has_value()) {
        LogWarning("tor: Failed to look up control center %s", tor_control_center);
        return false;
    }

    struct sockaddr_storage control_address;
    socklen_t control_address_len = sizeof(control_address);
    if (!control_service->ToSockAddr(reinterpret_cast<struct sockaddr*>(&control_address), &control_address_len)) {
        LogWarning("tor: Error parsing socket address %s", tor_control_center);
        return false;
    }

    m_conn = bufferevent_socket_new(m_base, -1, BEV_OPT_CLOSE_ON_FREE);
    if (!m_conn) return false;
    bufferevent_setcb(m_conn, TorControlConnection::readcb, nullptr, TorControlConnection::eventcb, this);
    bufferevent_enable(m_conn, EV_READ | EV_WRITE);
    m_connected = connected;
    m_disconnected = disconnected;

    if (bufferevent_socket_connect(m_conn, reinterpret_cast<struct sockaddr*>(&control_address), control_address_len) < 0) {
        LogWarning("tor: Error connecting to address %s", tor_control_center);
        return false;
    }
    return true;
}

void TorControlConnection::Close()
{
    Teardown();
}

bool TorControlConnection::SendCommand(const std::string& cmd, const ReplyHandlerCB& reply_handler)
{
    if (!m_conn) return false;
    struct evbuffer* buf = bufferevent_get_output(m_conn);
    if (!buf) return false;
    evbuffer_add(buf, cmd.data(), cmd.size());
    evbuffer_add(buf, "\r\n", 2);
    m_reply_handlers.push_back(reply_handler);
    return true;
}

std::pair<std::string, std::string> SplitReplyLine(const std::string& s)
{
    size_t ptr = 0;
    std::string type;
    while (ptr < s.size() && s[ptr] != ' ') {
        type.push_back(s[ptr]);
        ++ptr;
    }
    if (ptr < s.size()) ++ptr; // skip the one space
    return {type, s.substr(ptr)};
}

std::map<std::string, std::string> ParseReplyKeyValues(const std::string& s)
{
    std::map<std::string, std::string> mapping;
    size_t ptr = 0;
    while (ptr < s.size()) {
        std::string key, value;
        while (ptr < s.size() && s[ptr] != '=' && s[ptr] != ' ') {
            key.push_back(s[ptr]);
            ++ptr;
        }
        if (ptr == s.size()) return {}; // the end came inside a key
        if (s[ptr] == ' ') break;        // the rest is free-form
        ++ptr;                           // the equals sign
        if (ptr < s.size() && s[ptr] == '"') {
            ++ptr;
            bool escape_next = false;
            while (ptr < s.size() && (escape_next || s[ptr] != '"')) {
                // Two backslashes are one escaped backslash.
                escape_next = (s[ptr] == '\\' && !escape_next);
                value.push_back(s[ptr]);
                ++ptr;
            }
            if (ptr == s.size()) return {}; // no closing quote
            ++ptr;                          // the closing quote
            // Unescape, left to right (C-style escapes, octal of up to three digits).
            std::string escaped_value;
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] == '\\') {
                    ++i;
                    if (i == value.size()) break;
                    if (value[i] == 'n') {
                        escaped_value.push_back('\n');
                    } else if (value[i] == 't') {
                        escaped_value.push_back('\t');
                    } else if (value[i] == 'r') {
                        escaped_value.push_back('\r');
                    } else if ('0' <= value[i] && value[i] <= '7') {
                        size_t j;
                        // A third digit only after a first digit of 0 to 3, so the value fits a byte.
                        for (j = 1; j < 3 && (i + j) < value.size() && '0' <= value[i + j] && value[i + j] <= '7'; ++j) {
                        }
                        if (j == 3 && value[i] > '3') j--;
                        const auto end{i + j};
                        int byte = 0;
                        for (; i < end; ++i) byte = byte * 8 + (value[i] - '0');
                        escaped_value.push_back(static_cast<char>(byte));
                        --i;
                    } else {
                        escaped_value.push_back(value[i]);
                    }
                } else {
                    escaped_value.push_back(value[i]);
                }
            }
            value = escaped_value;
        } else {
            while (ptr < s.size() && s[ptr] != ' ') {
                value.push_back(s[ptr]);
                ++ptr;
            }
        }
        if (ptr < s.size() && s[ptr] == ' ') ++ptr; // one space between pairs
        mapping[key] = value;
    }
    return mapping;
}

// Onion service controller.

namespace {

constexpr float RECONNECT_DELAY_START{1.0};
constexpr float RECONNECT_DELAY_FACTOR{1.5};
constexpr float RECONNECT_DELAY_MAX{600.0};
constexpr size_t SAFECOOKIE_COOKIE_SIZE{32};
constexpr size_t SAFECOOKIE_NONCE_SIZE{32};
const std::string TOR_SAFE_SERVERKEY{"Tor safe cookie authentication server-to-controller hash"};
const std::string TOR_SAFE_CLIENTKEY{"Tor safe cookie authentication controller-to-server hash"};
const std::string NEW_ONION_KEY{"NEW:ED25519-V3"};
const std::string POW_DEFENSES_FLAG{" PoWDefensesEnabled=1"};

/**
 * Writes a secret file so that a crash never leaves a truncated one: a temporary file readable
 * by this user only, flushed to the disk, then renamed over the target and the directory synced.
 */
bool WriteSecretFileAtomically(const fs::path& path, const std::string& data)
{
    const fs::path tmp = path + fs::path{".new"};
    if (!WriteBinaryFile(tmp, data)) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return false;
    }
    if (!ReplaceFileByRename(tmp, path)) {
        std::error_code ec;
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

/**
 * Whether a key can go into ADD_ONION as one argument: visible ASCII only. A line end or a space
 * in it (from a reply's quoted value or the key file) would end the command or add arguments, and
 * a key is also replayed to later daemons.
 */
bool IsSingleCommandWord(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

/**
 * The first SAFECOOKIE_COOKIE_SIZE bytes of the cookie file, like ReadBinaryFile, but only from a
 * regular file: the daemon names the path, and opening a FIFO without a writer, say, would block
 * the thread (and shutdown) for good.
 */
std::pair<bool, std::string> ReadCookieFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {false, {}};
    struct stat st;
    std::string cookie(SAFECOOKIE_COOKIE_SIZE, '\0');
    size_t got = 0;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    while (ok && got < cookie.size()) {
        const ssize_t n = ::read(fd, cookie.data() + got, cookie.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) return {false, {}};
    cookie.resize(got);
    return {true, std::move(cookie)};
}

} // namespace

std::vector<uint8_t> ComputeCookieHmac(const std::string& key, const std::vector<uint8_t>& cookie,
                                       const std::vector<uint8_t>& client_nonce, const std::vector<uint8_t>& server_nonce)
{
    HmacSha256 hasher(reinterpret_cast<const uint8_t*>(key.data()), key.size());
    std::vector<uint8_t> computed_hash(HmacSha256::OUTPUT_SIZE, 0);
    hasher.Write(cookie.data(), cookie.size());
    hasher.Write(client_nonce.data(), client_nonce.size());
    hasher.Write(server_nonce.data(), server_nonce.size());
    hasher.Finalize(computed_hash.data());
    return computed_hash;
}

std::string QuoteTorPassword(const std::string& password)
{
    std::string out;
    out.reserve(password.size() + 2);
    out += '"';
    for (const char c : password) {
        // A lone trailing backslash would otherwise escape the closing quote.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

fs::path OnionKeyFilePath()
{
    return g_process_args.GetDataDirectory(/*net_specific=*/true) / fs::path{"onion_v3_private_key"};
}

CService LoopbackOnionTarget(uint16_t port)
{
    struct in_addr onion_service_target;
    onion_service_target.s_addr = htonl(INADDR_LOOPBACK);
    return {onion_service_target, port};
}

namespace {
/** Ends the wait for a launched daemon at shutdown. */
CThreadInterrupt g_tor_launch_interrupt;
} // namespace

TorController::TorController(struct event_base* base, const std::string& tor_control_center, const CService& target,
                             const std::string& launch_command)
    : m_base{base}, m_tor_control_center{tor_control_center}, m_current_control_center{tor_control_center},
      m_launch_command{launch_command}, m_conn{base}, m_reconnect_timeout{RECONNECT_DELAY_START}, m_target{target}
{
    m_reconnect_ev = event_new(m_base, -1, 0, ReconnectTimerFired, this);
    if (!m_reconnect_ev) LogWarning("tor: Failed to create event for reconnection: out of memory?");
    // Read the cached key before connecting, so that the first ADD_ONION already uses it.
    const auto [ok, key] = ReadBinaryFile(OnionKeyFilePath(), std::numeric_limits<size_t>::max());
    if (ok && !IsSingleCommandWord(key)) {
        LogWarning("tor: Ignoring the cached private key in %s: it is not one word of printable text", PathToUtf8String(OnionKeyFilePath()));
    } else if (ok) {
        LogDebug(VXLog::TOR, "Reading cached private key from %s\n", PathToUtf8String(OnionKeyFilePath()));
        m_private_key = key;
    }
    if (!m_conn.Connect(m_current_control_center, std::bind_front(&TorController::connected_cb, this),
                        std::bind_front(&TorController::disconnected_cb, this))) {
        LogWarning("tor: Initiating connection to Tor control port %s failed", m_tor_control_center);
        // Treated like a lost connection: one transient failure must not end the service.
        HandleLostConnection(/*allow_launch=*/true);
    }
}

TorController::~TorController()
{
    if (m_reconnect_ev) {
        event_free(m_reconnect_ev);
        m_reconnect_ev = nullptr;
    }
    if (m_service.IsValidAddress()) RemoveLocal(m_service);
    if (m_launched) {
        // The daemon also exits when our control connection closes (TAKEOWNERSHIP).
        m_conn.SendCommand("SIGNAL SHUTDOWN", [](TorControlConnection&, const TorControlReply&) {});
        m_launched.reset();
    }
}

void TorController::get_socks_cb(TorControlConnection&, const TorControlReply& reply)
{
    std::string socks_location;
    if (reply.code == 250) {
        for (const auto& line : reply.lines) {
            if (line.starts_with("net/listeners/socks=")) {
                const std::string port_list_str = line.substr(20);
                for (auto portstr : SplitToStrings(port_list_str, ' ')) {
                    if (portstr.empty()) continue;
                    if ((portstr[0] == '"' || portstr[0] == '\'') && portstr.size() >= 2 && (*portstr.rbegin() == portstr[0])) {
                        portstr = portstr.substr(1, portstr.size() - 2);
                        if (portstr.empty()) continue;
                    }
                    socks_location = portstr;
                    if (portstr.starts_with("127.0.0.1:")) break; // the IPv4 loopback listener wins
                }
            }
        }
        if (!socks_location.empty()) {
            LogDebug(VXLog::TOR, "Get SOCKS port command yielded %s\n", socks_location);
        } else {
            LogWarning("tor: Get SOCKS port command returned nothing");
        }
    } else if (reply.code == 510) {
        LogWarning("tor: Get SOCKS port command failed with unrecognized command (You probably should upgrade Tor)");
    } else {
        LogWarning("tor: Get SOCKS port command failed; error code %d", reply.code);
    }

    CService resolved;
    if (!socks_location.empty()) resolved = ResolveNumericService(socks_location, DEFAULT_TOR_SOCKS_PORT);
    if (!resolved.IsValidAddress()) resolved = LoopbackOnionTarget(DEFAULT_TOR_SOCKS_PORT);

    LogDebug(VXLog::TOR, "Configuring onion proxy for %s\n", resolved.ToAddressPortString());
    const Proxy addrOnion{resolved, /*randomize_credentials=*/true};
    SetNetworkProxy(NET_ONION, addrOnion);

    const auto onlynets = g_process_args.GetAllValues("-onlynet");
    const bool onion_allowed_by_onlynet{onlynets.empty() ||
                                        std::any_of(onlynets.begin(), onlynets.end(), [](const auto& n) {
                                            return ParseNetwork(n) == NET_ONION;
                                        })};
    if (onion_allowed_by_onlynet) g_reachable_networks.Add(NET_ONION);
}

void TorController::add_onion_cb(TorControlConnection& conn, const TorControlReply& reply, bool pow_was_enabled)
{
    if (reply.code == 250) {
        LogDebug(VXLog::TOR, "ADD_ONION successful (PoW defenses %s)\n", pow_was_enabled ? "enabled" : "disabled");
        for (const std::string& s : reply.lines) {
            const std::map<std::string, std::string> m = ParseReplyKeyValues(s);
            if (const auto i = m.find("ServiceID"); i != m.end()) m_service_id = i->second;
            if (const auto i = m.find("PrivateKey"); i != m.end()) {
                if (IsSingleCommandWord(i->second)) {
                    m_private_key = i->second;
                } else {
                    LogWarning("tor: Ignoring the private key of the ADD_ONION reply: it is not one word of printable text");
                }
            }
        }
        if (m_service_id.empty()) {
            LogWarning("tor: Error parsing ADD_ONION parameters:");
            for (const std::string& s : reply.lines) LogWarning("    %s", SanitizeToSafeChars(s));
            return;
        }
        m_service = ResolveNumericService(m_service_id + ".onion", CurrentChainParams().GetDefaultPort());
        LogInfo("Got tor service ID %s, advertising service %s\n", m_service_id, m_service.ToAddressPortString());
        if (WriteSecretFileAtomically(OnionKeyFilePath(), m_private_key)) {
            LogDebug(VXLog::TOR, "Cached service private key to %s\n", PathToUtf8String(OnionKeyFilePath()));
        } else {
            LogWarning("tor: Error writing service private key to %s", PathToUtf8String(OnionKeyFilePath()));
        }
        AddLocal(m_service, LOCAL_SCORE_MANUAL);
    } else if (reply.code == 510) {
        LogWarning("tor: Add onion failed with unrecognized command (You probably need to upgrade Tor)");
    } else if (pow_was_enabled && reply.code == 512) {
        LogDebug(VXLog::TOR, "ADD_ONION failed with PoW defenses, retrying without\n");
        const std::string command = tinyformat::formatString("ADD_ONION %s%s Port=%i,%s", m_private_key, "",
                                                             CurrentChainParams().GetDefaultPort(), m_target.ToAddressPortString());
        conn.SendCommand(command, [this](TorControlConnection& c, const TorControlReply& r) { add_onion_cb(c, r, false); });
    } else {
        LogWarning("tor: Add onion failed; error code %d", reply.code);
    }
}

void TorController::auth_cb(TorControlConnection& conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogWarning("tor: Authentication failed");
        return;
    }
    LogDebug(VXLog::TOR, "Authentication successful\n");
    if (m_launched) {
        // Our own daemon ends when this connection closes.
        conn.SendCommand("TAKEOWNERSHIP", [](TorControlConnection&, const TorControlReply&) {});
    }
    // Without "-onion", Tor's own SOCKS listener becomes the onion proxy (ours has none).
    if (g_process_args.GetStringOption("-onion", "").empty() && !m_launched) {
        conn.SendCommand("GETINFO net/listeners/socks",
                         [this](TorControlConnection& c, const TorControlReply& r) { get_socks_cb(c, r); });
    }
    if (m_private_key.empty()) m_private_key = NEW_ONION_KEY;
    const std::string command = tinyformat::formatString("ADD_ONION %s%s Port=%i,%s", m_private_key, POW_DEFENSES_FLAG,
                                                         CurrentChainParams().GetDefaultPort(), m_target.ToAddressPortString());
    conn.SendCommand(command, [this](TorControlConnection& c, const TorControlReply& r) { add_onion_cb(c, r, true); });
}

void TorController::authchallenge_cb(TorControlConnection& conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogWarning("tor: SAFECOOKIE authentication challenge failed");
        return;
    }
    LogDebug(VXLog::TOR, "SAFECOOKIE authentication challenge successful\n");
    if (reply.lines.empty()) {
        LogWarning("tor: AUTHCHALLENGE reply was empty");
        return;
    }
    const auto l = SplitReplyLine(reply.lines[0]);
    if (l.first != "AUTHCHALLENGE") {
        LogWarning("tor: Invalid reply to AUTHCHALLENGE");
        return;
    }
    const std::map<std::string, std::string> m = ParseReplyKeyValues(l.second);
    if (m.empty()) {
        LogWarning("tor: Error parsing AUTHCHALLENGE parameters: %s", SanitizeToSafeChars(l.second));
        return;
    }
    const auto value_of = [&m](const char* key) { const auto i = m.find(key); return i == m.end() ? std::string{} : i->second; };
    const std::vector<uint8_t> server_hash = HexToBytes(value_of("SERVERHASH"));
    const std::vector<uint8_t> server_nonce = HexToBytes(value_of("SERVERNONCE"));
    LogDebug(VXLog::TOR, "AUTHCHALLENGE ServerHash %s ServerNonce %s\n", HexStrOf(server_hash), HexStrOf(server_nonce));
    if (server_nonce.size() != 32) {
        LogWarning("tor: ServerNonce is not 32 bytes, as required by spec");
        return;
    }
    const std::vector<uint8_t> computed_server_hash = ComputeCookieHmac(TOR_SAFE_SERVERKEY, m_cookie, m_client_nonce, server_nonce);
    if (computed_server_hash != server_hash) {
        LogWarning("tor: ServerHash %s does not match expected ServerHash %s", HexStrOf(server_hash), HexStrOf(computed_server_hash));
        return;
    }
    const std::vector<uint8_t> computed_client_hash = ComputeCookieHmac(TOR_SAFE_CLIENTKEY, m_cookie, m_client_nonce, server_nonce);
    conn.SendCommand("AUTHENTICATE " + HexStrOf(computed_client_hash),
                     [this](TorControlConnection& c, const TorControlReply& r) { auth_cb(c, r); });
}

void TorController::protocolinfo_cb(TorControlConnection& conn, const TorControlReply& reply)
{
    if (reply.code != 250) {
        LogWarning("tor: Requesting protocol info failed");
        return;
    }
    std::set<std::string> methods;
    std::string cookiefile;
    for (const std::string& s : reply.lines) {
        const auto l = SplitReplyLine(s);
        if (l.first == "AUTH") {
            const std::map<std::string, std::string> m = ParseReplyKeyValues(l.second);
            if (const auto i = m.find("METHODS"); i != m.end()) {
                const std::vector<std::string> m_vec = SplitToStrings(i->second, ',');
                methods = std::set<std::string>(m_vec.begin(), m_vec.end());
            }
            if (const auto i = m.find("COOKIEFILE"); i != m.end()) cookiefile = i->second;
        } else if (l.first == "VERSION") {
            const std::map<std::string, std::string> m = ParseReplyKeyValues(l.second);
            if (const auto i = m.find("Tor"); i != m.end()) LogDebug(VXLog::TOR, "Connected to Tor version %s\n", i->second);
        }
    }
    for (const std::string& s : methods) LogDebug(VXLog::TOR, "Supported authentication method: %s\n", s);

    // Preference: password when given, then none, then the cookie challenge.
    // "-notorpassword" is no password (its text "0" is none).
    const std::string torpassword =
        g_process_args.IsOptionNegated("-torpassword") ? std::string{} : g_process_args.GetStringOption("-torpassword", "");
    if (!torpassword.empty()) {
        if (methods.contains("HASHEDPASSWORD")) {
            LogDebug(VXLog::TOR, "Using HASHEDPASSWORD authentication\n");
            conn.SendCommand("AUTHENTICATE " + QuoteTorPassword(torpassword),
                             [this](TorControlConnection& c, const TorControlReply& r) { auth_cb(c, r); });
        } else {
            LogWarning("tor: Password provided with -torpassword, but HASHEDPASSWORD authentication is not available");
        }
    } else if (methods.contains("NULL")) {
        LogDebug(VXLog::TOR, "Using NULL authentication\n");
        conn.SendCommand("AUTHENTICATE", [this](TorControlConnection& c, const TorControlReply& r) { auth_cb(c, r); });
    } else if (methods.contains("SAFECOOKIE")) {
        LogDebug(VXLog::TOR, "Using SAFECOOKIE authentication, reading cookie authentication from %s\n", cookiefile);
        // The path comes from the daemon: one that is not valid text counts as unreadable.
        std::pair<bool, std::string> read{false, {}};
        try {
            read = ReadCookieFile(PathFromUtf8String(cookiefile));
        } catch (const std::exception&) {
        }
        const auto& [ok, cookie] = read;
        if (ok && cookie.size() == SAFECOOKIE_COOKIE_SIZE) {
            m_cookie = std::vector<uint8_t>(cookie.begin(), cookie.end());
            m_client_nonce = std::vector<uint8_t>(SAFECOOKIE_NONCE_SIZE, 0);
            GetRandomBytes(m_client_nonce);
            conn.SendCommand("AUTHCHALLENGE SAFECOOKIE " + HexStrOf(m_client_nonce),
                             [this](TorControlConnection& c, const TorControlReply& r) { authchallenge_cb(c, r); });
        } else if (ok) {
            LogWarning("tor: Authentication cookie %s is not exactly %i bytes, as the Tor control protocol requires", cookiefile, SAFECOOKIE_COOKIE_SIZE);
        } else {
            LogWarning("tor: Authentication cookie %s could not be opened (check permissions)", cookiefile);
        }
    } else if (methods.contains("HASHEDPASSWORD")) {
        LogWarning("tor: The only supported authentication mechanism left is password, but no password provided with -torpassword");
    } else {
        LogWarning("tor: No supported authentication method");
    }
}

void TorController::connected_cb(TorControlConnection& conn)
{
    m_launch_permitted = false;
    m_reconnect_timeout = RECONNECT_DELAY_START;
    if (!conn.SendCommand("PROTOCOLINFO 1", [this](TorControlConnection& c, const TorControlReply& r) { protocolinfo_cb(c, r); })) {
        LogWarning("tor: Error sending initial protocolinfo command");
    }
}

void TorController::disconnected_cb(TorControlConnection&)
{
    // The address is withdrawn until the service is published again.
    if (m_service.IsValidAddress()) RemoveLocal(m_service);
    m_service = CService();
    HandleLostConnection(/*allow_launch=*/true);
}

void TorController::HandleLostConnection(bool allow_launch)
{
    if (allow_launch && m_launch_permitted && !m_launch_command.empty()) {
        LogDebug(VXLog::TOR, "tor: Not connected to Tor control port %s, trying to launch via %s\n", m_current_control_center,
                 m_launch_command);
        try {
            m_current_control_center = LaunchTor();
            Reconnect();
            return;
        } catch (const std::exception&) {
            // Fall back to the ordinary reconnection below.
        }
    }
    // The next connection goes to the configured target, not to a daemon we started: one that is
    // still recorded would have a foreign daemon told to exit with our connection (TAKEOWNERSHIP).
    TerminateLaunched();
    m_current_control_center = m_tor_control_center;
    m_launch_permitted = true;
    ScheduleReconnect();
}

void TorController::TerminateLaunched()
{
    if (!m_launched) return;
    // SIGKILL, then reap, so that the process id is never signalled again once it may be reused.
    m_launched->Kill();
    try {
        (void)m_launched->Wait();
    } catch (const std::exception&) {
    }
    m_launched.reset();
}

std::string TorController::LaunchTor()
{
    const fs::path tor_dir = g_process_args.GetDataDirectory(/*net_specific=*/true) / fs::path{"tor"};
    const fs::path control_port_file = tor_dir / fs::path{"controlport.env"};
    const fs::path config_file = tor_dir / fs::path{"generated_config"};
    fs::remove(control_port_file);
    fs::create_directories(tor_dir);
    {
        std::string config = "# This config file is autogenerated at startup, DO NOT MODIFY!\n";
        config += "SOCKSPort 0\n";
        config += "DataDirectory " + PathToUtf8String(tor_dir) + "\n";
        config += "ControlPort auto\n";
        config += "ControlPortWriteToFile " + PathToUtf8String(control_port_file) + "\n";
        config += "CookieAuthentication 1\n";
        FILE* f = fsbridge::fopen(config_file, "w");
        if (f) {
            (void)std::fwrite(config.data(), 1, config.size(), f);
            std::fclose(f);
        }
    }
    TerminateLaunched();

    try {
        std::vector<std::string> args = SplitToStrings(m_launch_command, " \t");
        args.push_back("-f");
        args.push_back(PathToUtf8String(config_file));
        // Nobody reads the daemon's output: a full pipe would stop it.
        m_launched = std::make_unique<subprocess::Popen>(args, subprocess::Stdio::Null);
    } catch (const std::exception&) {
        LogDebug(VXLog::TOR, "tor: Failed to execute Tor process\n");
        throw;
    }

    const auto deadline = std::chrono::steady_clock::now() + TOR_LAUNCH_TIMEOUT;
    while (true) {
        std::error_code ec;
        if (fs::exists(control_port_file, ec)) {
            const auto [ok, contents] = ReadBinaryFile(control_port_file, 4096);
            std::string word;
            for (const char c : contents) {
                if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
                    if (!word.empty()) break;
                    continue;
                }
                word += c;
            }
            if (word.size() >= 5 && word.starts_with("PORT=")) return word.substr(5);
            LogDebug(VXLog::TOR, "tor: Unrecognized control port line in file\n");
            TerminateLaunched();
            throw std::runtime_error("port line unrecognized");
        }
        if (m_launched->Poll() != -1) {
            LogDebug(VXLog::TOR, "tor: Tor process died before making control port file\n");
            // It has been reaped: its process id may belong to another process now.
            m_launched.reset();
            throw std::runtime_error("tor process died");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            LogWarning("tor: Tor process did not report its control port within %d seconds", TOR_LAUNCH_TIMEOUT.count());
            TerminateLaunched();
            throw std::runtime_error("tor process timed out");
        }
        if (!g_tor_launch_interrupt.SleepFor(std::chrono::milliseconds{100})) {
            TerminateLaunched();
            throw std::runtime_error("interrupted");
        }
    }
}

void TorController::ScheduleReconnect()
{
    LogDebug(VXLog::TOR, "Not connected to Tor control port %s, retrying in %.2f s\n", m_current_control_center, m_reconnect_timeout);
    if (m_reconnect_ev) {
        struct timeval time = MillisecondsToTimeval(static_cast<int64_t>(static_cast<double>(m_reconnect_timeout) * 1000.0));
        event_add(m_reconnect_ev, &time);
    }
    m_reconnect_timeout = std::min(m_reconnect_timeout * RECONNECT_DELAY_FACTOR, RECONNECT_DELAY_MAX);
}

void TorController::Reconnect()
{
    if (!m_conn.Connect(m_current_control_center, std::bind_front(&TorController::connected_cb, this),
                        std::bind_front(&TorController::disconnected_cb, this))) {
        LogWarning("tor: Re-initiating connection to Tor control port %s failed", m_current_control_center);
        // A failure to even start connecting is retried like a lost connection (without a launch,
        // which could repeat at once without end).
        HandleLostConnection(/*allow_launch=*/false);
    }
}

void TorController::ReconnectTimerFired(evutil_socket_t, short, void* arg)
{
    static_cast<TorController*>(arg)->Reconnect();
}

namespace {
struct event_base* gBase{nullptr};
std::thread torControlThread;

void RunTorControlLoop(CService onion_service_target)
{
    std::string launch = g_process_args.GetStringOption("-torexecute", DEFAULT_TOR_EXECUTE);
    if (launch == "1") launch = DEFAULT_TOR_EXECUTE;
    if (launch == "0") launch.clear();
    const std::string control = g_process_args.GetStringOption("-torcontrol", DEFAULT_TOR_CONTROL);
    TorController ctrl(gBase, control, onion_service_target, launch);
    event_base_dispatch(gBase);
}
} // namespace

void StartTorControl(CService onion_service_target)
{
    Assert(!gBase);
    g_tor_launch_interrupt.Reset();
    evthread_use_pthreads();
    gBase = event_base_new();
    if (!gBase) {
        LogWarning("tor: Unable to create event_base");
        return;
    }
    torControlThread = std::thread(&util::TraceThread, "torcontrol",
                                   [onion_service_target] { RunTorControlLoop(onion_service_target); });
}

void InterruptTorControl()
{
    // A launch waiting for its daemon ends as well.
    g_tor_launch_interrupt.Trigger();
    if (gBase) {
        LogInfo("tor: Thread interrupt\n");
        event_base_once(gBase, -1, EV_TIMEOUT, [](evutil_socket_t, short, void*) { event_base_loopbreak(gBase); }, nullptr, nullptr);
    }
}

void StopTorControl()
{
    if (gBase) {
        torControlThread.join();
        event_base_free(gBase);
        gBase = nullptr;
    }
    g_tor_launch_interrupt.Reset();
}
