#include <support/cleanse.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>

TEST(CleanseTest, WipesExactlyTheRange)
{
    unsigned char buf[64];
    std::memset(buf, 0xab, sizeof(buf));
    WipeMemory(buf + 8, 40);
    for (size_t i = 0; i < sizeof(buf); ++i) EXPECT_EQ(buf[i], (i >= 8 && i < 48) ? 0 : 0xab) << i;
    WipeMemory(buf + 1, 0);
    EXPECT_EQ(buf[1], 0xab);
    WipeMemory(nullptr, 0);
}

namespace {
struct Secret {
    unsigned char key[32];
    ~Secret() { WipeMemory(key, sizeof(key)); }
};
} // namespace

TEST(CleanseTest, WipeAtEndOfLifetimeIsKept)
{
    // Stores into an object whose lifetime ends right after are dead to the optimiser; a plain
    // memset in a destructor may vanish. The wipe must not: the storage is inspected afterwards.
    alignas(Secret) unsigned char storage[sizeof(Secret)];
    Secret* s = new (storage) Secret;
    std::memset(s->key, 0x5c, sizeof(s->key));
    s->~Secret();
    for (unsigned char b : storage) EXPECT_EQ(b, 0);
}
