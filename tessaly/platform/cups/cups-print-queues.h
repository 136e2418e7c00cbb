#pragma once

#include "platform/print-queues.h"

namespace tessaly {

/// The print queues of the scheduler that CUPS_SERVER (or the client
/// configuration) names, on libcups. Statuses are IPP status codes (for
/// example 1030 not found, 1035 bad attribute value, 1282 scheduler
/// unreachable, 1286 queue not accepting jobs).
///
/// A listing is one CUPS-Get-Printers request and a queue one
/// Get-Printer-Attributes request, so what a print costs does not grow with
/// the number of queues. A label (a PNG with a page) goes to its queue's
/// driver as CUPS raster or a PostScript page made for it, on the page it
/// asks for: "media" and "PageSize" of "Custom.<w>x<h>" in points.
class CupsPrintQueues : public PrintQueues {
  public:
    Status list(std::vector<QueueDescription>& queues) override;
    Status find(const std::string& name, std::optional<QueueDescription>& queue) override;
    QueueSubmission submit(const QueueDescription& queue, const QueueJob& job) override;
    LabelFit fitLabel(const QueueDescription& queue, const QueueJob& job, int64_t dotsWide,
                      int64_t dotsHigh) override;

    /// The media keyword for a custom size in points: "Custom.<w>x<h>", each
    /// number with at most two decimals and no trailing zeros.
    static std::string customMediaName(double width, double height);
};

}  // namespace tessaly
