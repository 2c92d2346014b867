# Tests of the atlas packer (src/output/atlas_packer.cpp).
