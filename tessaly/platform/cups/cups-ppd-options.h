#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <map>
#include <string>
#include <vector>

// libcups marks its PPD calls deprecated; the document writers need them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tessaly {

/// The values of the PPD's *cupsFilter lines, then of its *cupsFilter2 lines
/// (libcups keeps those only as attributes), for PPDFilters to judge. A line
/// without a value stays, as one that takes nothing we write.
inline std::vector<std::string> filterLines(ppd_file_t* ppd) {
    std::vector<std::string> lines(ppd->filters, ppd->filters + ppd->num_filters);
    for (ppd_attr_t* attr = ppdFindAttr(ppd, "cupsFilter2", nullptr); attr != nullptr;
         attr = ppdFindNextAttr(ppd, "cupsFilter2", nullptr)) {
        lines.emplace_back(attr->value != nullptr ? attr->value : "");
    }
    return lines;
}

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
