// Scores the built site with Lighthouse (its default: a phone on a slow
// network, simulated) in Debian's headless Chromium, three times, and takes
// the run of median Performance, as Lighthouse's own advice on variance
// has it; fails when Performance, Accessibility, Best Practices or SEO is
// under 95 in that run.
//
// A busy machine (another process using the CPU beside it) is not let fool
// the score. Lighthouse simulates a phone by multiplying the time each task
// of the page took on this machine by its CPU slowdown multiplier (4), and
// that multiplier assumes a fast host: under a benchmark index of 1000
// Lighthouse itself warns that the host is slower than it expects and that
// the multiplier should be calibrated to it, a threshold it calls some
// half of its target host (core/gather/driver/environment.js). A host that
// others keep busy measures a lower index, and its tasks take longer by
// about as much. So the multiplier is calibrated to the index Lighthouse
// measures at the start of each run (lhr.environment.benchmarkIndex): 4
// times the index over 1500, and never more than 4. 1500 lies between that
// threshold and the target, and under the index of this project's machines
// when quiet (some 1800), so that there the multiplier stays 4 and the bar
// is as it was; a busy one of half that index gets some 2.4, a little
// stricter than the 2 that would undo the load exactly. As a run's index is known only once it has run, a run
// whose multiplier is more than a quarter off the one its own index calls
// for is run again with that one (the next run's load being most likely
// the same), up to three times; the next run starts from the last index.
//   node web/tools/lighthouse.mjs [site folder, default build-site] [report.json]
import { writeFileSync } from 'node:fs';
import lighthouse from 'lighthouse';
import { serveSite, launchChromium } from './local-site.mjs';

const [site = 'build-site', report] = process.argv.slice(2);
const LEAST = 95;
const RUNS = 3;
const MULTIPLIER = 4;        // Lighthouse's default CPU slowdown for its phone
const REFERENCE_INDEX = 1500; // a host that needs no calibration (see above)
const RETRIES = 3;
const METRICS = ['first-contentful-paint', 'largest-contentful-paint', 'total-blocking-time',
  'cumulative-layout-shift', 'speed-index'];

// Served as a host serves it: text and the module gzipped.
const server = await serveSite(site, { compress: true });
// One Lighthouse run in a fresh browser (nothing cached, no service
// worker), its CPU slowdown multiplier `multiplier`.
async function scoredRun(multiplier) {
  const chromium = await launchChromium();
  try {
    const port = Number(new URL(chromium.browser.wsEndpoint()).port);
    const { lhr } = await lighthouse(`${server.origin}/#t=1041476645`, {
      port, logLevel: 'error', output: 'json',
      onlyCategories: ['performance', 'accessibility', 'best-practices', 'seo'],
      throttling: { cpuSlowdownMultiplier: multiplier },
    });
    return lhr;
  } finally {
    await chromium.close();
  }
}

// The multiplier that a host of benchmark index `index` calls for.
const calibrated = (index) => MULTIPLIER * Math.min(1, index / REFERENCE_INDEX);

const runs = [];
let multiplier = MULTIPLIER;
try {
  for (let run = 0; run < RUNS; ++run) {
    for (let attempt = 0; ; ++attempt) {
      const lhr = await scoredRun(multiplier);
      const index = lhr.environment.benchmarkIndex;
      const wanted = calibrated(index);
      const scores = Object.values(lhr.categories).map((c) => Math.round(c.score * 100));
      console.log(`run ${run + 1}: ${scores.join(' ')} (CPU slowdown ${multiplier.toFixed(2)}, ` +
        `benchmark index ${Math.round(index)}, which calls for ${wanted.toFixed(2)})`);
      const fits = Math.abs(wanted - multiplier) <= 0.25 * Math.max(wanted, multiplier);
      multiplier = wanted;
      if (fits) {
        runs.push(lhr);
        break;
      }
      if (attempt === RETRIES) {
        console.log(`  the machine's load kept changing; run ${run + 1} is taken as it is`);
        runs.push(lhr);
        break;
      }
      console.log('  the host was not as the multiplier assumed: the run is made again');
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
console.log(`  (CPU slowdown ${lhr.configSettings.throttling.cpuSlowdownMultiplier.toFixed(2)}, ` +
  `benchmark index ${Math.round(lhr.environment.benchmarkIndex)})`);
for (const id of METRICS) console.log(`  ${lhr.audits[id].title}: ${lhr.audits[id].displayValue}`);
if (failed) {
  console.log(`a category is under ${LEAST}`);
  process.exitCode = 1;
}
