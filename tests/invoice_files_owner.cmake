# Fails when app/routes or app/setup spell where invoices are kept or how
# their files are named: the invoice service (app/services/invoice_pdf) makes
# the invoices folder, names its files and reads their names back.
#   cmake -DROOT=<source dir> -P invoice_files_owner.cmake
cmake_policy(SET CMP0007 NEW)
set(SPELLINGS "exports/invoices|\"exports\"|invoice_paddle_|invoices_all_|invoices_owing_")
set(FAILURES "")
foreach(folder routes setup)
  file(GLOB_RECURSE SOURCES RELATIVE ${ROOT} ${ROOT}/app/${folder}/*.h ${ROOT}/app/${folder}/*.cpp)
  foreach(source IN LISTS SOURCES)
    file(STRINGS ${ROOT}/${source} lines REGEX "${SPELLINGS}")
    foreach(line IN LISTS lines)
      string(REPLACE ";" "" line "${line}")
      string(STRIP "${line}" line)
      list(APPEND FAILURES "${source}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(FAILURES)
  list(JOIN FAILURES "\n  " text)
  message(FATAL_ERROR "The invoice files are the invoice service's (invoices_folder() and its names):\n  ${text}")
endif()
message(STATUS "Only the invoice service names the invoice files.")
