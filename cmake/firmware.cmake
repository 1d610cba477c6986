# The bridge firmware (firmware/), built with the AVR toolchain as an
# external project whenever avr-gcc is installed, so that a plain
# `cmake --build` makes its .elf and .hex images. Without avr-gcc the rest of
# the project builds as before and the tests that run the firmware say why
# they are skipped.
#
# Sets EEP25_FIRMWARE_DIR (where the images are made; empty when they are
# not) and EEP25_FIRMWARE_IMAGES (the base names of the shipped images).
set(EEP25_FIRMWARE_DIR "")
set(EEP25_FIRMWARE_IMAGES "")
if(NOT EEP25_FIRMWARE OR CMAKE_CROSSCOMPILING)
  return()
endif()

find_program(EEP25_AVR_GCC avr-gcc)
find_program(EEP25_AVR_OBJCOPY_HOST avr-objcopy)
if(NOT EEP25_AVR_GCC OR NOT EEP25_AVR_OBJCOPY_HOST)
  message(STATUS "avr-gcc not found: the bridge firmware is not built (tools/deps.sh firmware installs it)")
  return()
endif()

include(ExternalProject)
include(${PROJECT_SOURCE_DIR}/firmware/images.cmake)
eep25_firmware_images(EEP25_FIRMWARE_IMAGES)
set(EEP25_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)

set(eep25_firmware_products)
foreach(name IN LISTS EEP25_FIRMWARE_IMAGES)
  list(APPEND eep25_firmware_products ${EEP25_FIRMWARE_DIR}/${name}.elf ${EEP25_FIRMWARE_DIR}/${name}.hex)
endforeach()
foreach(build IN LISTS EEP25_FIRMWARE_TEST_BUILDS)
  string(REPLACE ":" ";" parts "${build}")
  list(GET parts 0 name)
  list(APPEND eep25_firmware_products ${EEP25_FIRMWARE_DIR}/${EEP25_FIRMWARE_TEST_FOLDER}/${name}.elf)
endforeach()

ExternalProject_Add(eep25_firmware
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/firmware
  BINARY_DIR ${EEP25_FIRMWARE_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/firmware/cmake/avr-gcc.cmake
             -DCMAKE_BUILD_TYPE=MinSizeRel
  # The sources are few and the check is cheap: rebuild whenever they changed.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${eep25_firmware_products}
  USES_TERMINAL_BUILD OFF)
