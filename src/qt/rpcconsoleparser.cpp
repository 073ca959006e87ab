// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/rpcconsoleparser.h>

#include <interfaces/node.h>
#include <rpc/client.h>
#include <rpc/univalue_helpers.h>
#include <support/allocators/secure.h>
#include <support/cleanse.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <QByteArray>
#include <QUrl>

#include <univalue.h>

#include <array>
#include <string_view>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {
// Turns one console line into node calls by feeding it, character by character, through a state
// machine. Run appends a line feed and hands each character to Step, which gathers texts in
// m_token and pushes them on m_stack, one level for each open call with the command name first. A
// closing parenthesis or line feed completes the top level; the next character either opens a
// result key or lets AfterCall pop the level and push the result into the enclosing one as an
// argument. Alongside, Push and Close record which parts of the line the filtered copy must mask.
enum class ConsoleParseState {
    SKIP_SPACES,
    SKIP_SPACES_AFTER_COMMA,
    SKIP_SPACES_IN_CALL,
    IN_ARGUMENT,
    IN_SINGLE_QUOTES,
    IN_DOUBLE_QUOTES,
    ESCAPE_OUTSIDE,
    ESCAPE_IN_DOUBLE_QUOTES,
    CALL_DONE,
    IN_RESULT_KEY,
};

// Commands whose arguments can carry pass phrases, private keys, private descriptors or seeds.
const std::array<QString, 17> HISTORY_FILTER_COMMANDS{
    QStringLiteral("createwallet"),
    QStringLiteral("createwalletdescriptor"),
    QStringLiteral("migratewallet"),
    QStringLiteral("importprivkey"),
    QStringLiteral("importmulti"),
    QStringLiteral("sethdseed"),
    QStringLiteral("signmessagewithprivkey"),
    QStringLiteral("signrawtransactionwithkey"),
    QStringLiteral("sweepprivkeys"),
    QStringLiteral("walletpassphrase"),
    QStringLiteral("walletpassphrasechange"),
    QStringLiteral("encryptwallet"),
    QStringLiteral("importdescriptors"),
    QStringLiteral("descriptorprocesspsbt"),
    QStringLiteral("utxoupdatepsbt"),
    QStringLiteral("getdescriptorinfo"),
    QStringLiteral("deriveaddresses"),
};

const std::string FILTER_MARK{"(\xE2\x80\xA6)"};

// The parse's texts are pieces of a line that may hold a passphrase or a key.
void Wipe(std::string& text) { WipeConsoleText(text); }

// A string is returned without JSON quotes, so that the hash from getblockhash(0) can serve as it
// stands as an argument of the enclosing call; other values become JSON text indented by two.
std::string ResultText(const UniValue& value)
{
    if (value.isStr()) return value.get_str();
    return value.write(2);
}

/** The state of one parse, shared by its steps. */
class LineParser
{
public:
    // node may be null only when execute is false; Run asserts this. An object serves one Run,
    // since the stack, ranges and state are not reset.
    LineParser(interfaces::Node* node, bool execute, std::string wallet_endpoint)
        : m_node(node), m_execute(execute), m_endpoint(std::move(wallet_endpoint)) {}
    ~LineParser()
    {
        Wipe(m_token);
        Wipe(m_result_out);
        while (!m_stack.empty()) PopLevel();
    }
    LineParser(const LineParser&) = delete;
    LineParser& operator=(const LineParser&) = delete;

    bool Run(std::string& result, std::string_view line, std::string* filtered);

private:
    interfaces::Node* m_node;
    const bool m_execute;
    const std::string m_endpoint;

    ConsoleParseState m_state{ConsoleParseState::SKIP_SPACES};
    size_t m_pos{0};
    std::string m_token;
    // A level's texts are moved when it grows: kept in storage that is wiped when it is given back,
    // a short text (held inside the string itself) leaves no copy behind.
    using Level = std::vector<std::string, secure_allocator<std::string>>;
    // Starts with one empty level, which is what the plain form without parentheses fills. Once
    // the outermost call is closed the stack is empty.
    std::vector<Level> m_stack{Level{}};
    UniValue m_last_result;
    // 0 outside a filtered command, 1 in its own level, one more for each call nested in it; the
    // masked range ends when it falls back to 0.
    unsigned int m_sensitive_depth{0};
    size_t m_filter_start{0};
    std::vector<std::pair<size_t, size_t>> m_filter_ranges;

    void Push(const std::string& text)
    {
        if (m_stack.empty()) m_stack.emplace_back();
        if (m_stack.back().empty() && m_sensitive_depth == 0 && IsHistoryFilteredCommand(text)) {
            m_sensitive_depth = 1;
            // m_pos is at the delimiter after the name: in "walletpassphrase secret 60" that is
            // 16, so the name stays readable and the rest is masked.
            m_filter_start = m_pos;
        }
        m_stack.back().push_back(text);
    }

    void Close()
    {
        if (m_sensitive_depth > 0 && --m_sensitive_depth == 0) {
            Assert(m_filter_start != 0);
            // From AfterCall, m_pos is the character after the call and its keys, so for
            // "importprivkey(key)" the range is 13 to 18 and takes in both parentheses.
            m_filter_ranges.emplace_back(m_filter_start, m_pos);
            m_filter_start = 0;
        }
        PopLevel();
    }

    void PopLevel()
    {
        for (std::string& text : m_stack.back()) Wipe(text);
        m_stack.pop_back();
    }

    //! Clears the token, wiping what it held.
    void ClearToken() { Wipe(m_token); }

    void Call(const Level& level)
    {
        // ")" or "()" or a line of commas completes a call without a name.
        if (level.empty()) throw std::runtime_error("Invalid Syntax: missing command name");
        // A destructor does the wiping so that it also happens when the conversion or the node
        // throws.
        struct Copies {
            std::vector<std::string> args;
            UniValue params;
            ~Copies()
            {
                for (std::string& arg : args) Wipe(arg);
                uv::WipeTexts(params);
            }
        } copies{{level.begin() + 1, level.end()}, {}};
        copies.params = ConvertRpcArgs(level.front(), copies.args);
        m_last_result = m_node->executeRpc(level.front(), copies.params, m_endpoint);
    }

    void ApplyResultKey(const std::string& key)
    {
        if (m_last_result.isArray()) {
            // [0] on an array picks the first element; a key that is no unsigned integer throws,
            // while an index past the end gives null.
            const auto index{ParseIntegral<uint64_t>(key)};
            if (!index) throw std::runtime_error("Invalid result query");
            m_last_result = *index < m_last_result.size() ? m_last_result[static_cast<size_t>(*index)] : UniValue{};
        } else if (m_last_result.isObject()) {
            m_last_result = find_value(m_last_result, key);
        } else {
            throw std::runtime_error("Invalid result query");
        }
    }

    void AfterCall()
    {
        Close();
        // Into the token's own buffer, which a piece of the line may have held.
        Wipe(m_token);
        m_token.append(ResultText(m_last_result));
        if (!m_token.empty()) {
            if (!m_stack.empty()) {
                Push(m_token);
            } else {
                m_result_out = m_token;
                m_result_set = true;
            }
        }
        ClearToken();
        m_state = ConsoleParseState::SKIP_SPACES;
    }

    void Step(char ch);

    std::string m_result_out;
    bool m_result_set{false};
};

void LineParser::Step(char ch)
{
    using S = ConsoleParseState;
    switch (m_state) {
    case S::SKIP_SPACES:
    case S::SKIP_SPACES_AFTER_COMMA:
    case S::SKIP_SPACES_IN_CALL:
    case S::IN_ARGUMENT:
        if (ch == '"') {
            m_state = S::IN_DOUBLE_QUOTES;
        } else if (ch == '\'') {
            m_state = S::IN_SINGLE_QUOTES;
        } else if (ch == '\\') {
            m_state = S::ESCAPE_OUTSIDE;
        } else if (ch == '(' || ch == ')' || ch == '\n') {
            // A comma must be followed by an argument: "getblockhash 0," fails here at the line
            // feed.
            if (m_state == S::SKIP_SPACES_AFTER_COMMA) throw std::runtime_error("Invalid Syntax");
            if (m_state == S::IN_ARGUMENT) {
                // With a name already in the level, a token before "(" names a nested call and
                // gets its own level; in "getblock(getblockhash(0) 1)" getblock goes into the
                // first level and getblockhash opens the second.
                if (ch == '(' && !m_stack.empty() && !m_stack.back().empty()) {
                    if (m_sensitive_depth > 0) ++m_sensitive_depth;
                    m_stack.emplace_back();
                }
                if (m_stack.empty()) throw std::runtime_error("Invalid Syntax");
                Push(m_token);
                ClearToken();
                m_state = S::SKIP_SPACES_IN_CALL;
            }
            if ((ch == ')' || ch == '\n') && !m_stack.empty()) {
                if (m_execute) Call(m_stack.back());
                m_state = S::CALL_DONE;
                ClearToken();
            }
        } else if (ch == ' ' || ch == '\t' || ch == ',') {
            if (m_state == S::SKIP_SPACES_AFTER_COMMA && m_token.empty() && ch == ',') {
                throw std::runtime_error("Invalid Syntax");
            }
            const bool after_token{m_state == S::SKIP_SPACES_IN_CALL || m_state == S::IN_ARGUMENT};
            if (m_state == S::IN_ARGUMENT) {
                Push(m_token);
                ClearToken();
            }
            // Only a comma directly after an argument or an opening parenthesis demands an
            // argument; a comma after a space is a plain separator.
            m_state = after_token && ch == ',' ? S::SKIP_SPACES_AFTER_COMMA : S::SKIP_SPACES;
        } else {
            m_token.push_back(ch);
            m_state = S::IN_ARGUMENT;
        }
        break;
    case S::IN_SINGLE_QUOTES:
        if (ch == '\'') {
            // Back to IN_ARGUMENT, not to skipping spaces: '' then counts as an empty argument,
            // and text right after the quote joins the same one.
            m_state = S::IN_ARGUMENT;
        } else {
            m_token.push_back(ch);
        }
        break;
    case S::IN_DOUBLE_QUOTES:
        if (ch == '"') {
            m_state = S::IN_ARGUMENT;
        } else if (ch == '\\') {
            m_state = S::ESCAPE_IN_DOUBLE_QUOTES;
        } else {
            m_token.push_back(ch);
        }
        break;
    case S::ESCAPE_OUTSIDE:
        m_token.push_back(ch);
        m_state = S::IN_ARGUMENT;
        break;
    case S::ESCAPE_IN_DOUBLE_QUOTES:
        if (ch != '"' && ch != '\\') m_token.push_back('\\');
        m_token.push_back(ch);
        m_state = S::IN_DOUBLE_QUOTES;
        break;
    case S::CALL_DONE:
    case S::IN_RESULT_KEY:
        if (ch == '[') {
            ClearToken();
            m_state = S::IN_RESULT_KEY;
        } else if (m_state == S::IN_RESULT_KEY) {
            if (ch == ']') {
                if (!m_token.empty() && m_execute) ApplyResultKey(m_token);
                m_state = S::CALL_DONE;
            } else {
                m_token.push_back(ch);
            }
        } else {
            AfterCall();
            // The character belongs to what follows the call. AfterCall has set SKIP_SPACES, so
            // this recursion goes one deep; in "f(g(1))" the last ")" first hands g's result to f,
            // then completes f.
            Step(ch);
        }
        break;
    }
}

bool LineParser::Run(std::string& result, std::string_view line, std::string* filtered)
{
    Assert(!m_execute || m_node, "node");
    struct Terminated {
        std::string text;
        ~Terminated() { Wipe(text); }
    } copy;
    std::string& terminated{copy.text};
    // Room for the line feed and for tokens as long as the line: no piece of the line is left in a
    // buffer given up while the token grows.
    terminated.reserve(line.size() + 1);
    m_token.reserve(line.size() + 1);
    terminated.assign(line);
    if (terminated.empty() || terminated.back() != '\n') terminated.push_back('\n');

    for (m_pos = 0; m_pos < terminated.size(); ++m_pos) {
        Step(terminated[m_pos]);
        if (m_result_set) {
            result = std::move(m_result_out);
            m_result_out.clear();
            m_result_set = false;
        }
    }

    if (filtered) {
        m_pos = terminated.size();
        // AfterCall runs on the character after a call; a call ended by the last line feed has
        // none, so its range is closed here.
        if (m_state == ConsoleParseState::CALL_DONE) {
            Assert(!m_stack.empty(), "!stack.empty()");
            Close();
        }
        // A region still open at the end (a trailing backslash, an unclosed quote or call) holds
        // the rest of the line: it is masked too, so no secret of an unfinished line is kept.
        if (m_sensitive_depth > 0) {
            m_filter_ranges.emplace_back(m_filter_start, m_pos);
            m_sensitive_depth = 0;
        }
        // Reserved at once: a growing copy would give up a buffer holding the whole line. What the
        // masks shorten is left past the copy's end, for its holder to wipe.
        Wipe(*filtered);
        filtered->reserve(line.size() + FILTER_MARK.size() * m_filter_ranges.size());
        filtered->assign(line);
        // Last range first, so the offsets of the earlier ones stay valid when a replacement
        // changes the length.
        for (auto it = m_filter_ranges.rbegin(); it != m_filter_ranges.rend(); ++it) {
            const size_t start{std::min(it->first, filtered->size())};
            // Offsets count the added line feed: for the 26 characters of "walletpassphrase secret
            // 60" the range ends at 27 and is cut to 26.
            const size_t end{std::min(it->second, filtered->size())};
            filtered->replace(start, end - start, FILTER_MARK);
        }
    }

    switch (m_state) {
    case ConsoleParseState::CALL_DONE:
        result = ResultText(m_last_result);
        return true;
    case ConsoleParseState::SKIP_SPACES:
    case ConsoleParseState::IN_ARGUMENT:
        return true;
    default:
        return false;
    }
}
} // namespace

void WipeConsoleText(std::string& text)
{
    WipeMemory(text.data(), text.capacity());
    // clear() keeps the buffer, so the room Run reserves for the token lasts from one token to the
    // next.
    text.clear();
}

bool IsHistoryFilteredCommand(const std::string& name)
{
    const QString text{QString::fromStdString(name)};
    for (const QString& command : HISTORY_FILTER_COMMANDS) {
        if (text.compare(command, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

std::string WalletEndpoint(const QString& wallet_name)
{
    // A slash in the name is encoded too: "a/b" gives "/wallet/a%2Fb". An empty name gives
    // "/wallet/", which is not the empty endpoint.
    return "/wallet/" + QUrl::toPercentEncoding(wallet_name).toStdString();
}

bool ParseConsoleCommandLine(interfaces::Node* node, std::string& result, std::string_view line, bool execute,
                             std::string* filtered, const std::string& wallet_endpoint)
{
    // The parser is a temporary, so its destructor wipes its texts before this function returns or
    // throws.
    return LineParser{node, execute, wallet_endpoint}.Run(result, line, filtered);
}
