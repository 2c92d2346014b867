# Tests of src/spec/.
glyphmint_add_test(spec_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/spec_test.cpp LIBS gm_spec)
