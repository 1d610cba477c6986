/*
 * eep25 serprog: a serprog programmer (flashrom's serial flasher protocol,
 * version 1) for an ATmega328P, on the same boards as the byte pump
 * (bridge.c) and the same wiring as its PD2 images, less DTR.
 *
 * The host sends commands; every command gets its answer, in order. Chip
 * select travels in the commands (one S_CMD_O_SPIOP is one selection), so a
 * host need not wait for one answer before it sends the next command: it may
 * keep up to the stream buffer's size (S_CMD_Q_SERBUF) of command bytes
 * unanswered, and the receive interrupt keeps them in a ring of that size
 * while the main loop works. A byte that finds the ring full is lost; a host
 * that keeps to the size never meets that.
 *
 * UART: 8 data bits, no parity, 1 stop bit, at BAUD (default 1000000,
 * exact at 16 MHz and, with U2X, at 8 MHz; the 115200 images are 2.1 % fast
 * at 16 MHz and 3.5 % slow at 8 MHz). F_CPU is the board's clock (default
 * 16 MHz). Build options as for the byte pump: -DF_CPU=8000000UL
 * -DBAUD=115200 -DBAUD_TOL=4.
 *
 * SPI: master, mode 0, MSB first. SCK starts at 1 MHz (F_CPU / 16 at 16 MHz,
 * F_CPU / 8 at 8 MHz), which every 25-series part takes at 2.5 V;
 * S_CMD_S_SPI_FREQ picks the fastest of F_CPU / 2 ... F_CPU / 128 that is not
 * above the request (F_CPU / 128 when all are) and answers what it set.
 * The bytes clocked out while a transaction reads are 0xFF.
 *
 * Wiring (one supply voltage for adapter I/O, MCU and EEPROM):
 *
 *   USB-serial adapter        ATmega328P                 25-series EEPROM
 *   TXD  ------------------>  PD0 (RXD)
 *   RXD  <------------------  PD1 (TXD)
 *                             PB2 (D10)  ------------->  CS#  (pin 1)
 *                             PB5 (SCK)  ------------->  SCK  (pin 6)
 *                             PB3 (MOSI) ------------->  SI   (pin 5)
 *                             PB4 (MISO) <-------------  SO   (pin 2)
 *   GND  ---------------------  GND  ------------------  VSS  (pin 4)
 *   VCC  ---------------------  VCC  ------------------  VCC  (pin 8)
 *                                    WP# (pin 3), HOLD# (pin 7) to VCC
 *                                    10 kOhm from CS# (pin 1) to VCC
 *                                    100 nF from VCC (pin 8) to VSS (pin 4),
 *                                    at the chip
 *
 * The pull-up on CS# keeps the chip deselected until this firmware drives
 * PB2: from reset, all the while the bootloader runs and SCK = PB5 blinks
 * its LED, and while the board is flashed.
 *
 * DTR is not used (PD2 may stay wired as for the byte pump: it is ignored).
 * MISO has the internal pull-up, so a missing chip reads 0xFF. The pin
 * drivers are on from reset; S_CMD_S_PIN_STATE 0 turns SCK, MOSI and CS#
 * into inputs (CS# keeps its pull-up) and the SPI off, and until it is 1
 * again every transaction and poll is answered NAK.
 *
 * Commands: NOP, Q_IFACE, Q_CMDMAP, Q_PGMNAME, Q_SERBUF, Q_BUSTYPE (SPI
 * only), SYNCNOP, S_BUSTYPE, O_SPIOP, S_SPI_FREQ, S_PIN_STATE, and one of
 * our own, in the command map like the others:
 *
 *   0x80 X_POLL_WIP, then N (16 bits, little-endian): select the chip, send
 *   RDSR (0x05), read the status, deselect; again until the status has WIP
 *   (bit 0) clear, then answer ACK and that status byte. When WIP is still
 *   set on a poll after N milliseconds have passed, answer NAK alone. N = 0
 *   polls once. The milliseconds are counted on timer 1, which runs from
 *   reset for nothing else.
 *
 * Anything else is answered NAK and the parser takes the next byte as a
 * command (the protocol gives no length for unknown commands; SYNCNOP finds
 * the start of a command again).
 */

#ifndef F_CPU
#define F_CPU 16000000UL
#endif
#ifndef BAUD
#define BAUD 1000000
#endif

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>
#include <util/setbaud.h>

#define S_ACK 0x06 /* the command was carried out; its answer follows */
#define S_NAK 0x15 /* the command is unknown, or was refused */

#define S_CMD_NOP 0x00         /* nothing: ACK */
#define S_CMD_Q_IFACE 0x01     /* protocol version: ACK, 16 bits (1) */
#define S_CMD_Q_CMDMAP 0x02    /* commands offered: ACK, 32 bytes, bit n of byte n/8 for command n */
#define S_CMD_Q_PGMNAME 0x03   /* programmer's name: ACK, 16 bytes padded with NUL */
#define S_CMD_Q_SERBUF 0x04    /* stream buffer: ACK, 16 bits, bytes the host may keep unanswered */
#define S_CMD_Q_BUSTYPE 0x05   /* buses offered: ACK, flags (BUS_SPI) */
#define S_CMD_SYNCNOP 0x10     /* synchronise: NAK, ACK */
#define S_CMD_S_BUSTYPE 0x12   /* choose the bus: flags; ACK when SPI is among them */
#define S_CMD_O_SPIOP 0x13     /* transaction: 24-bit slen, 24-bit rlen, slen bytes; ACK, rlen bytes */
#define S_CMD_S_SPI_FREQ 0x14  /* SCK: 32-bit Hz (not 0); ACK, 32-bit Hz set */
#define S_CMD_S_PIN_STATE 0x15 /* pin drivers: 8 bits, 0 off, else on; ACK */
#define X_CMD_POLL_WIP 0x80    /* ours: 16-bit ms; ACK and the status once WIP clears, NAK after N ms */

#define BUS_SPI 0x08          /* the SPI bit of Q_BUSTYPE and S_BUSTYPE */
#define IFACE_VERSION 1       /* the protocol version of Q_IFACE */
#define PGMNAME "eep25-serprog" /* at most 16 bytes; Q_PGMNAME pads it */

#define RDSR 0x05 /* the chip's read-status instruction */
#define WIP 0x01  /* status: write cycle in progress */

/* The commands of the map, in one list with the dispatch below. */
static const uint8_t offered[] = {
	S_CMD_NOP, S_CMD_Q_IFACE, S_CMD_Q_CMDMAP, S_CMD_Q_PGMNAME,
	S_CMD_Q_SERBUF, S_CMD_Q_BUSTYPE, S_CMD_SYNCNOP, S_CMD_S_BUSTYPE,
	S_CMD_O_SPIOP, S_CMD_S_SPI_FREQ, S_CMD_S_PIN_STATE, X_CMD_POLL_WIP,
};

/*
 * The receive ring: 256 bytes with 8-bit indices, one slot kept free, so the
 * stream buffer is 255 bytes. At 1 Mbaud on an 8 MHz board a byte arrives
 * every 80 cycles; with 8-bit indices the interrupt takes about 63 of them
 * (16-bit ones take over 80, and the UART overruns), and 8-bit indices are
 * read and written whole without turning interrupts off.
 */
#define SERBUF 255
static volatile uint8_t rx_ring[256];
static volatile uint8_t rx_head; /* written by the interrupt only */
static volatile uint8_t rx_tail; /* written by the main loop only */

/* Timer 1 at F_CPU / 64: 250 counts a millisecond at 16 MHz, 125 at 8 MHz. */
#define TICKS_PER_MS (F_CPU / 64 / 1000)

static uint8_t drivers_on; /* main turns them on at reset */
static uint8_t spi_spcr; /* SPCR and SPSR as S_SPI_FREQ left them */
static uint8_t spi_spsr;

ISR(USART_RX_vect)
{
	uint8_t byte = UDR0;
	uint8_t head = rx_head;
	uint8_t next = head + 1;
	if (next != rx_tail) {
		rx_ring[head] = byte;
		rx_head = next;
	}
}

static uint8_t rx(void)
{
	uint8_t tail = rx_tail;
	while (rx_head == tail)
		;
	uint8_t byte = rx_ring[tail];
	rx_tail = tail + 1;
	return byte;
}

static uint32_t rx_le(uint8_t bytes)
{
	uint32_t value = 0;
	for (uint8_t i = 0; i < bytes; ++i)
		value |= (uint32_t)rx() << (8 * i);
	return value;
}

static void tx(uint8_t byte)
{
	while (!(UCSR0A & _BV(UDRE0)))
		;
	UDR0 = byte;
}

static void tx_le(uint32_t value, uint8_t bytes)
{
	for (uint8_t i = 0; i < bytes; ++i)
		tx((uint8_t)(value >> (8 * i)));
}

static uint8_t spi(uint8_t out)
{
	SPDR = out;
	while (!(SPSR & _BV(SPIF)))
		;
	return SPDR;
}

static void select_chip(void) { PORTB &= ~_BV(PB2); }
static void deselect_chip(void) { PORTB |= _BV(PB2); }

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
	UCSR0B = _BV(RXCIE0) | _BV(RXEN0) | _BV(TXEN0);
}

/*
 * SCK = F_CPU >> shift, shift 1 to 7. SPR1:SPR0 and SPI2X for each
 * (datasheet table 19-5): /2 0 2X, /4 0, /8 1 2X, /16 1, /32 2 2X, /64 2,
 * /128 3.
 */
static void spi_set_shift(uint8_t shift)
{
	spi_spcr = _BV(SPE) | _BV(MSTR) | (uint8_t)((shift - 1) >> 1);
	spi_spsr = (shift & 1) && shift != 7 ? _BV(SPI2X) : 0;
	if (drivers_on) {
		SPCR = spi_spcr;
		SPSR = spi_spsr;
	}
}

static void drivers_set(uint8_t on)
{
	drivers_on = on;
	if (on) {
		/* CS# high before it is driven: no selection while switching. */
		PORTB |= _BV(PB2);
		DDRB |= _BV(PB2) | _BV(PB3) | _BV(PB5);
		SPCR = spi_spcr;
		SPSR = spi_spsr;
	} else {
		/*
		 * SPI off first: with it on, PB2 as an input pulled low from
		 * outside would drop the SPI out of master mode. CS# keeps its
		 * pull-up, so a chip left alone stays deselected.
		 */
		SPCR = 0;
		DDRB &= ~(_BV(PB2) | _BV(PB3) | _BV(PB5));
	}
}

static uint32_t spi_set_hz(uint32_t hz)
{
	uint8_t shift = 1;
	while (shift < 7 && (F_CPU >> shift) > hz)
		++shift;
	spi_set_shift(shift);
	return F_CPU >> shift;
}

static void send_cmdmap(void)
{
	for (uint8_t byte = 0; byte < 32; ++byte) {
		uint8_t bits = 0;
		for (uint8_t i = 0; i < sizeof offered; ++i)
			if ((offered[i] >> 3) == byte)
				bits |= (uint8_t)(1 << (offered[i] & 7));
		tx(bits);
	}
}

static void send_pgmname(void)
{
	static const char name[] = PGMNAME;
	_Static_assert(sizeof name <= 17, "Q_PGMNAME answers 16 bytes");
	for (uint8_t i = 0; i < 16; ++i)
		tx(i < sizeof name ? (uint8_t)name[i] : 0);
}

static void spi_op(void)
{
	uint32_t slen = rx_le(3);
	uint32_t rlen = rx_le(3);
	if (!drivers_on) {
		while (slen--)
			rx();
		tx(S_NAK);
		return;
	}
	select_chip();
	while (slen--)
		spi(rx());
	tx(S_ACK);
	/* The next byte shifts in while the UART sends the one before it. */
	if (rlen)
		SPDR = 0xFF;
	while (rlen--) {
		while (!(SPSR & _BV(SPIF)))
			;
		uint8_t byte = SPDR;
		if (rlen)
			SPDR = 0xFF;
		tx(byte);
	}
	deselect_chip();
}

static void poll_wip(void)
{
	uint16_t limit_ms = (uint16_t)rx_le(2);
	if (!drivers_on) {
		tx(S_NAK);
		return;
	}
	uint16_t since = TCNT1;
	uint16_t passed_ms = 0;
	for (;;) {
		select_chip();
		spi(RDSR);
		uint8_t status = spi(0xFF);
		deselect_chip();
		if (!(status & WIP)) {
			tx(S_ACK);
			tx(status);
			return;
		}
		/* A poll takes microseconds: the counter cannot wrap between two. */
		while ((uint16_t)(TCNT1 - since) >= TICKS_PER_MS) {
			since += TICKS_PER_MS;
			++passed_ms;
		}
		if (passed_ms >= limit_ms) {
			tx(S_NAK);
			return;
		}
	}
}

int main(void)
{
	PORTB |= _BV(PB4); /* pull-up on MISO */
	spi_set_hz(1000000); /* kept until the drivers are on */
	drivers_set(1);
	TCCR1B = _BV(CS11) | _BV(CS10); /* timer 1 at F_CPU / 64 */
	uart_init();
	sei();

	for (;;) {
		uint8_t command = rx();
		switch (command) {
		case S_CMD_NOP:
			tx(S_ACK);
			break;
		case S_CMD_Q_IFACE:
			tx(S_ACK);
			tx_le(IFACE_VERSION, 2);
			break;
		case S_CMD_Q_CMDMAP:
			tx(S_ACK);
			send_cmdmap();
			break;
		case S_CMD_Q_PGMNAME:
			tx(S_ACK);
			send_pgmname();
			break;
		case S_CMD_Q_SERBUF:
			tx(S_ACK);
			tx_le(SERBUF, 2);
			break;
		case S_CMD_Q_BUSTYPE:
			tx(S_ACK);
			tx(BUS_SPI);
			break;
		case S_CMD_SYNCNOP:
			tx(S_NAK);
			tx(S_ACK);
			break;
		case S_CMD_S_BUSTYPE:
			tx(rx() & BUS_SPI ? S_ACK : S_NAK);
			break;
		case S_CMD_O_SPIOP:
			spi_op();
			break;
		case S_CMD_S_SPI_FREQ: {
			uint32_t hz = rx_le(4);
			if (hz == 0) {
				tx(S_NAK);
				break;
			}
			hz = spi_set_hz(hz);
			tx(S_ACK);
			tx_le(hz, 4);
			break;
		}
		case S_CMD_S_PIN_STATE:
			drivers_set(rx() != 0);
			tx(S_ACK);
			break;
		case X_CMD_POLL_WIP:
			poll_wip();
			break;
		default:
			tx(S_NAK);
			break;
		}
	}
}
