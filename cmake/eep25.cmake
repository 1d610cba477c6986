# Helpers shared by every folder of the tree.

# The sources are UTF-8 (Japanese texts). MSVC reads a file without a byte
# order mark in the system's code page, 932 on a Japanese Windows, and
# would garble every message.
if(MSVC)
  add_compile_options(/utf-8)
endif()

# The compiler's runtime (libgcc, libstdc++, winpthread) on Windows: a
# program without Qt carries it, so that it runs on a bare Windows without
# DLLs beside it; a program that links Qt's DLLs uses the runtime DLLs they
# use, because one process must have one C++ runtime (one heap, one set of
# exception tables). eep25_shares_runtime(target) marks the second kind.
if(MINGW)
  set(eep25_own_runtime "$<NOT:$<BOOL:$<TARGET_PROPERTY:EEP25_RUNTIME_DLLS>>>")
  add_link_options("$<${eep25_own_runtime}:-static>" "$<${eep25_own_runtime}:-static-libgcc>"
                   "$<${eep25_own_runtime}:-static-libstdc++>")
endif()
function(eep25_shares_runtime target)
  set_target_properties(${target} PROPERTIES EEP25_RUNTIME_DLLS ON)
endfunction()

# eep25_beside_usb_dlls(target): on Windows, the DLLs of libusb and libftdi1
# (where the build has them: EEP25_WINDOWS_USB_LIBS, usb/CMakeLists.txt)
# copied beside the program, so that it starts from its build folder, under
# Wine too, as it does from the package, which ships them beside it.
function(eep25_beside_usb_dlls target)
  if(WIN32 AND EEP25_WINDOWS_USB_LIBS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${EEP25_WINDOWS_USB_LIBS}/bin/libusb-1.0.dll
              ${EEP25_WINDOWS_USB_LIBS}/bin/libftdi1.dll $<TARGET_FILE_DIR:${target}>)
  endif()
endfunction()

# eep25_utf8_manifest(target): the test programs built for Windows run with
# UTF-8 as their ANSI code page like the programs (packaging/eep25.manifest),
# so that the Japanese file names of their cases mean the same there.
function(eep25_utf8_manifest target)
  if(MSVC)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/packaging/eep25.manifest)
  elseif(WIN32)
    set(rc ${PROJECT_BINARY_DIR}/eep25_utf8_manifest.rc)
    file(CONFIGURE OUTPUT ${rc} CONTENT "1 24 \"${PROJECT_SOURCE_DIR}/packaging/eep25.manifest\"\n")
    target_sources(${target} PRIVATE ${rc})
  endif()
endfunction()

# Warnings are set per target so that third-party code (GoogleTest, Qt's
# generated sources) is never judged by our flags.
function(eep25_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  endif()
endfunction()

# eep25_add_gtest(NAME name SOURCES a.cpp ... [LIBS lib ...])
# One GoogleTest executable whose cases CTest lists one by one.
function(eep25_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  # GoogleTest built from source (cmake/googletest-source.cmake) comes first.
  if(NOT TARGET GTest::gtest)
    find_package(GTest REQUIRED)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  eep25_warnings(${T_NAME})
  eep25_utf8_manifest(${T_NAME})
  eep25_beside_usb_dlls(${T_NAME})
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS unit ENVIRONMENT "EEP25_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

# eep25_add_qtest(NAME name SOURCES a.cpp ... [LIBS lib ...])
# One Qt Test executable, run without a display.
function(eep25_add_qtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS Test Widgets)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test Qt6::Widgets)
  eep25_warnings(${T_NAME})
  eep25_shares_runtime(${T_NAME})
  eep25_utf8_manifest(${T_NAME})
  eep25_beside_usb_dlls(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS gui TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;EEP25_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
