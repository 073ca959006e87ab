// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addrdb.h>

#include <addrman.h>
#include <chainparams.h>
#include <common/args.h>
#include <hash.h>
#include <netgroup.h>
#include <streams.h>
#include <test/lib/scoped_chain.h>
#include <test/p2p/p2p_test_util.h>
#include <test/util/log_capture.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <util/chaintype.h>
#include <util/fs_helpers.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

const NetGroupManager NO_ASMAP{{}};

class AddrDbTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        m_args.ForceSetOption("-datadir", PathToUtf8String(m_dir.path()));
        fs::create_directories(m_args.GetDataDirectory(true));
    }

    fs::path PeersDat() const { return m_args.GetDataDirectory(true) / fs::path{"peers.dat"}; }

    ScratchDir m_dir;
    ArgsManager m_args;
};

std::string ErrorOf(const util::Result<std::unique_ptr<AddrMan>>& result)
{
    return result ? std::string{} : util::ErrorString(result).original;
}

} // namespace

TEST_F(AddrDbTest, MissingFileIsCreated)
{
    LogCapture log;
    auto result = LoadAddrman(NO_ASMAP, m_args);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value()->Count(), 0u);
    EXPECT_TRUE(log.Contains("Creating peers.dat because the file was not found (" + QuotedPath(PeersDat()) + ")"));
    // magic, the 4174-byte empty payload, the checksum
    const std::string file = ReadTextFile(PeersDat());
    ASSERT_EQ(file.size(), 4u + 4174u + 32u);
    const auto& magic = CurrentChainParams().MessageStart();
    EXPECT_EQ(file.substr(0, 4), std::string(magic.begin(), magic.end()));
    HashWriter h;
    h.write(std::as_bytes(std::span{file.data(), file.size() - 32}));
    const uint256 sum = h.DoubleHash();
    EXPECT_EQ(file.substr(file.size() - 32), std::string(reinterpret_cast<const char*>(sum.begin()), 32));

    // Read back on the next start.
    LogCapture log2;
    ASSERT_TRUE(LoadAddrman(NO_ASMAP, m_args));
    EXPECT_TRUE(log2.Contains("Loaded 0 addresses from peers.dat  "));
}

TEST_F(AddrDbTest, SavedAddressesSurvive)
{
    AddrMan addrman{NO_ASMAP, false, 0};
    ASSERT_TRUE(addrman.Add({CAddress{TestService("8.8.4.4:9333"), 9, NodeSeconds{1700000000s}}}, TestAddr("1.2.3.4")));
    ASSERT_TRUE(SavePeerAddresses(m_args, addrman));
    auto loaded = LoadAddrman(NO_ASMAP, m_args);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded.value()->Count(), 1u);
    EXPECT_EQ(loaded.value()->ListEntries(false)[0].first.nServices, 9u);
    // No temporary file is left behind.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_args.GetDataDirectory(true))) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(AddrDbTest, CorruptFilesStopStartup)
{
    ASSERT_TRUE(LoadAddrman(NO_ASMAP, m_args));
    const std::string good = ReadTextFile(PeersDat());
    const std::string tail = "If you believe this is a bug, please report it to ";

    std::string other_magic = good;
    other_magic.replace(0, 4, "ZVQ!");
    WriteTextFile(PeersDat(), other_magic);
    std::string err = ErrorOf(LoadAddrman(NO_ASMAP, m_args));
    EXPECT_EQ(err.rfind("Invalid or corrupt peers.dat (Invalid network magic number). " + tail, 0), 0u) << err;
    EXPECT_NE(err.find("As a workaround, you can move the file (" + QuotedPath(PeersDat()) + ") out of the way"), std::string::npos);

    std::string flipped = good;
    flipped[10] ^= 0x01; // inside the bucket key: only the checksum can tell
    WriteTextFile(PeersDat(), flipped);
    err = ErrorOf(LoadAddrman(NO_ASMAP, m_args));
    EXPECT_EQ(err.rfind("Invalid or corrupt peers.dat (Checksum mismatch, data corrupted). ", 0), 0u) << err;

    WriteTextFile(PeersDat(), good.substr(0, 10));
    err = ErrorOf(LoadAddrman(NO_ASMAP, m_args));
    EXPECT_EQ(err.rfind("Invalid or corrupt peers.dat (", 0), 0u) << err;
}

TEST_F(AddrDbTest, FutureFormatIsMovedAside)
{
    ASSERT_TRUE(LoadAddrman(NO_ASMAP, m_args));
    std::string future = ReadTextFile(PeersDat());
    future[5] = 37; // compatibility byte: needs format 5
    WriteTextFile(PeersDat(), future);
    WriteTextFile(PeersDat() + fs::path{".bak"}, "older backup");
    LogCapture log;
    auto result = LoadAddrman(NO_ASMAP, m_args);
    ASSERT_TRUE(result) << ErrorOf(result);
    EXPECT_EQ(ReadTextFile(PeersDat() + fs::path{".bak"}), future);
    EXPECT_EQ(ReadTextFile(PeersDat()).size(), 4u + 4174u + 32u);
    EXPECT_TRUE(log.Contains("Creating new peers.dat because the file version was not compatible (" + QuotedPath(PeersDat()) +
                             "). Original backed up to peers.dat.bak"));
}

TEST_F(AddrDbTest, CheckRatioIsClamped)
{
    // -5 gives 0 (never checked), 2000000 gives 1000000: both load.
    for (const char* ratio : {"-5", "2000000"}) {
        m_args.ForceSetOption("-checkaddrman", ratio);
        EXPECT_TRUE(LoadAddrman(NO_ASMAP, m_args)) << ratio;
    }
}

TEST_F(AddrDbTest, QuotedPathsInMessages)
{
    ScratchDir dir;
    const fs::path odd = dir / fs::path{"a\"b&c"};
    fs::create_directories(odd);
    ArgsManager args;
    args.ForceSetOption("-datadir", PathToUtf8String(odd));
    fs::create_directories(args.GetDataDirectory(true));
    LogCapture log;
    ASSERT_TRUE(LoadAddrman(NO_ASMAP, args));
    EXPECT_TRUE(log.Contains("a&\"b&&c" + std::string{"/regtest/peers.dat\")"}));
}

TEST_F(AddrDbTest, AnchorsAreReadOnce)
{
    const fs::path anchors_path = m_args.GetDataDirectory(true) / fs::path{"anchors.dat"};
    const std::vector<CAddress> anchors{CAddress{TestService("8.8.4.4:9333"), 9, NodeSeconds{1700000000s}},
                                        CAddress{TestService("[2a01:4f8::1]:1"), 1, NodeSeconds{1700000001s}}};
    DumpAnchors(anchors_path, anchors);
    EXPECT_EQ(ReadAnchors(anchors_path), anchors);
    EXPECT_FALSE(fs::exists(anchors_path));
    EXPECT_TRUE(ReadAnchors(anchors_path).empty());

    // Zero anchors still make a file: magic, count 0, checksum.
    DumpAnchors(anchors_path, {});
    EXPECT_EQ(ReadTextFile(anchors_path).size(), 4u + 1u + 32u);
    EXPECT_TRUE(ReadAnchors(anchors_path).empty());
    EXPECT_FALSE(fs::exists(anchors_path));

    // A damaged file gives no anchors and is deleted all the same.
    DumpAnchors(anchors_path, anchors);
    std::string data = ReadTextFile(anchors_path);
    data[8] ^= 0x40;
    WriteTextFile(anchors_path, data);
    EXPECT_TRUE(ReadAnchors(anchors_path).empty());
    EXPECT_FALSE(fs::exists(anchors_path));
}

TEST_F(AddrDbTest, AnchorsThatCannotBeDeletedDoNotStopStartup)
{
    // A non-empty directory in the file's place can be neither read nor deleted.
    const fs::path anchors_path = m_dir / fs::path{"anchors.dat"};
    fs::create_directories(anchors_path / fs::path{"inside"});
    LogCapture log;
    std::vector<CAddress> got;
    EXPECT_NO_THROW(got = ReadAnchors(anchors_path));
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(log.Contains("Failed to delete " + QuotedPath(anchors_path)));
}

TEST_F(AddrDbTest, ConcurrentSavesLeaveAValidFile)
{
    AddrMan addrman{NO_ASMAP, false, 0};
    for (int i = 1; i < 200; ++i) {
        addrman.Add({CAddress{TestService(tinyformat::formatString("8.%d.4.4:9333", i)), 9, NodeSeconds{1700000000s}}},
                    TestAddr(tinyformat::formatString("%d.1.1.1", i)));
    }
    std::vector<std::thread> writers;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 10; ++i) ok += SavePeerAddresses(m_args, addrman) ? 1 : 0;
        });
    }
    for (auto& w : writers) w.join();
    EXPECT_EQ(ok.load(), 40);
    auto loaded = LoadAddrman(NO_ASMAP, m_args);
    ASSERT_TRUE(loaded) << ErrorOf(loaded);
    EXPECT_EQ(loaded.value()->Count(), addrman.Count());
}
