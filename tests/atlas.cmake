# Tests of the atlas packer (src/atlas/).
glyphmint_add_test(atlas_packer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/atlas_packer_test.cpp LIBS gm_atlas)
