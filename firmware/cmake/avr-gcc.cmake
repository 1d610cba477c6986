# Toolchain file for the bridge firmware: Debian's gcc-avr and binutils-avr,
# for an ATmega328P. Nothing of the host is linked into an AVR image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)
set(EEP25_AVR_MCU atmega328p CACHE STRING "The -mmcu of the bridge")

find_program(CMAKE_C_COMPILER avr-gcc REQUIRED)
find_program(EEP25_AVR_OBJCOPY avr-objcopy REQUIRED)
find_program(EEP25_AVR_SIZE avr-size)

# The compiler check cannot link a program without knowing the MCU; an
# archive needs no startup code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_FLAGS_INIT "-mmcu=${EEP25_AVR_MCU}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mmcu=${EEP25_AVR_MCU}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
