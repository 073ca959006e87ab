// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_RPC_RPC_TEST_UTIL_H
#define VESSARO_TEST_RPC_RPC_TEST_UTIL_H

#include <common/args.h>
#include <common/settings.h>
#include <rpc/server.h>
#include <test/lib/scoped_options.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <cerrno>
#include <exception>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/** A JSON value from test text (any value at the top level). */
inline UniValue Json(const std::string& text)
{
    UniValue v;
    if (!v.read(text)) throw std::runtime_error{"bad test JSON: " + text};
    return v;
}

/** An error object as compact JSON, for comparing outcomes. */
inline std::string Error(int code, const std::string& message) { return MakeJSONRPCError(code, message).write(); }

/** "ok:" and the text the call returns, the thrown error object as compact JSON, or a plain error's text. */
inline std::string Outcome(const std::function<std::string()>& f)
{
    try {
        return "ok:" + f();
    } catch (const UniValue& e) {
        return e.write();
    } catch (const std::exception& e) {
        return e.what();
    }
}

/** Outcome of a call returning JSON: "ok:" and the value as compact JSON. */
inline std::string JsonOutcome(const std::function<UniValue()>& call)
{
    return Outcome([&] { return call().write(); });
}

/** Ends the RPC warm-up once per process; commands are refused before. */
inline void EndRPCWarmup()
{
    if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
}

/** Runs a method of a command table with JSON parameters: "ok:" and the result, or the error object. */
inline std::string RunTableMethod(const CRPCCommandTable& table, const std::string& method, const std::string& params,
                                  std::any context = {})
{
    EndRPCWarmup();
    JSONRPCRequest request;
    request.method = method;
    request.params = Json(params);
    request.context = std::move(context);
    return JsonOutcome([&] { return table.RunMethod(method, request); });
}

/** A loopback port that was free a moment ago. */
inline uint16_t FreeLoopbackPort()
{
    const int fd{::socket(AF_INET, SOCK_STREAM, 0)};
    if (fd < 0) throw std::runtime_error{"socket"};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len{sizeof(addr)};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error{"bind"};
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

/** One parsed HTTP reply. */
struct HTTPReply {
    int status{0};
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::optional<std::string> Header(const std::string& lower_name) const
    {
        const auto it = headers.find(lower_name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
};

/** A blocking HTTP/1.1 client on one loopback connection. */
class TestHTTPClient
{
public:
    explicit TestHTTPClient(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) throw std::runtime_error{"socket"};
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 && (errno != EINTR || !AwaitConnected())) {
            ::close(m_fd);
            throw std::runtime_error{"connect"};
        }
        const int one{1};
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    ~TestHTTPClient() { ::close(m_fd); }
    TestHTTPClient(const TestHTTPClient&) = delete;
    TestHTTPClient& operator=(const TestHTTPClient&) = delete;

    /** Sends raw bytes. */
    void Send(const std::string& data)
    {
        size_t sent{0};
        while (sent < data.size()) {
            const ssize_t n{::send(m_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL)};
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error{"send"};
            sent += static_cast<size_t>(n);
        }
    }

    /** Sends one request with the given method, target, extra header lines and body. */
    void SendRequest(const std::string& method, const std::string& target, const std::string& body = {},
                     const std::vector<std::string>& headers = {})
    {
        std::string req{method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"};
        for (const std::string& h : headers) req += h + "\r\n";
        if (method == "POST" || method == "PUT" || !body.empty()) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
        Send(req);
    }

    /** Reads one complete reply (Content-Length or until the server closes; no body for a HEAD
     *  request or a 204). */
    HTTPReply ReadReply(bool head_request = false)
    {
        size_t header_end;
        while ((header_end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) throw std::runtime_error{"connection closed before reply"};
        }
        HTTPReply reply;
        const std::string head{m_buffer.substr(0, header_end)};
        m_buffer.erase(0, header_end + 4);
        size_t line_end{head.find("\r\n")};
        const std::string status_line{head.substr(0, line_end)};
        reply.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
        while (line_end != std::string::npos) {
            const size_t next{head.find("\r\n", line_end + 2)};
            const std::string line{head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2)};
            const size_t colon{line.find(':')};
            std::string name{line.substr(0, colon)};
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value{line.substr(colon + 1)};
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            reply.headers[name] = value;
            line_end = next;
        }
        if (head_request || reply.status == 204 || reply.status == 304) {
            return reply;
        } else if (const auto length = reply.Header("content-length")) {
            const size_t n{std::stoul(*length)};
            while (m_buffer.size() < n) {
                if (!Fill()) throw std::runtime_error{"connection closed inside body"};
            }
            reply.body = m_buffer.substr(0, n);
            m_buffer.erase(0, n);
        } else {
            while (Fill()) {
            }
            reply.body = std::move(m_buffer);
            m_buffer.clear();
        }
        return reply;
    }

    HTTPReply Request(const std::string& method, const std::string& target, const std::string& body = {},
                      const std::vector<std::string>& headers = {})
    {
        SendRequest(method, target, body, headers);
        return ReadReply(method == "HEAD");
    }

    /** Whether bytes past the replies read so far have arrived (nothing is waited for). */
    bool HasUnreadBytes()
    {
        if (!m_buffer.empty()) return true;
        char byte;
        ssize_t n;
        do {
            n = ::recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        return n > 0;
    }

    /** Whether the server closed the connection (after any pending bytes were read). */
    bool ServerClosed()
    {
        return !Fill();
    }

private:
    /** After a connect a signal interrupted: the connection goes on being made (calling connect
     *  again would fail with EALREADY), and its outcome is known once the socket is writable. */
    bool AwaitConnected()
    {
        pollfd pfd{.fd = m_fd, .events = POLLOUT, .revents = 0};
        int ready;
        do {
            ready = ::poll(&pfd, 1, -1);
        } while (ready < 0 && errno == EINTR);
        int error{0};
        socklen_t len{sizeof(error)};
        return ready == 1 && ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }

    bool Fill()
    {
        char buf[4096];
        while (true) {
            const ssize_t n{::recv(m_fd, buf, sizeof(buf), 0)};
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_buffer.append(buf, static_cast<size_t>(n));
            return true;
        }
    }

    int m_fd{-1};
    std::string m_buffer;
};

#endif // VESSARO_TEST_RPC_RPC_TEST_UTIL_H
