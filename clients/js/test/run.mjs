// Runs the tests with Node's test runner after making a TLS identity whose
// authority Node trusts (NODE_EXTRA_CA_CERTS is read only at start-up, hence
// the child process). Arguments are passed to `node --test`.
import { spawnSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { makeTestIdentity } from "./support/tls.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const identity = makeTestIdentity();
const env = {
    ...process.env,
    TESSALY_TEST_P12: identity.p12Path,
    TESSALY_TEST_P12_PASS: identity.passPath,
    TESSALY_TEST_CA: identity.caPath,
    NODE_EXTRA_CA_CERTS: identity.caPath,
};
const args = process.argv.slice(2);
const files = args.some((a) => !a.startsWith("-")) ? []
    : ["client.test.mjs", "local-network-access.test.mjs", "service.test.mjs", "contract.test.mjs"].map((f) => join(here, f)).filter(existsSync);
const result = spawnSync(process.execPath, ["--test", ...args, ...files], { stdio: "inherit", env });
rmSync(identity.home, { recursive: true, force: true });
process.exit(result.status ?? 1);
