// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/mempool_persist_txids.h>

#include <algorithm>

namespace node {

GoneTxids::GoneTxids(size_t budget) : m_most_bytes{std::max(budget / 4, MIN_BYTES)} {}

GoneTxids::Layer::Layer(size_t bytes)
    : words(bytes / sizeof(uint64_t)), mask{uint64_t{bytes} * 8 - 1}, capacity{uint64_t{bytes} * 8 / BITS_PER_TXID}
{
}

namespace {
/** The bits of a txid in a layer: its first hash stepped by the second, the step itself growing
 *  by one more each time. Plain steps of one size put the bits of two txids whose second hashes
 *  agree in a small layer on one line, and a txid never noted then meets most of the bits of one
 *  noted far more often than independent bits would. */
template <typename F>
bool ForEachBit(std::pair<uint64_t, uint64_t> hashes, uint64_t mask, F f)
{
    auto [bit, step] = hashes;
    for (uint64_t i = 0; i < GoneTxids::HASHES; ++i) {
        if (!f(bit & mask)) return false;
        bit += step;
        step += i;
    }
    return true;
}
} // namespace

bool GoneTxids::Layer::Holds(std::pair<uint64_t, uint64_t> hashes) const
{
    return ForEachBit(hashes, mask, [&](uint64_t bit) { return (words[bit / 64] >> (bit % 64) & 1) != 0; });
}

void GoneTxids::Layer::Set(std::pair<uint64_t, uint64_t> hashes)
{
    (void)ForEachBit(hashes, mask, [&](uint64_t bit) {
        words[bit / 64] |= uint64_t{1} << (bit % 64);
        return true;
    });
    ++noted;
}

void GoneTxids::Note(const Txid& txid)
{
    const auto hashes{Hashes(txid)};
    // Another record of a txid noted lately changes no bit: counted again, a file of one txid
    // written over and over would fill layers with nothing and push out what they held.
    if (!m_layers.empty() && m_layers.back().Holds(hashes)) return;
    if (m_layers.empty() || m_layers.back().noted >= m_layers.back().capacity) AddLayer();
    m_layers.back().Set(hashes);
}

bool GoneTxids::contains(const Txid& txid) const
{
    const auto hashes{Hashes(txid)};
    return std::ranges::any_of(m_layers, [&](const Layer& layer) { return layer.Holds(hashes); });
}

void GoneTxids::clear()
{
    m_layers.clear();
    m_layers.shrink_to_fit();
    m_bytes = 0;
}

void GoneTxids::AddLayer()
{
    size_t bytes{m_layers.empty() ? FIRST_BYTES : 2 * m_layers.back().Bytes()};
    if (m_bytes + bytes > m_most_bytes) {
        // The bound is reached: the oldest layers go, and the last one (full now) stays, beside a
        // new one of its size (of half its size when the bound is less than twice it).
        bytes /= 2;
        while (m_bytes + bytes > m_most_bytes) {
            if (m_layers.size() > 1) {
                m_bytes -= m_layers.front().Bytes();
                m_layers.pop_front();
            } else {
                bytes /= 2;
            }
        }
    }
    m_layers.emplace_back(bytes);
    m_bytes += bytes;
}

} // namespace node
