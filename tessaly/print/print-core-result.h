#pragma once

#include <nlohmann/json.hpp>

#include "print/print-job.h"

namespace tessaly {

/// The job result from the adapter's submit dictionary. Each field falls back
/// when its key is missing or holds another kind: accepted → true, printerID →
/// the request's, filePath and mimeType → the stored file's, status → 0
/// (numbers are read as 32-bit integers), message → "submitted to system
/// print queue".
PrintJobResult printJobResultFromSubmit(const nlohmann::json& result,
                                        const PrintJobRequest& request,
                                        const StoredPrintFile& file);

}  // namespace tessaly
