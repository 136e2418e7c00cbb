#pragma once

#include <optional>
#include <string>

#include "http/http-request.h"
#include "http/http-response.h"
#include "print/print-job.h"
#include "submit/post-print-drain.h"

namespace tessaly {

class JobRegistry;

class FileStore;
class PrintService;
class PrinterDirectory;

/// The plain routes that list printers and print files: GET /printers and
/// POST /print. Each handler sequences calls and returns its answer; errors
/// are thrown to the router.
class PrinterEndpoints {
  public:
    PrinterEndpoints(PrintService& printService, PrinterDirectory& directory,
                     const FileStore& fileStore, PostPrintDrain drain, JobRegistry* jobs = nullptr);

    /// GET /printers: every printer record as the print system describes it.
    HTTPResponse printers(const HTTPRequest& request) const;
    /// POST /print: parse, store the file, submit, schedule the drain, 202.
    HTTPResponse print(const HTTPRequest& request) const;

  private:
    /// A one-page PDF on a label queue (a driver of the family table that
    /// takes CUPS raster or only pages) rendered at the printer's dots, with
    /// the request that sends it the way pictures go, on the page its
    /// MediaBox gives; none when the PDF goes to the queue as it is: another
    /// queue, several pages, or a page asked for that is not the PDF's own.
    std::optional<std::pair<PrintJobRequest, StoredPrintFile>> pdfAsLabel(
        const PrintJobRequest& job, const StoredPrintFile& file) const;
    /// Throws ServiceError::badRequest when the queue is a driverless printer.
    void refuseRawOnDriverless(const std::string& printerID) const;

    PrintService& printService_;
    PrinterDirectory& directory_;
    const FileStore& fileStore_;
    PostPrintDrain drain_;
    /// Where submitted jobs are recorded; none records nothing.
    JobRegistry* jobs_;
};

}  // namespace tessaly
