// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <external_signer.h>

#include <psbt.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/script.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <test/lib/scratch_dir.h>
#include <test/script/vector_util.h>
#include <util/strencodings.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>


namespace {

// Runs ExternalSigner against a real child process: a Python program that the fixture writes to a
// scratch directory. A test leaves answer.txt there, or the marker files "hang" and "fail", calls
// ExternalSigner, and then reads args.json and stdin.txt to see what the program was given. These
// files stay until the test ends, so an answer or marker also applies to later calls, and the
// records are those of the latest run. The signing tests mark inputs of a small transaction with
// key origins and compare PSBTs as base64 text.
const std::string G_COMPRESSED = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

KeyOrigin Origin(const std::string& fingerprint_hex)
{
    KeyOrigin origin;
    // Eight hex digits give the four bytes of a fingerprint; longer text would run past the array.
    const auto fp = HexBytes(fingerprint_hex);
    std::copy(fp.begin(), fp.end(), origin.master_fingerprint.begin());
    // The path is 84h/1h/0h/0/5, as bit 31 marks a hardened step and 0x54 is 84. It is the same
    // for all origins here, so only the fingerprint tells them apart.
    origin.path = {0x80000054, 0x80000001, 0x80000000, 0, 5};
    return origin;
}

/** Two inputs, one output, no origins yet. */
PartiallySignedTransaction TwoInputPsbt(CAmount amount = 50000)
{
    CMutableTransaction tx;
    Txid prev = Txid::FromUint256(HexBlob<uint256>("1111111111111111111111111111111111111111111111111111111111111111"));
    // Both inputs spend outputs of the same made-up transaction and differ only in the output
    // index.
    tx.vin.emplace_back(prev, 0);
    tx.vin.emplace_back(prev, 1);
    CScript script;
    script << OP_1;
    // Dropping the two header digits leaves the 32-byte x, so the script is OP_1 with a 32-byte
    // push, the form of a taproot output.
    script.PushData(HexBytes(G_COMPRESSED.substr(2)));
    tx.vout.emplace_back(amount, script);
    return PartiallySignedTransaction{tx};
}

std::string Base64Of(const PartiallySignedTransaction& psbt)
{
    DataStream stream;
    psbt.Serialize(stream);
    return Base64Encode(std::span{reinterpret_cast<const unsigned char*>(stream.data()), stream.size()});
}

/**
 * A stand-in for a signer program: a Python script in a directory of its own that records its
 * arguments and its standard input, then prints the answer the test left in answer.txt. When a
 * file "hang" exists it sleeps instead of answering; when "fail" exists it writes that file's text
 * to standard error and exits with code 3.
 */
const char* const FAKE_SIGNER = R"PY(import json, os, sys, time
d = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(d, "args.json"), "w") as f:
    json.dump(sys.argv[1:], f)
with open(os.path.join(d, "stdin.txt"), "w") as f:
    f.write(sys.stdin.read() if "--stdin" in sys.argv else "")
if os.path.exists(os.path.join(d, "hang")):
    time.sleep(60)
if os.path.exists(os.path.join(d, "fail")):
    sys.stderr.write(open(os.path.join(d, "fail")).read() + "\n")
    sys.exit(3)
sys.stdout.write(open(os.path.join(d, "answer.txt")).read() + "\n")
)PY";

// Each test gets a fixture of its own and with it a separate scratch directory, so no answer or
// marker file passes from one test to another.
class ExternalSignerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program looks for its files next to itself, so it has to be in the same directory as
        // the answers.
        Write("signer.py", FAKE_SIGNER);
        // This is the start of a command line, not a path: ExternalSigner puts its arguments after
        // it. The single quotes keep a path with spaces in one piece.
        m_command = "python3 '" + (m_dir / "signer.py").string() + "'";
    }

    void Write(const std::string& name, const std::string& text) const
    {
        // Truncation replaces an earlier answer in full. The stream closes when the function
        // returns, so the text is on disk before a program is started.
        std::ofstream file{m_dir / name, std::ios::binary | std::ios::trunc};
        file << text;
    }
    std::string Read(const std::string& name) const
    {
        // A file that does not exist reads as empty text.
        std::ifstream file{m_dir / name, std::ios::binary};
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    /** The arguments the fake signer got, after its program path. */
    std::vector<std::string> Args() const
    {
        UniValue args;
        // If the program never ran, the text is empty and does not parse. Throwing then fails the
        // test with a clear reason instead of comparing an empty list.
        if (!args.read(Read("args.json")) || !args.isArray()) throw std::runtime_error("no arguments recorded");
        std::vector<std::string> out;
        for (const UniValue& arg : args.getValues()) out.push_back(arg.get_str());
        return out;
    }
    // The arguments are the command, the chain, the fingerprint and the name; the timeout keeps
    // its default.
    ExternalSigner Device() const { return ExternalSigner{m_command, "regtest", "00000001", "trezor_t"}; }

    /** The runtime error text ListSigners throws for the given answer. */
    std::string ListError(const std::string& answer, std::vector<ExternalSigner>& signers) const
    {
        Write("answer.txt", answer);
        try {
            // The caller owns the list, so it can still see which devices were added before the
            // error. An exception of another type is not caught and fails the test.
            ExternalSigner::ListSigners(m_command, signers, "main");
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "(no error)";
    }

    // A space in the directory name checks that the quoted program path stays one argument.
    ScratchDir m_scratch{"vessaro signer "};
    // Members are initialized in the order of their declaration, so this one has to stay below
    // m_scratch, whose path it copies.
    const std::filesystem::path m_dir{m_scratch.path()};
    std::string m_command;
};

TEST_F(ExternalSignerTest, EnumerateAppendsNewDevices)
{
    // The four entries have a model that is text, empty, a number and absent. None of these is an
    // error: a model that is not text gives an empty name.
    Write("answer.txt", R"([{"fingerprint":"00000001","model":"trezor_t"},)"
                        R"({"fingerprint":"ABCDEF01","model":""},)"
                        R"({"fingerprint":"abcdef02","model":7},)"
                        R"({"fingerprint":"abcdef03"}])");
    std::vector<ExternalSigner> signers;
    EXPECT_TRUE(ExternalSigner::ListSigners(m_command, signers, "signet"));
    // The chain is not passed to the program; it is only stored in the signers that are returned.
    EXPECT_EQ(Args(), (std::vector<std::string>{"enumerate"}));
    EXPECT_EQ(Read("stdin.txt"), "");
    ASSERT_EQ(signers.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"00000001", "trezor_t"}, {"ABCDEF01", ""}, {"abcdef02", ""}, {"abcdef03", ""}};
    for (size_t i = 0; i < signers.size(); ++i) {
        EXPECT_EQ(signers[i].m_command, m_command);
        EXPECT_EQ(signers[i].m_chain, "signet");
        // The fingerprint keeps the case in which the program wrote it.
        EXPECT_EQ(signers[i].m_fingerprint, expected[i].first);
        EXPECT_EQ(signers[i].m_name, expected[i].second);
    }

    // An empty list appends nothing.
    Write("answer.txt", "[]");
    // The list still holds the four devices of the first call, as ListSigners adds to it and does
    // not clear it.
    EXPECT_TRUE(ExternalSigner::ListSigners(m_command, signers, "signet"));
    EXPECT_EQ(signers.size(), 4u);
}

TEST_F(ExternalSignerTest, EnumerateStopsAtAKnownDevice)
{
    // The second entry repeats the first and ends the reading there, so 0000000b is never added.
    // The call still counts as a success.
    Write("answer.txt", R"([{"fingerprint":"0000000a"},{"fingerprint":"0000000a"},{"fingerprint":"0000000b"}])");
    std::vector<ExternalSigner> signers;
    EXPECT_TRUE(ExternalSigner::ListSigners(m_command, signers, "main"));
    ASSERT_EQ(signers.size(), 1u);
    EXPECT_EQ(signers[0].m_fingerprint, "0000000a");
    // Fingerprints compare byte for byte: upper case is another device.
    Write("answer.txt", R"([{"fingerprint":"0000000A"}])");
    EXPECT_TRUE(ExternalSigner::ListSigners(m_command, signers, "main"));
    EXPECT_EQ(signers.size(), 2u);
}

TEST_F(ExternalSignerTest, EnumerateErrors)
{
    // Messages put the whole command in single quotes, around the quotes it already has for the
    // path.
    const std::string cmd = "'" + m_command + "'";
    struct Case {
        std::string answer;
        std::string error; // after the quoted command text
        // Devices read before the bad entry stay in the list. In the second case 00000001 is added
        // first, and then the error entry throws, which leaves one.
        size_t appended;
    };
    const Case cases[] = {
        {R"({"fingerprint":"00000001"})", " received invalid response, expected array of signers", 0},
        {R"([{"fingerprint":"00000001"},{"error":"device locked"}])", " error: device locked", 1},
        {R"([{"error":5}])", " error", 0},
        {R"([{"model":"x"}])", " received invalid response, missing signer fingerprint", 0},
        {R"([{"fingerprint":null}])", " received invalid response, missing signer fingerprint", 0},
        {R"(["00000001"])", " received invalid response, missing signer fingerprint", 0},
        {R"([{"fingerprint":"0000001"}])", " received invalid fingerprint: must be exactly 8 hex characters", 0},
        {R"([{"fingerprint":"000000001"}])", " received invalid fingerprint: must be exactly 8 hex characters", 0},
        {R"([{"fingerprint":"0000000g"}])", " received invalid fingerprint: must be exactly 8 hex characters", 0},
    };
    for (const Case& c : cases) {
        // A new list for each case keeps a known fingerprint from ending the reading before the
        // entry under test.
        std::vector<ExternalSigner> signers;
        EXPECT_EQ(ListError(c.answer, signers), cmd + c.error) << c.answer;
        EXPECT_EQ(signers.size(), c.appended) << c.answer;
    }
    // A fingerprint that is not a string is the JSON library's type error.
    std::vector<ExternalSigner> signers;
    EXPECT_NE(ListError(R"([{"fingerprint":12345678}])", signers), "(no error)");
    EXPECT_TRUE(signers.empty());
}

TEST_F(ExternalSignerTest, ProgramFailuresPropagate)
{
    std::vector<ExternalSigner> signers;
    // The program ends its output with a line break, but the message shows the answer without it.
    EXPECT_EQ(ListError("not json", signers), "Unable to parse JSON: not json");
    Write("fail", "no device");
    // The "fail" file makes the program exit before it prints the answer, so the "[]" plays no
    // part. The message carries the exit code and the text from standard error, line break
    // included.
    EXPECT_EQ(ListError("[]", signers),
              "RunCommandParseJSON error: process(" + m_command + " enumerate) returned 3: no device\n");
    // The marker file is still there, so the same failure reaches the caller through a device
    // command as well.
    EXPECT_THROW(Device().FetchDescriptors(0), std::runtime_error);

    // Without a program the command word would be started as one.
    for (const std::string blank : {"", "  "}) {
        try {
            ExternalSigner::ListSigners(blank, signers, "main");
            ADD_FAILURE() << "blank command accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string{e.what()}, "External signer command is empty");
        }
        // A signer can also be constructed directly with a blank command, so running a device
        // command must refuse it too.
        EXPECT_THROW(ExternalSigner(blank, "main", "00000001", "").FetchDescriptors(0), std::runtime_error);
    }
}

TEST_F(ExternalSignerTest, HangingProgramIsStopped)
{
    Write("hang", "");
    // The answer itself is valid, so only the time limit can make the calls fail.
    Write("answer.txt", "[]");
    std::vector<ExternalSigner> signers;
    try {
        // The program sleeps for 60 seconds, far beyond the limit of 300 milliseconds, so a slow
        // machine cannot let it finish in time.
        ExternalSigner::ListSigners(m_command, signers, "main", std::chrono::milliseconds{300});
        ADD_FAILURE() << "no timeout";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string{e.what()}.find("did not finish"), std::string::npos) << e.what();
    }
    // The limit is given to the constructor here and applies to the device commands, while
    // ListSigners takes it as an argument.
    ExternalSigner device{m_command, "main", "00000001", "", std::chrono::milliseconds{300}};
    EXPECT_THROW(device.ShowAddress("addr(x)"), std::runtime_error);
}

TEST_F(ExternalSignerTest, DeviceCommands)
{
    const ExternalSigner device = Device();
    // The text starts with a space because it is appended to a command line as it stands.
    EXPECT_EQ(device.ChainArgument(), " --chain regtest");

    Write("answer.txt", R"({"address":"kvrt1qexample"})");
    // A descriptor with hardened steps, a space and quotes reaches the program as one argument.
    const std::string descriptor = "wpkh([00000001/84'/1'/0']tpubD6N \"x\"/0/*)#abcd";
    const UniValue shown = device.ShowAddress(descriptor);
    EXPECT_EQ(shown.write(), R"({"address":"kvrt1qexample"})");
    // The options that name the device and the chain come before the subcommand, and the options
    // of the subcommand come after it.
    EXPECT_EQ(Args(), (std::vector<std::string>{"--fingerprint", "00000001", "--chain", "regtest", "displayaddress",
                                                "--desc", descriptor}));
    EXPECT_EQ(Read("stdin.txt"), "");

    Write("answer.txt", R"({"receive":["d1"],"internal":["d2"]})");
    EXPECT_EQ(device.FetchDescriptors(0).write(), R"({"receive":["d1"],"internal":["d2"]})");
    EXPECT_EQ(Args(), (std::vector<std::string>{"--fingerprint", "00000001", "--chain", "regtest", "getdescriptors",
                                                "--account", "0"}));
    // The previous answer is still in place, so the call succeeds. A negative account number is
    // handed on as it is; judging it is left to the program.
    device.FetchDescriptors(-7);
    EXPECT_EQ(Args().back(), "-7");
}

TEST_F(ExternalSignerTest, SignPsbtReplacesWithTheDevicesAnswer)
{
    PartiallySignedTransaction psbt = TwoInputPsbt();
    // Only the second input is this device's.
    psbt.inputs[0].bip32_derivs[CPubKey{HexBytes(G_COMPRESSED)}] = Origin("0000000f");
    // Both inputs carry the same public key, so the fingerprint alone decides which of them
    // belongs to the device.
    psbt.inputs[1].bip32_derivs[CPubKey{HexBytes(G_COMPRESSED)}] = Origin("00000001");
    const std::string sent = Base64Of(psbt);
    PartiallySignedTransaction signed_psbt = psbt;
    // The extra entry stands in for a signature: it changes the bytes of the PSBT but not the
    // transaction in it, so the answer is accepted.
    signed_psbt.inputs[1].unknown[{0x99}] = {0x01, 0x02, 0x03};
    const std::string returned = Base64Of(signed_psbt);
    // If the two texts were equal, the last check could not tell a replaced PSBT from an untouched
    // one.
    ASSERT_NE(sent, returned);

    Write("answer.txt", R"({"psbt":")" + returned + R"("})");
    std::string error = "old";
    ASSERT_TRUE(Device().SignPsbt(psbt, error)) << error;
    // The PSBT does not appear among the arguments; --stdin tells the program to read the command
    // from its standard input.
    EXPECT_EQ(Args(), (std::vector<std::string>{"--stdin", "--fingerprint", "00000001", "--chain", "regtest"}));
    EXPECT_EQ(Read("stdin.txt"), "signtx " + sent);
    EXPECT_EQ(Base64Of(psbt), returned);
}

TEST_F(ExternalSignerTest, SignPsbtFindsTaprootOrigins)
{
    PartiallySignedTransaction psbt = TwoInputPsbt();
    // The decoded bytes are a temporary that lives until the end of this declaration, which is
    // long enough for the key to be constructed from the span.
    const XOnlyPublicKey key{std::span<const unsigned char, 32>{HexBytes(G_COMPRESSED.substr(2)).data(), 32}};
    // The plain bip32_derivs map stays empty, so a match can only come from the taproot origins.
    psbt.inputs[0].taproot_bip32_derivs[key] = {{}, Origin("abcdef01")};
    const std::string sent = Base64Of(psbt);
    Write("answer.txt", R"({"psbt":")" + sent + R"("})");
    // Upper-case hexadecimal from the device names the same bytes.
    const ExternalSigner device{m_command, "main", "ABCDEF01", ""};
    std::string error;
    EXPECT_TRUE(device.SignPsbt(psbt, error)) << error;
    EXPECT_EQ(Read("stdin.txt"), "signtx " + sent);
}

TEST_F(ExternalSignerTest, SignPsbtWithoutOurInputStartsNothing)
{
    PartiallySignedTransaction psbt = TwoInputPsbt();
    // The first input names a different device and the second has no origin at all, so neither
    // matches.
    psbt.inputs[0].bip32_derivs[CPubKey{HexBytes(G_COMPRESSED)}] = Origin("0000000f");
    const std::string before = Base64Of(psbt);
    std::string error = "old";
    EXPECT_FALSE(Device().SignPsbt(psbt, error));
    EXPECT_EQ(error, "Signer fingerprint 00000001 does not match any of the inputs:\n" + before);
    // The program writes args.json before it does anything else, so a missing file shows that it
    // was never started.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "args.json"));
    EXPECT_EQ(Base64Of(psbt), before);
}

TEST_F(ExternalSignerTest, SignPsbtRefusals)
{
    PartiallySignedTransaction psbt = TwoInputPsbt();
    psbt.inputs[1].bip32_derivs[CPubKey{HexBytes(G_COMPRESSED)}] = Origin("00000001");
    const std::string before = Base64Of(psbt);
    // The same inputs paying another amount: a different transaction.
    PartiallySignedTransaction other = TwoInputPsbt(49000);
    other.inputs[1].bip32_derivs[CPubKey{HexBytes(G_COMPRESSED)}] = Origin("00000001");

    struct Case {
        std::string answer, error;
    };
    // An error in the answer wins even when a usable PSBT comes with it, as the second case shows.
    // Answers of another shape, including an empty array, all end in the same general message.
    const Case cases[] = {
        {R"({"error":"user refused"})", "user refused"},
        {R"({"error":"both","psbt":")" + before + R"("})", "both"},
        {R"({"psbt":5})", "Unexpected result from signer"},
        {R"({})", "Unexpected result from signer"},
        {R"([])", "Unexpected result from signer"},
        {R"({"psbt":"@@@@"})", "TX decode failed invalid base64"},
        {R"({"psbt":")" + Base64Of(other) + R"("})", "Signer returned a PSBT for a different transaction"},
    };
    for (const Case& c : cases) {
        Write("answer.txt", c.answer);
        // The old text makes sure that each refusal sets its own message and that none is carried
        // over from the case before.
        std::string error = "old";
        EXPECT_FALSE(Device().SignPsbt(psbt, error)) << c.answer;
        EXPECT_EQ(error, c.error) << c.answer;
        // All cases share one PSBT, so a refusal that changed it would also disturb the cases that
        // follow.
        EXPECT_EQ(Base64Of(psbt), before) << c.answer;
    }

    // A hanging signer is stopped, and the failure of the program propagates.
    Write("hang", "");
    const ExternalSigner device{m_command, "regtest", "00000001", "", std::chrono::milliseconds{300}};
    std::string error;
    // A program that fails to finish is reported by an exception, not by a false result with an
    // error text as in the cases above. The PSBT must stay unchanged here too.
    EXPECT_THROW(device.SignPsbt(psbt, error), std::runtime_error);
    EXPECT_EQ(Base64Of(psbt), before);
}

} // namespace
