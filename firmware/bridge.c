/*
 * eep25 bridge: a serial-to-SPI byte pump for an ATmega328P.
 *
 * Every byte that arrives on the UART is shifted out on SPI, and the byte the
 * chip shifted back at the same time goes out on the UART. Nothing else: no
 * commands, no buffering beyond one byte, no interrupts. Chip select follows
 * the serial adapter's DTR line, so a transaction is framed by the host.
 *
 * UART: 8 data bits, no parity, 1 stop bit, at BAUD (default 9600, the speed
 * a Linux serial port has until something changes it). F_CPU is the board's
 * clock (default 16 MHz). Both are build options: -DBAUD=115200
 * -DF_CPU=8000000UL. util/setbaud.h picks the divisor and U2X; BAUD_TOL (in
 * percent, default 2) is how far off the achieved speed may be before the
 * build fails, and builds whose speed cannot be met closer raise it.
 *
 * SPI: master, mode 0 (SCK idles low, data sampled on the rising edge), MSB
 * first, SCK = F_CPU / SPI_DIV (2, 4, 8, 16, 32, 64 or 128; by default the
 * fastest rate that stays at or under 1 MHz: 16 at 16 MHz, 8 at 8 MHz). Older
 * 25-series parts are rated for less than 4 MHz at their lowest voltage, and
 * even at 115200 baud a byte takes 87 us on the line against 8 us on a 1 MHz
 * SPI, so a faster clock would buy nothing. -DSPI_DIV=N sets it, beside
 * -DBAUD and -DF_CPU.
 *
 * Wiring (one supply voltage for adapter I/O, MCU and EEPROM):
 *
 *   USB-serial adapter        ATmega328P                 25-series EEPROM
 *   TXD  ------------------>  PD0 (RXD)
 *   RXD  <------------------  PD1 (TXD)
 *                             PB5 (SCK)  ------------->  SCK  (pin 6)
 *                             PB3 (MOSI) ------------->  SI   (pin 5)
 *                             PB4 (MISO) <-------------  SO   (pin 2)
 *   DTR# ---------------------------------------------->  CS#  (pin 1)
 *   GND  ---------------------  GND  ------------------  VSS  (pin 4)
 *   VCC  ---------------------  VCC  ------------------  VCC  (pin 8)
 *                                    WP# (pin 3), HOLD# (pin 7) to VCC
 *                                    10 kOhm from CS# (pin 1) to VCC
 *                                    100 nF from VCC (pin 8) to VSS (pin 4),
 *                                    at the chip
 *
 * DTR# and CS# are both active low: DTR asserted selects the chip. MISO has
 * the MCU's internal pull-up, so a deselected or missing chip reads 0xFF.
 * The pull-up on CS# keeps the chip deselected while nothing drives CS#:
 * while the board is flashed (DTR# is on its reset pin then, and SCK = PB5
 * blinks the bootloader's LED), in the PD2 wiring until this firmware makes
 * PB2 an output, and while the adapter is unplugged.
 *
 * With WIRING_PD2 defined, DTR# goes to PD2 instead (input with pull-up) and
 * the MCU drives CS# from PB2, copying PD2 only between bytes, so that CS#
 * never moves in the middle of a byte whatever the host's timing. That
 * replaces the DTR# -- CS# wire: wiring both would drive PB2 against DTR#.
 *
 * PB2 is the SPI's SS pin: it is an output in both wirings, because an SS
 * input pulled low would drop the SPI out of master mode. In the direct
 * wiring it drives nothing and stays unconnected.
 */

#ifndef F_CPU
#define F_CPU 16000000UL
#endif
#ifndef BAUD
#define BAUD 9600
#endif

#include <avr/io.h>
#include <stdint.h>
#include <util/setbaud.h>

#ifndef SPI_DIV
#if F_CPU <= 2000000UL
#define SPI_DIV 2
#elif F_CPU <= 4000000UL
#define SPI_DIV 4
#elif F_CPU <= 8000000UL
#define SPI_DIV 8
#elif F_CPU <= 16000000UL
#define SPI_DIV 16
#elif F_CPU <= 32000000UL
#define SPI_DIV 32
#else
#define SPI_DIV 64
#endif
#endif

/* SPR1:SPR0 in SPCR and SPI2X in SPSR for each divider (datasheet table 19-5). */
#if SPI_DIV == 2
#define SPI_SPR 0
#define SPI_2X 1
#elif SPI_DIV == 4
#define SPI_SPR 0
#define SPI_2X 0
#elif SPI_DIV == 8
#define SPI_SPR _BV(SPR0)
#define SPI_2X 1
#elif SPI_DIV == 16
#define SPI_SPR _BV(SPR0)
#define SPI_2X 0
#elif SPI_DIV == 32
#define SPI_SPR _BV(SPR1)
#define SPI_2X 1
#elif SPI_DIV == 64
#define SPI_SPR _BV(SPR1)
#define SPI_2X 0
#elif SPI_DIV == 128
#define SPI_SPR (_BV(SPR1) | _BV(SPR0))
#define SPI_2X 0
#else
#error "SPI_DIV must be 2, 4, 8, 16, 32, 64 or 128"
#endif

static void uart_init(void)
{
	/* U2X first: the divisor only means something together with it. */
#if USE_2X
	UCSR0A = _BV(U2X0);
#else
	UCSR0A = 0;
#endif
	UBRR0H = UBRRH_VALUE;
	UBRR0L = UBRRL_VALUE;
	UCSR0C = _BV(UCSZ01) | _BV(UCSZ00); /* 8N1 */
	UCSR0B = _BV(RXEN0) | _BV(TXEN0);
}

static void spi_init(void)
{
	/* CS# (PB2) high before it becomes an output: no selection at reset. */
	PORTB |= _BV(PB2) | _BV(PB4); /* PB4: pull-up on MISO */
	DDRB |= _BV(PB2) | _BV(PB3) | _BV(PB5);
	SPCR = _BV(SPE) | _BV(MSTR) | SPI_SPR;
	SPSR = SPI_2X ? _BV(SPI2X) : 0;
#ifdef WIRING_PD2
	DDRD &= ~_BV(PD2);
	PORTD |= _BV(PD2); /* an unconnected DTR# reads as deasserted */
#endif
}

int main(void)
{
	uart_init();
	spi_init();

	for (;;) {
#ifdef WIRING_PD2
		/* Only here, with no byte on the bus, may CS# follow DTR#. */
		if (PIND & _BV(PD2))
			PORTB |= _BV(PB2);
		else
			PORTB &= ~_BV(PB2);
#endif
		if (!(UCSR0A & _BV(RXC0)))
			continue;
		SPDR = UDR0;
		while (!(SPSR & _BV(SPIF)))
			;
		uint8_t reply = SPDR;
		while (!(UCSR0A & _BV(UDRE0)))
			;
		UDR0 = reply;
	}
}
