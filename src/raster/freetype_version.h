#pragma once

#include <string>

namespace glyphmint {

/// The version of the FreeType library the process runs with ("2.12.1"),
/// which may differ from the headers it was built against; empty when no
/// FreeType instance could be made.
std::string freetypeRuntimeVersion();

}  // namespace glyphmint
