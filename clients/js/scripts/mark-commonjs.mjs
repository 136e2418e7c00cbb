// The CommonJS build lives in dist/cjs beside the ES module build; the
// package says "type": "module", so dist/cjs needs its own package.json for
// Node (and TypeScript) to read its files as CommonJS.
import { writeFileSync } from "node:fs";
writeFileSync(new URL("../dist/cjs/package.json", import.meta.url), '{ "type": "commonjs" }\n');
