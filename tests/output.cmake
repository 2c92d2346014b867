# Tests of src/output/.
