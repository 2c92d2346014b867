# Tests of src/base/, src/generate/ and src/jni/, and the layering rule of the whole tree.

glyphmint_add_test(run_log_test SOURCES run_log_test.cpp LIBS gm_base)
glyphmint_add_test(staged_files_test SOURCES staged_files_test.cpp LIBS gm_base)
glyphmint_add_test(file_write_test SOURCES file_write_test.cpp LIBS gm_base)
glyphmint_add_test(atomic_file_test SOURCES atomic_file_test.cpp LIBS gm_base)
glyphmint_add_test(file_read_test SOURCES file_read_test.cpp LIBS gm_base)
glyphmint_add_test(utf_test SOURCES utf_test.cpp LIBS gm_base)
glyphmint_add_test(result_test SOURCES result_test.cpp LIBS gm_base)
glyphmint_add_test(task_pool_test SOURCES task_pool_test.cpp LIBS gm_base)
glyphmint_add_test(mapped_memory_test SOURCES mapped_memory_test.cpp LIBS gm_base)
glyphmint_add_test(driver_test SOURCES driver_test.cpp LIBS gm_generate)
glyphmint_add_test(run_work_test SOURCES run_work_test.cpp LIBS gm_generate)
glyphmint_add_test(run_log_start_test SOURCES run_log_start_test.cpp LIBS gm_generate)

# The dynamic symbols of the shared library against tests/expected_symbols.txt,
# which in turn must name every GLYPHMINT_API function of the headers.
add_test(NAME exported_symbols
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_symbols.sh $<TARGET_FILE:orlamund_glyphmint>
                 ${CMAKE_CURRENT_SOURCE_DIR}/expected_symbols.txt ${PROJECT_SOURCE_DIR}/src)
set_tests_properties(exported_symbols PROPERTIES LABELS unit)

# The library leaves the host process's allocator alone: no mallopt, no malloc_trim.
add_test(NAME no_allocator_tuning
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_no_allocator_tuning.sh $<TARGET_FILE:orlamund_glyphmint>)
set_tests_properties(no_allocator_tuning PROPERTIES LABELS unit)

# The sample host class and the Java end-to-end test of the JNI entry. Classes
# land in <build>/java-classes (the host class under its package path).
set(GLYPHMINT_JAVA_CLASSES ${CMAKE_BINARY_DIR}/java-classes)
set(_java_sources
    ${PROJECT_SOURCE_DIR}/java/org/vantric/orlamund/glyphmint/GlyphmintNatives.java
    ${CMAKE_CURRENT_SOURCE_DIR}/java/GlyphmintErrorPathsTest.java)
set(_java_classes
    ${GLYPHMINT_JAVA_CLASSES}/org/vantric/orlamund/glyphmint/GlyphmintNatives.class
    ${GLYPHMINT_JAVA_CLASSES}/GlyphmintErrorPathsTest.class)
add_custom_command(
  OUTPUT ${_java_classes}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${GLYPHMINT_JAVA_CLASSES}
  COMMAND ${Java_JAVAC_EXECUTABLE} -encoding UTF-8 -Xlint:all -Werror -d ${GLYPHMINT_JAVA_CLASSES} ${_java_sources}
  DEPENDS ${_java_sources}
  COMMENT "Compiling the Java host class and its end-to-end test")
add_custom_target(java_error_paths_classes ALL DEPENDS ${_java_classes})
add_dependencies(java_error_paths_classes orlamund_glyphmint)

add_test(NAME java_error_paths
         COMMAND ${Java_JAVA_EXECUTABLE} -cp ${GLYPHMINT_JAVA_CLASSES} GlyphmintErrorPathsTest
                 $<TARGET_FILE:orlamund_glyphmint> ${CMAKE_CURRENT_BINARY_DIR}/java-scratch)
# File names with non-ASCII characters need a UTF-8 locale on the Java side.
set_tests_properties(java_error_paths PROPERTIES LABELS java ENVIRONMENT "LC_ALL=C.UTF-8")

glyphmint_add_test(font_job_test SOURCES font_job_test.cpp LIBS gm_generate)

# The layering rule of the "Layers" table of docs/architecture.md on every #include of
# src/ and tools/, and the check itself on small trees that break it.
add_test(NAME layering COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layering_test.py ${PROJECT_SOURCE_DIR})
add_test(NAME layering_self_check COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layering_test.py --self-check)
set_tests_properties(layering layering_self_check PROPERTIES LABELS unit)

# Sets kept from an earlier run only while their inputs, record and files agree.
glyphmint_add_test(set_reuse_test SOURCES set_reuse_test.cpp LIBS gm_generate)
