// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <torcontrol.h>

#include <logging.h>
#include <netbase.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/util.h>

#include <cstdlib>
#include <sys/socket.h>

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
                handler(*self, reply);
                // The handler may have closed or replaced the connection and its buffers.
                if (self->m_conn != bev) return;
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
