# The firmware images: one per wiring, clock and line speed. Read by the
# firmware's own build (which makes them) and by the project's (which
# installs and tests them), so that both name the same files.
#
# Each entry of EEP25_FIRMWARE_BUILDS is "MHZ:BAUD:TOLERANCE": the clock in
# MHz, the UART speed, and how far in percent the achieved speed may be off
# (util/setbaud.h's BAUD_TOL). 16 MHz reaches 115200 only 2.1 % fast and 8 MHz
# only 3.5 % slow, so those builds allow it explicitly; the 9600 builds are
# within 0.2 %.
set(EEP25_FIRMWARE_BUILDS 16:9600:2 16:115200:3 8:9600:2 8:115200:4)
# The serprog programmer (serprog.c), "MHZ:BAUD:TOLERANCE" as above: 1 Mbaud
# is exact at both clocks (8 MHz with U2X), 115200 as for the byte pump.
set(EEP25_SERPROG_BUILDS 16:1000000:1 16:115200:3 8:1000000:1 8:115200:4)
# "direct": DTR# wired to the EEPROM's CS#; "pd2": DTR# to PD2, CS# from PB2.
set(EEP25_FIRMWARE_WIRINGS direct pd2)

# Images the tests use and the package does not ship, "NAME:MHZ:BAUD:TOLERANCE:DEFINES"
# with DEFINES separated by commas: a bridge whose SPI clock (F_CPU / 128) is
# too slow to keep up with its line.
set(EEP25_FIRMWARE_TEST_BUILDS "eep25-bridge-slow-8mhz-115200:8:115200:4:SPI_DIV=128")
# Where they are made, below the images' folder.
set(EEP25_FIRMWARE_TEST_FOLDER test-only)

# eep25_firmware_images(OUT_VAR): the base names of the shipped images.
function(eep25_firmware_images out)
  set(names)
  foreach(wiring IN LISTS EEP25_FIRMWARE_WIRINGS)
    foreach(build IN LISTS EEP25_FIRMWARE_BUILDS)
      string(REPLACE ":" ";" parts "${build}")
      list(GET parts 0 mhz)
      list(GET parts 1 baud)
      list(APPEND names eep25-bridge-${wiring}-${mhz}mhz-${baud})
    endforeach()
  endforeach()
  foreach(build IN LISTS EEP25_SERPROG_BUILDS)
    string(REPLACE ":" ";" parts "${build}")
    list(GET parts 0 mhz)
    list(GET parts 1 baud)
    list(APPEND names eep25-serprog-${mhz}mhz-${baud})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
