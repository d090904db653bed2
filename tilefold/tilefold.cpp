// tilefold: cuts the sprites of the working directory into 8x8 characters,
// keeps each distinct character once and writes them as assembler source,
// overlapping characters where their bytes agree.
#include "tilefold.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

uint8_t tempsev[tempsev_size];
FILE *filelabels = nullptr;
FILE *fileh = nullptr;

int32_t numchars = 0;
uint8_t bunch[bunch_size];
uint8_t character[8];

int32_t *sumfilas = nullptr;
int32_t *sumcolumnas = nullptr;
int32_t *offsets = nullptr;
int32_t *grupos = nullptr;
uint32_t *sizes = nullptr;
int32_t join_f, join_c, join_val, join;

FILE *filedata = nullptr;

// ---- Character store ----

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

// ---- Sprite scan ----

static uint32_t word_at(const uint8_t *data, uint32_t offset) {
    return data[offset] | (uint32_t(data[offset + 1]) << 8);
}

static uint32_t chars_for(uint32_t pixels) {
    return (pixels >> 3) + ((pixels & 7) ? 1 : 0);
}

int check_sev_header(const uint8_t *data, uint32_t length) {
    if (length < uint32_t(sev_header_size))
        return 1;
    if (data[0] != 0x53 || data[1] != 0x65 || data[2] != 0x76 || data[3] != 0 || data[4] != 0)
        return 1;
    uint32_t version = data[5];
    uint32_t mask_mode = word_at(data, 6);
    uint32_t last_frame = word_at(data, 8);
    uint32_t width = word_at(data, 10);
    uint32_t height = word_at(data, 12);
    if (version == 0) {
        if (mask_mode != 1 || last_frame != 0)
            return 1;
    } else if (version == 6 || version == 8) {
        if (mask_mode > 2 || last_frame > 31)
            return 1;
    } else {
        return 1;
    }
    if (width > 256 || height > 192)
        return 1;
    uint64_t cells = uint64_t(chars_for(width)) * chars_for(height);
    uint64_t frame_bytes = cells * (mask_mode == 2 ? 17 : 9);
    if (sev_header_size + frame_bytes * (last_frame + 1) > length)
        return 1;
    return 0;
}

// Cuts one valid sprite file held in tempsev into cells and lists them.
static int list_frames(const std::string &label) {
    uint32_t version = tempsev[5];
    uint32_t mask_mode = word_at(tempsev, 6);
    uint32_t last_frame = word_at(tempsev, 8);
    uint32_t width = word_at(tempsev, 10);
    uint32_t height = word_at(tempsev, 12);

    fprintf(filelabels, "%s:\n\n", label.c_str());
    uint32_t width_chars = chars_for(width);
    uint32_t height_chars = chars_for(height);
    printf("Version: 0.%u\n", version);
    if (mask_mode == 2)
        printf("Mask will be ignored\n");
    printf("Size: %u x %u pixels, %u x %u chars\n", width, height, width_chars, height_chars);
    printf("Frames: %u\n", last_frame + 1);

    uint32_t cells = width_chars * height_chars;
    uint32_t pos = sev_header_size;
    for (uint32_t k = 0; k <= last_frame; k++) {
        fprintf(filelabels, "\n; Frame: %u\n", k);
        for (uint32_t cell = 0; cell < cells; cell++) {
            memcpy(character, tempsev + pos, 8);
            uint32_t attribute = tempsev[pos + 8];
            pos += 9;
            if (attribute == 0) {
                fprintf(filelabels, "DEFB 0\nDEFW 0\n");
                continue;
            }
            int32_t index = insertchar();
            if (index < 0) {
                printf("Too many distinct characters: the store holds %d\n", max_chars);
                return 1;
            }
            fprintf(filelabels, "DEFB %u\nDEFW CHAR%05u\n", attribute, unsigned(index));
        }
        if (mask_mode == 2)
            pos += 8 * cells;
    }
    return 0;
}

// The names of the working directory, in name order (bytes compared as
// unsigned), so that the same sprites give the same files everywhere.
static int list_directory(std::vector<std::string> &names) {
    std::error_code ec;
    std::filesystem::directory_iterator it(".", ec);
    if (ec)
        return 1;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return 1;
        names.push_back(it->path().filename().string());
    }
    if (ec)
        return 1;
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    return 0;
}

static int is_sprite_name(const std::string &name) {
    if (name.size() <= 4)
        return 0;
    char extension[5];
    for (int i = 0; i < 4; i++) {
        char ch = name[name.size() - 4 + i];
        extension[i] = (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch;
    }
    extension[4] = 0;
    return strcmp(extension, ".SEV") == 0;
}

static int close_labels() {
    if (filelabels) {
        fclose(filelabels);
        filelabels = nullptr;
    }
    return 1;
}

int scan_sprites() {
    std::vector<std::string> names;
    if (list_directory(names)) {
        printf("Error al abrir el directorio");
        return 1;
    }
    filelabels = fopen("labels.asm", "wb");
    if (!filelabels) {
        printf("Error al crear labels.asm");
        return 1;
    }
    for (const std::string &name : names) {
        if (!is_sprite_name(name))
            continue;
        std::string label = name.substr(0, std::min<size_t>(name.size() - 4, 255));
        printf("\nAbriendo %s\n", name.c_str());
        std::error_code ec;
        fileh = std::filesystem::is_directory(name, ec) ? nullptr : fopen(name.c_str(), "rb");
        if (!fileh) {
            printf("Error al abrir el archivo\n");
            return close_labels();
        }
        uint32_t length = uint32_t(fread(tempsev, 1, tempsev_size, fileh));
        printf("Leidos %u bytes\n", length);
        printf("Cerrando %s\n", name.c_str());
        fclose(fileh);
        fileh = nullptr;
        if (check_sev_header(tempsev, length)) {
            printf("Invalid file, ignoring\n");
            continue;
        }
        if (list_frames(label))
            return close_labels();
    }
    fclose(filelabels);
    filelabels = nullptr;
    return 0;
}

// ---- Overlap table and group packing ----
//
// The overlap of character i behind character j is at most 7 and is non-zero
// only where a prefix of i equals a suffix of j, so it is never kept as an
// n x n table. Instead every L-byte string that begins or ends a character,
// for L from 1 to 7, is a key listing the characters that begin with it (its
// heads) and those that end with it (its tails): i may follow j with L shared
// bytes exactly when i is a head and j a tail of one key of length L.
//
// Phase 1 takes the largest overlap first. A pair that may be joined now could
// always have been joined before (sums only fall, groups only grow and merge),
// so once no pair with overlap L is left none will come back, and phase 1 runs
// the keys of length 7, then 6, and so on down to 1. At a length L, a pair of
// a key that may be joined with L shared bytes cannot share more, or it would
// have been joined at that larger length. Each key keeps its best pair (the
// smallest sum, then the smallest a, then the smallest b) and is looked at
// again only when one of its characters changed.

namespace {

struct Key {
    int32_t heads_begin, heads_count; // into key_heads
    int32_t tails_begin, tails_count; // into key_tails
    uint64_t best;                    // packed best pair, no_pair when there is none
};

// A pair packed so that integer order is the order of choice: the sum, then
// a, then b (sums are not negative and indices fit in 15 bits).
constexpr uint64_t no_pair = ~uint64_t(0);
uint64_t pack_pair(int32_t s, int32_t a, int32_t b) {
    return (uint64_t(uint32_t(s)) << 30) | (uint64_t(uint32_t(a)) << 15) | uint64_t(uint32_t(b));
}
int32_t pair_a(uint64_t pair) {
    return int32_t((pair >> 15) & 0x7FFF);
}
int32_t pair_b(uint64_t pair) {
    return int32_t(pair & 0x7FFF);
}
int32_t pair_sum(uint64_t pair) {
    return int32_t(pair >> 30);
}

std::vector<int32_t> prefix_key; // [8 * i + L]: the key of the first L bytes of i
std::vector<int32_t> suffix_key; // [8 * i + L]: the key of the last L bytes of i
std::vector<Key> keys;
int32_t level_first_key[9]; // keys of length L: level_first_key[L] to [L + 1] - 1
std::vector<int32_t> key_heads, key_tails;
std::vector<int32_t> next_member; // the next character of the same group, or -1
std::vector<int32_t> last_member; // [g]: the last character of group g
std::vector<uint32_t> head_seen, tail_seen;
uint32_t join_stamp = 0;
int current_level = 0; // key length phase 1 is working on, 0 outside phase 1
std::vector<int32_t> dirty_keys;
std::vector<uint8_t> key_dirty;
// The keys of the current length that a head or a tail belongs to.
std::vector<int32_t> head_level_key, tail_level_key;
// Min-heap of (best pair, key) entries for the keys of the current length. A
// key's entry is pushed whenever its best pair changes; entries that no longer
// match their key's best pair are dropped when they come to the top.
using Ranked = std::pair<uint64_t, int32_t>;
std::vector<Ranked> ranked;
size_t level_key_count = 0;
std::set<int32_t> heads_of_size[max_group_size + 1]; // phase 2
std::set<int32_t> tails_of_size[max_group_size + 1];

uint64_t first_bytes(int32_t i, int len) {
    uint64_t value = 0;
    for (int k = 0; k < len; k++)
        value = (value << 8) | bunch[8 * i + k];
    return value;
}

uint64_t last_bytes(int32_t i, int len) {
    uint64_t value = 0;
    for (int k = 8 - len; k < 8; k++)
        value = (value << 8) | bunch[8 * i + k];
    return value;
}

// Longest proper border (a prefix that is also a suffix) of text[0..len-1].
int longest_border(const uint8_t *text, int len) {
    for (int b = len - 1; b > 0; b--)
        if (memcmp(text, text + len - b, size_t(b)) == 0)
            return b;
    return 0;
}

void build_keys() {
    int32_t n = numchars;
    prefix_key.assign(size_t(8) * size_t(n), -1);
    suffix_key.assign(size_t(8) * size_t(n), -1);
    keys.clear();
    std::vector<std::pair<uint64_t, int32_t>> items(2 * size_t(n)); // value, 2i or 2i + 1
    std::vector<int32_t> item_key(2 * size_t(n));
    std::vector<int32_t> heads_fill, tails_fill;
    int32_t total_heads = 0, total_tails = 0;
    for (int len = 1; len <= 7; len++) {
        level_first_key[len] = int32_t(keys.size());
        for (int32_t i = 0; i < n; i++) {
            items[2 * size_t(i)] = {first_bytes(i, len), 2 * i};
            items[2 * size_t(i) + 1] = {last_bytes(i, len), 2 * i + 1};
        }
        std::sort(items.begin(), items.end());
        for (size_t k = 0; k < items.size(); k++) {
            if (k == 0 || items[k].first != items[k - 1].first)
                keys.push_back({0, 0, 0, 0, no_pair});
            int32_t key = int32_t(keys.size()) - 1;
            int32_t i = items[k].second >> 1;
            if (items[k].second & 1) {
                suffix_key[8 * size_t(i) + size_t(len)] = key;
                keys[size_t(key)].tails_count++;
                total_tails++;
            } else {
                prefix_key[8 * size_t(i) + size_t(len)] = key;
                keys[size_t(key)].heads_count++;
                total_heads++;
            }
        }
    }
    level_first_key[8] = int32_t(keys.size());
    int32_t heads_at = 0, tails_at = 0;
    for (Key &key : keys) {
        key.heads_begin = heads_at;
        key.tails_begin = tails_at;
        heads_at += key.heads_count;
        tails_at += key.tails_count;
        key.heads_count = key.tails_count = 0;
    }
    key_heads.assign(size_t(total_heads), 0);
    key_tails.assign(size_t(total_tails), 0);
    for (int32_t i = 0; i < n; i++) {
        for (int len = 1; len <= 7; len++) {
            Key &head_key = keys[size_t(prefix_key[8 * size_t(i) + size_t(len)])];
            key_heads[size_t(head_key.heads_begin + head_key.heads_count++)] = i;
            Key &tail_key = keys[size_t(suffix_key[8 * size_t(i) + size_t(len)])];
            key_tails[size_t(tail_key.tails_begin + tail_key.tails_count++)] = i;
        }
    }
}

// key_dirty: 0 clean, 1 waiting to be ranked again, 2 without heads or
// without tails, so without pairs for the rest of the phase.
void mark_dirty(int32_t key) {
    if (!key_dirty[size_t(key)]) {
        key_dirty[size_t(key)] = 1;
        dirty_keys.push_back(key);
    }
}

void touch_head(int32_t k) {
    if (current_level != 0)
        mark_dirty(head_level_key[size_t(k)]);
}

void touch_tail(int32_t k) {
    if (current_level != 0)
        mark_dirty(tail_level_key[size_t(k)]);
}

// Drops the characters that can no longer be placed behind another (heads)
// or have another placed behind them (tails); they never can again.
void compact_heads(Key &key) {
    int32_t *list = key_heads.data() + key.heads_begin;
    int32_t kept = 0;
    for (int32_t k = 0; k < key.heads_count; k++)
        if (sumfilas[list[k]] >= 0)
            list[kept++] = list[k];
    key.heads_count = kept;
}

void compact_tails(Key &key) {
    int32_t *list = key_tails.data() + key.tails_begin;
    int32_t kept = 0;
    for (int32_t k = 0; k < key.tails_count; k++)
        if (sumcolumnas[list[k]] >= 0)
            list[kept++] = list[k];
    key.tails_count = kept;
}

// The best pair of a key for the current length: the smallest sum, then the
// smallest a, then the smallest b, among the pairs of different groups whose
// joined size fits.
void rank_key(int32_t key_number) {
    Key &key = keys[size_t(key_number)];
    key_dirty[size_t(key_number)] = 0;
    uint64_t before = key.best;
    key.best = no_pair;
    compact_heads(key);
    compact_tails(key);
    if (key.heads_count == 0 || key.tails_count == 0) {
        key_dirty[size_t(key_number)] = 2;
        return;
    }
    const int32_t *heads = key_heads.data() + key.heads_begin;
    const int32_t *tails = key_tails.data() + key.tails_begin;
    const uint32_t limit = max_group_size + uint32_t(current_level);
    int32_t best_s = 0, best_a = -1, best_b = -1;
    auto consider = [&](int32_t a, int32_t b) {
        int32_t s = sumfilas[a] + sumcolumnas[b];
        if (best_a < 0 || s < best_s ||
            (s == best_s && (a < best_a || (a == best_a && b < best_b)))) {
            best_s = s;
            best_a = a;
            best_b = b;
        }
    };
    if (int64_t(key.heads_count) * key.tails_count <= 512) {
        for (int32_t x = 0; x < key.heads_count; x++) {
            int32_t a = heads[x];
            for (int32_t y = 0; y < key.tails_count; y++) {
                int32_t b = tails[y];
                if (grupos[a] != grupos[b] && sizes[grupos[a]] + sizes[grupos[b]] <= limit)
                    consider(a, b);
            }
        }
    } else {
        // The two best tails of every group size, then of every size bound,
        // each as (column sum, index) in one integer. Only one tail can be in
        // the group of a given head, so two suffice.
        constexpr uint64_t none = ~uint64_t(0);
        static uint64_t first[max_group_size + 1], second[max_group_size + 1];
        std::fill(first, first + max_group_size + 1, none);
        std::fill(second, second + max_group_size + 1, none);
        auto add = [](uint64_t ranked_tail, uint32_t at) {
            if (ranked_tail < first[at]) {
                second[at] = first[at];
                first[at] = ranked_tail;
            } else if (ranked_tail < second[at]) {
                second[at] = ranked_tail;
            }
        };
        for (int32_t y = 0; y < key.tails_count; y++) {
            int32_t b = tails[y];
            add((uint64_t(uint32_t(sumcolumnas[b])) << 32) | uint32_t(b), sizes[grupos[b]]);
        }
        for (uint32_t at = 1; at <= max_group_size; at++) {
            add(first[at - 1], at);
            add(second[at - 1], at);
        }
        for (int32_t x = 0; x < key.heads_count; x++) {
            int32_t a = heads[x];
            uint32_t own = sizes[grupos[a]];
            if (own >= limit)
                continue;
            uint32_t bound = std::min(limit - own, max_group_size);
            uint64_t pick = first[bound];
            if (pick != none && grupos[int32_t(uint32_t(pick))] == grupos[a])
                pick = second[bound];
            if (pick != none)
                consider(a, int32_t(uint32_t(pick)));
        }
    }
    if (best_a < 0)
        return;
    key.best = pack_pair(best_s, best_a, best_b);
    if (key.best != before) {
        ranked.push_back({key.best, key_number});
        std::push_heap(ranked.begin(), ranked.end(), std::greater<Ranked>());
    }
}

// Places the group of f behind the group of c, `shared` bytes overlapping.
void merge_groups(int32_t f, int32_t c, int32_t shared) {
    int32_t target = grupos[c];
    uint32_t moved = sizes[f];
    for (int32_t k = f; k >= 0; k = next_member[size_t(k)]) {
        sizes[k] = 0;
        offsets[k] = offsets[k] + int32_t(sizes[target]) - shared;
        grupos[k] = target;
    }
    next_member[size_t(last_member[size_t(target)])] = f;
    last_member[size_t(target)] = last_member[size_t(f)];
    sizes[target] = moved + sizes[target] - uint32_t(shared);
}

// For one key's list of heads (or tails) at overlap length len: drops the
// characters whose sum is marked, and lowers by len every positive sum met for
// the first time in this join, except the joined character's own.
void lower_listed_sums(int32_t *list, int32_t &count, int32_t *sums, std::vector<uint32_t> &seen,
                       int32_t self, int len, void (*touch)(int32_t)) {
    int32_t kept = 0, changed = -1;
    for (int32_t x = 0; x < count; x++) {
        int32_t k = list[x];
        if (sums[k] < 0)
            continue;
        list[kept++] = k;
        if (k == self || seen[size_t(k)] == join_stamp)
            continue;
        seen[size_t(k)] = join_stamp;
        if (sums[k] > 0) {
            sums[k] -= len;
            if (len >= current_level)
                changed = k;
            else
                touch(k);
        }
    }
    count = kept;
    if (changed >= 0)
        touch(changed);
}

// Phase 1 join of f behind c with v shared bytes, with the sum adjustments:
// every head k lowers its row sum by its overlap behind c, every tail k its
// column sum by the overlap of f behind k, while those sums are positive.
void join_overlapping(int32_t f, int32_t c, int32_t v) {
    int32_t t = overlap(grupos[c], grupos[f]);
    sumfilas[c] -= t;
    sumcolumnas[f] -= t;
    touch_head(c);
    touch_tail(f);
    join_stamp++;
    for (int len = 7; len >= 1; len--) {
        // Heads that begin with the last len bytes of c; the first length at
        // which a head is met is its overlap behind c. When len is at least
        // the current length, all of them are heads of one key of that length.
        Key &key = keys[size_t(suffix_key[8 * size_t(c) + size_t(len)])];
        lower_listed_sums(key_heads.data() + key.heads_begin, key.heads_count, sumfilas, head_seen,
                          c, len, touch_head);
    }
    for (int len = 7; len >= 1; len--) {
        // Tails that end with the first len bytes of f.
        Key &key = keys[size_t(prefix_key[8 * size_t(f) + size_t(len)])];
        lower_listed_sums(key_tails.data() + key.tails_begin, key.tails_count, sumcolumnas,
                          tail_seen, f, len, touch_tail);
    }
    sumfilas[f] = -1;
    sumcolumnas[c] = -1;
    touch_head(f);
    touch_tail(c);
    merge_groups(f, c, v);
    touch_head(grupos[c]);
    touch_tail(last_member[size_t(grupos[c])]);
}

} // namespace

int allocate_tables() {
    size_t n = size_t(numchars);
    sumfilas = static_cast<int32_t *>(malloc(4 * n));
    sumcolumnas = static_cast<int32_t *>(malloc(4 * n));
    offsets = static_cast<int32_t *>(malloc(4 * n));
    grupos = static_cast<int32_t *>(malloc(4 * n));
    sizes = static_cast<uint32_t *>(malloc(4 * n));
    bool failed = !sumfilas || !sumcolumnas || !offsets || !grupos || !sizes;
    if (!failed) {
        try {
            build_keys();
            next_member.assign(n, -1);
            last_member.assign(n, 0);
            head_seen.assign(n, 0);
            tail_seen.assign(n, 0);
            dirty_keys.reserve(keys.size());
            key_dirty.assign(keys.size(), 0);
            head_level_key.assign(n, 0);
            tail_level_key.assign(n, 0);
        } catch (const std::bad_alloc &) {
            failed = true;
        }
    }
    if (failed) {
        printf("Error al reservar memoria para las tablas");
        return 1;
    }
    return 0;
}

void build_tables() {
    int32_t n = numchars;
    for (int32_t j = 0; j < n; j++) {
        // The characters that j may follow with L shared bytes are the tails
        // of its L-byte prefix. Those that share L bytes and also L' < L
        // bytes are the same ones when L' is a border of the prefix, and none
        // otherwise, so each length adds L less its longest border per tail.
        const uint8_t *bytes = bunch + 8 * j;
        int32_t row = 0, column = 0;
        for (int len = 1; len <= 7; len++) {
            const Key &head_key = keys[size_t(prefix_key[8 * size_t(j) + size_t(len)])];
            int32_t behind = head_key.tails_count;
            if (suffix_key[8 * size_t(j) + size_t(len)] == prefix_key[8 * size_t(j) + size_t(len)])
                behind--; // j itself
            row += (len - longest_border(bytes, len)) * behind;
            const Key &tail_key = keys[size_t(suffix_key[8 * size_t(j) + size_t(len)])];
            int32_t after = tail_key.heads_count;
            if (suffix_key[8 * size_t(j) + size_t(len)] == prefix_key[8 * size_t(j) + size_t(len)])
                after--;
            column += (len - longest_border(bytes + 8 - len, len)) * after;
        }
        sumfilas[j] = row;
        sumcolumnas[j] = column;
        offsets[j] = 0;
        sizes[j] = 8;
        grupos[j] = j;
        next_member[size_t(j)] = -1;
        last_member[size_t(j)] = j;
    }
}

// The top of the heap after dropping entries that are out of date.
bool best_ranked(Ranked &top) {
    while (!ranked.empty()) {
        top = ranked.front();
        if (keys[size_t(top.second)].best == top.first)
            return true;
        std::pop_heap(ranked.begin(), ranked.end(), std::greater<Ranked>());
        ranked.pop_back();
    }
    return false;
}

// Rebuilds the heap from the keys' best pairs once stale entries dominate it.
void prune_ranked(int len) {
    if (ranked.size() < 2 * level_key_count + 64)
        return;
    ranked.clear();
    for (int32_t key = level_first_key[len]; key < level_first_key[len + 1]; key++)
        if (keys[size_t(key)].best != no_pair)
            ranked.push_back({keys[size_t(key)].best, key});
    std::make_heap(ranked.begin(), ranked.end(), std::greater<Ranked>());
}

void phase1() {
    int32_t n = numchars;
    for (int len = 7; len >= 1; len--) {
        current_level = len;
        ranked.clear();
        dirty_keys.clear();
        level_key_count = size_t(level_first_key[len + 1] - level_first_key[len]);
        for (int32_t k = 0; k < n; k++) {
            head_level_key[size_t(k)] = prefix_key[8 * size_t(k) + size_t(len)];
            tail_level_key[size_t(k)] = suffix_key[8 * size_t(k) + size_t(len)];
        }
        for (int32_t key = level_first_key[len]; key < level_first_key[len + 1]; key++) {
            keys[size_t(key)].best = no_pair;
            key_dirty[size_t(key)] = 1;
            dirty_keys.push_back(key);
        }
        for (;;) {
            for (int32_t key : dirty_keys)
                rank_key(key);
            dirty_keys.clear();
            prune_ranked(len);
            Ranked top;
            if (!best_ranked(top))
                break;
            join = pair_sum(top.first);
            join_f = pair_a(top.first);
            join_c = pair_b(top.first);
            join_val = len;
            join_overlapping(join_f, join_c, len);
        }
    }
    current_level = 0;
    ranked.clear();
    join_f = join_c = -1;
    join_val = 0;
}

void phase2() {
    int32_t n = numchars;
    for (uint32_t size = 0; size <= max_group_size; size++) {
        heads_of_size[size].clear();
        tails_of_size[size].clear();
    }
    for (int32_t k = 0; k < n; k++) {
        if (sumfilas[k] >= 0)
            heads_of_size[sizes[grupos[k]]].insert(k);
        if (sumcolumnas[k] >= 0)
            tails_of_size[sizes[grupos[k]]].insert(k);
    }
    for (;;) {
        // The largest joined size that fits; among pairs of that size the
        // smallest a, then the smallest b. Only a head's own tail, which has
        // the head's group size, is ever excluded.
        join_f = join_c = -1;
        join = 0;
        for (uint32_t m = max_group_size; m >= 16 && join_f < 0; m--) {
            for (uint32_t size_a = 8; size_a + 8 <= m; size_a++) {
                const std::set<int32_t> &heads = heads_of_size[size_a];
                const std::set<int32_t> &tails = tails_of_size[m - size_a];
                if (heads.empty() || tails.empty())
                    continue;
                auto head = heads.begin();
                auto tail = tails.begin();
                int32_t a = *head, b = *tail;
                if (grupos[a] == grupos[b]) {
                    if (std::next(tail) != tails.end()) {
                        b = *std::next(tail);
                    } else if (std::next(head) != heads.end()) {
                        a = *std::next(head);
                    } else {
                        continue;
                    }
                }
                if (join_f < 0 || a < join_f || (a == join_f && b < join_c)) {
                    join_f = a;
                    join_c = b;
                    join = int32_t(m);
                }
            }
        }
        if (join_f < 0) {
            join = 0;
            return;
        }
        int32_t f = join_f, c = join_c, target = grupos[c], last = last_member[size_t(f)];
        heads_of_size[sizes[f]].erase(f);
        tails_of_size[sizes[target]].erase(c);
        sumfilas[f] = -1;
        sumcolumnas[c] = -1;
        bool head_free = sumfilas[target] >= 0, tail_free = sumcolumnas[last] >= 0;
        if (head_free)
            heads_of_size[sizes[target]].erase(target);
        if (tail_free)
            tails_of_size[sizes[f]].erase(last);
        merge_groups(f, c, 0);
        if (head_free)
            heads_of_size[sizes[target]].insert(target);
        if (tail_free)
            tails_of_size[sizes[target]].insert(last);
    }
}

// ---- Group data output ----

void write_groups() {
    int32_t n = numchars;
    // The characters of every group in order of offset (and of index, where
    // two would share an offset).
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t c = 0; c < n; c++)
        order[size_t(c)] = c;
    std::sort(order.begin(), order.end(), [](int32_t x, int32_t y) {
        return std::tie(grupos[x], offsets[x], x) < std::tie(grupos[y], offsets[y], y);
    });
    uint32_t groups = 0, total = 0;
    size_t next = 0;
    for (int32_t g = 0; g < n; g++) {
        uint32_t p = 0;
        while (next < order.size() && grupos[order[next]] < g)
            next++;
        if (sizes[g] == 0)
            continue;
        groups++;
        total += sizes[g];
        fprintf(filedata, "\n;GRUPO %u: %u bytes\n", unsigned(g), sizes[g]);
        while (next < order.size() && grupos[order[next]] == g && offsets[order[next]] < 0)
            next++;
        for (uint32_t o = 0; o < sizes[g]; o++) {
            while (next < order.size() && grupos[order[next]] == g &&
                   offsets[order[next]] == int32_t(o)) {
                fprintf(filedata, "CHAR%05u:\n", unsigned(order[next]));
                p = 8 * uint32_t(order[next]);
                next++;
            }
            fprintf(filedata, "DEFB %u\n", unsigned(p < uint32_t(bunch_size) ? bunch[p] : 0));
            p++;
        }
    }
    fclose(filedata);
    filedata = nullptr;
    printf("\nNumero final de bytes: %u, en %u grupos\n", total, groups);
}

// ---- The run ----

int tilefold_main() {
    if (scan_sprites())
        return 1;
    if (numchars < 1)
        return 0;
    if (allocate_tables())
        return 1;
    filedata = fopen("data.asm", "wb");
    if (!filedata) {
        printf("Error al crear data.asm");
        return 1;
    }
    printf("\nNumero total de caracteres: %u, ocupando %u bytes\n", unsigned(numchars),
           8 * unsigned(numchars));
    build_tables();
    phase1();
    phase2();
    write_groups();
    return 0;
}

void reset_tilefold() {
    numchars = 0;
    memset(bunch, 0, sizeof bunch);
    memset(char_slots, 0, sizeof char_slots);
    free(sumfilas);
    free(sumcolumnas);
    free(offsets);
    free(grupos);
    free(sizes);
    sumfilas = sumcolumnas = offsets = grupos = nullptr;
    sizes = nullptr;
}
