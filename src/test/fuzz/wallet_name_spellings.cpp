// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Spellings of wallet names in a wallet directory that holds the default wallet's file, a wallet
// folder, a sub-folder holding a wallet folder, a bare file, and links to the folder, to the folder's
// data file, to the directory itself and to the default wallet's file. Beside the directory stands a
// folder laid out the same way, and links of the directory lead into it (relative and absolute, to
// a wallet folder, a data file, a bare file and the folder itself). A spelling is put together from
// the input: folders, ".", "..", links, a data file's name at the end, a trailing separator, the
// absolute form. Every spelling that leads to a wallet's data file (a folder's "wallet.dat", the
// default wallet's "wallet.dat", a bare file) gets the one name every other spelling of that file
// gets, and two files never share a name; the default wallet's is "". The name leads to its file
// from the directory, and a file outside the directory is never named as a wallet inside it (a
// relative name), however a link leads there.

#include <common/args.h>
#include <test/fuzz/byte_reader.h>
#include <test/fuzz/fuzz_scratch.h>
#include <util/fs.h>
#include <wallet/wallet_migrate.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>

namespace {

using Node = std::pair<uint64_t, uint64_t>;

struct Layout {
    fs::path dir;
    Node default_wallet;

    //! Holds the wallet directory and, beside it, the folder outside it.
    fs::path top;
    fs::path outside;

    Layout() : top{FuzzScratch::MakeDir("name_spellings_")}
    {
        dir = top / "wallets";
        outside = top / "outside";
        const auto write{[](const fs::path& path) { std::ofstream{path} << "a wallet file"; }};
        for (const fs::path& folder : {dir, outside}) {
            fs::create_directories(folder / "lw");
            fs::create_directories(folder / "sub" / "inner");
            write(folder / "wallet.dat");
            write(folder / "lw" / "wallet.dat");
            write(folder / "sub" / "inner" / "wallet.dat");
            write(folder / "bare.dat");
        }
        fs::create_directory_symlink("../outside/lw", dir / "O");
        fs::create_symlink("../outside/lw/wallet.dat", dir / "OF");
        fs::create_directory_symlink("../outside", dir / "OD");
        fs::create_symlink("../outside/bare.dat", dir / "OB");
        fs::create_directory_symlink(outside / "sub" / "inner", dir / "OA");
        fs::create_directory_symlink("lw", dir / "L");
        fs::create_symlink("lw/wallet.dat", dir / "F");
        fs::create_directory_symlink(".", dir / "here");
        fs::create_symlink("wallet.dat", dir / "D");
        fs::create_directory_symlink("sub/inner", dir / "I");
        g_process_args.ForceSetOption("-walletdir", PathToUtf8String(dir));
        default_wallet = *NodeOf(dir / "wallet.dat");
    }

    static std::optional<Node> NodeOf(const fs::path& path)
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        if (S_ISDIR(st.st_mode)) return NodeOf(path / "wallet.dat");
        if (!S_ISREG(st.st_mode)) return std::nullopt;
        return Node{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
};

constexpr std::array<std::string_view, 19> PIECES{".", "..", "lw", "L", "sub", "inner", "I", "here", "wallet.dat", "F", "D", "bare.dat",
                                                  "O", "OF", "OD", "OB", "OA", "outside", "wallets"};

bool Under(const std::string& path, const std::string& folder) { return path == folder || path.starts_with(folder + "/"); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Layout layout;
    ByteReader reader{data, size};
    // The names given to each file so far, and the file of each name.
    std::map<Node, std::string> name_of;
    std::map<std::string, Node> file_of;
    while (!reader.empty()) {
        std::string spelling;
        const bool absolute{reader.Below(4) == 0};
        if (absolute) spelling = PathToUtf8String(layout.dir) + "/";
        const uint32_t pieces{reader.Below(5)};
        for (uint32_t i = 0; i < pieces; ++i) {
            if (i > 0) spelling += reader.Below(8) == 0 ? "//" : "/";
            spelling += PIECES[reader.Below(PIECES.size())];
        }
        if (reader.Below(4) == 0) spelling += "/";
        // Only spellings that stay inside the directory or the folder beside it: ".." above them leads
        // to other folders.
        std::error_code ec;
        const fs::path joined{fs::weakly_canonical(layout.dir / PathFromUtf8String(spelling), ec)};
        if (ec) continue;
        const std::string joined_text{PathToUtf8String(joined)};
        const std::string dir_text{PathToUtf8String(fs::weakly_canonical(layout.dir, ec))};
        if (ec) continue;
        const std::string outside_text{PathToUtf8String(fs::weakly_canonical(layout.outside, ec))};
        if (ec) continue;
        const bool inside{Under(joined_text, dir_text)};
        if (!inside && !Under(joined_text, outside_text)) continue;
        const std::optional<Node> file{Layout::NodeOf(layout.dir / PathFromUtf8String(spelling))};
        if (!file) continue;
        const std::string name{wallet::CanonicalWalletName(spelling)};
        if (*file == layout.default_wallet && !name.empty()) __builtin_trap();
        // The name leads to the file; a file outside is named by where it is, never as a wallet inside.
        if (Layout::NodeOf(layout.dir / PathFromUtf8String(name)) != file) __builtin_trap();
        if (!inside && !name.starts_with('/')) __builtin_trap();
        if (const auto known{name_of.find(*file)}; known != name_of.end() && known->second != name) __builtin_trap();
        if (const auto other{file_of.find(name)}; other != file_of.end() && other->second != *file) __builtin_trap();
        name_of.emplace(*file, name);
        file_of.emplace(name, *file);
    }
    return 0;
}
