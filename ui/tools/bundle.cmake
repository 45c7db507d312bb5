# Makes the web UI's folder beside the program from ui/: empties it, bundles src/main.js with esbuild into
# main.js (with the licences of what it bundled in main.js.LICENSE.txt), and copies the page, the style
# sheet, the language files and the icons. The folder then holds exactly the bundle's files, which the
# digest table is made from.
foreach(var UI_DIR BUNDLE_DIR WORK_DIR ESBUILD NODE)
  if(NOT ${var})
    message(FATAL_ERROR "bundle.cmake: ${var} is required")
  endif()
endforeach()
# TEST_HOOK (1 or 0): whether the page carries its test-only state hook (src/test_hook.js).
if(TEST_HOOK)
  set(test_hook true)
else()
  set(test_hook false)
endif()
file(REMOVE_RECURSE ${BUNDLE_DIR})
file(MAKE_DIRECTORY ${BUNDLE_DIR}/locales ${BUNDLE_DIR}/images/icons ${WORK_DIR})
execute_process(
  COMMAND ${ESBUILD} ${UI_DIR}/src/main.js --bundle --minify --format=iife --target=es2020
          --legal-comments=none --charset=utf8 --log-level=warning --define:VELMORA_UI_TEST_HOOK=${test_hook}
          --metafile=${WORK_DIR}/meta.json --outfile=${BUNDLE_DIR}/main.js
  WORKING_DIRECTORY ${UI_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "esbuild failed (${result})")
endif()
execute_process(
  COMMAND ${NODE} ${UI_DIR}/tools/licenses.mjs ${WORK_DIR}/meta.json ${BUNDLE_DIR}/main.js.LICENSE.txt ${UI_DIR}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the licence notice failed (${result})")
endif()
file(COPY ${UI_DIR}/index.html ${UI_DIR}/main.css DESTINATION ${BUNDLE_DIR})
file(GLOB locales ${UI_DIR}/locales/*.json)
file(COPY ${locales} DESTINATION ${BUNDLE_DIR}/locales)
file(GLOB icons ${UI_DIR}/images/icons/*.svg)
file(COPY ${icons} DESTINATION ${BUNDLE_DIR}/images/icons)
file(SIZE ${BUNDLE_DIR}/main.js size)
message(STATUS "web UI: main.js ${size} bytes")
