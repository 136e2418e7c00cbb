/*
 * Runs the lprint printer application as a child server on a free loopback port and reads back the
 * printer commands it writes to files. The constructor refuses to start unless the process sits in
 * a network namespace other than process 1's, which enterPrivateNetwork provides; when the tests
 * run as root, the server and each command run as nobody through setpriv. addPrinter points
 * printers at the output folder, waitForOutput polls that folder for a finished job, and decodeZPL
 * turns a job's ZPL into its settings and a bitmap of dots. The destructor stops the server.
 */
#include "tests/support/label-printer-app.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tessaly::test {

namespace fs = std::filesystem;

namespace {

// Set by enterPrivateNetwork and used by inPrivateNetwork when process 1's namespace cannot be
// inspected.
bool enteredPrivateNetwork = false;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A short write counts as failure; the descriptor is closed before errno is read for the message.
void writeProcFile(const std::string& path, const std::string& text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        fail("cannot open " + path);
    }
    ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size())) {
        fail("cannot write " + path);
    }
}

/// The user LPrint runs as: this one, or "nobody" when the tests run as root
/// (run as root, LPrint would use the machine's own configuration).
struct RunAs {
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Returns no switch for an ordinary user; as root it looks up nobody and throws when that user
// does not exist.
RunAs runAs() {
    RunAs who;
    if (::geteuid() != 0) {
        return who;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        throw std::runtime_error("no user nobody to run the printer application as");
    }
    who.switchUser = true;
    who.uid = nobody->pw_uid;
    who.gid = nobody->pw_gid;
    return who;
}

// Binding to port 0 makes the kernel pick an unused port; the socket is then closed so the server
// can bind that port.
uint16_t freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        fail("cannot find a free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

// Used as a readiness probe: a connect succeeds only once the server is listening.
bool accepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

/// The argument vector, with the user switch in front when needed.
std::vector<std::string> asUser(const RunAs& who, std::vector<std::string> argv) {
    if (!who.switchUser) {
        return argv;
    }
    // setpriv takes the new ids and drops supplementary groups before running the rest of argv.
    std::vector<std::string> switched = {"/usr/bin/setpriv", "--reuid=" + std::to_string(who.uid),
                                         "--regid=" + std::to_string(who.gid), "--clear-groups"};
    switched.insert(switched.end(), argv.begin(), argv.end());
    return switched;
}

/// Forks and execs argv with `environment`, its output to `outputFd` (or
/// /dev/null when -1).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
            int outputFd) {
    // The char pointers point into the caller's strings, which stay alive in the child's copy of
    // memory until execve.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(outputFd >= 0 ? outputFd : devnull, STDOUT_FILENO);
        ::dup2(outputFd >= 0 ? outputFd : devnull, STDERR_FILENO);
        ::execve(args[0], args.data(), env.data());
        // Reached only when execve fails; 127 lets the parent tell a failed start from the
        // program's own exit codes.
        _exit(127);
    }
    if (pid < 0) {
        fail("fork");
    }
    return pid;
}

// A job is complete once a graphic delete is followed by the ^XZ label end; a file still being
// written fails this and is read again later.
bool complete(const std::string& commands) {
    // The driver's last label deletes the graphic it stored.
    const auto last = commands.rfind("^IDR:LPRINT.GRF");
    return last != std::string::npos && commands.find("^XZ", last) != std::string::npos;
}

}  // namespace

void enterPrivateNetwork() {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const bool root = ::geteuid() == 0;
    // Root can create a network namespace directly; an ordinary user needs a new user namespace
    // alongside it to hold the rights.
    if (::unshare(CLONE_NEWNET | (root ? 0 : CLONE_NEWUSER)) != 0) {
        fail("cannot make a private network namespace");
    }
    if (!root) {
        // The same user inside, so files keep their owner; the new user
        // namespace owns the network one, so loopback can be brought up.
        writeProcFile("/proc/self/setgroups", "deny");
        writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // A new network namespace starts with loopback down; its flags are read, then set with up and
    // running added.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    ::close(fd);
    if (!up) {
        fail("cannot bring up the loopback interface");
    }
    enteredPrivateNetwork = true;
}

bool inPrivateNetwork() {
    struct stat own {};
    struct stat first {};
    // Different namespaces have different inode or device numbers behind these links.
    if (::stat("/proc/self/ns/net", &own) == 0 && ::stat("/proc/1/ns/net", &first) == 0) {
        return own.st_ino != first.st_ino || own.st_dev != first.st_dev;
    }
    // Process 1's namespace is not visible to an ordinary user; trust our own step.
    return enteredPrivateNetwork;
}

LabelPrinterApp::LabelPrinterApp() : dir_("tessaly-lprint") {
    if (!inPrivateNetwork()) {
        throw std::runtime_error(
            "the printer application listens on every address: start it only inside a "
            "private network namespace");
    }
    const RunAs who = runAs();
    home_ = dir_.file("home");
    spool_ = dir_.file("spool");
    output_ = dir_.file("out");
    // As root the folders are handed to nobody, and the top folder is opened to 0755 so nobody can
    // reach them.
    for (const auto& folder : {home_, spool_, output_}) {
        fs::create_directories(folder);
        if (who.switchUser && ::chown(folder.c_str(), who.uid, who.gid) != 0) {
            fail("cannot hand " + folder + " to the printer application's user");
        }
    }
    if (who.switchUser) {
        ::chmod(dir_.path().c_str(), 0755);
    }
    port_ = freeLoopbackPort();

    // When this open fails, logFd is -1 and spawn sends the server's output to /dev/null.
    int logFd =
        ::open(dir_.file("server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = spawn(asUser(who, {"/usr/bin/lprint", "server", "-o", "listen-hostname=127.0.0.1", "-o",
                              "server-port=" + std::to_string(port_), "-o",
                              "server-options=no-tls,no-web-interface", "-o",
                              "log-file=" + spool_ + "/lprint.log", "-o", "log-level=debug"}),
                 {"HOME=" + home_, "TMPDIR=" + spool_, "PATH=/usr/bin:/bin", "LANG=C"}, logFd);
    if (logFd >= 0) {
        ::close(logFd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(port_)) {
        int status = 0;
        // A server that exited while starting is reaped here, and pid_ is cleared so the
        // destructor does not signal a stale pid.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the printer application ended at once: " +
                                     readFile(dir_.file("server.out")) + log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the printer application does not answer: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LabelPrinterApp::~LabelPrinterApp() {
    // Nothing to stop when the server never started or already ended.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // Waits up to 100 × 20 ms, about two seconds, for a clean exit before killing.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Runs one lprint command against the same HOME and TMPDIR as the server and throws with its
// output when it does not exit with 0; `arguments` must not be empty, since its first entry names
// the command in the message.
std::vector<std::string> LabelPrinterApp::run(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"/usr/bin/lprint"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string outputPath = dir_.file("command.out");
    int fd = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = spawn(asUser(runAs(), argv),
                      {"HOME=" + home_, "TMPDIR=" + spool_, "PATH=/usr/bin:/bin", "LANG=C"}, fd);
    if (fd >= 0) {
        ::close(fd);
    }
    int status = 0;
    // The wait is retried when a signal interrupts it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("lprint " + arguments.front() +
                                 " failed: " + readFile(outputPath));
    }
    return {readFile(outputPath)};
}

void LabelPrinterApp::addPrinter(const std::string& name, const std::string& driver) {
    // Every printer writes into the same output folder; outputFiles picks out the job files.
    run({"add", "-d", name, "-m", driver, "-v", "file://" + output_});
}

std::string LabelPrinterApp::printerURI(const std::string& name) const {
    return "ipp://127.0.0.1:" + std::to_string(port_) + "/ipp/print/" + name;
}

std::vector<std::string> LabelPrinterApp::outputFiles() const {
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(output_, ec)) {
        // The driver's status query when a printer is added goes to printer.prn.
        const std::string name = entry.path().filename().string();
        // Only .prn files other than printer.prn count as job output.
        if (name != "printer.prn" && name.ends_with(".prn")) {
            files.emplace_back(entry.last_write_time(ec), entry.path().string());
        }
    }
    // Pairs sort by write time first, then by path, so the oldest job comes first.
    std::sort(files.begin(), files.end());
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(file.second);
    }
    return paths;
}

// `known` is the count of job files already seen: with known = 1, the first job's file is skipped.
// Returns the first complete new job, or "" when the timeout passes.
std::string LabelPrinterApp::waitForOutput(std::size_t known,
                                           std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto files = outputFiles();
        for (std::size_t i = known; i < files.size(); ++i) {
            std::string commands = readFile(files[i]);
            if (complete(commands)) {
                return commands;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

std::string LabelPrinterApp::log() const {
    return readFile(spool_ + "/lprint.log");
}

ZPLLabel decodeZPL(const std::string& commands) {
    ZPLLabel label;
    std::smatch match;
    // Each setting is the first match in the whole command text, or the fallback when the command
    // is absent.
    const auto number = [&](const char* pattern, int fallback) {
        std::smatch found;
        return std::regex_search(commands, found, std::regex(pattern)) ? std::stoi(found[1].str())
                                                                       : fallback;
    };
    const auto letter = [&](const char* pattern) {
        std::smatch found;
        return std::regex_search(commands, found, std::regex(pattern)) ? found[1].str()[0] : '\0';
    };
    label.printWidth = number(R"(\^PW(\d+))", 0);
    label.darkness = number(R"(~SD(\d+))", -1);
    label.darknessAdjust = number(R"(~MD(-?\d+))", 0);
    label.speed = number(R"(\^PR(\d+))", -1);
    label.labelTop = number(R"(\^LT(-?\d+))", 0);
    label.labelShift = number(R"(\^LS(-?\d+))", 0);
    label.mediaTracking = letter(R"(\^MN([A-Z]))");
    label.printMode = letter(R"(\^MM([A-Z]))");

    // The two numbers are the graphic's total bytes and its bytes per row.
    if (!std::regex_search(commands, match, std::regex(R"(~DGR:LPRINT\.GRF,(\d+),(\d+),)"))) {
        throw std::runtime_error("no graphic in the printer commands");
    }
    const std::size_t total = std::stoul(match[1].str());
    const std::size_t rowBytes = std::stoul(match[2].str());
    if (rowBytes == 0 || total % rowBytes != 0) {
        throw std::runtime_error("graphic size does not divide into rows");
    }
    // For example total 8 and rowBytes 2 give 4 rows of 4 hex digits each, and a width of 16 dots.
    const std::size_t rows = total / rowBytes;
    const std::size_t rowDigits = rowBytes * 2;
    std::vector<std::string> hexRows;
    std::string row;
    std::size_t repeat = 0;
    // Pads a short row with `fill` and cuts a long one to exactly rowDigits, then clears the
    // pending repeat count.
    const auto finishRow = [&](char fill) {
        row.append(rowDigits - std::min(row.size(), rowDigits), fill);
        hexRows.push_back(row.substr(0, rowDigits));
        row.clear();
        repeat = 0;
    };
    for (std::size_t i = static_cast<std::size_t>(match.position(0) + match.length(0));
         i < commands.size() && hexRows.size() < rows; ++i) {
        const char c = commands[i];
        // Repeat counts add up: 'I' gives 3, 'h' gives 40, so "hI" before a digit repeats it 43
        // times.
        if (c >= 'G' && c <= 'Y') {
            repeat += static_cast<std::size_t>(c - 'G' + 1);
        } else if (c >= 'g' && c <= 'z') {
            repeat += static_cast<std::size_t>(c - 'g' + 1) * 20;
        } else if (std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) {
            row.append(repeat == 0 ? 1 : repeat, c);
            repeat = 0;
            if (row.size() >= rowDigits) {
                finishRow('0');
            }
        } else if (c == ',') {
            // A comma ends the row, filling the rest with zeros; '!' fills it with ones.
            finishRow('0');
        } else if (c == '!') {
            finishRow('F');
        } else if (c == ':') {
            // A colon copies the previous finished row whole.
            if (hexRows.empty()) {
                throw std::runtime_error("a repeated row before any row");
            }
            hexRows.push_back(hexRows.back());
        } else if (c != '\n' && c != '\r') {
            // Any other character ends the graphic's data; the row count check below then decides.
            break;
        }
    }
    if (hexRows.size() != rows) {
        throw std::runtime_error("graphic has " + std::to_string(hexRows.size()) + " of " +
                                 std::to_string(rows) + " rows");
    }
    label.width = static_cast<int>(rowBytes * 8);
    label.height = static_cast<int>(rows);
    for (const auto& hex : hexRows) {
        std::vector<bool> dots;
        for (char digit : hex) {
            // Each hex digit gives four dots, highest bit first: 'A' (1010) gives on, off, on,
            // off.
            const int value = std::stoi(std::string(1, digit), nullptr, 16);
            for (int bit = 3; bit >= 0; --bit) {
                dots.push_back(((value >> bit) & 1) != 0);
            }
        }
        label.dots.push_back(std::move(dots));
    }
    return label;
}

}  // namespace tessaly::test
