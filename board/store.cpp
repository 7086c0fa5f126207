/*
 * Words a duplicate's rejection: 12 gives "the same run as ranked run 12".
 */
#include "board/store.h"

std::string DuplicateReason(int64_t rankedId) {
    return "the same run as ranked run " + std::to_string(rankedId);
}
