// The diff table in Chromium against the headless program: a real `git diff` of a 2,000-row change
// drawn unified and side by side, cut at the row limit.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { CHECKS_BIN, startHeadless, launchChromium, gitRepo, cleanupAll } from "./harness.mjs";

after(cleanupAll);

test("a real git diff of 2,000 rows, unified and split, cut at 1,200", async () => {
  const repo = gitRepo();
  await repo.git("init", "-q");
  const file = join(repo.dir, "datos.txt");
  writeFileSync(file, Array.from({ length: 999 }, (_, i) => `vieja ${i + 1}`).join("\n") + "\n");
  await repo.git("add", "datos.txt");
  await repo.git("commit", "-qm", "base");
  writeFileSync(file, Array.from({ length: 1000 }, (_, i) => `nueva ${i + 1}`).join("\n") + "\n");
  // One hunk row, 999 deletions and 1,000 additions.
  const patch = await repo.git("diff", "--", "datos.txt");

  const app = await startHeadless({ bin: CHECKS_BIN });
  const browser = await launchChromium();
  const page = await browser.newPage();
  await page.goto(`${app.origin}/diff-check.html?key=${app.key}`);
  await page.waitForFunction(() => document.title === "diff-check ready" && typeof window.showDiff === "function", null, { timeout: 30000 });

  const show = (options) => page.evaluate(([p, o]) => {
    window.showDiff(p, o);
    const table = document.querySelector("table.diff-table");
    const rows = [...table.querySelectorAll("tr")];
    const texts = (tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent);
    return {
      className: table.className,
      rows: rows.length,
      first: texts(rows[0]),
      second: texts(rows[1]),
      last: texts(rows.at(-1)),
      hunkSpan: rows[0].querySelector("td").colSpan,
      note: document.querySelector(".diff-more")?.textContent ?? null,
    };
  }, [patch, options]);

  const unified = await show({ limit: 1200 });
  assert.deepEqual(unified, {
    className: "diff-table unified",
    rows: 1200,
    first: ["@@ -1,999 +1,1000 @@"],
    second: ["1", "", "\u2212vieja 1"],
    last: ["", "200", "+nueva 200"],
    hunkSpan: 3,
    note: "Mostrando 1200 de 2000 líneas",
  });

  // The first 1,200 rows side by side: 999 pairs, the last deletion beside the 999th addition.
  const split = await show({ limit: 1200, split: true });
  assert.deepEqual(split, {
    className: "diff-table split",
    rows: 1000,
    first: ["@@ -1,999 +1,1000 @@"],
    second: ["1", "vieja 1", "1", "nueva 1"],
    last: ["999", "vieja 999", "", ""],
    hunkSpan: 4,
    note: "Mostrando 1200 de 2000 líneas",
  });

  const whole = await show({ limit: 5000, split: true });
  assert.equal(whole.rows, 1001);
  assert.deepEqual(whole.last, ["", "", "1000", "nueva 1000"]);
  assert.equal(whole.note, null);
});
