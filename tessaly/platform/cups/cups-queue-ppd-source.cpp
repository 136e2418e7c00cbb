/*
 * Fetches a queue's PPD from the configured scheduler and returns its bytes, and builds the URI
 * where that PPD is found. copyPPD makes a PrivateFolder and has cupsGetPPD3 put the file, or a
 * link, at the folder's fixed name. It then reads that file whole, and the folder's destructor
 * removes the file and the folder on every return path.
 */
#include "platform/cups/cups-queue-ppd-source.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/paths.h"
#include "platform/cups/cups-server.h"

namespace tessaly {

namespace {

/// A folder of our own for one fetched file: libcups writes the file, or a
/// symbolic link to the scheduler's copy when this user may read it, under
/// the name we give it.
class PrivateFolder {
  public:
    // mkdtemp replaces the six Xs in the writable copy in place and creates a folder only this
    // user can use; on failure path_ stays empty and errno is kept for the message.
    PrivateFolder() {
        std::string pattern = temporaryDirectory() + "/tessaly-ppd-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) != nullptr) {
            path_ = buffer.data();
        } else {
            error_ = errno;
        }
    }
    // The file goes first because rmdir only removes an empty folder; unlinking a link leaves the
    // scheduler's copy alone.
    ~PrivateFolder() {
        if (!path_.empty()) {
            ::unlink(file().c_str());
            ::rmdir(path_.c_str());
        }
    }
    // Without copies, no two owners can remove the same folder.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool made() const { return !path_.empty(); }
    int error() const { return error_; }
    std::string file() const { return path_ + "/queue.ppd"; }

  private:
    std::string path_;
    int error_ = 0;
};

}  // namespace

std::string CupsQueuePPDSource::ppdLocation(const std::string& queueName) {
    followServerEnvironment();
    // A local socket is the scheduler on this host.
    const char* server = cupsServer();
    // A socket path starting with '/' has no host name that a URI could carry.
    const char* host = (server == nullptr || server[0] == '/') ? "localhost" : server;
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "http", nullptr, host, ippPort(),
                         "/printers/%s.ppd", queueName.c_str()) < HTTP_URI_STATUS_OK) {
        // When the URI cannot be assembled, only the scheduler resource path is returned.
        return "/printers/" + queueName + ".ppd";
    }
    return uri;
}

QueuePPDSource::Status CupsQueuePPDSource::copyPPD(const std::string& queueName, std::string& bytes,
                                                   std::string& failure) {
    followServerEnvironment();
    PrivateFolder folder;
    if (!folder.made()) {
        failure = "cannot make a temporary folder: " + std::string(std::strerror(folder.error()));
        return IPP_STATUS_ERROR_INTERNAL;
    }
    std::string file = folder.file();
    std::vector<char> name(file.begin(), file.end());
    // cupsGetPPD3 takes the name in a writable buffer of a stated size and writes the final path
    // back into it; the zero padding gives it room and a terminator.
    name.resize(1024, '\0');
    // A zero time asks for the PPD whatever its age, so anything but HTTP OK below is a failure.
    time_t modified = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const http_status_t status =
        cupsGetPPD3(CUPS_HTTP_DEFAULT, queueName.c_str(), &modified, name.data(), name.size());
#pragma GCC diagnostic pop
    if (status != HTTP_STATUS_OK) {
        const ipp_status_t error = cupsLastError();
        const char* text = cupsLastErrorString();
        failure = (text != nullptr && *text != '\0') ? text : httpStatus(status);
        // Success-class IPP codes up to IPP_STATUS_OK_EVENTS_COMPLETE would read as success to a
        // caller, so they become an internal error.
        return error > IPP_STATUS_OK_EVENTS_COMPLETE ? error : IPP_STATUS_ERROR_INTERNAL;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        failure = "cannot read the fetched file: " + std::string(std::strerror(errno));
        return IPP_STATUS_ERROR_INTERNAL;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return 0;
}

}  // namespace tessaly
