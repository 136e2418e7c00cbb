// The demo page in Debian's Chromium, driven by playwright-core: the page is
// served from its own origin, calls the service across origins through the
// JavaScript client, lists the virtual printer, prints a label and a PDF,
// changes a print parameter and reads the weight. Chromium trusts the page and
// the service through the project's certificate script (an NSS database in a
// private home folder), not by ignoring certificate errors.
//
// The page is then served again as a public origin (Chromium told so with
// --ip-address-space-overrides): without the user's Local Network Access
// permission the client explains the refusal and nothing reaches the service;
// with it (granted as the user would) everything works.
//
// Against the service, the page also follows printers and its label's job
// through events() while the test changes the queue at the scheduler.
//
// TESSALY_BROWSER_TARGET picks the peer: "service" (the built service,
// TESSALY_BINARY, with a private scheduler and the virtual label printer) or
// "stand-in" (the HTTPS stand-in of the client tests; the default).
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { chromium } from "playwright-core";
import { startDemoServer } from "../../../clients/demo/serve.mjs";
import { makeTestIdentity, repoRoot } from "../../../clients/js/test/support/tls.mjs";
import { pngSize } from "../../../clients/js/test/support/png.mjs";
import { startStubTarget } from "../../../clients/js/test/support/stub-target.mjs";
import { serviceAvailable, startServiceTarget } from "../../../clients/js/test/support/service-target.mjs";

const CHROMIUM = process.env.TESSALY_CHROMIUM ?? "/usr/bin/chromium";
const CHROMIUM_FLAGS = ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
const artifacts = process.env.TESSALY_TEST_ARTIFACTS || join(process.cwd(), "test-artifacts");
const targetKind = process.env.TESSALY_BROWSER_TARGET ?? "stand-in";

// 50 × 30 mm at 203 dpi.
const LABEL = { widthMm: 50, heightMm: 30, pixels: { width: 400, height: 240 } };

let identity;
let profile;
let target;
let demo;
let context;
let page;
const serviceResponses = [];

before(async () => {
    identity = makeTestIdentity();
    // Trust the test authority in the NSS database of the private home that
    // Chromium will use; the system store is left alone.
    execFileSync("bash", [join(repoRoot, "scripts/make-trusted-certificate.sh"), "--install-trust", "--no-system"], {
        env: { PATH: process.env.PATH, HOME: identity.home,
            TESSALY_TLS_P12_PATH: identity.p12Path, TESSALY_TLS_P12_PASSWORD_FILE: identity.passPath },
        stdio: ["ignore", "ignore", "inherit"],
    });
    if (targetKind === "service") {
        assert.ok(serviceAvailable(), "TESSALY_BINARY must name the built service");
        target = await startServiceTarget(identity);
    } else {
        target = await startStubTarget(identity);
    }
    demo = await startDemoServer({ port: 0, pfx: readFileSync(identity.p12Path),
        passphrase: readFileSync(identity.passPath, "utf8").trim() });

    // A fresh user data folder for each run.
    profile = mkdtempSync(join(tmpdir(), "tessaly-clients-chromium-"));
    context = await chromium.launchPersistentContext(profile, {
        executablePath: CHROMIUM,
        headless: true,
        args: CHROMIUM_FLAGS,
        env: { ...process.env, HOME: identity.home },
        viewport: { width: 1100, height: 1400 },
    });
    page = context.pages()[0] ?? await context.newPage();
    page.on("response", (response) => {
        if (response.url().startsWith(target.url)) serviceResponses.push(response);
    });
    const pageUrl = `${demo.url}/?service=${encodeURIComponent(target.url)}`;
    await page.goto(pageUrl);
    await page.waitForSelector("body[data-ready=true]", { timeout: 30_000 });
});

after(async () => {
    if (page) {
        mkdirSync(artifacts, { recursive: true });
        const shot = join(artifacts, `demo-page-${targetKind}.png`);
        await page.screenshot({ path: shot, fullPage: true });
        console.log(`screenshot: ${shot}`);
    }
    await context?.close();
    await demo?.close();
    await target?.close();
    if (identity) rmSync(identity.home, { recursive: true, force: true });
    if (profile) rmSync(profile, { recursive: true, force: true });
});

const logEntries = () => page.$$eval("#log li", (items) => items.map((li) => ({ text: li.textContent, outcome: li.className })));
async function waitForLog(text) {
    await page.waitForFunction((t) => [...document.querySelectorAll("#log li")].some((li) => li.textContent.includes(t)),
        text, { timeout: 30_000 });
    return (await logEntries()).find((entry) => entry.text.includes(text));
}

describe(`demo page against the ${targetKind}`, () => {
    it("loads from its own origin and reaches the service across origins", async () => {
        const pageOrigin = new URL(page.url()).origin;
        assert.equal(pageOrigin, demo.url);
        assert.notEqual(pageOrigin, new URL(target.url).origin);
        assert.match(await page.textContent("#server-info"), /^Connected to Tessaly 1\.0/);
        // A page on this computer needs no permission to reach the service.
        assert.equal(await page.getAttribute("#access", "data-state"), "not-needed");
        assert.ok(serviceResponses.length >= 3, "the page made its calls");
        for (const response of serviceResponses) {
            assert.ok(response.ok(), `${response.request().method()} ${response.url()} answered ${response.status()}`);
            assert.equal(response.headers()["access-control-allow-origin"], "*");
            assert.equal((await response.request().allHeaders()).origin, pageOrigin);
        }
        assert.deepEqual((await logEntries()).filter((e) => e.outcome === "error"), []);
    });

    it("lists the virtual printer and its resolution", async () => {
        const names = await page.$$eval("#printer-list li", (items) => items.map((li) => li.dataset.printerName));
        assert.ok(names.includes(target.printerName), `printers listed: ${names}`);
        await page.selectOption("#printer", target.printerName);
        await waitForLog(`resolution of ${target.printerName}: ok`);
        assert.equal(await page.textContent("#printer-dpi"), "203 dpi");
    });

    it("prints the label drawn on the canvas at the printer's resolution", async () => {
        await page.fill("#label-width", String(LABEL.widthMm));
        await page.fill("#label-height", String(LABEL.heightMm));
        const canvas = await page.$eval("#label-canvas", (c) => ({ width: c.width, height: c.height }));
        assert.deepEqual(canvas, LABEL.pixels);
        await page.click("#print-label");
        const entry = await waitForLog(`label printed on ${target.printerName}`);
        assert.equal(entry.outcome, "ok", entry.text);
        const job = await target.waitForJob((bytes) => pngSize(bytes) !== undefined);
        assert.deepEqual(pngSize(job), LABEL.pixels);
        // The page follows the job with waitForJob until the printer has finished it.
        await page.waitForFunction(() => / completed$/.test(document.querySelector("#label-job").textContent),
            undefined, { timeout: 30_000 });
        assert.match(await page.textContent("#label-job"), /^job \d+: completed$/);
    });

    it("prints a PDF through /print", async () => {
        await page.click("#print-pdf");
        const entry = await waitForLog(`PDF printed on ${target.printerName}`);
        assert.equal(entry.outcome, "ok", entry.text);
        const job = await target.waitForJob((bytes) => bytes.subarray(0, 5).toString("latin1") === "%PDF-");
        assert.match(job.toString("latin1"), /%%EOF\s*$/);
    });

    it("reads and changes a print parameter", async () => {
        assert.equal(await page.inputValue("#params-form [name=printDarkness]"), "8");
        await page.fill("#params-form [name=printDarkness]", "12");
        await page.click("#save-params");
        const entry = await waitForLog(`print parameters saved for ${target.printerName}`);
        assert.equal(entry.outcome, "ok", entry.text);
        assert.equal((await target.client.getPrintParams(target.printerName)).printDarkness, 12);
    });

    it("reads the weight, or shows why there is none", async () => {
        await page.selectOption("#printer", target.weightPrinter.name);
        await page.click("#read-weight");
        await page.waitForFunction(() => document.querySelector("#weight").textContent !== "");
        assert.equal(await page.textContent("#weight"), target.weightPrinter.expected);
        if (target.weightPrinter.expected === "no reading") {
            const entry = await waitForLog("get weight failed (service, status 5000)");
            assert.equal(entry.outcome, "error");
        }
    });
});

// The page follows printers and its own jobs through the client's events()
// (the browser's EventSource) while the test changes the queue at the
// scheduler: no polling on the page's side.
describe("events() in the page against the service", {
    skip: targetKind !== "service" && "printer and job events need the real scheduler",
}, () => {
    let cupsEnv;
    const seenPrinters = () => page.evaluate(() => window.tessalyEvents.printers.length);
    /**
     * The first printer event from index `from` on for `want.id`; with `want.ready`
     * set, one of that readiness whose reasons hold `want.keyword` (none when null).
     */
    const printerEvent = async (from, want) => {
        const handle = await page.waitForFunction(([start, w]) => window.tessalyEvents.printers.slice(start)
            .find((p) => p.id === w.id && (w.ready === undefined || (p.ready === w.ready &&
                (w.keyword === null ? p.reasons.length === 0 : p.reasons.some((r) => r.keyword === w.keyword))))),
        [from, want], { timeout: 30_000 });
        return handle.jsonValue();
    };
    const cups = (...command) => execFileSync(command[0], command.slice(1), { env: cupsEnv, stdio: ["ignore", "ignore", "inherit"] });

    before(async () => {
        // The service target's scheduler: a private cupsd next to its capture folder.
        const sandbox = dirname(target.captureDir);
        cupsEnv = { ...process.env, CUPS_SERVER: join(sandbox, "cups.sock"), CUPS_SERVERROOT: join(sandbox, "etc") };
        await page.evaluate(async (serviceUrl) => {
            const { TessalyClient } = await import("/client/index.js");
            const seen = { printers: [], jobs: [], errors: 0 };
            window.tessalyEvents = seen;
            window.tessalyStream = new TessalyClient({ baseUrl: serviceUrl }).events({
                printer: (printer, eventID) => seen.printers.push({ ...printer, eventID }),
                job: (job, eventID) => seen.jobs.push({ ...job, eventID }),
                error: () => { seen.errors += 1; },
            });
        }, target.url);
    });

    after(async () => {
        await page.evaluate(() => window.tessalyStream?.close());
        // Later tests print on this queue.
        if (cupsEnv) {
            cups("lpadmin", "-p", target.printerName, "-o", "printer-state-reasons=none");
            cups("cupsenable", target.printerName);
        }
    });

    it("starts with each printer's present state, as /printers has it", async () => {
        const first = await printerEvent(0, { id: target.printerName });
        const listed = (await target.client.printers()).find((p) => p.id === target.printerName);
        // Its id is the stream's last one so far (empty before any change), so
        // that a page reconnecting with it resumes from there.
        const { eventID, ...record } = first;
        assert.match(eventID, /^\d*$/);
        assert.deepEqual(Object.keys(record).sort(), Object.keys(listed).sort());
        assert.equal(record.ready, true);
        assert.deepEqual(record.reasons, []);
    });

    it("a queue's state change reaches the page as a typed printer event", async () => {
        const cases = [
            { name: "disabled with a reason", command: ["cupsdisable", "-r", "media-empty"],
                ready: false, reason: { keyword: "paused", severity: "error" }, message: "media-empty" },
            { name: "enabled again", command: ["cupsenable"], ready: true },
            { name: "the printer reports media-empty", command: ["lpadmin", "-o", "printer-state-reasons=media-empty-error"],
                ready: false, reason: { keyword: "media-empty", severity: "error" } },
            { name: "reasons cleared", command: ["lpadmin", "-o", "printer-state-reasons=none"], ready: true },
        ];
        let lastID = 0;
        for (const c of cases) {
            const from = await seenPrinters();
            const [program, ...args] = c.command;
            cups(program, ...(program === "lpadmin" ? ["-p", target.printerName, ...args] : [...args, target.printerName]));
            const event = await printerEvent(from,
                { id: target.printerName, ready: c.ready, keyword: c.reason?.keyword ?? null });
            assert.ok(!c.reason || event.reasons.some((r) => r.keyword === c.reason.keyword && r.severity === c.reason.severity),
                `${c.name}: ${JSON.stringify(event.reasons)}`);
            if (c.message) assert.equal(event.message, c.message, c.name);
            assert.ok(Number(event.eventID) > lastID, `${c.name}: event id ${event.eventID} after ${lastID}`);
            lastID = Number(event.eventID);
            const listed = (await target.client.printers()).find((p) => p.id === target.printerName);
            assert.equal(listed.ready, c.ready, `${c.name}: /printers agrees`);
        }
    });

    it("a label the page prints is followed to completed", async () => {
        const job = await page.evaluate(async ([serviceUrl, printerName, label]) => {
            const { TessalyClient } = await import("/client/index.js");
            const canvas = document.createElement("canvas");
            canvas.width = label.pixels.width;
            canvas.height = label.pixels.height;
            canvas.getContext("2d").fillRect(20, 20, 100, 100);
            return new TessalyClient({ baseUrl: serviceUrl }).printImage({
                printerName, data: canvas.toDataURL("image/png"),
                printWidth: label.widthMm, printHeight: label.heightMm,
            }, { returnJob: true });
        }, [target.url, target.printerName, LABEL]);
        assert.ok(Number.isInteger(job.jobID), JSON.stringify(job));
        const done = await page.waitForFunction((id) => window.tessalyEvents.jobs
            .find((j) => j.jobID === id && j.state === "completed"), job.jobID, { timeout: 60_000 });
        const completed = await done.jsonValue();
        // What the event says is what the job route says.
        const looked = await page.evaluate(async ([serviceUrl, id]) => {
            const { TessalyClient } = await import("/client/index.js");
            return new TessalyClient({ baseUrl: serviceUrl }).job(id);
        }, [target.url, job.jobID]);
        // (The scheduler's own reasons for an ended job vary with the moment it is asked.)
        const fields = ["jobID", "printerID", "state", "createdAt", "completedAt", "finished", "impressionsCompleted"];
        const pick = (record) => Object.fromEntries(fields.map((name) => [name, record[name]]));
        assert.deepEqual(pick(completed), pick(looked));
        assert.equal(completed.printerID, target.printerName);
        assert.deepEqual(completed.reasons, ["job-completed-successfully"]);
        assert.match(completed.completedAt, /^\d{4}-\d\d-\d\dT/);
        // The job's events come in order, each a change with its own id.
        const trail = await page.evaluate((id) => window.tessalyEvents.jobs.filter((j) => j.jobID === id), job.jobID);
        assert.equal(trail.at(-1).state, "completed");
        const ids = trail.map((j) => Number(j.eventID));
        assert.deepEqual(ids, [...ids].sort((a, b) => a - b));
        assert.equal(new Set(ids).size, ids.length);
        assert.deepEqual(pngSize(await target.waitForJob((bytes) => pngSize(bytes) !== undefined)), LABEL.pixels);
        assert.equal(await page.evaluate(() => window.tessalyEvents.errors), 0, "the stream never dropped");
    });
});

describe(`demo page as a public origin against the ${targetKind}`, () => {
    let browser;
    const opened = [];

    before(async () => {
        // The demo server stays on loopback; Chromium treats its origin as a
        // site on the public web, as it would a real deployment.
        browser = await chromium.launch({
            executablePath: CHROMIUM,
            headless: true,
            args: [...CHROMIUM_FLAGS, `--ip-address-space-overrides=${new URL(demo.url).host}=public`],
            env: { ...process.env, HOME: identity.home },
        });
    });

    after(async () => {
        mkdirSync(artifacts, { recursive: true });
        for (const [name, publicPage] of opened) {
            await publicPage.screenshot({ path: join(artifacts, `demo-page-public-${name}-${targetKind}.png`), fullPage: true });
        }
        await browser?.close();
    });

    async function openPage(name, permissions) {
        const publicContext = await browser.newContext({ viewport: { width: 1100, height: 1400 } });
        if (permissions.length > 0) await publicContext.grantPermissions(permissions, { origin: demo.url });
        const publicPage = await publicContext.newPage();
        opened.push([name, publicPage]);
        await publicPage.goto(`${demo.url}/?service=${encodeURIComponent(target.url)}`);
        await publicPage.waitForSelector("body[data-ready=true]", { timeout: 30_000 });
        return publicPage;
    }

    /** A call made by the client inside the page: its value, or its error's kind and message. */
    const callInPage = (publicPage, method) => publicPage.evaluate(async ([serviceUrl, name]) => {
        const { TessalyClient } = await import("/client/index.js");
        const client = new TessalyClient({ baseUrl: serviceUrl, timeoutMs: 10_000 });
        try {
            return { value: await client[name]() };
        } catch (error) {
            return { kind: error.kind, message: error.message };
        }
    }, [target.url, method]);

    it("without the permission: the client explains the refusal and nothing reaches the service", async () => {
        const before = target.requestsReceived();
        const publicPage = await openPage("blocked", []);

        assert.equal(await publicPage.getAttribute("#access", "data-state"), "blocked");
        assert.match(await publicPage.textContent("#access-help"), /Local network access/);
        assert.match(await publicPage.textContent("#server-info"), /needs your permission/);
        const check = (await publicPage.$$eval("#log li", (items) => items.map((li) => li.textContent)))
            .find((text) => text.includes("service check:"));
        assert.match(check, /\(local-network-access, status 0\)$/);

        for (const method of ["health", "serverInfo", "getPrinters"]) {
            const outcome = await callInPage(publicPage, method);
            assert.equal(outcome.kind, "local-network-access", `${method}: ${JSON.stringify(outcome)}`);
            assert.ok(outcome.message.includes(`the page ${demo.url} from reaching the Tessaly service at ${target.url}`),
                outcome.message);
            assert.match(outcome.message, /"Local network access"/);
        }
        assert.deepEqual(await callInPage(publicPage, "localNetworkAccess"), { value: "blocked" });
        assert.equal(target.requestsReceived(), before, "no request reached the service");
    });

    it("with the permission: every call works and a label lands", async () => {
        const publicPage = await openPage("allowed", ["local-network-access"]);

        assert.equal(await publicPage.getAttribute("#access", "data-state"), "allowed");
        assert.match(await publicPage.textContent("#server-info"), /^Connected to Tessaly 1\.0/);
        assert.deepEqual(await callInPage(publicPage, "localNetworkAccess"), { value: "allowed" });
        assert.deepEqual(await callInPage(publicPage, "health"), { value: { ok: true, service: "tessaly" } });

        await publicPage.selectOption("#printer", target.printerName);
        await publicPage.fill("#label-width", String(LABEL.widthMm));
        await publicPage.fill("#label-height", String(LABEL.heightMm));
        await publicPage.click("#print-label");
        await publicPage.waitForFunction((t) => [...document.querySelectorAll("#log li")].some((li) => li.textContent.includes(t)),
            `label printed on ${target.printerName}: ok`, { timeout: 30_000 });
        const job = await target.waitForJob((bytes) => pngSize(bytes) !== undefined);
        assert.deepEqual(pngSize(job), LABEL.pixels);
        const errors = await publicPage.$$eval("#log li.error", (items) => items.map((li) => li.textContent));
        assert.deepEqual(errors, []);
    });
});
