// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// getblocktemplate over a 1,560-transaction pool with the block view open on the node's template
// against the same call with the view closed, alternating in one run: the view only queues the
// announced template for the notification thread, so the call does not wait for its layout.
// "ratio" = open time / closed time (at most 1.1 expected). Between calls the notification queue
// and the GUI's events are drained outside the timing, so that one call's layout does not overlap
// the next call.

#include <qt/blockview.h>
#include <qt/clientmodel.h>
#include <qt/networkstyle.h>
#include <qt/platformstyle.h>
#include <qt/test/scripted_node.h>

#include <chainparams.h>
#include <scheduler.h>
#include <util/time.h>

#include <QApplication>
#include <QComboBox>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "qt_bench_app.h"
#include "rpc_node.h"

namespace {

constexpr int POOL_SIZE{1'560};

/** The GUI's view of the benchmark's node: its context, with the validation signals. */
class ContextNode : public ScriptedNode
{
public:
    explicit ContextNode(node::NodeContext& context) : m_context{context} {}
    node::NodeContext* context() override { return &m_context; }

private:
    node::NodeContext& m_context;
};


void BlockTemplateWithBlockViewOpenAgainstClosed(benchmark::State& state)
{
    bench::BenchApplication();
    CScheduler scheduler;
    scheduler.m_service_thread = std::thread{[&] { scheduler.ServiceQueue(); }};
    {
        bench::RpcNode rpc{std::make_unique<SerialTaskRunner>(scheduler)};
        rpc.chain.ExtendBy(1);
        bench::FillPool(rpc, POOL_SIZE);
        ContextNode gui_node{rpc.node};
        const std::unique_ptr<PlatformStyle> platform_style{PlatformStyle::ForPlatform("other")};
        const std::unique_ptr<const NetworkStyle> network_style{NetworkStyle::forChain(ChainKind::REGTEST)};
        ClientModel model{gui_node, nullptr, platform_style.get()};
        GuiBlockView view{platform_style.get(), network_style.get()};
        view.setAttribute(Qt::WA_DeleteOnClose, false);

        const auto settle{[&] {
            rpc.node.validation_signals->SyncWithValidationInterfaceQueue();
            QApplication::processEvents();
        }};
        int64_t now{std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()};
        const auto call{[&] {
            // A pool change and six seconds: the shared template is rebuilt at every call.
            rpc.node.mempool->BumpTransactionsUpdated(1);
            now += 6;
            SetMockTime(std::chrono::seconds{now});
            benchmark::DoNotOptimize(rpc.Call("getblocktemplate", bench::TemplateParams()));
        }};
        const auto open{[&] {
            view.setClientModel(&model);
            view.chooser()->setCurrentIndex(view.chooser()->findData(GuiBlockView::TEMPLATE_ENTRY));
            settle();
        }};
        const auto closed{[&] {
            view.setClientModel(nullptr);
            settle();
        }};

        double open_seconds{0};
        double closed_seconds{0};
        bool open_first{true};
        size_t laid_out{0};
        for (auto _ : state) {
            // Alternating the order keeps warm caches from favouring either side.
            for (const bool with_view : {open_first, !open_first}) {
                state.PauseTiming();
                with_view ? open() : closed();
                state.ResumeTiming();
                const auto start{bench::Clock::now()};
                call();
                const double seconds{std::chrono::duration<double>(bench::Clock::now() - start).count()};
                (with_view ? open_seconds : closed_seconds) += seconds;
                state.PauseTiming();
                settle();
                if (with_view) laid_out = view.circleCentres().size();
                state.ResumeTiming();
            }
            open_first = !open_first;
        }
        view.setClientModel(nullptr);
        model.stop();
        rpc.node.validation_signals->SyncWithValidationInterfaceQueue();
        SetMockTime(std::chrono::seconds{0});
        // Every pool transaction was drawn, or the view's side measured less than it should.
        if (laid_out < static_cast<size_t>(POOL_SIZE)) state.SkipWithError("the template was not laid out");
        state.counters["ratio"] = open_seconds / closed_seconds;
        state.counters["open_ms"] = open_seconds * 1000 / static_cast<double>(state.iterations());
        state.counters["closed_ms"] = closed_seconds * 1000 / static_cast<double>(state.iterations());
        state.counters["circles"] = static_cast<double>(laid_out);
    }
    scheduler.Stop();
}

} // namespace

BENCHMARK(BlockTemplateWithBlockViewOpenAgainstClosed)->Unit(benchmark::kMillisecond)->Iterations(40);
