# Fonts for other engines: output fonts from TOML files, standard BMFont sets
# read back by real readers.

# Output fonts read from TOML files.
glyphmint_add_test(font_table_test SOURCES font_table_test.cpp LIBS gm_cli)
