/*
 * Builds a small PDF file in memory for print tests: every page shows the same content, a black
 * frame of labelPDFBand along all four edges and a 36 by 18 box near the top left. Objects are
 * written in order while their byte offsets are recorded, then the cross-reference table and
 * trailer are appended from those offsets.
 */
#include "tests/support/pdf-fixtures.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace tessaly::test {

std::string labelPDF(double width, double height, int rotate, int pages) {
    const double band = labelPDFBand;
    std::ostringstream content;
    // The box's rectangle starts 18 points from the left with its top 18 points below the page's
    // top edge.
    content << "0 g\n"
            << "0 0 " << width << ' ' << band << " re f\n"
            << "0 " << height - band << ' ' << width << ' ' << band << " re f\n"
            << "0 0 " << band << ' ' << height << " re f\n"
            << width - band << " 0 " << band << ' ' << height << " re f\n"
            << "18 " << height - 36 << " 36 18 re f\n";
    const std::string stream = content.str();

    // Objects: 1 catalog, 2 page tree, 3 the content, then one per page.
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
    };
    // Page objects are numbered from 4; all of them share content object 3.
    std::string kids;
    for (int page = 0; page < pages; ++page) {
        const int number = static_cast<int>(objects.size()) + 1;
        kids += (kids.empty() ? "" : " ") + std::to_string(number) + " 0 R";
        std::ostringstream object;
        object << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << width << ' ' << height
               << "] /Rotate " << rotate << " /Contents 3 0 R /Resources << >> >>";
        objects.push_back(object.str());
    }
    // The page tree is filled in only now, once the page object numbers are known: two pages give
    // "4 0 R 5 0 R".
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";

    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[24];
        // Each entry is exactly 20 bytes, a ten-digit offset, generation 0 and "n"; the 24-byte
        // buffer holds it and the terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // /Size counts object 0, the free entry, so five objects give 6.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace tessaly::test
