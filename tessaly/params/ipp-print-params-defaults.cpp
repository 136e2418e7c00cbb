/*
 * Translates print parameters to and from the IPP attributes a network label printer reports,
 * reading and writing them through the PrinterAttributes held by reference. Writing fetches the
 * printer's attributes (readPrinter), builds new defaults and refusals from them (toAttributes),
 * throws if anything was refused (prepare), and only then sends the whole set (apply), so nothing
 * is written when one parameter cannot be taken. Reading runs fromAttributes over the same
 * requested attributes, laying what it finds over a base parameter set and keeping base values
 * where the printer says nothing or cannot be reached.
 */
#include "params/ipp-print-params-defaults.h"

#include <algorithm>
#include <cmath>

#include "core/service-error.h"

namespace tessaly {

namespace {

using nlohmann::json;

constexpr int64_t maxDarkness = 15;
constexpr int64_t maxSpeed = 7;
// A refusal is only recorded when a value differs from these built-in values.
const PrintParams builtIn{};

/// The first value of an attribute (or of a collection member), null when absent.
const json& first(const json& attributes, const std::string& name) {
    // Attribute values arrive as JSON arrays; an absent, non-array or empty one yields this shared
    // null.
    static const json none;
    auto found = attributes.find(name);
    if (found == attributes.end() || !found->is_array() || found->empty()) {
        return none;
    }
    return found->front();
}

bool lists(const json& attributes, const std::string& name, const std::string& keyword) {
    auto found = attributes.find(name);
    return found != attributes.end() && found->is_array() &&
           std::find(found->begin(), found->end(), json(keyword)) != found->end();
}

struct Range {
    int64_t lower = 0;
    int64_t upper = 0;
    bool contains(int64_t value) const { return value >= lower && value <= upper; }
};

// Accepts a range object with lower and upper members, or a single integer as a one-value range;
// anything else is no range.
std::optional<Range> rangeOf(const json& value) {
    if (value.is_object() && value.contains("lower") && value.contains("upper")) {
        return Range{value["lower"].get<int64_t>(), value["upper"].get<int64_t>()};
    }
    if (value.is_number_integer()) {
        return Range{value.get<int64_t>(), value.get<int64_t>()};
    }
    return std::nullopt;
}

int64_t rounded(double value) {
    return static_cast<int64_t>(std::llround(value));
}

std::string refusal(const std::string& name, int64_t value, const std::string& reason) {
    return name + " " + std::to_string(value) + " (" + reason + ")";
}

/// The label modes for postPrint 1..3.
const char* const kLabelModes[] = {"tear-off", "peel-off", "cutter"};

}  // namespace

IPPPrintParamsDefaults::IPPPrintParamsDefaults(PrinterAttributes& printer) : printer_(printer) {}

bool IPPPrintParamsDefaults::isIPPDevice(const std::string& deviceURI) {
    return deviceURI.rfind("ipp://", 0) == 0 || deviceURI.rfind("ipps://", 0) == 0;
}

const std::vector<std::string>& IPPPrintParamsDefaults::requestedAttributes() {
    // Every attribute toAttributes and fromAttributes look at is in this list, which both
    // readPrinter and readParams request.
    static const std::vector<std::string> names = {
        "printer-darkness-supported", "printer-darkness-configured", "print-darkness-supported",
        "print-darkness-default",     "print-speed-supported",       "print-speed-default",
        "media-col-supported",        "media-col-default",           "media-tracking-supported",
        "media-top-offset-supported", "media-left-offset-supported", "label-mode-supported",
        "label-mode-configured"};
    return names;
}

IPPPrintParamsDefaults::Mapping IPPPrintParamsDefaults::toAttributes(const PrintParams& params,
                                                                     const json& printer) {
    Mapping mapping;
    json media = json::object();
    const auto refuse = [&](const std::string& name, int64_t value, int64_t builtInValue,
                            const std::string& reason) {
        // Comparing against the built-in value lets an untouched parameter pass even when the
        // printer lacks the setting.
        if (value != builtInValue) {
            mapping.refused.push_back(refusal(name, value, reason));
        }
    };

    // Darkness: the printer's base darkness in percent, else the job
    // default's -100..100 adjustment.
    const double darkness = static_cast<double>(params.printDarkness) / maxDarkness;
    // Prefers the printer's base darkness when printer-darkness-supported is a positive integer:
    // darkness 10 becomes round(10 / 15 * 100) = 67 percent; otherwise the job default gets
    // round(10 / 15 * 200 - 100) = 33.
    if (first(printer, "printer-darkness-supported").is_number_integer() &&
        first(printer, "printer-darkness-supported").get<int64_t>() > 0) {
        mapping.attributes["printer-darkness-configured"] = rounded(darkness * 100);
    } else if (first(printer, "print-darkness-supported").is_number_integer() &&
               first(printer, "print-darkness-supported").get<int64_t>() > 0) {
        mapping.attributes["print-darkness-default"] = rounded(darkness * 200 - 100);
    } else {
        refuse("printDarkness", params.printDarkness, builtIn.printDarkness,
               "the printer has no darkness setting");
    }

    // Speed: the printer's range from slowest (0) to fastest (7).
    if (auto speeds = rangeOf(first(printer, "print-speed-supported"))) {
        // With a range 2..6, speed 3 becomes round(2 + 3 / 7 * 4) = round(3.71) = 4 and speed 7
        // becomes 6; a single-integer range always yields that integer.
        const double share = static_cast<double>(params.printSpeed) / maxSpeed;
        mapping.attributes["print-speed-default"] =
            rounded(static_cast<double>(speeds->lower) +
                    share * static_cast<double>(speeds->upper - speeds->lower));
    } else {
        refuse("printSpeed", params.printSpeed, builtIn.printSpeed,
               "the printer has no speed setting");
    }

    // Tracking and offsets are members of media-col-default, so the printer must report
    // media-col-supported and list each member in it.
    const bool mediaCol = printer.contains("media-col-supported");
    // Media tracking.
    std::string tracking;
    if (params.gapType == 1) {
        tracking = "continuous";
    } else if (params.gapType == 2) {
        tracking = "mark";
    } else {
        // Any other gapType means gap media: gap tracking where the printer lists it, web tracking
        // otherwise.
        tracking = lists(printer, "media-tracking-supported", "gap") ? "gap" : "web";
    }
    if (mediaCol && lists(printer, "media-col-supported", "media-tracking") &&
        lists(printer, "media-tracking-supported", tracking)) {
        media["media-tracking"] = tracking;
    } else {
        refuse("gapType", params.gapType, builtIn.gapType,
               "the printer has no " + tracking + " media tracking");
    }

    // Offsets: thousandths of a millimetre to hundredths.
    const auto offset = [&](const std::string& name, int64_t value, const std::string& member) {
        // Thousandths to hundredths of a millimetre: 2000 becomes 200, checked against the
        // printer's range in hundredths.
        const int64_t hundredths = rounded(static_cast<double>(value) / 10.0);
        auto range = rangeOf(first(printer, member + "-supported"));
        if (!mediaCol || !lists(printer, "media-col-supported", member) || !range) {
            // Compared with 0 here, so a zero offset passes silently when the printer lacks the
            // member.
            refuse(name, value, 0, "the printer has no " + member);
        } else if (!range->contains(hundredths)) {
            // An offset outside the range is refused even at its built-in value; the message
            // multiplies the range by 10, back to thousandths.
            mapping.refused.push_back(refusal(name, value,
                                              "the printer takes " +
                                                  std::to_string(range->lower * 10) + " to " +
                                                  std::to_string(range->upper * 10)));
        } else {
            media[member] = hundredths;
        }
    };
    offset("verticalOffset", params.verticalOffset, "media-top-offset");
    offset("horizontalOffset", params.horizontalOffset, "media-left-offset");
    // Sent only with at least one member, so the printer never gets an empty collection.
    if (!media.empty()) {
        mapping.attributes["media-col-default"] = media;
    }

    // After-print action. A printer that reports its label mode but not the
    // modes it supports (LPrint 1.1) is asked anyway; it refuses one it lacks.
    const bool modes = printer.contains("label-mode-supported");
    // postPrint 1, 2 and 3 index kLabelModes; 0 and values outside 1..3 have no label mode and are
    // refused unless built-in.
    if (params.postPrint >= 1 && params.postPrint <= 3 &&
        (modes ? lists(printer, "label-mode-supported", kLabelModes[params.postPrint - 1])
               : printer.contains("label-mode-configured"))) {
        mapping.attributes["label-mode-configured"] = kLabelModes[params.postPrint - 1];
    } else {
        refuse("postPrint", params.postPrint, builtIn.postPrint,
               "the printer does not offer that label mode");
    }

    // These parameters have no IPP counterpart, so any non-built-in value is refused.
    refuse("gapHeight", params.gapHeight, builtIn.gapHeight, "no IPP attribute");
    refuse("gapOffset", params.gapOffset, builtIn.gapOffset, "no IPP attribute");
    refuse("grayType", params.grayType, builtIn.grayType, "no IPP attribute");
    refuse("isRound", params.isRound, builtIn.isRound, "no IPP attribute");
    return mapping;
}

PrintParams IPPPrintParamsDefaults::fromAttributes(PrintParams base, const json& printer) {
    if (const json& configured = first(printer, "printer-darkness-configured");
        configured.is_number_integer()) {
        // Percent back to 0..15: 67 gives round(10.05) = 10; values beyond 0..100 are clamped.
        base.printDarkness = std::clamp<int64_t>(
            rounded(configured.get<double>() * maxDarkness / 100), 0, maxDarkness);
    } else if (const json& darkness = first(printer, "print-darkness-default");
               darkness.is_number_integer()) {
        // The -100..100 adjustment back to 0..15: 33 gives round(133 * 15 / 200) = round(9.975) =
        // 10.
        base.printDarkness = std::clamp<int64_t>(
            rounded((darkness.get<double>() + 100) * maxDarkness / 200), 0, maxDarkness);
    }
    auto speeds = rangeOf(first(printer, "print-speed-supported"));
    if (const json& speed = first(printer, "print-speed-default");
        speed.is_number_integer() && speeds && speeds->upper > speeds->lower) {
        base.printSpeed = std::clamp<int64_t>(
            rounded((speed.get<double>() - static_cast<double>(speeds->lower)) * maxSpeed /
                    static_cast<double>(speeds->upper - speeds->lower)),
            0, maxSpeed);
    }
    const json& media = first(printer, "media-col-default");
    if (media.is_object()) {
        const json& tracking = first(media, "media-tracking");
        // Tracking values outside these four leave base.gapType as it was.
        if (tracking == "continuous") {
            base.gapType = 1;
        } else if (tracking == "mark") {
            base.gapType = 2;
        } else if (tracking == "gap" || tracking == "web") {
            base.gapType = 0;
        }
        if (const json& top = first(media, "media-top-offset"); top.is_number_integer()) {
            base.verticalOffset = top.get<int64_t>() * 10;
        }
        if (const json& left = first(media, "media-left-offset"); left.is_number_integer()) {
            base.horizontalOffset = left.get<int64_t>() * 10;
        }
    }
    const json& mode = first(printer, "label-mode-configured");
    if (mode == "tear-off") {
        base.postPrint = 1;
    } else if (mode == "peel-off" || mode == "peel-off-prepeel") {
        base.postPrint = 2;
    } else if (mode == "cutter" || mode == "cutter-delayed") {
        base.postPrint = 3;
    }
    return base;
}

json IPPPrintParamsDefaults::readPrinter(const std::string& printerURI) const {
    json attributes;
    std::string message;
    if (auto status =
            printer_.getAttributes(printerURI, requestedAttributes(), attributes, message);
        status != 0) {
        // getAttributes' non-zero status becomes the error's code, with the printer's message
        // appended when it gave one.
        throw ServiceError::printSystem("cannot read the printer's settings at " + printerURI +
                                            (message.empty() ? "" : ": " + message),
                                        status);
    }
    return attributes;
}

IPPPrintParamsDefaults::Mapping IPPPrintParamsDefaults::prepare(const std::string& printerURI,
                                                                const PrintParams& params) const {
    Mapping mapping = toAttributes(params, readPrinter(printerURI));
    // All refusals are reported together, and throwing here keeps apply from running.
    if (!mapping.refused.empty()) {
        std::string list;
        for (const auto& entry : mapping.refused) {
            list += (list.empty() ? "" : ", ") + entry;
        }
        throw ServiceError::badRequest("the printer cannot take these print parameters: " + list);
    }
    return mapping;
}

void IPPPrintParamsDefaults::apply(const std::string& printerURI, const Mapping& mapping) const {
    // No attributes means no request is sent.
    if (mapping.attributes.empty()) {
        return;
    }
    std::string message;
    if (auto status = printer_.setAttributes(printerURI, mapping.attributes, message);
        status != 0) {
        throw ServiceError::printSystem(
            "the printer refused its print settings" + (message.empty() ? "" : ": " + message),
            status);
    }
}

void IPPPrintParamsDefaults::writeParams(const std::string& printerURI,
                                         const PrintParams& params) const {
    // The printer is read before every write, since the mapping depends on what it currently
    // reports.
    apply(printerURI, prepare(printerURI, params));
}

PrintParams IPPPrintParamsDefaults::readParams(const std::string& printerURI,
                                               const PrintParams& base) const {
    json attributes;
    std::string message;
    // Unlike readPrinter, a failed read is not an error: the base parameters come back unchanged.
    if (printer_.getAttributes(printerURI, requestedAttributes(), attributes, message) != 0) {
        return base;
    }
    return fromAttributes(base, attributes);
}

}  // namespace tessaly
