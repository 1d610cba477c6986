# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#   cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(EEP25_MINGW_TRIPLE x86_64-w64-mingw32)

# Debian installs each compiler twice. The -win32 thread model, the default of
# the plain name, has no std::thread or std::mutex before GCC 13; GoogleTest
# and anything else that uses threads need the -posix one.
find_program(EEP25_MINGW_CXX NAMES ${EEP25_MINGW_TRIPLE}-g++-posix ${EEP25_MINGW_TRIPLE}-g++ REQUIRED)
find_program(EEP25_MINGW_CC NAMES ${EEP25_MINGW_TRIPLE}-gcc-posix ${EEP25_MINGW_TRIPLE}-gcc REQUIRED)
find_program(EEP25_MINGW_RC NAMES ${EEP25_MINGW_TRIPLE}-windres)
set(CMAKE_CXX_COMPILER ${EEP25_MINGW_CXX})
set(CMAKE_C_COMPILER ${EEP25_MINGW_CC})
if(EEP25_MINGW_RC)
  set(CMAKE_RC_COMPILER ${EEP25_MINGW_RC})
endif()

# A Qt built for Windows lives outside the compiler's sysroot (the cache of
# tools/windows-qt.sh): the folders given in CMAKE_PREFIX_PATH become roots
# of their own, so that find_package(Qt6) looks there in ONLY mode too.
set(CMAKE_FIND_ROOT_PATH /usr/${EEP25_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's moc, uic and rcc run on the build machine: a Qt built for Windows
# takes them from the host's Qt 6 of the same release (Debian's
# qt6-base-dev), as it was built with them.
if(NOT DEFINED QT_HOST_PATH AND EXISTS /usr/lib/x86_64-linux-gnu/cmake/Qt6CoreTools)
  set(QT_HOST_PATH /usr CACHE PATH "Prefix of the Qt that runs on the build machine")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "CMake folder of that Qt")
endif()

# How the compiler's own runtime (libgcc, libstdc++, winpthread) is linked
# is decided per program, in cmake/eep25.cmake: into the program, or as the
# DLLs that Qt's DLLs use.
