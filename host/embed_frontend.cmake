# Lists every file of the built front end in a resource description (each
# compressed) and compiles it to C. Run with cmake -P; the file names carry
# content hashes, so the list can only be known after the build.
file(GLOB_RECURSE files RELATIVE ${DIST_DIR} ${DIST_DIR}/*)
if(NOT files)
  message(FATAL_ERROR "the front-end build left nothing in ${DIST_DIR}")
endif()
list(SORT files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${RESOURCE_PREFIX}\">\n")
foreach(file ${files})
  string(REPLACE "&" "&amp;" escaped "${file}")
  string(REPLACE "<" "&lt;" escaped "${escaped}")
  string(APPEND xml "    <file compressed=\"true\">${escaped}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${XML_FILE} "${xml}")
execute_process(
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${DIST_DIR} --generate-source --manual-register
          --c-name=quorvane_frontend --target=${OUTPUT_C} ${XML_FILE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
