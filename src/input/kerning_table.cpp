#include "input/kerning_table.h"

#include <sstream>
#include <string>

namespace glyphmint {

void parseKerningUnits(const std::vector<uint8_t>& bytes, KerningUnits& units) {
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;

        std::istringstream fields(line);
        std::string token;
        fields >> token;
        if (token == "upm") {
            // Stream extraction: no value leaves the field alone, a non-number stores 0,
            // an out-of-range value stores the nearest int32 limit.
            fields >> units.unitsPerEm;
            continue;
        }

        std::istringstream numbers(line);
        KerningPair pair;
        if (numbers >> pair.first >> pair.second >> pair.amount) units.pairs.push_back(pair);
    }
}

}  // namespace glyphmint
