/* The machine's floor for a falling-block game: a bare C program that draws one
 * frame of a whole screen, then for ever sleeps one step and writes 8 bytes, as a
 * piece falling untouched does at the least.
 *   bare_loop [STEP_MS]   (510 by default, a step at level 1)
 */
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const long stepMs = argc > 1 ? atol(argv[1]) : 510;
    const struct timespec step = {stepMs / 1000, (stepMs % 1000) * 1000000L};
    static char frame[80 * 25 + 16];
    size_t length = 0;
    memcpy(frame, "\x1b[H\x1b[2J", 7);
    length = 7;
    for (int row = 0; row < 25; ++row) {
        memset(frame + length, row == 0 || row == 24 ? '#' : ' ', 79);
        frame[length] = frame[length + 78] = '#';
        length += 79;
        if (row < 24)
            frame[length++] = '\n';
    }
    if (write(STDOUT_FILENO, frame, length) < 0)
        return 1;
    for (;;) {
        nanosleep(&step, NULL);
        if (write(STDOUT_FILENO, "\x1b[2;40H#", 8) < 0)
            return 1;
    }
}
