/* Linked into dfu-programmer.exe by tools/windows/build-loader-deps.sh.
 *
 * The C runtime opens stdout in text mode, which turns every 0x0A that
 * dfu-programmer's "dump" writes into 0x0D 0x0A: the memory read back is
 * corrupted. This constructor runs before dfu-programmer's main and puts
 * stdout in binary mode, so its sources need no change. Its other output
 * on stdout then ends lines with a line feed alone, as on Linux. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

__attribute__((constructor)) static void binary_stdout(void)
{
    _setmode(_fileno(stdout), _O_BINARY);
}
