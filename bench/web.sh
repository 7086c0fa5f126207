#!/usr/bin/env bash
# The page's budgets (download size, start-up, main-thread time per pass at level 4), measured in
# headless Chromium; the figures in docs/performance.md ("In the browser") come from this.
#   bash bench/web.sh [LOADS]     builds the page if needed (scripts/web.sh --no-serve)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/web.sh" --no-serve >/dev/null
(cd "$root/tests/web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error >/dev/null)
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
node "$root/bench/web_budgets.js" "$root/out/web" "$root" "${1:-7}"
