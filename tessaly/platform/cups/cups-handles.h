#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <unistd.h>

#include <memory>
#include <string>

// libcups marks its PPD calls deprecated; the document writers still need them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tessaly {

// What libcups hands out to be freed, each owned by a unique_ptr that frees
// it the way libcups asks, so that no early return leaks one.

struct CupsConnectionClose {
    void operator()(http_t* http) const { httpClose(http); }
};
/// A connection to the scheduler or a printer (httpConnect2), closed with its owner.
using CupsConnection = std::unique_ptr<http_t, CupsConnectionClose>;

struct IppMessageDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
/// An IPP request or response, deleted with its owner.
using IppMessage = std::unique_ptr<ipp_t, IppMessageDelete>;

struct CupsDestFree {
    void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
/// One destination (cupsCopyDest, cupsGetNamedDest), freed with its owner.
using CupsDest = std::unique_ptr<cups_dest_t, CupsDestFree>;

struct CupsDestInfoFree {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
/// What a destination supports (cupsCopyDestInfo), freed with its owner.
using CupsDestInfo = std::unique_ptr<cups_dinfo_t, CupsDestInfoFree>;

struct PPDFileClose {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
/// A PPD opened with libcups, closed with its owner.
using PPDFile = std::unique_ptr<ppd_file_t, PPDFileClose>;

/// A file made for one job (a queue's PPD libcups fetched, a label's raster
/// or page), removed when it goes out of scope; none while the path is empty.
struct RemovedFile {
    std::string path;
    RemovedFile() = default;
    explicit RemovedFile(std::string made) : path(std::move(made)) {}
    ~RemovedFile() {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
    RemovedFile(const RemovedFile&) = delete;
    RemovedFile& operator=(const RemovedFile&) = delete;
};

}  // namespace tessaly

#pragma GCC diagnostic pop
