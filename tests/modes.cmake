# Render modes end to end on real Debian fonts (scripts/install-deps.sh installs
# them): pixel fonts from embedded strikes and PCF files, monochrome outlines,
# distance fields, compared with FreeType's own rendering.
set(GLYPHMINT_UMING /usr/share/fonts/truetype/arphic/uming.ttc)
set(GLYPHMINT_WQY_PCF /usr/share/fonts/X11/misc/wenquanyi_12pt.pcf)
set(GLYPHMINT_TERMINUS_PCF /usr/share/fonts/X11/misc/ter-u24n_iso-8859-1.pcf.gz)
glyphmint_add_test(render_modes_test SOURCES modes/render_modes_test.cpp LIBS gm_cli Freetype::Freetype)
target_compile_definitions(render_modes_test PRIVATE GLYPHMINT_TOOL="$<TARGET_FILE:glyphmint>"
                           GLYPHMINT_UMING="${GLYPHMINT_UMING}" GLYPHMINT_WQY_PCF="${GLYPHMINT_WQY_PCF}"
                           GLYPHMINT_TERMINUS_PCF="${GLYPHMINT_TERMINUS_PCF}")
add_dependencies(render_modes_test glyphmint)

# Distance fields from outlines against a slow reference and FreeType's boxes and coverage.
glyphmint_add_test(distance_field_test SOURCES modes/distance_field_test.cpp LIBS gm_raster Freetype::Freetype)
target_compile_definitions(distance_field_test PRIVATE GLYPHMINT_UMING="${GLYPHMINT_UMING}"
                           GLYPHMINT_NOTO_CJK="${GLYPHMINT_NOTO_CJK}")

# Multi-channel fields: colouring, sign, corners, and real glyphs against FreeType's coverage.
glyphmint_add_test(multichannel_field_test SOURCES modes/multichannel_field_test.cpp LIBS gm_raster Freetype::Freetype)
target_compile_definitions(multichannel_field_test PRIVATE GLYPHMINT_UMING="${GLYPHMINT_UMING}"
                           GLYPHMINT_FREE_LATIN="${GLYPHMINT_FREE_LATIN}")

# FreeType's direct rendering of a line of a distance-field font, for the PixiJS test.
add_executable(sdf_reference modes/sdf_reference.cpp)
target_link_libraries(sdf_reference PRIVATE gm_cli Freetype::Freetype utf8cpp)

# PixiJS 8 from the npm registry with the machine's npm (package-lock.json pins it).
set(GLYPHMINT_NPM_FIELD_DIR ${CMAKE_CURRENT_BINARY_DIR}/npm-field-readers)
add_test(NAME npm_field_readers_install
         COMMAND bash -c "set -e; mkdir -p '${GLYPHMINT_NPM_FIELD_DIR}'; cp '${CMAKE_CURRENT_SOURCE_DIR}/modes/package.json' '${CMAKE_CURRENT_SOURCE_DIR}/modes/package-lock.json' '${GLYPHMINT_NPM_FIELD_DIR}/'; cd '${GLYPHMINT_NPM_FIELD_DIR}'; [ -f node_modules/pixi.js/dist/pixi.min.js ] || npm ci --no-audit --no-fund --loglevel=error")
set_tests_properties(npm_field_readers_install PROPERTIES FIXTURES_SETUP npm_field_readers LABELS readers)

# A distance-field font drawn by PixiJS in headless Chromium against FreeType.
add_test(NAME pixi_sdf
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/modes/pixi_sdf_test.sh $<TARGET_FILE:glyphmint> $<TARGET_FILE:sdf_reference>
                 ${GLYPHMINT_NPM_FIELD_DIR}/node_modules ${GLYPHMINT_FREE_LATIN} ${GLYPHMINT_UMING}
                 ${CMAKE_CURRENT_BINARY_DIR}/pixi-sdf-scratch)
set_tests_properties(pixi_sdf PROPERTIES FIXTURES_REQUIRED npm_field_readers LABELS readers TIMEOUT 300)

# Pixel fonts drawn by LOVE (under a virtual X server) with nearest filtering.
add_test(NAME pixel_love
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/modes/pixel_love_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_UMING}
                 ${GLYPHMINT_WQY_PCF} ${CMAKE_CURRENT_BINARY_DIR}/pixel-love-scratch)
set_tests_properties(pixel_love PROPERTIES LABELS readers TIMEOUT 300)

# The match of a field drawn magnified with its outline (the distance-field bench's measure).
glyphmint_add_test(field_match_test SOURCES modes/field_match_test.cpp LIBS gm_raster Freetype::Freetype)
