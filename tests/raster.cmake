# Tests of src/raster/.

# Fixture fonts with known outlines and strikes, built from a committed script.
set(GLYPHMINT_FIXTURE_FONT_FILES
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-static.ttf
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-variable.ttf
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-strike.ttf
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-strike-nosample.ttf
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-strike-wide.ttf
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-absurd.ttf
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-huge-glyph.ttf
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-colr.ttf
  ${GLYPHMINT_FIXTURE_FONTS}/fixture-pair.ttc)
add_custom_command(
  OUTPUT ${GLYPHMINT_FIXTURE_FONT_FILES}
  COMMAND /usr/bin/python3 ${GLYPHMINT_FIXTURES}/make_fonts.py ${GLYPHMINT_FIXTURE_FONTS}
  DEPENDS ${GLYPHMINT_FIXTURES}/make_fonts.py
  COMMENT "Building the fixture fonts")
add_custom_target(fixture_fonts ALL DEPENDS ${GLYPHMINT_FIXTURE_FONT_FILES})

glyphmint_add_test(glyph_image_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glyph_image_test.cpp LIBS gm_raster)
glyphmint_add_test(lanczos_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lanczos_test.cpp LIBS gm_raster)
glyphmint_add_test(glyph_renderer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glyph_renderer_test.cpp LIBS gm_raster)
add_dependencies(glyph_renderer_test fixture_fonts)
glyphmint_add_test(glyph_effects_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glyph_effects_test.cpp LIBS gm_raster)
