// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/rpc/backup.h>

#include <clientversion.h>
#include <config/vessaro-config.h>
#include <crypto/common.h>
#include <crypto/hex_base.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <logging.h>
#include <merkleblock.h>
#include <core_read.h>
#include <streams.h>
#include <outputtype.h>
#include <rpc/protocol.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <rpc/univalue_helpers.h>
#include <rpc/util.h>
#include <script/descriptor_keys.h>
#include <support/allocators/secure.h>
#include <support/allocators/zeroafterfree.h>
#include <univalue.h>
#include <util/anonymousfile.h>
#include <util/check.h>
#include <util/file_identity.h>
#include <util/fs_helpers.h>
#include <util/syserror.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/context.h>
#include <wallet/import.h>
#include <wallet/rpc/util.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletname.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wallet {
namespace {

// Serves the wallet commands that move keys, scripts, descriptors and transactions in and out of a
// wallet: bulk and single imports, the text dump and its reader, proofs of pruned funds, backup
// and restore. Most imports store their data together with the range of the rescan they need, drop
// the wallet lock, then scan under a WalletRescanReserver held for the whole call. The time the
// scan returns decides the answer: at or before the requested start means full coverage. The dump
// writer and ReadDumpLine share one line format, so a change to either must keep the other able to
// read it.
const std::string RESCAN_FAILURE_PRUNED{
    " This error could be caused by pruning or data corruption (see vessarod log for details) and could be dealt "
    "with by downloading and rescanning the relevant blocks (see -reindex option and rescanblockchain RPC)."};
const std::string RESCAN_FAILURE_ASSUMED{
    " This error is likely caused by an in-progress assumeutxo background sync. Check logs or getchainstates RPC for "
    "assumeutxo background sync progress and try again later."};
const std::string RESCAN_FAILURE_CORRUPT{
    " This error could potentially caused by data corruption. If the issue persists you may want to reindex (see "
    "-reindex option)."};
// Attached as a warning to each successful entry of a bulk import, because the import itself did
// succeed. The single imports have no result object to carry a warning, so they throw the error
// text below instead.
const std::string RESCAN_STOPPED_WARNING{
    "The rescan stopped at an error writing to the wallet; transactions of this import may be missing until the "
    "wallet is loaded again, which rescans them."};
const std::string RESCAN_STOPPED_ERROR{
    "The import is stored, but its rescan stopped at an error writing to the wallet; transactions may be missing "
    "until the wallet is loaded again, which rescans them."};

/** The backup's refusal: the command's text, then its cause. */
UniValue BackupFailed(const std::string& cause)
{
    return MakeJSONRPCError(WALLET_FAILURE, "Error: Wallet backup failed! " + cause);
}

/** The file a backup to `destination` writes: a directory names the wallet's own file inside it. */
fs::path BackupTargetFile(const CWallet& wallet, const std::string& destination)
{
    // A directory gets the wallet's own file name appended: destination /b for a wallet stored at
    // /w/wallet.dat gives /b/wallet.dat. Any other path, one that does not exist yet included, is
    // kept as given. The error_code overload makes a failed lookup count as "not a directory"
    // rather than throw.
    fs::path target{PathFromUtf8String(destination)};
    std::error_code ec;
    if (fs::is_directory(target, ec)) target /= PathFromUtf8String(wallet.GetWalletDatabase().FilePath()).filename();
    return target;
}

/** The loaded wallet whose data file `target` is (through any link), if any: the file the wallet
 *  has open, or the path it opened it by. */
std::shared_ptr<CWallet> FindWalletOwningFile(WalletContext& context, const fs::path& target)
{
    std::error_code ec;
    // A target that does not exist, or cannot be looked up, has no identity to compare and so
    // belongs to no loaded wallet. The test follows symbolic links, so a dangling link also ends
    // here.
    if (!fs::exists(target, ec)) return nullptr;
    const util::FileIdentity file{util::FileIdentity::Of(target)};
    // Files are compared by identity and not by path text, so two spellings of one path, or a link
    // to a wallet's file, still match. Whichever loaded wallet owns the file is returned, the one
    // being backed up included; backupwallet words its refusal by which of the two it is.
    for (const std::shared_ptr<CWallet>& loaded : GetLoadedWallets(context)) {
        if (LoadedFileIdentity(*loaded).SameAs(file)) return loaded;
    }
    return nullptr;
}

/** Restricts an existing regular backup file to its user before it receives the keys. A symbolic
 *  link is left alone: the copy replaces the link itself, and the file it points to is not the
 *  backup's to change. */
void RestrictBackupFileMode(const fs::path& target)
{
    // O_NOFOLLOW makes the open fail on a symbolic link, which leaves the link alone, and
    // O_NONBLOCK keeps a pipe without a writer from blocking the call. A missing file also fails
    // here, so calling this before the first backup to a path does nothing.
    const int fd{::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    if (fd < 0) return;
    struct stat st;
    // Type check and mode change both go through the open descriptor, so they act on the same file
    // even if the path is replaced in between. The mode becomes read and write for the owner
    // alone. A failure is ignored: the backup goes on with the mode the file had.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, S_IRUSR | S_IWUSR);
    ::close(fd);
}

/** Dump text: it grows with the wallet, beyond what the locked-memory pool can hand out in one
 *  block, so it lives in ordinary memory that is wiped whenever it is released or moved. */
using DumpText = std::basic_string<char, std::char_traits<char>, zero_after_free_allocator<char>>;

/** The destinations of AllDestinationsForKey (P2PKH first), made from the key's id, which is the
 *  hash of the public key the key store has already computed: only the wrapped script is hashed. */
struct KeyDestinations {
    // Filled as P2PKH, then P2SH-wrapped P2WPKH, then P2WPKH. Entries at or beyond `count` are
    // default-constructed and stand for no address of the key, so readers must go through All().
    std::array<OutputDestination, 3> dests;
    size_t count{1};

    KeyDestinations(const CKeyID& id, const CPubKey& pubkey, bool implicit_segwit)
    {
        const PKHash key_hash{id};
        dests[0] = key_hash;
        // Version 0 witness key hashes are for compressed public keys, so an uncompressed key
        // keeps its P2PKH address alone. The same holds when implicit segwit is off; in both cases
        // `count` stays 1.
        if (!pubkey.IsCompressed() || !implicit_segwit) return;
        const WitnessV0KeyHash witness{key_hash};
        // The wrapped address is the script hash of the witness script, so this is the one place
        // where a script is hashed. For a compressed key the result is three addresses that all
        // derive from the same key id.
        dests[1] = ScriptHash{DestinationToScript(witness)};
        dests[2] = witness;
        count = 3;
    }
    // The span points into this object, so the KeyDestinations must outlive every use of it. A
    // range loop over All() needs a named object, as BuildDumpText has, and not a temporary.
    std::span<const OutputDestination> All() const { return {dests.data(), count}; }
};

/** The address a key without a label is listed under: the wallet's default kind for the key (that
 *  of DestinationForKey), made from the key's id as KeyDestinations does. */
OutputDestination DefaultDestination(const CKeyID& id, const CPubKey& pubkey, OutputType type)
{
    const bool segwit_kind{type == OutputType::P2SH_SEGWIT || type == OutputType::BECH32};
    // A legacy key has no address of the other kinds (bech32m): it is listed by its P2PKH address
    // rather than stopping the node on a default the wallet's keys cannot take.
    if (!segwit_kind || !pubkey.IsCompressed()) return PKHash{id};
    // At this point the key is compressed and the type is one of the two segwit kinds. BECH32
    // gives the witness destination itself, P2SH_SEGWIT the script hash that wraps it.
    const WitnessV0KeyHash witness{PKHash{id}};
    if (type == OutputType::BECH32) return witness;
    return ScriptHash{DestinationToScript(witness)};
}

/** The dump text of a legacy wallet (section by section, as importwallet reads it back). */
DumpText BuildDumpText(const CWallet& wallet, const LegacyDataSPKM& spkm) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // The text is built in two passes. The first walks the key store and writes each key's line
    // without its time into `lines`, noting offsets; the second sorts those offsets by birth time
    // and copies the pieces into `out` with the time put in. Scripts follow in the order the key
    // manager hands them out. The caller holds the wallet lock throughout, so the block named in
    // the header, the address book and the keys belong to one state.
    int64_t block_time{0};
    CHECK_NONFATAL(wallet.chain().findBlock(wallet.GetLastBlockHash(), interfaces::FoundBlock().time(block_time)),
                   "wallet.chain().findBlock(wallet.GetLastBlockHash(), FoundBlock().time(block_time))");

    // Taken after the wallet lock, which the caller already holds, and kept to the end, so the
    // seed id, the key count, the keys and the scripts come from one unchanged key store.
    LOCK(spkm.m_lock);
    const CKeyID seed_id{spkm.GetActiveHDChain().seed_id};

    // Each key's line but its birth time, made in one walk of the key store in key-id order and put
    // in birth-time order afterwards. The lines hold the keys, so their buffer is wiped like the
    // dump's. A key's birth time is the creation time its metadata records, which the walk hands
    // out with the key: the wallet's birth times, with their walks of the key store and the
    // chain lookups for keys first seen in a block, are asked for only when a key has none.
    struct KeyLine {
        int64_t time;
        CKeyID id;
        size_t begin;
        size_t key_end;
        size_t end;
    };
    DumpText lines;
    // Room for a typical line (key, tags, key path, seed id, address) of every key: every growth of
    // a wiped buffer copies it and wipes the old one.
    constexpr size_t TYPICAL_KEY_LINE{192};
    const size_t key_count{spkm.PrivateKeyCount()};
    // An estimate and not a limit: 100 keys reserve 19,200 bytes, and longer lines, such as those
    // with several addresses or long labels, make the buffer grow.
    lines.reserve(key_count * TYPICAL_KEY_LINE);
    std::vector<KeyLine> ordered;
    ordered.reserve(key_count);
    std::optional<std::map<CKeyID, int64_t>> birth_times;
    const KeyMetadataRecord no_meta;
    // Most wallets list their keypool keys under no label: without any entry the lookups are skipped.
    const bool has_address_book{wallet.AddressBookSize() != 0};
    // Read once before the walk, so every key in the dump is listed under the same set of address
    // kinds even if the global changes meanwhile.
    const bool implicit_segwit{g_implicit_segwit.load()};
    // Derived keys share their seed: its id's text is made once per seed.
    CKeyID hex_seed_id;
    std::string seed_id_hex;
    spkm.ForEachPrivateKey([&](const LegacyDataSPKM::KeyView& view) {
        int64_t birth_time{view.meta ? view.meta->nCreateTime : 0};
        // A creation time of 0 counts as not recorded, the same as a key with no metadata at all.
        // The map of birth times is then built on the first such key and reused for the later
        // ones.
        if (birth_time == 0) {
            // Called back within this function, which holds the wallet lock.
            AssertLockHeld(wallet.m_wallet_mutex);
            if (!birth_times) birth_times = wallet.GetKeyBirthTimes();
            const auto it{birth_times->find(view.id)};
            if (it == birth_times->end()) return;
            birth_time = it->second;
        }
        const CKeyID& id{view.id};
        const KeyMetadataRecord& meta{view.meta ? *view.meta : no_meta};
        // Taken after the birth time is settled, so a key that leaves the callback early has added
        // no partial line to the buffer.
        const size_t begin{lines.size()};
        const std::string wif{EncodeWifPrivateKey(view.key)};
        lines.append(wif.begin(), wif.end());
        const size_t key_end{lines.size()};
        const auto append_line{[&lines](std::string_view text) { lines.append(text.begin(), text.end()); }};
        std::string addresses;
        std::optional<std::string> label;
        if (has_address_book) {
            const KeyDestinations destinations{id, view.pubkey, implicit_segwit};
            // Each of the key's addresses with an address book entry is added to the
            // comma-separated list. One line has room for one label, so when several entries exist
            // the last in destination order gives it: an entry on the P2WPKH address replaces the
            // label of the P2PKH one.
            for (const OutputDestination& dest : destinations.All()) {
                const std::optional<AddressBookEntry> entry{wallet.LookupAddressBookEntry(dest, /*allow_change=*/false)};
                if (!entry) continue;
                if (!addresses.empty()) addresses += ",";
                addresses += DestinationToAddress(dest);
                label = EncodeDumpLabel(entry->GetLabel());
            }
        }
        // Tests whether an entry was found, not whether its label has text. An entry with an empty
        // label is written as a bare "label=", which ReadDumpLine reads back as labelled with the
        // empty string, and so stays apart from a key marked as change.
        if (label) {
            append_line("label=");
            append_line(*label);
        } else {
            // Without an entry the key is listed under its default address, and a tag tells its
            // role. The order of the tests decides: the active seed is marked hdseed even if it is
            // also in the key pool, and a pool key is marked reserve before the older-seed and
            // change cases are looked at.
            addresses = DestinationToAddress(DefaultDestination(id, view.pubkey, wallet.m_addresstype));
            if (id == seed_id) {
                append_line("hdseed=1");
            } else if (view.in_key_pool) {
                append_line("reserve=1");
            } else if (meta.hdKeypath == "s") {
                append_line("inactivehdseed=1");
            } else {
                append_line("change=1");
            }
        }
        if (meta.has_key_origin) {
            append_line(" hdkeypath=m");
            append_line(FormatKeyPath(meta.key_origin.path, /*apostrophe=*/true));
            // A seed's own line does not name a seed id: a key whose path is "s" and whose
            // recorded seed id is its own id would only point at itself. Keys without a recorded
            // seed id are left out too.
            if (!meta.hd_seed_id.IsNull() && !(meta.hdKeypath == "s" && meta.hd_seed_id == id)) {
                // The cached text is remade when the seed differs from that of the previous
                // derived key. The empty test covers the first use, before any id has been stored.
                if (seed_id_hex.empty() || meta.hd_seed_id != hex_seed_id) {
                    hex_seed_id = meta.hd_seed_id;
                    seed_id_hex = meta.hd_seed_id.GetHex();
                }
                append_line(" hdseedid=");
                append_line(seed_id_hex);
            }
        }
        // ReadDumpLine stops at the first field that begins with '#', so the addresses are there
        // for people and have no effect on an import.
        append_line(" # addr=");
        append_line(addresses);
        lines.push_back('\n');
        ordered.push_back({birth_time, id, begin, key_end, lines.size()});
    });
    birth_times.reset();
    // By time, then by id: the lines were made in id order, so their offsets order equal times by
    // id, and keys made together (a keypool refill) are already in time order.
    std::sort(ordered.begin(), ordered.end(), [](const KeyLine& a, const KeyLine& b) {
        return a.time != b.time ? a.time < b.time : a.begin < b.begin;
    });

    // A run of keys made in one second shares its time text.
    int64_t formatted_time{0};
    std::string formatted_text;
    // Returns a reference to the shared `formatted_text`, which the next call may overwrite, so
    // the result must be used at once. The empty test is needed because `formatted_time` starts at
    // 0: without it a first time of 0 would match and return an empty text.
    const auto iso_time{[&](int64_t time) -> const std::string& {
        if (formatted_text.empty() || time != formatted_time) {
            formatted_time = time;
            formatted_text = FormatIsoDateTime(time);
        }
        return formatted_text;
    }};

    // The reservation keeps the growing and wiping of a buffer full of keys rare. With 10 keys and
    // 2,000 bytes of lines it is 2 * (2,000 + 10 * 22) + 4,096 = 8,536 bytes; a wallet with more
    // script text simply grows past it.
    DumpText out;
    // The key lines with their times, and about as much again for the scripts.
    out.reserve(2 * (lines.size() + ordered.size() * 22) + 4096);
    const auto append{[&out](std::string_view text) { out.append(text.begin(), text.end()); }};
    append(tinyformat::formatString("# Wallet dump created by %s %s\n", CLIENT_NAME, FullVersionString()));
    append(tinyformat::formatString("# * Created on %s\n", FormatIsoDateTime(NodeTimeSeconds())));
    append(tinyformat::formatString("# * Best block at time of backup was %i (%s),\n", wallet.GetLastBlockHeight(),
                                    wallet.GetLastBlockHash().ToString()));
    append(tinyformat::formatString("#   mined on %s\n", FormatIsoDateTime(block_time)));
    append("\n");

    CKey seed_key;
    // The master key can be written when there is an active seed and its private key can be
    // fetched; otherwise the section is left out. It is derived afresh from the seed's bytes.
    if (!seed_id.IsNull() && spkm.GetPrivateKey(seed_id, seed_key)) {
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed_key.begin(), seed_key.size()});
        // Written as a comment line, which ReadDumpLine skips. An import therefore restores the
        // keys listed one by one and does not take up the master key.
        append("# extended private masterkey: ");
        const std::string encoded{EncodeExtendedPrivateKey(master)};
        append(encoded);
        append("\n\n");
    }
    const std::string_view line_text{lines.data(), lines.size()};
    // Puts the time between the two halves of the stored line, giving key, time, tags and then the
    // address comment, separated by single spaces. ReadDumpLine depends on this order: it takes
    // field 0 as the key and field 1 as the time.
    for (const KeyLine& line : ordered) {
        append(line_text.substr(line.begin, line.key_end - line.begin));
        out.push_back(' ');
        append(iso_time(line.time));
        out.push_back(' ');
        append(line_text.substr(line.key_end, line.end - line.key_end));
    }
    append("\n");
    // A script line has the same shape as a key line, with the script's hex in the first field. A
    // script without metadata gets "0" as its time, which does not parse as a date, so the reader
    // takes it as 0 and leaves the start of the rescan as it was.
    spkm.ForEachScript([&](const ScriptId& id, const CScript& script, const KeyMetadataRecord* meta) {
        append(HexStrOf(script));
        out.push_back(' ');
        if (meta) {
            append(iso_time(meta->nCreateTime));
        } else {
            out.push_back('0');
        }
        append(" script=1 # addr=");
        append(DestinationToAddress(ScriptHash{id}));
        out.push_back('\n');
    });
    append("\n# End of dump\n");
    return out;
}

/** The value of one character in the reader's digit formula (right for 0-9, a-f and A-F). */
unsigned char DumpDigitValue(unsigned char c) { return static_cast<unsigned char>((c >> 6) * 9 + (c & 15)); }

/** What both bulk imports answer: one result object per request, in request order. */
RPCResult ImportResultsDoc()
{
    return RPCResult{RPCResult::Type::ARR, "",
                     "Response is an array with the same size as the input that has the execution result",
                     {
                         {RPCResult::Type::OBJ, "", "",
                          {
                              {RPCResult::Type::BOOL, "success", ""},
                              {RPCResult::Type::ARR, "warnings", /*optional=*/true, "", {{RPCResult::Type::STR, "", ""}}},
                              {RPCResult::Type::OBJ, "error", /*optional=*/true, "", {{RPCResult::Type::ELIDED, "", "JSONRPC error"}}},
                          }},
                     }};
}
} // namespace

// Escapes the bytes that would break the line format: spaces separate fields, a newline ends the
// line, and '%' starts an escape. Control characters up to 0x20 and bytes from 0x80 are escaped as
// well. "a b%" becomes "a%20b%25", and a two-byte UTF-8 character becomes two escapes. A '#' can
// stay as it is, since the field it sits in begins with "label=".
std::string EncodeDumpLabel(std::string_view label)
{
    std::string out;
    for (const char ch : label) {
        // Converted to unsigned first: where char is signed, a byte from 0x80 up would be
        // negative, pass the `<= 0x20` test for the wrong reason and format as a wide negative
        // number.
        const auto c{static_cast<unsigned char>(ch)};
        if (c <= 0x20 || c >= 0x80 || c == '%') {
            out += tinyformat::formatString("%%%02x", c);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string DecodeDumpLabel(std::string_view text)
{
    std::string out;
    for (size_t pos = 0; pos < text.size(); ++pos) {
        const char c{text[pos]};
        // An escape needs two more characters. One cut short at the end of the text, as in "ab%2",
        // is copied as it stands instead of reading past the end.
        if (c == '%' && pos + 2 < text.size()) {
            // The first digit gives the high four bits and the second the low four. For "%c3", 'c'
            // is 0x63, so its value is 1 * 9 + 3 = 12, and (12 << 4) | 3 = 195, the byte 0xc3.
            // Lower and upper case digits decode alike.
            out += static_cast<char>((DumpDigitValue(static_cast<unsigned char>(text[pos + 1])) << 4) |
                                     DumpDigitValue(static_cast<unsigned char>(text[pos + 2])));
            pos += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Sorts one line of a dump into `entries.keys` or `entries.scripts` and lowers `rescan_start` to
// the oldest time seen. Lines that are neither a key nor hex are dropped without an error, so the
// caller cannot tell them from comments. `rescan_start` must already hold an upper bound, because
// it is changed only by taking the minimum.
void ReadDumpLine(std::string_view line, DumpFileEntries& entries, int64_t& rescan_start)
{
    if (line.empty() || line[0] == '#') return;
    const std::vector<std::string> fields{SplitToStrings(line, ' ')};
    if (fields.size() < 2) return;
    // A time that cannot be parsed counts as 0, the start of the chain. The key branch below
    // accepts that 0, so a key of unknown age makes the rescan cover everything.
    const int64_t time{ParseIsoDateTime(fields[1]).value_or(0)};
    CKey key{ParseWifPrivateKey(fields[0])};
    // The private key form is tried before the hex form, so a first field is taken as a script
    // only after it has failed to parse as a key.
    if (key.IsValid()) {
        // An entry starts out as labelled with the empty string; "change=1" and "reserve=1" are
        // the tags that take the label away. Tags not named in the loop, such as the key path, are
        // skipped. If several label tags appear, the last one decides.
        DumpFileEntries::Key entry{std::move(key), time, true, ""};
        for (size_t i = 2; i < fields.size(); ++i) {
            const std::string& field{fields[i]};
            if (!field.empty() && field[0] == '#') break;
            if (field == "change=1" || field == "reserve=1") {
                entry.has_label = false;
            } else if (field.starts_with("label=")) {
                // The 6 is the length of "label=". The rest is still in its escaped form, which is
                // why splitting the line at spaces did not cut it.
                entry.label = DecodeDumpLabel(std::string_view{field}.substr(6));
                entry.has_label = true;
            }
        }
        rescan_start = std::min(rescan_start, time);
        entries.keys.push_back(std::move(entry));
    } else if (IsHexString(fields[0])) {
        const std::vector<unsigned char> bytes{HexToBytes(fields[0])};
        entries.scripts.push_back({CScript(bytes.begin(), bytes.end()), time});
        // Unlike for keys, an unknown time does not pull the rescan back to the start of the
        // chain, since dumps write "0" for each script without metadata. A script with a real time
        // lowers the start as a key does.
        if (time > 0) rescan_start = std::min(rescan_start, time);
    }
}

// Creates the dump in three steps: refuse a name already taken, write the text to a file that has
// no name yet, then publish it under `path` without replacing anything. A failure before
// publishing leaves nothing at the path. `cause` may be null and is not filled for EXISTS, for
// which the caller has its own text. An empty `write` uses the file's own writer.
DumpFileStatus WriteNewDumpFile(const fs::path& path, std::span<const char> text, const DumpWriteFn& write, std::string* cause)
{
    const auto fail{[&](DumpFileStatus status, std::string why) {
        if (cause) *cause = std::move(why);
        return status;
    }};
    // Anything at the name, a link of any kind included, is refused; one that appears while the text
    // is written is refused when the file is linked in, which never replaces.
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is missing also counts as
    // taken. This early test saves the work of writing; the publishing step below is what holds if
    // the name is taken later.
    if (fs::exists(fs::symlink_status(path, ec))) return DumpFileStatus::EXISTS;
    // The text holds every key: it is written without a name and named only once whole on the disk.
    std::optional<util::AnonymousFile> file{util::AnonymousFile::Create(path)};
    if (!file) return fail(DumpFileStatus::OPEN_FAILED, CopyCreateFailure(path, errno));
    // A writer may report failure without setting errno. Starting from EIO gives the message a
    // meaningful reason in that case, instead of whatever an earlier call left behind.
    errno = EIO;
    const bool ok{write ? write(file->Fd(), text.data(), text.size()) : file->Write(std::as_bytes(text))};
    if (!ok) return fail(DumpFileStatus::WRITE_FAILED, "Cannot write the file: " + SystemErrorText(errno));
    if (!file->Publish(util::AnonymousFile::Publication::NoReplace)) {
        // Saved at once, because the queries and the message formatting below may themselves
        // change errno.
        const int err{errno};
        if (err == EEXIST) return DumpFileStatus::EXISTS;
        // The file already has its name here and what failed is syncing the folder. The status is
        // still a failure, since the name might not survive a crash, but the message tells the
        // user that the dump, with its keys, is at the path.
        if (file->NewFileInPlace()) {
            return fail(DumpFileStatus::WRITE_FAILED,
                        tinyformat::formatString("The dump is at %s, but its folder could not be synced to the disk: %s",
                                                 QuotedPath(path), SystemErrorText(err)));
        }
        if (file->ChangedMeanwhile()) {
            return fail(DumpFileStatus::WRITE_FAILED,
                        tinyformat::formatString("Cannot put the file in place at %s: %s; another writer has put a file "
                                                 "there since, and it stays",
                                                 QuotedPath(path), SystemErrorText(err)));
        }
        return fail(DumpFileStatus::WRITE_FAILED,
                    tinyformat::formatString("Cannot put the file in place at %s: %s; nothing was left there",
                                             QuotedPath(path), SystemErrorText(err)));
    }
    return DumpFileStatus::OK;
}

namespace {
/** The answer to a rescan from `start_time` that got to `scanned_time`. */
void CheckImportRescan(const CWallet& wallet, int64_t start_time, int64_t scanned_time)
{
    // The abort is looked at first, so that a scan the user stopped is answered as such and not as
    // one that could not read the chain.
    if (wallet.m_abort_rescan.load()) throw MakeJSONRPCError(GENERAL_FAILURE, "Rescan aborted by user.");
    // A scan that covered everything returns a time no later than the one asked for. A later time
    // is the point from which coverage is complete: start 0 with result 5,000 means that blocks
    // before that point may have been missed.
    if (scanned_time > start_time) {
        throw MakeJSONRPCError(WALLET_FAILURE,
                               "Rescan was unable to fully rescan the blockchain. Some transactions may be missing.");
    }
}
} // namespace

// Scans from `start_time` and throws if the user aborted or part of the range could not be
// covered. The caller must already have reserved the rescan through `reserver` and must have
// stored its import, because this function records no range with it. An exception from the scan
// itself passes through.
void RescanAfterImport(CWallet& wallet, const WalletRescanReserver& reserver, int64_t start_time, bool update)
{
    CheckImportRescan(wallet, start_time, wallet.RescanFromTime(start_time, reserver, update));
}


// Meant to be called inside the same wallet change as the import, as the importers here do, so
// that the throw on a failed write makes the whole change fail. The returned flag goes on to
// RescanStoredImports, which clears the stored range afterwards only if it is true.
bool RecordRescanWithImport(CWallet& wallet, int64_t start_time)
{
    const std::optional<bool> recorded{wallet.RecordImportRescan(start_time)};
    if (!recorded) throw std::runtime_error("writing the range of the import's rescan failed");
    return *recorded;
}

// Runs the scan for imports that are already stored and returns the time from which coverage is
// complete. An exception becomes an empty result instead of an error, so callers can tell "stored
// but not scanned" from a failed import. An abort or incomplete coverage is not judged here:
// callers check `m_abort_rescan` and the returned time themselves.
std::optional<int64_t> RescanStoredImports(CWallet& wallet, const WalletRescanReserver& reserver, int64_t start_time,
                                           bool recorded, bool resubmit)
{
    int64_t scanned_time;
    try {
        scanned_time = wallet.RescanFromTime(start_time, reserver, /*update=*/true);
        // Inside the try block on purpose: with `resubmit` set, an exception from the resubmission
        // counts as a stopped rescan too, and the recorded range is kept.
        if (resubmit) wallet.ResubmitWalletTransactions(/*relay=*/false, /*force=*/true);
    } catch (const std::exception& e) {
        // The imports are stored, with the range their rescan must cover: the next load scans it.
        wallet.WalletLogPrintf("Error: the import's rescan stopped: %s\n", e.what());
        return std::nullopt;
    }
    // The stored range is dropped once the scan has returned, including after an abort by the
    // user, so that the next load does not repeat it. It is kept when a shutdown was requested and
    // no abort is set, since the scan may then have ended early and the next load has to finish
    // it.
    if (recorded && (wallet.m_abort_rescan.load() || !wallet.chain().shutdownRequested())) wallet.ClearImportRescan();
    return scanned_time;
}

// Builds a copy of the import results with `warning` added to each successful entry. Entries that
// failed keep their error and get no warning, as nothing of theirs was stored that a rescan could
// complete. Order and size stay the same, so results still line up with the requests.
UniValue WarnRescanStopped(const UniValue& response, const std::string& warning)
{
    UniValue warned{UniValue::VARR};
    for (const UniValue& entry : response.getValues()) {
        UniValue copy{entry};
        if (entry["success"].isTrue()) {
            // Warnings the entry already has are carried over and the new one goes last; an entry
            // without any starts from an empty array.
            UniValue warnings{entry.exists("warnings") ? entry["warnings"] : UniValue{UniValue::VARR}};
            warnings.push_back(warning);
            copy.pushKV("warnings", warnings);
        }
        warned.push_back(std::move(copy));
    }
    return warned;
}

// Handles one importmulti request under the wallet lock and reports errors inside the returned
// object, so one bad request does not stop the others. Checks come first, then parsing into `data`
// and `material`, then the write. `rescan_recorded` is null when no rescan will follow; otherwise
// it is set to true if the range was stored and is left alone if not, so one flag can gather
// several requests.
UniValue ProcessImportRequest(CWallet& wallet, const UniValue& request, int64_t timestamp, bool* rescan_recorded)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    UniValue warnings{UniValue::VARR};
    UniValue result{UniValue::VOBJ};
    try {
        const bool internal{request.exists("internal") ? uv::GetBool(request["internal"]) : false};
        if (internal && request.exists("label")) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Internal addresses should not have a label");
        }
        const std::string label{ParseLabelValue(request["label"])};
        const bool add_keypool{request.exists("keypool") ? uv::GetBool(request["keypool"]) : false};
        // Imported public keys may enter the key pool only in a wallet without private keys.
        // Elsewhere the wallet could hand out an address that it cannot spend from.
        if (add_keypool && !wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Keys can only be imported to the keypool when private keys are disabled");
        }
        ImportRequestData data;
        ImportMaterial material;
        if (request.exists("scriptPubKey") && request.exists("desc")) {
            throw MakeJSONRPCError(BAD_PARAMETER, "Both a descriptor and a scriptPubKey should not be provided.");
        } else if (request.exists("scriptPubKey")) {
            warnings = ProcessLegacyImportRequest(data, material, request);
        } else if (request.exists("desc")) {
            warnings = ProcessImportDescriptor(data, material, request);
        } else {
            throw MakeJSONRPCError(BAD_PARAMETER, "Either a descriptor or scriptPubKey must be provided.");
        }
        if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !material.private_keys.empty()) {
            throw MakeJSONRPCError(WALLET_FAILURE, "Cannot import private keys to a wallet with private keys disabled");
        }
        // Run over all output scripts before anything is written, so a request with one script
        // that is already spendable is refused as a whole. Scripts that are merely watched pass,
        // which allows a watched address to be imported again with its keys.
        for (const CScript& script : material.output_scripts) {
            if (wallet.IsMineScript(script) & ISMINE_SPENDABLE) {
                throw MakeJSONRPCError(WALLET_FAILURE, "The wallet already contains the private key for this address or script (\"" +
                                                           HexStrOf(script) + "\")");
            }
        }
        // Balances cached before the import do not count the new scripts, so they are dropped
        // before the ownership of outputs changes.
        wallet.ClearCachedAmounts();
        // The scripts, keys, labels and the range of the rescan land in one transaction: a request
        // stored without that range would never have its coins found after a crash.
        bool recorded{false};
        ChangeWalletWholly(wallet, "Error: the import could not be written to the wallet; nothing of it was imported", [&] {
            // Redeem and witness scripts, private keys and public keys are stored before the
            // output scripts that rely on them. Each failure throws, which ends the change at that
            // step instead of going on with half a request.
            if (!wallet.AddImportedScripts(data.scripts_to_import, timestamp)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error adding script to wallet");
            }
            if (!wallet.AddImportedPrivKeys(material.private_keys, timestamp)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error adding key to wallet");
            }
            if (!wallet.AddImportedPubKeys(material.pubkey_order, material.public_keys, data.key_origins, add_keypool, timestamp)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error adding address to wallet");
            }
            if (!wallet.AddImportedScriptPubKeys(label, material.output_scripts, material.has_solving_data, !internal, timestamp)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error adding address to wallet");
            }
            if (rescan_recorded) recorded = RecordRescanWithImport(wallet, timestamp);
        });
        // Copied out after the change has returned. Setting it inside the callback could leave the
        // caller believing that a range was stored when the change then failed.
        if (recorded) *rescan_recorded = true;
        result.pushKV("success", true);
    } catch (const UniValue& e) {
        // Errors thrown as JSON objects are passed on unchanged as this entry's error. Other
        // standard exceptions are answered below with one fixed text, and their own message is not
        // shown.
        result.pushKV("success", false);
        result.pushKV("error", e);
    } catch (const std::exception&) {
        result.pushKV("success", false);
        result.pushKV("error", MakeJSONRPCError(GENERAL_FAILURE, "Missing required fields"));
    }
    // Done for success and failure alike, so warnings gathered while parsing are still reported
    // when a later step refuses the request.
    AppendWarningsValue(warnings, result);
    return result;
}

// Imports each request in a wallet change of its own, then runs one rescan for all of them from
// the oldest timestamp. The answer has one entry per request in the same order. Entries whose time
// range the scan did not fully cover are rewritten as failures afterwards, although their data
// stays in the wallet.
RPCHelpMan importmulti()
{
    return RPCHelpMan{
        "importmulti",
        "\nImport addresses/scripts (with private or public keys, redeem script (P2SH)), optionally rescanning the "
        "blockchain from the earliest creation time of the imported scripts. Requires a new wallet backup.\nIf an "
        "address/script is imported without all of the private keys required to spend from that address, it will "
        "be watchonly. The 'watchonly' option must be set to true in this case or a warning will be returned.\n"
        "Conversely, if all the private keys are provided and the address/script is spendable, the watchonly option "
        "must be set to false, or a warning will be returned.\n\nNote: This call can take over an hour to complete "
        "if rescan is true, during that time, other rpc calls\nmay report that the imported keys, addresses or "
        "scripts exist but related transactions are still missing.\nThe rescan parameter can be set to false if the "
        "key was never used to create transactions. If it is set to false,\nbut the key was used to create "
        "transactions, rescanblockchain needs to be called with the appropriate block range.\nNote: Use "
        "\"getwalletinfo\" to query the scanning progress.\nNote: This command is only compatible with legacy "
        "wallets. Use \"importdescriptors\" for descriptor wallets.\n",
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "Data to be imported",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                       "Descriptor to import. If using descriptor, do not also provide address/scriptPubKey, scripts, "
                       "or pubkeys"},
                      {"scriptPubKey", RPCArg::Type::STR, RPCArg::Presence::REQUIRED,
                       "Type of scriptPubKey (string for script, json for address). Should not be provided if using a "
                       "descriptor",
                       RPCArgDisplayOptions{.type_text = {"\"<script>\" | { \"address\":\"<address>\" }", "string / json"}}},
                      {"timestamp", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
                       "Creation time of the key expressed in UNIX epoch time,\nor the string \"now\" to substitute "
                       "the current synced blockchain time. The timestamp of the oldest\nkey will determine how far "
                       "back blockchain rescans need to begin for missing wallet transactions.\n\"now\" can be "
                       "specified to bypass scanning, for keys which are known to never have been used, and\n0 can be "
                       "specified to scan the entire blockchain. Blocks up to 2 hours before the earliest key\n"
                       "creation time of all keys being imported by the importmulti call will be scanned.",
                       RPCArgDisplayOptions{.type_text = {"timestamp | \"now\"", "integer / string"}}},
                      {"redeemscript", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                       "Allowed only if the scriptPubKey is a P2SH or P2SH-P2WSH address/scriptPubKey"},
                      {"witnessscript", RPCArg::Type::STR, RPCArg::Presence::OMITTED,
                       "Allowed only if the scriptPubKey is a P2SH-P2WSH or P2WSH address/scriptPubKey"},
                      {"pubkeys", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
                       "Array of strings giving pubkeys to import. They must occur in P2PKH or P2WPKH scripts. They "
                       "are not required when the private key is also provided (see the \"keys\" argument).",
                       {{"pubKey", RPCArg::Type::STR, RPCArg::Presence::OMITTED, ""}}},
                      {"keys", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR},
                       "Array of strings giving private keys to import. The corresponding public keys must occur in "
                       "the output or redeemscript.",
                       {{"key", RPCArg::Type::STR, RPCArg::Presence::OMITTED, ""}}},
                      {"range", RPCArg::Type::RANGE, RPCArg::Presence::OMITTED,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) "
                       "to import"},
                      {"internal", RPCArg::Type::BOOL, RPCArg::Default{false},
                       "Stating whether matching outputs should be treated as not incoming payments (also known as "
                       "change)"},
                      {"watchonly", RPCArg::Type::BOOL, RPCArg::Default{false},
                       "Stating whether matching outputs should be considered watchonly."},
                      {"label", RPCArg::Type::STR, RPCArg::Default{""},
                       "Label to assign to the address, only allowed with internal=false"},
                      {"keypool", RPCArg::Type::BOOL, RPCArg::Default{false},
                       "Stating whether imported public keys should be added to the keypool for when users request "
                       "new addresses. Only allowed when wallet private keys are disabled"},
                  }},
             },
             RPCArgDisplayOptions{.oneline_description = "requests"}},
            {"options", RPCArg::Type::OBJ_NAMED_PARAMS, RPCArg::Presence::OMITTED, "",
             {
                 {"rescan", RPCArg::Type::BOOL, RPCArg::Default{true},
                  "Scan the chain and mempool for wallet transactions after all imports."},
             },
             RPCArgDisplayOptions{.oneline_description = "options"}},
        },
        ImportResultsDoc(),
        RPCHelpExamples{
            CliHelpExample("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, \"timestamp\":1455191478 }, "
                                          "{ \"scriptPubKey\": { \"address\": \"<my 2nd address>\" }, \"label\": \"example 2\", "
                                          "\"timestamp\": 1455191480 }]'") +
            CliHelpExample("importmulti", "'[{ \"scriptPubKey\": { \"address\": \"<my address>\" }, \"timestamp\":1455191478 }]' "
                                          "'{ \"rescan\": false}'")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            CWallet& wallet{*pwallet};
            // Waits for the wallet to catch up with the chain first, because the wallet's last
            // block gives both "now" and the latest possible start of the rescan below.
            wallet.WaitUntilChainNotificationsProcessed();
            RequireLegacyKeyManager(wallet, /*also_create=*/true);
            const std::vector<UniValue>& requests{uv::GetArray(request.params[0]).getValues()};
            bool rescan{true};
            if (!request.params[1].isNull() && request.params[1].exists("rescan")) rescan = uv::GetBool(request.params[1]["rescan"]);
            // Declared outside the locked block, so the reservation spans both the import and the
            // scan that follows it. With rescan off nothing is reserved, and the import can
            // proceed while another scan runs.
            WalletRescanReserver reserver{wallet};
            if (rescan && !reserver.TryReserve()) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }
            int64_t now{0};
            int64_t lowest_timestamp{0};
            bool run_scan{false};
            bool rescan_recorded{false};
            UniValue response{UniValue::VARR};
            {
                LOCK(wallet.m_wallet_mutex);
                // One request that is not marked watchonly is enough to need the unlocked wallet,
                // so the loop ends at the first. A list made up of watchonly requests can be
                // imported into a locked wallet.
                for (const UniValue& entry : requests) {
                    if (!entry.exists("watchonly") || !uv::GetBool(entry["watchonly"])) {
                        RequireUnlockedWallet(wallet);
                        break;
                    }
                }
                // `lowest_timestamp` starts as the time of the wallet's last block and is lowered
                // per request below, so the scan starts no later than that block. `now` is the
                // median time of that block and stands in for the "now" timestamp.
                CHECK_NONFATAL(wallet.chain().findBlock(wallet.GetLastBlockHash(),
                                                        interfaces::FoundBlock().time(lowest_timestamp).mtpTime(now)),
                               "pwallet->chain().findBlock(pwallet->GetLastBlockHash(), "
                               "FoundBlock().time(nLowestTimestamp).mtpTime(now))");
                // A first pass over the timestamps, with the values thrown away. A missing or
                // malformed one throws here, before any request has been stored; found later, it
                // would end the call with earlier requests imported and not scanned.
                for (const UniValue& entry : requests) (void)ReadImportTimestamp(entry, now);
                for (const UniValue& entry : requests) {
                    // A timestamp of 0, which asks for the whole chain, is raised to 1.
                    // BuildDumpText treats a creation time of 0 as not recorded, so 1 keeps the
                    // "from the start" meaning without looking like a missing value.
                    const int64_t timestamp{std::max<int64_t>(ReadImportTimestamp(entry, now), 1)};
                    UniValue result{ProcessImportRequest(wallet, entry, timestamp, rescan ? &rescan_recorded : nullptr)};
                    if (rescan) {
                        if (result["success"].isTrue()) run_scan = true;
                        // Failed requests lower the start as well, which can only make the scan
                        // longer. Whether to scan at all depends on at least one success.
                        lowest_timestamp = std::min(lowest_timestamp, timestamp);
                    }
                    response.push_back(std::move(result));
                }
            }
            if (!rescan || !run_scan || requests.empty()) return response;
            const std::optional<int64_t> scanned{
                RescanStoredImports(wallet, reserver, lowest_timestamp, rescan_recorded, /*resubmit=*/true)};
            // The imports are stored but the scan threw, so the entries are returned as successes
            // with a warning rather than as an error that would suggest nothing was imported.
            if (!scanned) return WarnRescanStopped(response, RESCAN_STOPPED_WARNING);
            const int64_t scanned_time{*scanned};
            if (wallet.m_abort_rescan.load()) throw MakeJSONRPCError(GENERAL_FAILURE, "Rescan aborted by user.");
            if (scanned_time <= lowest_timestamp) return response;
            UniValue rewritten{UniValue::VARR};
            for (size_t i = 0; i < requests.size(); ++i) {
                const int64_t timestamp{ReadImportTimestamp(requests[i], now)};
                const UniValue& result{response[i]};
                // Coverage is complete from `scanned_time` on. With 1,000,000 returned, a request
                // stamped 1,200,000 keeps its result, while one stamped 900,000 is rewritten as
                // failed. An entry that already has an error keeps that error.
                if (scanned_time <= timestamp || result.exists("error")) {
                    rewritten.push_back(result);
                    continue;
                }
                UniValue failed{UniValue::VOBJ};
                failed.pushKV("success", false);
                // The scan's return value lies TIMESTAMP_WINDOW + 1 seconds after the block that
                // could not be read, so subtracting the same amount gives that block's time for
                // the message.
                failed.pushKV("error", MakeJSONRPCError(GENERAL_FAILURE, tinyformat::formatString(
                    "Rescan failed for key with creation timestamp %d. There was an error reading a block from time %d, "
                    "which is after or within %d seconds of key creation, and could contain transactions pertaining to "
                    "the key. As a result, transactions and coins using this key may not appear in the wallet.",
                    timestamp, scanned_time - TIMESTAMP_WINDOW - 1, TIMESTAMP_WINDOW) + RESCAN_FAILURE_PRUNED));
                rewritten.push_back(std::move(failed));
            }
            return rewritten;
        },
    };
}

namespace {

/** The rescan flag of a single import, with the pruned refusal and the reservation when it is on. */
bool ReserveSingleImportRescan(const CWallet& wallet, const UniValue& value, WalletRescanReserver& reserver)
{
    // A missing argument means yes. The caller has to keep `reserver` alive until its scan is
    // done, and must not scan when this returns false, because nothing has been reserved then.
    const bool rescan{value.isNull() || uv::GetBool(value)};
    if (!rescan) return false;
    // Single imports scan from time 0, which needs every block, so a pruned node is refused before
    // anything is reserved or stored. The caller can still import with rescan set to false.
    if (wallet.chain().havePruned()) throw MakeJSONRPCError(WALLET_FAILURE, "Rescan is disabled when blocks are pruned");
    if (!reserver.TryReserve()) {
        throw MakeJSONRPCError(WALLET_FAILURE, "Wallet is currently rescanning. Abort existing rescan or wait.");
    }
    return true;
}

/** The rescan of a single import stored with its range, from the start of the chain, then with
 *  `resubmit` the resubmission: the answers of `RescanAfterImport`, and -4 saying that the import is
 *  stored when a failed write stopped the scan (the next load finishes it). */
void RescanAfterSingleImport(CWallet& wallet, const WalletRescanReserver& reserver, bool recorded, bool resubmit)
{
    // The resubmission is left out here and done after the check below. An aborted or incomplete
    // scan therefore throws first, and an exception from the resubmission is not mistaken for a
    // scan that stopped.
    const std::optional<int64_t> scanned{RescanStoredImports(wallet, reserver, 0, recorded, /*resubmit=*/false)};
    if (!scanned) throw MakeJSONRPCError(WALLET_FAILURE, RESCAN_STOPPED_ERROR);
    CheckImportRescan(wallet, 0, *scanned);
    if (resubmit) wallet.ResubmitWalletTransactions(/*relay=*/false, /*force=*/true);
}

const std::string SINGLE_IMPORT_RESCAN_NOTE{
    "\nNote: This call can take over an hour to complete if rescan is true, during that time, other rpc calls\nmay "
    "report that the imported key exists but related transactions are still missing, leading to temporarily "
    "incorrect/bogus balances and unspent outputs until rescan completes.\nThe rescan parameter can be set to false "
    "if the key was never used to create transactions. If it is set to false,\nbut the key was used to create "
    "transactions, rescanblockchain needs to be called with the appropriate block range.\nNote: Use "
    "\"getwalletinfo\" to query the scanning progress.\n"};

} // namespace

// Stores the private key, a label for its addresses and, for a compressed key, its witness script
// in one wallet change, then scans the whole chain if asked. The key text is checked before the
// change begins, so a bad key leaves the wallet as it was.
RPCHelpMan importprivkey()
{
    return RPCHelpMan{
        "importprivkey",
        "\nAdds a private key (as returned by dumpprivkey) to your wallet. Requires a new wallet backup.\n" +
            SINGLE_IMPORT_RESCAN_NOTE +
            "Note: This command is only compatible with legacy wallets. Use \"importdescriptors\" with \"combo(X)\" "
            "for descriptor wallets.\n",
        {
            {"privkey", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The private key (see dumpprivkey)"},
            {"label", RPCArg::Type::STR, RPCArg::DefaultText{"current label if address exists, otherwise \"\""}, "An optional label"},
            {"rescan", RPCArg::Type::BOOL, RPCArg::Default{true}, "Scan the chain and mempool for wallet transactions."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("importprivkey", "\"mykey\"") + CliHelpExample("importprivkey", "\"mykey\" \"testing\" false") +
                        RpcHelpExample("importprivkey", "\"mykey\", \"testing\", false")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            CWallet& wallet{*pwallet};
            if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Cannot import private keys to a wallet with private keys disabled");
            }
            RequireLegacyKeyManager(wallet, /*also_create=*/true);
            // `reserver`, `rescan` and `recorded` are declared outside the locked block because
            // the scan after it needs them. The lock is released before the scan, so other calls
            // can use the wallet during it.
            WalletRescanReserver reserver{wallet};
            bool rescan{false};
            bool recorded{false};
            {
                LOCK(wallet.m_wallet_mutex);
                RequireUnlockedWallet(wallet);
                const std::string& text{uv::GetStr(request.params[0])};
                const std::string label{ParseLabelValue(request.params[1])};
                rescan = ReserveSingleImportRescan(wallet, request.params[2], reserver);
                CKey key{ParseWifPrivateKey(text)};
                if (!key.IsValid()) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid private key encoding");
                const CPubKey pubkey{key.DerivePublicKey()};
                // Checks that the derived public key really belongs to the private key before
                // either is stored, since a mismatched pair would give addresses that cannot be
                // spent from.
                CHECK_NONFATAL(key.VerifyPubKey(pubkey));
                const CKeyID id{pubkey.GetKeyId()};
                wallet.ClearCachedAmounts();
                ChangeWalletWholly(wallet, "Error adding key to wallet", [&] {
                    for (const OutputDestination& dest : AllDestinationsForKey(pubkey)) {
                        // With a label argument, even an empty one, every address of the key is
                        // relabelled. Without one, addresses that already have an entry keep it
                        // and the others get a new entry, so importing a known key again does not
                        // wipe its labels.
                        if ((!request.params[1].isNull() || !wallet.LookupAddressBookEntry(dest, /*allow_change=*/false)) &&
                            !wallet.SetAddressBookEntry(dest, label, AddressPurpose::RECEIVE)) {
                            throw std::runtime_error("writing the key's label failed");
                        }
                    }
                    if (!wallet.AddImportedPrivKeys({{id, key}}, 1)) throw MakeJSONRPCError(WALLET_FAILURE, "Error adding key to wallet");
                    // A compressed key can also be paid through P2WPKH, bare or wrapped in P2SH.
                    // Storing the witness script lets the wallet find the key behind a P2SH
                    // output, which shows just the hash of that script.
                    if (pubkey.IsCompressed() && !wallet.AddImportedScripts({DestinationToScript(WitnessV0KeyHash{id})}, 0)) {
                        throw std::runtime_error("writing the key's witness script failed");
                    }
                    // Last step inside the change, so key and range are stored together. If the
                    // node stops before the scan is finished, the stored range tells the next load
                    // what to scan.
                    if (rescan) recorded = RecordRescanWithImport(wallet, 0);
                });
            }
            if (rescan) RescanAfterSingleImport(wallet, reserver, recorded, /*resubmit=*/false);
            return UniValue{};
        },
    };
}

// Watches all the outputs that pay to one public key. The scripts are worked out from the key
// first and then stored with the key itself in one wallet change. Unlike importprivkey, this does
// not ask for an unlocked wallet, as no private key is written.
RPCHelpMan importpubkey()
{
    return RPCHelpMan{
        "importpubkey",
        "\nAdds a public key (in hex) that can be watched as if it were in your wallet but cannot be used to spend. "
        "Requires a new wallet backup.\n" + SINGLE_IMPORT_RESCAN_NOTE +
            "Note: This command is only compatible with legacy wallets. Use \"importdescriptors\" with \"combo(X)\" "
            "for descriptor wallets.\n",
        {
            {"pubkey", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The hex-encoded public key"},
            {"label", RPCArg::Type::STR, RPCArg::Default{""}, "An optional label"},
            {"rescan", RPCArg::Type::BOOL, RPCArg::Default{true}, "Scan the chain and mempool for wallet transactions."},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("importpubkey", "\"mypubkey\"") + CliHelpExample("importpubkey", "\"mypubkey\" \"testing\" false") +
                        RpcHelpExample("importpubkey", "\"mypubkey\", \"testing\", false")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            CWallet& wallet{*pwallet};
            RequireLegacyKeyManager(wallet, /*also_create=*/true);
            const std::string label{ParseLabelValue(request.params[1])};
            WalletRescanReserver reserver{wallet};
            // Done before the key is parsed and before the wallet lock is taken. A later parse
            // error leaves the function with nothing stored.
            const bool rescan{ReserveSingleImportRescan(wallet, request.params[2], reserver)};
            const CPubKey pubkey{ParsePubKeyHex(uv::GetStr(request.params[0]))};
            bool recorded{false};
            {
                LOCK(wallet.m_wallet_mutex);
                std::set<CScript> scripts;
                // One script for each address form of the key, as AllDestinationsForKey gives
                // them: P2PKH, and for a compressed key possibly the two segwit forms. All of them
                // get the same label below.
                for (const OutputDestination& dest : AllDestinationsForKey(pubkey)) scripts.insert(DestinationToScript(dest));
                wallet.ClearCachedAmounts();
                ChangeWalletWholly(wallet, "Error adding address to wallet", [&] {
                    // The outputs are stored as solvable because the public key goes in along with
                    // them. If either call fails the change throws, so the wallet does not end up
                    // watching outputs marked solvable without their key.
                    if (!wallet.AddImportedScriptPubKeys(label, scripts, /*have_solving_data=*/true, /*apply_label=*/true, 1) ||
                        !wallet.AddImportedPubKeys({{pubkey.GetKeyId(), false}}, {{pubkey.GetKeyId(), pubkey}}, {},
                                                   /*add_keypool=*/false, 1)) {
                        throw MakeJSONRPCError(WALLET_FAILURE, "Error adding address to wallet");
                    }
                    if (rescan) recorded = RecordRescanWithImport(wallet, 0);
                });
            }
            if (rescan) RescanAfterSingleImport(wallet, reserver, recorded, /*resubmit=*/true);
            return UniValue{};
        },
    };
}

// Takes either an address or a raw script in hex. On a legacy wallet it stores the output script
// directly; on a descriptor wallet it wraps the same text in an addr() or raw() descriptor. Both
// ways can record the rescan range with the import, and one scan follows after the lock is
// released.
RPCHelpMan importaddress()
{
    return RPCHelpMan{
        "importaddress",
        "\nAdds an address or script (in hex) that can be watched as if it were in your wallet but cannot be used to "
        "spend. Requires a new wallet backup.\n" + SINGLE_IMPORT_RESCAN_NOTE +
            "Note: If you import a non-standard raw script in hex form, outputs sending to it will be treated\nas "
            "change, and not show up in many RPCs.\nNote: Use \"getwalletinfo\" to query the scanning progress.\n"
            "Note: This command is only compatible with legacy wallets and descriptor wallets with private keys "
            "disabled; for descriptor wallets it creates new descriptors.\nIf you have the full public key, you "
            "should call importpubkey instead of this.\n",
        {
            {"address", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The Vessaro address (or hex-encoded script)"},
            {"label", RPCArg::Type::STR, RPCArg::Default{""}, "An optional label"},
            {"rescan", RPCArg::Type::BOOL, RPCArg::Default{true}, "Scan the chain and mempool for wallet transactions."},
            {"p2sh", RPCArg::Type::BOOL, RPCArg::Default{false}, "Add the P2SH version of the script as well"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("importaddress", "\"myaddress\"") + CliHelpExample("importaddress", "\"myaddress\" \"testing\" false") +
                        RpcHelpExample("importaddress", "\"myaddress\", \"testing\", false")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            CWallet& wallet{*pwallet};
            const bool descriptors{wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)};
            if (!descriptors) {
                RequireLegacyKeyManager(wallet, /*also_create=*/true);
            } else if (!wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Cannot import address in wallet with private keys enabled. Create "
                                                       "wallet with no private keys to watch specific addresses/scripts");
            }
            const std::string label{ParseLabelValue(request.params[1])};
            WalletRescanReserver reserver{wallet};
            const bool rescan{ReserveSingleImportRescan(wallet, request.params[2], reserver)};
            const bool p2sh{!request.params[3].isNull() && uv::GetBool(request.params[3])};
            const std::string& text{uv::GetStr(request.params[0])};
            bool recorded{false};
            // Null when no rescan will follow, so the descriptor import does not store a range
            // that nothing would scan and clear. The legacy branches test `rescan` themselves.
            bool* const record{rescan ? &recorded : nullptr};
            {
                LOCK(wallet.m_wallet_mutex);
                // The address form is tried first, so the text is read as hex only if it does not
                // decode to a valid destination.
                const OutputDestination dest{DecodeAddress(text)};
                if (IsValidDestination(dest)) {
                    // An address names a finished output, and hashing it again would need the
                    // script behind it. With a raw script the flag makes sense, so only that form
                    // accepts it.
                    if (p2sh) throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Cannot use the p2sh flag with an address - use a script instead");
                    if (OutputTypeOfDestination(dest) == OutputType::BECH32M && !descriptors) {
                        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Bech32m addresses cannot be imported into legacy wallets");
                    }
                    wallet.ClearCachedAmounts();
                    if (descriptors) {
                        ImportDescriptorString(wallet, "addr(" + text + ")", label, record);
                    } else {
                        ChangeWalletWholly(wallet, "Error adding address to wallet", [&] {
                            // An address alone does not tell how to spend its output, hence
                            // have_solving_data is false: the output is watched but not solvable.
                            if (!wallet.AddImportedScriptPubKeys(label, {DestinationToScript(dest)}, /*have_solving_data=*/false,
                                                                 /*apply_label=*/true, 1)) {
                                throw MakeJSONRPCError(WALLET_FAILURE, "Error adding address to wallet");
                            }
                            if (rescan) recorded = RecordRescanWithImport(wallet, 0);
                        });
                    }
                } else if (IsHexString(text)) {
                    // Amounts cached before the import would not count the newly watched script.
                    wallet.ClearCachedAmounts();
                    if (descriptors) {
                        if (p2sh) {
                            throw MakeJSONRPCError(WALLET_FAILURE, "P2SH import feature disabled for descriptors' wallet. Use "
                                                                   "'importdescriptors' to specify inner P2SH function");
                        }
                        ImportDescriptorString(wallet, "raw(" + text + ")", label, record);
                    } else {
                        const std::vector<unsigned char> bytes{HexToBytes(text)};
                        const CScript script(bytes.begin(), bytes.end());
                        std::set<CScript> scripts{script};
                        ChangeWalletWholly(wallet, "Error adding address to wallet", [&] {
                            // The order matters: `scripts` holds the given script alone at this
                            // point, so it is stored as a known script by itself. The P2SH output
                            // is added to the set afterwards and takes part only in the watched
                            // outputs below. With the flag on, two outputs are watched: the raw
                            // script and the one paying to its hash.
                            if (!wallet.AddImportedScripts(scripts, 0)) throw MakeJSONRPCError(WALLET_FAILURE, "Error adding script to wallet");
                            if (p2sh) scripts.insert(DestinationToScript(ScriptHash{script}));
                            if (!wallet.AddImportedScriptPubKeys(label, scripts, /*have_solving_data=*/false, /*apply_label=*/true, 1)) {
                                throw MakeJSONRPCError(WALLET_FAILURE, "Error adding address to wallet");
                            }
                            if (rescan) recorded = RecordRescanWithImport(wallet, 0);
                        });
                    }
                } else {
                    throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Invalid Vessaro address or script");
                }
            }
            if (rescan) RescanAfterSingleImport(wallet, reserver, recorded, /*resubmit=*/true);
            return UniValue{};
        },
    };
}

// Decodes a merkle proof and checks that the root computed from its partial tree equals the one in
// its own block header. The returned `matched` and `positions` run in parallel: entry i of one
// belongs to entry i of the other. Whether the block is part of the active chain is not checked
// here; importprunedfunds does that with the returned block hash.
TxOutProofMatches ReadTxOutProof(std::span<const unsigned char> proof)
{
    DataStream stream{proof};
    MerkleProofBlock block;
    stream >> MERKLE_PROOF_PLAIN(block);
    TxOutProofMatches matches;
    // ExtractMatches fills the two lists while it computes the root, so their content means
    // something only once this comparison has passed.
    if (block.tx_tree.ExtractMatches(matches.matched, matches.positions) != block.header.hashMerkleRoot) {
        throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Something wrong with merkleblock");
    }
    matches.block_hash = block.header.GetHash();
    return matches;
}

// Adds a confirmed transaction without scanning, which works when the block itself is pruned.
// Three facts are established before the write: the proof's block is in the wallet's chain, the
// proof contains the transaction, and the transaction concerns the wallet.
RPCHelpMan importprunedfunds()
{
    return RPCHelpMan{
        "importprunedfunds",
        "\nImports funds without rescan. Corresponding address or script must previously be included in wallet. "
        "Aimed towards pruned wallets. The end-user is responsible to import additional transactions that "
        "subsequently spend the imported outputs or rescan after the point in the blockchain the transaction is "
        "included.\n",
        {
            {"rawtransaction", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "A raw transaction in hex funding an already-existing address in wallet"},
            {"txoutproof", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The hex output from gettxoutproof that contains the transaction"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            CWallet& wallet{*pwallet};
            CMutableTransaction mtx;
            if (!DecodeHexTransaction(mtx, uv::GetStr(request.params[0]), /*try_legacy=*/false, /*try_extended=*/true)) {
                throw MakeJSONRPCError(DECODE_FAILED, "TX decode failed. Make sure the tx has at least one input.");
            }
            // Computed while `mtx` is intact; it is moved from below. Transaction and proof are
            // both decoded before the wallet lock is taken, so malformed input does not hold the
            // lock.
            const uint256 txid{mtx.ComputeTxid().ToUint256()};
            const TxOutProofMatches proof{ReadTxOutProof(ParseHexValue(request.params[1], "proof"))};

            LOCK(wallet.m_wallet_mutex);
            int height{0};
            // The block must be an ancestor of the wallet's last block, so a valid proof from a
            // branch the wallet does not follow is refused. The same lookup supplies the height
            // stored with the transaction.
            if (!wallet.chain().findAncestorByHash(wallet.GetLastBlockHash(), proof.block_hash,
                                                   interfaces::FoundBlock().height(height))) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Block not found in chain");
            }
            const auto found{std::find(proof.matched.begin(), proof.matched.end(), txid)};
            if (found == proof.matched.end()) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "Transaction given doesn't exist in proof");
            }
            // The index in `matched` picks the position in the block. If the proof matches
            // transactions A and B at positions 3 and 7 and the given one is B, the index is 1 and
            // the position 7. at() would throw if the two lists ever differed in length.
            const uint32_t position{proof.positions.at(static_cast<size_t>(found - proof.matched.begin()))};
            const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
            // A transaction with nothing of the wallet in it is refused, so the address or script
            // has to be imported first.
            if (!wallet.IsMineTransaction(*tx)) {
                throw MakeJSONRPCError(BAD_ADDRESS_OR_KEY, "No addresses in wallet correspond to included transaction");
            }
            if (!wallet.AddToWallet(tx, WalletTxConfirmed{proof.block_hash, height, static_cast<int>(position)})) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Error: the transaction could not be written to the wallet; it was not imported");
            }
            return UniValue{};
        },
    };
}

// The counterpart of importprunedfunds: removes a single transaction by its id under the wallet
// lock. A refusal from the wallet is passed on with its own text, so the caller learns why nothing
// was removed.
RPCHelpMan removeprunedfunds()
{
    return RPCHelpMan{
        "removeprunedfunds",
        "\nDeletes the specified transaction from the wallet. Meant for use with pruned wallets and as a companion "
        "to importprunedfunds. This will affect wallet balances.\n",
        {
            {"txid", RPCArg::Type::STR_HEX, RPCArg::Presence::REQUIRED, "The hex-encoded id of the transaction you are deleting"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("removeprunedfunds", "\"337f3e9f270b7ff407d4e5cbc6a90dff3fec625397691e2743abd94626093b1d\"") +
                        "\nAs a JSON-RPC call\n" +
                        RpcHelpExample("removeprunedfunds", "\"337f3e9f270b7ff407d4e5cbc6a90dff3fec625397691e2743abd94626093b1d\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            LOCK(pwallet->m_wallet_mutex);
            const uint256 txid{ParseHashValue(request.params[0], "txid")};
            const util::Result<void> removed{pwallet->RemoveTxs({txid})};
            if (!removed) throw MakeJSONRPCError(WALLET_FAILURE, util::ErrorString(removed).original);
            return UniValue{};
        },
    };
}

// Builds the whole dump in memory under the wallet lock and then hands it to WriteNewDumpFile,
// which does not replace an existing file. The wallet must be unlocked, since private keys are
// read. The answer is the absolute path, because a relative name is resolved against the node's
// working directory and not the caller's.
RPCHelpMan dumpwallet()
{
    return RPCHelpMan{
        "dumpwallet",
        "\nDumps all wallet keys in a human-readable format to a server-side file. This does not allow overwriting "
        "existing files.\nImported scripts are included in the dumpfile, but corresponding BIP173 addresses, etc. may "
        "not be added automatically by importwallet.\nNote that if your wallet contains keys which are not derived "
        "from your HD seed (e.g. imported keys), these are not covered by\nonly backing up the seed itself, and must "
        "be backed up too (e.g. ensure you back up the whole dumpfile).\nNote: This command is only compatible with "
        "legacy wallets.\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The filename with path (absolute path recommended)"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {{RPCResult::Type::STR, "filename", "The filename with full absolute path"}}},
        RPCHelpExamples{CliHelpExample("dumpwallet", "\"test\"") + RpcHelpExample("dumpwallet", "\"test\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            const CWallet& wallet{*pwallet};
            const LegacyDataSPKM& spkm{RequireLegacyKeyManager(wallet)};
            pwallet->WaitUntilChainNotificationsProcessed();
            LOCK(wallet.m_wallet_mutex);
            RequireUnlockedWallet(wallet);

            // The standard library refuses to make the empty name absolute; it names no file, so it
            // stays empty and fails below as a file that cannot be opened.
            const fs::path given{PathFromUtf8String(uv::GetStr(request.params[0]))};
            const fs::path path{given.empty() ? given : fs::path{fs::absolute(given)}};
            const std::string exists_message{PathToUtf8String(path) +
                                             " already exists. If you are sure this is what you want, move it out of "
                                             "the way first"};
            std::error_code ec;
            // Checked before the dump is built, so a name already taken costs no walk over the
            // keys and puts none of them in memory. The case of a file appearing later is caught
            // by the EXISTS status below, with the same message.
            if (fs::exists(fs::symlink_status(path, ec))) throw MakeJSONRPCError(BAD_PARAMETER, exists_message);

            const DumpText text{BuildDumpText(wallet, spkm)};
            std::string cause;
            // The null writer selects the file's own write method. Both EXISTS and OPEN_FAILED are
            // answered as a bad parameter, as another file name may help; a failed write is
            // answered as a wallet error.
            switch (WriteNewDumpFile(path, text, nullptr, &cause)) {
            case DumpFileStatus::OK:
                break;
            case DumpFileStatus::EXISTS:
                throw MakeJSONRPCError(BAD_PARAMETER, exists_message);
            case DumpFileStatus::OPEN_FAILED:
                throw MakeJSONRPCError(BAD_PARAMETER, "Cannot open wallet dump file: " + (path.empty() ? "the file name is empty" : cause));
            case DumpFileStatus::WRITE_FAILED:
                throw MakeJSONRPCError(WALLET_FAILURE, "Error: Wallet dump failed! " + cause);
            }
            UniValue result{UniValue::VOBJ};
            result.pushKV("filename", PathToUtf8String(path));
            return result;
        },
    };
}

// Reads the whole file into memory, makes its checks, then stores keys and scripts one at a time
// and rescans from the oldest time found. Unlike the other imports here it does not wrap the work
// in one wallet change: entries that fail are logged and skipped, and the rest stay. Progress runs
// from 0 to 50 while reading and from 50 to 75 while storing.
RPCHelpMan importwallet()
{
    return RPCHelpMan{
        "importwallet",
        "\nImports keys from a wallet dump file (see dumpwallet). Requires a new wallet backup to include imported "
        "keys.\nNote: Blockchain and Mempool will be rescanned after a successful import. Use \"getwalletinfo\" to "
        "query the scanning progress.\nNote: This command is only compatible with legacy wallets.\n",
        {
            {"filename", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The wallet file"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{"\nDump the wallet\n" + CliHelpExample("dumpwallet", "\"test\"") + "\nImport the wallet\n" +
                        CliHelpExample("importwallet", "\"test\"") + "\nImport using the json rpc call\n" +
                        RpcHelpExample("importwallet", "\"test\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            const std::shared_ptr<CWallet> pwallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(pwallet);
            RequireLegacyKeyManager(*pwallet, /*also_create=*/true);
            WalletRescanReserver reserver{*pwallet};
            // The scan cannot be switched off for this command, so the reservation is made up
            // front. Failing here costs nothing, while failing after the import would leave keys
            // without their transactions.
            if (!reserver.TryReserve()) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }
            interfaces::Chain& chain{pwallet->chain()};
            int64_t rescan_start{0};
            bool success{true};
            {
                LOCK(pwallet->m_wallet_mutex);
                RequireUnlockedWallet(*pwallet);
                const fs::path path{PathFromUtf8String(uv::GetStr(request.params[0]))};
                // Only a regular file is a dump: a pipe would block the open, and a device such as
                // /dev/zero would grow one line without end, both while the wallet lock is held.
                struct stat st;
                if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                    throw MakeJSONRPCError(BAD_PARAMETER, "Cannot open wallet dump file");
                }
                // Opened at its end, so that tellg() gives the size for the progress figure; the
                // seek below goes back to the start before reading.
                std::ifstream file{path, std::ios::in | std::ios::ate};
                if (!file.is_open()) throw MakeJSONRPCError(BAD_PARAMETER, "Cannot open wallet dump file");
                // The time of the wallet's last block is the upper bound that ReadDumpLine lowers.
                // A file without usable lines leaves it there, and the scan then covers just the
                // recent end of the chain.
                CHECK_NONFATAL(chain.findBlock(pwallet->GetLastBlockHash(), interfaces::FoundBlock().time(rescan_start)),
                               "pwallet->chain().findBlock(pwallet->GetLastBlockHash(), FoundBlock().time(nTimeBegin))");
                // At least 1, because the progress figure divides by it and the file may be empty.
                const int64_t size{std::max<int64_t>(1, static_cast<int64_t>(file.tellg()))};
                file.seekg(0, std::ios::beg);
                const std::string title{pwallet->GetLogDisplayName() + " " + TranslateLiteral("Importing…").translated};
                chain.showProgress(title, 0, false);
                DumpFileEntries entries;
                std::string line;
                while (file.good()) {
                    const int64_t position{static_cast<int64_t>(file.tellg())};
                    // Reading takes the range 1 to 50. In a file of 2,000 bytes, position 500
                    // shows 25, while position 1,500 would be 75 and is held at 50.
                    chain.showProgress("", std::clamp<int>(static_cast<int>(position * 100 / size), 1, 50), false);
                    // Also ends the loop after a final newline, when the stream is still good but
                    // has no further line. A last line without a newline is still returned and
                    // read.
                    if (!std::getline(file, line)) break;
                    ReadDumpLine(line, entries, rescan_start);
                }
                file.close();

                if (chain.havePruned()) {
                    int height{0};
                    // Checked after the file is read, when the oldest time is known, and before
                    // any key is stored. The first block from TIMESTAMP_WINDOW seconds before that
                    // time sets the height from which blocks must still be present. Otherwise keys
                    // would be added whose transactions the node can no longer find.
                    if (chain.findFirstBlockWithTimeAndHeight(rescan_start - TIMESTAMP_WINDOW, 0,
                                                              interfaces::FoundBlock().height(height)) &&
                        !chain.hasBlocks(pwallet->GetLastBlockHash(), height)) {
                        // Progress was opened at 0 above, so each refusal from here on reports 100
                        // first; otherwise the progress display would stay open.
                        chain.showProgress("", 100, false);
                        throw MakeJSONRPCError(WALLET_FAILURE, tinyformat::formatString(
                            "Pruned blocks from height %d required to import keys. Use RPC call getblockchaininfo to "
                            "determine your pruned height.", height));
                    }
                }
                // Scripts alone may still be imported into a wallet without private keys; a single
                // key in the file refuses the whole import before anything is stored.
                if (!entries.keys.empty() && pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
                    chain.showProgress("", 100, false);
                    throw MakeJSONRPCError(WALLET_FAILURE, "Importing wallets is disabled when private keys are disabled");
                }
                const double total{static_cast<double>(entries.keys.size() + entries.scripts.size())};
                size_t added{0};
                const auto report{[&] {
                    // Storing takes the range 50 to 75. With 100 entries, 10 done shows 60, and 30
                    // done would be 80 and is held at 75. `total` can be 0, but then neither loop
                    // below runs and this is not called.
                    chain.showProgress("", std::clamp<int>(static_cast<int>(added / total * 100) + 50, 50, 75), false);
                }};
                for (const DumpFileEntries::Key& entry : entries.keys) {
                    report();
                    const CPubKey pubkey{entry.key.DerivePublicKey()};
                    CHECK_NONFATAL(entry.key.VerifyPubKey(pubkey), "key.VerifyPubKey(pubkey)");
                    const CKeyID id{pubkey.GetKeyId()};
                    const std::string address{DestinationToAddress(PKHash{id})};
                    pwallet->WalletLogPrintf("Importing %s...\n", address);
                    // Each key is stored by itself, so a failed one does not undo those before it.
                    // It is logged by address rather than by key, and `success` remembers the
                    // failure until after the rescan.
                    if (!pwallet->AddImportedPrivKeys({{id, entry.key}}, entry.time)) {
                        pwallet->WalletLogPrintf("Error importing key for %s\n", address);
                        success = false;
                        continue;
                    }
                    // Keys marked as change or reserve in the dump get no address book entry. The
                    // label goes on the P2PKH address alone, whichever address the dump listed. If
                    // writing the label fails the key still counts as added, but the call ends
                    // with an error.
                    if (entry.has_label && !pwallet->SetAddressBookEntry(PKHash{id}, entry.label, AddressPurpose::RECEIVE)) {
                        pwallet->WalletLogPrintf("Error writing the label of %s\n", address);
                        success = false;
                    }
                    ++added;
                }
                for (const DumpFileEntries::Script& entry : entries.scripts) {
                    report();
                    if (!pwallet->AddImportedScripts({entry.script}, entry.time)) {
                        pwallet->WalletLogPrintf("Error importing script %s\n", HexStrOf(entry.script));
                        success = false;
                        continue;
                    }
                    ++added;
                }
                chain.showProgress("", 100, false);
            }
            chain.showProgress("", 100, false);
            // Runs after the lock is released and before a partial failure is reported, so the
            // keys that did go in get their transactions either way. If the scan itself throws,
            // that error is the one the caller sees.
            RescanAfterImport(*pwallet, reserver, rescan_start, /*update=*/false);
            pwallet->ClearCachedAmounts();
            if (!success) throw MakeJSONRPCError(WALLET_FAILURE, "Error adding some keys/scripts to wallet");
            return UniValue{};
        },
    };
}

// Settles the real target file first and refuses targets that a copy would harm, then writes the
// wallet's sync position and copies the database under the wallet lock. The checks use the same
// resolved path as the copy, so what was checked is what gets written.
RPCHelpMan backupwallet()
{
    return RPCHelpMan{
        "backupwallet",
        "\nSafely copies the current wallet file to the specified destination, which can either be a directory or a "
        "path with a filename.\n",
        {
            {"destination", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The destination directory or file"},
        },
        RPCResult{RPCResult::Type::NONE, "", ""},
        RPCHelpExamples{CliHelpExample("backupwallet", "\"backup.dat\"") + RpcHelpExample("backupwallet", "\"backup.dat\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            WalletContext& context{RequireWalletContext(request.context)};
            wallet->WaitUntilChainNotificationsProcessed();
            const std::string& destination{uv::GetStr(request.params[0])};

            // A copy over a loaded wallet's data file would destroy that wallet.
            const fs::path target{BackupTargetFile(*wallet, destination)};
            if (const std::shared_ptr<CWallet> owner{FindWalletOwningFile(context, target)}) {
                LogInfo("Refusing to back up wallet %s onto the data file of loaded wallet %s\n",
                        wallet->GetLogDisplayName(), owner->GetLogDisplayName());
                throw BackupFailed(owner == wallet ?
                    tinyformat::formatString("%s is this wallet's own data file.", QuotedPath(target)) :
                    tinyformat::formatString("%s is the data file of the loaded wallet \"%s\".", QuotedPath(target), owner->GetName()));
            }
            // The copy is renamed into place: refused here, before it is made, with the reason logged.
            if (!IsReplaceableByRename(target)) {
                LogInfo("Refusing to back up wallet %s over %s, which is not a regular file\n",
                        wallet->GetLogDisplayName(), PathToUtf8String(target));
                throw BackupFailed(tinyformat::formatString("%s is not a regular file; a backup replaces only a file or a link.",
                                                            QuotedPath(target)));
            }

            LOCK(wallet->m_wallet_mutex);
            // Writes how far the wallet has seen the chain, so that a restored copy resumes from
            // this block instead of an older saved one. A negative height means the wallet has
            // processed no block yet, and there is nothing to save.
            if (wallet->GetLastBlockHeight() >= 0) wallet->SaveBestBlockLocator();
            RestrictBackupFileMode(target);
            // Both kinds of database copy to the resolved file, so a directory means the same for each.
            (void)TakeBackupFailure();
            if (!wallet->GetWalletDatabase().Backup(PathToUtf8String(target))) {
                // A file that is no longer at its path is answered as every other command answers it.
                bool moved{false};
                // The failure text comes with a flag for a database file that has left its path.
                // That text is sent as it is; the other causes get the usual backup prefix.
                const bilingual_str failure{BackupFailureText(wallet->GetWalletDatabase(), &moved)};
                if (moved) throw MakeJSONRPCError(WALLET_FAILURE, failure.original);
                throw BackupFailed(failure.original);
            }
            // Needed a second time: the copy is put in place by a rename, so the file now at the
            // path is a new one and does not have the mode set on the old file. For a target that
            // did not exist before, this is the first call that has any effect.
            RestrictBackupFileMode(target);
            return UniValue{};
        },
    };
}

// Hands the backup file and the new name to RestoreWallet, which reports through `status`, `error`
// and `warnings`. Failures become an RPC error, and warnings are returned next to the wallet's
// name.
RPCHelpMan restorewallet()
{
    return RPCHelpMan{
        "restorewallet",
        "\nRestores and loads a wallet from backup.\n\nThe rescan is significantly faster if a descriptor wallet is "
        "restored\nand block filters are available (using startup option \"-blockfilterindex=1\").\n",
        {
            {"wallet_name", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The name that will be applied to the restored wallet"},
            {"backup_file", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "The backup file that will be used to restore the wallet."},
            {"load_on_startup", RPCArg::Type::BOOL, RPCArg::Presence::OMITTED,
             "Save wallet name to persistent settings and load on startup. True to add wallet to startup list, false "
             "to remove, null to leave unchanged."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "",
                  {
                      {RPCResult::Type::STR, "name", "The wallet name if restored successfully."},
                      {RPCResult::Type::ARR, "warnings", /*optional=*/true,
                       "Warning messages, if any, related to restoring and loading the wallet.",
                       {{RPCResult::Type::STR, "", ""}}},
                  }},
        RPCHelpExamples{CliHelpExample("restorewallet", "\"testwallet\" \"home\\backups\\backup-file.bak\"") +
                        RpcHelpExample("restorewallet", "\"testwallet\", \"home\\\\backups\\\\backup-file.bak\"") +
                        CliHelpExample("-named restorewallet",
                                       "wallet_name=\"testwallet\" backup_file=\"home\\backups\\backup-file.bak\" "
                                       "load_on_startup=true") +
                        RpcNamedHelpExample("restorewallet", {{"wallet_name", "testwallet"},
                                                              {"backup_file", "home\\backups\\backup-file.bak"},
                                                              {"load_on_startup", true}})},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            EnsureNotWalletRestricted(request);
            WalletContext& context{RequireWalletContext(request.context)};
            const fs::path backup_file{PathFromUtf8String(uv::GetStr(request.params[1]))};
            const std::string& name{uv::GetStr(request.params[0])};
            // Three states: true adds the wallet to the startup list, false removes it, and empty,
            // for an omitted or null argument, leaves the setting unchanged.
            std::optional<bool> load_on_start;
            if (!request.params[2].isNull()) load_on_start = uv::GetBool(request.params[2]);

            DatabaseStatus status{DatabaseStatus::STATUS_SUCCESS};
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            const std::shared_ptr<CWallet> wallet{
                RestoreWallet(context, backup_file, name, load_on_start, status, error, warnings)};
            // Must come before the result is built, because the lines below use `wallet` without
            // testing it for null.
            ThrowWalletLoadError(wallet, status, error);

            UniValue result{UniValue::VOBJ};
            result.pushKV("name", wallet->GetName());
            AppendWarningsField(warnings, result);
            return result;
        },
    };
}

// Imports each descriptor in turn and then runs one rescan from the oldest timestamp; there is no
// option to skip the scan. Failures are reported per request, and results line up with the
// requests. As in importmulti, entries whose range the scan did not cover are turned into failures
// at the end.
RPCHelpMan importdescriptors()
{
    return RPCHelpMan{
        "importdescriptors",
        "\nImport descriptors. This will trigger a rescan of the blockchain based on the earliest timestamp of all "
        "descriptors being imported. Requires a new wallet backup.\nWhen importing descriptors with multipath key "
        "expressions, if the multipath specifier contains exactly two elements, the descriptor produced from the "
        "second elements will be imported as an internal descriptor.\n\nNote: This call can take over an hour to "
        "complete if using an early timestamp; during that time, other rpc calls\nmay report that the imported keys, "
        "addresses or scripts exist but related transactions are still missing.\nThe rescan is significantly faster "
        "if block filters are available (using startup option \"-blockfilterindex=1\").\n",
        {
            {"requests", RPCArg::Type::ARR, RPCArg::Presence::REQUIRED, "Data to be imported",
             {
                 {"", RPCArg::Type::OBJ, RPCArg::Presence::OMITTED, "",
                  {
                      {"desc", RPCArg::Type::STR, RPCArg::Presence::REQUIRED, "Descriptor to import."},
                      {"active", RPCArg::Type::BOOL, RPCArg::Default{false},
                       "Set this descriptor to be the active descriptor for the corresponding output type/externality"},
                      {"range", RPCArg::Type::RANGE, RPCArg::Presence::OMITTED,
                       "If a ranged descriptor is used, this specifies the end or the range (in the form [begin,end]) "
                       "to import"},
                      {"next_index", RPCArg::Type::NUM, RPCArg::Presence::OMITTED,
                       "If a ranged descriptor is set to active, this specifies the next index to generate addresses "
                       "from"},
                      {"timestamp", RPCArg::Type::NUM, RPCArg::Presence::REQUIRED,
                       "Time from which to start rescanning the blockchain for this descriptor, in UNIX epoch time\n"
                       "Use the string \"now\" to substitute the current synced blockchain time.\n\"now\" can be "
                       "specified to bypass scanning, for outputs which are known to never have been used, and\n0 can "
                       "be specified to scan the entire blockchain. Blocks up to 2 hours before the earliest timestamp\n"
                       "of all descriptors being imported will be scanned as well as the mempool.",
                       RPCArgDisplayOptions{.type_text = {"timestamp | \"now\"", "integer / string"}}},
                      {"internal", RPCArg::Type::BOOL, RPCArg::Default{false},
                       "Whether matching outputs should be treated as not incoming payments (e.g. change)"},
                      {"label", RPCArg::Type::STR, RPCArg::Default{""},
                       "Label to assign to the address, only allowed with internal=false. Disabled for ranged "
                       "descriptors"},
                  }},
             },
             RPCArgDisplayOptions{.oneline_description = "requests"}},
            {"seeds", RPCArg::Type::ARR, RPCArg::Default{UniValue::VARR}, "BIP32 master seeds for the above descriptors",
             {
                 {"shares", RPCArg::Type::ARR, RPCArg::Presence::OMITTED,
                  "a codex32 (BIP 93) encoded seed, or list of codex32-encoded shares",
                  {
                      {"share 1", RPCArg::Type::STR, RPCArg::Presence::OMITTED, ""},
                  }},
             },
             RPCArgDisplayOptions{.oneline_description = "seeds"}},
        },
        ImportResultsDoc(),
        RPCHelpExamples{
            CliHelpExample("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, "
                                                "\"internal\": true }, { \"desc\": \"<my descriptor 2>\", \"label\": "
                                                "\"example 2\", \"timestamp\": 1455191480 }]'") +
            CliHelpExample("importdescriptors", "'[{ \"desc\": \"<my descriptor>\", \"timestamp\":1455191478, "
                                                "\"active\": true, \"range\": [0,100], \"label\": \"<my bech32 "
                                                "wallet>\" }]'")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet{GetWalletForJSONRPCRequest(request)};
            CHECK_NONFATAL(wallet);
            wallet->WaitUntilChainNotificationsProcessed();
            if (!wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "importdescriptors is not available for non-descriptor wallets");
            }
            WalletRescanReserver reserver{*wallet};
            if (!reserver.TryReserve(/*with_passphrase=*/true)) {
                throw MakeJSONRPCError(WALLET_FAILURE, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }
            // Held to the end: the wallet cannot be locked again while the keys are stored and topped up.
            LOCK(wallet->m_master_key_mutex);
            // The seeds are decoded before any descriptor is handled, so a bad share fails the
            // call with nothing imported. The resulting master keys are offered to every request,
            // not matched to one by position.
            const std::vector<ExtendedPrivateKey> seed_master_keys{ReadCodex32SeedMasterKeys(request.params[1])};

            const std::vector<UniValue>& requests{uv::GetArray(request.params[0]).getValues()};
            UniValue response{UniValue::VARR};
            int64_t lowest_timestamp{0};
            int64_t now{0};
            bool rescan{false};
            bool rescan_recorded{false};
            std::vector<int64_t> timestamps;
            {
                LOCK(wallet->m_wallet_mutex);
                RequireUnlockedWallet(*wallet);
                // `lowest_timestamp` starts at the time of the wallet's last block and is lowered
                // below; `now` is the median time that the timestamp "now" stands for.
                CHECK_NONFATAL(wallet->chain().findBlock(wallet->GetLastBlockHash(),
                                                         interfaces::FoundBlock().time(lowest_timestamp).mtpTime(now)));
                // Every timestamp is read before anything is imported: a bad one fails the call with
                // nothing imported, instead of leaving earlier imports without their rescan.
                timestamps.reserve(requests.size());
                for (const UniValue& entry : requests) timestamps.push_back(std::max<int64_t>(ReadImportTimestamp(entry, now), 1));
                for (size_t i = 0; i < requests.size(); ++i) {
                    UniValue result{ProcessDescriptorImport(*wallet, requests[i], timestamps[i], seed_master_keys, &rescan_recorded)};
                    // Failed requests count here too, which can start the scan earlier than needed
                    // but not later. The scan runs if at least one request succeeded.
                    lowest_timestamp = std::min(lowest_timestamp, timestamps[i]);
                    if (result["success"].isTrue()) rescan = true;
                    response.push_back(std::move(result));
                }
                // Called once after the loop, so that key managers added by the imports are
                // connected to the wallet before the lock is released and the scan begins.
                wallet->ConnectKeyManagerNotifiers();
            }
            if (!rescan) return response;

            const std::optional<int64_t> scanned{
                RescanStoredImports(*wallet, reserver, lowest_timestamp, rescan_recorded, /*resubmit=*/true)};
            // The descriptors are stored but their scan threw, so the successful entries come back
            // with a warning instead of being turned into failures.
            if (!scanned) {
                return WarnRescanStopped(response, "The rescan stopped at an error writing to the wallet; transactions of "
                                                   "this descriptor may be missing until the wallet is loaded again, which "
                                                   "rescans them.");
            }
            const int64_t scanned_time{*scanned};
            if (wallet->m_abort_rescan.load()) throw MakeJSONRPCError(GENERAL_FAILURE, "Rescan aborted by user.");
            if (scanned_time <= lowest_timestamp) return response;

            UniValue rewritten{UniValue::VARR};
            for (size_t i = 0; i < requests.size(); ++i) {
                const int64_t timestamp{ReadImportTimestamp(requests[i], now)};
                const UniValue& result{response[i]};
                // Coverage is complete from `scanned_time` on. If the scan returns 5,000, a
                // descriptor stamped 6,000 keeps its result and one stamped 4,000 becomes a
                // failure. Its descriptor stays in the wallet, so what is missing are
                // transactions.
                if (scanned_time <= timestamp || result.exists("error")) {
                    rewritten.push_back(result);
                    continue;
                }
                std::string message{tinyformat::formatString(
                    "Rescan failed for descriptor with timestamp %d. There was an error reading a block from time %d, "
                    "which is after or within %d seconds of key creation, and could contain transactions pertaining to "
                    "the desc. As a result, transactions and coins using this desc may not appear in the wallet.",
                    timestamp, scanned_time - TIMESTAMP_WINDOW - 1, TIMESTAMP_WINDOW)};
                // Picks the likely cause by the state of the node, in this order: pruned blocks,
                // then a chain still resting on an assumed-valid snapshot, and data corruption if
                // neither applies. A pruned node with a snapshot gets the pruning hint.
                if (wallet->chain().havePruned()) {
                    message += RESCAN_FAILURE_PRUNED;
                } else if (wallet->chain().hasAssumedValidChain()) {
                    message += RESCAN_FAILURE_ASSUMED;
                } else {
                    message += RESCAN_FAILURE_CORRUPT;
                }
                UniValue failed{UniValue::VOBJ};
                failed.pushKV("success", false);
                failed.pushKV("error", MakeJSONRPCError(GENERAL_FAILURE, message));
                rewritten.push_back(std::move(failed));
            }
            return rewritten;
        },
    };
}

} // namespace wallet
