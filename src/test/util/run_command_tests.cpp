// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/fs.h>
#include <util/fs_helpers.h>
#include <util/run_command.h>
#include <util/subprocess.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

/** Expects the call to throw std::runtime_error (or a subclass) whose text starts with prefix. */
void ExpectErrorStartingWith(const std::function<void()>& fn, const std::string& prefix)
{
    // Other exception types are not caught here and pass on to the caller.
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << prefix;
    } catch (const std::runtime_error& e) {
        // substr clamps the length, so a message shorter than the prefix compares unequal instead
        // of throwing.
        EXPECT_EQ(std::string(e.what()).substr(0, prefix.size()), prefix) << e.what();
    }
}

/** Everything a started program writes to its standard output. */
std::string ReadAll(int fd)
{
    // Blocks until every holder of the pipe's write end has closed it. A read error ends the loop
    // as end of file does, and the text gathered so far is returned.
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Ends in a space so that a test can append its script as one single-quoted argument.
const std::string PY = "python3 -c ";

} // namespace

TEST(SplitCommandLineTest, Table)
{
    using V = std::vector<std::string>;
    const std::vector<std::pair<std::string, V>> cases{
        {"", {}},
        {" \t \n", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb \r\n c ", {"prog", "a", "b", "c"}},
        {"signer --stdin --fingerprint 00000000 --chain test", {"signer", "--stdin", "--fingerprint", "00000000", "--chain", "test"}},
        {"'a b' c", {"a b", "c"}},
        {"'a \"b\" \\c'", {"a \"b\" \\c"}},
        {"\"a 'b' \\\"c\\\" \\\\ \\n\"", {"a 'b' \"c\" \\ \\n"}},
        {"a\\ b \\'c", {"a b", "'c"}},
        {"x'y'\"z\"w", {"xyzw"}},
        {"'' \"\" a", {"", "", "a"}},
        {"/path/to/my signer", {"/path/to/my", "signer"}},
        {"'/path/to/my signer' enumerate", {"/path/to/my signer", "enumerate"}},
        {"--opt='{\"k\": 1}'", {"--opt={\"k\": 1}"}},
        {"a|b;c>d $HOME *", {"a|b;c>d", "$HOME", "*"}},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(subprocess::SplitCommandLine(line), expected) << line;
    }
    // Unfinished input is rejected rather than guessed at: a quote left open or a backslash with
    // nothing after it. In "a\" the last quote is escaped, so the opening one is still unclosed.
    for (const std::string bad : {"'abc", "a 'b", "\"abc", "\"a\\\"", "abc\\"}) {
        EXPECT_THROW(subprocess::SplitCommandLine(bad), std::runtime_error) << bad;
    }
}

TEST(RunCommandTest, EmptyCommandStartsNothing)
{
    // An empty string gives a null value with or without input, but a string of blanks is an
    // error, because it splits into no words.
    EXPECT_TRUE(RunCommandParseJSON("").isNull());
    EXPECT_TRUE(RunCommandParseJSON("", "input").isNull());
    ExpectErrorStartingWith([] { RunCommandParseJSON("   "); }, "RunCommandParseJSON error: no program");
}

TEST(RunCommandTest, JsonAnswers)
{
    const UniValue obj = RunCommandParseJSON("/bin/echo '{\"success\": true}'");
    ASSERT_TRUE(obj.isObject());
    EXPECT_TRUE(obj["success"].get_bool());

    // Searched in PATH; only the first line counts.
    const UniValue arr = RunCommandParseJSON("printf '[1, \"two\"]\\nnot json\\n'");
    // The single quotes keep \n as two characters and printf itself turns them into line feeds, so
    // "not json" really lands on a second line.
    ASSERT_TRUE(arr.isArray());
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0].get_int(), 1);
    EXPECT_EQ(arr[1].get_str(), "two");

    // Standard input is passed as it is, without a line feed added.
    const UniValue echoed = RunCommandParseJSON("/bin/cat", "{\"fingerprint\": \"00000000\"}");
    EXPECT_EQ(echoed["fingerprint"].get_str(), "00000000");
    const UniValue length = RunCommandParseJSON(PY + "'import sys; print(len(sys.stdin.buffer.read()))'", "signtx cHNidP8=");
    // signtx is 6 characters, the space 1 and cHNidP8= 8, which makes 15; an added line feed would
    // make it 16.
    EXPECT_EQ(length.get_int(), 15);
}

TEST(RunCommandTest, Failures)
{
    ExpectErrorStartingWith([] { RunCommandParseJSON("/bin/echo not-json"); }, "Unable to parse JSON: not-json");
    // Without arguments echo prints one empty line, which counts as an answer that fails to parse,
    // not as a null result.
    ExpectErrorStartingWith([] { RunCommandParseJSON("/bin/echo"); }, "Unable to parse JSON: ");

    const std::string failing = PY + "'import sys; sys.stderr.write(\"device not found\\nmore\\n\"); sys.exit(3)'";
    try {
        RunCommandParseJSON(failing);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The whole text is compared: the command line as given, the exit status and the first
        // line of standard error with its line feed. The second line, "more", must not appear.
        EXPECT_EQ(std::string(e.what()), "RunCommandParseJSON error: process(" + failing + ") returned 3: device not found\n");
    }
    try {
        RunCommandParseJSON("/bin/false");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // With nothing on standard error the text still ends in a line feed.
        EXPECT_EQ(std::string(e.what()), "RunCommandParseJSON error: process(/bin/false) returned 1: \n");
    }

    // A program that cannot be started.
    EXPECT_THROW(RunCommandParseJSON("/nonexistent/signer enumerate"), subprocess::OSError);
    // Failures before the program runs keep their own text, without the RunCommandParseJSON
    // prefix. The number in brackets is errno, 2 for ENOENT.
    ExpectErrorStartingWith([] { RunCommandParseJSON("/nonexistent/signer"); }, "posix_spawnp: No such file or directory (2)");
    ExpectErrorStartingWith([] { RunCommandParseJSON("'unclosed"); }, "Unclosed single quote");
}

TEST(RunCommandTest, LargeOutputDoesNotStall)
{
    // Pipes hold far less than this; both streams must be drained while the program runs.
    const std::string noisy = PY +
        "'import sys; sys.stderr.write(\"x\" * (4 << 20)); sys.stderr.flush(); "
        "print(\"{\\\"ok\\\": true}\"); print(\"y\" * (4 << 20))'";
    // The program writes 4 MiB to standard error before it answers. A reader that watched only
    // standard output would wait for the answer while the program waited for room in the other
    // pipe.
    EXPECT_TRUE(RunCommandParseJSON(noisy)["ok"].get_bool());

    // Much input for a program that reads it all before answering.
    const std::string input(3 << 20, 'i');
    // The program answers with the number of bytes it received, so 3145728 shows that the input
    // arrived in full and was then closed.
    const UniValue n = RunCommandParseJSON(PY + "'import sys; print(len(sys.stdin.buffer.read()))'", input);
    EXPECT_EQ(n.get_int(), 3 << 20);

    // Much input for a program that reads none of it and ends: no stall, no SIGPIPE.
    EXPECT_TRUE(RunCommandParseJSON("/bin/echo '{}'", input).isObject());

    // A failing program's error text keeps only its first line, however long the output.
    const std::string loud_failure = PY + "'import sys; sys.stderr.write(\"e\" * (2 << 20)); sys.exit(1)'";
    try {
        RunCommandParseJSON(loud_failure);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The error output has no line feed, so its first line alone is 2097152 bytes. The bound
        // shows that a single long line is cut as well.
        EXPECT_LT(std::string(e.what()).size(), 100000u);
    }
}

TEST(RunCommandTest, HungProgramIsStopped)
{
    const auto start = std::chrono::steady_clock::now();
    ExpectErrorStartingWith([] { RunCommandParseJSON("/bin/sleep 30", "", std::chrono::milliseconds{300}); },
                            "RunCommandParseJSON error: process(/bin/sleep 30) did not finish within 300 ms");
    // Closing its output does not make a program finished.
    ExpectErrorStartingWith([] { RunCommandParseJSON("/bin/sh -c 'exec >&- 2>&-; sleep 30'", "", std::chrono::milliseconds{300}); },
                            "RunCommandParseJSON error: process(/bin/sh -c 'exec >&- 2>&-; sleep 30') did not finish within 300 ms");
    // Covers both runs, which have 300 ms each. Waiting for even one of the sleeps to end would
    // take 30 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{10});
}

TEST(RunCommandTest, ProgramEndedWhileChildHoldsPipes)
{
    // The program answers and ends; what it left running still holds standard output.
    const auto start = std::chrono::steady_clock::now();
    const UniValue v = RunCommandParseJSON("/bin/sh -c '(sleep 30 &) ; echo 7'", "", std::chrono::seconds{20});
    EXPECT_EQ(v.get_int(), 7);
    // The background sleep inherits standard output, so waiting for end of file would last until
    // the 20 second limit. Staying under 15 seconds shows that the end of the program itself was
    // enough.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds{15});
}

TEST(SubprocessTest, StatusAndKill)
{
    subprocess::Popen sleeper({"/bin/sleep", "30"});
    EXPECT_GT(sleeper.pid(), 0);
    // Poll does not wait; -1 means the program is still running.
    EXPECT_EQ(sleeper.Poll(), -1);
    // Wait takes a point in time, not a duration, and also gives -1 when that passes first.
    EXPECT_EQ(sleeper.Wait(std::chrono::steady_clock::now() + std::chrono::milliseconds{50}), -1);
    EXPECT_TRUE(sleeper.Kill());
    // Death by a signal is reported as 128 plus its number, so SIGKILL, number 9, gives 137.
    EXPECT_EQ(sleeper.Wait(), 128 + SIGKILL);
    // The status is remembered after the program has been waited for, and Kill on an ended program
    // still reports success.
    EXPECT_EQ(sleeper.Poll(), 128 + SIGKILL);
    EXPECT_TRUE(sleeper.Kill());

    subprocess::Popen exits({"/bin/sh", "-c", "exit 42"});
    EXPECT_EQ(exits.Wait(), 42);

    EXPECT_THROW(subprocess::Popen({}), std::invalid_argument);
    try {
        subprocess::Popen missing({"no-such-program-here"});
        ADD_FAILURE() << "started";
    } catch (const subprocess::OSError& e) {
        // A failed start is reported by the constructor, with errno in the exception, so no object
        // exists to wait for.
        EXPECT_EQ(e.error_code(), ENOENT);
    }
}

TEST(SubprocessTest, KillEndsTheWholeGroup)
{
    // The closing wait keeps the shell alive beside its two sleeps, so the group has three
    // members.
    subprocess::Popen leader({"/bin/sh", "-c", "sleep 30 & sleep 30 & wait"}, subprocess::Stdio::Pipe,
                             subprocess::Group::Own);
    // A process group is numbered by the pid of its leader, so this value also finds the children.
    const pid_t group = leader.pid();
    // Wait until the shell has started its two children.
    // Processes of the group that have not ended (zombies left out), from /proc/<pid>/stat.
    const auto members = [&] {
        int count = 0;
        std::error_code ec;
        // With ec, a /proc that cannot be opened gives a count of zero instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            std::ifstream stat{entry.path() / "stat"};
            std::string text;
            // Skips entries that are not processes, and processes that ended after the directory
            // was listed.
            if (!std::getline(stat, text)) continue;
            // The program name stands in parentheses and may itself hold spaces or a ')', so
            // parsing resumes after the last one. For "12 (a) b) S 1 12" the fields left are state
            // S, parent 1 and group 12.
            const size_t close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields{text.substr(close + 1)};
            char state;
            long ppid, pgrp;
            if (fields >> state >> ppid >> pgrp && pgrp == group && state != 'Z') ++count;
        }
        return count;
    };
    // One deadline serves both waiting loops, so the two together are bounded by about ten
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (members() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    ASSERT_EQ(members(), 3);
    EXPECT_TRUE(leader.Kill());
    EXPECT_EQ(leader.Wait(), 128 + SIGKILL);
    // Wait covers only the shell. The sleeps are not children of this process, so their end has to
    // be observed by polling.
    while (members() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_EQ(members(), 0);
}

TEST(SubprocessTest, CleanEnvironmentForTheProgram)
{
    // Open files of this process, ignored and blocked signals are not handed down.
    const int leaked = open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    // Ignored signals and the signal mask survive exec, so a started program would inherit both
    // changes unless they are reset for it. They must be in place before the first Popen below.
    sigaction(SIGPIPE, &ign, &old);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    subprocess::Popen fds({"/bin/ls", "/proc/self/fd"});
    // Read to the end before waiting, so that the program cannot block on a full pipe.
    const std::string listing = ReadAll(fds.output_fd());
    EXPECT_EQ(fds.Wait(), 0);
    std::set<std::string> entries;
    for (size_t pos = 0; pos < listing.size();) {
        const size_t eol = listing.find('\n', pos);
        // For a last line without a line feed eol is npos; substr clamps the huge length to the
        // end of the text, and the next step ends the loop.
        entries.insert(listing.substr(pos, eol - pos));
        pos = eol == std::string::npos ? listing.size() : eol + 1;
    }
    // The three standard streams, and the directory ls itself reads.
    EXPECT_EQ(entries, (std::set<std::string>{"0", "1", "2", "3"})) << listing;

    // /proc/self is grep's own entry, so the masks shown are those the started program received.
    subprocess::Popen status({"/bin/grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"});
    const std::string masks = ReadAll(status.output_fd());
    EXPECT_EQ(status.Wait(), 0);
    // Bit n - 1 stands for signal n; the C library keeps its own real-time signals above 31.
    const auto standard_signals = [&](const std::string& field) {
        const size_t at = masks.find(field + ":\t");
        // A missing field gives all ones, so the checks below fail instead of passing by accident.
        if (at == std::string::npos) return ~0ULL;
        // Skips the colon and tab, then reads 16 hexadecimal digits. The mask keeps signals 1 to
        // 31; an ignored SIGPIPE, number 13, would show as bit 12, 0x1000.
        return std::stoull(masks.substr(at + field.size() + 2, 16), nullptr, 16) & 0x7fffffffULL;
    };
    EXPECT_EQ(standard_signals("SigBlk"), 0u) << masks;
    EXPECT_EQ(standard_signals("SigIgn"), 0u) << masks;

    // The mask and the SIGPIPE setting would otherwise carry over into later tests.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGPIPE, &old, nullptr);
    close(leaked);
}

TEST(RunCommandTest, ShellCommands)
{
    ScratchDir dir;
    LogCapture log;
    const fs::path out = dir / "notified";
    // Needs a shell both for the arithmetic and for the redirection. The single quotes keep a path
    // with spaces in one piece.
    runCommand("echo \"$((6 * 7))\" > '" + PathToUtf8String(out) + "'");
    // Read at once, which relies on runCommand returning only after the command has ended.
    auto [ok, content] = ReadBinaryFile(out);
    EXPECT_TRUE(ok);
    EXPECT_EQ(content, "42\n");
    EXPECT_FALSE(log.Contains("runCommand error"));

    runCommand("exit 3");
    // The log gives the exit status 3, not the raw value from system(), which is 768 on Linux.
    EXPECT_TRUE(log.Contains("runCommand error: system(exit 3) returned 3"));
    runCommand("");
    // One line in total: neither the successful command nor the empty one logs anything.
    EXPECT_EQ(log.Lines().size(), 1u);
}
