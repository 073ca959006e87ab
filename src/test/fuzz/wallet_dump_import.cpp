// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <test/fuzz/fuzz_wallet_file.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/dump.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

/** Record types of a wallet, so that some generated records are ones a load reads. */
const std::array<std::string_view, 10> TYPES{"version", "minversion", "flags", "name", "purpose",
                                             "walletdescriptor", "walletdescriptorkey", "key", "hdchain", "mkey"};

std::string HexOf(const std::string& bytes)
{
    return HexStrOf(std::span<const unsigned char>{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
}

/** The dump's checksum, computed here from the lines it covers: SHA-256 twice over their text. */
std::string ChecksumOf(const std::string& lines)
{
    unsigned char once[Sha256Hasher::OUTPUT_SIZE];
    unsigned char twice[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(lines.data()), lines.size()).Finalize(once);
    Sha256Hasher{}.Write(once, sizeof(once)).Finalize(twice);
    return HexStrOf(std::span<const unsigned char>{twice, sizeof(twice)});
}

/**
 * A dump built from the input, with the first fault the input chose written into it (or none),
 * and the start of the error that fault must be answered with.
 */
struct BuiltDump {
    std::string text;
    std::optional<std::string> expected_error;
    //! Whether lines follow the checksum line: they are ignored, and the trailer record among them
    //! never reaches the wallet.
    bool trailing{false};
};

/** The key of a record written only after the checksum line. */
const std::string TRAILER_KEY{std::string{"\x04name"} + "\xfftrailer"};

BuiltDump BuildDump(ByteReader& reader)
{
    BuiltDump dump;
    const auto fault{[&](std::string error) {
        if (!dump.expected_error) dump.expected_error = std::move(error);
    }};
    std::string lines;
    switch (reader.Below(8)) {
    case 0:
        lines += "VESSARO_KEEL_WALLET_DUMQ,1\n";
        fault("Error: Dumpfile identifier record is incorrect.");
        break;
    case 1:
        lines += std::string{wallet::WALLET_DUMP_MAGIC} + ",one\n";
        fault("Error: Unable to parse version");
        break;
    case 2:
        lines += std::string{wallet::WALLET_DUMP_MAGIC} + ",2\n";
        fault("Error: Dumpfile version is not supported.");
        break;
    default:
        lines += std::string{wallet::WALLET_DUMP_MAGIC} + ",1\n";
    }
    if (reader.Below(8) == 0) {
        lines += "formats,sqlite\n";
        fault("Error: Dumpfile format record is incorrect.");
    } else {
        lines += "format,sqlite\n";
    }
    const uint32_t records{reader.Below(16)};
    for (uint32_t i = 0; i < records; ++i) {
        std::string key;
        const std::string_view type{TYPES[reader.Below(TYPES.size())]};
        key += static_cast<char>(type.size());
        key += type;
        const uint32_t key_extra{reader.Below(40)};
        for (uint32_t j = 0; j < key_extra; ++j) key += static_cast<char>(reader.Byte());
        std::string value;
        const uint32_t value_size{1 + reader.Below(200)};
        for (uint32_t j = 0; j < value_size; ++j) value += static_cast<char>(reader.Byte());
        switch (reader.Below(16)) {
        case 0:
            lines += "zz" + HexOf(key) + "," + HexOf(value) + "\n";
            fault("Error: Got key that was not hex");
            break;
        case 1:
            lines += HexOf(key) + ",zz" + HexOf(value) + "\n";
            fault("Error: Got value that was not hex");
            break;
        default:
            lines += HexOf(key) + "," + HexOf(value) + "\n";
        }
    }
    std::string checksum{ChecksumOf(lines)};
    const uint32_t checksum_kind{reader.Below(8)};
    switch (checksum_kind) {
    case 0:
        fault("Error: Missing checksum");
        break;
    case 1:
        lines += "checksum," + std::string(64, '0') + "\n";
        fault("Error: Missing checksum");
        break;
    case 2: {
        // One hex digit of the checksum changed, wherever the input puts it.
        const size_t at{reader.Below(checksum.size())};
        checksum[at] = checksum[at] == '0' ? '1' : '0';
        lines += "checksum," + checksum + "\n";
        fault("Error: Dumpfile checksum does not match.");
        break;
    }
    case 3:
        lines += "checksum," + checksum.substr(0, 2 * (1 + reader.Below(31))) + "\n";
        fault("Error: Checksum is not the correct size");
        break;
    default:
        lines += "checksum," + checksum + "\n";
    }
    // Whatever follows the checksum line is not read: records, a second checksum, bytes of no
    // line form at all. The answer is the one the dump up to its checksum earns.
    if (checksum_kind != 0 && reader.Below(4) == 0) {
        dump.trailing = true;
        const uint32_t extra{1 + reader.Below(6)};
        for (uint32_t i = 0; i < extra; ++i) {
            switch (reader.Below(4)) {
            case 0:
                lines += HexOf(TRAILER_KEY) + "," + HexOf("value") + "\n";
                break;
            case 1:
                lines += "checksum," + std::string(64, 'f') + "\n";
                break;
            case 2:
                lines += "zz,not hex\n";
                break;
            default: {
                const uint32_t bytes{reader.Below(64)};
                for (uint32_t j = 0; j < bytes; ++j) lines += static_cast<char>(reader.Byte());
                lines += "\n";
            }
            }
        }
    }
    dump.text = std::move(lines);
    return dump;
}

/** The texts a dump's own faults are answered with: a sound dump is refused with none of them. */
bool IsDumpFaultText(const std::string& error)
{
    for (const std::string_view start : {"Error: Dumpfile", "Error: Unable to parse version", "Error: Got key",
                                         "Error: Got value", "Error: Missing checksum", "Error: Checksum"}) {
        if (error.starts_with(start)) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InitWalletFileFuzzing();
    return 0;
}

// A dump imported with createfromdump: either the input's bytes as the dump's text (an even first
// byte, as every text starting with the dump's identifier has), or a dump built from the input
// with a right checksum and at most the one fault the input chose. Either way the import succeeds
// or fails with a message, and a failed one leaves no wallet files behind; a built dump fails
// exactly when it holds a fault, with that fault's text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace wallet;
    const fs::path dir{FuzzScratch::MakeDir("dump_import_")};
    std::optional<BuiltDump> built;
    if (size > 0 && (data[0] & 1)) {
        ByteReader reader{data + 1, size - 1};
        built = BuildDump(reader);
        FuzzScratch::WriteInput(dir / "input.dump", reinterpret_cast<const uint8_t*>(built->text.data()), built->text.size());
    } else {
        FuzzScratch::WriteInput(dir / "input.dump", data, size);
    }
    ArgsManager args;
    args.ForceSetOption("-dumpfile", PathToUtf8String(dir / "input.dump"));
    args.ForceSetOption("-format", "sqlite");
    args.ForceSetOption("-unsafesqlitesync", "1");
    bilingual_str error;
    std::vector<bilingual_str> warnings;
    const fs::path wallet_path{dir / "w"};
    const bool imported{CreateWalletFromDump(args, "w", wallet_path, error, warnings)};
    if (!imported && (error.empty() || fs::exists(wallet_path))) __builtin_trap();
    if (built) {
        if (built->expected_error) {
            if (imported || !error.original.starts_with(*built->expected_error)) __builtin_trap();
        } else if (!imported && IsDumpFaultText(error.original)) {
            __builtin_trap();
        }
    }
    if (built && built->trailing && imported) {
        DatabaseOptions options;
        options.must_exist = true;
        options.unsafe_sync = true;
        DatabaseStatus status;
        bilingual_str open_error;
        std::unique_ptr<WalletDatabase> made{OpenWalletDatabase(wallet_path, options, status, open_error)};
        if (!made) __builtin_trap();
        const std::unique_ptr<DatabaseBatch> batch{made->CreateBatch(/*flush_on_close=*/false)};
        DataStream key;
        key.write(std::as_bytes(std::span{TRAILER_KEY}));
        if (batch->HasRecordKey(std::move(key))) __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
