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

set(CMAKE_FIND_ROOT_PATH /usr/${EEP25_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libgcc, libstdc++, winpthread) goes into each
# program, so that it runs under Wine or on a bare Windows without DLLs
# beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
