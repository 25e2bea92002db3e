# The libraries of the Windows build, from the prefix that
# scripts/windows/libraries cross-builds (GAVEL_WINDOWS_PREFIX), under the same
# target names the Linux build gets from pkg-config and find_package, so both
# builds share one list of sources. Everything links statically: gavel.exe
# needs no DLL beside it.
if(NOT GAVEL_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set GAVEL_WINDOWS_PREFIX to the folder scripts/windows/libraries prints.")
endif()
set(_prefix ${GAVEL_WINDOWS_PREFIX})
set(_mingw /usr/x86_64-w64-mingw32)

add_link_options(-static)
# The platform unit's Windows calls (ShellExecuteW, CommandLineToArgvW, GetAdaptersAddresses).
link_libraries(shell32 iphlpapi)
# Windows 10 and later; no min/max macros; no rarely used Windows headers.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)

function(_gavel_windows_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;DEFINES" ${ARGN})
  add_library(${name} INTERFACE IMPORTED)
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_prefix}/include"
    INTERFACE_LINK_LIBRARIES "${ARG_LIBS}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINES}")
endfunction()

# cpp-httplib as its single header, without the compression and TLS parts.
_gavel_windows_library(PkgConfig::HTTPLIB LIBS ws2_32 crypt32)
_gavel_windows_library(PkgConfig::GMPXX LIBS ${_prefix}/lib/libgmpxx.a ${_prefix}/lib/libgmp.a)
_gavel_windows_library(SQLite::SQLite3 LIBS ${_prefix}/lib/libsqlite3.a)
# ICU's data, trimmed to what the program uses (cmake/icu_data.cmake): the
# Windows-1252 converter and the converter names that find it; the root
# collation and its index, and the character boundaries, for finding a guest
# whatever the accents (collation and string search). Character properties
# and normalization are compiled into ICU's code and need none of it.
set(GAVEL_ICU_DATA_ITEMS
  cnvalias.icu ibm-5348_P100-1997.cnv
  coll/res_index.res coll/root.res coll/ucadata.icu
  brkitr/res_index.res brkitr/root.res brkitr/char.brk)
file(STRINGS ${_prefix}/include/unicode/uvernum.h _icu_major
     REGEX "^#define U_ICU_VERSION_MAJOR_NUM [0-9]+")
string(REGEX MATCH "[0-9]+$" _icu_major "${_icu_major}")
find_program(GAVEL_ICUPKG icupkg PATHS /usr/sbin REQUIRED)
find_program(GAVEL_GENCCODE genccode PATHS /usr/sbin REQUIRED)
string(REPLACE ";" "|" _icu_items "${GAVEL_ICU_DATA_ITEMS}")
set(_icu_data ${CMAKE_BINARY_DIR}/icu-data/icudt${_icu_major}l_dat.obj)
add_custom_command(
  OUTPUT ${_icu_data}
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${_prefix}/lib/libsicudt.a -DAR=${CMAKE_AR}
          -DOBJCOPY=${CMAKE_OBJCOPY} -DOBJDUMP=${CMAKE_OBJDUMP} -DCXX=${CMAKE_CXX_COMPILER}
          -DICUPKG=${GAVEL_ICUPKG} -DGENCCODE=${GAVEL_GENCCODE} -DENTRY=icudt${_icu_major}
          -DNAME=icudt${_icu_major}l "-DITEMS=${_icu_items}" -DWORK=${CMAKE_BINARY_DIR}/icu-data/work
          -DOUT=${_icu_data} -P ${CMAKE_SOURCE_DIR}/cmake/icu_data.cmake
  DEPENDS ${_prefix}/lib/libsicudt.a ${CMAKE_SOURCE_DIR}/cmake/icu_data.cmake
  COMMENT "Trimming ICU's data to what the program uses" VERBATIM)
add_library(gavel_icu_data STATIC ${_icu_data})
set_target_properties(gavel_icu_data PROPERTIES LINKER_LANGUAGE CXX)
_gavel_windows_library(ICU::uc
  LIBS ${_prefix}/lib/libsicuuc.a gavel_icu_data advapi32
  DEFINES U_STATIC_IMPLEMENTATION)
# Collation and string search (finding a guest), before the common library it
# builds on.
_gavel_windows_library(ICU::i18n LIBS ${_prefix}/lib/libsicuin.a ICU::uc)
_gavel_windows_library(OpenSSL::Crypto LIBS ${_prefix}/lib/libcrypto.a ws2_32 crypt32 bcrypt user32)
_gavel_windows_library(nlohmann_json::nlohmann_json)
_gavel_windows_library(hpdf::hpdf LIBS ${_prefix}/lib/libhpdfs.a ${_mingw}/lib/libz.a)
_gavel_windows_library(libcsv::csv LIBS ${_prefix}/lib/libcsv.a)
_gavel_windows_library(kainjow::mustache)
_gavel_windows_library(zint::zint LIBS ${_prefix}/lib/libzint.a)
# libzip, static: ZIP_STATIC keeps its header from declaring DLL imports.
_gavel_windows_library(PkgConfig::LIBZIP LIBS ${_prefix}/lib/libzip.a ${_mingw}/lib/libz.a bcrypt advapi32
  DEFINES ZIP_STATIC)
find_package(Threads REQUIRED)
