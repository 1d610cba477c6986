# Helpers shared by every folder of the tree.

# The sources are UTF-8 (Japanese texts). MSVC reads a file without a byte
# order mark in the system's code page, 932 on a Japanese Windows, and
# would garble every message.
if(MSVC)
  add_compile_options(/utf-8)
endif()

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
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set_tests_properties(${T_NAME} PROPERTIES LABELS gui TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;EEP25_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()
