// A TLS identity for test servers, made by the project's own certificate
// script in a throw-away home folder, so the tests also prove that what the
// script writes loads as a server identity and chains to its authority.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../../..");

/** Returns { p12Path, passPath, caPath, home } of a fresh identity. */
export function makeTestIdentity() {
    const home = mkdtempSync(join(tmpdir(), "tessaly-clients-tls-"));
    const tls = join(home, "tls");
    execFileSync("bash", [join(repoRoot, "scripts/make-trusted-certificate.sh")], {
        env: { PATH: process.env.PATH, HOME: home,
            TESSALY_TLS_P12_PATH: join(tls, "localhost.p12"),
            TESSALY_TLS_P12_PASSWORD_FILE: join(tls, "localhost.p12.pass") },
        stdio: ["ignore", "ignore", "inherit"],
    });
    return { home, p12Path: join(tls, "localhost.p12"), passPath: join(tls, "localhost.p12.pass"),
        caPath: join(tls, "tessaly-local-ca.pem") };
}

/** The identity named by the environment (set by test/run.mjs). */
export function testIdentity() {
    const { TESSALY_TEST_P12, TESSALY_TEST_P12_PASS, TESSALY_TEST_CA } = process.env;
    if (!TESSALY_TEST_P12 || !TESSALY_TEST_P12_PASS || !TESSALY_TEST_CA) {
        throw new Error("run the tests with `npm test` (test/run.mjs makes the TLS identity)");
    }
    return { p12Path: TESSALY_TEST_P12, passPath: TESSALY_TEST_P12_PASS, caPath: TESSALY_TEST_CA };
}
