// The ranking as a plain HTML page, for people: names and everything else from the database
// written as text, never as markup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/store.h"

constexpr int64_t RankingPageSize = 50;

// `text` with & < > " ' written as character references: safe in text and in quoted attributes.
std::string EscapeHtml(std::string_view text);

// Page `page` (from 1) of the ranking, RankingPageSize runs a page, `slice` holding its runs and
// the total. `watchLinks`: each run links to the browser build under /play/ to be watched.
std::string RankingPageHtml(const RankingSlice& slice, int64_t page, bool watchLinks);
