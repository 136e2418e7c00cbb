// How long a queue's state change takes to reach every open GET /events
// stream, at 1, 8 and 32 streams (median and 99th percentile over all
// streams and rounds), and how much processor time the service spends while
// 32 streams stay open and nothing happens. Both for a service that hears the
// scheduler's events pushed over the system bus (a private one started here)
// and for one without a bus, which polls. Beside each figure stands its
// anchor, the scheduler's own time: from the change being sent until the
// scheduler has answered it and its D-Bus notifier's signal for it has been
// heard on the bus (by a subscription of the benchmark's own). Prints
// tables; asserts nothing.
//
//   build/release/benchmarks/events/events_benchmark [ROUNDS] [IDLE_SECONDS]
//
// The change is a Pause-Printer / Resume-Printer request sent straight to a
// private scheduler, at a random moment; the clock starts just before it is sent.
#include <cups/cups.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/cups/cups-dbus-notifier.h"
#include "tests/support/https-client.h"
#include "tests/support/pkcs12-fixtures.h"
#include "tests/support/private-system-bus.h"
#include "tests/support/sandbox-scheduler.h"
#include "tests/support/temp-dir.h"
#include "tests/support/tessaly-process.h"

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kQueue = "Bench_Label";

/// One open stream on a thread of its own, remembering when it last heard
/// the queue become ready or not ready.
class Listener {
  public:
    explicit Listener(uint16_t port) : connection_(port) {
        connection_.send(test::requestBytes("GET", "/events"));
        connection_.readUntil("\r\n\r\n", 20s);
        reader_ = std::thread([this] { read(); });
    }
    ~Listener() {
        stop_ = true;
        reader_.join();
    }

    /// When the stream heard the queue reach `ready` after `since`, if it has.
    std::optional<Clock::time_point> heard(bool ready, Clock::time_point since) {
        std::lock_guard<std::mutex> hold(lock_);
        auto& at = ready ? readyAt_ : stoppedAt_;
        if (at && *at >= since) {
            return at;
        }
        return std::nullopt;
    }

  private:
    void read() {
        while (!stop_) {
            std::string event = connection_.readUntil("\n\n", 500ms);
            auto now = Clock::now();
            if (event.find("event: printer") == std::string::npos ||
                event.find("\"id\":\"" + kQueue + "\"") == std::string::npos) {
                continue;
            }
            std::lock_guard<std::mutex> hold(lock_);
            if (event.find("\"ready\":true") != std::string::npos) {
                readyAt_ = now;
            } else {
                stoppedAt_ = now;
            }
        }
    }

    test::HTTPSConnection connection_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::optional<Clock::time_point> readyAt_;
    std::optional<Clock::time_point> stoppedAt_;
};

void changeQueue(bool pause) {
    ipp_t* request = ippNewRequest(pause ? IPP_OP_PAUSE_PRINTER : IPP_OP_RESUME_PRINTER);
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                     "/printers/%s", kQueue.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
}

double milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

/// User plus system time of a process so far, in seconds.
double processorSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
    // Fields 14 and 15 of the file; the state (field 3) is values[0].
    return (std::stod(values[11]) + std::stod(values[12])) /
           static_cast<double>(sysconf(_SC_CLK_TCK));
}

/// A subscription of the benchmark's own whose notifier's signals time the
/// scheduler: it exists whether or not the service pushes.
void subscribeForTheAnchor() {
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri", nullptr,
                 "dbus://");
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", nullptr,
                 "printer-state-changed");
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", 0);
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
}

struct Figures {
    /// Per stream count: every stream's time, and the same less its round's anchor.
    std::vector<std::vector<double>> latency;
    std::vector<std::vector<double>> beyondAnchor;
    std::vector<std::vector<double>> anchor;
    double idleShare = 0;
};

const int kStreamCounts[] = {1, 8, 32};

/// A service whose system bus is at `busAddress`, measured.
Figures measure(const char* mode, const test::PKCS12Fixture& identity,
                const test::ProcessEnvironment& schedulerEnvironment, const std::string& busAddress,
                int rounds, int idleSeconds, CupsDBusNotifier& bus) {
    auto folder = std::make_unique<test::TempDir>("tessaly-events-benchmark-service");
    auto environment = test::serviceEnvironment(folder->path(), identity, schedulerEnvironment);
    // Room for the streams and the connections around them.
    environment["TESSALY_MAX_STREAMS"] = "40";
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = busAddress;
    test::RunningService service(environment, std::move(folder));
    const uint16_t port = service.process().port();

    Figures figures;
    bool paused = false;
    for (int count : kStreamCounts) {
        std::vector<std::unique_ptr<Listener>> listeners;
        for (int i = 0; i < count; ++i) {
            listeners.push_back(std::make_unique<Listener>(port));
        }
        std::this_thread::sleep_for(500ms);
        // One change first, so that a service that waits for signals has heard one.
        changeQueue(true);
        changeQueue(false);
        std::this_thread::sleep_for(500ms);
        std::vector<double> samples;
        std::vector<double> beyond;
        std::vector<double> anchors;
        // Changes come at any moment, not in step with the service's fetches.
        std::mt19937 random(static_cast<unsigned>(count));
        std::uniform_int_distribution<int> offset(0, 300);
        for (int round = 0; round < rounds; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(offset(random)));
            paused = !paused;
            const uint64_t seen = bus.signals();
            const auto sent = Clock::now();
            changeQueue(paused);
            std::optional<double> anchor;
            if (bus.waitBeyond(seen, 10s) == CupsDBusNotifier::Wake::signal) {
                anchor = milliseconds(Clock::now() - sent);
                anchors.push_back(*anchor);
            }
            for (auto& listener : listeners) {
                std::optional<Clock::time_point> at;
                while (!(at = listener->heard(!paused, sent)) && Clock::now() - sent < 10s) {
                    std::this_thread::sleep_for(200us);
                }
                if (at) {
                    samples.push_back(milliseconds(*at - sent));
                    if (anchor) {
                        beyond.push_back(samples.back() - *anchor);
                    }
                } else {
                    std::fprintf(stderr, "%s: a stream heard nothing within 10 s\n", mode);
                }
            }
        }
        if (paused) {
            changeQueue(false);
            paused = false;
        }
        figures.latency.push_back(std::move(samples));
        figures.beyondAnchor.push_back(std::move(beyond));
        figures.anchor.push_back(std::move(anchors));
    }

    std::vector<std::unique_ptr<Listener>> idle;
    for (int i = 0; i < 32; ++i) {
        idle.push_back(std::make_unique<Listener>(port));
    }
    std::this_thread::sleep_for(1s);
    const double before = processorSeconds(service.process().pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double used = processorSeconds(service.process().pid()) - before;
    figures.idleShare = 100.0 * used / idleSeconds;
    return figures;
}

std::string median(const std::vector<double>& values) {
    char text[32];
    if (values.empty()) {
        return "-";
    }
    std::snprintf(text, sizeof text, "%.2f", percentile(values, 0.5));
    return text;
}

std::string p99(const std::vector<double>& values) {
    char text[32];
    if (values.empty()) {
        return "-";
    }
    std::snprintf(text, sizeof text, "%.2f", percentile(values, 0.99));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
    // The bus first: the scheduler passes its address on to its notifier.
    test::PrivateSystemBus systemBus;
    test::SandboxScheduler scheduler;
    test::TempDir shared("tessaly-events-benchmark");
    auto identity = test::writePKCS12(shared.file("id.p12"));
    scheduler.addQueue(kQueue, "capture://" + kQueue, test::labelPrinterPPD());
    std::string failure;
    auto bus = CupsDBusNotifier::connect(failure);
    if (!bus) {
        std::fprintf(stderr, "cannot hear the private bus: %s\n", failure.c_str());
        return 1;
    }
    subscribeForTheAnchor();

    const Figures pushed = measure("pushed", identity, scheduler.environment(), systemBus.address(),
                                   rounds, idleSeconds, *bus);
    // A bus address where there is none: the service polls.
    const Figures polled =
        measure("polled", identity, scheduler.environment(),
                "unix:path=" + shared.file("no_bus_socket"), rounds, idleSeconds, *bus);

    std::printf(
        "The anchor is the scheduler's own time: from the change being sent until the "
        "scheduler has answered it and its notifier's signal has been heard on the bus.\n\n");
    std::printf(
        "| mode   | streams | rounds | anchor median ms | median ms | p99 ms | "
        "median - anchor ms | p99 - anchor ms |\n");
    std::printf(
        "|--------|--------:|-------:|-----------------:|----------:|-------:|"
        "-------------------:|----------------:|\n");
    for (const auto* figures : {&pushed, &polled}) {
        for (std::size_t i = 0; i < std::size(kStreamCounts); ++i) {
            std::printf("| %-6s | %7d | %6d | %16s | %9s | %6s | %18s | %15s |\n",
                        figures == &pushed ? "pushed" : "polled", kStreamCounts[i], rounds,
                        median(figures->anchor[i]).c_str(), median(figures->latency[i]).c_str(),
                        p99(figures->latency[i]).c_str(), median(figures->beyondAnchor[i]).c_str(),
                        p99(figures->beyondAnchor[i]).c_str());
        }
    }
    std::printf("\n| mode   | idle streams | seconds | processor time, %% of a core |\n");
    std::printf("|--------|-------------:|--------:|----------------------------:|\n");
    std::printf("| pushed | %12d | %7d | %27.3f |\n", 32, idleSeconds, pushed.idleShare);
    std::printf("| polled | %12d | %7d | %27.3f |\n", 32, idleSeconds, polled.idleShare);
    std::printf("\ngoal: pushed median - anchor <= 20 ms at every stream count; idle 0 %%\n");
    return 0;
}
