// The real service as a test target: a private CUPS scheduler
// (scripts/cups-sandbox.sh) with one virtual label printer queue made from
// packaging/ppd/virtual-label-printer.ppd, whose jobs land as files in the
// sandbox's capture folder, and the built tessaly binary (TESSALY_BINARY)
// started on a free loopback port with the given TLS identity.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { TessalyClient } from "../../dist/index.js";
import { fetchWithCA } from "./fetch-with-ca.mjs";
import { repoRoot } from "./tls.mjs";
import { waitFor } from "./wait.mjs";

export const VIRTUAL_QUEUE = "Virtual_Label";
const sandboxScript = join(repoRoot, "scripts/cups-sandbox.sh");
const virtualPPD = join(repoRoot, "packaging/ppd/virtual-label-printer.ppd");

/** Whether the built service can be started here. */
export function serviceAvailable() {
    const binary = process.env.TESSALY_BINARY;
    return Boolean(binary) && existsSync(binary) && existsSync(sandboxScript) && existsSync("/usr/sbin/cupsd");
}

function startSandbox(dir) {
    const lines = execFileSync("bash", [sandboxScript, "start", dir], { encoding: "utf8" });
    const env = Object.fromEntries(lines.split("\n").filter((l) => l.includes("="))
        .map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
    // A queue without a real device: the sandbox's capture backend keeps each
    // job's document as DIR/capture/QUEUE-JOB.data.
    execFileSync("lpadmin", ["-p", VIRTUAL_QUEUE, "-v", "capture:/", "-P", virtualPPD, "-E"], {
        env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "ignore"],
    });
    return env;
}

/**
 * Starts the scheduler and the service. `extraEnv` adds service variables
 * (for example TESSALY_TOKEN).
 */
export async function startServiceTarget(identity, extraEnv = {}) {
    const root = mkdtempSync(join(tmpdir(), "tessaly-clients-service-"));
    const sandbox = mkdtempSync(join(tmpdir(), "tessaly-clients-cups-"));
    for (const sub of ["home", "tmp", "drivers"]) mkdirSync(join(root, sub));
    const cupsEnv = startSandbox(sandbox);
    const captureDir = join(sandbox, "capture");

    const passthrough = Object.fromEntries(Object.entries(process.env)
        .filter(([name]) => /^(ASAN|UBSAN|LSAN)_OPTIONS$/.test(name)));
    const env = {
        PATH: process.env.PATH,
        HOME: join(root, "home"),
        TMPDIR: join(root, "tmp"),
        TESSALY_PORT: "0",
        TESSALY_TLS_P12_PATH: identity.p12Path,
        TESSALY_TLS_P12_PASSWORD_FILE: identity.passPath,
        TESSALY_STDOUT_LOG_PATH: join(root, "tessaly.out.log"),
        // No driver package here: no family PPD, no version markers.
        TESSALY_DRIVER_DIR: join(root, "drivers"),
        ...cupsEnv,
        ...passthrough,
        ...extraEnv,
    };
    const child = spawn(process.env.TESSALY_BINARY, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => { stdout += chunk; });
    child.stderr.on("data", (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve(code ?? signal)));

    const stop = async () => {
        if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
        await exited;
        try {
            execFileSync("bash", [sandboxScript, "stop", sandbox], { stdio: "ignore" });
        } finally {
            rmSync(root, { recursive: true, force: true });
            rmSync(sandbox, { recursive: true, force: true });
        }
    };

    // A test run ended by a signal (a time-out) still stops its scheduler.
    const onSignal = (signal) => {
        stop().finally(() => process.kill(process.pid, signal));
    };
    process.once("SIGTERM", onSignal);
    process.once("SIGINT", onSignal);
    const close = async () => {
        process.off("SIGTERM", onSignal);
        process.off("SIGINT", onSignal);
        await stop();
    };

    let url;
    try {
        url = await waitFor(() => {
            if (child.exitCode !== null) {
                throw new Error(`tessaly exited with ${child.exitCode}: ${stderr.trim()}`);
            }
            return stdout.match(/tessaly listening on (https:\/\/\S+)/)?.[1];
        }, "the service's ready line", { timeoutMs: 60_000 });
    } catch (error) {
        await close();
        throw error;
    }

    const taken = new Set();
    return {
        kind: "service",
        url,
        printerName: VIRTUAL_QUEUE,
        captureDir,
        // The virtual printer has no USB connection, hence no scale.
        weightPrinter: { name: VIRTUAL_QUEUE, expected: "no reading" },
        client: new TessalyClient({ baseUrl: url, token: extraEnv.TESSALY_TOKEN,
            fetch: fetchWithCA(readFileSync(identity.caPath)) }),
        /** Bytes of the next job file in the capture folder that `accept` takes. */
        waitForJob: (accept) => waitFor(() => {
            for (const name of readdirSync(captureDir).filter((n) => n.endsWith(".data")).sort()) {
                if (taken.has(name)) continue;
                const bytes = readFileSync(join(captureDir, name));
                if (accept(bytes)) {
                    taken.add(name);
                    return bytes;
                }
            }
            return undefined;
        }, `a job in ${captureDir}`),
        output: () => ({ stdout, stderr }),
        /** How many requests (preflights included) have reached it: the service logs each one. */
        requestsReceived: () => (stdout.match(/^\[info\] http: request received /gm) ?? []).length,
        close,
    };
}
