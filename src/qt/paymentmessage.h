// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_PAYMENTMESSAGE_H
#define VESSARO_QT_PAYMENTMESSAGE_H

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

/**
 * The one message a second instance of the GUI sends to the running one: a payment URI as Qt's
 * stream format writes a string (a 4-byte big-endian length in bytes, then big-endian UTF-16; the
 * length 0xFFFFFFFF for a null string).
 */
namespace PaymentMessage {

//! The longest text accepted, in bytes of UTF-16: a payment URI needs a few kilobytes at most.
inline constexpr uint32_t MAX_TEXT_BYTES{16 * 1024};
//! The most bytes one message may take on the wire.
inline constexpr size_t MAX_MESSAGE_BYTES{4 + MAX_TEXT_BYTES};

QByteArray Encode(const QString& text);

/** Reads one message from bytes as they arrive, never taking more than the message needs. */
class Reader
{
public:
    enum class State { NEED_MORE, DONE, REFUSED };

    //! How many more bytes the message needs (0 once done or refused).
    size_t wanted() const;
    //! Takes at most wanted() bytes of data; returns how many it took.
    size_t feed(const char* data, size_t size);
    State state() const { return m_state; }
    //! The text once done (a null string for the null marker).
    const QString& text() const { return m_text; }

private:
    QByteArray m_buffer;
    std::optional<uint32_t> m_length;
    State m_state{State::NEED_MORE};
    QString m_text;
};

} // namespace PaymentMessage

#endif // VESSARO_QT_PAYMENTMESSAGE_H
