#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QStringList>

#include <ostream>

namespace scoutel {

// The maker's printer model names, the prefixes a device name must start with
// to be listed. They are product data: one prefix per line in a resource
// compiled into the tool, replaced as a whole by the file that
// SCOUTEL_MODEL_LIST names.
namespace ModelNames {

// The prefixes of a list text: one per line, blanks around it dropped; empty
// lines and lines starting with "#" skipped; a repeated prefix kept once.
QStringList parse(const QByteArray& text);

// The built-in list.
QStringList builtIn();

// The list the tool uses: the file named by SCOUTEL_MODEL_LIST when the
// variable is set and non-empty, else the built-in list. A named file that
// cannot be read leaves the built-in list in place, with a line on `warnings`.
QStringList load(const QProcessEnvironment& environment, std::ostream& warnings);

}  // namespace ModelNames

}  // namespace scoutel
