#!/usr/bin/env bash
# The client as its users get it: `npm pack` makes the tarball (built dist with
# its declarations, the licence, no tests), a scratch project installs it
# without the network and type-checks an example against its declarations.
set -euo pipefail
client_dir=${1:?usage: js-pack-test.sh PATH/TO/clients/js SOURCE_DIR}
source_dir=${2:?usage: js-pack-test.sh PATH/TO/clients/js SOURCE_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cd "$client_dir"
npm ci --no-audit --no-fund --loglevel=error
service_version=$(sed -nE 's/^project\(tessaly VERSION ([0-9.]+) .*/\1/p' "$source_dir/CMakeLists.txt")
client_version=$(node -p 'require("./package.json").version')
[[ "$client_version" == "$service_version" ]] || {
    echo "client version $client_version does not follow the service's $service_version" >&2
    exit 1
}
[[ "$(node -p 'require("./package.json").private ?? false')" == false ]] || {
    echo "package.json still says private" >&2
    exit 1
}
tarball="$tmp/$(npm pack --silent --pack-destination "$tmp" | tail -1)"
[[ ! -e LICENSE ]] || { echo "npm pack left LICENSE behind in $client_dir" >&2; exit 1; }

listing=$(tar -tzf "$tarball")
for wanted in package/package.json package/README.md package/LICENSE package/dist/index.js \
    package/dist/index.d.ts package/dist/client.d.ts; do
    grep -qx "$wanted" <<<"$listing" || { echo "the tarball lacks $wanted" >&2; exit 1; }
done
if grep -q '^package/test/' <<<"$listing"; then
    echo "the tarball carries the tests" >&2
    exit 1
fi
cmp <(tar -xzOf "$tarball" package/LICENSE) "$source_dir/LICENSE"

# A scratch project that depends on the tarball and nothing else.
mkdir "$tmp/app"
cd "$tmp/app"
cat >package.json <<'JSON'
{ "name": "scratch", "version": "0.0.0", "private": true, "type": "module" }
JSON
npm install --offline --no-audit --no-fund --loglevel=error "$tarball"
cat >tsconfig.json <<'JSON'
{ "compilerOptions": { "target": "ES2022", "module": "NodeNext", "moduleResolution": "NodeNext",
    "lib": ["ES2022", "DOM"], "strict": true, "noEmit": true }, "include": ["example.ts"] }
JSON
cat >example.ts <<'TS'
import { TessalyClient, TessalyError } from "@tessaly/client";
const tessaly = new TessalyClient();
await tessaly.printImage({ printerName: "Virtual_Label", data: "iVBORw0KGgo=", printWidth: 50, printHeight: 30 });

const dpi: number = await tessaly.getDpi("Virtual_Label");
export const failure = (error: unknown) => error instanceof TessalyError ? error.kind : dpi;
// The declarations are real: a wrong call must not type-check.
// @ts-expect-error printerName is required
await tessaly.printImage({ data: "iVBORw0KGgo=" });
TS
node "$client_dir/node_modules/typescript/bin/tsc" -p tsconfig.json
# And it loads in Node as installed, as an ES module and from CommonJS.
node --input-type=module -e 'import("@tessaly/client").then(m => { if (typeof m.TessalyClient !== "function") process.exit(1); })'
node -e 'const m = require("@tessaly/client"); if (typeof m.TessalyClient !== "function" || typeof m.TessalyError !== "function") process.exit(1)'
# The options object of the newer calls, and a token that may be undefined.
cat >options.ts <<'TS'
import { TessalyClient, type LabelJob, type PrinterMedia } from "@tessaly/client";
const token: string | undefined = process.env.TESSALY_TOKEN;
const tessaly = new TessalyClient({ token });
declare const returnJob: boolean;
const either: true | LabelJob = await tessaly.printImage({ printerID: "Virtual_Label", data: "iVBORw0KGgo=" },
    { returnJob, timeoutMs: 5000, idempotencyKey: "label-1", signal: AbortSignal.timeout(1000) });
const job: LabelJob = await tessaly.printImage({ printerName: "Virtual_Label", data: "iVBORw0KGgo=" }, { returnJob: true });
const media: PrinterMedia = await tessaly.media("Virtual_Label");
export const facts = [either, job, media.resolution.xDpi];
TS
cat >require.cts <<'TS'
import client = require("@tessaly/client");
export const made = new client.TessalyClient({ token: undefined });
TS
cat >tsconfig.json <<'JSON'
{ "compilerOptions": { "target": "ES2022", "module": "NodeNext", "moduleResolution": "NodeNext",
    "lib": ["ES2022", "DOM"], "types": [], "strict": true, "exactOptionalPropertyTypes": true, "noEmit": true },
  "include": ["example.ts", "options.ts", "require.cts"] }
JSON
printf '%s
' 'declare const process: { env: Record<string, string | undefined> };' >process.d.ts
sed -i 's/"include": \["example.ts", "options.ts", "require.cts"\]/"include": ["example.ts", "options.ts", "require.cts", "process.d.ts"]/' tsconfig.json
node "$client_dir/node_modules/typescript/bin/tsc" -p tsconfig.json
echo "packed $(basename "$tarball"), installed and type-checked"
