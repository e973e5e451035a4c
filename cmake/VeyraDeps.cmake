# What Veyra builds against: Qt 5.15, libzip and FreeXL (workbooks), Qwt (charts). Included once by the
# top CMakeLists.txt; every folder's targets use the imported targets it defines.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Test)
# libzip and freexl: through pkg-config where it is (Debian), else libzip's own CMake package, else
# find_library/find_path (a Windows build with the libraries in CMAKE_PREFIX_PATH). Either way the
# targets are PkgConfig::LIBZIP and PkgConfig::FREEXL.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(LIBZIP IMPORTED_TARGET libzip)
  pkg_check_modules(FREEXL IMPORTED_TARGET freexl)
endif()
if(NOT TARGET PkgConfig::LIBZIP)
  find_package(libzip CONFIG QUIET)
  if(TARGET libzip::zip)
    add_library(PkgConfig::LIBZIP INTERFACE IMPORTED)
    target_link_libraries(PkgConfig::LIBZIP INTERFACE libzip::zip)
  else()
    find_path(LIBZIP_INCLUDE_DIR zip.h REQUIRED)
    find_library(LIBZIP_LIBRARY NAMES zip libzip REQUIRED)
    add_library(PkgConfig::LIBZIP UNKNOWN IMPORTED)
    set_target_properties(PkgConfig::LIBZIP PROPERTIES IMPORTED_LOCATION "${LIBZIP_LIBRARY}"
                          INTERFACE_INCLUDE_DIRECTORIES "${LIBZIP_INCLUDE_DIR}")
  endif()
endif()
# Qwt draws the charts (balance, trends): its pkg-config module where there is one (Debian), else the
# library and headers by name. Either way the target is PkgConfig::QWT.
if(PKG_CONFIG_FOUND)
  pkg_check_modules(QWT IMPORTED_TARGET Qt5Qwt6)
endif()
if(NOT TARGET PkgConfig::QWT)
  find_path(QWT_INCLUDE_DIR qwt_plot.h PATH_SUFFIXES qwt qwt6 qwt-qt5 REQUIRED)
  find_library(QWT_LIBRARY NAMES qwt-qt5 qwt qwt6 REQUIRED)
  add_library(PkgConfig::QWT UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::QWT PROPERTIES IMPORTED_LOCATION "${QWT_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${QWT_INCLUDE_DIR}")
endif()
if(NOT TARGET PkgConfig::FREEXL)
  find_path(FREEXL_INCLUDE_DIR freexl.h REQUIRED)
  find_library(FREEXL_LIBRARY NAMES freexl freexl_i REQUIRED)
  add_library(PkgConfig::FREEXL UNKNOWN IMPORTED)
  set_target_properties(PkgConfig::FREEXL PROPERTIES IMPORTED_LOCATION "${FREEXL_LIBRARY}"
                        INTERFACE_INCLUDE_DIRECTORIES "${FREEXL_INCLUDE_DIR}")
endif()
# The telemetry of veyra-cli serve: MQTT through libmosquitto, the /metrics endpoint through
# cpp-httplib, the service manager's readiness and watchdog through libsystemd (sd_notify).
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
