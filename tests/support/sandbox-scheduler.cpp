/*
 * Drives a private CUPS scheduler through scripts/cups-sandbox.sh and the stock CUPS command-line
 * tools. The constructor runs the start script, reads the TCP address from its key=value output,
 * and saves then overwrites CUPS_SERVER and CUPS_SERVERROOT so the tools reach the sandbox; the
 * destructor stops it and restores them. Queue and job helpers go through runChecked, which wraps
 * run's fork and exec with combined output capture. Job files under root()/capture named
 * QUEUE-ID.data, .info and .options are read back by capturedJobs, and requestCount counts
 * operations in the scheduler's access log.
 */
#include "tests/support/sandbox-scheduler.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/wait-until.h"

namespace tessaly::test {

namespace fs = std::filesystem;

namespace {

// Must name the same variables as environment(): the constructor saves exactly these before
// setting those, and the destructor restores only what was saved.
const char* const kEnvironmentNames[] = {"CUPS_SERVER", "CUPS_SERVERROOT"};

std::string scriptPath() {
    return std::string(TESSALY_SOURCE_DIR) + "/scripts/cups-sandbox.sh";
}

// Joins with single spaces and no quoting; used only to build error messages.
std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        text += text.empty() ? "" : " ";
        text += arg;
    }
    return text;
}

// Splits at the first '=', so "A=b=c" gives A -> "b=c"; lines without '=' are skipped and a
// repeated key keeps its last value.
std::map<std::string, std::string> readKeyValueLines(const std::string& text) {
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        auto equals = line.find('=');
        if (equals != std::string::npos) {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return values;
}

}  // namespace

std::string labelPrinterPPD(const PPDFixture& f) {
    // An empty nickName falls back to modelName for both *ShortNickName and *NickName.
    const std::string nick = f.nickName.empty() ? f.modelName : f.nickName;
    std::ostringstream ppd;
    ppd << "*PPD-Adobe: \"4.3\"\n"
        << "*FormatVersion: \"4.3\"\n"
        << "*FileVersion: \"" << f.fileVersion << "\"\n"
        << "*LanguageVersion: English\n"
        << "*LanguageEncoding: ISOLatin1\n"
        << "*PCFileName: \"LABEL.PPD\"\n"
        << "*Manufacturer: \"" << f.manufacturer << "\"\n"
        << "*Product: \"(" << f.modelName << ")\"\n"
        << "*ModelName: \"" << f.modelName << "\"\n"
        << "*ShortNickName: \"" << nick << "\"\n"
        << "*NickName: \"" << nick << "\"\n"
        << "*PSVersion: \"(3010.000) 0\"\n"
        << "*LanguageLevel: \"3\"\n"
        << "*ColorDevice: False\n"
        << "*DefaultColorSpace: Gray\n"
        << "*FileSystem: False\n"
        << "*Throughput: \"4\"\n"
        << "*cupsVersion: 2.4\n";
    for (const auto& type : f.mimeTypes) {
        ppd << "*cupsFilter2: \"" << type << " " << type << " 0 -\"\n";
    }
    // The imageable-area and paper-dimension defaults reuse defaultPageSize to agree with
    // *DefaultPageSize; a name other than w288h144 or w288h432 has no matching entry in any of
    // these lists.
    ppd << "*OpenUI *PageSize/Media Size: PickOne\n"
        << "*OrderDependency: 10 AnySetup *PageSize\n"
        << "*DefaultPageSize: " << f.defaultPageSize << "\n"
        << "*PageSize w288h144/4 x 2 in: \"<</PageSize[288 144]>>setpagedevice\"\n"
        << "*PageSize w288h432/4 x 6 in: \"<</PageSize[288 432]>>setpagedevice\"\n"
        << "*CloseUI: *PageSize\n"
        << "*OpenUI *PageRegion/Media Size: PickOne\n"
        << "*OrderDependency: 10 AnySetup *PageRegion\n"
        << "*DefaultPageRegion: " << f.defaultPageSize << "\n"
        << "*PageRegion w288h144/4 x 2 in: \"<</PageSize[288 144]>>setpagedevice\"\n"
        << "*PageRegion w288h432/4 x 6 in: \"<</PageSize[288 432]>>setpagedevice\"\n"
        << "*CloseUI: *PageRegion\n"
        << "*DefaultImageableArea: " << f.defaultPageSize << "\n"
        << "*ImageableArea w288h144: \"0 0 288 144\"\n"
        << "*ImageableArea w288h432: \"0 0 288 432\"\n"
        << "*DefaultPaperDimension: " << f.defaultPageSize << "\n"
        << "*PaperDimension w288h144: \"288 144\"\n"
        << "*PaperDimension w288h432: \"288 432\"\n"
        << "*VariablePaperSize: True\n"
        << "*HWMargins: 0 0 0 0\n"
        << "*MaxMediaWidth: \"576\"\n"
        << "*MaxMediaHeight: \"3600\"\n"
        << "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]>>setpagedevice\"\n"
        << "*ParamCustomPageSize Width: 1 points 36 576\n"
        << "*ParamCustomPageSize Height: 2 points 36 3600\n"
        << "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
        << "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
        << "*ParamCustomPageSize Orientation: 5 int 0 0\n"
        << "*OpenUI *Resolution/Resolution: PickOne\n"
        << "*OrderDependency: 20 AnySetup *Resolution\n"
        << "*DefaultResolution: " << f.defaultResolution << "dpi\n"
        << "*Resolution 203dpi/203 dpi: \"<</HWResolution[203 203]>>setpagedevice\"\n"
        << "*Resolution 300dpi/300 dpi: \"<</HWResolution[300 300]>>setpagedevice\"\n"
        << "*CloseUI: *Resolution\n"
        << "*OpenUI *Darkness/Darkness: PickOne\n"
        << "*OrderDependency: 30 AnySetup *Darkness\n"
        << "*DefaultDarkness: " << f.defaultDarkness << "\n";
    // Darkness levels 1 to 30 carry empty code, so each is a choice a job can name with no
    // PostScript of its own.
    for (int level = 1; level <= 30; ++level) {
        ppd << "*Darkness " << level << "/" << level << ": \"\"\n";
    }
    ppd << "*CloseUI: *Darkness\n"
        << "*OpenUI *zeMediaTracking/Media Tracking: PickOne\n"
        << "*OrderDependency: 40 AnySetup *zeMediaTracking\n"
        << "*DefaultzeMediaTracking: " << f.defaultMediaTracking << "\n"
        << "*zeMediaTracking Continuous/Continuous: \"\"\n"
        << "*zeMediaTracking Gap/Gap: \"\"\n"
        << "*zeMediaTracking Mark/Mark: \"\"\n"
        << "*CloseUI: *zeMediaTracking\n"
        << f.extraLines;
    // Ends the PPD text with a newline even when extraLines lacks one.
    if (!f.extraLines.empty() && f.extraLines.back() != '\n') {
        ppd << "\n";
    }
    return ppd.str();
}

// Each pass skips blanks, reads a name up to a blank or '=', then a value up to the next unquoted
// blank. Quotes of either kind open and close without being kept, a backslash keeps the next
// character even inside quotes, and the other quote kind inside quotes is kept. Example: `copies=2
// title="a b" nofit-to-page` gives copies -> 2, title -> a b, fit-to-page -> false.
std::map<std::string, std::string> parseCupsOptions(const std::string& text) {
    std::map<std::string, std::string> options;
    std::size_t i = 0;
    const auto blank = [&](std::size_t at) {
        return at < text.size() && std::isspace(static_cast<unsigned char>(text[at]));
    };
    while (i < text.size()) {
        while (blank(i)) {
            ++i;
        }
        std::string name;
        while (i < text.size() && !blank(i) && text[i] != '=') {
            name += text[i++];
        }
        std::string value;
        const bool hasValue = i < text.size() && text[i] == '=';
        if (hasValue) {
            ++i;
            char quote = 0;
            while (i < text.size() && (quote != 0 || !blank(i))) {
                char c = text[i++];
                if (c == '\\' && i < text.size()) {
                    value += text[i++];
                } else if (quote == 0 && (c == '"' || c == '\'')) {
                    quote = c;
                } else if (c == quote) {
                    quote = 0;
                } else {
                    value += c;
                }
            }
        }
        // An empty name comes from trailing blanks at the end of the text or from a leading '=',
        // whose value has already been consumed and is dropped.
        if (name.empty()) {
            continue;
        }
        if (!hasValue) {
            // Booleans travel as a bare name ("fit-to-page") or with "no" before it.
            if (name.size() > 2 && name.compare(0, 2, "no") == 0) {
                // The size > 2 test leaves a bare "no" as a true option named "no" rather than an
                // empty name.
                options[name.substr(2)] = "false";
            } else {
                options[name] = "true";
            }
            continue;
        }
        options[name] = value;
    }
    return options;
}

SandboxScheduler::SandboxScheduler(const SandboxOptions& options) : dir_("tessaly-cups") {
    std::vector<std::string> argv = {scriptPath(),    "start",   root(),
                                     "--capture-usb", "--owner", std::to_string(::getpid())};
    if (options.tcp) {
        argv.push_back("--tcp");
    }
    if (options.adminOnly) {
        argv.push_back("--admin-only");
    }
    // Kept so restart() can run the same start command again.
    startArguments_ = argv;
    ToolResult started = run(argv);
    if (started.exitCode != 0) {
        throw std::runtime_error("cannot start the sandbox scheduler: " + started.output);
    }
    running_ = true;
    // operator[] yields "" when the script printed no CUPS_TCP_SERVER line, which is what
    // tcpServer() then reports.
    tcpServer_ = readKeyValueLines(started.output)["CUPS_TCP_SERVER"];
    // All old values are saved before any is changed; an unset variable is recorded as nullopt so
    // the destructor unsets it rather than setting it empty.
    for (const char* name : kEnvironmentNames) {
        const char* old = std::getenv(name);
        savedEnvironment_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    for (const auto& [name, value] : environment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

SandboxScheduler::~SandboxScheduler() {
    // The stop script runs while CUPS_SERVER and CUPS_SERVERROOT still name the sandbox; only then
    // are the saved values put back.
    stop();
    for (const auto& [name, value] : savedEnvironment_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void SandboxScheduler::stop() {
    // running_ makes repeated calls harmless: the stop script runs once, and its exit code is
    // ignored.
    if (running_) {
        run({scriptPath(), "stop", root()});
        running_ = false;
    }
}

void SandboxScheduler::restart() {
    stop();
    // runChecked throws if the start fails, leaving running_ false so the destructor does not run
    // the stop script a second time.
    runChecked(startArguments_);
    running_ = true;
}

std::string SandboxScheduler::ppdPath(const std::string& queue) const {
    return serverRoot() + "/ppd/" + queue + ".ppd";
}

std::map<std::string, std::string> SandboxScheduler::environment() const {
    return {{"CUPS_SERVER", socketPath()}, {"CUPS_SERVERROOT", serverRoot()}};
}

std::string SandboxScheduler::errorLog() const {
    return readFile(root() + "/log/error_log");
}

namespace {

std::size_t countRequests(const std::string& accessLog, const std::string& operation) {
    // Lines end in "<operation> <status>", e.g. "CUPS-Get-Printers successful-ok".
    std::istringstream lines(readFile(accessLog));
    std::size_t count = 0;
    std::string line;
    // The surrounding spaces match whole operation names: " CUPS-Get-Printer " does not match a
    // line logging CUPS-Get-Printers.
    const std::string needle = " " + operation + " ";
    while (std::getline(lines, line)) {
        if (line.find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace

std::size_t SandboxScheduler::requestCount(const std::string& operation) const {
    // The scheduler logs a request after answering it, so a client can be
    // ahead of the log. It handles one request at a time: once a marker
    // request of our own shows up, every earlier one has been logged.
    const std::string accessLog = root() + "/log/access_log";
    const std::string marker = "CUPS-Get-Classes";
    const std::size_t markersBefore = countRequests(accessLog, marker);
    // lpstat -c lists classes, sending the CUPS-Get-Classes marker; its output and exit code are
    // ignored.
    run({"/usr/bin/lpstat", "-c"});
    // waitUntil's result is not checked, so if the marker never appears the count is taken from
    // the log as it stands.
    waitUntil([&] { return countRequests(accessLog, marker) > markersBefore; });
    return countRequests(accessLog, operation);
}

void SandboxScheduler::addQueue(const SandboxQueue& queue) {
    std::vector<std::string> argv = {"/usr/sbin/lpadmin", "-p", queue.name, "-v", queue.deviceURI};
    // ppdDir lives until this function returns, which outlasts the lpadmin run that reads
    // queue.ppd.
    TempDir ppdDir("tessaly-ppd");
    if (queue.ppd) {
        argv.insert(argv.end(), {"-P", writeFile(ppdDir.file("queue.ppd"), *queue.ppd)});
    } else {
        // -m raw makes a queue without a PPD that passes jobs through unfiltered.
        argv.insert(argv.end(), {"-m", "raw"});
    }
    if (!queue.info.empty()) {
        argv.insert(argv.end(), {"-D", queue.info});
    }
    for (const auto& option : queue.options) {
        argv.insert(argv.end(), {"-o", option});
    }
    // -E comes after -p, where lpadmin reads it as enable-and-accept; placed before -p it would
    // request encryption instead.
    if (queue.enabled) {
        argv.push_back("-E");
    }
    runChecked(argv);
}

void SandboxScheduler::addQueue(const std::string& name, const std::string& deviceURI,
                                const std::optional<std::string>& ppd, const std::string& info) {
    // The other fields keep SandboxQueue's defaults: no extra options, and enabled.
    SandboxQueue queue;
    queue.name = name;
    queue.deviceURI = deviceURI;
    queue.ppd = ppd;
    queue.info = info;
    addQueue(queue);
}

void SandboxScheduler::removeQueue(const std::string& name) {
    runChecked({"/usr/sbin/lpadmin", "-x", name});
}

void SandboxScheduler::disableQueue(const std::string& name, const std::string& reason) {
    if (reason.empty()) {
        runChecked({"/usr/sbin/cupsdisable", name});
    } else {
        // cupsdisable takes -r REASON before the queue name.
        runChecked({"/usr/sbin/cupsdisable", "-r", reason, name});
    }
}

void SandboxScheduler::enableQueue(const std::string& name) {
    runChecked({"/usr/sbin/cupsenable", name});
}

void SandboxScheduler::rejectJobs(const std::string& name) {
    runChecked({"/usr/sbin/cupsreject", name});
}

void SandboxScheduler::acceptJobs(const std::string& name) {
    runChecked({"/usr/sbin/cupsaccept", name});
}

void SandboxScheduler::setDefault(const std::string& name) {
    runChecked({"/usr/sbin/lpadmin", "-d", name});
}

int SandboxScheduler::submitJob(const std::string& queue, const std::string& filePath,
                                const std::vector<std::string>& lpOptions) {
    std::vector<std::string> argv = {"/usr/bin/lp", "-d", queue};
    argv.insert(argv.end(), lpOptions.begin(), lpOptions.end());
    // -- ends option parsing, so a file path starting with '-' is not read as an option; that is
    // why lpOptions are placed before it.
    argv.push_back("--");
    argv.push_back(filePath);
    std::string output = runChecked(argv);
    std::smatch match;
    // lp prints text such as "request id is label-printer-17 (1 file(s))"; the greedy \S+
    // backtracks to the last '-' before the digits, so hyphenated queue names still give 17.
    if (!std::regex_search(output, match, std::regex("request id is \\S+-([0-9]+)"))) {
        throw std::runtime_error("lp printed no job ID: " + output);
    }
    return std::stoi(match[1].str());
}

int SandboxScheduler::holdJob(const std::string& queue, const std::string& filePath) {
    return submitJob(queue, filePath, {"-H", "indefinite"});
}

void SandboxScheduler::cancelJobs(const std::string& queue) {
    runChecked({"/usr/bin/cancel", "-a", queue});
}

std::vector<CapturedJob> SandboxScheduler::capturedJobs(const std::string& queue) const {
    std::vector<CapturedJob> jobs;
    const std::string prefix = queue + "-";
    std::error_code ec;
    // With ec passed in, a missing capture folder ends the loop quietly and yields no jobs.
    for (const auto& entry : fs::directory_iterator(root() + "/capture", ec)) {
        const std::string name = entry.path().filename().string();
        // The name must be the prefix, at least one more character, then ".data" (5 characters).
        // Queue "label" with file "label-12.data" (13 characters) gives substr(6, 13 - 6 - 5 = 2)
        // = "12"; "label-x-3.data" is skipped below because "x-3" is not all digits.
        if (name.size() <= prefix.size() + 5 || name.rfind(prefix, 0) != 0 ||
            !name.ends_with(".data")) {
            continue;
        }
        const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 5);
        if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit)) {
            continue;
        }
        const std::string base = root() + "/capture/" + prefix + number;
        // A key absent from .info gives copies 0 (atoi of "") and empty strings for the other
        // fields.
        auto info = readKeyValueLines(readFile(base + ".info"));
        CapturedJob job;
        job.queue = queue;
        job.jobID = std::stoi(number);
        job.data = readFile(base + ".data");
        job.optionsText = readFile(base + ".options");
        job.options = parseCupsOptions(job.optionsText);
        job.copies = std::atoi(info["copies"].c_str());
        job.title = info["title"];
        job.contentType = info["content-type"];
        job.deviceURI = info["device-uri"];
        jobs.push_back(std::move(job));
    }
    // Directory order is unspecified, so jobs are sorted by numeric ID, which puts job 10 after
    // job 9.
    std::sort(jobs.begin(), jobs.end(),
              [](const CapturedJob& a, const CapturedJob& b) { return a.jobID < b.jobID; });
    return jobs;
}

std::vector<CapturedJob> SandboxScheduler::waitForCapturedJobs(
    const std::string& queue, std::size_t count, std::chrono::milliseconds timeout) const {
    std::vector<CapturedJob> jobs;
    // Each 25 ms poll rereads the whole folder into jobs, so on timeout the jobs from the last
    // poll are returned.
    waitUntil(
        [&] {
            jobs = capturedJobs(queue);
            return jobs.size() >= count;
        },
        timeout, std::chrono::milliseconds(25));
    return jobs;
}

ToolResult SandboxScheduler::run(const std::vector<std::string>& argv) const {
    ToolResult result;
    // An empty argv, or a failed pipe or fork, leaves exitCode at -1, so runChecked treats these
    // as failures.
    if (argv.empty()) {
        return result;
    }
    int fds[2];
    // O_CLOEXEC closes both original pipe ends in the child at exec, leaving only the duplicated
    // stdout and stderr; once the parent closes its write end, reads hit end of file when no
    // process still holds that end.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.output = "pipe failed";
        return result;
    }
    // The argument array is built before fork, so the child only redirects and calls exec.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::dup2(fds[1], STDERR_FILENO);
        // Standard input comes from /dev/null, so a tool that reads it gets end of file instead of
        // waiting.
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
        }
        ::execvp(args[0], args.data());
        // Exit code 127, which a shell reports for a command it cannot run, when exec fails.
        _exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        result.output = "fork failed";
        return result;
    }
    char buffer[4096];
    // The pipe is drained before waitpid, so a child writing more than the pipe holds cannot block
    // forever; EINTR retries the read, and any other error stops reading.
    while (true) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            result.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal maps to 128 + the signal number, as shells report it: SIGTERM (15)
    // gives 143.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string SandboxScheduler::runChecked(const std::vector<std::string>& argv) const {
    ToolResult result = run(argv);
    if (result.exitCode != 0) {
        // The message reads e.g. "/usr/sbin/lpadmin -x q failed with 1: " followed by the tool's
        // combined output.
        throw std::runtime_error(joined(argv) + " failed with " + std::to_string(result.exitCode) +
                                 ": " + result.output);
    }
    return result.output;
}

}  // namespace tessaly::test
