# Whole generations on the free fonts: natively (label unit) and through the
# JNI entry (label java).

set(GLYPHMINT_DEMO_INPUTS ${CMAKE_CURRENT_BINARY_DIR}/demo-inputs)
add_custom_command(
  OUTPUT ${GLYPHMINT_DEMO_INPUTS}/typefaces.pack ${GLYPHMINT_DEMO_INPUTS}/chars.txt
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make_demo_inputs.sh ${CMAKE_BINARY_DIR} ${GLYPHMINT_DEMO_INPUTS} small
  DEPENDS glyphmint ${PROJECT_SOURCE_DIR}/scripts/make_demo_inputs.sh ${PROJECT_SOURCE_DIR}/scripts/free_fonts.py
  COMMENT "Building the demo typeface pack and a small character list")

set(_full_run_classes ${CMAKE_BINARY_DIR}/java-full-run-classes)
set(_full_run_sources
    ${PROJECT_SOURCE_DIR}/java/org/vantric/orlamund/glyphmint/GlyphmintNatives.java
    ${CMAKE_CURRENT_SOURCE_DIR}/java/GlyphmintFullRunTest.java)
add_custom_command(
  OUTPUT ${_full_run_classes}/GlyphmintFullRunTest.class
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_full_run_classes}
  COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror -d ${_full_run_classes} ${_full_run_sources}
  DEPENDS ${_full_run_sources}
  COMMENT "Compiling the Java full-run test")
add_custom_target(demo_inputs DEPENDS ${GLYPHMINT_DEMO_INPUTS}/typefaces.pack ${GLYPHMINT_DEMO_INPUTS}/chars.txt)

# The same run natively, so that the sanitizer builds see all eleven jobs at once.
glyphmint_add_test(generate_all_test SOURCES generate_all_test.cpp LIBS gm_generate)
target_compile_definitions(generate_all_test PRIVATE GLYPHMINT_DEMO_INPUTS="${GLYPHMINT_DEMO_INPUTS}"
                          GLYPHMINT_TEST_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/fixtures")
add_dependencies(generate_all_test demo_inputs)

add_custom_target(java_full_run_inputs ALL
  DEPENDS ${_full_run_classes}/GlyphmintFullRunTest.class)
add_dependencies(java_full_run_inputs orlamund_glyphmint demo_inputs)

add_test(NAME java_full_run
         COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
                 ${Java_JAVA_EXECUTABLE} -Djava.awt.headless=true -cp ${_full_run_classes} GlyphmintFullRunTest
                 $<TARGET_FILE:orlamund_glyphmint> ${GLYPHMINT_DEMO_INPUTS}/typefaces.pack
                 ${GLYPHMINT_DEMO_INPUTS}/chars.txt ${CMAKE_CURRENT_BINARY_DIR}/java-full-run-scratch
                 /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf)
set_tests_properties(java_full_run PROPERTIES LABELS java)

# Number formatting under a decimal-comma process locale.
glyphmint_add_test(locale_test SOURCES locale_test.cpp LIBS gm_compose)
add_dependencies(locale_test fixture_fonts)

# The command-line tool and the preview script on the demo inputs.
add_test(NAME tools_cli
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tools_cli_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_DEMO_INPUTS}
                 ${CMAKE_CURRENT_BINARY_DIR}/tools-cli-scratch)
set_tests_properties(tools_cli PROPERTIES LABELS unit)

# The files the tool writes where its user says: devices, FIFOs, links, failures, SIGTERM.
add_test(NAME tool_outputs
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tool_outputs_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_DEMO_INPUTS}
                 ${CMAKE_CURRENT_BINARY_DIR}/tool-outputs-scratch)
set_tests_properties(tool_outputs PROPERTIES LABELS unit)

# Inputs whose size a run must not pay for: an unused 3 GB pack entry, a count the
# pack cannot hold, a million entries under inspect (resident memory measured).
add_test(NAME input_bounds
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/input_bounds_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_DEMO_INPUTS}
                 ${CMAKE_CURRENT_BINARY_DIR}/input-bounds-scratch)
set_tests_properties(input_bounds PROPERTIES LABELS unit)

# Every input kind as a device, a FIFO, a directory and a file over its bound,
# and the output directory's records and pages likewise, through the tool and
# through the game's entry (a JVM loading the library).
add_test(NAME nonregular_inputs
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/nonregular_inputs_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_DEMO_INPUTS}
                 ${Java_JAVA_EXECUTABLE} ${GLYPHMINT_JAVA_CLASSES} $<TARGET_FILE:orlamund_glyphmint>
                 ${CMAKE_CURRENT_BINARY_DIR}/nonregular-inputs-scratch)
set_tests_properties(nonregular_inputs PROPERTIES LABELS unit)

# generate's --log against every file of the run, devices and a FIFO; ASCII-only lists.
add_test(NAME generate_log
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/generate_log_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_DEMO_INPUTS}
                 ${CMAKE_CURRENT_BINARY_DIR}/generate-log-scratch)
set_tests_properties(generate_log PROPERTIES LABELS unit)

# Whole font sets under a file-size limit, a kill and two concurrent runs.
add_test(NAME atomic_sets
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/atomic_sets_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_DEMO_INPUTS}
                 ${CMAKE_CURRENT_BINARY_DIR}/atomic-sets-scratch)
set_tests_properties(atomic_sets PROPERTIES LABELS unit)

# The HTML report of a whole run, loaded in headless Chromium.
add_test(NAME report_in_chromium
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/report_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_DEMO_INPUTS}
                 ${CMAKE_CURRENT_BINARY_DIR}/report-test-scratch)
set_tests_properties(report_in_chromium PROPERTIES LABELS browser)

# Sets kept by a rerun through the tool, and computed again after a change of the inputs.
add_test(NAME reuse_tool
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/reuse_tool_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_DEMO_INPUTS}
                 ${CMAKE_CURRENT_BINARY_DIR}/reuse-tool-scratch)
set_tests_properties(reuse_tool PROPERTIES LABELS unit)

# Runs of the JNI entry stopped from another Java thread: every font whole.
set(_cancel_classes ${CMAKE_BINARY_DIR}/java-cancel-classes)
set(_cancel_sources
    ${PROJECT_SOURCE_DIR}/java/org/vantric/orlamund/glyphmint/GlyphmintNatives.java
    ${CMAKE_CURRENT_SOURCE_DIR}/java/GlyphmintCancelTest.java)
add_custom_command(
  OUTPUT ${_cancel_classes}/GlyphmintCancelTest.class
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_cancel_classes}
  COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror -d ${_cancel_classes} ${_cancel_sources}
  DEPENDS ${_cancel_sources}
  COMMENT "Compiling the Java cancel test")
add_custom_target(java_cancel_classes ALL DEPENDS ${_cancel_classes}/GlyphmintCancelTest.class)
add_dependencies(java_cancel_classes orlamund_glyphmint demo_inputs)

add_test(NAME java_cancel
         COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
                 ${Java_JAVA_EXECUTABLE} -cp ${_cancel_classes} GlyphmintCancelTest
                 $<TARGET_FILE:orlamund_glyphmint> ${GLYPHMINT_DEMO_INPUTS}/typefaces.pack
                 ${GLYPHMINT_DEMO_INPUTS}/chars.txt ${CMAKE_CURRENT_BINARY_DIR}/java-cancel-scratch)
set_tests_properties(java_cancel PROPERTIES LABELS java TIMEOUT 300)
