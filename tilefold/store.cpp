// The character store: every distinct 8-byte character once, in the order of
// first appearance, found again through a hash of its bytes.
#include "tilefold.h"

#include <cstring>

int32_t numchars = 0;
uint8_t bunch[bunch_size];
uint8_t character[8];

// Open-addressing hash of the stored characters: slot values are index + 1,
// 0 for a free slot. Twice the store's capacity keeps the chains short.
static int32_t char_slots[2 * max_chars];

static uint32_t slot_of(const uint8_t *bytes) {
    uint64_t word = 0;
    for (int k = 0; k < 8; k++)
        word = (word << 8) | bytes[k];
    return uint32_t((word * 0x9E3779B97F4A7C15ull) >> 48) & (2 * max_chars - 1);
}

int32_t insertchar() {
    uint32_t slot = slot_of(character);
    while (char_slots[slot] != 0) {
        int32_t i = char_slots[slot] - 1;
        if (memcmp(bunch + 8 * i, character, 8) == 0)
            return i;
        slot = (slot + 1) & (2 * max_chars - 1);
    }
    if (numchars >= max_chars)
        return -1;
    memcpy(bunch + 8 * numchars, character, 8);
    char_slots[slot] = numchars + 1;
    return numchars++;
}

int overlap(int32_t i, int32_t j) {
    if (i == j)
        return 0;
    const uint8_t *head = bunch + 8 * i;
    const uint8_t *tail = bunch + 8 * j;
    int best = 0;
    for (int len = 1; len < 8; len++) {
        if (memcmp(head, tail + 8 - len, len) == 0)
            best = len;
    }
    return best;
}

void reset_store() {
    numchars = 0;
    memset(bunch, 0, sizeof bunch);
    memset(char_slots, 0, sizeof char_slots);
}
