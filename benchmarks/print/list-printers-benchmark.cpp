// Printer listing cost against a private scheduler: the service's whole path
// (print service, hop onto the main loop, libcups) and, for scale, the
// scheduler's own command-line client on the same queues.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "platform/cups/cups-print-queues.h"
#include "platform/usb-host.h"
#include "print/print-service.h"
#include "tests/support/sandbox-scheduler.h"

namespace {

using tessaly::test::SandboxScheduler;

/// A scheduler with `count` label queues, made on first use and kept for the
/// run; the process's environment points at the one in use.
SandboxScheduler& schedulerWith(int count) {
    static std::map<int, std::unique_ptr<SandboxScheduler>> schedulers;
    auto& scheduler = schedulers[count];
    if (!scheduler) {
        scheduler = std::make_unique<SandboxScheduler>();
        const std::string ppd = tessaly::test::labelPrinterPPD();
        for (int i = 0; i < count; ++i) {
            const std::string number = std::to_string(i);
            scheduler->addQueue("Label_" + number, "usb://Mirelo/LT%20400?serial=S" + number, ppd,
                                "Label " + number);
        }
    }
    for (const auto& [name, value] : scheduler->environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    return *scheduler;
}

/// The service logs every described printer on standard output; keep the
/// benchmark's own report readable by sending those lines elsewhere.
class QuietStdout {
  public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

  private:
    int saved_;
};

void BM_ListPrintersThroughPrintService(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    schedulerWith(count);

    tessaly::test::TempDir dir;
    tessaly::EventLog logger(1000, dir.file("recovered.log"));
    tessaly::MainLoop mainLoop;
    std::promise<void> started;
    asio::post(mainLoop.context(), [&started] { started.set_value(); });
    std::thread mainThread([&mainLoop] { mainLoop.run(); });
    started.get_future().wait();
    {
        tessaly::PrintService::Parts parts;
        parts.queues = std::make_unique<tessaly::CupsPrintQueues>();
        tessaly::PrintService printService(logger, mainLoop, std::move(parts));
        QuietStdout quiet;
        for (auto _ : state) {
            auto printers = printService.listPrinters();
            if (static_cast<int>(printers.size()) != count) {
                state.SkipWithError("wrong number of printers");
                break;
            }
            benchmark::DoNotOptimize(printers);
        }
    }
    mainLoop.stop();
    mainThread.join();
    state.SetComplexityN(count);
    state.counters["queues"] = count;
}
BENCHMARK(BM_ListPrintersThroughPrintService)
    ->Arg(1)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

void BM_LpstatV(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    SandboxScheduler& sandbox = schedulerWith(count);
    for (auto _ : state) {
        auto result = sandbox.run({"/usr/bin/lpstat", "-v"});
        if (result.exitCode != 0) {
            state.SkipWithError("lpstat failed");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetComplexityN(count);
    state.counters["queues"] = count;
}
BENCHMARK(BM_LpstatV)
    ->Arg(1)
    ->Arg(50)
    ->Arg(500)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
