# Tests of src/fonts/.
glyphmint_add_test(builtin_fonts_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/builtin_fonts_test.cpp LIBS gm_fonts)
