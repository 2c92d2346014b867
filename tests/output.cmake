# Tests of src/output/.
glyphmint_add_test(fnt_text_test SOURCES fnt_text_test.cpp LIBS gm_output)
glyphmint_add_test(gmnt_test SOURCES gmnt_test.cpp LIBS gm_output)
find_package(ZLIB REQUIRED)
glyphmint_add_test(png_page_test SOURCES png_page_test.cpp LIBS gm_output PkgConfig::SPNG ZLIB::ZLIB)
# The run-length deflate encoder writes zlib's Z_RLE stream bit for bit.
glyphmint_add_test(run_deflate_test SOURCES run_deflate_test.cpp LIBS gm_output ZLIB::ZLIB)
glyphmint_add_test(font_set_writer_test SOURCES font_set_writer_test.cpp LIBS gm_output PkgConfig::SPNG)
# The ordinary descriptor, the proxy descriptor and the .gmnt of one font agree.
glyphmint_add_test(output_agreement_test SOURCES output_agreement_test.cpp LIBS gm_output)
# Standard BMFont text, XML and binary descriptors.
glyphmint_add_test(bmfont_test SOURCES bmfont_test.cpp LIBS gm_output)
# The BMFont reader on what the writers write, in every form, and on damaged descriptors.
glyphmint_add_test(bmfont_reader_test SOURCES bmfont_reader_test.cpp LIBS gm_output)
# The format table: each row's names, files, writer and reader agree.
glyphmint_add_test(font_format_test SOURCES font_format_test.cpp LIBS gm_output)
# The JSON descriptor: its text, its strings, its agreement with the text form, its reader's messages.
glyphmint_add_test(bmfont_json_test SOURCES bmfont_json_test.cpp LIBS gm_output)
