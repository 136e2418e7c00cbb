#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "text/base64.h"

namespace tessaly {

/// A file on disk ready for the print queue.
struct StoredPrintFile {
    std::string path;
    std::string mimeType;
};

/// A parsed file print request.
struct PrintJobRequest {
    std::string printerID;
    std::string fileName = "print-job";
    std::optional<std::string> mimeType;
    /// The upload; when parsed from a body it may view that body, which
    /// must then outlive the request.
    std::optional<Base64::Text> fileBase64;
    std::optional<std::string> filePath;
    int64_t copies = 1;
    /// Page size in points; both present or both absent.
    std::optional<double> pageWidth;
    std::optional<double> pageHeight;
    /// Driver settings, print-setting key to value.
    std::map<std::string, std::string> settings;
    bool fitToPage = true;

    /// A PDF the service rendered into this request's picture, and the page
    /// the client asked for it: when the queue has no page of the picture's
    /// size, the PDF itself goes to the queue as it was asked. Never parsed.
    struct RenderedPDF {
        StoredPrintFile file;
        std::optional<double> pageWidth;
        std::optional<double> pageHeight;
        bool fitToPage = true;
    };
    std::optional<RenderedPDF> renderedFrom;

    /// Parses the JSON body of POST /print. Throws ServiceError::badRequest for
    /// a bad field or a body that is not JSON. The upload is not copied: it
    /// is viewed in `body` where it can be.
    static PrintJobRequest parse(std::string_view body);
};

/// What the print queue said about one submission.
struct PrintJobResult {
    bool accepted = false;
    std::string printerID;
    std::string filePath;
    std::string mimeType;
    int32_t status = 0;
    std::string message;
    /// The scheduler's job id, when it told one.
    std::optional<int32_t> jobID;
    /// The queue that took the job, as the scheduler names it (printerID is
    /// the name as the caller wrote it).
    std::string queue;

    /// With the job id: also "jobID" and "jobURI" (the service's own path for
    /// the job); with the queue: "queue".
    nlohmann::json jsonObject() const;
};

}  // namespace tessaly
