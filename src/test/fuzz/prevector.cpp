// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <prevector.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

/** Reads bytes from the input one at a time; zeros once it is used up. */
class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data{data}, m_size{size} {}
    bool Done() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // Two bytes make a number below 65536, reduced modulo n: 258 with n = 100 gives 58. For n == 0
    // it returns 0 without consuming input.
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : (uint32_t{Byte()} << 8 | Byte()) % n; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos{0};
};

// Applies the same operations to a prevector and a std::vector, which serves as the model, and
// compares them after each step. If the input ends mid-step the remaining reads give zeros, so a
// lone last byte becomes a push_back of that value.
template <unsigned int N, typename T>
void Run(const uint8_t* data, size_t size)
{
    Input in{data, size};
    prevector<N, T> pv;
    std::vector<T> v;
    while (!in.Done()) {
        const T value = static_cast<T>(in.Byte());
        const auto count = static_cast<uint32_t>(v.size());
        switch (in.Byte() % 12) {
        case 0:
            pv.push_back(value);
            v.push_back(value);
            break;
        case 1: {
            // The + 1 admits the end position, and keeps the range non-empty when count is 0.
            const uint32_t pos = in.Below(count + 1);
            pv.Insert(pv.begin() + pos, value);
            v.insert(v.begin() + pos, value);
            break;
        }
        case 2: {
            const uint32_t pos = in.Below(count + 1);
            // Up to 3 * N - 1 elements, so a single insert can pass N at once.
            const uint32_t n = in.Below(3 * N);
            pv.Insert(pv.begin() + pos, n, value);
            v.insert(v.begin() + pos, n, value);
            break;
        }
        case 3: {
            const std::vector<T> src(in.Below(3 * N), value);
            const uint32_t pos = in.Below(count + 1);
            pv.Insert(pv.begin() + pos, src.begin(), src.end());
            v.insert(v.begin() + pos, src.begin(), src.end());
            break;
        }
        case 4: {
            // Leaves only the switch; the assertions below still run.
            if (count == 0) break;
            const uint32_t first = in.Below(count);
            // May equal first (empty range) or count: with count 5 and first 3, last is 3 to 5.
            const uint32_t last = first + in.Below(count - first + 1);
            pv.erase(pv.begin() + first, pv.begin() + last);
            v.erase(v.begin() + first, v.begin() + last);
            break;
        }
        case 5: {
            const uint32_t n = in.Below(4 * N);
            // Growth must add zeros, as v.resize does, or the comparison fails.
            pv.Resize(n);
            v.resize(n);
            break;
        }
        case 6:
            if (count == 0) break;
            pv.pop_back();
            v.pop_back();
            break;
        case 7:
            pv.Clear();
            v.clear();
            break;
        case 8: {
            const uint32_t n = in.Below(4 * N);
            pv.Assign(n, value);
            v.assign(n, value);
            break;
        }
        case 9: {
            // Copies, moves and swaps must preserve the contents, so v stays untouched.
            prevector<N, T> copy{pv};
            prevector<N, T> moved{std::move(copy)};
            pv.swap(moved);
            moved = pv;
            pv = std::move(moved);
            break;
        }
        case 10:
            // Never requests less than the current size.
            pv.SetCapacity(count + in.Below(2 * N));
            break;
        case 11: {
            if (count == 0) break;
            const uint32_t pos = in.Below(count);
            pv[pos] = value;
            v[pos] = value;
            break;
        }
        }
        assert(pv.size() == v.size());
        assert(pv.capacity() >= pv.size());
        assert(std::equal(pv.begin(), pv.end(), v.begin(), v.end()));
        // Memory is reported as allocated exactly when capacity exceeds N.
        assert((pv.capacity() > N) == (pv.allocated_memory() > 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The same bytes drive both element widths and values of N.
    Run<28, uint8_t>(data, size);
    Run<3, int32_t>(data, size);
    return 0;
}
