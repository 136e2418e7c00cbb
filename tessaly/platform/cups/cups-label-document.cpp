/*
 * Both calls fetch the queue's PPD from the scheduler into a temporary file that is removed on
 * return, then ask the raster document first and the page document second. The raster answer is
 * final when its driver is a raster driver or when it fails; only a queue it does not handle, with
 * no failure, goes on to the page document. In either, a refusal is passed to the client, while
 * any other nonzero status is written to `failure` for the log.
 */
#include "platform/cups/cups-label-document.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include "platform/cups/cups-handles.h"
#include "platform/cups/cups-page-document.h"
#include "platform/cups/cups-raster-document.h"

namespace tessaly::CupsLabelDocument {

namespace {

/// The queue's PPD, fetched from the scheduler into a temporary file the
/// caller removes; null for a queue without one (raw, driverless).
const char* fetchQueuePPD(const std::string& queue) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return cupsGetPPD2(CUPS_HTTP_DEFAULT, queue.c_str());
#pragma GCC diagnostic pop
}

}  // namespace

Fit fit(const std::string& queue, const std::map<std::string, std::string>& options, PageSize label,
        int64_t dotsWide, int64_t dotsHigh, std::string& failure) {
    Fit result;
    const char* fetched = fetchQueuePPD(queue);
    if (fetched == nullptr) {
        return result;
    }
    // Taking the fetched name at once removes the PPD's file on every return below.
    const RemovedFile ppd(fetched);
    const CupsRasterDocument::Plan raster =
        CupsRasterDocument::plan(ppd.path, options, label.width, label.height, dotsWide, dotsHigh);
    // A raster driver, or any nonzero status from planning, settles the answer here; the page
    // document is not consulted.
    if (raster.rasterDriver || raster.status != 0) {
        result.dpiX = raster.dpiX;
        result.dpiY = raster.dpiY;
        result.status = raster.status;
        // Refusals are the client's to change; other failures are kept out of the client's answer
        // and go to the log.
        if (raster.refusal) {
            result.refusal = raster.message;
        } else if (raster.status != 0) {
            failure = raster.message;
        }
        return result;
    }
    int dpiX = 0;
    int dpiY = 0;
    // When the page driver does not take the queue either, plan leaves both resolutions at 0,
    // marking a queue this service does not place labels for.
    const CupsPageDocument::Result page =
        CupsPageDocument::plan(ppd.path, options, dotsWide, dotsHigh, dpiX, dpiY);
    result.dpiX = dpiX;
    result.dpiY = dpiY;
    result.status = page.status;
    if (page.refusal) {
        result.refusal = page.message;
    } else if (page.status != 0) {
        failure = page.message;
    }
    return result;
}

Document make(const std::string& queue, const std::map<std::string, std::string>& options,
              PageSize page, const std::string& pngPath, std::string& failure) {
    Document document;
    document.path = pngPath;
    document.type = "image/png";
    const char* fetched = fetchQueuePPD(queue);
    if (fetched == nullptr) {
        // A queue without a PPD (raw, driverless) takes the picture as it is.
        return document;
    }
    const RemovedFile ppd(fetched);

    const std::string rasterPath = pngPath + ".ras";
    CupsRasterDocument::Result raster =
        CupsRasterDocument::write(ppd.path, options, page.width, page.height, pngPath, rasterPath);
    // A failing non-raster driver still returns the PNG's path, now with the failure's status.
    if (raster.rasterDriver || raster.status != 0) {
        if (raster.rasterDriver) {
            document.path = rasterPath;
            document.type = "application/vnd.cups-raster";
            // The raster file is marked even when writing it failed, so the caller still removes
            // it.
            document.madeHere = true;
        }
        document.status = raster.status;
        if (raster.refusal) {
            document.refusal = raster.message;
        } else if (raster.status != 0) {
            failure = raster.message;
        }
        return document;
    }

    const std::string pagePath = pngPath + ".ps";
    const CupsPageDocument::Result pageDocument =
        CupsPageDocument::write(ppd.path, options, page.width, page.height, pngPath, pagePath);
    document.status = pageDocument.status;
    // When no page driver applies, the document stays the PNG as it was, with madeHere false.
    if (pageDocument.pageDriver) {
        document.path = pagePath;
        // The PostScript type only pstops takes: the scheduler turns plain
        // PostScript into PDF, and foomatic-rip's way back to PostScript
        // cuts the page to whole points, losing rows.
        document.type = "application/vnd.adobe-reader-postscript";
        document.pageSize = pageDocument.pageSize;
        document.madeHere = true;
    }
    if (pageDocument.refusal) {
        document.refusal = pageDocument.message;
    } else if (pageDocument.status != 0) {
        failure = pageDocument.message;
    }
    return document;
}

}  // namespace tessaly::CupsLabelDocument
