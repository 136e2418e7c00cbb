#pragma once

#include <map>
#include <string>
#include <vector>

#include "params/print-params.h"
#include "ppd/ppd-info.h"

namespace tessaly {

/// Writes print parameters as a CUPS queue's default options with lpadmin,
/// which records them in the queue's own PPD.
class CUPSPrintParamsDefaults {
  public:
    static constexpr const char* lpadminPath = "/usr/sbin/lpadmin";

    /// `executable` is the lpadmin to run; the print system's own by default.
    explicit CUPSPrintParamsDefaults(std::string executable = lpadminPath);
    CUPSPrintParamsDefaults(const CUPSPrintParamsDefaults&) = delete;
    CUPSPrintParamsDefaults& operator=(const CUPSPrintParamsDefaults&) = delete;

    /// Sets the driver settings the queue's PPD (or the family PPD in
    /// `driverFolder`) accepts as the queue's defaults. Throws the PPD
    /// reader's error, ServiceError::badRequest when the PPD accepts none of
    /// them, and lpadmin's failure.
    void writeParams(const std::string& queueName, const PrintParams& params,
                     const std::vector<std::string>& ppdCandidates,
                     const std::string& driverFolder) const;

    /// The settings whose option the PPD has and whose value is one of that
    /// option's choices (any value for an option without choices).
    static std::map<std::string, std::string> supportedQueueSettings(
        const std::map<std::string, std::string>& settings, const PPDInfo& ppdInfo);

    /// "-p QUEUE" then "-o NAME=VALUE" per setting, in plain byte order of the names.
    static std::vector<std::string> lpadminArguments(
        const std::string& queueName, const std::map<std::string, std::string>& settings);

    /// Runs lpadmin without a shell and waits for it, reading its standard
    /// error meanwhile. Throws std::system_error when it cannot be started and
    /// ServiceError::printSystem ("lpadmin failed: " + its trimmed standard error,
    /// the exit status as code) when it exits non-zero; when the scheduler
    /// refused it for lack of admin rights, the message begins "lpadmin needs
    /// print-admin rights: " instead.
    void runLpadmin(const std::vector<std::string>& arguments) const;

    /// Whether lpadmin's error output says the scheduler refused the user.
    static bool refusedForLackOfRights(const std::string& errorOutput);

    /// `bytes` as text when it is valid UTF-8, else "".
    static std::string decodeUTF8(const std::string& bytes);

  private:
    std::string executable_;
};

}  // namespace tessaly
