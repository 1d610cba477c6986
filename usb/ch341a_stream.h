// The CH341A's command stream in SPI mode, as bytes: what the host sends on
// the chip's bulk OUT endpoint for one SPI transaction, and how the answer on
// its bulk IN endpoint is put back together. Pure functions, no USB: the bus
// (usb/ch341a_bus.h) queues the packets built here, and the tests' model of
// the chip reads them.
//
// The CH341A reads its OUT endpoint in packets of 32 bytes and runs each
// packet as a little program: its first byte names a stream (SPI, UIO for the
// pins, I2C for the settings), the rest are that stream's data or
// sub-commands. A command never continues into the next packet, so every
// command of a transaction is a packet of its own:
//
//   1. UIO stream: D0 (CS#) low, the other lines as they idle - selects;
//   2. SPI stream packets, kSpiPerPacket bytes at most each: every byte is
//      clocked out on DOUT (mode 0) while DIN is sampled, and the chip
//      answers each packet with one IN packet of as many bytes;
//   3. UIO stream: D0 high - deselects.
//
// The CH341A shifts each byte least-significant bit first, and a 25-series
// chip expects the most significant first, so every byte is reversed on the
// way out and every answer on the way back.
//
// The SPI clock of the hardware stream is fixed by the chip (about 1.4 MHz
// as measured by others; there is no register for it - the stream's speed
// setting sets the I2C clock only). What a speed option can do is refuse a
// limit below it (see Ch341aAccepts).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace usb::ch341a {

inline constexpr std::uint16_t kVendorId = 0x1A86;   // the maker's USB vendor ID
inline constexpr std::uint16_t kProductId = 0x5512;  // the CH341A in its I2C/SPI (serial EEPROM) mode
inline constexpr int kInterface = 0;                 // the one interface that carries the streams
inline constexpr unsigned char kEndpointOut = 0x02;  // bulk OUT: the command stream
inline constexpr unsigned char kEndpointIn = 0x82;   // bulk IN: the SPI stream's answers

inline constexpr int kPacket = 32;                // bytes in one packet of either endpoint
inline constexpr int kSpiPerPacket = kPacket - 1; // SPI bytes in one packet, after its stream byte

// Stream codes: the first byte of a packet.
inline constexpr std::uint8_t kCmdSpiStream = 0xA8;  // the rest of the packet is shifted out, LSB first
inline constexpr std::uint8_t kCmdI2cStream = 0xAA;  // I2C sub-commands; also carries the stream settings
inline constexpr std::uint8_t kCmdUioStream = 0xAB;  // sub-commands on the pins D0 to D5

// UIO stream sub-commands (the value in the low six bits).
inline constexpr std::uint8_t kUioOut = 0x80;  // drive D5:D0 to the levels in the low six bits
inline constexpr std::uint8_t kUioDir = 0x40;  // D5:D0 as outputs where the low six bits are set
inline constexpr std::uint8_t kUioEnd = 0x20;  // the end of the UIO stream; the rest of the packet is not read

// I2C stream sub-commands used for the settings.
inline constexpr std::uint8_t kI2cSet = 0x60;  // stream settings: bits 1:0 the I2C clock, bit 2 dual SPI I/O
inline constexpr std::uint8_t kI2cEnd = 0x00;  // the end of the I2C stream
inline constexpr std::uint8_t kI2c100k = 0x01; // I2C clock 100 kHz (bits 1:0); single SPI I/O (bit 2 clear)

// The pins D5:D0 in the UIO stream: D0 is CS# of the programmer's socket,
// D3 the clock, D5 DOUT (MOSI). D1, D2 (other chip selects) and D4 (DOUT2)
// are held high. D7 (DIN, MISO) is always an input and not in these masks.
inline constexpr std::uint8_t kPinCs = 0x01;        // D0: CS# of the socket, active low
inline constexpr std::uint8_t kPinsOutput = 0x3F;   // D5:D0 driven while the programmer is open
inline constexpr std::uint8_t kPinsIdle = 0x37;     // CS# high, clock low (mode 0), the rest high
inline constexpr std::uint8_t kPinsSelected = kPinsIdle & ~kPinCs;  // CS# low
inline constexpr std::uint8_t kPinsReleased = 0x00; // every pin an input again (on close)

using Packet = std::vector<std::uint8_t>;

// `byte` with its bit order reversed (bit 0 becomes bit 7).
std::uint8_t Reverse(std::uint8_t byte);

// The packets that prepare the programmer after it is claimed: the stream
// settings (single I/O), then D5:D0 as outputs at their idle levels.
std::vector<Packet> OpenPackets();
// The packet that lets go of the pins before the programmer is released, so
// that a chip in the clip is not held selected or clocked.
Packet ClosePacket();

// The packets of one transaction over `frame`: select, the SPI packets
// (each byte reversed), deselect. An empty frame gives no packets.
std::vector<Packet> TransactionPackets(std::span<const std::uint8_t> frame);

// How many IN bytes each SPI packet of a frame of `length` bytes is answered
// with, in order.
std::vector<int> AnswerSizes(int length);

}  // namespace usb::ch341a
