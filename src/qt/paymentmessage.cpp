// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/paymentmessage.h>

#include <QDataStream>
#include <QIODevice>

#include <algorithm>

namespace PaymentMessage {

namespace {
// Turns a text into one length-prefixed message and reads it back from pieces of whatever size. A
// Reader first wants the length field, then the text bytes it announces, and takes nothing more
// once it is DONE or REFUSED. Callers loop: wanted() bounds the next read, feed() consumes it,
// state() tells when to stop.
constexpr uint32_t NULL_MARKER{0xFFFFFFFF};
constexpr size_t LENGTH_BYTES{4};
} // namespace

QByteArray Encode(const QString& text)
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    // Reader parses these bytes by hand, so the format is pinned instead of following the Qt
    // version in use.
    out.setVersion(QDataStream::Qt_4_0);
    out << text;
    return block;
}

size_t Reader::wanted() const
{
    if (m_state != State::NEED_MORE) return 0;
    const size_t total{m_length ? LENGTH_BYTES + *m_length : LENGTH_BYTES};
    return total - static_cast<size_t>(m_buffer.size());
}

size_t Reader::feed(const char* data, size_t size)
{
    // While the length is unknown, wanted() stops at the length field: of "A" (00 00 00 02 00 41)
    // handed over whole, the first call takes 4 bytes and the second 2.
    const size_t take{std::min(size, wanted())};
    m_buffer.append(data, static_cast<int>(take));
    if (!m_length && static_cast<size_t>(m_buffer.size()) == LENGTH_BYTES) {
        const auto* b{reinterpret_cast<const unsigned char*>(m_buffer.constData())};
        const uint32_t length{(uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]}};
        // Tested before the size limit, which the marker would exceed; m_text stays null.
        if (length == NULL_MARKER) {
            m_state = State::DONE;
            return take;
        }
        if (length > MAX_TEXT_BYTES || length % 2 != 0) {
            m_state = State::REFUSED;
            return take;
        }
        m_length = length;
    }
    // A length of 0 completes in the same call, since the length field is then the whole message.
    if (m_length && static_cast<size_t>(m_buffer.size()) == LENGTH_BYTES + *m_length) {
        const auto* b{reinterpret_cast<const unsigned char*>(m_buffer.constData()) + LENGTH_BYTES};
        QString text;
        text.reserve(static_cast<int>(*m_length / 2));
        for (uint32_t i = 0; i < *m_length; i += 2) text.append(QChar(static_cast<char16_t>((b[i] << 8) | b[i + 1])));
        // An empty text on the wire reads as an empty, not a null, string.
        m_text = text.isNull() ? QString("") : text;
        m_state = State::DONE;
    }
    return take;
}

} // namespace PaymentMessage
