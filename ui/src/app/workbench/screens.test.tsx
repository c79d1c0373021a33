import { readFileSync } from "node:fs";
import { renderToStaticMarkup } from "react-dom/server";
import { expect, it } from "vitest";

import { BootScreen } from "./screens";

it("the page's first paint is the boot screen the page then draws", () => {
  const html = readFileSync(new URL("../../../index.html", import.meta.url), "utf8");
  const first = /<div id="root"><!-- boot screen -->([\s\S]*?)<!-- \/boot screen --><\/div>/.exec(html)?.[1];
  expect(first).toBe(renderToStaticMarkup(<BootScreen />));
});
