# Writes OUT, an object file holding ICU's data trimmed to ITEMS, for the
# Windows build. ICU's source package carries its data only as one prebuilt
# archive of 31 MB (no sources for ICU's own data filter), which the cached
# library prefix holds compiled into ARCHIVE (libsicudt.a). This takes the
# archive back out of that library, keeps ITEMS ("a|b|...", as `icupkg -l`
# names them) with icupkg, turns the result into assembly with genccode under
# ICU's entry point name (ENTRY, e.g. icudt72, whose package is NAME, e.g.
# icudt72l) and assembles it with CXX.
#   cmake -DARCHIVE=... -DAR=... -DOBJCOPY=... -DOBJDUMP=... -DCXX=... -DICUPKG=...
#         -DGENCCODE=... -DENTRY=... -DNAME=... -DITEMS=... -DWORK=... -DOUT=... -P icu_data.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors WORKING_DIRECTORY "${WORK}")
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "ICU data: `${command}` failed:\n${output}${errors}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/whole" "${WORK}/items" "${WORK}/trimmed")

# The library's one object holds the entry point at the start of a section
# of its own: that section is the archive.
run(${AR} t "${ARCHIVE}")
string(STRIP "${output}" members)
string(REPLACE "\n" ";" members "${members}")
list(LENGTH members count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "ICU data: expected one object in ${ARCHIVE}, found: ${members}")
endif()
run(${AR} x "${ARCHIVE}" ${members})
run(${OBJDUMP} -t ${members})
string(REGEX MATCH "\\(sec +([0-9]+)\\)[^\n]*0x([0-9a-f]+) ${ENTRY}_dat" found "${output}")
if(NOT found)
  message(FATAL_ERROR "ICU data: no symbol ${ENTRY}_dat in ${ARCHIVE}:\n${output}")
endif()
set(section_number ${CMAKE_MATCH_1})
set(offset ${CMAKE_MATCH_2})
if(NOT offset MATCHES "^0+$")
  message(FATAL_ERROR "ICU data: ${ENTRY}_dat does not start its section in ${ARCHIVE}")
endif()
run(${OBJDUMP} -h ${members})
math(EXPR index "${section_number} - 1")
string(REGEX MATCH "\n +${index} +([^ ]+) " found "${output}")
if(NOT found)
  message(FATAL_ERROR "ICU data: section ${section_number} not found in ${ARCHIVE}:\n${output}")
endif()
run(${OBJCOPY} -O binary --only-section=${CMAKE_MATCH_1} ${members} "whole/${NAME}.dat")

# The items kept, then a package of them alone.
string(REPLACE "|" "\n" list "${ITEMS}")
file(WRITE "${WORK}/items.txt" "${list}\n")
run(${ICUPKG} -x "${WORK}/items.txt" -d "${WORK}/items" "${WORK}/whole/${NAME}.dat")
# The break rules' index names rules for words and lines, which are left out.
run(${ICUPKG} -tl --ignore-deps -s "${WORK}/items" -a "${WORK}/items.txt" new
    "${WORK}/trimmed/${NAME}.dat")
run(${ICUPKG} --ignore-deps -l "${WORK}/trimmed/${NAME}.dat")
string(REGEX MATCHALL "[^\n]+" kept "${output}")
string(REPLACE "|" ";" wanted "${ITEMS}")
list(SORT kept)
list(SORT wanted)
if(NOT kept STREQUAL wanted)
  message(FATAL_ERROR "ICU data: the trimmed package holds ${kept}, not ${wanted}")
endif()

run(${GENCCODE} -q -e ${ENTRY} -a gcc-mingw64 -d "${WORK}/trimmed" "${WORK}/trimmed/${NAME}.dat")
run(${CXX} -c "${WORK}/trimmed/${NAME}_dat.S" -o "${OUT}")
