# Tests of src/compose/.
glyphmint_add_test(glyph_adjust_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glyph_adjust_test.cpp LIBS gm_compose)
glyphmint_add_test(composer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/composer_test.cpp LIBS gm_compose)
add_dependencies(composer_test fixture_fonts)
glyphmint_add_test(colour_glyphs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/colour_glyphs_test.cpp LIBS gm_compose)
target_compile_definitions(colour_glyphs_test PRIVATE
  GLYPHMINT_FREE_EMOJI="/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")
add_dependencies(colour_glyphs_test fixture_fonts)
