# Fuzz targets of the parsers (character list, typeface pack, kerning table, BMFont descriptor, the
# tool's TOML font table) and of
# the renderer with the composer. Ordinarily each builds as a plain executable whose main replays its
# seed folder and its crashers folder; with GLYPHMINT_FUZZ=ON (clang) each is a libFuzzer binary, and the same test replays the folders with -runs=0.
# A fuzz build is for these targets only (tests/fuzz/run.sh builds just them): the
# instrumented archives need the libFuzzer runtime that only the fuzz binaries link.

set(GLYPHMINT_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(GLYPHMINT_CRASHERS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/crashers)

if(GLYPHMINT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "GLYPHMINT_FUZZ=ON needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage feedback from the parsers, the renderer, the composer, the tool's readers and what they call.
  foreach(lib gm_base gm_input gm_fonts gm_raster gm_atlas gm_compose gm_output gm_cli)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endif()

# glyphmint_add_fuzzer(parser lib): tests/fuzz/fuzz_<parser>.cpp over
# tests/fuzz/seeds/<parser>/ and tests/crashers/<parser>/.
function(glyphmint_add_fuzzer parser lib)
  set(target fuzz_${parser})
  add_executable(${target} ${GLYPHMINT_FUZZ_DIR}/fuzz_${parser}.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${lib})
  set(corpora ${GLYPHMINT_FUZZ_DIR}/seeds/${parser} ${GLYPHMINT_CRASHERS_DIR}/${parser})
  if(GLYPHMINT_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${target}_replay COMMAND ${target} -runs=0 ${corpora})
  else()
    target_sources(${target} PRIVATE ${GLYPHMINT_FUZZ_DIR}/replay_main.cpp)
    add_test(NAME ${target}_replay COMMAND ${target} ${corpora})
  endif()
  set_tests_properties(${target}_replay PROPERTIES LABELS unit)
endfunction()

glyphmint_add_fuzzer(char_list gm_input)
glyphmint_add_fuzzer(typeface_pack gm_input)
glyphmint_add_fuzzer(kerning_table gm_input)
# The renderer and composer on mutated fixture fonts (tests/fuzz/fuzz_compose.cpp).
glyphmint_add_fuzzer(compose gm_output)
# The BMFont descriptor reader, text, XML and binary.
glyphmint_add_fuzzer(bmfont gm_output)
# The tool's TOML font table, read and written back.
glyphmint_add_fuzzer(font_table gm_cli)
