// The private command channel's own cost: one command through the print
// service to a simulated printer that answers at once (device matching, open,
// write, read worker, close, logging).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/event-log.h"
#include "core/queues.h"
#include "print/print-service.h"
#include "tests/support/simulated-usb-printer.h"
#include "tests/support/temp-dir.h"

namespace tessaly {
namespace {

void BM_PrivateCommandThroughPrintService(benchmark::State& state) {
    test::TempDir dir;
    EventLog logger(1000, dir.file("recovery.log"));
    MainLoop loop;
    auto host = std::make_unique<test::SimulatedUsbHost>();
    auto printer = host->addPrinter("Mirelo LT-400", "A1");
    printer->setResponder([](const std::string&) { return test::Reply::line("SSSGETWEIGHT:1.5"); });
    PrintService::Parts parts;
    parts.usbHost = std::move(host);
    PrintService printService(logger, loop, std::move(parts));

    for (auto _ : state) {
        benchmark::DoNotOptimize(
            printService.sendPrivateCommand("SSSGETWEIGHT", "usb://Mirelo/LT-400?serial=A1", 5000));
    }
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrivateCommandThroughPrintService)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace tessaly

BENCHMARK_MAIN();
