# GoogleTest and GoogleMock built from their sources with the project's own
# compiler. A cross build (MinGW-w64 for Windows) cannot link the host's
# installed GoogleTest; Debian's package googletest ships the sources in
# /usr/src/googletest. The targets get the names find_package(GTest) gives,
# so eep25_add_gtest() links them unchanged.
set(EEP25_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
  "GoogleTest source tree used when cross-compiling")
if(NOT EXISTS ${EEP25_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${EEP25_GOOGLETEST_SOURCE} "
    "(Debian package googletest); set EEP25_GOOGLETEST_SOURCE or -DBUILD_TESTING=OFF")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# MSVC: link the same C runtime as the rest of the project.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${EEP25_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
