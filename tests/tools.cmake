# Tests of the command-line tool's pack writer.
glyphmint_add_test(pack_writer_test SOURCES pack_writer_test.cpp LIBS gm_tools gm_input)
