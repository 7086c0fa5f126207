/*
 * Builds the whole ranking page as one string: head, count of runs, table, then links to the
 * neighbouring pages. Text fields of a run go through EscapeHtml, while numbers come from
 * std::to_string and need no escaping. The slice arrives already read, so the caller must have
 * fetched it for the same `page`.
 */
#include "board/ranking_page.h"

#include <algorithm>

std::string EscapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is looked at once, so the & of a reference just written is not
        // escaped again. Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string RankingPageHtml(const RankingSlice& slice, int64_t page, bool watchLinks) {
    // Division rounded up: 100 runs give 149 / 50 = 2 pages, 101 give 150 / 50 = 3. An empty
    // ranking gives 0, raised to 1 so that it reads "Page 1 of 1".
    const int64_t pages = std::max<int64_t>(1, (slice.total + RankingPageSize - 1) / RankingPageSize);
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>TumbleRun world ranking</title>\n"
        "<style>body{font-family:sans-serif;margin:2em auto;max-width:46em;padding:0 1em}"
        "table{border-collapse:collapse;width:100%}th,td{padding:.3em .6em;text-align:left}"
        "td.n{text-align:right;font-variant-numeric:tabular-nums}tr:nth-child(even){background:#f2f2f2}"
        "nav{margin:1em 0}</style>\n</head>\n<body>\n<h1>TumbleRun world ranking</h1>\n";
    html += "<p>" + std::to_string(slice.total) + (slice.total == 1 ? " run" : " runs") +
            ", each played again by this server: the score shown is the one it computed.</p>\n";
    // Also reached for a page past the last one, where the total above is not 0.
    if (slice.runs.empty()) {
        html += "<p>No run on this page.</p>\n";
    } else {
        html += "<table>\n<thead><tr><th>Rank</th><th>Name</th><th>Score</th><th>Submitted</th>";
        // An empty heading keeps the columns level with the extra cell each row gets below.
        if (watchLinks) html += "<th></th>";
        html += "</tr></thead>\n<tbody>\n";
        for (const RankedRun& run : slice.runs) {
            html += "<tr><td class=\"n\">" + std::to_string(run.rank) + "</td><td>" + EscapeHtml(run.name) +
                    "</td><td class=\"n\">" + std::to_string(run.score) + "</td><td>" + EscapeHtml(run.submitted) + "</td>";
            if (watchLinks)
                html += "<td><a href=\"/play/?replay=/api/runs/" + std::to_string(run.id) + "/replay\">Watch</a></td>";
            html += "</tr>\n";
        }
        html += "</tbody>\n</table>\n";
    }
    html += "<nav>";
    if (page > 1) html += "<a href=\"/?page=" + std::to_string(page - 1) + "\">Better runs</a> ";
    html += "Page " + std::to_string(page) + " of " + std::to_string(pages);
    if (page < pages) html += " <a href=\"/?page=" + std::to_string(page + 1) + "\">Lower runs</a>";
    html += "</nav>\n<p>The API: <code>GET /api/ranking</code>, <code>POST /api/runs</code>, "
            "<code>GET /api/runs/ID</code>.</p>\n</body>\n</html>\n";
    return html;
}
