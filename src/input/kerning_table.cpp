#include "input/kerning_table.h"

#include <locale>
#include <sstream>
#include <string>

namespace glyphmint {

void parseKerningUnits(const std::vector<uint8_t>& bytes, KerningUnits& units) {
    // Every stream reads under the classic locale: a process-wide C++ locale of
    // the host (digit grouping, other blanks) must not change what a line says.
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    text.imbue(std::locale::classic());
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;

        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        std::string token;
        fields >> token;
        if (token == "upm") {
            // Stream extraction: no value leaves the field alone, a non-number stores 0,
            // an out-of-range value stores the nearest int32 limit.
            fields >> units.unitsPerEm;
            continue;
        }

        std::istringstream numbers(line);
        numbers.imbue(std::locale::classic());
        KerningPair pair;
        if (numbers >> pair.first >> pair.second >> pair.amount) units.pairs.push_back(pair);
    }
}

}  // namespace glyphmint
