/* A host that knows pelorin only as an installed package: C99, the public
 * header, the shared library. Prints the frame of one ramp block. */
#include <pelorin.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    int16_t ramp[PELORIN_BLOCK_SAMPLES];
    uint16_t frame[PELORIN_FRAME_BYTES / 2];
    uint8_t bytes[PELORIN_FRAME_BYTES];
    int n;
    for (n = 0; n < PELORIN_BLOCK_SAMPLES; ++n) ramp[n] = (int16_t)(1000 * n);
    PelorinInit(PELORIN_WEIGHTING_EQUAL);
    Pelorin(ramp, frame, PELORIN_KIND_FLAGS_00);
    memcpy(bytes, frame, sizeof bytes);
    for (n = 0; n < PELORIN_FRAME_BYTES; ++n) printf("%02X%s", bytes[n], n + 1 < PELORIN_FRAME_BYTES ? " " : "\n");
    return 0;
}
