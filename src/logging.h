// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_LOGGING_H
#define VESSARO_LOGGING_H

#include <sync.h>
#include <threadsafety.h>
#include <tinyformat.h>
#include <util/format_string.h>
#include <util/fs.h>
#include <util/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

static const bool DEFAULT_LOGTIMEMICROS{false};
static const bool DEFAULT_LOGIPS{false};
static const bool DEFAULT_LOGTIMESTAMPS{true};
static const bool DEFAULT_LOGTHREADNAMES{false};
static const bool DEFAULT_LOGSOURCELOCATIONS{false};
static const bool DEFAULT_LOGLEVELALWAYS{false};
static const bool DEFAULT_LOGRATELIMIT{true};
extern const char* const DEFAULT_DEBUGLOGFILE;

/** "-logips": whether log lines about peers and requests carry the peer's address. */
extern std::atomic<bool> g_log_peer_addresses;

namespace VXLog {

/** Log categories, one bit each. ALL marks a line that belongs to no particular category. */
enum LogFlags : uint64_t {
    NONE = 0,
    NET = (uint64_t{1} << 0),
    TOR = (uint64_t{1} << 1),
    MEMPOOL = (uint64_t{1} << 2),
    HTTP = (uint64_t{1} << 3),
    BENCH = (uint64_t{1} << 4),
    ZMQ = (uint64_t{1} << 5),
    WALLETDB = (uint64_t{1} << 6),
    RPC = (uint64_t{1} << 7),
    ESTIMATEFEE = (uint64_t{1} << 8),
    ADDRMAN = (uint64_t{1} << 9),
    SELECTCOINS = (uint64_t{1} << 10),
    REINDEX = (uint64_t{1} << 11),
    CMPCTBLOCK = (uint64_t{1} << 12),
    RAND = (uint64_t{1} << 13),
    PRUNE = (uint64_t{1} << 14),
    PROXY = (uint64_t{1} << 15),
    MEMPOOLREJ = (uint64_t{1} << 16),
    LIBEVENT = (uint64_t{1} << 17),
    COINDB = (uint64_t{1} << 18),
    QT = (uint64_t{1} << 19),
    LEVELDB = (uint64_t{1} << 20),
    VALIDATION = (uint64_t{1} << 21),
    I2P = (uint64_t{1} << 22),
    IPC = (uint64_t{1} << 23),
    BLOCKSTORAGE = (uint64_t{1} << 24),
    // Bit 25 is unassigned.
    TXRECONCILIATION = (uint64_t{1} << 26),
    SCAN = (uint64_t{1} << 27),
    TXPACKAGES = (uint64_t{1} << 28),
    ALL = ~uint64_t{0},
};

enum class Level {
    Trace = 0, // only for categories enabled at trace level
    Debug,     // lines of enabled categories
    Info,      // always written
    Warning,
    Error,
};

/** The global level of enabled categories unless -loglevel says otherwise. */
constexpr Level DEFAULT_LOG_LEVEL{Level::Debug};
/** Bytes of early lines held until logging starts; older lines give way to newer ones. */
constexpr size_t DEFAULT_MAX_LOG_BUFFER{1'000'000};
/** Start-up keeps this many bytes of the tail of a debug log that has grown larger than 110 % of it. */
constexpr size_t RECENT_DEBUG_HISTORY_SIZE{10'000'000};
/** Per source location and window, the budget of the rate limiter that start-up installs. */
constexpr uint64_t RATELIMIT_MAX_BYTES{1024 * 1024};
constexpr std::chrono::seconds RATELIMIT_WINDOW{3600};

std::string LevelToStr(Level level);
/** The level named by text ("trace", "debug", "info", "warning", "error"), exact and lower case. */
std::optional<Level> LevelFromStr(std::string_view text);
/** Name of a single category, "all" for ALL, "none" for NONE, "unknown" for anything else. */
std::string LogCategoryToStr(LogFlags category);

/** The source file name as shown in log lines: relative to the source tree when it lies in it. */
std::string_view SourceFileName(std::string_view path);

/**
 * Limits, per source location, how many bytes of rate-limited lines reach the debug log
 * within a time window. A location over its budget is suppressed (its lines still reach the
 * console and the callbacks) until the window ends. Windows end when the reset task that
 * Create registers runs, and also when a line arrives after a full window has passed on
 * MockableSteadyClock, so a late or missing reset task never suppresses a location for good.
 */
class LogRateLimiter
{
public:
    /** Registers a task to run every given interval. */
    using SchedulerFunction = std::function<void(std::function<void()>, std::chrono::milliseconds)>;

    enum class Status {
        UNSUPPRESSED,     // the line fits the budget
        NEWLY_SUPPRESSED, // the line exceeded the budget; the location is now suppressed
        STILL_SUPPRESSED, // the location was already suppressed
    };

    /** A suppressed location at the end of a window, and how much it lost. */
    struct Dropped {
        std::source_location source_loc;
        uint64_t bytes;
    };

    /** The limiter, after its reset task has been registered through scheduler_func. */
    static std::shared_ptr<LogRateLimiter> Create(SchedulerFunction&& scheduler_func, uint64_t max_bytes,
                                                  std::chrono::seconds reset_window);

    /**
     * Counts a line of str.size() bytes against its location. When the window has run out
     * first, the window is restarted and the locations that were suppressed in it are added
     * to `dropped`.
     */
    Status Consume(const std::source_location& source_loc, std::string_view str, std::vector<Dropped>& dropped)
        EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** Ends the window: logs a notice for each suppressed location and clears all counts. */
    void Reset() EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** Whether any location is suppressed in the current window. */
    bool SuppressionsActive() const { return m_suppression_active.load(); }

    const uint64_t m_max_bytes;
    const std::chrono::seconds m_reset_window;

private:
    LogRateLimiter(uint64_t max_bytes, std::chrono::seconds reset_window);

    struct Key {
        std::string_view file;
        uint_least32_t line;
        uint_least32_t column;
        bool operator==(const Key&) const = default;
    };
    struct KeyHasher {
        size_t operator()(const Key& k) const noexcept;
    };
    struct Stats {
        std::source_location source_loc;
        uint64_t available_bytes;
        uint64_t dropped_bytes{0};
        bool suppressed{false};
    };

    std::vector<Dropped> EndWindow(MockableSteadyClock::time_point now) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    Mutex m_mutex;
    std::unordered_map<Key, Stats, KeyHasher> m_source_locations GUARDED_BY(m_mutex);
    MockableSteadyClock::time_point m_window_start GUARDED_BY(m_mutex);
    std::atomic<bool> m_suppression_active{false};
};

/** One named category and whether it is enabled. */
struct LogCategoryState {
    std::string name;
    bool enabled;
};

class Logger
{
public:
    using Callback = std::function<void(const std::string&)>;

    explicit Logger(size_t max_buffer_bytes = DEFAULT_MAX_LOG_BUFFER) : m_max_buffer_bytes{max_buffer_bytes} {}
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    /**
     * Writes one line: while buffering into the early-line buffer; afterwards to the console,
     * the debug log and the callbacks, after applying the rate limit when should_ratelimit is
     * set and a limiter is installed. A line without a final newline gets one.
     */
    void LogPrintStr(std::string_view str, std::source_location&& source_loc, LogFlags category, Level level,
                     bool should_ratelimit) EXCLUSIVE_LOCKS_REQUIRED(!m_cs);

    /** Whether a line would be written anywhere (buffer, console, file or callback). */
    bool Enabled() const EXCLUSIVE_LOCKS_REQUIRED(!m_cs);
    bool HasAnyOutput() const EXCLUSIVE_LOCKS_REQUIRED(!m_cs) { return Enabled(); }

    /**
     * Ends buffering: opens the debug log at m_file_path (appending) when m_print_to_file is
     * set, then writes the buffered early lines to every output. Returns false when the file
     * cannot be opened; buffering has then ended all the same and the early lines went to the
     * other outputs.
     */
    bool StartLogging() EXCLUSIVE_LOCKS_REQUIRED(!m_cs);

    /**
     * Stops all output for good: closes the debug log, turns console output off and drops the
     * callbacks and any buffered lines. Afterwards nothing is formatted or written.
     */
    void StopLogging() EXCLUSIVE_LOCKS_REQUIRED(!m_cs);

    /** Cuts the debug log at m_file_path down to its recent tail when it has grown too large. */
    void ShrinkDebugFile() EXCLUSIVE_LOCKS_REQUIRED(!m_cs);

    /** Callbacks receive each written line, prefixes and final newline included. They run
     *  with the logger's mutex held and must not log. */
    std::list<Callback>::iterator PushBackCallback(Callback fun) EXCLUSIVE_LOCKS_REQUIRED(!m_cs);
    void DeleteCallback(std::list<Callback>::iterator it) EXCLUSIVE_LOCKS_REQUIRED(!m_cs);
    size_t NumCallbacks() const EXCLUSIVE_LOCKS_REQUIRED(!m_cs);

    /** Installs (or, with nullptr, removes) the rate limiter, replacing any previous one. */
    void SetRateLimiting(std::shared_ptr<LogRateLimiter> limiter) EXCLUSIVE_LOCKS_REQUIRED(!m_cs);

    uint64_t GetCategoryMask() const { return m_categories.load(); }
    void EnableCategory(LogFlags flag) { m_categories.fetch_or(flag); }
    void DisableCategory(LogFlags flag) { m_categories.fetch_and(~uint64_t{flag}); }
    /** By name (GetLogCategory); false, changing nothing, for an unknown name. */
    bool EnableCategory(std::string_view str);
    bool DisableCategory(std::string_view str);
    /** Whether any of the given category bits is enabled. */
    bool IsCategoryEnabled(LogFlags category) const { return (m_categories.load(std::memory_order_relaxed) & category) != 0; }

    /**
     * Whether a line of this category and level is written: always for Info and above; for
     * Debug and Trace only when the category is enabled and the level reaches the category's
     * own level, or the global level when the category has none.
     */
    bool IsCategoryLevelEnabled(LogFlags category, Level level) const EXCLUSIVE_LOCKS_REQUIRED(!m_cs);

    Level GetLogLevel() const { return m_log_level.load(); }
    void SetLogLevel(Level level) { m_log_level = level; }
    /** Accepts the names of LogLevelsString; false, changing nothing, otherwise. */
    bool SetLogLevel(std::string_view level);
    void SetCategoryLogLevel(LogFlags category, Level level) EXCLUSIVE_LOCKS_REQUIRED(!m_cs);
    /** One named category (not "all") and a level of LogLevelsString; false, changing nothing, otherwise. */
    bool SetCategoryLogLevel(std::string_view category, std::string_view level) EXCLUSIVE_LOCKS_REQUIRED(!m_cs);

    /** The 28 named categories in name order, with their state. */
    std::vector<LogCategoryState> CategoryList() const;
    /** The category names in name order, joined with ", ". */
    std::string CategoryNamesText() const;
    /** The levels -loglevel accepts, joined with ", ". */
    static std::string LogLevelsString();

    mutable Mutex m_cs;

    /** The debug log; set before StartLogging. */
    fs::path m_file_path;

    std::atomic<bool> m_print_to_console{false};
    std::atomic<bool> m_print_to_file{false};
    std::atomic<bool> m_log_timestamps{DEFAULT_LOGTIMESTAMPS};
    std::atomic<bool> m_log_time_micros{DEFAULT_LOGTIMEMICROS};
    std::atomic<bool> m_log_threadnames{DEFAULT_LOGTHREADNAMES};
    std::atomic<bool> m_log_sourcelocations{DEFAULT_LOGSOURCELOCATIONS};
    std::atomic<bool> m_always_print_category_level{DEFAULT_LOGLEVELALWAYS};

    /** Set (only stored, so a signal handler may do it) to have the debug log reopened before
     *  the next line is written, after an outside tool has rotated it. */
    std::atomic<bool> m_reopen_file{false};

private:
    /** The pieces of a line as it was logged; early lines are kept this way so that the
     *  prefix options in force when logging starts apply to them. */
    struct LineParts {
        std::string str;
        std::source_location source_loc;
        LogFlags category;
        Level level;
        SystemClock::time_point time;
        std::chrono::seconds mocktime;
        std::string threadname;
    };

    LineParts MakeParts(std::string_view str, std::source_location&& source_loc, LogFlags category, Level level) const;
    /** The full line: prefixes, text and final newline (the rate limiter's mark excepted). */
    std::string FormatLine(const LineParts& parts) const;
    /** Writes a finished line to the console and callbacks, and to the debug log when to_file. */
    void WriteLine_(std::string& line, bool to_file) EXCLUSIVE_LOCKS_REQUIRED(m_cs);
    /** Writes one of the logger's own warning lines, not rate-limited. */
    void WriteNotice_(std::string_view text, const std::source_location& source_loc) EXCLUSIVE_LOCKS_REQUIRED(m_cs);
    void LogPrintStr_(const LineParts& parts, std::string line, bool should_ratelimit) EXCLUSIVE_LOCKS_REQUIRED(m_cs);

    FILE* m_fileout GUARDED_BY(m_cs){nullptr};
    bool m_buffering GUARDED_BY(m_cs){true};
    std::list<LineParts> m_msgs_before_open GUARDED_BY(m_cs);
    const size_t m_max_buffer_bytes;
    size_t m_cur_buffer_bytes GUARDED_BY(m_cs){0};
    size_t m_buffer_lines_discarded GUARDED_BY(m_cs){0};
    std::list<Callback> m_print_callbacks GUARDED_BY(m_cs);
    std::shared_ptr<LogRateLimiter> m_limiter GUARDED_BY(m_cs);
    std::unordered_map<LogFlags, Level> m_category_log_levels GUARDED_BY(m_cs);
    std::atomic<Level> m_log_level{DEFAULT_LOG_LEVEL};
    std::atomic<uint64_t> m_categories{NONE};
};

} // namespace VXLog

/** The process-wide logger, created on first use and never destroyed. It buffers early lines
 *  until StartLogging; console and file output start off. */
VXLog::Logger& GlobalLogger();

/**
 * The category mask named by text: "", "1" and "all" give ALL; each category name gives its
 * bit. False, leaving flag alone, for anything else ("0" and "none" included).
 */
bool GetLogCategory(VXLog::LogFlags& flag, std::string_view str);

/** Whether a line of this category and level would be written by the process logger. */
inline bool LogAcceptCategory(VXLog::LogFlags category, VXLog::Level level)
{
    return GlobalLogger().IsCategoryLevelEnabled(category, level);
}

/**
 * Formats one log statement and hands it to the process logger. Nothing is formatted while the
 * logger has no output. A format text that the engine rejects is logged as an error text that
 * names it, under the statement's own category and level.
 */
template <typename... Args>
void LogPrintFormatted(std::source_location&& source_loc, VXLog::LogFlags flag, VXLog::Level level,
                       bool should_ratelimit, util::ConstevalFormatString<sizeof...(Args)> fmt, const Args&... args)
{
    if (!GlobalLogger().Enabled()) return;
    std::string log_msg;
    try {
        log_msg = tinyformat::formatString(fmt, args...);
    } catch (const tinyformat::format_error& fmterr) {
        log_msg = "Error \"";
        log_msg += fmterr.what();
        log_msg += "\" while formatting log message: ";
        log_msg += fmt.fmt;
    }
    GlobalLogger().LogPrintStr(log_msg, std::move(source_loc), flag, level, should_ratelimit);
}

/**
 * A format text and the place in the source that wrote it. A helper that logs on its callers'
 * behalf (a wallet's lines, prefixed with its name) takes this instead of a plain format text:
 * each line then carries its caller's location, and each caller has its own rate-limit budget.
 */
template <unsigned num_params>
struct LocatedFormatString {
    util::ConstevalFormatString<num_params> fmt;
    std::source_location loc;

    consteval LocatedFormatString(const char* str, std::source_location caller = std::source_location::current())
        : fmt{str}, loc{caller}
    {
    }
};

// The explicit form: category, level and rate limiting exactly as given.
#define LogPrintLevel_(category, level, should_ratelimit, ...) \
    LogPrintFormatted(std::source_location::current(), category, level, should_ratelimit, __VA_ARGS__)

// Unconditional lines: no category, always written, rate-limited per source location.
#define LogInfo(...) LogPrintLevel_(VXLog::LogFlags::ALL, VXLog::Level::Info, true, __VA_ARGS__)
#define LogWarning(...) LogPrintLevel_(VXLog::LogFlags::ALL, VXLog::Level::Warning, true, __VA_ARGS__)
#define LogError(...) LogPrintLevel_(VXLog::LogFlags::ALL, VXLog::Level::Error, true, __VA_ARGS__)

// Conditional lines: written only when the category is enabled at the level; the arguments
// are not evaluated otherwise. Rate-limited exactly when the level is Info or higher.
#define LogPrintLevel(category, level, ...)                                                       \
    do {                                                                                          \
        const VXLog::LogFlags vx_log_category_{category};                                         \
        const VXLog::Level vx_log_level_{level};                                                  \
        if (LogAcceptCategory(vx_log_category_, vx_log_level_)) {                                 \
            LogPrintLevel_(vx_log_category_, vx_log_level_, vx_log_level_ >= VXLog::Level::Info,  \
                           __VA_ARGS__);                                                          \
        }                                                                                         \
    } while (0)

#define LogDebug(category, ...) LogPrintLevel(category, VXLog::Level::Debug, __VA_ARGS__)
#define LogTrace(category, ...) LogPrintLevel(category, VXLog::Level::Trace, __VA_ARGS__)

#endif // VESSARO_LOGGING_H
