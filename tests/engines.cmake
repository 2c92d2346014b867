# Fonts for other engines: output fonts from TOML files, standard BMFont sets
# read back by real readers.

# Output fonts read from TOML files.
glyphmint_add_test(font_table_test SOURCES font_table_test.cpp LIBS gm_cli)

# The JavaScript BMFont reader and engines (load-bmfont, PixiJS, Phaser),
# installed from the npm registry with the machine's npm into the build tree
# (package-lock.json pins every package); installed again when the lock file changes.
set(GLYPHMINT_NPM_DIR ${CMAKE_CURRENT_BINARY_DIR}/npm-readers)
add_test(NAME npm_readers_install
         COMMAND bash -c "set -e; mkdir -p '${GLYPHMINT_NPM_DIR}'; cp '${CMAKE_CURRENT_SOURCE_DIR}/readers/package.json' '${CMAKE_CURRENT_SOURCE_DIR}/readers/package-lock.json' '${GLYPHMINT_NPM_DIR}/'; cd '${GLYPHMINT_NPM_DIR}'; cmp -s package-lock.json node_modules/.installed-lock.json || { npm ci --no-audit --no-fund --loglevel=error; cp package-lock.json node_modules/.installed-lock.json; }")
set_tests_properties(npm_readers_install PROPERTIES FIXTURES_SETUP npm_readers LABELS readers)

# HarfBuzz's width of a line in the typefaces of a font, which the engines must draw within 1 px per 10 glyphs.
add_executable(hb_line_width readers/hb_line_width.cpp)
target_link_libraries(hb_line_width PRIVATE gm_cli utf8cpp)

# Standard BMFont sets read back by LOVE (under a virtual X server) and load-bmfont (nodejs).
add_test(NAME engine_readers
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readers/engine_readers_test.sh $<TARGET_FILE:glyphmint>
                 ${GLYPHMINT_DEMO_INPUTS} ${GLYPHMINT_NPM_DIR}/node_modules ${GLYPHMINT_FREE_LATIN} ${GLYPHMINT_FREE_CJK}
                 ${CMAKE_CURRENT_BINARY_DIR}/engine-readers-scratch $<TARGET_FILE:hb_line_width>)
set_tests_properties(engine_readers PROPERTIES FIXTURES_REQUIRED npm_readers LABELS readers TIMEOUT 300)

# Real engines on a mixed Latin/CJK/kana/hangul font (tests/readers/real_engines_test.sh):
# Godot 3 under a virtual X server, PixiJS 8 and Phaser 3 in headless Chromium, and
# PixiJS on the built-in table's fonts in the text form.
foreach(engine godot pixi phaser builtin)
  add_test(NAME engine_${engine}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readers/real_engines_test.sh ${engine} $<TARGET_FILE:glyphmint>
                   ${GLYPHMINT_NPM_DIR}/node_modules ${GLYPHMINT_FREE_LATIN} ${GLYPHMINT_NOTO_CJK}
                   ${GLYPHMINT_DEMO_INPUTS} ${CMAKE_CURRENT_BINARY_DIR}/engine-${engine}-scratch
                   $<TARGET_FILE:hb_line_width>)
  set_tests_properties(engine_${engine} PROPERTIES FIXTURES_REQUIRED npm_readers LABELS "readers;browser" TIMEOUT 300)
endforeach()

# The library's run over given fonts, in the game's and the standard forms.
glyphmint_add_test(font_run_test SOURCES font_run_test.cpp LIBS gm_generate)
add_dependencies(font_run_test fixture_fonts)

# inspect, preview and report on 3-page standard sets in every form and on the game's set of a
# TOML-named font; special files as pages and descriptors; --text-file line ends.
add_test(NAME tool_readers
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readers/tool_readers_test.sh $<TARGET_FILE:glyphmint>
                 ${GLYPHMINT_FREE_LATIN} ${GLYPHMINT_FREE_CJK} ${CMAKE_CURRENT_BINARY_DIR}/tool-readers-scratch
                 /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf)
set_tests_properties(tool_readers PROPERTIES LABELS readers TIMEOUT 300)

# The channels of a page: packed and alpha sets against the rgba set by a reader of the BMFont
# channel rules of its own (nodejs) and the tool's preview; LOVE, Godot 3 and PixiJS 8 drawing
# them; the game's format refusing them.
add_test(NAME channels
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readers/channels_test.sh $<TARGET_FILE:glyphmint>
                 ${GLYPHMINT_FREE_LATIN} ${GLYPHMINT_FREE_CJK} ${CMAKE_CURRENT_BINARY_DIR}/channels-scratch
                 ${GLYPHMINT_NPM_DIR}/node_modules)
set_tests_properties(channels PROPERTIES FIXTURES_REQUIRED npm_readers LABELS "readers;browser" TIMEOUT 300)

# Own fonts on their base: a Japanese face without 舰, a Korean one and the KR face of a
# collection, read back from the files and from LOVE; a chain of sources; one page.
add_test(NAME baseline_faces
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readers/baseline_faces_test.sh $<TARGET_FILE:glyphmint>
                 "/usr/share/fonts/truetype/karla-variable/Karla[wght].ttf" ${GLYPHMINT_FREE_LATIN} ${GLYPHMINT_FREE_CJK}
                 /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf /usr/share/fonts/truetype/nanum/NanumGothic.ttf
                 ${GLYPHMINT_NOTO_CJK} /usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf
                 ${CMAKE_CURRENT_BINARY_DIR}/baseline-faces-scratch /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf)
set_tests_properties(baseline_faces PROPERTIES LABELS readers TIMEOUT 300)

# Colour glyphs (COLR layers of the fixture face, Noto Color Emoji) on RGBA pages, drawn by
# LOVE and Godot 3 under a virtual X server with the glyphs' own colours.
foreach(engine love godot)
  add_test(NAME colour_${engine}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readers/colour_engines_test.sh ${engine} $<TARGET_FILE:glyphmint>
                   ${GLYPHMINT_FREE_LATIN} ${GLYPHMINT_FIXTURE_FONTS}/fixture-colr.ttf
                   /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf ${CMAKE_CURRENT_BINARY_DIR}/colour-${engine}-scratch)
  set_tests_properties(colour_${engine} PROPERTIES LABELS readers TIMEOUT 300)
endforeach()

# An outlined, shadowed font drawn by LOVE and Godot 3 (under a virtual X server): the
# outline's colour around the fill and the shadow at its offset, read back from their pixels.
foreach(engine love godot)
  add_test(NAME effects_${engine}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readers/effects_engines_test.sh ${engine} $<TARGET_FILE:glyphmint>
                   ${GLYPHMINT_FREE_LATIN} ${CMAKE_CURRENT_BINARY_DIR}/effects-${engine}-scratch)
  set_tests_properties(effects_${engine} PROPERTIES LABELS readers TIMEOUT 300)
endforeach()
