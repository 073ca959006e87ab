// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The exact bytes of every record type, against test/models/wallet_records.py.

#include <wallet/test/util.h>

#include <chain.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <wallet/crypter.h>
#include <wallet/keymetadata.h>
#include <wallet/keypool.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace wallet {
namespace {

// Checks the raw bytes that WalletBatch stores, as hex, against a fixed table. A row and its entry
// in Writers() are joined by name: the test runs the entry's function on a new SQLite wallet,
// dumps the records, finds the one with the row's key and compares its value. Rows and writers
// therefore change in pairs, along with the constants and helper functions that supply the
// writers' keys, hashes and secrets. A last test checks that the key prefix of descriptor records
// does not match their cache and key records.
struct RecordRow {
    const char* name;
    const char* key;
    const char* value;
};

// Printed by test/models/wallet_records.py.
const RecordRow RECORD_ROWS[] = {
{"name", "046e616d65056164647231", "086d79206c6162656c"},
{"purpose", "07707572706f7365056164647231", "0772656365697665"},
{"keymeta v1", "076b65796d657461210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "0100000000f1536500000000"},
{"keymeta v5", "076b65796d657461210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "0500000000f1536500000000ab"},
{"keymeta v10", "076b65796d657461210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "0a00000000f15365000000000a6d2f30272f30272f37275555555555555555555555555555555555555555"},
{"keymeta v12", "076b65796d657461410479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8", "0c00000000f15365000000000a6d2f30272f31272f32275555555555555555555555555555555555555555deadbeef0300000080010000800200008001"},
{"keymeta invalid key", "076b65796d65746100", "0c0000000000000000000000000000000000000000000000000000000000000000000000000000"},
{"key", "036b6579210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "200102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20e9c957fb1194ccf61195d942674c9c81307bb76f0b766b21d1059a2015546a39"},
{"ckey", "04636b6579210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "30404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f6b219abb44bf6cf8629859cfcbb60183f678d1f4c0f3c7edb8ad8a483a21a6f8"},
{"mkey", "046d6b657901000000", "30eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee085a5a5a5a5a5a5a5a00000000a861000000"},
{"cscript", "07637363726970744444444444444444444444444444444444444444", "025152"},
{"watchmeta", "0977617463686d657461025152", "0c00000000f1536500000000000000000000000000000000000000000000000000000000000000"},
{"watchs", "06776174636873025152", "31"},
{"bestblock", "0962657374626c6f636b", "8011010000"},
{"bestblock_nomerkle", "1262657374626c6f636b5f6e6f6d65726b6c65", "801101000222222222222222222222222222222222222222222222222222222222222222222323232323232323232323232323232323232323232323232323232323232323"},
{"orderposnext", "0c6f72646572706f736e657874", "0700000000000000"},
{"importrescan", "0c696d706f727472657363616e", "00f1536500000000"},
{"pool", "04706f6f6c0500000000000000", "3cf70300d204000000000000210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f817980100"},
{"minversion", "0a6d696e76657273696f6e", "ac970200"},
{"flags", "05666c616773", "0100000004000000"},
{"hdchain v2", "076864636861696e", "0200000003000000555555555555555555555555555555555555555504000000"},
{"hdchain v1", "076864636861696e", "01000000030000005555555555555555555555555555555555555555"},
{"activeexternalspk", "1161637469766565787465726e616c73706b02", "6666666666666666666666666666666666666666666666666666666666666666"},
{"activeinternalspk", "11616374697665696e7465726e616c73706b03", "6666666666666666666666666666666666666666666666666666666666666666"},
{"walletdescriptor", "1077616c6c657464657363726970746f726666666666666666666666666666666666666666666666666666666666666666", "50706b682830323739626536363765663964636262616335356130363239356365383730623037303239626663646232646365323864393539663238313562313666383137393829236534387a7a77303200f15365000000000a0000000000000014000000"},
{"walletdescriptorkey", "1377616c6c657464657363726970746f726b65796666666666666666666666666666666666666666666666666666666666666666210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "200102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20e9c957fb1194ccf61195d942674c9c81307bb76f0b766b21d1059a2015546a39"},
{"walletdescriptorckey", "1477616c6c657464657363726970746f72636b65796666666666666666666666666666666666666666666666666666666666666666210279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798", "30404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f"},
{"walletdescriptorcache parent", "1577616c6c657464657363726970746f726361636865666666666666666666666666666666666666666666666666666666666666666601000000", "4a00000000000000000077777777777777777777777777777777777777777777777777777777777777770279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
{"walletdescriptorcache derived", "1577616c6c657464657363726970746f72636163686566666666666666666666666666666666666666666666666666666666666666660100000009000000", "4a00000000000000000077777777777777777777777777777777777777777777777777777777777777770279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
{"walletdescriptorlhcache", "1777616c6c657464657363726970746f726c686361636865666666666666666666666666666666666666666666666666666666666666666602000000", "4a00000000000000000077777777777777777777777777777777777777777777777777777777777777770279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"},
{"lockedutxo", "0a6c6f636b65647574786f888888888888888888888888888888888888888888888888888888888888888802000000", "31"},
{"destdata used", "086465737464617461226d7558376769665a3338695034794d734c446d6d577a6151334a397361354c6a46310475736564", "0131"},
{"destdata rr", "086465737464617461226d7558376769665a3338695034794d734c446d6d577a6151334a397361354c6a463103727237", "0c726571756573742074657874"},
};

// The same public key in its two standard encodings: here 02 and 32 bytes, 33 in all, and below
// 04, the same 32 bytes and 32 more, 65 in all.
const std::string G_HEX{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
const std::string G_UNCOMPRESSED_HEX{"0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                                     "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8"};

// Takes the bytes as they are, valid or not. The "keymeta invalid key" writer relies on this: 05
// with 64 zeros is 33 bytes, but 05 starts no known key encoding, so the key ends up empty and the
// row's key ends in a length of 00.
CPubKey PubKey(const std::string& hex)
{
    return CPubKey{HexBytes(hex)};
}

// Returns a view into the caller's array, not a copy, so buf has to outlive the use of the result.
template <size_t N>
std::span<const unsigned char, N> Filled(std::array<unsigned char, N>& buf, unsigned char b)
{
    buf.fill(b);
    return buf;
}

// Filled sets all 32 bytes of the uninitialised buf before uint256 reads them. A hash of equal
// bytes looks the same in either byte order, so the rows need no reversal.
uint256 Repeated32(unsigned char b)
{
    std::array<unsigned char, 32> buf;
    return uint256{Filled(buf, b)};
}

CKeyID Repeated20(unsigned char b)
{
    std::array<unsigned char, 20> buf;
    return CKeyID{Blob160{Filled(buf, b)}};
}

// The 32 bytes 01 to 20 in hex. As they all differ, a value written shifted, cut or reversed can't
// equal the row.
SecureBytes PrivKeyBytes()
{
    SecureBytes out;
    for (unsigned char i = 1; i <= 32; ++i) out.push_back(i);
    return out;
}

// 48 bytes, 0x40 to 0x6f, passed as the encrypted secret for both encrypted key rows. The end
// value, 0x70, fits an unsigned char, so the loop stops.
std::vector<unsigned char> Secret()
{
    std::vector<unsigned char> out;
    for (unsigned char i = 0x40; i < 0x40 + 48; ++i) out.push_back(i);
    return out;
}

// Builds the encoding by hand and reads it in: 18 zeros are 9 bytes, 64 sevens are 32 and G_HEX is
// 33, together 74, the hex 4a that starts the values of the three cache rows.
ExtendedPublicKey TestXpub()
{
    std::string hex{"000000000000000000"};
    hex.append(64, '7');
    hex.append(G_HEX);
    const std::vector<unsigned char> bytes{HexBytes(hex)};
    ExtendedPublicKey xpub;
    // A span of fixed size needs a source of exactly ENCODED_SIZE bytes; any other length is
    // undefined behaviour, so the pieces above have to add up.
    xpub.ReadBytes(std::span<const unsigned char, ExtendedPublicKey::ENCODED_SIZE>{bytes.data(), bytes.size()});
    return xpub;
}

// nVersion replaces whatever the constructor chose, and it decides how much of the record is
// written. Version 1 stops after the 4-byte version and 8-byte time, 12 bytes; 5 adds one byte, 10
// has the key path and seed id instead, and 12 adds the key origin to those.
KeyMetadataRecord Meta(int version, int64_t time)
{
    KeyMetadataRecord meta{time};
    meta.nVersion = version;
    return meta;
}

const CScript SCRIPT_51_52{CScript{} << OP_1 << OP_2};

using Writer = std::function<bool(WalletBatch&)>;

// Maps a row's name to the call that must produce it. The names have to match the table letter for
// letter, and a name given twice would keep just one of its entries. The map is built on the first
// call and lives to the end of the program, so the reference stays valid.
const std::map<std::string, Writer>& Writers()
{
    static const std::map<std::string, Writer> writers{
        {"name", [](WalletBatch& b) { return b.WriteNameRecord("addr1", "my label"); }},
        {"purpose", [](WalletBatch& b) { return b.WritePurposeRecord("addr1", "receive"); }},
        {"keymeta v1", [](WalletBatch& b) { return b.WriteKeyMetadataRecord(Meta(1, 1700000000), PubKey(G_HEX), true); }},
        {"keymeta v5", [](WalletBatch& b) {
             KeyMetadataRecord meta{Meta(5, 1700000000)};
             meta.legacy_byte = 0xab;
             return b.WriteKeyMetadataRecord(meta, PubKey(G_HEX), true);
         }},
        {"keymeta v10", [](WalletBatch& b) {
             KeyMetadataRecord meta{Meta(10, 1700000000)};
             meta.hdKeypath = "m/0'/0'/7'";
             meta.hd_seed_id = Repeated20(0x55);
             return b.WriteKeyMetadataRecord(meta, PubKey(G_HEX), true);
         }},
        {"keymeta v12", [](WalletBatch& b) {
             KeyMetadataRecord meta{Meta(12, 1700000000)};
             meta.hdKeypath = "m/0'/1'/2'";
             meta.hd_seed_id = Repeated20(0x55);
             meta.key_origin.master_fingerprint = {0xde, 0xad, 0xbe, 0xef};
             // The same steps as the text path, in numbers: the top bit marks a hardened step, so
             // 0' is 0x80000000 and 2' is 0x80000002. They are stored low byte first, which turns
             // the last into 02000080.
             meta.key_origin.path = {0x80000000, 0x80000001, 0x80000002};
             meta.has_key_origin = true;
             return b.WriteKeyMetadataRecord(meta, PubKey(G_UNCOMPRESSED_HEX), true);
         }},
        {"keymeta invalid key", [](WalletBatch& b) { return b.WriteKeyMetadataRecord(Meta(12, 0), PubKey(std::string{"05"}.append(64, '0')), true); }},
        {"key", [](WalletBatch& b) { return b.WriteKeyRecord(PubKey(G_HEX), PrivKeyBytes(), Meta(12, 0)); }},
        {"ckey", [](WalletBatch& b) { return b.WriteEncryptedKeyRecord(PubKey(G_HEX), Secret(), Meta(12, 0)); }},
        {"mkey", [](WalletBatch& b) {
             // The fields not set here keep the defaults of CMasterKey and are part of the row's
             // bytes, so a changed default shows up as a mismatch.
             CMasterKey mkey;
             mkey.encrypted_key.assign(48, 0xee);
             mkey.salt.assign(8, 0x5a);
             return b.WriteMasterKeyRecord(1, mkey);
         }},
        {"cscript", [](WalletBatch& b) { return b.WriteScriptRecord(ScriptId{Repeated20(0x44)}, SCRIPT_51_52); }},
        {"watchmeta", [](WalletBatch& b) { return b.WriteWatchOnlyScript(SCRIPT_51_52, Meta(12, 1700000000)); }},
        {"watchs", [](WalletBatch& b) { return b.WriteWatchOnlyScript(SCRIPT_51_52, Meta(12, 1700000000)); }},
        {"bestblock", [](WalletBatch& b) { return b.WriteBestBlockLocator(CBlockLocator{{Repeated32(0x22)}}); }},
        {"bestblock_nomerkle", [](WalletBatch& b) { return b.WriteBestBlockLocator(CBlockLocator{{Repeated32(0x22), Repeated32(0x23)}}); }},
        {"orderposnext", [](WalletBatch& b) { return b.WriteNextOrderPosition(7); }},
        {"pool", [](WalletBatch& b) {
             KeyPoolEntry entry{PubKey(G_HEX), /*internal=*/true};
             // A fixed time keeps the bytes the same on each run: 1234 is 0x04d2, stored in eight
             // bytes with the low one first, d204000000000000.
             entry.nTime = 1234;
             return b.WritePoolEntry(5, entry);
         }},
        {"importrescan", [](WalletBatch& b) { return b.WriteImportRescan(1700000000); }},
        {"minversion", [](WalletBatch& b) { return b.WriteMinVersionRecord(169900); }},
        {"flags", [](WalletBatch& b) { return b.WriteWalletFlagsRecord(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_AVOID_REUSE); }},
        {"hdchain v2", [](WalletBatch& b) {
             HDChainState chain;
             chain.nExternalChainCounter = 3;
             // Stored after the seed id although it is set before it here: the row ends in
             // 04000000.
             chain.nInternalChainCounter = 4;
             chain.seed_id = Repeated20(0x55);
             return b.WriteHDChainRecord(chain);
         }},
        {"hdchain v1", [](WalletBatch& b) {
             HDChainState chain;
             chain.nVersion = HDChainState::VERSION_HD_BASE;
             chain.nExternalChainCounter = 3;
             // The version 1 row ends with the seed id, so this value must not reach the file.
             chain.nInternalChainCounter = 4;
             chain.seed_id = Repeated20(0x55);
             return b.WriteHDChainRecord(chain);
         }},
        {"activeexternalspk", [](WalletBatch& b) { return b.WriteActiveKeyManagerRecord(OutputType::BECH32, Repeated32(0x66), false); }},
        {"activeinternalspk", [](WalletBatch& b) { return b.WriteActiveKeyManagerRecord(OutputType::BECH32M, Repeated32(0x66), true); }},
        {"walletdescriptor", [](WalletBatch& b) {
             WalletDescriptor desc;
             // The stored text includes the checksum after #, which is computed from the part
             // before it, so another key needs another checksum. The length is 4 + 66 + 1 + 9 =
             // 80, the hex 50 that starts the value.
             desc.ParseStoredDescriptor("pkh(" + G_HEX + ")#e48zzw02");
             desc.creation_time = 1700000000;
             desc.next_index = 10;
             desc.range_start = 0;
             desc.range_end = 20;
             return b.WriteDescriptorRecord(Repeated32(0x66), desc);
         }},
        {"walletdescriptorkey", [](WalletBatch& b) { return b.WriteDescriptorKeyRecord(Repeated32(0x66), PubKey(G_HEX), PrivKeyBytes()); }},
        {"walletdescriptorckey", [](WalletBatch& b) { return b.WriteEncryptedDescriptorKeyRecord(Repeated32(0x66), PubKey(G_HEX), Secret()); }},
        {"walletdescriptorcache parent", [](WalletBatch& b) { return b.WriteDescriptorParentCacheRecord(TestXpub(), Repeated32(0x66), 1); }},
        {"walletdescriptorcache derived", [](WalletBatch& b) { return b.WriteDescriptorDerivedCacheRecord(TestXpub(), Repeated32(0x66), 1, 9); }},
        {"walletdescriptorlhcache", [](WalletBatch& b) { return b.WriteDescriptorLastHardenedCacheRecord(TestXpub(), Repeated32(0x66), 2); }},
        {"lockedutxo", [](WalletBatch& b) { return b.WriteLockedOutput(COutPoint{Txid::FromUint256(Repeated32(0x88)), 2}); }},
        {"destdata used", [](WalletBatch& b) { return b.WriteUsedFlag(PKHash{Repeated20(0x99)}, true); }},
        {"destdata rr", [](WalletBatch& b) { return b.WriteReceiveRequest(PKHash{Repeated20(0x99)}, "7", "request text"); }},
    };
    return writers;
}

class WalletRecordsTest : public testing::Test
{
protected:
    // Wallet files carry the selected network's message start.
    const ScopedChain m_regtest{ChainKind::REGTEST};
    ScratchDir m_dir;
};

TEST_F(WalletRecordsTest, EveryRecordTypeHasTheModelsBytes)
{
    for (const RecordRow& row : RECORD_ROWS) {
        SCOPED_TRACE(row.name);
        const auto writer{Writers().find(row.name)};
        ASSERT_NE(writer, Writers().end());
        // Rows need separate databases because some share a key: keymeta v1, v5 and v10 have the
        // same one, so in a single file their records would collide.
        const fs::path dir{m_dir / PathFromUtf8String(std::string{"w_"} + row.name)};
        auto db{MakeSQLiteWallet(dir)};
        {
            // The inner scope ends the batch before the records are dumped, so the dump does not
            // run beside a batch that is still open.
            WalletBatch batch{*db};
            ASSERT_TRUE(writer->second(batch));
        }
        // The dump may hold more than the wanted record, since one call can write several: the
        // watchmeta and watchs writers are the same call, and each row looks up its own key.
        const auto records{DumpRecords(*db)};
        const auto found{records.find(row.key)};
        ASSERT_NE(found, records.end());
        EXPECT_EQ(found->second, row.value);
    }
}

// Every name in the table has its writer and the reverse: no row is silently skipped.
TEST_F(WalletRecordsTest, TableAndWritersMatch)
{
    // The test above walks the table, so a writer without a row would go unnoticed there. It
    // already demands a writer for each row; with equal counts and no repeated row name, none is
    // left over.
    EXPECT_EQ(std::size(RECORD_ROWS), Writers().size());
}

// The name walletdescriptor is also the start of walletdescriptorkey and the others, but a record
// key begins with the name's length: 16 (hex 10) against 19 (hex 13) for that one. The first byte
// therefore differs, and a search by the descriptor prefix does not run into cache or key records.
TEST_F(WalletRecordsTest, DescriptorPrefixIsNoPrefixOfItsCacheAndKeyTypes)
{
    const DataStream prefix{RecordKeyPrefix(DBKeys::WALLETDESCRIPTOR)};
    for (const std::string& other : {DBKeys::WALLETDESCRIPTORCACHE, DBKeys::WALLETDESCRIPTORLHCACHE,
                                     DBKeys::WALLETDESCRIPTORKEY, DBKeys::WALLETDESCRIPTORCKEY}) {
        const DataStream key{RecordKeyPrefix(other, Repeated32(0x66))};
        // The three-iterator std::equal reads prefix.size() bytes from key, so key must be at
        // least that long.
        ASSERT_GE(key.size(), prefix.size());
        EXPECT_FALSE(std::equal(prefix.begin(), prefix.end(), key.begin())) << other;
    }
}

} // namespace
} // namespace wallet
