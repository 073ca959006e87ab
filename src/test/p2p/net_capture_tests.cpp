// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Message capture files: directory names, record layout, failures that stay inside capture, and
// records of two writers that never interleave.

#include <chainparams.h>
#include <common/args.h>
#include <net_capture.h>
#include <netbase.h>
#include <protocol.h>
#include <test/lib/files.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream f{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{f}, std::istreambuf_iterator<char>{}};
}

CAddress Addr(const std::string& text) { return CAddress{ResolveNumericService(text, 8555), NODE_NONE}; }

class NetCaptureTest : public ::testing::Test
{
protected:
    ~NetCaptureTest() override { SetMockTime(0); }
    ScratchDir m_dir;
};

} // namespace

TEST_F(NetCaptureTest, RecordsAndDirectoryNames)
{
    SetMockTime(1'700'000'000); // whole seconds: 1,700,000,000,000,000 microseconds
    const std::vector<unsigned char> payload{0xde, 0xad, 0xbe, 0xef};
    WriteCapturedMessageTo(m_dir.path(), Addr("192.0.2.1:8555"), "tx", payload, /*is_incoming=*/true);
    WriteCapturedMessageTo(m_dir.path(), Addr("[2001:db8::1]:8555"), "abcdefghijkl", {}, /*is_incoming=*/false);
    WriteCapturedMessageTo(m_dir.path(), Addr("[2001:db8::1]:8555"), "ping", payload, /*is_incoming=*/false);

    const fs::path v4 = m_dir.path() / "message_capture" / "192.0.2.1_8555";
    const fs::path v6 = m_dir.path() / "message_capture" / "[2001_db8__1]_8555";
    // 1,700,000,000,000,000 = 0x00060a24181e4000, little-endian.
    EXPECT_EQ(HexOf(ReadAll(v4 / "msgs_recv.dat")), "00401e18240a0600"
                                                    "747800000000000000000000"
                                                    "04000000"
                                                    "deadbeef");
    EXPECT_FALSE(fs::exists(v4 / "msgs_sent.dat"));
    EXPECT_EQ(HexOf(ReadAll(v6 / "msgs_sent.dat")), "00401e18240a0600"
                                                    "6162636465666768696a6b6c"
                                                    "00000000"
                                                    "00401e18240a0600"
                                                    "70696e670000000000000000"
                                                    "04000000"
                                                    "deadbeef");
}

TEST_F(NetCaptureTest, FailuresStayInsideCapture)
{
    // A file where the directory should be: nothing can be created below it.
    { std::ofstream{m_dir.path() / "message_capture"} << "x"; }
    LogCapture log;
    WriteCapturedMessageTo(m_dir.path(), Addr("192.0.2.1:8555"), "tx", {}, true);
    EXPECT_TRUE(log.Contains("Message capture to "));
    // The hook the send and receive paths call never throws either.
    const ScopedChain scoped_chain{ChainKind::REGTEST};
    const ScopedDataDir data_dir{m_dir.path()};
    const fs::path net_dir = ScopedDataDir::NetDir();
    fs::create_directories(net_dir);
    { std::ofstream{net_dir / "message_capture"} << "x"; }
    EXPECT_NO_THROW(CaptureMessageHook(Addr("192.0.2.1:8555"), "tx", {}, true));
}

TEST_F(NetCaptureTest, ConcurrentWritersNeverInterleave)
{
    const CAddress addr = Addr("192.0.2.7:8555");
    const auto writer = [&](unsigned char fill, size_t size) {
        const std::vector<unsigned char> payload(size, fill);
        for (int i = 0; i < 200; ++i) WriteCapturedMessageTo(m_dir.path(), addr, "block", payload, false);
    };
    std::thread a{writer, 0xaa, 70000};
    std::thread b{writer, 0xbb, 3};
    a.join();
    b.join();
    const std::string file = ReadAll(m_dir.path() / "message_capture" / "192.0.2.7_8555" / "msgs_sent.dat");
    size_t pos{0}, records{0};
    while (pos < file.size()) {
        ASSERT_LE(pos + 24, file.size());
        EXPECT_EQ(file.substr(pos + 8, 12), std::string("block\0\0\0\0\0\0\0", 12));
        const uint32_t len = uint8_t(file[pos + 20]) | uint8_t(file[pos + 21]) << 8 | uint8_t(file[pos + 22]) << 16 |
                             uint32_t(uint8_t(file[pos + 23])) << 24;
        ASSERT_TRUE(len == 70000 || len == 3);
        const char fill = len == 70000 ? char(0xaa) : char(0xbb);
        ASSERT_LE(pos + 24 + len, file.size());
        EXPECT_EQ(file.compare(pos + 24, len, std::string(len, fill)), 0);
        pos += 24 + len;
        ++records;
    }
    EXPECT_EQ(records, 400u);
}
