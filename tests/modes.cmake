# Render modes end to end on real Debian fonts (scripts/install-deps.sh installs
# them): pixel fonts from embedded strikes and PCF files, monochrome outlines,
# distance fields, compared with FreeType's own rendering.
set(GLYPHMINT_UMING /usr/share/fonts/truetype/arphic/uming.ttc)
set(GLYPHMINT_WQY_PCF /usr/share/fonts/X11/misc/wenquanyi_12pt.pcf)
glyphmint_add_test(render_modes_test SOURCES modes/render_modes_test.cpp LIBS gm_cli Freetype::Freetype)
target_compile_definitions(render_modes_test PRIVATE GLYPHMINT_TOOL="$<TARGET_FILE:glyphmint>"
                           GLYPHMINT_UMING="${GLYPHMINT_UMING}" GLYPHMINT_WQY_PCF="${GLYPHMINT_WQY_PCF}")
add_dependencies(render_modes_test glyphmint)
