// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/wallettool.h>

#include <chainparams.h>
#include <chainparamsbase.h>
#include <common/args.h>
#include <common/init.h>
#include <logging.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/fs.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/dump.h>
#include <wallet/import.h>
#include <wallet/salvage.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>
#include <wallet/walletstage.h>
#include <wallet/walletutil.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string_view>
#include <memory>

namespace wallet {
namespace {

// Runs the commands of an offline tool that acts on one wallet. WalletAppInit goes first: it
// registers and parses the options and selects the chain. ExecuteWalletCommand then refuses
// options that do not fit the command, derives the wallet's path and hands over to the command's
// own code. The create and importfromcoldcard commands go through CreateStaged, which has
// LoadToolWallet build the wallet in a staged folder, reports and closes it, and only then
// publishes it. Failures are written to standard error and travel back as false or a null pointer.
constexpr const char* PACKAGE_NAME{"Vessaro Tolvy Zund"};

// Writes to standard error, so that messages and warnings stay apart from the results that Out
// sends to standard output. The format string is checked against the number of arguments at
// compile time. No newline is added: the caller's format has to end with one where it wants it.
template <typename... Args>
void Err(util::ConstevalFormatString<sizeof...(Args)> fmt, const Args&... args)
{
    tinyformat::formatToStream(std::cerr, fmt, args...);
}

template <typename... Args>
void Out(util::ConstevalFormatString<sizeof...(Args)> fmt, const Args&... args)
{
    tinyformat::formatToStream(std::cout, fmt, args...);
}

// The deleter that LoadToolWallet gives its shared pointer, so it runs on early error returns as
// well as at the normal end. The database is closed through the wallet that owns it, so this must
// come before the delete. After ReportAndClose the file has been closed once already, and this
// closes it a second time.
void ReleaseToolWallet(CWallet* wallet)
{
    wallet->WalletLogPrintf("Releasing wallet\n");
    wallet->GetWalletDatabase().CloseFile();
    delete wallet;
}

// Gives a freshly made, empty wallet its version, flags and, unless it is blank, its keys. False
// means that the reason has been printed and the wallet must not be used; under CreateStaged the
// staged folder is then removed with what was written to it.
bool InitNewToolWallet(CWallet& wallet, uint64_t flags)
{
    // A refused write (a full disk) throws from the set-up: the made file is then discarded by its
    // caller, and the failure is the answer.
    try {
        LOCK(wallet.m_wallet_mutex);
        if (!wallet.RaiseMinVersion(WALLET_VERSION_LATEST, nullptr)) {
            // Caught by the handler below, so a refused version write is reported in the same form
            // as a write that throws by itself.
            throw std::runtime_error(std::string(__func__) + ": writing the wallet version failed");
        }
        wallet.InitWalletFlags(flags);
        // A blank wallet is finished once its flags are stored: it gets no key managers and no
        // keypool. The import command relies on this, as its wallet takes its descriptors
        // afterwards.
        if (flags & WALLET_FLAG_BLANK_WALLET) return true;
        if (flags & WALLET_FLAG_DESCRIPTORS) {
            wallet.SetupDescriptorScriptPubKeyMans();
        } else {
            LegacyScriptPubKeyMan* spkm{wallet.GetOrCreateLegacyKeyManager()};
            if (!spkm || !spkm->SetupKeyGeneration(false)) {
                Err("Error: Unable to set up key generation for the legacy wallet\n");
                return false;
            }
        }
        Out("Topping up keypool...\n");
        if (!wallet.TopUpAllKeyManagers(0)) {
            Err("Error: Unable to write the keys of the new wallet %s to its database\n", wallet.GetName());
            return false;
        }
    } catch (const std::exception& e) {
        // A view into the exception's own text, valid only inside this handler. Seven is the
        // length of "Error: ", which is cut because the message below starts with it: "Error: disk
        // full" ends as "...to its database: disk full".
        std::string_view reason{e.what()};
        if (reason.starts_with("Error: ")) reason.remove_prefix(7);
        Err("Error: Unable to write the new wallet %s to its database: %s\n", wallet.GetName(), reason);
        return false;
    }
    return true;
}

// Opens the database at the path, loads the wallet from it and, with must_create, also sets it up
// as a new one. Returns null after printing the reason. The path may differ from the place the
// name stands for: CreateStaged passes the staged folder, while the name is used for the wallet
// and its messages.
std::shared_ptr<CWallet> LoadToolWallet(const std::string& name, const fs::path& path, DatabaseOptions& options,
                                        bool skip_destination_pass = false)
{
    DatabaseStatus status;
    bilingual_str error;
    // With must_create the path is the staged folder of a making in progress, so settling
    // leftovers is for existing wallets only. It has to precede the opening, since it may put a
    // finished wallet in place at this very path.
    if (!options.must_create) RemoveStagedLeftovers(path);
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(path, options, status, error)};
    if (!database) {
        Err("%s\n", error.original);
        return nullptr;
    }
    // Asked before the database is moved into the wallet and before loading, so that the answer
    // describes the file as it was found.
    const bool had_records{DatabaseHasRecords(*database)};
    std::shared_ptr<CWallet> wallet(new CWallet(nullptr, name, std::move(database)), ReleaseToolWallet);
    WalletLoadResult result;
    try {
        result = wallet->LoadWallet(skip_destination_pass);
    } catch (const std::runtime_error&) {
        Err("Error loading %s. Is wallet being used by another process?\n", name);
        return nullptr;
    }
    switch (result) {
    case WalletLoadResult::RESULT_OK:
        break;
    // This result and the next print a warning and let the load go on, so the wallet can still be
    // inspected; the remaining cases give it up.
    case WalletLoadResult::RESULT_NEEDS_RESCAN:
        Err("Error reading %s! Some transaction data might be missing or incorrect. Wallet requires a rescan.", name);
        break;
    case WalletLoadResult::RESULT_NONCRITICAL:
        Err("Error reading %s! All keys read correctly, but transaction data or address book entries might be missing or incorrect.", name);
        break;
    case WalletLoadResult::RESULT_NEEDS_REWRITE:
        Err("Wallet needed to be rewritten: restart %s to complete", PACKAGE_NAME);
        return nullptr;
    case WalletLoadResult::RESULT_TOO_NEW:
        Err("Error loading %s: Wallet requires newer version of %s", name, PACKAGE_NAME);
        return nullptr;
    case WalletLoadResult::RESULT_CORRUPT:
        Err("Error loading %s: Wallet corrupted", name);
        return nullptr;
    default:
        Err("Error loading %s", name);
        return nullptr;
    }
    // An incomplete wallet passes only when the file had no records and this run was to create it.
    // Records with no complete wallet are refused even with must_create, and an empty file is
    // refused when an existing wallet was asked for. The message follows had_records, to tell a
    // half-made wallet from a file that holds none.
    if (!LoadedWalletIsComplete(*wallet) && (had_records || !options.must_create)) {
        // Never set up as a new wallet: only a file this run has just made is one.
        Err("%s\n", had_records ? IncompleteWalletError(name).original
                                : tinyformat::formatString("Error loading %s: Wallet file holds no wallet", name));
        return nullptr;
    }
    if (options.must_create && !InitNewToolWallet(*wallet, options.creation_flags)) return nullptr;
    return wallet;
}

void PrintWalletInfo(CWallet& wallet)
{
    // Held over the whole report, so that all the figures describe one state of the wallet.
    LOCK(wallet.m_wallet_mutex);
    Out("Wallet info\n===========\n");
    Out("Name: %s\n", wallet.GetName());
    Out("Format: %s\n", wallet.GetWalletDatabase().FormatName());
    Out("Descriptors: %s\n", wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS) ? "yes" : "no");
    Out("Encrypted: %s\n", wallet.HasMasterKeys() ? "yes" : "no");
    Out("HD (hd seed available): %s\n", wallet.AllKeyManagersHD() ? "yes" : "no");
    Out("Keypool Size: %u\n", wallet.GetTotalKeyPoolSize());
    Out("Transactions: %zu\n", wallet.mapWallet.size());
    Out("Address Book: %zu\n", wallet.AddressBookSize());
}

// Prints the wallet's details and closes its database. Null gives false with nothing printed, so a
// LoadToolWallet result can be passed in directly: the reason has been printed there. The report
// comes first because the wallet must still be open for it.
bool ReportAndClose(const std::shared_ptr<CWallet>& wallet)
{
    if (!wallet) return false;
    PrintWalletInfo(*wallet);
    wallet->GetWalletDatabase().CloseFile();
    return true;
}

/** Makes a new wallet for `path` with `make` in a marked folder, reports it and puts it under
 *  its name by one rename: a run cut off or refused leaves nothing under the name. */
bool CreateStaged(const fs::path& path, const std::function<std::shared_ptr<CWallet>(const fs::path&)>& make)
{
    // Settling comes before the existence check because it may put a finished wallet from a
    // cut-off run in place under this name. The check then sees that wallet and refuses, rather
    // than starting a second one.
    RemoveStagedLeftovers(path);
    if (WalletDataFileExists(path)) {
        Err("Failed to create database path '%s'. Database already exists.\n", PathToUtf8String(path));
        return false;
    }
    bilingual_str error;
    std::optional<StagedWallet> staged{StagedWallet::Begin(path, error)};
    if (!staged) {
        Err("%s\n", error.original);
        return false;
    }
    {
        // The inner scope drops the last hold on the wallet before Publish, which needs the
        // database closed. On a failed return the wallet is released first and the staged folder
        // removed after it, as staged was declared earlier.
        const std::shared_ptr<CWallet> wallet{make(staged->Folder())};
        if (!ReportAndClose(wallet)) return false;
    }
    // Failure can also mean that the wallet is in place but its folder could not be synced; the
    // printed error tells which.
    if (!staged->Publish(error)) {
        Err("%s\n", error.original);
        return false;
    }
    return true;
}

// Chooses the wallet type and creates it through CreateStaged. With neither option set it is a
// descriptor wallet; "-legacy" alone gives a legacy one. "-legacy -descriptors" is refused for
// asking both, and "-legacy=0" or "-descriptors=0" alone for leaving neither.
bool RunCreate(const ArgsManager& args, const std::string& name, const fs::path& path)
{
    DatabaseOptions options;
    LoadDatabaseOptionsFromArgs(args, options);
    options.must_create = true;
    const bool legacy{args.GetBoolOption("-legacy", false)};
    // "-legacy" in any form, "-legacy=0" included, turns the descriptor default off.
    const bool descriptors{args.IsOptionSet("-descriptors") ? args.GetBoolOption("-descriptors", true)
                                                             : !args.IsOptionSet("-legacy")};
    if (legacy && descriptors) {
        Err("Only one of -legacy or -descriptors can be set to true, not both\n");
        return false;
    }
    if (descriptors) {
        // Descriptor wallets are tied to SQLite here, over any format taken from the arguments. A
        // legacy wallet keeps the format that LoadDatabaseOptionsFromArgs left.
        options.required_format = DatabaseFileFormat::Sqlite;
        options.creation_flags |= WALLET_FLAG_DESCRIPTORS;
    } else if (!legacy) {
        Err("One of -legacy or -descriptors must be set to true (or omitted)\n");
        return false;
    }
    // The options are captured by reference, which holds because CreateStaged calls the function
    // before it returns.
    return CreateStaged(path, [&](const fs::path& folder) { return LoadToolWallet(name, folder, options); });
}

// Builds a wallet without private keys from the descriptors in an export file. The file is found,
// read and parsed before CreateStaged is called, so a bad export leaves no staged folder behind.
bool RunImportFromColdcard(const ArgsManager& args, const std::string& name, const fs::path& path)
{
    Err("WARNING: The \"importfromcoldcard\" command is experimental and will likely be removed or changed "
        "incompatibly in a future version.\n");
    const std::string file_name{args.GetStringOption("-dumpfile", "")};
    if (file_name.empty()) {
        Err("To use importfromcoldcard, -dumpfile=<filename> must be provided.\n");
        return false;
    }
    const fs::path file_path{fs::absolute(PathFromUtf8String(file_name))};
    std::error_code ec;
    // With the error code overload a failed lookup does not throw; a path that cannot be examined
    // gets the same answer as a missing one.
    if (fs::status(file_path, ec).type() == fs::file_type::not_found || ec) {
        Err("File %s does not exist.\n", PathToUtf8String(file_path));
        return false;
    }
    std::ifstream file{file_path};
    if (!file.is_open()) {
        Err("%s. Please check permissions.\n", PathToUtf8String(file_path));
        return false;
    }
    // The export's one line that matters: importdescriptors '[{"...}]'
    static constexpr std::string_view PREFIX{"importdescriptors '[{\""};
    std::optional<std::string> found;
    std::string line;
    while (std::getline(file, line)) {
        if (line.starts_with(PREFIX)) {
            found = line;
            break;
        }
    }
    file.close();
    if (!found) {
        Err("Unable to find an importdescriptors line in %s\n", PathToUtf8String(file_path));
        return false;
    }
    UniValue requests;
    // Cuts the JSON array out of the quoted argument. PREFIX has 22 characters and its last three,
    // [{", belong to the JSON, so the text starts at index 19. The length also leaves out the
    // line's last character, the closing quote: a line of 100 characters yields the 80 at indexes
    // 19 to 98. The prefix match guarantees at least 22 characters, so the subtraction cannot
    // wrap.
    if (!requests.read(found->substr(PREFIX.size() - 3, found->size() - (PREFIX.size() - 3) - 1)) || !requests.isArray()) {
        Err("Unable to parse %s\n", PathToUtf8String(file_path));
        return false;
    }
    DatabaseOptions options;
    options.must_create = true;
    options.required_format = DatabaseFileFormat::Sqlite;
    // The blank flag makes InitNewToolWallet stop before it generates keys, so the wallet starts
    // empty and is filled by the loop below.
    options.creation_flags = WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_DESCRIPTORS;
    return CreateStaged(path, [&](const fs::path& folder) {
        std::shared_ptr<CWallet> wallet{LoadToolWallet(name, folder, options)};
        if (!wallet) return wallet;
        // Taken after the load, which locks the same mutex itself during set-up, and released on
        // return, before the report takes it again.
        LOCK(wallet->m_wallet_mutex);
        for (const UniValue& request : requests.getValues()) {
            Out("%s\n", ProcessDescriptorImport(*wallet, request, /*timestamp=*/0, {}).write(2));
        }
        return wallet;
    });
}

// Writes the records of an existing wallet to the dump file. It works on the database alone and
// never builds a CWallet, so the completeness check of LoadToolWallet does not apply.
bool RunDump(const ArgsManager& args, const fs::path& path)
{
    DatabaseOptions options;
    LoadDatabaseOptionsFromArgs(args, options);
    options.must_exist = true;
    const std::string dump_filename{args.GetStringOption("-dumpfile", "")};
    if (dump_filename.empty()) {
        Err("No dump file provided. To use dump, -dumpfile=<filename> must be provided.\n");
        return false;
    }
    // The internal parser is used only when asked for and when the data file really is Berkeley
    // DB; otherwise the option changes nothing and the file is opened as usual.
    if (args.GetBoolOption("-withinternalbdb", false) && IsBDBFile(BerkeleyDataFilePath(path))) {
        options.required_format = DatabaseFileFormat::BerkeleyReadOnly;
    }
    DatabaseStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database{OpenWalletDatabase(path, options, status, error)};
    if (!database) {
        Err("%s\n", error.original);
        return false;
    }
    if (database->FormatName().starts_with("bdb")) {
        Err("dump: WARNING: BDB-backed wallets have a wallet id that is not currently dumped.\n");
    }
    const bool ok{DumpWallet(*database, error, dump_filename)};
    if (!ok && !error.empty()) {
        Err("%s\n", error.original);
        return false;
    }
    Err("The dumpfile may contain private keys. To ensure the safety of your Vessaro, do not share the dumpfile.\n");
    // A dump that failed without an error text gets this far too, so the result is passed on
    // rather than a plain true.
    return ok;
}

} // namespace

// Registers the options and commands; WalletAppInit calls it before parsing.
void SetupWalletToolOptions(ArgsManager& args)
{
    AddHelpOptions(args);
    AddChainOptions(args);
    constexpr auto OPTIONS{OptionCategory::OPTIONS};
    constexpr auto DEBUG{OptionCategory::DEBUGGING_TESTING};
    constexpr unsigned int ANY{ArgsManager::ANY_VALUE};
    // For options that take a path, where a negated form would name nothing.
    constexpr unsigned int NO_NEG{ArgsManager::ANY_VALUE | ArgsManager::NO_NEGATION};
    args.AddArg("-version", "Print version and exit", ANY, OPTIONS);
    args.AddArg("-datadir=<dir>", "Specify data directory", NO_NEG, OPTIONS);
    args.AddArg("-wallet=<wallet-name>", "Specify wallet name", ANY | ArgsManager::PER_NETWORK, OPTIONS);
    args.AddArg("-dumpfile=<file name>", "When used with 'dump', writes out the records to this file. When used with 'createfromdump', loads the records into a new wallet.", NO_NEG, OPTIONS);
    args.AddArg("-debug=<category>", "Output debugging information (default: 0).", ANY, DEBUG);
    args.AddArg("-descriptors", "Create descriptors wallet. Only for 'create'", ANY, OPTIONS);
    args.AddArg("-legacy", "Create legacy wallet. Only for 'create'", ANY, OPTIONS);
    args.AddArg("-format=<format>", "The format of the wallet file to create. Either \"bdb\" or \"sqlite\". Only used with 'createfromdump'", ANY, OPTIONS);
    args.AddArg("-printtoconsole", "Send trace/debug info to console (default: 1 when no -debug is true, 0 otherwise).", ANY, DEBUG);
    args.AddArg("-withinternalbdb", "Use the internal Berkeley DB parser when dumping a Berkeley DB wallet file (default: false)", ANY, DEBUG);

    args.AddCommand("info", "Get wallet info");
    args.AddCommand("create", "Create new wallet file");
    args.AddCommand("salvage", "Attempt to recover private keys from a corrupt wallet. Warning: 'salvage' is experimental.");
    args.AddCommand("dump", "Print out all of the wallet key-value records");
    args.AddCommand("createfromdump", "Create new wallet file from dumped records");
    args.AddCommand("importfromcoldcard", "Create new wallet file and import descriptors from Coldcard wallet");
}

// Prepares the run. An empty result means go on to the command; a number is the exit status to end
// with, which may also come from a handled help or version request.
std::optional<int> WalletAppInit(ArgsManager& args, int argc, const char* const argv[])
{
    SetupWalletToolOptions(args);
    std::string error;
    if (!args.ParseCommandLine(argc, argv, error)) {
        Err("Error parsing command line arguments: %s\n", error);
        return 1;
    }
    if (const std::optional<int> status{HandleToolHelpAndVersion(
            args, argc, tinyformat::formatString("%s vessaro-wallet utility version ", PACKAGE_NAME),
            tinyformat::formatString("\nvessaro-wallet is an offline tool for creating and interacting with %s wallet files.\n\n"
                      "By default vessaro-wallet will act on wallets in the default mainnet wallet directory in the datadir.\n\n"
                      "To change the target wallet, use the -datadir, -wallet and (test)chain selection arguments.\n\n"
                      "Usage: vessaro-wallet [options] <command>\n\n\n",
                      PACKAGE_NAME))}) {
        return *status;
    }
    GlobalLogger().m_print_to_console = args.GetBoolOption("-printtoconsole", args.GetBoolOption("-debug", false));
    if (!CheckDataDirectoryOption(args)) {
        Err("Error: Specified data directory \"%s\" does not exist.\n", args.GetStringOption("-datadir", ""));
        return 1;
    }
    // The chain is known only after parsing, and it is selected before ExecuteWalletCommand
    // resolves the wallet directory.
    SelectChainParams(args.GetChainKind());
    return std::nullopt;
}

// Runs one command and returns whether it succeeded. The option checks come before anything
// touches the wallet's folder, so a misused option changes nothing on disk.
bool ExecuteWalletCommand(const ArgsManager& args, const std::string& command)
{
    SetUpHiddenNameRecords(args);
    // These checks ask whether an option was given, not what its value is, so "-legacy=0" with
    // "info" is refused as well. Without them a misplaced option would be silently ignored.
    if (args.IsOptionSet("-format") && command != "createfromdump") {
        Err("The -format option can only be used with the \"createfromdump\" command.\n");
        return false;
    }
    if (args.IsOptionSet("-dumpfile") && command != "dump" && command != "createfromdump" && command != "importfromcoldcard") {
        Err("The -dumpfile option can only be used with the \"dump\", \"createfromdump\" and \"importfromcoldcard\" commands.\n");
        return false;
    }
    if (args.IsOptionSet("-descriptors") && command != "create") {
        Err("The -descriptors option can only be used with the 'create' command.\n");
        return false;
    }
    if (args.IsOptionSet("-legacy") && command != "create") {
        Err("The -legacy option can only be used with the 'create' command.\n");
        return false;
    }
    // Other commands fall back to the empty name below; creating demands that the name be given
    // explicitly.
    if (command == "create" && !args.IsOptionSet("-wallet")) {
        Err("Wallet name must be provided when creating a new wallet.\n");
        return false;
    }
    const std::string name{args.GetStringOption("-wallet", "")};
    const fs::path path{JoinAbsolutePath(ResolveWalletDirectory(), PathFromUtf8String(name))};
    // What a cut-off making of this wallet left is settled first, whatever the command. Only this wallet's:
    // the node settles the whole wallet directory at its start, and a walk of every folder would make each
    // command as slow as the directory is large.
    RemoveStagedLeftovers(path);

    if (command == "info") {
        DatabaseOptions options;
        LoadDatabaseOptionsFromArgs(args, options);
        options.must_exist = true;
        return ReportAndClose(LoadToolWallet(name, path, options, /*skip_destination_pass=*/true));
    }
    if (command == "create") return RunCreate(args, name, path);
    if (command == "dump") return RunDump(args, path);
    if (command == "createfromdump") {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        const bool ok{CreateWalletFromDump(args, name, path, error, warnings)};
        // Warnings are printed whether or not the wallet was made, whereas salvage below prints
        // them only on failure.
        for (const auto& warning : warnings) Err("%s\n", warning.original);
        if (!ok && !error.empty()) Err("%s\n", error.original);
        return ok;
    }
    if (command == "salvage") {
        bilingual_str error;
        std::vector<bilingual_str> warnings;
        bool ok{false};
        try {
            ok = RecoverWalletFile(args, path, error, warnings);
        } catch (const std::exception& e) {
            // Opening the file's environment on a full disk throws: the file is as it was.
            error = Untranslated(tinyformat::formatString("Error: Unable to salvage %s: %s", name, e.what()));
        }
        if (!ok) {
            for (const auto& warning : warnings) Err("%s\n", warning.original);
            if (!error.empty()) Err("%s\n", error.original);
        }
        return ok;
    }
    if (command == "importfromcoldcard") return RunImportFromColdcard(args, name, path);
    // Reached only when no command above matched, as each of those branches returns.
    Err("Invalid command: %s\n", command);
    return false;
}

} // namespace wallet
