// Rows of the summary table of scripts/bench.sh from a node benchmark (the
// C++ ones have summary_row.hpp, shell ones scripts/lib/bench_row.sh): work,
// peer, ratio and target, tab-separated, appended to $BENCH_SUMMARY when it
// is set. A row that could not be measured has "did not run" for its ratio
// and the reason as a fifth field; the summary counts it as a miss.
import { appendFileSync } from 'node:fs';

const flat = (text) => String(text).replace(/[\t\r\n]+/g, ' ');

function append(fields) {
  if (process.env.BENCH_SUMMARY) appendFileSync(process.env.BENCH_SUMMARY, fields.map(flat).join('\t') + '\n');
}

export function summaryRow(work, peer, ratio, target) {
  if (!Number.isFinite(ratio)) return summaryNotRun(work, peer, target, 'no ratio was measured');
  append([work, peer, ratio.toFixed(2), target]);
}

export function summaryNotRun(work, peer, target, reason) {
  append([work, peer, 'did not run', target, reason || 'no reason given']);
}
