#pragma once

#include "http/http-request.h"
#include "http/http-response.h"

namespace tessaly {

class FileStore;
class PluginPrintParamsStore;
class PrintCoreBridge;
class PrinterDirectory;
class ResidueClearer;

/// POST /api/printImage: renders a web page's picture at the printer's
/// resolution onto a canvas of the label's size, keeps it in the job folder
/// and prints it on a custom page of exactly that size with the printer's own
/// driver settings. Errors are thrown to the router, which answers with the
/// plugin error envelope.
class PrintImageEndpoint {
  public:
    PrintImageEndpoint(PrinterDirectory& directory, PluginPrintParamsStore& paramsStore,
                       const FileStore& fileStore, PrintCoreBridge& printCore,
                       ResidueClearer& residue);

    /// Answers the plugin success envelope with data true once the job is submitted.
    HTTPResponse handle(const HTTPRequest& request) const;

    /// The resolution assumed when a printer's PPD names none.
    static constexpr double fallbackDPI = 203;

  private:
    PrinterDirectory& directory_;
    PluginPrintParamsStore& paramsStore_;
    const FileStore& fileStore_;
    PrintCoreBridge& printCore_;
    ResidueClearer& residue_;
};

}  // namespace tessaly
