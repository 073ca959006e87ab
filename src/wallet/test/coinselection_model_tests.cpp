// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The four algorithms against the independent Python model (test/models/coinselection.py) on
// 10,000 random cases: both sides build the same cases from a splitmix64 stream, run each
// algorithm on a deterministic random context and describe every run in one line. The test pins
// the SHA-256 of the model's lines; set VESSARO_COINSELECTION_DUMP to a file name to write the
// C++ lines there and compare them with `coinselection.py --dump`.

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <random.h>
#include <test/lib/scoped_options.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/spend.h>
#include <wallet/test/coinselection_util.h>
#include <wallet/test/fake_chain.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wallet::test {
namespace {

// Builds random coin selection cases from an index, runs the wallet's selection code on them and
// pins the text of the results by digest. MakeCase and RunCase call the algorithms directly on
// groups, while MakeDriveCase and Drive go through SelectCoinsForSpend with a wallet on a fake
// chain. ExpectCaseDigests feeds the lines of either path, in index order, into one running hash.
// The generator is the state that ties a case together: adding, dropping or moving one draw shifts
// the values drawn after it, so the digests hold only while both sides draw alike.
struct ModelCase {
    std::vector<OutputGroup> groups;
    std::vector<OutputGroup> positive;
    CAmount target;
    CAmount change_fee;
    CAmount cost_of_change;
    CAmount min_viable;
    int max_weight;
};

// The draws and their order follow make_case of the model exactly.
ModelCase MakeCase(uint64_t index)
{
    SplitMix64 gen{index};
    constexpr uint64_t SIZES[4]{8, 30, 100, 301};
    // The inner draw picks the range and the outer one the count, so n runs from 0 to at most 300.
    // With n of 0 both lists stay empty and the target ends at 1 or above.
    const uint32_t n = gen.Below(SIZES[gen.Below(4)]);
    const CAmount rate = 1000 + gen.BelowAmount(100'000);
    CAmount lt_rate;
    switch (gen.Below(3)) {
    case 0: lt_rate = rate; break;
    case 1: lt_rate = gen.BelowAmount(rate); break;
    default: lt_rate = rate + 1 + gen.BelowAmount(100'000); break;
    }
    const bool subtract = gen.Below(4) == 0;
    ModelCase c;
    uint32_t id = 0;
    while (id < n) {
        OutputGroup group = MakeGroup(CFeeRate{lt_rate}, subtract);
        // One group in five asks for 2 or 3 outputs and the rest hold one. The count is then cut
        // to what remains: with n = 5, id = 4 and wanted = 3, the last group gets a single output.
        const uint32_t wanted = gen.Below(5) == 0 ? 2 + gen.Below(2) : 1;
        const uint32_t count = std::min(n - id, wanted);
        for (uint32_t k = 0; k < count; ++k) {
            const CAmount base = gen.BelowAmount(1000) + 1;
            // The shift spreads values over many magnitudes: base is 1 to 1000 and is doubled up
            // to 27 times, so the largest value is 1000 * 2^27 = 134,217,728,000, well inside 64
            // bits.
            const CAmount value = base << gen.Below(28);
            const int size = INPUT_SIZES[gen.Below(4)];
            const int depth = gen.Below(4) == 0 ? 0 : 1 + static_cast<int>(gen.Below(100));
            const bool from_me = gen.Below(2) == 1;
            auto output = MakeOutput(id, value, size, CFeeRate{rate}, depth, from_me);
            // The second draw is made for unconfirmed outputs only, because the && stops early,
            // and the fee amount is drawn only when that one hits. The fee is charged before the
            // output joins its group.
            if (depth == 0 && gen.Below(3) == 0) output->AddAncestorBumpFee(gen.BelowAmount(5000));
            group.AddOutput(output, 0, 0);
            ++id;
        }
        c.groups.push_back(group);
    }
    CAmount total = 0;
    // Groups worth nothing or less stay in c.groups, which the knapsack run takes, but are left
    // out of c.positive and of the total that the targets are scaled to.
    for (const OutputGroup& group : c.groups) {
        if (group.GetSelectionAmount() > 0) {
            c.positive.push_back(group);
            total += group.GetSelectionAmount();
        }
    }
    CAmount target;
    // Four shapes of target: anywhere from 1 to the total; the sum of a random subset less 0 to
    // 999, so that a close match exists; within about 500 of the total on either side, so that
    // some cases cannot be paid; and a small amount up to 100,000. The second can go negative when
    // few groups are picked, hence the clamp to 1 below.
    switch (gen.Below(4)) {
    case 0: target = 1 + gen.BelowAmount(std::max<CAmount>(total, 1)); break;
    case 1:
        target = 0;
        for (const OutputGroup& group : c.positive) {
            if (gen.Below(3) == 0) target += group.GetSelectionAmount();
        }
        target -= gen.BelowAmount(1000);
        break;
    case 2: target = total + gen.BelowAmount(1000) - 500; break;
    default: target = 1 + gen.BelowAmount(100'000); break;
    }
    c.target = std::max<CAmount>(target, 1);
    c.change_fee = CFeeRate{rate}.FeeForSize(31 + gen.Below(13));
    c.cost_of_change = c.change_fee + CFeeRate{lt_rate}.FeeForSize(68);
    // The range runs from 0 to twice the cost of change inclusive, so the smallest viable change
    // falls on both sides of that cost.
    c.min_viable = gen.BelowAmount(2 * c.cost_of_change + 1);
    switch (gen.Below(3)) {
    case 0: c.max_weight = 400'000; break;
    case 1: {
        int64_t weight = 0;
        for (const OutputGroup& group : c.positive) weight += group.m_weight;
        // The limit is a half to a fifth of the weight of all positive groups. With no positive
        // groups it is 0.
        c.max_weight = static_cast<int>(weight / static_cast<int64_t>(2 + gen.Below(4)));
        break;
    }
    default: c.max_weight = static_cast<int>(gen.Below(2000)); break;
    }
    return c;
}

// Turns one result into the line that is hashed. A success reads like "12 srd ok 272 50000 120
// 3,7": index, name, weight, amount, waste, then the ids. The result is taken by non-const
// reference because ComputeWaste writes into it.
std::string Describe(uint64_t index, const std::string& name, util::Result<SelectionResult>& res, const ModelCase& c)
{
    std::string line = std::to_string(index);
    line += ' ';
    line += name;
    if (!res) {
        const bilingual_str error = util::ErrorString(res);
        // An error without text is reported as "empty", apart from the weight error, so that the
        // two ways of finding nothing cannot be mistaken for each other in the digest.
        if (error.empty()) return line + " empty";
        if (error == util::ErrorString(MaxWeightError())) return line + " maxweight";
        return line + " other: " + error.original;
    }
    // For "bnb" the waste is printed as the search left it; for the other algorithms it is
    // computed here from the case's change figures.
    if (name != "bnb") res->ComputeWaste(c.min_viable, c.cost_of_change, c.change_fee);
    line += " ok";
    for (const int64_t field : {int64_t{res->GetWeight()}, SelectedAmount(*res), res->GetWaste()}) {
        line += ' ';
        line += std::to_string(field);
    }
    // The first id is set off by a space and later ones by commas. A selection without ids adds
    // nothing to the line.
    const char* separator = " ";
    for (const uint32_t id : SelectedIds(*res)) {
        line += separator;
        line += std::to_string(id);
        separator = ",";
    }
    if (name == "cg") {
        line += ' ';
        line += std::to_string(res->GetSelectionsTried());
        line += res->IsSearchCompleted() ? " 1" : " 0";
    }
    return line;
}

// Gives five lines per case: the header and one for each algorithm. The change target, the single
// random draw and the knapsack solver take from one random context in that order, so swapping
// those calls, or adding one that draws, changes the later results.
std::vector<std::string> RunCase(uint64_t index)
{
    const ModelCase c = MakeCase(index);
    FastRandomContext rng{/*deterministic=*/true};
    (void)rng.RandomBits(1 + index % 63); // varies the bit buffer's fill between cases
    const CAmount change_target = RandomChangeTarget(c.target, c.change_fee, rng);
    std::vector<std::string> lines;
    std::string header = std::to_string(index);
    for (const auto& [label, value] : {std::pair{" target ", c.target}, std::pair{" change_target ", change_target},
                                       std::pair{" max_weight ", CAmount{c.max_weight}}}) {
        header += label;
        header += std::to_string(value);
    }
    lines.push_back(header);
    // The searches take the pool by name and may reorder it, as branch and bound does when it
    // sorts. Each run that uses it therefore starts from a fresh copy in the case's own order.
    std::vector<OutputGroup> pool = c.positive;
    auto bnb = BranchAndBoundSelect(pool, c.target, c.cost_of_change, c.max_weight);
    lines.push_back(Describe(index, "bnb", bnb, c));
    pool = c.positive;
    auto cg = MinimumWeightSelect(pool, c.target, change_target, c.max_weight);
    lines.push_back(Describe(index, "cg", cg, c));
    auto srd = SingleRandomDrawSelect(c.positive, c.target, c.change_fee, rng, c.max_weight);
    lines.push_back(Describe(index, "srd", srd, c));
    pool = c.groups;
    auto knapsack = KnapsackSolver(pool, c.target, change_target, rng, c.max_weight);
    lines.push_back(Describe(index, "knapsack", knapsack, c));
    return lines;
}

/** Hashes the lines of cases 0 to 9,999 as the Python model prints them and compares the digests
 *  after 1,000 and after all cases; the lines also go to the file the environment variable names. */
template <typename Case>
void ExpectCaseDigests(const char* dump_variable, Case run_case, const std::string& digest_1000,
                       const std::string& digest_10000)
{
    const char* dump_path = std::getenv(dump_variable);
    std::ofstream dump;
    if (dump_path) dump.open(dump_path);
    Sha256Hasher hasher;
    for (uint64_t index = 0; index < 10'000; ++index) {
        for (const std::string& line : run_case(index)) {
            // The newline is hashed with the line, so the digest also fixes where lines end: "ab",
            // "c" and "a", "bc" give different digests.
            const std::string with_newline = line + "\n";
            hasher.Write(reinterpret_cast<const unsigned char*>(with_newline.data()), with_newline.size());
            if (dump_path) dump << with_newline;
        }
        if (index + 1 == 1000) {
            // Finalizing ends a hash, so the digest of the first 1,000 cases is taken from a copy
            // and the running one goes on. If this digest matches and the last does not, the first
            // difference lies in case 1,000 or later.
            Sha256Hasher copy = hasher;
            unsigned char hash[Sha256Hasher::OUTPUT_SIZE];
            copy.Finalize(hash);
            EXPECT_EQ(HexStrOf(hash), digest_1000);
        }
    }
    unsigned char hash[Sha256Hasher::OUTPUT_SIZE];
    hasher.Finalize(hash);
    EXPECT_EQ(HexStrOf(hash), digest_10000);
}

TEST(CoinSelectionModel, AgreesWithThePythonModelOnRandomCases)
{
    // Printed by `python3 test/models/coinselection.py` (1000 cases, its default) and by
    // `python3 test/models/coinselection.py --cases 10000`.
    const std::string digest_1000{"dd381b7b1f3d02894a61b86cd3d19e79199d1a59a35a5681dd2bb077a4348c59"};
    const std::string digest_10000{"b5d4ec910916813e2ff81548b487855a7898acfaf27c57396fd6c819ff572c1c"};

    ExpectCaseDigests("VESSARO_COINSELECTION_DUMP", RunCase, digest_1000, digest_10000);
}


// Selection driving against the model's select_for_spend: the same cases (make_drive_case), one
// wallet on a scripted chain, and the same two lines per case.

constexpr int DRIVE_SIZES[5]{148, 91, 68, 58, 107};
constexpr size_t SCRIPT_LENGTHS[4]{22, 23, 25, 34};

// One wallet output with what the fake chain is to report about it. Confirmed coins keep 0 for the
// counts and the cluster, since these are drawn at depth 0 only.
struct DriveCoin {
    COutput output;
    OutputType type;
    size_t ancestors{0};
    size_t descendants{0};
    uint32_t cluster{0};
};

// Everything Drive needs for one case, without any chain or wallet state. An empty cap means that
// no weight limit is passed on.
struct DriveCase {
    CAmount rate, lt_rate;
    bool subtract, avoid_partial, include_unsafe, spend_zero_conf, reject_long_chains;
    unsigned int limit_a, limit_d;
    bool huge_cluster;
    std::vector<DriveCoin> coins;
    std::vector<DriveCoin> preselected;
    bool allow_other;
    int change_output_size;
    CAmount change_fee, cost_of_change, min_viable;
    int noinputs_size;
    std::optional<int> cap;
    CAmount target;
};

// Writes the id into the first four bytes, lowest first: 258 gives 02 01 00 00. The fixed last
// byte keeps the hash nonzero even for id 0. As each id has its own transaction hash, ancestry
// looked up by hash belongs to a single coin.
COutPoint DriveOutpoint(uint32_t id)
{
    uint256 hash;
    for (int i = 0; i < 4; ++i) hash.data()[i] = static_cast<unsigned char>(id >> (8 * i));
    hash.data()[31] = 0x5c;
    return COutPoint{Txid::FromUint256(hash), id};
}

// The draws and their order follow make_drive_case of the model exactly.
DriveCase MakeDriveCase(uint64_t index)
{
    // The offset of 2^40 keeps these seeds apart from those of MakeCase, which uses the bare
    // index.
    SplitMix64 gen{index + (uint64_t{1} << 40)};
    constexpr uint64_t SIZES[4]{8, 30, 120, 301};
    const uint32_t n = gen.Below(SIZES[gen.Below(4)]);
    DriveCase c;
    c.rate = 1000 + gen.BelowAmount(100'000);
    switch (gen.Below(4)) {
    case 0: c.lt_rate = c.rate; break;
    case 1: c.lt_rate = gen.BelowAmount(c.rate); break;
    case 2: c.lt_rate = c.rate + 1 + gen.BelowAmount(100'000); break;
    default: // exactly a third: the minimum-weight search's threshold
        // Rounding down first makes the division exact: 50,000 becomes 49,998 and the long-term
        // rate 16,666, three times which is the rate again.
        c.rate -= c.rate % 3;
        c.lt_rate = c.rate / 3;
        break;
    }
    c.subtract = gen.Below(4) == 0;
    c.avoid_partial = gen.Below(2) == 1;
    c.include_unsafe = gen.Below(3) == 0;
    c.spend_zero_conf = gen.Below(4) != 0;
    c.reject_long_chains = gen.Below(3) != 0;
    switch (gen.Below(4)) {
    case 0: c.limit_a = c.limit_d = 25; break;
    case 1: c.limit_a = c.limit_d = 0; break;
    default:
        c.limit_a = 1 + gen.Below(50);
        c.limit_d = 1 + gen.Below(50);
        break;
    }
    // The number of destinations is at most 2, 20 or 300, so a case may pile its coins onto a few
    // scripts or scatter them.
    constexpr uint64_t SCRIPT_COUNTS[3]{2, 20, 300};
    const uint64_t nscripts = 1 + gen.Below(SCRIPT_COUNTS[gen.Below(3)]);
    std::vector<CScript> scripts;
    for (uint64_t k = 0; k < nscripts; ++k) {
        const size_t length = SCRIPT_LENGTHS[gen.Below(4)];
        CScript script;
        for (size_t b = 0; b < length; ++b) script.push_back(static_cast<unsigned char>(gen.Below(256)));
        scripts.push_back(script);
    }
    c.huge_cluster = gen.Below(50) == 0;
    // Scripts of one output type each, so that one destination can exceed a group's 100 outputs.
    const bool typed_scripts = gen.Below(2) == 0;
    // Wallets of confirmed coins only, where large destination groups pass the strict rungs.
    const bool confirmed_only = gen.Below(3) == 0;

    // The type, depth and owner are drawn first and overridden afterwards, so these draws are used
    // up whatever the flags say. The preselected override comes last and wins: such coins are
    // unconfirmed and foreign even in a wallet of confirmed coins, and so go through the ancestry
    // draws below.
    const auto make_coin{[&](uint32_t id, bool preselected) {
        auto type = static_cast<OutputType>(gen.Below(5));
        const CAmount base = gen.BelowAmount(1000) + 1;
        const CAmount value = base << gen.Below(28);
        int depth = gen.Below(4) == 0 ? 0 : 1 + static_cast<int>(gen.Below(100));
        bool from_me = gen.Below(2) == 1;
        const uint64_t script_index = gen.Below(nscripts);
        const CScript& script = scripts[script_index];
        // The type follows from the script's index, so coins that share a script index share a
        // type and fall under one destination.
        if (typed_scripts) type = static_cast<OutputType>(script_index % 5);
        if (confirmed_only) depth = std::max(depth, 1);
        if (preselected) {
            depth = 0;
            from_me = false;
        }
        const int size = DRIVE_SIZES[static_cast<int>(type)];
        DriveCoin coin{COutput{DriveOutpoint(id), CTxOut{value, script}, depth, size, /*spendable=*/true,
                               /*solvable=*/true, /*safe=*/true, /*time=*/0, from_me, CFeeRate{c.rate}},
                       type};
        if (depth == 0) {
            const bool wide = gen.Below(4) == 0;
            coin.ancestors = gen.Below(wide ? 30 : 3);
            coin.descendants = gen.Below(wide ? 30 : 3);
            // The bump fee is charged after the listing totals (see Drive).
            if (gen.Below(3) == 0) coin.output.ancestor_bump_fee = gen.BelowAmount(5000);
            coin.cluster = gen.Below(3);
        }
        return coin;
    }};
    for (uint32_t id = 0; id < n; ++id) c.coins.push_back(make_coin(id, false));
    const uint32_t npre = gen.Below(4) == 0 ? static_cast<uint32_t>(gen.Below(4)) : 0;
    // Ids of preselected coins continue after the listed ones, from n to n + npre - 1, so no
    // outpoint occurs twice in a case.
    for (uint32_t k = 0; k < npre; ++k) c.preselected.push_back(make_coin(n + k, true));
    // The draw happens only when there are preselected coins. Without them other inputs must be
    // allowed, or there would be nothing to select from.
    c.allow_other = c.preselected.empty() || gen.Below(3) != 0;
    c.change_output_size = 31 + static_cast<int>(gen.Below(13));
    c.change_fee = CFeeRate{c.rate}.FeeForSize(c.change_output_size);
    c.cost_of_change = c.change_fee + CFeeRate{c.lt_rate}.FeeForSize(68);
    c.min_viable = gen.BelowAmount(2 * c.cost_of_change + 1);
    c.noinputs_size = 11 + 31 * (1 + static_cast<int>(gen.Below(3)));

    // Listing order: by type, then as listed; values measured once the bump fees are charged.
    std::vector<const DriveCoin*> listed;
    // This order matters for more than sums: one kind of target below makes a draw per listed
    // coin, so another order would hand the draws to other coins.
    for (int type = 0; type < 5; ++type) {
        for (const DriveCoin& coin : c.coins) {
            if (static_cast<int>(coin.type) == type) listed.push_back(&coin);
        }
    }
    const auto effective{[](const DriveCoin& coin) {
        return *coin.output.effective_value - coin.output.ancestor_bump_fee;
    }};
    const uint64_t weight_draw = gen.Below(6);
    // Draws 0, 1 and 2 all give mode 0, so half of the cases have no limit; 3, 4 and 5 give modes
    // 1, 2 and 3.
    const int weight_mode = weight_draw < 2 ? 0 : static_cast<int>(weight_draw - 2);
    int64_t all_weight = 0;
    for (const DriveCoin* coin : listed) all_weight += 4 * coin->output.input_size;
    switch (weight_mode) {
    case 0: break;
    // Caps are in weight units, four per byte. Ten inputs of 68 bytes weigh 2,720; with 42 bytes
    // outside the inputs and a divisor of 2, the cap is 168 + 1,360 = 1,528.
    case 1: c.cap = static_cast<int>(4 * c.noinputs_size + all_weight / static_cast<int64_t>(2 + gen.Below(4))); break;
    // The cap can fall below the weight of the transaction without inputs, which is at least 4 *
    // 42 = 168, so the errors for limits that are too low get exercised.
    case 2: c.cap = static_cast<int>(gen.Below(4000)); break;
    // The cap covers the transaction with its change output and leaves under 1,000 units for
    // inputs, which is three inputs of 68 bytes at most.
    default: c.cap = 4 * (c.noinputs_size + c.change_output_size) + static_cast<int>(gen.Below(1000)); break;
    }
    CAmount total = 0;
    for (const DriveCoin* coin : listed) total += std::max<CAmount>(effective(*coin), 0);
    CAmount target;
    switch (gen.Below(4)) {
    case 0: target = 1 + gen.BelowAmount(std::max<CAmount>(total, 1)); break;
    case 1:
        target = 0;
        for (const DriveCoin* coin : listed) {
            if (gen.Below(3) == 0) target += std::max<CAmount>(effective(*coin), 0);
        }
        target -= gen.BelowAmount(1000);
        break;
    case 2: target = total + gen.BelowAmount(1000) - 500; break;
    default: target = 1 + gen.BelowAmount(100'000); break;
    }
    c.target = std::max<CAmount>(target, 1);
    return c;
}

/** Short names of the selection errors, as the model prints them. */
std::string ErrorTag(const bilingual_str& error)
{
    // Messages are matched by their whole text. One that is reworded in the wallet no longer
    // matches, prints as "other: " with the text, and so changes the digest.
    static const std::vector<std::pair<std::string, std::string>> TAGS{
        {"", "empty"},
        {util::ErrorString(MaxWeightError()).original, "maxweight"},
        {"Maximum transaction weight is less than transaction weight without inputs", "noinputs"},
        {"Maximum transaction weight is too low, can not accommodate change output", "nochange"},
        {"Unconfirmed UTXOs are available, but spending them creates a chain of transactions that will be rejected "
         "by the mempool",
         "longchain"},
        {BUMP_FEE_FAILURE, "bumpfee"},
        {"The preselected coins total amount does not cover the transaction target. Please allow other inputs to be "
         "automatically selected or include more coins manually",
         "preshort"},
        {"The combination of the pre-selected inputs and the wallet automatic inputs selection exceeds the "
         "transaction maximum weight. Please try sending a smaller amount or manually consolidating your wallet's "
         "UTXOs",
         "combined"},
    };
    for (const auto& [text, tag] : TAGS) {
        if (error.original == text) return tag;
    }
    return "other: " + error.original;
}

class DrivingModelTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        m_chain = &chain;
        wallet = OpenWallet();
    }

    // Runs one case and returns two lines, the targets and the outcome. One wallet serves all
    // cases, so each call first resets the limits, ancestry and cluster setting of the fake chain.
    std::vector<std::string> Drive(uint64_t index)
    {
        DriveCase c = MakeDriveCase(index);
        chain.huge_cluster = c.huge_cluster;
        chain.limit_ancestor_count = c.limit_a;
        chain.limit_descendant_count = c.limit_d;
        chain.ancestry.clear();
        std::map<COutPoint, std::pair<uint32_t, CAmount>> clusters;
        SpendableCoins coins;
        for (DriveCoin& coin : c.coins) {
            // The fee is taken out of the coin before it is inserted and charged to the stored
            // copy afterwards, so the listing adds up its totals without it. The case itself is
            // changed here, which is why it is not const.
            const CAmount bump = std::exchange(coin.output.ancestor_bump_fee, 0);
            coins.Insert(coin.type, coin.output);
            if (bump != 0) coins.outputs_by_type[coin.type].back().AddAncestorBumpFee(bump);
            chain.ancestry[coin.output.outpoint.hash] = {coin.ancestors, coin.descendants};
            clusters[coin.output.outpoint] = {coin.cluster, bump};
        }
        PreselectedCoins preselected;
        for (DriveCoin& coin : c.preselected) {
            const CAmount bump = std::exchange(coin.output.ancestor_bump_fee, 0);
            auto output = std::make_shared<COutput>(coin.output);
            if (bump != 0) output->AddAncestorBumpFee(bump);
            // The total is taken after the bump fee is charged. It counts face values when the fee
            // is subtracted from the outputs, and effective values otherwise.
            preselected.total += c.subtract ? output->txout.nValue : *output->effective_value;
            preselected.coins.insert(output);
            // Preselected coins need an entry too, since the lookup below uses at(), which throws
            // for an outpoint it does not know.
            clusters[coin.output.outpoint] = {coin.cluster, bump};
        }
        // Coins of one cluster share a bump fee, so only the dearest in each counts. Fees of 300
        // and 500 in cluster 0 and 200 in cluster 1 give 500 + 200 = 700, not 1,000; the
        // difference is what a bump discount can give back.
        chain.combined_bump_fee_fn = [&clusters](const std::vector<COutPoint>& outpoints) -> std::optional<CAmount> {
            std::map<uint32_t, CAmount> dearest;
            for (const COutPoint& outpoint : outpoints) {
                const auto& [cluster, bump] = clusters.at(outpoint);
                dearest[cluster] = std::max(dearest[cluster], bump);
            }
            CAmount sum = 0;
            for (const auto& [_, bump] : dearest) sum += bump;
            return sum;
        };

        FastRandomContext rng{/*deterministic=*/true};
        (void)rng.RandomBits(1 + index % 63);
        CoinSelectionSettings settings{.m_rng = rng};
        settings.m_change_output_size = c.change_output_size;
        settings.m_change_spend_size = 68;
        settings.m_change_fee = c.change_fee;
        settings.m_cost_of_change = c.cost_of_change;
        settings.m_min_viable_change = c.min_viable;
        // This takes from the random context, so its place after the skipped bits and before the
        // selection is part of what the digest pins.
        settings.m_min_change_target = RandomChangeTarget(c.target, c.change_fee, rng);
        settings.m_effective_feerate = CFeeRate{c.rate};
        settings.m_long_term_feerate = CFeeRate{c.lt_rate};
        settings.m_tx_noinputs_size = c.noinputs_size;
        settings.m_subtract_fee_outputs = c.subtract;
        settings.m_avoid_partial_spends = c.avoid_partial;
        settings.m_include_unsafe_inputs = c.include_unsafe;
        settings.m_max_tx_weight = c.cap;
        CoinControl coin_control;
        coin_control.m_allow_other_inputs = c.allow_other;
        const ScopedOptions options{{{"-walletrejectlongchains", {c.reject_long_chains ? "1" : "0"}}}};

        LOCK(wallet->m_wallet_mutex);
        wallet->m_spendzeroconfchange = c.spend_zero_conf;
        auto result = SelectCoinsForSpend(*wallet, coins, preselected, c.target, coin_control, settings);
        const std::string prefix = std::to_string(index) + " drive";
        // The targets are printed whether or not the selection succeeds, so a failed case still
        // adds two lines and shows what was asked for.
        std::vector<std::string> lines{prefix + " target " + std::to_string(c.target) + " change_target " +
                                       std::to_string(settings.m_min_change_target)};
        if (!result) {
            lines.push_back(prefix + " " + ErrorTag(util::ErrorString(result)));
            return lines;
        }
        // The algorithm is named because the selection picks it itself; a different winner changes
        // the line even when the inputs are the same.
        std::string line = prefix + " ok " + AlgorithmName(result->GetAlgo());
        for (const int64_t field : {int64_t{result->GetWeight()}, SelectedAmount(*result), result->GetWaste(),
                                    result->GetBumpDiscount()}) {
            line += ' ';
            line += std::to_string(field);
        }
        const char* separator = " ";
        for (const uint32_t id : SelectedIds(*result)) {
            line += separator;
            line += std::to_string(id);
            separator = ",";
        }
        lines.push_back(line);
        return lines;
    }

    // Members are destroyed in reverse order, so the wallet goes before the chain it was opened
    // on. Keep the chain declared first.
    FakeChain chain;
    std::unique_ptr<CWallet> wallet;
};

TEST_F(DrivingModelTest, AgreesWithThePythonModelOnRandomCases)
{
    // Printed by `python3 test/models/coinselection.py` (1000 driving cases, its default) and by
    // `python3 test/models/coinselection.py --driving 10000`.
    const std::string digest_1000{"e5d3ec9635bc7d0a524a80cc034241b3d0f16bbf9e48bd307843e93894cbcbd1"};
    const std::string digest_10000{"36bf4509885897ea0462a771706dbac82d3f96c4ad9682a8c06afc134b3ab083"};

    // This test has its own dump variable, so both tests can write their lines in one run without
    // sharing a file.
    ExpectCaseDigests("VESSARO_COINSELECTION_DRIVE_DUMP", [this](uint64_t index) { return Drive(index); }, digest_1000,
                      digest_10000);
}

} // namespace
} // namespace wallet::test
