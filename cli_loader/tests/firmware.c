/* Firmware for the DFU loader's tests, built with avr-gcc by the test: four
 * tables of TABLE_SIZE bytes (defined in a file the test writes), read so
 * that the linker keeps them. It is written to the emulated board, never
 * run. */
#include <avr/io.h>
#include <avr/pgmspace.h>

extern const unsigned char table0[TABLE_SIZE] PROGMEM;
extern const unsigned char table1[TABLE_SIZE] PROGMEM;
extern const unsigned char table2[TABLE_SIZE] PROGMEM;
extern const unsigned char table3[TABLE_SIZE] PROGMEM;

int main(void)
{
    DDRB = 0xFF;
    for (;;)
    {
        PORTB = pgm_read_byte(&table0[PIND]) ^ pgm_read_byte(&table1[PINC]) ^
                pgm_read_byte(&table2[PINE]) ^ pgm_read_byte(&table3[PINF]);
    }
}
