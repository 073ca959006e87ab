// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_SOCK_H
#define VESSARO_UTIL_SOCK_H

#include <util/threadinterrupt.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include <sys/socket.h>
#include <sys/types.h>

/** A platform socket handle (a file descriptor). */
using SOCKET = int;
/** The handle value that names no socket. */
inline constexpr SOCKET INVALID_SOCKET{-1};
/** The result of a failing socket primitive. */
inline constexpr int SOCKET_ERROR{-1};

/** The longest single readiness wait inside the blocking exchanges, so that an interrupt is noticed
 *  within this time. */
inline constexpr std::chrono::milliseconds MAX_WAIT_FOR_IO{1000};

/** The text of a socket error code: "<message> (<code>)", or "Unknown error (<code>)". */
std::string SocketErrorText(int err);

/** The error code of the last failing socket call on this thread. */
int LastSocketError();

/** Whether a socket error code means "try again after waiting": the call would block, was interrupted
 *  by a signal, or is in progress. Every other code is a hard error. */
bool IsTransientSocketError(int err);

/**
 * The node's owning wrapper around one operating-system socket. Every network component reaches sockets
 * only through it, and every operation is virtual so that tests can stand in a scripted socket.
 * One object is used by one thread at a time.
 */
class Sock
{
public:
    /** An event bit set: what a wait asks for and what it found. */
    using EventBits = uint8_t;
    /** Data can be read, or a connection accepted (also set at end of stream). */
    static constexpr EventBits READABLE{0b001};
    /** Data can be written. */
    static constexpr EventBits WRITABLE{0b010};
    /** The platform reports an error or a hang-up on the socket. */
    static constexpr EventBits HAS_ERROR{0b100};

    struct WaitEvents {
        explicit WaitEvents(EventBits req = 0) : requested{req} {}
        EventBits requested;
        EventBits occurred{0};
    };

    struct HashSharedPtrSock {
        size_t operator()(const std::shared_ptr<const Sock>& s) const
        {
            return s ? std::hash<SOCKET>{}(s->m_socket) : 0;
        }
    };
    struct EqualSharedPtrSock {
        bool operator()(const std::shared_ptr<const Sock>& lhs, const std::shared_ptr<const Sock>& rhs) const
        {
            return lhs && rhs && lhs->m_socket == rhs->m_socket;
        }
    };

    /** What to wait for on each of many sockets, and what occurred. Keys are hashed and compared by
     *  the handle they hold. */
    using EventsPerSock = std::unordered_map<std::shared_ptr<const Sock>, WaitEvents, HashSharedPtrSock, EqualSharedPtrSock>;

    /** Takes ownership of the handle (which may be INVALID_SOCKET). */
    explicit Sock(SOCKET s);
    Sock(const Sock&) = delete;
    Sock& operator=(const Sock&) = delete;
    /** Takes the other's handle; the other is left holding none. */
    Sock(Sock&& other) noexcept;
    /** Closes the own handle, then takes the other's; the other is left holding none. */
    Sock& operator=(Sock&& other) noexcept;
    /** Closes the handle; a failure is logged, never thrown. */
    virtual ~Sock();

    /** Whether this object holds the given handle. */
    bool operator==(SOCKET s) const { return m_socket == s; }

    /** The handle held, INVALID_SOCKET when none. The object keeps owning it. */
    SOCKET GetHandle() const { return m_socket; }

    /** send(2) of the bytes (never raising SIGPIPE): bytes sent, or -1 with the error in LastSocketError(). */
    [[nodiscard]] virtual ssize_t SendBytes(const void* data, size_t len, int flags) const;
    /** recv(2): bytes received, 0 on orderly close, -1 on error. */
    [[nodiscard]] virtual ssize_t ReceiveBytes(void* buf, size_t len, int flags) const;
    /** connect(2): 0 or -1. */
    [[nodiscard]] virtual int ConnectTo(const sockaddr* addr, socklen_t addr_len) const;
    /** bind(2): 0 or -1. */
    [[nodiscard]] virtual int BindTo(const sockaddr* addr, socklen_t addr_len) const;
    /** listen(2): 0 or -1. */
    [[nodiscard]] virtual int StartListening(int backlog) const;
    /**
     * accept(2): a new object owning the accepted socket, or null when accept fails. The accepted socket
     * is close-on-exec and, when this listening socket is non-blocking, non-blocking as well.
     */
    [[nodiscard]] virtual std::unique_ptr<Sock> AcceptIncoming(sockaddr* addr, socklen_t* addr_len) const;
    /** getsockopt(2): 0 or -1. */
    [[nodiscard]] virtual int GetOption(int level, int opt_name, void* opt_val, socklen_t* opt_len) const;
    /** setsockopt(2): 0 or -1. */
    [[nodiscard]] virtual int SetOption(int level, int opt_name, const void* opt_val, socklen_t opt_len) const;
    /** getsockname(2): the local address the socket is bound to; 0 or -1. */
    [[nodiscard]] virtual int GetLocalName(sockaddr* name, socklen_t* name_len) const;
    /** Switches the socket to non-blocking mode; false when the platform refuses. */
    [[nodiscard]] virtual bool MakeNonBlocking() const;
    /** Whether WaitOnSockets can watch this socket; readiness polling has no handle limit, so always. */
    [[nodiscard]] virtual bool CanUseSelect() const;

    /**
     * Waits up to `timeout` for any of the `requested` events on this socket. Returns false when the wait
     * itself failed (then `occurred` is untouched); true otherwise, with the events found stored in
     * `occurred` when given (none on a time-out).
     */
    [[nodiscard]] virtual bool Wait(std::chrono::milliseconds timeout, EventBits requested, EventBits* occurred = nullptr) const;

    /**
     * Waits up to `timeout` until any of the requested events occurs on any of the sockets. Returns
     * false, changing nothing, when the wait fails or a socket cannot be watched; otherwise sets every
     * entry's `occurred` and returns true (a time-out leaves them all empty). An error or hang-up on a
     * socket is reported as HAS_ERROR whatever was requested.
     */
    [[nodiscard]] virtual bool WaitOnSockets(std::chrono::milliseconds timeout, EventsPerSock& events_per_sock) const;

    /**
     * Sends every byte of `data` (at least one), waiting for the socket in slices of at most one second.
     * Throws std::runtime_error on a hard error, when `timeout` has passed, or when `interrupt` is
     * triggered; bytes already sent stay sent. Deadlines run on the platform's steady clock.
     */
    virtual void SendAll(std::span<const unsigned char> data, std::chrono::milliseconds timeout,
                         CThreadInterrupt& interrupt) const;
    /** The same for characters. */
    virtual void SendAll(std::span<const char> data, std::chrono::milliseconds timeout, CThreadInterrupt& interrupt) const;

    /**
     * Reads up to and including the byte `terminator` and returns what came before it. Never consumes a
     * byte beyond the terminator. Throws std::runtime_error on a hard error, on close by the peer, when
     * `max_data` bytes arrived without a terminator, when `timeout` has passed or when `interrupt` is
     * triggered; bytes already read are lost then.
     */
    [[nodiscard]] virtual std::string ReceiveUntil(uint8_t terminator, std::chrono::milliseconds timeout,
                                                   CThreadInterrupt& interrupt, size_t max_data) const;

    /** Whether the peer is still connected; false with the reason in `errmsg` otherwise. */
    [[nodiscard]] virtual bool CheckConnected(std::string& errmsg) const;

    /** Closes the handle if one is held (a failure is logged as a warning); the object then holds none. */
    void Close();

protected:
    SOCKET m_socket;
};

#endif // VESSARO_UTIL_SOCK_H
