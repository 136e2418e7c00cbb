#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <map>
#include <memory>
#include <string>

// libcups marks its PPD calls deprecated; the document writers need them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tessaly {

struct PPDCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
/// A PPD opened with libcups, closed with its owner.
using PPDFile = std::unique_ptr<ppd_file_t, PPDCloser>;

/// A job's options as libcups' option list, freed with it.
class CupsOptions {
  public:
    explicit CupsOptions(const std::map<std::string, std::string>& options) {
        for (const auto& [name, value] : options) {
            add(name, value);
        }
    }
    ~CupsOptions() { cupsFreeOptions(count_, list_); }
    CupsOptions(const CupsOptions&) = delete;
    CupsOptions& operator=(const CupsOptions&) = delete;

    void add(const std::string& name, const std::string& value) {
        count_ = cupsAddOption(name.c_str(), value.c_str(), count_, &list_);
    }
    /// Marks these options on `ppd`, over what is marked already.
    void markOn(ppd_file_t* ppd) const { cupsMarkOptions(ppd, count_, list_); }

    int count() const { return count_; }
    cups_option_t* list() const { return list_; }

  private:
    int count_ = 0;
    cups_option_t* list_ = nullptr;
};

}  // namespace tessaly

#pragma GCC diagnostic pop
