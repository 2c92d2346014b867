# Tests of src/compose/.
