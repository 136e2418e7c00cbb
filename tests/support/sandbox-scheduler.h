#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp-dir.h"

namespace tessaly::test {

/// A label printer's PPD, written by the tests themselves. Every field has a
/// sensible default; `extraLines` is appended verbatim (for odd or extra lines).
struct PPDFixture {
    std::string manufacturer = "Mirelo";
    std::string modelName = "Mirelo LT-400";
    /// Becomes the queue's "printer-make-and-model"; modelName when empty.
    std::string nickName;
    std::string fileVersion = "1.0.0";
    /// Each type T becomes `*cupsFilter2: "T T 0 -"`: the queue accepts T and
    /// hands it to the backend unchanged.
    std::vector<std::string> mimeTypes = {"image/png"};
    std::string defaultPageSize = "w288h144";
    int defaultResolution = 203;
    std::string defaultDarkness = "10";
    std::string defaultMediaTracking = "Gap";
    std::string extraLines;
};

/// PPD text with PageSize (w288h144, w288h432, custom sizes 36..576 x 36..3600
/// points), Resolution (203dpi, 300dpi), Darkness (1..30), zeMediaTracking
/// (Continuous, Gap, Mark) and the fixture's filters.
std::string labelPrinterPPD(const PPDFixture& fixture = {});

/// One queue to add with lpadmin.
struct SandboxQueue {
    std::string name;
    /// "capture://NAME" keeps submitted jobs for captureJobs(); usb:// URIs are
    /// captured too (there is no USB bus under test).
    std::string deviceURI = "file:///dev/null";
    /// PPD text; none adds a raw queue.
    std::optional<std::string> ppd;
    /// printer-info, the display name; empty leaves the scheduler's default (the queue name).
    std::string info;
    /// Extra "-o key=value" defaults.
    std::vector<std::string> options;
    /// Whether the queue is enabled and accepting jobs after it is added.
    bool enabled = true;
};

/// What the capture backend kept of one job.
struct CapturedJob {
    std::string queue;
    int jobID = 0;
    /// The document as the backend received it.
    std::string data;
    /// The job options (backend argument 5), raw and split into name=value.
    std::string optionsText;
    std::map<std::string, std::string> options;
    int copies = 0;
    std::string title;
    std::string contentType;
    std::string deviceURI;
};

struct ToolResult {
    int exitCode = -1;
    /// Standard output and standard error together.
    std::string output;
};

/// How a sandbox scheduler differs from the default one.
struct SandboxOptions {
    /// Also listen on a free loopback TCP port (tcpServer()).
    bool tcp = false;
    /// Only the system group (root's when the tests run as root) may add,
    /// change or delete queues, as on a Debian system.
    bool adminOnly = false;
};

/// A private CUPS scheduler (cupsd -f) in a temporary folder, started by
/// scripts/cups-sandbox.sh. While it lives, CUPS_SERVER and CUPS_SERVERROOT of
/// this process point at it (restored afterwards), so libcups, lpadmin, lpstat
/// and child processes started with the inherited environment all reach it.
/// Throws std::runtime_error when it cannot start or a tool fails.
class SandboxScheduler {
  public:
    SandboxScheduler() : SandboxScheduler(SandboxOptions{}) {}
    explicit SandboxScheduler(const SandboxOptions& options);
    ~SandboxScheduler();
    SandboxScheduler(const SandboxScheduler&) = delete;
    SandboxScheduler& operator=(const SandboxScheduler&) = delete;

    const std::string& root() const { return dir_.path(); }
    std::string socketPath() const { return root() + "/cups.sock"; }
    /// "127.0.0.1:PORT" with SandboxOptions::tcp, else "".
    const std::string& tcpServer() const { return tcpServer_; }
    /// CUPS_SERVERROOT; queue PPDs are in serverRoot() + "/ppd/".
    std::string serverRoot() const { return root() + "/etc"; }
    std::string ppdPath(const std::string& queue) const;
    /// CUPS_SERVER and CUPS_SERVERROOT, for a child process's environment.
    std::map<std::string, std::string> environment() const;
    /// The scheduler's error log (LogLevel warn), for failure messages.
    std::string errorLog() const;
    /// How many requests of an IPP operation (e.g. "CUPS-Get-Printers") the
    /// scheduler has answered so far, from its access log. Sends one
    /// CUPS-Get-Classes request of its own to know the log is complete.
    std::size_t requestCount(const std::string& operation) const;

    void addQueue(const SandboxQueue& queue);
    /// The same for the common fields (GCC warns about partly designated initialisers).
    void addQueue(const std::string& name, const std::string& deviceURI,
                  const std::optional<std::string>& ppd = std::nullopt,
                  const std::string& info = "");
    void removeQueue(const std::string& name);
    /// cupsdisable (with -r reason when given) / cupsenable.
    void disableQueue(const std::string& name, const std::string& reason = "");
    void enableQueue(const std::string& name);
    /// cupsreject / cupsaccept.
    void rejectJobs(const std::string& name);
    void acceptJobs(const std::string& name);
    void setDefault(const std::string& name);

    /// lp -d QUEUE [-H indefinite] FILE; returns the job ID.
    int submitJob(const std::string& queue, const std::string& filePath,
                  const std::vector<std::string>& lpOptions = {});
    /// A job that stays pending, so that `lpstat -o QUEUE` lists it.
    int holdJob(const std::string& queue, const std::string& filePath);
    /// cancel -a QUEUE.
    void cancelJobs(const std::string& queue);

    /// The captured jobs of a queue so far, by job ID.
    std::vector<CapturedJob> capturedJobs(const std::string& queue) const;
    /// Waits until the queue has at least `count` captured jobs and returns
    /// them all; returns what there is when the time runs out.
    std::vector<CapturedJob> waitForCapturedJobs(
        const std::string& queue, std::size_t count = 1,
        std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    /// Runs a tool (no shell) with this process's environment; never throws.
    ToolResult run(const std::vector<std::string>& argv) const;
    /// As run(), but throws with the tool's output when it exits non-zero.
    std::string runChecked(const std::vector<std::string>& argv) const;

    /// Stops the scheduler early (to test an unreachable print system); the
    /// environment keeps pointing at the dead socket until destruction.
    void stop();
    /// Stops the scheduler and starts it again in the same folder and on the
    /// same socket, its queues kept (as a system scheduler restarts).
    void restart();

  private:
    TempDir dir_;
    /// What the start script was given.
    std::vector<std::string> startArguments_;
    bool running_ = false;
    std::string tcpServer_;
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
};

/// Splits a CUPS option string (name=value pairs separated by blanks, values
/// possibly quoted or with backslash escapes) into a map. A bare name is a
/// true boolean; "noNAME" is NAME=false.
std::map<std::string, std::string> parseCupsOptions(const std::string& text);

}  // namespace tessaly::test
