#include "params/cups-print-params-defaults.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "host/bridge-error.h"
#include "ppd/ppd-reader.h"

extern char** environ;

namespace tessaly {

namespace {

/// Closes a descriptor once, on any path out of runLpadmin.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

CUPSPrintParamsDefaults::CUPSPrintParamsDefaults(std::string executable)
    : executable_(std::move(executable)) {}

void CUPSPrintParamsDefaults::writeParams(const std::string& queueName,
                                          const PluginPrintParams& params,
                                          const std::vector<std::string>& ppdCandidates) const {
    PPDInfo ppdInfo = PPDReader::read(ppdCandidates);
    auto settings = supportedQueueSettings(params.driverSettings(), ppdInfo);
    if (settings.empty()) {
        throw BridgeError::badRequest("no supported queue print settings found in PPD");
    }
    runLpadmin(lpadminArguments(queueName, settings));
}

std::map<std::string, std::string> CUPSPrintParamsDefaults::supportedQueueSettings(
    const std::map<std::string, std::string>& settings, const PPDInfo& ppdInfo) {
    std::map<std::string, const PPDInfo::Option*> optionsByName;
    for (const auto& option : ppdInfo.options) {
        optionsByName.emplace(option.name, &option);
    }
    std::map<std::string, std::string> supported;
    for (const auto& [name, value] : settings) {
        auto found = optionsByName.find(name);
        if (found == optionsByName.end()) {
            continue;
        }
        const auto& choices = found->second->choices;
        bool accepted = choices.empty() ||
                        std::any_of(choices.begin(), choices.end(),
                                    [&](const auto& choice) { return choice.value == value; });
        if (accepted) {
            supported.emplace(name, value);
        }
    }
    return supported;
}

std::vector<std::string> CUPSPrintParamsDefaults::lpadminArguments(
    const std::string& queueName, const std::map<std::string, std::string>& settings) {
    // std::map orders its keys by byte value, which is the order lpadmin gets.
    std::vector<std::string> arguments{"-p", queueName};
    for (const auto& [name, value] : settings) {
        arguments.push_back("-o");
        arguments.push_back(name + "=" + value);
    }
    return arguments;
}

void CUPSPrintParamsDefaults::runLpadmin(const std::vector<std::string>& arguments) const {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "cannot start " + executable_);
    }
    Descriptor readEnd(pipeFds[0]);
    Descriptor writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's standard error only; every
    // other descriptor of ours, this pipe's ends included, closes at exec.
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable_.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    int spawnError =
        ::posix_spawn(&pid, executable_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0) {
        throw std::system_error(spawnError, std::generic_category(), "cannot start " + executable_);
    }
    // Only the child may hold the write end now, so end of file means it is done writing.
    writeEnd.reset();

    // Drain while the child runs: a child blocked on a full pipe never exits.
    std::string errorOutput;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::read(readEnd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        errorOutput.append(buffer, static_cast<std::size_t>(count));
    }
    readEnd.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot wait for " + executable_);
        }
    }
    int exitStatus = 0;
    if (WIFEXITED(status)) {
        exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Killed by a signal: its number stands in for the exit status.
        exitStatus = WTERMSIG(status);
    }
    if (exitStatus == 0) {
        return;
    }
    throw BridgeError::printCore("lpadmin failed: " + trimmed(decodeUTF8(errorOutput)), exitStatus);
}

std::string CUPSPrintParamsDefaults::decodeUTF8(const std::string& bytes) {
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        uint32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return "";
        }
        if (i + length > size) {
            return "";
        }
        for (std::size_t k = 1; k < length; ++k) {
            auto byte = static_cast<unsigned char>(bytes[i + k]);
            if (!isContinuation(byte)) {
                return "";
            }
            codePoint = (codePoint << 6) | (byte & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not UTF-8.
        bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        if (overlong || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
            return "";
        }
        i += length;
    }
    return bytes;
}

std::string CUPSPrintParamsDefaults::trimmed(const std::string& text) {
    auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tessaly
