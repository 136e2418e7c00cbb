/*
 * Reads and writes a printer's IPP attributes, turning IPP values into JSON and JSON back into
 * IPP. Each public call parses the URI, opens its own connection, builds a request that names the
 * printer and the local user, and sends it. On read, the printer-group attributes of the response
 * become arrays of JSON values; valuesOf and collectionOf call each other for nested collections.
 * On write, add turns each JSON member into an attribute and calls itself for objects. Results are
 * 0 or an IPP status, with a message beside any failure.
 */
#include "platform/cups/ipp-printer-attributes.h"

#include <cups/cups.h>

#include <memory>

#include "platform/cups/cups-handles.h"

namespace tessaly {

namespace {

using Status = PrinterAttributes::Status;

/// Opens a connection to the printer of `uri` and gives the resource to post to.
Status connect(const std::string& uri, CupsConnection& http, std::string& resource,
               std::string& message) {
    // Buffers that httpSeparateURI fills with the URI's parts; each size bounds its part.
    char scheme[32], userpass[256], host[256], path[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass,
                        sizeof userpass, host, sizeof host, &port, path,
                        sizeof path) < HTTP_URI_STATUS_OK ||
        (std::string(scheme) != "ipp" && std::string(scheme) != "ipps")) {
        message = "not an IPP printer URI: " + uri;
        return IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
    }
    // ipps always uses TLS; plain ipp switches to TLS only if the server asks for it.
    const http_encryption_t encryption =
        std::string(scheme) == "ipps" ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED;
    // A blocking connection to any address family, bounded by the class's time-out; it is left in
    // `http` for the caller's request.
    http.reset(httpConnect2(host, port, nullptr, AF_UNSPEC, encryption, 1,
                            IppPrinterAttributes::connectTimeoutMillis, nullptr));
    if (!http) {
        message = "cannot connect to " + std::string(host) + ":" + std::to_string(port);
        return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    }
    resource = path;
    return 0;
}

// Each request carries the printer URI and the requesting user as operation attributes.
ipp_t* newRequest(ipp_op_t operation, const std::string& uri) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

Status send(http_t* http, ipp_t* request, const std::string& resource, IppMessage& response,
            std::string& message) {
    // cupsDoRequest consumes the request, so no caller deletes it after this call.
    response.reset(cupsDoRequest(http, request, resource.c_str()));
    const ipp_status_t status = cupsLastError();
    // Success statuses run up to OK_EVENTS_COMPLETE. A higher status is returned as it is; a null
    // response with a success status becomes ERROR_INTERNAL.
    if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        // cupsLastErrorString may give null, and the message is then empty.
        message = cupsLastErrorString() ? cupsLastErrorString() : "";
        return status > IPP_STATUS_OK_EVENTS_COMPLETE ? status : IPP_STATUS_ERROR_INTERNAL;
    }
    return 0;
}

// Declared early because collectionOf and valuesOf recurse into each other for nested collections.
nlohmann::json valuesOf(ipp_attribute_t* attribute);

// A collection becomes a JSON object that maps each member name to its value array; unnamed
// members are skipped.
nlohmann::json collectionOf(ipp_t* collection) {
    nlohmann::json members = nlohmann::json::object();
    for (ipp_attribute_t* member = ippFirstAttribute(collection); member != nullptr;
         member = ippNextAttribute(collection)) {
        if (const char* name = ippGetName(member)) {
            members[name] = valuesOf(member);
        }
    }
    return members;
}

// The result is always an array, one entry per value even when there is only one value, and empty
// for an attribute with no values.
nlohmann::json valuesOf(ipp_attribute_t* attribute) {
    nlohmann::json values = nlohmann::json::array();
    for (int i = 0; i < ippGetCount(attribute); ++i) {
        switch (ippGetValueTag(attribute)) {
            case IPP_TAG_INTEGER:
            case IPP_TAG_ENUM:
                // Enums travel as their integer codes.
                values.push_back(ippGetInteger(attribute, i));
                break;
            case IPP_TAG_BOOLEAN:
                values.push_back(ippGetBoolean(attribute, i) != 0);
                break;
            case IPP_TAG_RANGE: {
                int upper = 0;
                // ippGetRange returns the lower bound and writes the upper one.
                const int lower = ippGetRange(attribute, i, &upper);
                values.push_back({{"lower", lower}, {"upper", upper}});
                break;
            }
            case IPP_TAG_RESOLUTION: {
                ipp_res_t units = IPP_RES_PER_INCH;
                int y = 0;
                int x = ippGetResolution(attribute, i, &y, &units);
                if (units == IPP_RES_PER_CM) {
                    // Dots per centimetre, as a printer may report them, in inches.
                    x = static_cast<int>(x * 2.54 + 0.5);
                    y = static_cast<int>(y * 2.54 + 0.5);
                }
                values.push_back({{"x", x}, {"y", y}});
                break;
            }
            case IPP_TAG_BEGIN_COLLECTION:
                values.push_back(collectionOf(ippGetCollection(attribute, i)));
                break;
            default:
                // Every other tag is read as a string. A value that yields no string is left out,
                // so the array can hold fewer entries than the attribute has values.
                if (const char* text = ippGetString(attribute, i, nullptr)) {
                    values.push_back(text);
                }
                break;
        }
    }
    return values;
}

/// Adds one JSON member as an attribute; false for a value of no IPP form here.
bool add(ipp_t* message, ipp_tag_t group, const std::string& name, const nlohmann::json& value) {
    // Only integers, strings (sent as keywords) and objects (sent as collections) map. Booleans,
    // floating-point numbers, arrays and null return false.
    if (value.is_number_integer()) {
        ippAddInteger(message, group, IPP_TAG_INTEGER, name.c_str(), value.get<int>());
    } else if (value.is_string()) {
        ippAddString(message, group, IPP_TAG_KEYWORD, name.c_str(), nullptr,
                     value.get<std::string>().c_str());
    } else if (value.is_object()) {
        // The collection is built in a message of its own; its members use group ZERO, as
        // collection members do.
        IppMessage collection(ippNew());
        for (const auto& [memberName, member] : value.items()) {
            // One member with no IPP form fails the whole value, and setAttributes then gives up
            // on the request.
            if (!add(collection.get(), IPP_TAG_ZERO, memberName, member)) {
                return false;
            }
        }
        ippAddCollection(message, group, name.c_str(), collection.get());
    } else {
        return false;
    }
    return true;
}

}  // namespace

Status IppPrinterAttributes::getAttributes(const std::string& printerURI,
                                           const std::vector<std::string>& names,
                                           nlohmann::json& attributes, std::string& message) {
    // Cleared first, so a failed call leaves an empty object rather than stale values.
    attributes = nlohmann::json::object();
    CupsConnection http;
    std::string resource;
    if (Status status = connect(printerURI, http, resource, message); status != 0) {
        return status;
    }
    ipp_t* request = newRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, printerURI);
    // These pointers point into `names`, which lives through the whole request.
    std::vector<const char*> requested;
    for (const auto& name : names) {
        requested.push_back(name.c_str());
    }
    // With no names, requested-attributes is left out and the printer returns its default set.
    if (!requested.empty()) {
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(requested.size()), nullptr, requested.data());
    }
    IppMessage response;
    if (Status status = send(http.get(), request, resource, response, message); status != 0) {
        return status;
    }
    // Only printer-group attributes are kept; the operation group of the response is skipped.
    for (ipp_attribute_t* attribute = ippFirstAttribute(response.get()); attribute != nullptr;
         attribute = ippNextAttribute(response.get())) {
        const char* name = ippGetName(attribute);
        if (name != nullptr && ippGetGroupTag(attribute) == IPP_TAG_PRINTER) {
            attributes[name] = valuesOf(attribute);
        }
    }
    return 0;
}

Status IppPrinterAttributes::setAttributes(const std::string& printerURI,
                                           const nlohmann::json& attributes, std::string& message) {
    CupsConnection http;
    std::string resource;
    if (Status status = connect(printerURI, http, resource, message); status != 0) {
        return status;
    }
    ipp_t* request = newRequest(IPP_OP_SET_PRINTER_ATTRIBUTES, printerURI);
    for (const auto& [name, value] : attributes.items()) {
        if (!add(request, IPP_TAG_PRINTER, name, value)) {
            // send was never reached, so the request has not been consumed and is deleted here.
            ippDelete(request);
            message = "no IPP form for the value of " + name;
            return IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES;
        }
    }
    IppMessage response;
    // The response is thrown away; only the status and the message matter.
    return send(http.get(), request, resource, response, message);
}

}  // namespace tessaly
