# Tests of the command-line tool.

# glyphmint kern against fontTools' reading of the same fonts.
add_test(NAME kern_matches_fonttools
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/kern_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_FREE_VARIABLE}
                 ${CMAKE_CURRENT_BINARY_DIR}/kern-test-scratch)
set_tests_properties(kern_matches_fonttools PROPERTIES LABELS unit)

# The aligned placement's line (lineHeight, base) against the faces' metrics read by fontTools.
add_test(NAME placement_matches_fonttools
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/placement_reference.py $<TARGET_FILE:glyphmint>
                 ${CMAKE_CURRENT_BINARY_DIR}/placement-reference-scratch)
set_tests_properties(placement_matches_fonttools PROPERTIES LABELS unit)

# Preview drawing on hand-written descriptors and pages.
glyphmint_add_test(preview_test SOURCES preview_test.cpp LIBS gm_cli)
target_compile_definitions(preview_test PRIVATE
  GLYPHMINT_FREE_EMOJI="/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")


# The tool's English words for the library's diagnostics and for what a real composition reports.
glyphmint_add_test(run_wording_test SOURCES run_wording_test.cpp LIBS gm_cli)

# inspect on hand-made sound and damaged files.
glyphmint_add_test(inspect_test SOURCES inspect_test.cpp LIBS gm_cli)

# Fonts of one run that share a source's render against each font generated alone.
add_test(NAME render_sharing
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/sharing_test.sh $<TARGET_FILE:glyphmint>
                 ${CMAKE_CURRENT_BINARY_DIR}/sharing-test-scratch)
set_tests_properties(render_sharing PROPERTIES LABELS unit)

# Faces of a font collection: pack list, --typeface ENTRY=FILE#INDEX and face_index.
add_test(NAME collection_faces
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/collection_faces_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_NOTO_CJK}
                 ${GLYPHMINT_FREE_LATIN} ${CMAKE_CURRENT_BINARY_DIR}/collection-faces-scratch)
set_tests_properties(collection_faces PROPERTIES LABELS unit)

# The install tree: tool, JNI library, man page and bash completion in place and working.
add_test(NAME install_tree
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${GLYPHMINT_FREE_LATIN}
                 ${CMAKE_CURRENT_BINARY_DIR}/install-test-scratch)
set_tests_properties(install_tree PROPERTIES LABELS unit)

# glyphmint make against the table it stands for, character presets, kerning
# straight from the typeface, faces without a Unicode character map.
add_test(NAME make_command
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/make_test.sh $<TARGET_FILE:glyphmint> ${GLYPHMINT_FREE_LATIN}
                 ${GLYPHMINT_FREE_CJK} ${GLYPHMINT_FREE_VARIABLE} ${CMAKE_CURRENT_BINARY_DIR}/make-test-scratch
                 /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf)
set_tests_properties(make_command PROPERTIES LABELS unit)
