# The examples of README.md, CHANGELOG.md and docs/: each marked block runs with
# the built tool and library, so that a page that stops working fails.
add_test(NAME doc_examples
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/doc_examples_test.py ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/doc-examples-scratch)
add_test(NAME doc_examples_self_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/doc_examples_test.py --self-check)
set_tests_properties(doc_examples_self_check PROPERTIES LABELS unit)
# The examples start a JVM on the library, as the Java tests do.
set_tests_properties(doc_examples PROPERTIES LABELS "unit;java")
