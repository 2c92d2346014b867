# Tests of src/spec/.
