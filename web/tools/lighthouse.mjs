// Scores the built site with Lighthouse (its default: a phone on a slow
// network, simulated) in Debian's headless Chromium, three times, and takes
// the run of median Performance, as Lighthouse's own advice on variance
// has it; fails when Performance, Accessibility, Best Practices or SEO is
// under 95 in that run.
//   node web/tools/lighthouse.mjs [site folder, default build-site] [report.json]
import { writeFileSync } from 'node:fs';
import lighthouse from 'lighthouse';
import { serveSite, launchChromium } from './local-site.mjs';

const [site = 'build-site', report] = process.argv.slice(2);
const LEAST = 95;
const RUNS = 3;
const METRICS = ['first-contentful-paint', 'largest-contentful-paint', 'total-blocking-time',
  'cumulative-layout-shift', 'speed-index'];

const server = await serveSite(site);
const runs = [];
try {
  for (let run = 0; run < RUNS; ++run) {
    // A fresh browser each time: nothing cached, no service worker.
    const chromium = await launchChromium();
    try {
      const port = Number(new URL(chromium.browser.wsEndpoint()).port);
      const { lhr } = await lighthouse(`${server.origin}/#t=1041476645`, {
        port, logLevel: 'error', output: 'json',
        onlyCategories: ['performance', 'accessibility', 'best-practices', 'seo'],
      });
      runs.push(lhr);
      const scores = Object.values(lhr.categories).map((c) => Math.round(c.score * 100));
      console.log(`run ${run + 1}: ${scores.join(' ')}`);
    } finally {
      await chromium.close();
    }
  }
} finally {
  server.close();
}
runs.sort((a, b) => a.categories.performance.score - b.categories.performance.score);
const lhr = runs[Math.floor(RUNS / 2)];
if (report) writeFileSync(report, JSON.stringify(lhr, null, 1));
let failed = false;
console.log('the median run:');
for (const category of Object.values(lhr.categories)) {
  const score = Math.round(category.score * 100);
  console.log(`  ${category.title.padEnd(15)} ${score}`);
  if (score < LEAST) failed = true;
}
for (const id of METRICS) console.log(`  ${lhr.audits[id].title}: ${lhr.audits[id].displayValue}`);
if (failed) {
  console.log(`a category is under ${LEAST}`);
  process.exitCode = 1;
}
