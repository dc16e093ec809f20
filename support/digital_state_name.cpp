// digital_state_name: the name of a digital state from a table of name
// pairs ("OFF|ON"), the last pair taken from the message catalogue on every
// call so that it follows the catalogue in force.
#include "support/support.h"

#include <cstring>

#include "platform/base/base.h"

namespace {

constexpr size_t PAIR_SIZE = 2 * DIGITAL_NAME_SIZE;  // "off|on" from the catalogue

// The pairs, name for 0 first; index CATALOGUE_PAIR is filled per call.
const char* const Fixed_pairs[] = {"OFF|ON", "FALSE|TRUE", "LOW|HIGH"};
constexpr int CATALOGUE_PAIR = 3;
constexpr int PAIR_COUNT = 4;  // the end of the table follows

}  // namespace

void digital_state_name(char* out, size_t size, int index, int state) {
    if (!out || size == 0) return;
    char catalogue[PAIR_SIZE];
    ks_sprintf(catalogue, sizeof catalogue, "%s|%s", msg_text("DIGOFF"), msg_text("DIGON"));

    // Past the end of the table the walk falls back to the first pair.
    if (index < 0 || index >= PAIR_COUNT) index = 0;
    const char* pair = index == CATALOGUE_PAIR ? catalogue : Fixed_pairs[index];

    if (state != 0) {
        const char* bar = std::strchr(pair, '|');
        pair = bar ? bar + 1 : pair + std::strlen(pair);
    }
    size_t n = std::strcspn(pair, "|");
    ks_strlcpy(out, std::string_view(pair, n), size);
}
