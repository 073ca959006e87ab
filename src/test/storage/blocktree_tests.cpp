// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/hex.h>
#include <txdb.h>

#include <chain.h>
#include <consensus/params.h>
#include <crypto/hex_base.h>
#include <dbwrapper.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <streams.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <uint256.h>
#include <util/signalinterrupt.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using kernel::BlockTreeDB;

/** The wire form of a header, as the header's own serializer writes it. */
std::string HeaderHex(const CBlockHeader& header)
{
    // The stream runs the header's own serializer, so the result follows the header's version: 80
    // bytes for version 1 and `CBlockHeader::V2_SIZE` bytes for version 2.
    DataStream s;
    s << header;
    return HexOf(s);
}

/** Consensus parameters under which about every second hash meets the bits below. */
Consensus::Params EasyParams()
{
    Consensus::Params params;
    // The proof-of-work check refuses bits whose target lies above this limit, so the limit has to
    // stay at or above the target that `EASY_BITS` encodes.
    params.nPowLimit = uint256{"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"};
    return params;
}
// In compact form 0x20 is the length in bytes (32) and 0x7fffff the leading digits, which gives a
// target of 7fffff followed by 29 zero bytes. That is just under the limit above, so a nonce
// search needs about two tries.
constexpr uint32_t EASY_BITS{0x207fffff};

/** The block index as a test keeps it: entries by hash, each pointing at its key. */
class Tree
{
public:
    /** Adds an entry for the header (nonce ground until it meets its bits) under `parent`. */
    CBlockIndex& Add(CBlockHeader header, CBlockIndex* parent, uint32_t status, uint32_t tx, int file = 0,
                     uint32_t data_pos = 0, uint32_t undo_pos = 0)
    {
        // The header is a copy, so the caller's header keeps its old nonce and previous hash. The
        // link to the parent is part of what is hashed and must be set before the nonce search, or
        // the hash found there would no longer be the entry's hash.
        header.hashPrevBlock = parent ? parent->GetBlockHash() : uint256{};
        // Only a version-2 header carries a height of its own. It has to agree with the `nHeight`
        // set below: under a parent at height 3 both become 4, and without a parent both are 0.
        header.height = header.is_v2 ? static_cast<uint32_t>(parent ? parent->nHeight + 1 : 0) : 0;
        while (!CheckProofOfWork(header.GetHash(), header.nBits, m_params)) ++header.nNonce;
        // The map is keyed by the final hash. Two headers with equal fields under the same parent
        // would collide here, and the expectation below would report it; callers avoid this by
        // giving each header a different time.
        auto [it, inserted] = m_entries.try_emplace(header.GetHash(), header);
        EXPECT_TRUE(inserted);
        CBlockIndex& index{it->second};
        // An index entry does not own its hash but points at it. Map nodes do not move when others
        // are inserted, so this pointer, the `pprev` links and the returned reference stay valid
        // as long as the tree lives.
        index.phashBlock = &it->first;
        index.pprev = parent;
        index.nHeight = parent ? parent->nHeight + 1 : 0;
        index.nStatus = status;
        index.nTx = tx;
        index.nFile = file;
        index.nDataPos = data_pos;
        index.nUndoPos = undo_pos;
        return index;
    }

    /** The get-or-create function a loader is given. */
    CBlockIndex* GetOrCreate(const uint256& hash)
    {
        // A zero hash stands for "no parent". Returning null keeps a root's `pprev` empty and
        // avoids an extra entry under the zero hash.
        if (hash.IsNull()) return nullptr;
        // An entry that is already there is returned unchanged. This lets a child ask for its
        // parent before the parent's own record has been read: the parent's record later fills in
        // the same object, and the child's pointer stays right.
        auto [it, inserted] = m_entries.try_emplace(hash);
        it->second.phashBlock = &it->first;
        return &it->second;
    }

    const CBlockIndex* Find(const uint256& hash) const
    {
        const auto it{m_entries.find(hash)};
        return it == m_entries.end() ? nullptr : &it->second;
    }

    size_t size() const { return m_entries.size(); }

    // Used both by the nonce search in `Add` and by `Load`. It is public so that a test can change
    // a parameter, such as the genesis hash, before loading.
    Consensus::Params m_params{EasyParams()};

private:
    std::map<uint256, CBlockIndex> m_entries;
};

// The time is the only thing that varies, so it is what tells sibling headers apart. The nonce and
// the previous hash are left for `Tree::Add` to fill in.
CBlockHeader V1Header(uint32_t time)
{
    CBlockHeader h;
    h.nVersion = 0x20000000;
    h.hashMerkleRoot = uint256{"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"};
    h.nTime = time;
    h.nBits = EASY_BITS;
    return h;
}

CBlockHeader V2Header(uint32_t time)
{
    // Starts from the version-1 fields and gives the additional ones distinct patterns, so that a
    // field dropped or swapped in storage shows up in `SameHeaderFields`. The count 513 is 0x0201,
    // whose two low bytes differ and so reveal a wrong byte order. The height is left to
    // `Tree::Add`.
    CBlockHeader h{V1Header(time)};
    h.is_v2 = true;
    h.nonce2 = 0x01020304;
    h.nonce3 = 0xa0b0c0d0;
    for (size_t i = 0; i < h.extranonce.size(); ++i) h.extranonce[i] = static_cast<unsigned char>(0x10 + i);
    h.header_flags = CBlockHeader::FLAG_TIME_OFFSET | 0x01;
    h.time_offset = 3600;
    h.xor_key_mask_clear_bits = 3;
    for (size_t i = 0; i < h.xor_key.size(); ++i) h.xor_key[i] = static_cast<unsigned char>(0xe0 + i);
    for (size_t i = 0; i < h.mm_rhs.size(); ++i) h.mm_rhs[i] = static_cast<unsigned char>(i * 7);
    h.txcount = 513;
    return h;
}

DBParams TreeParams(const fs::path& path, bool obfuscate = false)
{
    return DBParams{.path = path, .cache_bytes = 1 << 20, .obfuscate = obfuscate};
}

/** The raw value of a record (the store is opened without obfuscation). */
std::optional<std::string> RawValue(const BlockTreeDB& db, const std::string& key_hex)
{
    // The key is given in full, including the leading byte for the record kind. The bytes are held
    // in a named vector because the span passed on is only a view of them.
    const std::vector<unsigned char> key{HexToBytes(key_hex)};
    return db.ReadImpl(std::as_bytes(std::span{key}));
}

/** The raw value in hexadecimal, or "absent". */
std::string RawHex(const BlockTreeDB& db, const std::string& key_hex)
{
    const std::optional<std::string> raw{RawValue(db, key_hex)};
    // The word is not valid hexadecimal, so a missing record cannot be mistaken for an expected
    // value, not even for an empty one.
    return raw ? HexOf(*raw) : "absent";
}

std::string BlockKeyHex(const uint256& hash)
{
    // 0x62 is the character 'b'. The hash follows in its memory order, which is the reverse of the
    // order `ToString` prints.
    return "62" + HexStrOf(std::span<const unsigned char>{hash.data(), hash.size()});
}

bool Load(BlockTreeDB& db, Tree& tree, const util::SignalInterrupt& interrupt)
{
    // The loader gets its entries through the callback, so whatever it reads ends up in `tree`.
    // The tree's own parameters are passed too, which means changes to `m_params` must be made
    // before this call.
    return db.LoadBlockIndexGuts(tree.m_params, [&](const uint256& hash) { return tree.GetOrCreate(hash); }, interrupt);
}

// Compares the fields held in the entry itself. The parent link and the height are not covered, so
// a caller has to check those separately.
bool SameHeaderFields(const CBlockIndex& a, const CBlockIndex& b)
{
    return a.is_v2 == b.is_v2 && a.nVersion == b.nVersion && a.hashMerkleRoot == b.hashMerkleRoot &&
           a.nTime == b.nTime && a.nBits == b.nBits && a.nNonce == b.nNonce && a.nonce2 == b.nonce2 &&
           a.nonce3 == b.nonce3 && a.extranonce == b.extranonce && a.header_flags == b.header_flags &&
           a.time_offset == b.time_offset && a.xor_key_mask_clear_bits == b.xor_key_mask_clear_bits &&
           a.xor_key == b.xor_key && a.mm_rhs == b.mm_rhs && a.txcount == b.txcount;
}

} // namespace

TEST(BlockTreeDBTest, RecordBytes)
{
    ScratchDir dir;
    // Declared after the directory so that it is destroyed first, closing the store while the
    // directory object still exists.
    BlockTreeDB db{TreeParams(dir / "index")};
    Tree tree;
    CBlockIndex* parent{nullptr};
    // Builds heights 0 to 4 in memory only, so that each entry under test sits at height 5. The
    // parents are not written to the store; a record needs only the parent's hash.
    for (int h = 0; h < 5; ++h) parent = &tree.Add(V1Header(1'600'000'000 + h), parent, 1, 0);

    struct Case {
        uint32_t status;
        uint32_t tx;
        int file;
        uint32_t data_pos;
        uint32_t undo_pos;
        std::string fields_hex; // record version, height 5, status, tx count and the positions present
    };
    // The numbers are varints: seven bits per byte, high bit set on all but the last, and one
    // subtracted at each continuation. For 300 the last byte is 300 mod 128 = 44 (2c), and 300 /
    // 128 - 1 = 1 gives 81 before it, hence 812c. In the same way 1'000'000 becomes bc8340. The
    // first case passes a file number and positions on purpose, to show that the status alone
    // decides what is written.
    const std::vector<Case> cases{
        // Neither data nor undo: no file number or positions.
        {1, 0, 16, 1'000'000, 300, "8eed3c" "05" "01" "00"},
        // Data and undo (validity 5 | 8 | 16).
        {0x1d, 77, 16, 1'000'000, 300, "8eed3c" "05" "1d" "4d" "10" "bc8340" "812c"},
        // Undo only: the file number and the undo position.
        {0x10, 77, 16, 1'000'000, 300, "8eed3c" "05" "10" "4d" "10" "812c"},
        // Data only, with the largest counts.
        {0x08, 4294967295u, 0, 4294967295u, 0, "8eed3c" "05" "08" "8efefefe7f" "00" "8efefefe7f"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c{cases[i]};
        // The entries are siblings at height 5, and the case number in the time keeps their hashes
        // apart.
        CBlockIndex& entry{tree.Add(V1Header(1'700'000'000 + static_cast<uint32_t>(i)), parent, c.status, c.tx, c.file,
                                    c.data_pos, c.undo_pos)};
        ASSERT_TRUE(db.CommitIndexBatch({}, 0, kernel::BlockIndexRecords({&entry}), {}));
        // The expected header is built independently of the entry's conversion back to a header.
        // The nonce has to be taken from the entry, since `Add` searched for it on its own copy.
        CBlockHeader header{V1Header(entry.nTime)};
        header.nNonce = entry.nNonce;
        header.hashPrevBlock = parent->GetBlockHash();
        const std::optional<std::string> raw{RawValue(db, BlockKeyHex(entry.GetBlockHash()))};
        ASSERT_TRUE(raw);
        EXPECT_EQ(HexOf(*raw), c.fields_hex + HeaderHex(header)) << "case " << i;
    }
}

TEST(BlockTreeDBTest, EntryWithoutParentStoresZeroPrevHash)
{
    ScratchDir dir;
    BlockTreeDB db{TreeParams(dir / "index")};
    Tree tree;
    const CBlockIndex& root{tree.Add(V1Header(1'600'000'000), nullptr, 1, 0)};
    ASSERT_TRUE(db.CommitIndexBatch({}, 0, kernel::BlockIndexRecords({&root}), {}));
    const std::optional<std::string> raw{RawValue(db, BlockKeyHex(root.GetBlockHash()))};
    ASSERT_TRUE(raw);
    // The six bytes are three for the record version and one each for height, status and
    // transaction count. Status 1 has neither data nor undo, so the 80-byte header follows at
    // once.
    ASSERT_EQ(raw->size(), 6u + 80u);
    // Version word, then the previous-block hash.
    EXPECT_EQ(raw->substr(6 + 4, 32), std::string(32, '\0'));

    // A fresh tree, so that what is found in it can only have come from the store.
    Tree loaded;
    util::SignalInterrupt interrupt;
    ASSERT_TRUE(Load(db, loaded, interrupt));
    ASSERT_EQ(loaded.size(), 1u);
    const CBlockIndex* back{loaded.Find(root.GetBlockHash())};
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pprev, nullptr);
    EXPECT_EQ(back->nHeight, 0);
}

TEST(BlockTreeDBTest, BothHeaderVersionsRoundTrip)
{
    for (const bool obfuscate : {false, true}) {
        ScratchDir dir;
        BlockTreeDB db{TreeParams(dir / "index", obfuscate)};
        Tree tree;
        std::vector<const CBlockIndex*> entries;
        CBlockIndex* parent{nullptr};
        for (int h = 0; h < 6; ++h) {
            // Version-1 headers first, version-2 headers from height 3 on.
            const CBlockHeader header{h < 3 ? V1Header(1'650'000'000 + h * 60) : V2Header(1'650'000'000 + h * 60)};
            // The last entry has no data or undo bits but is still given file 2 and nonzero
            // positions, which must therefore come back as zero. The others have both bits set.
            const uint32_t status{h == 5 ? 0x02u : 0x1du};
            parent = &tree.Add(header, parent, status, h == 5 ? 0 : 10 + h, h / 2, 8 + 1000 * h, 8 + 100 * h);
            entries.push_back(parent);
        }
        ASSERT_TRUE(db.CommitIndexBatch({}, 2, kernel::BlockIndexRecords(entries), {}));

        Tree loaded;
        util::SignalInterrupt interrupt;
        ASSERT_TRUE(Load(db, loaded, interrupt));
        // Equal sizes show that resolving parents left no additional entries behind.
        ASSERT_EQ(loaded.size(), entries.size());
        for (const CBlockIndex* orig : entries) {
            const CBlockIndex* back{loaded.Find(orig->GetBlockHash())};
            ASSERT_TRUE(back) << orig->nHeight;
            EXPECT_TRUE(SameHeaderFields(*orig, *back)) << orig->nHeight;
            EXPECT_EQ(back->nHeight, orig->nHeight);
            EXPECT_EQ(back->nStatus, orig->nStatus);
            EXPECT_EQ(back->nTx, orig->nTx);
            // The file number is stored when either data or undo is present, while each position
            // depends on its own bit.
            EXPECT_EQ(back->nFile, (orig->nStatus & BLOCK_HAVE_MASK) ? orig->nFile : 0);
            EXPECT_EQ(back->nDataPos, (orig->nStatus & BLOCK_HAVE_DATA) ? orig->nDataPos : 0u);
            EXPECT_EQ(back->nUndoPos, (orig->nStatus & BLOCK_HAVE_UNDO) ? orig->nUndoPos : 0u);
            if (orig->pprev) {
                // Records are keyed by hash, so their order in the store has nothing to do with
                // height and a child may be read before its parent. The link has to come out right
                // in either case.
                ASSERT_TRUE(back->pprev);
                EXPECT_EQ(back->pprev->GetBlockHash(), orig->pprev->GetBlockHash());
            } else {
                EXPECT_EQ(back->pprev, nullptr);
            }
        }

        if (!obfuscate) {
            // A version-2 record carries the entry's height in its header, with the wire time.
            const CBlockIndex& v2{*entries[4]};
            const std::optional<std::string> raw{RawValue(db, BlockKeyHex(v2.GetBlockHash()))};
            ASSERT_TRUE(raw);
            DataStream s{std::as_bytes(std::span{*raw})};
            // Each of the last four fits in one byte because it is below 128: height 4, status
            // 0x1d, count 14 and file 2. The positions, 4008 and 408, take two bytes each, so they
            // are decoded instead of skipped.
            s.ignore(3 + 1 + 1 + 1 + 1); // version, height, status, tx count, file number
            uint32_t pos;
            s >> VARINT(pos) >> VARINT(pos);
            // Nothing may follow the header, so the rest of the value must be exactly one
            // version-2 header.
            ASSERT_EQ(s.size(), CBlockHeader::V2_SIZE);
            CBlockHeader stored;
            s >> stored;
            EXPECT_EQ(stored.height, 4u);
            EXPECT_EQ(stored.nTime, v2.nTime);
            EXPECT_EQ(stored.GetHash(), v2.GetBlockHash());
        }
    }
}

TEST(BlockTreeDBTest, EntriesAreKeyedByTheStoredHeader)
{
    ScratchDir dir;
    BlockTreeDB db{TreeParams(dir / "index")};
    Tree tree;
    const CBlockIndex& entry{tree.Add(V1Header(1'600'000'000), nullptr, 1, 0)};
    const uint256 wrong_key{uint256::ONE};
    {
        CDBBatch batch{db};
        // Written through a plain batch because `BlockIndexRecords` takes entries and leaves no
        // room for a key that disagrees with them. The pair serializes to the same layout as
        // `BlockKeyHex`: the kind byte, then the hash.
        batch.Put(std::make_pair(uint8_t{'b'}, wrong_key), CDiskBlockIndex{entry});
        ASSERT_TRUE(db.WriteBatch(batch));
    }
    Tree loaded;
    util::SignalInterrupt interrupt;
    ASSERT_TRUE(Load(db, loaded, interrupt));
    // The loader takes the hash from the header it has read, not from the key, so the wrong key
    // must not create a second entry.
    EXPECT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded.Find(entry.GetBlockHash()));
    EXPECT_FALSE(loaded.Find(wrong_key));
}

TEST(BlockTreeDBTest, ScanStopsAtTheNextRecordKind)
{
    ScratchDir dir;
    BlockTreeDB db{TreeParams(dir / "index")};
    Tree tree;
    const CBlockIndex& entry{tree.Add(V1Header(1'600'000'000), nullptr, 1, 0)};
    ASSERT_TRUE(db.CommitIndexBatch({}, 0, kernel::BlockIndexRecords({&entry}), {}));
    // Right after the block records: a 'c' record whose value is no block record.
    ASSERT_TRUE(db.Store(std::make_pair(uint8_t{'c'}, uint256{}), std::string{"not a block"}));
    // And a key of the block kind that is too short to hold a hash ends the scan too.
    ASSERT_TRUE(db.Store(uint8_t{'b'}, std::string{"short key"}));
    Tree loaded;
    util::SignalInterrupt interrupt;
    EXPECT_TRUE(Load(db, loaded, interrupt));
}

TEST(BlockTreeDBTest, LoadFailures)
{
    ScratchDir dir;
    BlockTreeDB db{TreeParams(dir / "index")};
    Tree tree;
    // The steps below share one store and each adds to it, so their order matters: this valid
    // record is there throughout, and the failing ones are written only when their turn comes.
    CBlockIndex& good{tree.Add(V1Header(1'600'000'000), nullptr, 1, 0)};
    ASSERT_TRUE(db.CommitIndexBatch({}, 0, kernel::BlockIndexRecords({&good}), {}));

    {
        // An interrupt stops the load without a message.
        Tree loaded;
        util::SignalInterrupt interrupt;
        ASSERT_TRUE(interrupt.Trigger());
        LogCapture log;
        EXPECT_FALSE(Load(db, loaded, interrupt));
        // Stopping on request is not an error in the data, which is why the load returns false but
        // logs nothing under its name.
        EXPECT_FALSE(log.Contains("LoadBlockIndexGuts"));
    }

    // A header whose hash does not meet its bits.
    CBlockHeader hard{V1Header(1'600'000'100)};
    // These bits ask for a hash with 32 leading zero bits, about one in four billion, and no nonce
    // is searched for. The target itself is within the limit, so it is the hash that fails the
    // check and not the range of the bits.
    hard.nBits = 0x1d00ffff;
    // Made by hand because `Tree::Add` would search for a nonce until the header passed.
    CBlockIndex bad{hard};
    const uint256 bad_hash{hard.GetHash()};
    // The entry only points at its hash, so `bad_hash` has to outlive it.
    bad.phashBlock = &bad_hash;
    ASSERT_TRUE(db.CommitIndexBatch({}, 0, kernel::BlockIndexRecords({&bad}), {}));
    {
        Tree loaded;
        util::SignalInterrupt interrupt;
        LogCapture log;
        EXPECT_FALSE(Load(db, loaded, interrupt));
        EXPECT_TRUE(log.Contains("LoadBlockIndexGuts: CheckProofOfWork failed: CBlockIndex(pprev="));
        EXPECT_TRUE(log.Contains("hashBlock=" + bad_hash.ToString() + ")"));
    }
    {
        // Unless it is the chain's own genesis block.
        Tree loaded;
        // Must be set before the load, which reads the parameters from the tree. The same record
        // that failed just above is now accepted, since only the genesis hash differs.
        loaded.m_params.hashGenesisBlock = bad_hash;
        util::SignalInterrupt interrupt;
        EXPECT_TRUE(Load(db, loaded, interrupt));
        EXPECT_TRUE(loaded.Find(bad_hash));
    }

    // A value that does not decode.
    ASSERT_TRUE(db.Store(std::make_pair(uint8_t{'b'}, uint256{}), uint8_t{0x80}));
    {
        Tree loaded;
        util::SignalInterrupt interrupt;
        LogCapture log;
        EXPECT_FALSE(Load(db, loaded, interrupt));
        EXPECT_TRUE(log.Contains("LoadBlockIndexGuts: failed to read value"));
    }
}

TEST(BlockTreeDBTest, FileInfoAndLastFile)
{
    ScratchDir dir;
    const fs::path path{dir / "index"};
    CBlockFileInfo info0;
    info0.RecordBlock(0, 1'600'000'000);
    info0.nDataBytes = 1234;
    CBlockFileInfo info1;
    info1.RecordBlock(300, 1'600'100'000);
    // The second block is higher but has an earlier time, so the order by height and the order by
    // time differ within this file.
    info1.RecordBlock(301, 1'600'000'500);
    info1.nUndoBytes = 99;
    {
        BlockTreeDB db{TreeParams(path)};
        int last{-7};
        EXPECT_FALSE(db.LoadLastFileNumber(last));
        CBlockFileInfo none;
        EXPECT_FALSE(db.LoadFileInfo(0, none));
        // The statistics are passed by pointer, so both objects must live through the call. The
        // second argument is the number of the last file.
        ASSERT_TRUE(db.CommitIndexBatch({{0, &info0}, {1, &info1}}, 1, {}, {}));
        // File statistics key: 'f' and the file number as 4 bytes little-endian.
        EXPECT_TRUE(RawValue(db, "6601000000"));
        // 0x6c is the character 'l'. Its value is the last file number, 1, as four bytes with the
        // lowest first.
        EXPECT_EQ(RawHex(db, "6c"), "01000000");
    }
    // The block above has closed the first handle, so this one opens the same directory anew and
    // reads what was really stored.
    BlockTreeDB db{TreeParams(path)};
    int last{-1};
    ASSERT_TRUE(db.LoadLastFileNumber(last));
    EXPECT_EQ(last, 1);
    CBlockFileInfo back;
    ASSERT_TRUE(db.LoadFileInfo(0, back));
    EXPECT_EQ(back, info0);
    // Loading into the same object again shows that the earlier contents are replaced.
    ASSERT_TRUE(db.LoadFileInfo(1, back));
    EXPECT_EQ(back, info1);
    EXPECT_FALSE(db.LoadFileInfo(2, back));
}

TEST(BlockTreeDBTest, ReindexMarker)
{
    ScratchDir dir;
    BlockTreeDB db{TreeParams(dir / "index")};
    EXPECT_FALSE(db.HasReindexFlag());
    // Clearing a marker that was not set counts as success.
    EXPECT_TRUE(db.SetReindexFlag(false));
    EXPECT_TRUE(db.SetReindexFlag(true));
    EXPECT_TRUE(db.HasReindexFlag());
    // 0x52 is 'R' and 0x31 is the character '1'. `HasReindexFlag` goes by this record, and
    // clearing the marker removes it instead of storing a '0'.
    EXPECT_EQ(RawHex(db, "52"), "31");
    EXPECT_TRUE(db.SetReindexFlag(false));
    EXPECT_FALSE(db.HasReindexFlag());
    EXPECT_FALSE(RawValue(db, "52"));
}

TEST(BlockTreeDBTest, NamedFlags)
{
    ScratchDir dir;
    BlockTreeDB db{TreeParams(dir / "index")};
    bool value{true};
    EXPECT_FALSE(db.LoadFlag("prunedblockfiles", value));
    EXPECT_TRUE(value);
    // A failed lookup must leave the caller's variable alone. Trying both starting values rules
    // out a version that resets it to a fixed one.
    value = false;
    EXPECT_FALSE(db.LoadFlag("prunedblockfiles", value));
    EXPECT_FALSE(value);

    EXPECT_TRUE(db.StoreFlag("prunedblockfiles", true));
    // 'F', the name as a compact size and its bytes; the value is the character '1'.
    EXPECT_EQ(RawHex(db, "4610" + HexOf(std::string{"prunedblockfiles"})), "31");
    ASSERT_TRUE(db.LoadFlag("prunedblockfiles", value));
    EXPECT_TRUE(value);

    EXPECT_TRUE(db.StoreFlag("prunedblockfiles", false));
    // Unlike the reindex marker, a flag set to false stays in the store as the character '0'. The
    // return value of `LoadFlag` therefore says whether the flag was found, and the out parameter
    // says what it is.
    EXPECT_EQ(RawHex(db, "4610" + HexOf(std::string{"prunedblockfiles"})), "30");
    value = true;
    ASSERT_TRUE(db.LoadFlag("prunedblockfiles", value));
    EXPECT_FALSE(value);
}

TEST(BlockTreeDBTest, PruneLocks)
{
    ScratchDir dir;
    const fs::path path{dir / "index"};
    node::PruneLockInfo kept;
    kept.desc = "txindex";
    kept.height_first = 300;
    kept.height_last = 1'000'000;
    kept.temporary = false;
    // `height_last` is left at its default, the largest 64-bit value, which means no upper end.
    // The record below spells it out as a ten-byte varint.
    node::PruneLockInfo open_ended;
    open_ended.desc = "";
    open_ended.height_first = 5;
    open_ended.temporary = false;
    node::PruneLockInfo temp;
    temp.desc = "scan";
    temp.height_first = 1;
    temp.height_last = 2;
    {
        BlockTreeDB db{TreeParams(path)};
        // A temporary lock is never written.
        EXPECT_TRUE(db.StorePruneLockRecord("scan", temp));
        EXPECT_FALSE(RawValue(db, "4c047363616e"));
        EXPECT_TRUE(db.StorePruneLockRecord("txindex", kept));
        // 'L', the name; the description, then both heights as varints.
        EXPECT_EQ(RawHex(db, "4c077478696e646578"), "077478696e646578" "812c" "bc8340");
        // Erasing a lock that is not stored succeeds.
        EXPECT_TRUE(db.ErasePruneLockRecord("nothing"));

        // All three locks go in together, which shows that the batch commit leaves out temporary
        // ones just as the single write does.
        const kernel::PruneLockMap registry{{"txindex", kept}, {"open", open_ended}, {"scan", temp}};
        ASSERT_TRUE(db.CommitIndexBatch({}, 0, {}, registry));
        EXPECT_EQ(RawHex(db, "4c046f70656e"), "00" "05" "80fefefefefefefefe7f");
        EXPECT_FALSE(RawValue(db, "4c047363616e"));
    }
    {
        BlockTreeDB db{TreeParams(path)};
        kernel::PruneLockMap loaded;
        loaded["scan"] = temp;
        util::SignalInterrupt interrupt;
        ASSERT_TRUE(db.LoadPruneLocks(loaded, interrupt));
        // Two locks come from the store and one was already in the map: loading adds to the
        // caller's map and does not clear it first.
        ASSERT_EQ(loaded.size(), 3u);
        EXPECT_EQ(loaded.at("txindex").desc, "txindex");
        EXPECT_EQ(loaded.at("txindex").height_first, 300u);
        EXPECT_EQ(loaded.at("txindex").height_last, 1'000'000u);
        // The record has no field for this, since only lasting locks are stored; the loader has to
        // set it to false itself.
        EXPECT_FALSE(loaded.at("txindex").temporary);
        EXPECT_EQ(loaded.at("open").height_first, 5u);
        EXPECT_EQ(loaded.at("open").height_last, std::numeric_limits<uint64_t>::max());
        EXPECT_FALSE(loaded.at("open").temporary);
        // The memory-only lock the caller already had is left alone.
        EXPECT_TRUE(loaded.at("scan").temporary);

        EXPECT_TRUE(db.ErasePruneLockRecord("txindex"));
        // Without this the erased lock would still be in the map from the first load.
        loaded.clear();
        ASSERT_TRUE(db.LoadPruneLocks(loaded, interrupt));
        EXPECT_EQ(loaded.size(), 1u);
        EXPECT_TRUE(loaded.contains("open"));

        // A record with a truncated value fails the load.
        ASSERT_TRUE(db.Store(std::make_pair(uint8_t{'L'}, std::string{"broken"}), std::string{"desc"}));
        LogCapture log;
        loaded.clear();
        EXPECT_FALSE(db.LoadPruneLocks(loaded, interrupt));
        EXPECT_TRUE(log.Contains("LoadPruneLocks: failed to read prune lock 'broken'"));

        ASSERT_TRUE(interrupt.Trigger());
        EXPECT_FALSE(db.LoadPruneLocks(loaded, interrupt));
    }
}
