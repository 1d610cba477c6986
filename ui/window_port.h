// The window's one port: PortHandle, the bridge on the port the user chose in
// cbPort, and OpenPort and ClosePort around it. The device commands open it
// at their start, hand PortHandle to the chip operations as their bus and
// close it before they show anything.
//
// At most one port is open at a time, for the whole program: a device
// command started from inside a running write (the write lets the window
// process its events between blocks) finds PortHandle set, and its OpenPort
// fails without touching the open port, so that no second command mixes its
// transactions with the write's.
//
// The bus comes from ports::OpenBus, which maps "\\.\COMn" through
// EEP25_COMn; tests hand in an opener of a port (wrapped in the DTR bridge)
// or of a whole bus, and a clock, of their own. Like the
// window, single-threaded.
#pragma once

#include <memory>

#include "device/bus_open.h"
#include "device/dtr_bridge.h"
#include "serial/clock.h"
#include "serial/serial_port.h"

// The bus on the open port (the bridge, a serprog programmer, or a
// programmer that is not a serial port, when the name selects one:
// ports/bus.h), or null when none is open (the program's invalid handle).
extern std::unique_ptr<SpiBus> PortHandle;

// Opens COM(index + 1), by the path "\\.\COM<index + 1>", into PortHandle.
// False when the index is negative (no call is made), when a port is already
// open (that port is not touched), or when the port cannot be opened; then
// *why, when given, says why (kind None for the first two).
bool OpenPort(int index, serial::OpenError* why = nullptr);

// Closes the open port, if any; the port clears DTR as it closes.
void ClosePort();

// Seams for tests. The opener of the port (null: ports::OpenBus), the opener
// of a whole bus (wins over the port's when set) and the clock of the chip's
// waits (serial::SystemClock() by default), for the ports opened after the
// call.
void SetPortOpener(PortOpener opener);
void SetBusOpener(BusOpener opener);
void SetLinkClock(serial::Clock& clock);
