/*
 * Sets a CUPS queue's default print options by running lpadmin. writeParams reads the PPD and
 * keeps only the requested settings that the PPD names with an allowed choice. It turns them into
 * -p queue -o name=value arguments and runs the tool. A failed run becomes a printSystem error
 * carrying lpadmin's exit status, worded as a rights problem when the error text says so.
 */
#include "params/cups-print-params-defaults.h"

#include <algorithm>

#include "core/child-process.h"
#include "core/service-error.h"
#include "ppd/ppd-reader.h"
#include "text/text.h"

namespace tessaly {

CUPSPrintParamsDefaults::CUPSPrintParamsDefaults(std::string executable)
    : executable_(std::move(executable)) {}

void CUPSPrintParamsDefaults::writeParams(const std::string& queueName, const PrintParams& params,
                                          const std::vector<std::string>& ppdCandidates,
                                          const std::string& driverFolder) const {
    PPDInfo ppdInfo = PPDReader::read(ppdCandidates, driverFolder);
    auto settings = supportedQueueSettings(params.driverSettings(), ppdInfo);
    // If every name is unknown to the PPD, or every value is outside its choices, the request
    // fails with this error instead of running lpadmin with no options.
    if (settings.empty()) {
        throw ServiceError::badRequest("no supported queue print settings found in PPD");
    }
    runLpadmin(lpadminArguments(queueName, settings));
}

std::map<std::string, std::string> CUPSPrintParamsDefaults::supportedQueueSettings(
    const std::map<std::string, std::string>& settings, const PPDInfo& ppdInfo) {
    std::map<std::string, const PPDInfo::Option*> optionsByName;
    for (const auto& option : ppdInfo.options) {
        optionsByName.emplace(option.name, &option);
    }
    std::map<std::string, std::string> supported;
    for (const auto& [name, value] : settings) {
        auto found = optionsByName.find(name);
        if (found == optionsByName.end()) {
            continue;
        }
        const auto& choices = found->second->choices;
        const std::string& wanted = value;  // clang 14 captures no structured binding
        // An option with no listed choices accepts any value; otherwise the value must equal a
        // choice exactly, so with choices 203dpi and 300dpi the value 300 is dropped.
        bool accepted = choices.empty() ||
                        std::any_of(choices.begin(), choices.end(),
                                    [&](const auto& choice) { return choice.value == wanted; });
        if (accepted) {
            supported.emplace(name, value);
        }
    }
    return supported;
}

std::vector<std::string> CUPSPrintParamsDefaults::lpadminArguments(
    const std::string& queueName, const std::map<std::string, std::string>& settings) {
    // std::map orders its keys by byte value, which is the order lpadmin gets.
    std::vector<std::string> arguments{"-p", queueName};
    for (const auto& [name, value] : settings) {
        arguments.push_back("-o");
        // Each setting becomes two arguments: Resolution set to 203dpi gives -o followed by
        // Resolution=203dpi.
        arguments.push_back(name + "=" + value);
    }
    return arguments;
}

void CUPSPrintParamsDefaults::runLpadmin(const std::vector<std::string>& arguments) const {
    // The executable is also the first element of argv, where program arguments by convention
    // begin with the program's own name.
    std::vector<std::string> argv{executable_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // lpadmin's standard output goes to the service's own; its errors are the message.
    ToolOutput output = runTool(executable_, argv, false);
    if (output.exitStatus == 0) {
        return;
    }
    const std::string text = trimmed(decodeUTF8(output.standardError));
    if (refusedForLackOfRights(text)) {
        throw ServiceError::printSystem("lpadmin needs print-admin rights: " + text,
                                        output.exitStatus);
    }
    throw ServiceError::printSystem("lpadmin failed: " + text, output.exitStatus);
}

bool CUPSPrintParamsDefaults::refusedForLackOfRights(const std::string& errorOutput) {
    // lpadmin exits 1 whatever went wrong; only its text tells a refusal
    // ("lpadmin: Forbidden", or Unauthorized when no password could be given)
    // from other failures.
    const std::string lower = asciiLowercased(errorOutput);
    for (const char* word : {"forbidden", "unauthorized", "not-authorized", "not authorized"}) {
        if (lower.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string CUPSPrintParamsDefaults::decodeUTF8(const std::string& bytes) {
    // Error text that is not valid UTF-8 becomes empty, so the thrown message then holds only its
    // fixed prefix.
    return UnicodeText::isValidUTF8(bytes) ? bytes : std::string();
}

}  // namespace tessaly
