# The platform stands below the package: no file under platform/ includes a
# package header (korv/...). Run as a test:
#   cmake -DPLATFORM_DIR=<source>/platform -P check_platform_includes.cmake
if(NOT PLATFORM_DIR OR NOT IS_DIRECTORY "${PLATFORM_DIR}")
  message(FATAL_ERROR "PLATFORM_DIR is not a folder: '${PLATFORM_DIR}'")
endif()
file(GLOB_RECURSE sources LIST_DIRECTORIES false
     "${PLATFORM_DIR}/*.h" "${PLATFORM_DIR}/*.hpp" "${PLATFORM_DIR}/*.inc"
     "${PLATFORM_DIR}/*.c" "${PLATFORM_DIR}/*.cc" "${PLATFORM_DIR}/*.cpp" "${PLATFORM_DIR}/*.rc")
set(found "")
foreach(source IN LISTS sources)
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]korv/")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH where "${PLATFORM_DIR}/.." "${source}")
    string(STRIP "${line}" line)
    string(APPEND found "  ${where}: ${line}\n")
  endforeach()
endforeach()
list(LENGTH sources count)
if(found)
  message(FATAL_ERROR "platform code includes package headers:\n${found}")
endif()
message(STATUS "${count} platform files include no package header")
