// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <logging.h>

#include <util/threadnames.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <unistd.h>

// Turns log calls into finished lines and sends them to the console, callbacks and the log file,
// with an optional byte limit per source location on what reaches the file. Lines logged before
// StartLogging are held in a bounded buffer as unformatted parts; StartLogging opens the file,
// formats what was held under the options then in force and writes it out. After that, a line is
// formatted first and written under m_cs, which also guards the sinks, the buffer and the limiter
// pointer. ShrinkDebugFile has to run before StartLogging, because it does nothing once the file
// is open.
const char* const DEFAULT_DEBUGLOGFILE{"debug.log"};

std::atomic<bool> g_log_peer_addresses{DEFAULT_LOGIPS};

// The function-local static is built on first use, which C++ makes thread-safe, so code that logs
// during static initialisation still finds a complete logger.
VXLog::Logger& GlobalLogger()
{
    // Never destroyed: threads and static destructors may log until the very end.
    static VXLog::Logger* const logger{new VXLog::Logger{}};
    return *logger;
}

namespace {

struct CategoryName {
    std::string_view name;
    VXLog::LogFlags flag;
};

// In name order, which is the order of CategoryList.
constexpr std::array<CategoryName, 28> LOG_CATEGORIES{{
    {"addrman", VXLog::ADDRMAN},
    {"bench", VXLog::BENCH},
    {"blockstorage", VXLog::BLOCKSTORAGE},
    {"cmpctblock", VXLog::CMPCTBLOCK},
    {"coindb", VXLog::COINDB},
    {"estimatefee", VXLog::ESTIMATEFEE},
    {"http", VXLog::HTTP},
    {"i2p", VXLog::I2P},
    {"ipc", VXLog::IPC},
    {"leveldb", VXLog::LEVELDB},
    {"libevent", VXLog::LIBEVENT},
    {"mempool", VXLog::MEMPOOL},
    {"mempoolrej", VXLog::MEMPOOLREJ},
    {"net", VXLog::NET},
    {"proxy", VXLog::PROXY},
    {"prune", VXLog::PRUNE},
    {"qt", VXLog::QT},
    {"rand", VXLog::RAND},
    {"reindex", VXLog::REINDEX},
    {"rpc", VXLog::RPC},
    {"scan", VXLog::SCAN},
    {"selectcoins", VXLog::SELECTCOINS},
    {"tor", VXLog::TOR},
    {"txpackages", VXLog::TXPACKAGES},
    {"txreconciliation", VXLog::TXRECONCILIATION},
    {"validation", VXLog::VALIDATION},
    {"walletdb", VXLog::WALLETDB},
    {"zmq", VXLog::ZMQ},
}};

// Evaluated at compile time, so a misplaced or duplicate table entry stops the build. Each flag
// must be one distinct bit: 6 fails because 6 & 5 is 4, while 4 passes because 4 & 3 is 0. The
// strict name comparison rejects equal names as well as wrong order.
constexpr bool CategoriesSortedAndDistinct()
{
    uint64_t seen{0};
    for (size_t i{0}; i < LOG_CATEGORIES.size(); ++i) {
        if (i > 0 && !(LOG_CATEGORIES[i - 1].name < LOG_CATEGORIES[i].name)) return false;
        const uint64_t bit{LOG_CATEGORIES[i].flag};
        if (bit == 0 || (bit & (bit - 1)) != 0 || (seen & bit) != 0) return false;
        seen |= bit;
    }
    return true;
}
static_assert(CategoriesSortedAndDistinct());

// The levels that -loglevel may set: Info switches a category's debug lines off again;
// higher levels would change nothing, since Info and above are always written.
constexpr std::array<VXLog::Level, 3> SETTABLE_LEVELS{VXLog::Level::Trace, VXLog::Level::Debug, VXLog::Level::Info};

// Narrows LevelFromStr to the settable levels: "debug" yields Debug, while "warning" parses as a
// level but still yields nothing, the same as unknown text.
std::optional<VXLog::Level> SettableLevelFromStr(std::string_view text)
{
    const auto level{VXLog::LevelFromStr(text)};
    if (!level || std::find(SETTABLE_LEVELS.begin(), SETTABLE_LEVELS.end(), *level) == SETTABLE_LEVELS.end()) {
        return std::nullopt;
    }
    return level;
}

// The flush hands each line to the operating system at once, so lines already logged survive a
// crash of the process. Passing the explicit size lets a line that contains a null byte through
// whole.
void WriteAll(FILE* file, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

} // namespace

namespace VXLog {

std::string LevelToStr(Level level)
{
    switch (level) {
    case Level::Trace: return "trace";
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    }
    return "unknown";
}

// Compares with the output of LevelToStr, so the two stay inverse to each other. The match is
// exact and case-sensitive: "Debug" gives nothing.
std::optional<Level> LevelFromStr(std::string_view text)
{
    for (const Level level : {Level::Trace, Level::Debug, Level::Info, Level::Warning, Level::Error}) {
        if (text == LevelToStr(level)) return level;
    }
    return std::nullopt;
}

// ALL and NONE are handled first because the table has no entry for them. A combination of several
// category bits matches no entry and gives "unknown".
std::string LogCategoryToStr(LogFlags category)
{
    if (category == ALL) return "all";
    if (category == NONE) return "none";
    for (const auto& c : LOG_CATEGORIES) {
        if (c.flag == category) return std::string{c.name};
    }
    return "unknown";
}

// Strips the source root from a compiler-supplied path. If this file was compiled as
// "/a/src/logging.cpp", the root is "/a/src/" and "/a/src/util/x.cpp" becomes "util/x.cpp". A path
// outside the root is returned as it is. The result is a view into the argument, so it lives no
// longer than the argument's characters.
std::string_view SourceFileName(std::string_view path)
{
    // This file lies at the root of the source tree, so its own path names the tree.
    constexpr std::string_view self{__FILE__};
    constexpr std::string_view self_name{"logging.cpp"};
    static_assert(self.ends_with(self_name));
    constexpr std::string_view root{self.substr(0, self.size() - self_name.size())};
    if (!root.empty() && path.starts_with(root)) path.remove_prefix(root.size());
    return path;
}

// ---------------------------------------------------------------------------------------------
// LogRateLimiter

namespace {
// Shared by Reset and Logger::LogPrintStr_, since either of them may be the one that ends a
// window.
std::string RestartingText(const LogRateLimiter::Dropped& d, std::chrono::seconds window)
{
    return tinyformat::formatString("Restarting logging from %s:%d (%s): %d bytes were dropped during the last %ss.",
                                    SourceFileName(d.source_loc.file_name()), d.source_loc.line(),
                                    d.source_loc.function_name(), d.bytes, window.count());
}
} // namespace

LogRateLimiter::LogRateLimiter(uint64_t max_bytes, std::chrono::seconds reset_window)
    : m_max_bytes{max_bytes}, m_reset_window{reset_window}, m_window_start{MockableSteadyClock::now()}
{
}

std::shared_ptr<LogRateLimiter> LogRateLimiter::Create(SchedulerFunction&& scheduler_func, uint64_t max_bytes,
                                                       std::chrono::seconds reset_window)
{
    std::shared_ptr<LogRateLimiter> limiter{new LogRateLimiter{max_bytes, reset_window}};
    // The task must not keep the limiter alive: the logger owns it and may replace it.
    std::weak_ptr<LogRateLimiter> weak{limiter};
    scheduler_func(
        [weak] {
            if (auto l{weak.lock()}) l->Reset();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(reset_window));
    return limiter;
}

// Hashes the text of the file name, not its address, so the same name held at two addresses hashes
// alike.
size_t LogRateLimiter::KeyHasher::operator()(const Key& k) const noexcept
{
    size_t h{std::hash<std::string_view>{}(k.file)};
    h ^= (uint64_t{k.line} << 20 ^ k.column) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// Call with m_mutex held. Forgets every location, so each starts the next window with a full
// budget and the map does not grow from window to window. Only locations that lost bytes are
// returned; the caller has to report them, as their counts are gone from the limiter.
std::vector<LogRateLimiter::Dropped> LogRateLimiter::EndWindow(MockableSteadyClock::time_point now)
{
    std::vector<Dropped> dropped;
    for (const auto& [key, stats] : m_source_locations) {
        if (stats.dropped_bytes > 0) dropped.push_back({stats.source_loc, stats.dropped_bytes});
    }
    m_source_locations.clear();
    m_suppression_active = false;
    m_window_start = now;
    return dropped;
}

// Charges the message to the budget of its source location. With a limit of 100 bytes, a 60-byte
// message leaves 40; a 50-byte one then exceeds that, starts suppression and counts as 50 dropped
// bytes; a 10-byte one after it is dropped too, although 40 bytes remain, bringing the count to
// 60. Reports of an ended window are appended to `dropped`.
LogRateLimiter::Status LogRateLimiter::Consume(const std::source_location& source_loc, std::string_view str,
                                               std::vector<Dropped>& dropped)
{
    LOCK(m_mutex);
    const auto now{MockableSteadyClock::now()};
    // An expired window is also ended here, so the limit recovers on the next message even if the
    // scheduled Reset runs late.
    if (now - m_window_start >= m_reset_window) {
        auto ended{EndWindow(now)};
        dropped.insert(dropped.end(), ended.begin(), ended.end());
    }
    const Key key{source_loc.file_name(), source_loc.line(), source_loc.column()};
    // A known location keeps its running Stats; the full budget applies only when the entry is
    // new.
    auto [it, inserted]{m_source_locations.try_emplace(key, Stats{source_loc, m_max_bytes})};
    Stats& stats{it->second};
    if (stats.suppressed) {
        stats.dropped_bytes += str.size();
        return Status::STILL_SUPPRESSED;
    }
    if (str.size() <= stats.available_bytes) {
        stats.available_bytes -= str.size();
        return Status::UNSUPPRESSED;
    }
    stats.suppressed = true;
    stats.dropped_bytes += str.size();
    m_suppression_active = true;
    return Status::NEWLY_SUPPRESSED;
}

void LogRateLimiter::Reset()
{
    // Collects under m_mutex but logs after releasing it. The logger calls Consume while holding
    // its own lock, so logging with m_mutex held could take the two locks in the opposite order
    // and deadlock.
    const auto dropped{WITH_LOCK(m_mutex, return EndWindow(MockableSteadyClock::now()))};
    for (const auto& d : dropped) {
        // Exempt from rate limiting, so the report cannot use up a budget or be suppressed itself.
        LogPrintLevel_(LogFlags::ALL, Level::Warning, /*should_ratelimit=*/false, "%s", RestartingText(d, m_reset_window));
    }
}

// ---------------------------------------------------------------------------------------------
// Logger

Logger::~Logger()
{
    LOCK(m_cs);
    if (m_fileout) std::fclose(m_fileout);
    m_fileout = nullptr;
}

// Counts as enabled while buffering, even with no output set up, because the lines may still be
// wanted once StartLogging runs.
bool Logger::Enabled() const
{
    LOCK(m_cs);
    return m_buffering || m_print_to_console || m_print_to_file || !m_print_callbacks.empty();
}

// Captures all that a line needs at the moment of the call. The text is copied because a buffered
// line outlives the caller's view, and the time is stored so that a line written later by
// StartLogging still shows when it was logged.
Logger::LineParts Logger::MakeParts(std::string_view str, std::source_location&& source_loc, LogFlags category,
                                    Level level) const
{
    return LineParts{
        .str = std::string{str},
        .source_loc = std::move(source_loc),
        .category = category,
        .level = level,
        .time = SystemClock::now(),
        .mocktime = GetMockTime(),
        // Taken even when names are off: the option may be switched on before early lines are written.
        .threadname = util::GetInternalThreadName(),
    };
}

std::string Logger::FormatLine(const LineParts& parts) const
{
    std::string line;
    line.reserve(parts.str.size() + 96);
    if (m_log_timestamps) {
        // Rounding down leaves a remainder from 0 to 999999 microseconds. A time 345 microseconds
        // past the second replaces the trailing 'Z' with ".000345Z".
        const auto secs{std::chrono::floor<std::chrono::seconds>(parts.time)};
        line += FormatIsoDateTime(TicksSinceEpoch<std::chrono::seconds>(secs));
        if (m_log_time_micros) {
            line.pop_back(); // the 'Z'
            line += tinyformat::formatString(".%06dZ", Ticks<std::chrono::microseconds>(parts.time - secs));
        }
        if (parts.mocktime > 0s) {
            line += " (mocktime: ";
            line += FormatIsoDateTime(parts.mocktime.count());
            line += ')';
        }
        line += ' ';
    }
    if (m_log_threadnames) {
        line += '[';
        line += parts.threadname.empty() ? "unknown" : parts.threadname;
        line += "] ";
    }
    if (m_log_sourcelocations) {
        line += tinyformat::formatString("[%s:%d] [%s] ", SourceFileName(parts.source_loc.file_name()),
                                         parts.source_loc.line(), parts.source_loc.function_name());
    }
    // Read once so that all branches below see the same setting. With it off, a net line at Debug
    // gets "[net:debug] ", a net line at Info "[net] ", an uncategorised warning "[warning] " and
    // an uncategorised Info line no prefix. With it on, the last becomes "[all:info] ".
    const bool always_level{m_always_print_category_level};
    if (parts.category != ALL) {
        line += '[';
        line += LogCategoryToStr(parts.category);
        if (parts.level != Level::Info || always_level) {
            line += ':';
            line += LevelToStr(parts.level);
        }
        line += "] ";
    } else if (always_level) {
        line += "[all:" + LevelToStr(parts.level) + "] ";
    } else if (parts.level != Level::Info) {
        line += '[' + LevelToStr(parts.level) + "] ";
    }
    line += parts.str;
    // Every line ends with a newline, whether or not the caller supplied one, so two messages
    // cannot run together.
    if (line.empty() || line.back() != '\n') line += '\n';
    return line;
}

// Call with m_cs held; this keeps lines from different threads whole and in order. Callbacks run
// under that lock too, so a slow one holds up other threads that log. With `to_file` false, the
// console and the callbacks still get the line.
void Logger::WriteLine_(std::string& line, bool to_file)
{
    // Marks lines written while at least one location is suppressed, telling readers that the file
    // may have gaps. The mark goes to every output.
    if (m_limiter && m_limiter->SuppressionsActive()) line.insert(0, "[*] ");
    if (m_print_to_console) WriteAll(stdout, line);
    for (const auto& callback : m_print_callbacks) callback(line);
    if (to_file && m_fileout) {
        // The exchange takes the request exactly once, so a failed open is not retried on every
        // line. Lines kept off the file do not reach this point and leave the request pending.
        if (m_reopen_file.exchange(false)) {
            // The old name may have been moved away; keep writing to the old file when the
            // new one cannot be opened.
            if (FILE* new_fileout{fsbridge::fopen(m_file_path, "a")}) {
                std::fclose(m_fileout);
                m_fileout = new_fileout;
            }
        }
        WriteAll(m_fileout, line);
    }
}

// Writes straight to the outputs without going through Consume, so the limiter's own notices are
// not limited and LogPrintStr_ is not re-entered.
void Logger::WriteNotice_(std::string_view text, const std::source_location& source_loc)
{
    std::string line{FormatLine(MakeParts(text, std::source_location{source_loc}, ALL, Level::Warning))};
    WriteLine_(line, /*to_file=*/true);
}

// Call with m_cs held. The limiter is charged for the message text alone, not for the timestamp
// and other prefixes in `line`.
void Logger::LogPrintStr_(const LineParts& parts, std::string line, bool should_ratelimit)
{
    bool to_file{true};
    if (should_ratelimit && m_limiter) {
        std::vector<LogRateLimiter::Dropped> dropped;
        const auto status{m_limiter->Consume(parts.source_loc, parts.str, dropped)};
        // Reports from the window that just ended come before the current line, which already
        // belongs to the new window.
        for (const auto& d : dropped) {
            WriteNotice_(RestartingText(d, m_limiter->m_reset_window), std::source_location::current());
        }
        if (status == LogRateLimiter::Status::NEWLY_SUPPRESSED) {
            WriteNotice_(tinyformat::formatString(
                             "Excessive logging detected from %s:%d (%s): >%d bytes logged during the last time "
                             "window of %is. Suppressing logging to disk from this source location until time window "
                             "resets. Console logging unaffected. Last log entry.",
                             SourceFileName(parts.source_loc.file_name()), parts.source_loc.line(),
                             parts.source_loc.function_name(), m_limiter->m_max_bytes,
                             m_limiter->m_reset_window.count()),
                         parts.source_loc);
        }
        // The message that crosses the limit is kept off the file as well, in line with Consume,
        // which counts it as dropped.
        to_file = status == LogRateLimiter::Status::UNSUPPRESSED;
    }
    WriteLine_(line, to_file);
}

void Logger::LogPrintStr(std::string_view str, std::source_location&& source_loc, LogFlags category, Level level,
                         bool should_ratelimit)
{
    LineParts parts{MakeParts(str, std::move(source_loc), category, level)};
    // Formatted before taking the lock; only while buffering is the work thrown away, as
    // early lines are formatted when logging starts.
    std::string line{FormatLine(parts)};

    LOCK(m_cs);
    if (m_buffering) {
        // Computed before the move below, which may empty the strings. The eviction loop subtracts
        // by the same formula; if the two differed, m_cur_buffer_bytes would drift from what the
        // buffer really holds.
        const size_t cost{sizeof(LineParts) + parts.str.size() + parts.threadname.size()};
        m_msgs_before_open.push_back(std::move(parts));
        m_cur_buffer_bytes += cost;
        // Drops the oldest lines first until the total fits. A single line larger than the whole
        // limit evicts everything, itself included, and the empty check then ends the loop.
        while (m_cur_buffer_bytes > m_max_buffer_bytes && !m_msgs_before_open.empty()) {
            const LineParts& oldest{m_msgs_before_open.front()};
            m_cur_buffer_bytes -= sizeof(LineParts) + oldest.str.size() + oldest.threadname.size();
            m_msgs_before_open.pop_front();
            ++m_buffer_lines_discarded;
        }
        return;
    }
    LogPrintStr_(parts, std::move(line), should_ratelimit);
}

// Returns false only when the log file cannot be opened; buffered lines then still go to the
// console and the callbacks. Once buffering has ended, further calls do nothing and return true.
bool Logger::StartLogging()
{
    LOCK(m_cs);
    if (!m_buffering) return true;
    m_buffering = false;

    bool ok{true};
    if (m_print_to_file && !m_fileout) {
        m_fileout = fsbridge::fopen(m_file_path, "a");
        ok = m_fileout != nullptr;
    }

    // Written before the buffered lines because the discarded ones were the oldest, so the notice
    // stands where the gap is.
    if (m_buffer_lines_discarded > 0) {
        LineParts parts{MakeParts(tinyformat::formatString("Early logging buffer overflowed, %d log lines discarded.",
                                                           m_buffer_lines_discarded),
                                  std::source_location::current(), ALL, Level::Info)};
        std::string line{FormatLine(parts)};
        WriteLine_(line, /*to_file=*/true);
    }
    // Buffered lines bypass Consume, so a burst at start-up uses up no location's budget.
    for (const LineParts& parts : m_msgs_before_open) {
        std::string line{FormatLine(parts)};
        WriteLine_(line, /*to_file=*/true);
    }
    m_msgs_before_open.clear();
    m_cur_buffer_bytes = 0;
    m_buffer_lines_discarded = 0;
    return ok;
}

// Drops buffered lines unwritten and removes all outputs. Clearing the list invalidates the
// iterators that PushBackCallback returned, so none of them may be passed to DeleteCallback
// afterwards.
void Logger::StopLogging()
{
    LOCK(m_cs);
    m_buffering = false;
    m_msgs_before_open.clear();
    m_cur_buffer_bytes = 0;
    m_buffer_lines_discarded = 0;
    if (m_fileout) std::fclose(m_fileout);
    m_fileout = nullptr;
    m_print_to_console = false;
    m_print_to_file = false;
    m_print_callbacks.clear();
}

// Cuts an oversized log down to its most recent part. A failure at any step before the rename
// leaves the existing log as it was.
void Logger::ShrinkDebugFile()
{
    // Runs at start-up, before the log is opened; the lock keeps it off a log being written.
    LOCK(m_cs);
    // Replacing a file that is open would leave m_fileout writing to the old one, which no longer
    // has the log's name.
    if (m_fileout) return;
    std::error_code ec;
    const auto size{std::filesystem::file_size(m_file_path, ec)};
    // The log may exceed the kept size by about a tenth before it is cut, so it is not rewritten
    // at every start for a few extra lines. It also guarantees more bytes than the read below asks
    // for.
    if (ec || size <= RECENT_DEBUG_HISTORY_SIZE / 10 * 11) return;

    FILE* file{fsbridge::fopen(m_file_path, "rb")};
    if (!file) return;
    // One byte more than is kept: it tells whether the kept part begins a line.
    std::string tail(RECENT_DEBUG_HISTORY_SIZE + 1, '\0');
    const bool read_ok{std::fseek(file, -static_cast<long>(tail.size()), SEEK_END) == 0 &&
                       std::fread(tail.data(), 1, tail.size(), file) == tail.size()};
    std::fclose(file);
    if (!read_ok) return;
    // Start at a line boundary rather than in the middle of a line.
    if (const auto nl{tail.find('\n')}; nl != std::string::npos) tail.erase(0, nl + 1);

    // Written beside the log and renamed over it, so that a crash leaves one whole file.
    fs::path tmp_path{m_file_path};
    tmp_path += ".shrink";
    FILE* out{fsbridge::fopen(tmp_path, "wb")};
    if (!out) return;
    bool write_ok{std::fwrite(tail.data(), 1, tail.size(), out) == tail.size()};
    // Each call stands to the left of `&&`, so it runs even after an earlier failure; in
    // particular, the file is closed in every case.
    write_ok = std::fflush(out) == 0 && write_ok;
    // The data must reach the disk before the rename; otherwise a power loss could leave the log's
    // name on a file with missing contents.
    write_ok = fdatasync(fileno(out)) == 0 && write_ok;
    write_ok = std::fclose(out) == 0 && write_ok;
    if (write_ok) std::filesystem::rename(tmp_path, m_file_path, ec);
    if (!write_ok || ec) std::filesystem::remove(tmp_path, ec);
}

// The iterator is the handle for DeleteCallback. In a std::list it stays valid while other
// callbacks are added or removed.
std::list<Logger::Callback>::iterator Logger::PushBackCallback(Callback fun)
{
    LOCK(m_cs);
    m_print_callbacks.push_back(std::move(fun));
    return std::prev(m_print_callbacks.end());
}

void Logger::DeleteCallback(std::list<Callback>::iterator it)
{
    LOCK(m_cs);
    m_print_callbacks.erase(it);
}

size_t Logger::NumCallbacks() const
{
    LOCK(m_cs);
    return m_print_callbacks.size();
}

// A null limiter turns rate limiting off. If the logger held the last reference to the previous
// limiter, that one is destroyed here and its scheduled task finds nothing to reset.
void Logger::SetRateLimiting(std::shared_ptr<LogRateLimiter> limiter)
{
    LOCK(m_cs);
    m_limiter = std::move(limiter);
}

// Accepts whatever GetLogCategory does, so an empty string, "1" or "all" enables every category.
// Unknown names change nothing.
bool Logger::EnableCategory(std::string_view str)
{
    LogFlags flag;
    if (!GetLogCategory(flag, str)) return false;
    EnableCategory(flag);
    return true;
}

bool Logger::DisableCategory(std::string_view str)
{
    LogFlags flag;
    if (!GetLogCategory(flag, str)) return false;
    DisableCategory(flag);
    return true;
}

// Info and above pass without taking the lock. Below that, the category must be enabled and the
// level must reach the category's own threshold or, without one, the global one. With a global
// level of Debug and net set to Trace, a Trace line passes for net but not for other categories
// that have no threshold of their own.
bool Logger::IsCategoryLevelEnabled(LogFlags category, Level level) const
{
    if (level >= Level::Info) return true;
    if (!IsCategoryEnabled(category)) return false;
    LOCK(m_cs);
    const auto it{m_category_log_levels.find(category)};
    return level >= (it == m_category_log_levels.end() ? m_log_level.load() : it->second);
}

bool Logger::SetLogLevel(std::string_view level)
{
    const auto parsed{SettableLevelFromStr(level)};
    if (!parsed) return false;
    SetLogLevel(*parsed);
    return true;
}

void Logger::SetCategoryLogLevel(LogFlags category, Level level)
{
    LOCK(m_cs);
    m_category_log_levels[category] = level;
}

// ALL is refused, and with it an empty category, because thresholds are looked up by exact flag:
// an entry for ALL would not act as a default for the others. SetLogLevel sets that default. Both
// texts are checked before anything changes.
bool Logger::SetCategoryLogLevel(std::string_view category, std::string_view level)
{
    LogFlags flag;
    if (!GetLogCategory(flag, category) || flag == ALL) return false;
    const auto parsed{SettableLevelFromStr(level)};
    if (!parsed) return false;
    SetCategoryLogLevel(flag, *parsed);
    return true;
}

std::vector<LogCategoryState> Logger::CategoryList() const
{
    // One reading of the mask serves the whole list, so the states belong to the same moment even
    // if another thread switches categories meanwhile.
    const uint64_t mask{GetCategoryMask()};
    std::vector<LogCategoryState> ret;
    ret.reserve(LOG_CATEGORIES.size());
    for (const auto& c : LOG_CATEGORIES) ret.push_back({std::string{c.name}, (mask & c.flag) != 0});
    return ret;
}

std::string Logger::CategoryNamesText() const
{
    std::string ret;
    for (const auto& c : LOG_CATEGORIES) {
        if (!ret.empty()) ret += ", ";
        ret += c.name;
    }
    return ret;
}

std::string Logger::LogLevelsString()
{
    std::string ret;
    for (const Level level : SETTABLE_LEVELS) {
        if (!ret.empty()) ret += ", ";
        ret += LevelToStr(level);
    }
    return ret;
}

} // namespace VXLog

// On failure `flag` is left untouched, so callers must check the result before using it. Names
// match exactly, and "none" is not accepted.
bool GetLogCategory(VXLog::LogFlags& flag, std::string_view str)
{
    if (str.empty() || str == "1" || str == "all") {
        flag = VXLog::ALL;
        return true;
    }
    for (const auto& c : LOG_CATEGORIES) {
        if (c.name == str) {
            flag = c.flag;
            return true;
        }
    }
    return false;
}
