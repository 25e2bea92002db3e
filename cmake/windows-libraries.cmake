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
_gavel_windows_library(ICU::uc
  LIBS ${_prefix}/lib/libsicuuc.a ${_prefix}/lib/libsicudt.a advapi32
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
find_package(Threads REQUIRED)
