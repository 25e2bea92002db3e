# Fails when a source file under app/billing, app/routes, app/services or
# app/setup holds SQL: a string literal with SELECT, INSERT INTO, UPDATE ... SET
# or DELETE FROM, or a call of the statement API (prepare, exec, sqlite3_*
# statements). Every read and write of the database lives in app/models.
#   cmake -DROOT=<source dir> -P sql_in_models.cmake
cmake_policy(SET CMP0007 NEW)
set(FOLDERS billing routes services setup)
set(SQL_TEXT "\"[^\"]*(SELECT |INSERT INTO|DELETE FROM|UPDATE [A-Za-z_]+ SET)")
set(STATEMENT_API "(\\.|->)(prepare|exec)\\(|sqlite3_(prepare|exec|step|bind|column)")
set(FAILURES "")
foreach(folder IN LISTS FOLDERS)
  file(GLOB_RECURSE SOURCES RELATIVE ${ROOT} ${ROOT}/app/${folder}/*.h ${ROOT}/app/${folder}/*.cpp)
  foreach(source IN LISTS SOURCES)
    file(STRINGS ${ROOT}/${source} lines REGEX "${SQL_TEXT}|${STATEMENT_API}")
    foreach(line IN LISTS lines)
      string(REPLACE ";" "" line "${line}")
      string(REPLACE "\\" "" line "${line}")
      string(STRIP "${line}" line)
      list(APPEND FAILURES "${source}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(FAILURES)
  list(JOIN FAILURES "\n  " text)
  message(FATAL_ERROR "SQL outside app/models (move it into a models unit):\n  ${text}")
endif()
message(STATUS "No SQL outside app/models.")
