// How long a 4 × 6 inch label takes from printImage's answer until the
// printer's file is complete: through a PPD queue whose backend keeps the PNG
// as it is, and through a driverless (IPP Everywhere) queue to LPrint, which
// turns it into printer commands. Both at 203 and 300 dpi. The service, the
// scheduler and LPrint run in a network namespace of the benchmark's own.
//
//   build/release/benchmarks/driverless/driverless_label_benchmark
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/labels/image-fixtures.h"
#include "tests/support/https-client.h"
#include "tests/support/label-printer-app.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"
#include "text/base64.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaly;
using Clock = std::chrono::steady_clock;

/// The whole chain, made on first use and kept for the run.
class Chain {
  public:
    static Chain& get() {
        static Chain chain;
        return chain;
    }

    test::LabelPrinterApp& app() { return *app_; }
    test::SandboxScheduler& scheduler() { return *scheduler_; }
    uint16_t port() const { return port_; }

  private:
    Chain() {
        test::enterPrivateNetwork();
        app_ = std::make_unique<test::LabelPrinterApp>();
        app_->addPrinter("zpl203", "zpl_4inch-203dpi-dt");
        app_->addPrinter("zpl300", "zpl_4inch-300dpi-dt");
        scheduler_ = std::make_unique<test::SandboxScheduler>();
        for (const auto& [queue, printer] :
             {std::pair{"Driverless_203", "zpl203"}, std::pair{"Driverless_300", "zpl300"}}) {
            scheduler_->runChecked({"/usr/sbin/lpadmin", "-p", queue, "-v",
                                    app_->printerURI(printer), "-m", "everywhere", "-E"});
            while (!fs::exists(scheduler_->ppdPath(queue))) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        test::PPDFixture fine;
        fine.defaultResolution = 300;
        scheduler_->addQueue("PPD_203", "capture://PPD_203", test::labelPrinterPPD());
        scheduler_->addQueue("PPD_300", "capture://PPD_300", test::labelPrinterPPD(fine));

        auto identity = test::writePKCS12(folder_.file("id.p12"));
        fs::create_directories(folder_.file("drivers"));
        auto environment =
            test::serviceEnvironment(folder_.file("service"), identity, scheduler_->environment());
        environment["TESSALY_DRIVER_DIR"] = folder_.file("drivers");
        environment["TESSALY_PRINT_PARAMS_CACHE_PATH"] = folder_.file("print-params.json");
        // The drain writes to USB after each print; keep it out of the way.
        environment["TESSALY_POST_PRINT_RESIDUAL_DRAIN_DELAY_MS"] = "600000";
        process_ = std::make_unique<test::TessalyProcess>(environment);
        port_ = process_->waitUntilServing();
    }

    test::TempDir folder_{"tessaly-label-benchmark"};
    std::unique_ptr<test::LabelPrinterApp> app_;
    std::unique_ptr<test::SandboxScheduler> scheduler_;
    std::unique_ptr<test::TessalyProcess> process_;
    uint16_t port_ = 0;
};

std::size_t capturedCount(const std::string& folder, const std::string& queue) {
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        count += name.rfind(queue + "-", 0) == 0 && name.ends_with(".data") ? 1 : 0;
    }
    return count;
}

/// Arguments: dots per inch, then 0 for the PPD queue, 1 for the driverless one.
void labelToPrinterFile(benchmark::State& state) {
    const int dpi = static_cast<int>(state.range(0));
    const bool driverless = state.range(1) == 1;
    Chain& chain = Chain::get();
    const std::string queue = (driverless ? "Driverless_" : "PPD_") + std::to_string(dpi);
    // One picture pixel per dot: 4 × 6 inches at the printer's resolution.
    const int width = 4 * dpi;
    const int height = 6 * dpi;
    const std::string picture = test::makePNG(width, height, [](int x, int y) {
        return (x / 8 + y / 8) % 2 ? test::black : test::white;
    });
    const std::string body =
        nlohmann::json{{"printerName", queue}, {"data", Base64::encode(picture)}}.dump();
    const std::string capture = chain.scheduler().root() + "/capture";

    for (auto _ : state) {
        const std::size_t before =
            driverless ? chain.app().outputFiles().size() : capturedCount(capture, queue);
        auto response = test::request(chain.port(), "POST", "/api/printImage",
                                      {{"Content-Type", "application/json"}}, body);
        const auto answered = Clock::now();
        if (response.json().value("status", 0) != 2000) {
            state.SkipWithError(("printImage failed: " + response.body).c_str());
            break;
        }
        bool complete = false;
        while (!complete && Clock::now() - answered < std::chrono::seconds(60)) {
            if (driverless) {
                auto files = chain.app().outputFiles();
                complete =
                    files.size() > before &&
                    test::readFile(files.back()).find("^IDR:LPRINT.GRF") != std::string::npos;
            } else {
                complete = capturedCount(capture, queue) > before;
            }
            if (!complete) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!complete) {
            state.SkipWithError("the printer's file did not appear");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - answered).count());
    }
}

BENCHMARK(labelToPrinterFile)
    ->ArgNames({"dpi", "driverless"})
    ->Args({203, 0})
    ->Args({203, 1})
    ->Args({300, 0})
    ->Args({300, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
