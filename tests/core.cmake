# Tests of src/core/.
