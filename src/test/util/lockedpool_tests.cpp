/*
 * Tests the locked-memory code from the bottom up. Arena cases run on a buffer the test owns, so
 * returned addresses can be compared with exact offsets. Pool cases give LockedPool a page
 * allocator that records its calls and can be told to fail, which shows when arenas are made and
 * when their pages go back. The last cases reach the process-wide pool through SecureString and
 * secure_allocator, and read released bytes to see that they were wiped.
 */
#include <support/lockedpool.h>

#include <support/allocators/secure.h>
#include <support/allocators/zeroafterfree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr size_t ALIGN{16};

bool Aligned(const void* p, size_t align = ALIGN)
{
    return reinterpret_cast<uintptr_t>(p) % align == 0;
}

// Runs the callable and hands back the text of its std::runtime_error, so a test can tell the
// arena's error from the pool's. Any other exception type passes through to the test framework.
// The fallback text matches no expected message, so a missing throw shows up in the comparison.
std::string ThrownText(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

// An arena over a buffer owned by the test.
struct TestArena {
    // The size must be a multiple of ALIGN: 1024 gives 64 units of 16 bytes, while 1030 would also
    // give 64 units and the arena would be told of 6 bytes that do not exist.
    explicit TestArena(size_t size) : buffer(size / ALIGN), arena(buffer.data(), size, ALIGN) {}
    // The alignas makes the vector's storage start on a 16-byte boundary, which the tests need to
    // expect chunk offsets counted from base().
    struct alignas(ALIGN) Unit {
        unsigned char bytes[ALIGN];
    };
    // Declared before the arena because members are initialised in declaration order and the arena
    // is built from buffer.data().
    std::vector<Unit> buffer;
    Arena arena;
    char* base() { return reinterpret_cast<char*>(buffer.data()); }
};

// Page allocator for tests: heap memory, a chosen locking outcome per call, optional failure, and
// a record of what was asked for and given back.
class TestPageAllocator final : public LockedPageAllocator
{
public:
    // Shared between the test and the allocator: the test changes the settings while the pool is
    // in use and reads the records after the pool is gone.
    struct Log {
        std::vector<std::pair<void*, size_t>> allocated;
        std::vector<std::pair<void*, size_t>> freed;
        // One outcome per successful call; the last entry repeats for later calls. It must not be
        // empty, since the index calculation subtracts one from its size.
        std::vector<bool> lock_results{true};
        bool fail{false};
    };
    explicit TestPageAllocator(std::shared_ptr<Log> log) : m_log{std::move(log)} {}

    void* AllocateLocked(size_t len, bool* locking_success) override
    {
        // A refused call leaves the records and locking_success untouched, so it uses up no entry
        // of lock_results.
        if (m_log->fail) return nullptr;
        // Read before this call is recorded, so it is the zero-based number of the current call:
        // the first takes lock_results[0].
        const size_t n{m_log->allocated.size()};
        *locking_success = m_log->lock_results[std::min(n, m_log->lock_results.size() - 1)];
        // FreeLocked has to pass the same alignment to operator delete, as aligned new and delete
        // must match.
        void* p{::operator new(len, std::align_val_t{4096})};
        std::memset(p, 0, len);
        m_log->allocated.emplace_back(p, len);
        return p;
    }
    void FreeLocked(void* addr, size_t len) override
    {
        m_log->freed.emplace_back(addr, len);
        ::operator delete(addr, std::align_val_t{4096});
    }

private:
    // Shared ownership because the pool owns and destroys this allocator, while the test still
    // compares both lists afterwards.
    std::shared_ptr<TestPageAllocator::Log> m_log;
};

} // namespace

TEST(ArenaTests, AllocatesAlignedChunksFromTheStart)
{
    TestArena t{1024};
    Arena& a{t.arena};
    EXPECT_EQ(a.Allocate(0), nullptr);
    void* p1{a.Allocate(1)};
    // 17 bytes take 32, so this chunk covers offsets 16 to 47 and the next one starts at 48.
    void* p2{a.Allocate(17)};
    void* p3{a.Allocate(16)};
    // Sizes round up to the 16-byte alignment and chunks follow one another.
    EXPECT_EQ(p1, t.base());
    EXPECT_EQ(p2, t.base() + 16);
    EXPECT_EQ(p3, t.base() + 48);
    for (void* p : {p1, p2, p3}) EXPECT_TRUE(Aligned(p));

    const Arena::Stats s{a.GetStats()};
    // 16 + 32 + 16 bytes: the statistics count rounded sizes, and the refused zero-byte request
    // counts as no chunk.
    EXPECT_EQ(s.used, 64U);
    EXPECT_EQ(s.free, 1024U - 64U);
    EXPECT_EQ(s.total, 1024U);
    EXPECT_EQ(s.chunks_used, 3U);
    EXPECT_EQ(s.chunks_free, 1U);
    EXPECT_TRUE(a.Contains(p3));
    // The range is half open: offset 1023 is the last byte inside and 1024 is already outside.
    EXPECT_TRUE(a.Contains(t.base() + 1023));
    EXPECT_FALSE(a.Contains(t.base() + 1024));
}

TEST(ArenaTests, ExhaustionReturnsNull)
{
    TestArena t{256};
    Arena& a{t.arena};
    EXPECT_EQ(a.Allocate(257), nullptr);
    // Rounding this size up naively would wrap: SIZE_MAX + 15 becomes 14, which rounds down to 0.
    // The request must still be refused.
    EXPECT_EQ(a.Allocate(SIZE_MAX), nullptr);
    void* all{a.Allocate(256)};
    EXPECT_EQ(all, t.base());
    EXPECT_EQ(a.Allocate(1), nullptr);
    a.Free(all);
    EXPECT_EQ(a.Allocate(250), t.base());
    // 250 rounds up to 256: nothing is left.
    EXPECT_EQ(a.Allocate(1), nullptr);
}

TEST(ArenaTests, FreedNeighboursCoalesce)
{
    TestArena t{512};
    Arena& a{t.arena};
    std::vector<void*> p;
    for (int i = 0; i < 8; ++i) p.push_back(a.Allocate(64));
    EXPECT_EQ(a.GetStats().chunks_free, 0U);

    // Free in an order that merges with a left neighbour, a right neighbour and both.
    a.Free(p[1]);
    a.Free(p[3]);
    // Chunk 2 is still in use between the two holes, so they cannot merge yet.
    EXPECT_EQ(a.GetStats().chunks_free, 2U);
    a.Free(p[2]); // joins 1 and 3
    EXPECT_EQ(a.GetStats().chunks_free, 1U);
    // The merged hole of 192 bytes serves a 192-byte request exactly.
    void* big{a.Allocate(192)};
    EXPECT_EQ(big, p[1]);
    a.Free(big);
    // Joins the hole of chunks 1 to 3 on its right. After that 5 stands alone, 4 bridges it to
    // 0-3, 7 stands alone and 6 bridges the rest, leaving one hole of 512 bytes.
    a.Free(p[0]);
    a.Free(p[5]);
    a.Free(p[4]);
    a.Free(p[7]);
    a.Free(p[6]);
    const Arena::Stats s{a.GetStats()};
    EXPECT_EQ(s.chunks_free, 1U);
    EXPECT_EQ(s.free, 512U);
    EXPECT_EQ(s.used, 0U);
    EXPECT_EQ(a.Allocate(512), t.base());
}

TEST(ArenaTests, BestFitPicksSmallestHoleThatFits)
{
    TestArena t{1024};
    Arena& a{t.arena};
    void* hole64{a.Allocate(64)};
    // The 16-byte separators stay allocated so that the two holes merge neither with each other
    // nor with the free tail.
    void* sep1{a.Allocate(16)};
    void* hole32{a.Allocate(32)};
    void* sep2{a.Allocate(16)};
    ASSERT_TRUE(sep1 && sep2);
    a.Free(hole64);
    a.Free(hole32);
    // Holes of 64 and 32 bytes and the large tail: 20 bytes (rounded to 32) fit the 32-byte hole.
    EXPECT_EQ(a.Allocate(20), hole32);
    // The 32-byte hole is taken now, so 48 bytes go to the 64-byte hole rather than the larger
    // tail, and start at the hole's beginning.
    EXPECT_EQ(a.Allocate(48), hole64);
}

TEST(ArenaTests, InvalidFreeThrows)
{
    TestArena t{256};
    Arena& a{t.arena};
    char* p{static_cast<char*>(a.Allocate(32))};
    // Freeing null is accepted and changes nothing.
    a.Free(nullptr);
    // Inside a live chunk but not its start, which is refused with the same text as a double free.
    // The chunk stays valid and is freed normally next.
    EXPECT_EQ(ThrownText([&] { a.Free(p + 16); }), "Arena: invalid or double free");
    a.Free(p);
    EXPECT_EQ(ThrownText([&] { a.Free(p); }), "Arena: invalid or double free");
    EXPECT_EQ(a.GetStats().chunks_used, 0U);
}

TEST(ArenaTests, RandomOperationsKeepInvariants)
{
    constexpr size_t SIZE{64 * 1024};
    TestArena t{SIZE};
    Arena& a{t.arena};
    // A fixed seed makes each run perform the same sequence, so a failure can be repeated.
    std::mt19937 rng{42};
    std::map<char*, size_t> live; // start -> rounded size
    for (int step = 0; step < 20000; ++step) {
        // Allocates about two times in three so that the arena fills up and the refusal branch is
        // reached; with nothing live, allocating is the only choice.
        if (live.empty() || rng() % 3 != 0) {
            const size_t want{1 + rng() % 2000};
            char* p{static_cast<char*>(a.Allocate(want))};
            const size_t rounded{(want + ALIGN - 1) / ALIGN * ALIGN};
            if (p == nullptr) {
                // Only acceptable when no gap between the live chunks is large enough.
                char* cursor{t.base()};
                for (const auto& [q, n] : live) {
                    // The distance from the end of the previous live chunk to this one is the gap
                    // between them. Since freed neighbours merge, a gap that was big enough would
                    // have been one usable hole.
                    ASSERT_LT(size_t(q - cursor), rounded);
                    cursor = q + n;
                }
                ASSERT_LT(size_t(t.base() + SIZE - cursor), rounded);
                continue;
            }
            ASSERT_TRUE(Aligned(p));
            ASSERT_GE(p, t.base());
            ASSERT_LE(p + rounded, t.base() + SIZE);
            // No overlap with its neighbours among the live chunks.
            const auto next{live.lower_bound(p)};
            if (next != live.end()) {
                ASSERT_LE(p + rounded, next->first);
            }
            if (next != live.begin()) {
                const auto prev{std::prev(next)};
                ASSERT_LE(prev->first + prev->second, p);
            }
            live.emplace(p, rounded);
        } else {
            auto it{live.begin()};
            std::advance(it, rng() % live.size());
            a.Free(it->first);
            live.erase(it);
        }
        if (step % 97 == 0) {
            const Arena::Stats s{a.GetStats()};
            size_t used{0};
            for (const auto& [q, n] : live) used += n;
            ASSERT_EQ(s.used, used);
            ASSERT_EQ(s.used + s.free, SIZE);
            ASSERT_EQ(s.chunks_used, live.size());
        }
    }
    for (const auto& [p, n] : live) a.Free(p);
    const Arena::Stats s{a.GetStats()};
    EXPECT_EQ(s.free, SIZE);
    EXPECT_EQ(s.chunks_free, 1U);
}

TEST(LockedPoolTests, GrowsByArenasAndCountsLockedBytes)
{
    auto log{std::make_shared<TestPageAllocator::Log>()};
    // The first arena locks, the second does not: its memory is still handed out.
    log->lock_results = {true, false};
    constexpr size_t ARENA{LockedPool::ARENA_SIZE};
    {
        LockedPool pool{std::make_unique<TestPageAllocator>(log)};
        EXPECT_EQ(pool.GetStats().total, 0U);
        EXPECT_TRUE(log->allocated.empty());

        std::vector<void*> blocks;
        // Fills the first arena to the last byte, so the next request has to create another one.
        for (size_t i = 0; i < ARENA / 1024; ++i) {
            void* p{pool.Allocate(1024)};
            ASSERT_NE(p, nullptr);
            EXPECT_TRUE(Aligned(p, LockedPool::ARENA_ALIGN));
            blocks.push_back(p);
        }
        ASSERT_EQ(log->allocated.size(), 1U);
        EXPECT_EQ(log->allocated[0].second, ARENA);
        LockedPool::Stats s{pool.GetStats()};
        EXPECT_EQ(s.used, ARENA);
        EXPECT_EQ(s.free, 0U);
        EXPECT_EQ(s.total, ARENA);
        EXPECT_EQ(s.locked, ARENA);
        EXPECT_EQ(s.chunks_used, ARENA / 1024);
        EXPECT_EQ(s.chunks_free, 0U);

        // The first arena is full: a second one is made.
        void* extra{pool.Allocate(32)};
        ASSERT_NE(extra, nullptr);
        ASSERT_EQ(log->allocated.size(), 2U);
        s = pool.GetStats();
        EXPECT_EQ(s.total, 2 * ARENA);
        EXPECT_EQ(s.used, ARENA + 32);
        EXPECT_EQ(s.free, ARENA - 32);
        EXPECT_EQ(s.locked, ARENA); // the second arena's locking failed
        EXPECT_EQ(s.chunks_free, 1U);

        // Space freed in the first arena is used again before anything new is made.
        pool.Free(blocks[10]);
        // The request is slightly smaller than the hole but gets the same address, so the loop
        // over blocks below frees it along with the others.
        EXPECT_EQ(pool.Allocate(1000), blocks[10]);
        EXPECT_EQ(log->allocated.size(), 2U);

        pool.Free(extra);
        for (void* p : blocks) pool.Free(p);
        s = pool.GetStats();
        EXPECT_EQ(s.used, 0U);
        // Each emptied arena has merged into one free chunk, and both stay with the pool: no pages
        // are given back before destruction.
        EXPECT_EQ(s.chunks_free, 2U);
        EXPECT_TRUE(log->freed.empty());
    }
    // Destroying the pool gives every arena's pages back.
    ASSERT_EQ(log->freed.size(), 2U);
    // Sorted because the pool may release its arenas in a different order from the one it made
    // them in.
    std::sort(log->allocated.begin(), log->allocated.end());
    std::sort(log->freed.begin(), log->freed.end());
    EXPECT_EQ(log->freed, log->allocated);
}

TEST(LockedPoolTests, SizesAndFailures)
{
    auto log{std::make_shared<TestPageAllocator::Log>()};
    LockedPool pool{std::make_unique<TestPageAllocator>(log)};
    EXPECT_EQ(pool.Allocate(0), nullptr);
    // More than a whole arena can never fit, so the pool must refuse without asking for pages, as
    // the empty record confirms.
    EXPECT_EQ(pool.Allocate(LockedPool::ARENA_SIZE + 1), nullptr);
    EXPECT_TRUE(log->allocated.empty());
    void* whole{pool.Allocate(LockedPool::ARENA_SIZE)};
    EXPECT_NE(whole, nullptr);

    // No pages to be had: the pool answers null instead of failing.
    log->fail = true;
    EXPECT_EQ(pool.Allocate(16), nullptr);
    log->fail = false;
    // The failure is not remembered: the next request asks for pages again.
    EXPECT_NE(pool.Allocate(16), nullptr);
}

TEST(LockedPoolTests, FreeOfForeignPointerThrows)
{
    auto log{std::make_shared<TestPageAllocator::Log>()};
    LockedPool pool{std::make_unique<TestPageAllocator>(log)};
    int outside{0};
    const std::string expected{"LockedPool: invalid address not pointing to any arena"};
    // Also before any arena exists.
    EXPECT_EQ(ThrownText([&] { pool.Free(&outside); }), expected);
    void* p{pool.Allocate(64)};
    EXPECT_EQ(ThrownText([&] { pool.Free(&outside); }), expected);
    // Inside an arena but not a block: the arena's own error.
    EXPECT_EQ(ThrownText([&] { pool.Free(static_cast<char*>(p) + 16); }), "Arena: invalid or double free");
    pool.Free(nullptr);
    pool.Free(p);
}

TEST(LockedPoolTests, PosixPagesAreUsable)
{
    PosixLockedPageAllocator allocator;
    bool locked{false};
    // 12388 bytes, deliberately not a whole number of 4096-byte pages. The same length goes to
    // FreeLocked.
    constexpr size_t LEN{3 * 4096 + 100};
    auto* p{static_cast<unsigned char*>(allocator.AllocateLocked(LEN, &locked))};
    ASSERT_NE(p, nullptr);
    // Whether locking worked depends on RLIMIT_MEMLOCK; the memory is zeroed and writable either way.
    EXPECT_TRUE(std::all_of(p, p + LEN, [](unsigned char c) { return c == 0; }));
    std::memset(p, 0xA5, LEN);
    allocator.FreeLocked(p, LEN);
}

TEST(LockedPoolTests, GlobalPoolIsOneObject)
{
    LockedPool* here{&GlobalLockedPool()};
    // Asks from a second thread, which would reveal one pool per thread.
    LockedPool* there{std::async(std::launch::async, [] { return &GlobalLockedPool(); }).get()};
    EXPECT_EQ(here, there);
    const size_t before{here->GetStats().used};
    void* p{here->Allocate(100)};
    ASSERT_NE(p, nullptr);
    // 100 bytes round up to 112, the next multiple of 16. The comparison relies on nothing else
    // using the pool meanwhile.
    EXPECT_EQ(here->GetStats().used, before + 112);
    here->Free(p);
    EXPECT_EQ(here->GetStats().used, before);
}

TEST(SecureAllocatorTests, WipesBeforeReturningMemory)
{
    const char* data{nullptr};
    size_t capacity{0};
    {
        SecureString s;
        // Too long for the string's internal short buffer, so the characters must come from the
        // allocator.
        s.reserve(100);
        s.assign(100, 'x');
        data = s.data();
        capacity = s.capacity();
        // The buffer lives in the locked pool.
        EXPECT_GE(GlobalLockedPool().GetStats().used, capacity);
    }
    // The pool keeps its arenas mapped, so the released bytes can be inspected: all zero.
    ASSERT_NE(data, nullptr);
    // The extra byte is the terminator's place, which belongs to the allocation but not to
    // capacity().
    EXPECT_TRUE(std::all_of(data, data + capacity + 1, [](char c) { return c == 0; }));
}

TEST(SecureAllocatorTests, GrowthWipesTheOldBuffer)
{
    SecureString s;
    s.reserve(64);
    s.assign(64, 'k');
    const char* old_data{s.data()};
    const size_t old_capacity{s.capacity()};
    s.reserve(4000);
    // Were the address unchanged, the last check would be reading the live buffer.
    ASSERT_NE(s.data(), old_data);
    EXPECT_EQ(s, std::string(64, 'k').c_str());
    EXPECT_TRUE(std::all_of(old_data, old_data + old_capacity + 1, [](char c) { return c == 0; }));
}

TEST(SecureAllocatorTests, UnservableRequestThrowsBadAlloc)
{
    std::vector<unsigned char, secure_allocator<unsigned char>> v;
    // The pool answers null here and the allocator must turn that into std::bad_alloc. The vector
    // stays usable, as the next lines show.
    EXPECT_THROW(v.reserve(LockedPool::ARENA_SIZE + 1), std::bad_alloc);
    v.reserve(1000);
    v.assign(1000, 7);
    EXPECT_EQ(std::count(v.begin(), v.end(), 7), 1000);
}

TEST(ZeroAfterFreeAllocatorTests, BehavesAsAnAllocator)
{
    std::vector<unsigned char, zero_after_free_allocator<unsigned char>> v;
    // Repeated growth moves the contents through many buffers. Values wrap at 256, so element 300
    // holds 44.
    for (int i = 0; i < 10000; ++i) v.push_back(static_cast<unsigned char>(i));
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(v[i], static_cast<unsigned char>(i));
    v.clear();
    v.shrink_to_fit();
    EXPECT_EQ(v.capacity(), 0U);
}
