/*
 * Creates a short-lived FreeType instance to ask the loaded library for its version, and joins the
 * three numbers with dots.
 */
#include "raster/freetype_version.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace glyphmint {

std::string freetypeRuntimeVersion() {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return {};
    FT_Int major = 0, minor = 0, patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    FT_Done_FreeType(library);
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

}  // namespace glyphmint
