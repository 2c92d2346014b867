# A Debian package of the tool, the JNI library, the man page and the completion:
# `cpack --config build/CPackConfig.cmake` (or `make package`) writes
# glyphmint_<version>_<arch>.deb into the build tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glyphmint)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION}.0.0)
set(CPACK_PACKAGE_CONTACT "glyphmint maintainers <glyphmint@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bitmap fonts (BMFont) from Latin and CJK typefaces")
set(CPACK_PACKAGE_DESCRIPTION "glyphmint merges a Latin and a CJK typeface (and further sources) into one
bitmap font with aligned baselines, renders it with FreeType at the scales asked
for, and writes BMFont descriptors (text, XML, binary) and PNG atlas pages.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
