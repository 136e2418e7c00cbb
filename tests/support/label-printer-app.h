#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp-dir.h"

namespace tessaly::test {

/// Puts this process into a network namespace of its own with only the
/// loopback interface up (and, when not root, a user namespace that maps the
/// user onto itself, which allows it). Everything started afterwards inherits
/// it: a server there is reachable from nowhere else. Call it before any
/// thread starts. Throws std::runtime_error when the kernel refuses.
void enterPrivateNetwork();

/// Whether this process is in another network namespace than process 1.
bool inPrivateNetwork();

/// One label printer application (LPrint) serving IPP on 127.0.0.1, running as
/// an ordinary user with its own state folder, its printers writing each job's
/// printer commands into a folder (a file:// device). It listens on every
/// address whatever it is told, so it refuses to start outside a private
/// network namespace (enterPrivateNetwork()). Throws std::runtime_error.
class LabelPrinterApp {
  public:
    LabelPrinterApp();
    ~LabelPrinterApp();
    LabelPrinterApp(const LabelPrinterApp&) = delete;
    LabelPrinterApp& operator=(const LabelPrinterApp&) = delete;

    /// Adds a printer with one of LPrint's drivers ("zpl_4inch-203dpi-dt", ...).
    void addPrinter(const std::string& name, const std::string& driver);
    /// ipp://127.0.0.1:PORT/ipp/print/NAME
    std::string printerURI(const std::string& name) const;
    uint16_t port() const { return port_; }

    /// The printer-command files written so far (full paths, oldest first).
    std::vector<std::string> outputFiles() const;
    /// Waits until a file beyond the first `known` ones is complete (its last
    /// command written) and returns its contents; "" when the time runs out.
    std::string waitForOutput(std::size_t known,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    /// LPrint's own log, for failure messages.
    std::string log() const;

  private:
    std::vector<std::string> run(const std::vector<std::string>& arguments) const;

    TempDir dir_;
    std::string home_, spool_, output_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

/// One printed label as a ZPL printer-command file describes it.
struct ZPLLabel {
    /// The graphic's dots, row by row, true for a printed (black) dot.
    int width = 0;
    int height = 0;
    std::vector<std::vector<bool>> dots;
    /// ^PW: the print width in dots.
    int printWidth = 0;
    /// ~SD: darkness 0 to 30; -1 when absent.
    int darkness = -1;
    /// ~MD: darkness adjustment -30 to 30; absent 0.
    int darknessAdjust = 0;
    /// ^PR: print speed (inches per second); -1 when absent.
    int speed = -1;
    /// ^MN: media tracking ('N' continuous, 'Y' web/gap, 'M' mark); 0 when absent.
    char mediaTracking = 0;
    /// ^LT: label top offset in dots.
    int labelTop = 0;
    /// ^LS: label shift (horizontal) in dots.
    int labelShift = 0;
    /// ^MM: the after-print mode (T tear, P peel, C cut, ...); 0 when absent.
    char printMode = 0;
};

/// Decodes LPrint's ZPL output: the ~DG graphic (hex with ZPL's run-length
/// compression) and the settings commands. Throws std::runtime_error.
ZPLLabel decodeZPL(const std::string& commands);

}  // namespace tessaly::test
