// What the user is told to do about a local serial port or a USB programmer,
// in the words of the system the program runs on: device paths, stty and the dialout group on
// POSIX (advice_posix.cpp); the Device Manager, the adapter's driver and its
// port settings on Windows (advice_win32.cpp). CMake builds one of the two.
// Each text is whole lines without a final line break, for the causes of
// messages.cpp and programmer_messages.cpp to place under their first line. Nothing here looks at the
// port or the system: the texts are fixed per platform.
#pragma once

#include <string>

namespace messages {

// COM port `portNumber` (1 to 10), mapped or not by the environment variable
// `variable`, found no device: how to find the adapter's port.
std::string MissingComPortAdvice(int portNumber, const std::string& variable);

// The system denied opening a device: how to get the right to it.
std::string PortAccessAdvice();

// The system denied opening a USB programmer (CH341A, FTDI board) through
// libusb: on Linux the udev rule that gives the user the device, on Windows
// another program holding it or a driver libusb cannot use.
std::string UsbAccessAdvice();

// The ways to set a port's line speed, as an example in parentheses at the
// end of the hint "…通信速度（ボーレート）が合っているかを確認してください".
std::string LineSpeedExample();

}  // namespace messages
