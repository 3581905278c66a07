# Run by `cmake --install`: copies the library's headers under
# <prefix>/include/vornbal/, rewriting their includes of one another from
# "scale/...", "util/...", "device/..." to "vornbal/scale/..." and so on, so
# an application needs only <prefix>/include on its path and its own
# folders of those names never shadow the library's.
#
# In: VORNBAL_SOURCE_DIR, VORNBAL_HEADERS (relative paths),
# VORNBAL_HEADERS_STAGE (a scratch folder), VORNBAL_INCLUDE_DESTINATION.
foreach(header IN LISTS VORNBAL_HEADERS)
  file(READ "${VORNBAL_SOURCE_DIR}/${header}" text)
  string(REGEX REPLACE "(#[ \t]*include[ \t]*\")((scale|util|device)/)" "\\1vornbal/\\2" text "${text}")
  get_filename_component(header_dir "${header}" DIRECTORY)
  file(WRITE "${VORNBAL_HEADERS_STAGE}/${header}" "${text}")
  file(INSTALL DESTINATION "${VORNBAL_INCLUDE_DESTINATION}/${header_dir}" TYPE FILE
       FILES "${VORNBAL_HEADERS_STAGE}/${header}")
endforeach()
