#include "platform/cups/cups-print-queues.h"

#include <cups/cups.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "platform/cups/cups-handles.h"
#include "platform/cups/cups-label-document.h"
#include "platform/cups/cups-raster-document.h"
#include "platform/cups/cups-server.h"
#include "ppd/queue-name.h"

namespace tessaly {

namespace {

using Status = PrintQueues::Status;

constexpr Status kOK = 0;

Status failed(ipp_status_t status) {
    return status > IPP_STATUS_OK_EVENTS_COMPLETE ? status : kOK;
}

/// The last error, or `fallback` when libcups recorded none for a failed call.
Status lastErrorOr(ipp_status_t fallback) {
    ipp_status_t status = cupsLastError();
    return status > IPP_STATUS_OK_EVENTS_COMPLETE ? status : fallback;
}

/// What a listing reads of each queue: what the printer records use, the
/// state message, the formats a print is checked against, and the URI a job
/// is sent to.
constexpr const char* kListingAttributes[] = {
    "device-uri",
    "document-format-supported",
    "printer-info",
    "printer-is-accepting-jobs",
    "printer-location",
    "printer-make-and-model",
    "printer-name",
    "printer-state",
    "printer-state-message",
    "printer-state-reasons",
    "printer-type",
    "printer-uri-supported",
};

/// An attribute as text: numbers (the state too) in decimal, booleans as
/// true/false, anything else as libcups writes it (several values joined by
/// commas), as cupsGetDests2 writes a destination's options.
std::string attributeText(ipp_attribute_t* attr) {
    const ipp_tag_t tag = ippGetValueTag(attr);
    if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM || tag == IPP_TAG_BOOLEAN) {
        std::string text;
        for (int i = 0; i < ippGetCount(attr); ++i) {
            text += i == 0 ? "" : ",";
            text += tag == IPP_TAG_BOOLEAN ? (ippGetBoolean(attr, i) ? "true" : "false")
                                           : std::to_string(ippGetInteger(attr, i));
        }
        return text;
    }
    const std::size_t length = ippAttributeString(attr, nullptr, 0);
    std::string text(length, '\0');
    ippAttributeString(attr, text.data(), length + 1);
    return text;
}

/// The queues of a response: each printer group's attributes.
std::vector<QueueDescription> queuesFromResponse(ipp_t* response) {
    std::vector<QueueDescription> queues;
    QueueDescription queue;
    bool named = false;
    const auto flush = [&] {
        if (named) {
            queues.push_back(std::move(queue));
        }
        queue = {};
        named = false;
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
         attr = ippNextAttribute(response)) {
        if (ippGetGroupTag(attr) != IPP_TAG_PRINTER || ippGetName(attr) == nullptr) {
            // A separator ends one queue's attributes.
            flush();
            continue;
        }
        const char* name = ippGetName(attr);
        if (std::strcmp(name, "printer-name") == 0 && ippGetValueTag(attr) == IPP_TAG_NAME) {
            if (const char* queueName = ippGetString(attr, 0, nullptr)) {
                queue.name = queueName;
                named = true;
            }
            continue;
        }
        queue.attributes[name] = attributeText(attr);
    }
    flush();
    return queues;
}

/// Sends `request` asking for the listing's attributes and reads the queues
/// of the answer. A scheduler that knows no such queue answers none.
Status requestQueues(ipp_t* request, std::vector<QueueDescription>& queues) {
    queues.clear();
    followServerEnvironment();
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kListingAttributes)), nullptr, kListingAttributes);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const IppMessage response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        ipp_status_t error = cupsLastError();
        if (error > IPP_STATUS_OK_EVENTS_COMPLETE && error != IPP_STATUS_ERROR_NOT_FOUND) {
            return error;
        }
        return kOK;
    }
    queues = queuesFromResponse(response.get());
    return kOK;
}

/// A queue description as a libcups destination, for the calls that take one.
class Destination {
  public:
    explicit Destination(const QueueDescription& queue) {
        cups_dest_t* dest = nullptr;
        cupsAddDest(queue.name.c_str(), nullptr, 0, &dest);
        dest_.reset(dest);
        if (dest_) {
            for (const auto& [name, value] : queue.attributes) {
                dest_->num_options =
                    cupsAddOption(name.c_str(), value.c_str(), dest_->num_options, &dest_->options);
            }
        }
    }

    cups_dest_t* dest() const { return dest_.get(); }
    /// The queue's capabilities, asked for once.
    cups_dinfo_t* info() {
        if (!info_ && dest_) {
            info_.reset(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest_.get()));
        }
        return info_.get();
    }

  private:
    CupsDest dest_;
    CupsDestInfo info_;
};

/// Job options as libcups keeps them, freed when they go.
class JobOptions {
  public:
    JobOptions() = default;
    ~JobOptions() { cupsFreeOptions(count_, options_); }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;

    void add(const std::string& name, const std::string& value) {
        count_ = cupsAddOption(name.c_str(), value.c_str(), count_, &options_);
    }
    int count() const { return count_; }
    cups_option_t* options() const { return options_; }

  private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

/// Sends the document at `path` as the job's one document.
Status sendDocument(Destination& queue, cups_dinfo_t* info, int jobID, const std::string& title,
                    const std::string& type, std::ifstream& document) {
    if (cupsStartDestDocument(CUPS_HTTP_DEFAULT, queue.dest(), info, jobID, title.c_str(),
                              type.c_str(), 0, nullptr, 1) != HTTP_STATUS_CONTINUE) {
        return lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
    }
    Status status = kOK;
    char buffer[65536];
    while (status == kOK && document) {
        document.read(buffer, sizeof buffer);
        const std::streamsize n = document.gcount();
        if (n > 0 && cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer, static_cast<size_t>(n)) !=
                         HTTP_STATUS_CONTINUE) {
            status = lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
        }
    }
    if (status == kOK && document.bad()) {
        status = IPP_STATUS_ERROR_DOCUMENT_ACCESS;
    }
    // Always finish the request so the connection stays usable.
    const ipp_status_t finished = cupsFinishDestDocument(CUPS_HTTP_DEFAULT, queue.dest(), info);
    return status == kOK ? failed(finished) : status;
}

}  // namespace

std::string CupsPrintQueues::customMediaName(double width, double height) {
    return "Custom." + CupsRasterDocument::formatPoints(width, 2) + "x" +
           CupsRasterDocument::formatPoints(height, 2);
}

Status CupsPrintQueues::list(std::vector<QueueDescription>& queues) {
    // One CUPS-Get-Printers request: cupsGetDests2 takes two (the default
    // printer, then the queues) and leaves out the state messages.
    return requestQueues(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS), queues);
}

Status CupsPrintQueues::find(const std::string& name, std::optional<QueueDescription>& queue) {
    // One request to the scheduler rather than cupsGetNamedDest, which goes
    // looking on the network for a second when the queue does not exist, or
    // a listing, whose cost grows with every queue the scheduler has.
    queue.reset();
    if (!isQueueName(name)) {
        return kOK;
    }
    char uri[1024];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0,
                         "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK) {
        return kOK;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    std::vector<QueueDescription> found;
    if (Status status = requestQueues(request, found); status != kOK) {
        return status;
    }
    for (auto& candidate : found) {
        // Queue names are case-insensitive to the scheduler too; the answer
        // carries the name as the queue spells it.
        if (strcasecmp(candidate.name.c_str(), name.c_str()) == 0) {
            queue = std::move(candidate);
            break;
        }
    }
    return kOK;
}

LabelFit CupsPrintQueues::fitLabel(const QueueDescription& queue, const QueueJob& job,
                                   int64_t dotsWide, int64_t dotsHigh) {
    LabelFit result;
    if (!job.page) {
        return result;
    }
    followServerEnvironment();
    const std::map<std::string, std::string> options(job.options.begin(), job.options.end());
    const CupsLabelDocument::Fit fit =
        CupsLabelDocument::fit(queue.name, options, *job.page, dotsWide, dotsHigh, result.failure);
    result.status = fit.status;
    result.refusal = fit.refusal;
    result.dpiX = fit.dpiX;
    result.dpiY = fit.dpiY;
    return result;
}

QueueSubmission CupsPrintQueues::submit(const QueueDescription& queue, const QueueJob& job) {
    QueueSubmission submission;
    followServerEnvironment();
    Destination destination(queue);
    if (destination.dest() == nullptr) {
        submission.status = IPP_STATUS_ERROR_NOT_FOUND;
        return submission;
    }

    // A label goes to its driver in the form it prints dot for dot, so that
    // no generic filter resamples the picture on its way.
    std::string documentPath = job.documentPath;
    std::string documentType = job.documentType;
    std::string pageSize;
    RemovedFile madeHere;
    if (job.documentType == "image/png" && job.page) {
        std::map<std::string, std::string> options(job.options.begin(), job.options.end());
        CupsLabelDocument::Document label = CupsLabelDocument::make(
            queue.name, options, *job.page, job.documentPath, submission.failure);
        if (label.madeHere) {
            madeHere.path = label.path;
        }
        if (label.status != kOK) {
            submission.status = label.status;
            submission.refusal = label.refusal;
            return submission;
        }
        documentPath = label.path;
        documentType = label.type;
        pageSize = label.pageSize;
    }

    // Open the document before a job exists, so a missing file leaves none behind.
    std::ifstream document(documentPath, std::ios::binary);
    if (!document) {
        submission.status = IPP_STATUS_ERROR_DOCUMENT_ACCESS;
        return submission;
    }
    cups_dinfo_t* info = destination.info();
    if (info == nullptr) {
        submission.status = lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
        return submission;
    }

    JobOptions options;
    for (const auto& [name, value] : job.options) {
        options.add(name, value);
    }
    if (job.page) {
        // A page made for the label asks for the page it was made for.
        const std::string media =
            pageSize.empty() ? customMediaName(job.page->width, job.page->height) : pageSize;
        options.add("media", media);
        // The scheduler swaps a custom "media" for a stock size a few points
        // away on driverless queues; "PageSize" keeps the exact size there
        // and on PPD queues alike.
        options.add("PageSize", media);
    }
    const auto lastSlash = job.documentPath.find_last_of('/');
    const std::string title =
        lastSlash == std::string::npos ? job.documentPath : job.documentPath.substr(lastSlash + 1);

    int jobID = 0;
    const ipp_status_t created =
        cupsCreateDestJob(CUPS_HTTP_DEFAULT, destination.dest(), info, &jobID, title.c_str(),
                          options.count(), options.options());
    if (failed(created) != kOK || jobID <= 0) {
        submission.status =
            failed(created) != kOK ? failed(created) : lastErrorOr(IPP_STATUS_ERROR_INTERNAL);
        return submission;
    }
    submission.status = sendDocument(destination, info, jobID, title, documentType, document);
    if (submission.status != kOK) {
        cupsCancelDestJob(CUPS_HTTP_DEFAULT, destination.dest(), jobID);
    } else {
        submission.jobID = jobID;
    }
    return submission;
}

}  // namespace tessaly
