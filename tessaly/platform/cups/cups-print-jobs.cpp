/*
 * Answers job queries and cancels jobs through libcups' default scheduler connection
 * (CUPS_HTTP_DEFAULT). newRequest() builds requests for one queue or the whole scheduler, and
 * newJobRequest() builds them for one job; each asks for the kJobAttributes list. ask() sends the
 * request, and readJob() turns each job group of the answer into a JobStatus. Status 0 means
 * success, including a job or queue the scheduler does not know, which leaves the result empty.
 * Any other status is an IPP error.
 */
#include "platform/cups/cups-print-jobs.h"

#include <cups/cups.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "platform/cups/cups-handles.h"

namespace tessaly {

namespace {

// These are the fields readJob() understands; job-printer-uri supplies the job's queue name.
constexpr const char* kJobAttributes[] = {
    "job-id",          "job-state",        "job-state-reasons", "job-printer-state-message",
    "job-printer-uri", "time-at-creation", "time-at-completed", "job-impressions-completed",
};

PrintJobs::Status lastError() {
    const ipp_status_t status = cupsLastError();
    // A failure is never reported as 0. When cupsLastError() still holds a success status,
    // internal-error is returned instead.
    return status > IPP_STATUS_OK_EVENTS_COMPLETE ? status : IPP_STATUS_ERROR_INTERNAL;
}

ipp_t* newRequest(ipp_op_t operation, const std::string& printerURI) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printerURI.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

/// A request about one job, named by its URI.
ipp_t* newJobRequest(ipp_op_t operation, int32_t id) {
    ipp_t* request = ippNewRequest(operation);
    char uri[256];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/jobs/%d", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

/// Sends `request` to the scheduler. A job or queue it does not know is no
/// failure: the answer is then empty (no response, status 0).
PrintJobs::Status ask(ipp_t* request, IppMessage& response) {
    response.reset(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    // A null response with not-found is returned as status 0 with an empty answer. Callers
    // therefore test the response, not the status, to tell found from unknown.
    if (!response && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        return lastError();
    }
    return 0;
}

std::string queueURI(const std::string& queue) {
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    return uri;
}

/// The queue name at the end of a printer URI (".../printers/NAME").
std::string queueFromURI(const char* uri) {
    const std::string text = uri == nullptr ? "" : uri;
    const auto slash = text.find_last_of('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

/// The job described by the attributes from `attr` up to the next group
/// separator; `attr` is left on the separator (or null).
JobStatus readJob(ipp_t* response, ipp_attribute_t*& attr) {
    JobStatus job;
    // The loop stops at the first attribute outside the job group (a separator or another group),
    // and attr is left pointing at that attribute.
    for (; attr != nullptr && ippGetGroupTag(attr) == IPP_TAG_JOB;
         attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        if (name == nullptr) {
            continue;
        }
        const std::string key = name;
        if (key == "job-id") {
            job.id = ippGetInteger(attr, 0);
        } else if (key == "job-state") {
            job.state = static_cast<JobState>(ippGetInteger(attr, 0));
        } else if (key == "job-state-reasons") {
            for (int i = 0; i < ippGetCount(attr); ++i) {
                job.reasons.emplace_back(ippGetString(attr, i, nullptr));
            }
        } else if (key == "job-printer-state-message") {
            if (const char* text = ippGetString(attr, 0, nullptr); text != nullptr && *text) {
                job.message = text;
            }
        } else if (key == "job-printer-uri") {
            job.printer = queueFromURI(ippGetString(attr, 0, nullptr));
        } else if (key == "time-at-creation" && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            job.createdAt = ippGetInteger(attr, 0);
        } else if (key == "time-at-completed" && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            job.completedAt = ippGetInteger(attr, 0);
        } else if (key == "job-impressions-completed") {
            job.impressionsCompleted = ippGetInteger(attr, 0);
        }
    }
    return job;
}

void addRequestedAttributes(ipp_t* request) {
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
}

}  // namespace

PrintJobs::Status CupsPrintJobs::job(int32_t id, std::optional<JobStatus>& job) {
    job.reset();
    ipp_t* request = newJobRequest(IPP_OP_GET_JOB_ATTRIBUTES, id);
    addRequestedAttributes(request);
    IppMessage owned;
    if (const Status status = ask(request, owned); !owned) {
        return status;
    }
    ipp_t* response = owned.get();
    ipp_attribute_t* attr = ippFirstAttribute(response);
    // Skips the operation group to reach the first job group. An answer with no job group leaves
    // job empty, still with status 0.
    while (attr != nullptr && ippGetGroupTag(attr) != IPP_TAG_JOB) {
        attr = ippNextAttribute(response);
    }
    if (attr != nullptr) {
        job = readJob(response, attr);
    }
    return 0;
}

PrintJobs::Status CupsPrintJobs::jobs(const std::optional<std::string>& printer,
                                      std::vector<JobStatus>& jobs) {
    jobs.clear();
    // Without a printer, the request names the whole scheduler, so jobs of every queue are listed;
    // which-jobs "all" includes finished jobs too.
    ipp_t* request = newRequest(IPP_OP_GET_JOBS, printer ? queueURI(*printer) : "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    addRequestedAttributes(request);
    IppMessage owned;
    if (const Status status = ask(request, owned); !owned) {
        return status;
    }
    ipp_t* response = owned.get();
    ipp_attribute_t* attr = ippFirstAttribute(response);
    while (attr != nullptr) {
        if (ippGetGroupTag(attr) == IPP_TAG_JOB) {
            // readJob() has already moved attr past this job, so the loop continues without
            // advancing. Groups without a positive job-id are skipped.
            JobStatus job = readJob(response, attr);
            if (job.id > 0) {
                jobs.push_back(std::move(job));
            }
            continue;
        }
        attr = ippNextAttribute(response);
    }
    // The scheduler lists oldest first; a page wants the latest.
    std::reverse(jobs.begin(), jobs.end());
    return 0;
}

PrintJobs::Status CupsPrintJobs::cancel(int32_t id) {
    ipp_t* request = newJobRequest(IPP_OP_CANCEL_JOB, id);
    // The answer is discarded; only cupsLastError() tells the outcome, and any success status is
    // mapped to 0.
    IppMessage(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
    const ipp_status_t status = cupsLastError();
    return status > IPP_STATUS_OK_EVENTS_COMPLETE ? status : 0;
}

}  // namespace tessaly
