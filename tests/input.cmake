# Tests of src/input/.
glyphmint_add_test(char_list_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/char_list_test.cpp LIBS gm_input)
glyphmint_add_test(char_presets_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/char_presets_test.cpp LIBS gm_input)
glyphmint_add_test(typeface_pack_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/typeface_pack_test.cpp LIBS gm_input)
glyphmint_add_test(kerning_table_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kerning_table_test.cpp LIBS gm_input)
