// The private command channel on the libusb host, against a printer emulated
// at the kernel's usbdevfs interface (umockdev): enumeration, open, claim,
// URB submit and reap, release and close on every command. Run it with the
// umockdev preload (umockdev-wrapper). The emulation answers at once, so the
// figures are the channel's and libusb's own cost plus umockdev's socket
// round trips, not a printer's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/event-log.h"
#include "core/queues.h"
#include "core/service-error.h"
#include "platform/libusb/libusb-host.h"
#include "print/print-service.h"
#include "print/printer-record.h"
#include "tests/support/emulated-usb-printer.h"
#include "tests/support/temp-dir.h"
#include "weight/residue-clearer.h"
#include "weight/weight-reader.h"

namespace tessaly {
namespace {

constexpr const char* kURI = "usb://Mirelo/LT-400?serial=A1";

/// A bus with the printer and two other devices listed before it.
struct Bus {
    Bus() {
        testbed.addDevice({"K1", "Some Keyboard", false, true});
        testbed.addDevice({"A0", "Mirelo LT-400", true, true});
        test::EmulatedUsbDevice& printer = testbed.addDevice({"A1", "Mirelo LT-400", true, true});
        printer.setResponder(
            [](const std::string&) { return test::UsbReply::line("SSSGETWEIGHT:1.5"); });
    }
    test::UsbTestbed testbed;
};

void BM_PrivateCommandOverLibusb(benchmark::State& state) {
    Bus bus;
    test::TempDir dir;
    EventLog logger(1000, dir.file("recovery.log"));
    MainLoop loop;
    PrintService::Parts parts;
    parts.usbHost = makeLibusbHost();
    PrintService printService(logger, loop, std::move(parts));
    for (auto _ : state) {
        benchmark::DoNotOptimize(printService.sendPrivateCommand("SSSGETWEIGHT", kURI, 5000));
    }
    state.counters["commands/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PrivateCommandOverLibusb)->UseRealTime()->MinTime(2.0);

/// One weight read with the default tunables: a warm-up query, the 500 ms
/// pause and the fresh query.
void BM_WeightReadOverLibusbWithDefaults(benchmark::State& state) {
    Bus bus;
    test::TempDir dir;
    EventLog logger(1000, dir.file("recovery.log"));
    MainLoop loop;
    PrintService::Parts parts;
    parts.usbHost = makeLibusbHost();
    PrintService printService(logger, loop, std::move(parts));
    ResidueClearer clearer(
        printService,
        [](const std::string&) -> PrinterRecord { throw ServiceError::notFound("none"); }, logger,
        ResidueTunables{});
    WeightReader reader(printService, clearer, logger, WeightTunables{});
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.readWeight(kURI));
    }
}
BENCHMARK(BM_WeightReadOverLibusbWithDefaults)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
    if (!tessaly::test::UsbTestbed::available()) {
        std::fprintf(stderr, "run with the umockdev preload: umockdev-wrapper %s\n", argv[0]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
