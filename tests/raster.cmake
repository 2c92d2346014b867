# Tests of src/raster/.
