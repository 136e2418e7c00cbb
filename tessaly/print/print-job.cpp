#include "print/print-job.h"

#include <cmath>

#include "core/service-error.h"
#include "http/json-value.h"

namespace tessaly {

namespace {

/// The largest page side a document format carries (PDF's limit, 200 inches).
constexpr double kLargestPagePoints = 14400;

}  // namespace

PrintJobRequest PrintJobRequest::parse(std::string_view body) {
    JSONBody::SplitDocument split = JSONValue::parseBodyLeaving(body, "fileBase64");
    nlohmann::json& json = split.document;
    if (!json.is_object()) {
        throw ServiceError::badRequest("request body must be a JSON object");
    }

    PrintJobRequest request;
    request.printerID = *JSONValue::string(json, "printerID", true);
    if (split.left) {
        // Most of the body: decoded from where it lies when it is stored.
        request.fileBase64 = Base64::Text::viewing(
            *split.left, split.leftEscaped ? Base64::Escapes::json : Base64::Escapes::none);
    } else if (auto upload = json.find("fileBase64");
               upload != json.end() && upload->is_string() &&
               !upload->get_ref<const std::string&>().empty()) {
        // Taken, not copied: it is most of the body.
        request.fileBase64 = std::move(upload->get_ref<std::string&>());
    } else {
        if (auto text = JSONValue::string(json, "fileBase64", false)) {
            request.fileBase64 = std::move(*text);
        }
    }
    request.filePath = JSONValue::string(json, "filePath", false);
    if (!request.fileBase64 && !request.filePath) {
        throw ServiceError::badRequest("either `fileBase64` or `filePath` is required");
    }
    // An empty name or type is no name or type: the default name, and the
    // type told from the content, as when the field is left out.
    for (const char* optional : {"fileName", "mimeType"}) {
        if (auto field = json.find(optional); field != json.end() && field->is_string() &&
                                              field->get_ref<const std::string&>().empty()) {
            json.erase(field);
        }
    }
    if (auto fileName = JSONValue::string(json, "fileName", false)) {
        request.fileName = *fileName;
    }
    request.mimeType = JSONValue::string(json, "mimeType", false);

    if (auto copies = json.find("copies"); copies != json.end()) {
        const int64_t value = JSONValue::intValue(*copies, "copies");
        if (value < 1 || value > 999) {
            throw ServiceError::badRequest("`copies` must be between 1 and 999");
        }
        request.copies = value;
    }

    const auto width = JSONValue::doubleValue(json, "pageWidth");
    const auto height = JSONValue::doubleValue(json, "pageHeight");
    if (width.has_value() != height.has_value()) {
        throw ServiceError::badRequest("`pageWidth` and `pageHeight` must be provided together");
    }
    // NaN and infinity ("nan", "inf" as strings) are no page size either.
    if (width && !(*width > 0 && *height > 0 && std::isfinite(*width) && std::isfinite(*height))) {
        throw ServiceError::badRequest("page size must be positive");
    }
    if (width && (*width > kLargestPagePoints || *height > kLargestPagePoints)) {
        throw ServiceError::badRequest(
            "`pageWidth` and `pageHeight` must be between 0 and 14400 points (5080 mm)");
    }
    request.pageWidth = width;
    request.pageHeight = height;

    const auto settings = json.find("settings");
    request.settings =
        JSONValue::stringMap(settings == json.end() ? nullptr : &*settings, "settings");

    // The numbers 0 and 1 are booleans as well, as web pages often send them;
    // anything else leaves the default.
    if (auto fit = json.find("fitToPage"); fit != json.end()) {
        if (fit->is_boolean()) {
            request.fitToPage = fit->get<bool>();
        } else if (fit->is_number() && (*fit == 0 || *fit == 1)) {
            request.fitToPage = *fit == 1;
        }
    }
    return request;
}

nlohmann::json PrintJobResult::jsonObject() const {
    nlohmann::json object = {{"accepted", accepted}, {"printerID", printerID},
                             {"filePath", filePath}, {"mimeType", mimeType},
                             {"status", status},     {"message", message}};
    if (jobID) {
        object["jobID"] = *jobID;
        object["jobURI"] = "/jobs/" + std::to_string(*jobID);
    }
    if (!queue.empty()) {
        object["queue"] = queue;
    }
    return object;
}

}  // namespace tessaly
