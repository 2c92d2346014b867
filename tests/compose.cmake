# Tests of src/compose/.
glyphmint_add_test(glyph_adjust_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/glyph_adjust_test.cpp LIBS gm_compose)
glyphmint_add_test(composer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/composer_test.cpp LIBS gm_compose)
add_dependencies(composer_test fixture_fonts)
